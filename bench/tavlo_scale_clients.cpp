// Many Tavlo connections on one thread against a real IRC server: --count
// iRC components on one Asio event loop register with the server, then stay
// for --observe seconds while the server PINGs each of them.
//
//   tavlo_scale_clients --port N --count 10000 --observe 30
//     ->  "registered=<n> register_seconds=<s> rss_kib=<k> baseline_kib=<k>
//          per_connection_bytes=<b> pings=<n> pongs_ok=<0|1> cpu_seconds=<s>
//          cpu_ms_per_round=<ms>"
//
// A round is one PING to every connection; CPU per round is the process's
// user+system time over the observation divided by pings/count. Connections
// are opened in batches so the server's accept queue never overflows.
#include <sys/resource.h>

#include <memory>
#include <string_view>
#include <vector>

#include "net_util.hpp"
#include "tavlo/asio_event_loop.hpp"
#include "tavlo/irc.hpp"

namespace {

struct Counters {
  long registered = 0;
  long pings = 0;
  long lost = 0;
};

class Client final : public tavlo::IrcEvents {
 public:
  explicit Client(Counters& counters) : counters_(counters) {}
  void RawData(std::string_view line) override {
    if (!seen_ && line.find(" 001 ") != std::string_view::npos) {
      seen_ = true;
      ++counters_.registered;
    } else if (line.rfind("PING ", 0) == 0) {
      ++counters_.pings;
    }
  }
  void ConnectionClosed(std::string_view reason) override {
    if (counters_.lost++ < 3) std::fprintf(stderr, "lost: %.*s\n", static_cast<int>(reason.size()), reason.data());
  }

 private:
  Counters& counters_;
  bool seen_ = false;
};

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  const tavlo::bench::Args args(argc, argv);
  const long count = static_cast<long>(args.Number("--count", 10000));
  const long batch = static_cast<long>(args.Number("--batch", 200));
  const double observe = static_cast<double>(args.Number("--observe", 30));
  const std::string port = args.Text("--port", "6667");
  tavlo::platform::AsioEventLoop loop;
  loop.RunFor(std::chrono::milliseconds(1));
  const long baseline = tavlo::bench::ResidentKiB();

  Counters counters;
  std::vector<std::unique_ptr<Client>> sinks;
  std::vector<std::unique_ptr<tavlo::iRC>> clients;
  sinks.reserve(static_cast<std::size_t>(count));
  clients.reserve(static_cast<std::size_t>(count));
  const double start = tavlo::bench::Now();
  const double deadline = start + static_cast<double>(args.Number("--timeout", 180));
  for (long i = 0; i < count && tavlo::bench::Now() < deadline; ++i) {
    sinks.push_back(std::make_unique<Client>(counters));
    auto irc = std::make_unique<tavlo::iRC>(loop, sinks.back().get());
    irc->SetNick("s" + std::to_string(i));
    irc->SetEmail("scale");
    irc->SetRealName("Tavlo scale client");
    irc->Connect("127.0.0.1", port);
    clients.push_back(std::move(irc));
    // Keep at most one batch waiting for its welcome.
    while (static_cast<long>(clients.size()) - counters.registered >= batch && tavlo::bench::Now() < deadline)
      loop.RunFor(std::chrono::milliseconds(5));
  }
  while (counters.registered < count && tavlo::bench::Now() < deadline) loop.RunFor(std::chrono::milliseconds(20));
  const double registerSeconds = tavlo::bench::Now() - start;
  loop.RunFor(std::chrono::milliseconds(200));
  const long rss = tavlo::bench::ResidentKiB();

  const long pingsBefore = counters.pings;
  const double cpuBefore = CpuSeconds();
  const double observeEnd = tavlo::bench::Now() + observe;
  while (tavlo::bench::Now() < observeEnd) loop.RunFor(std::chrono::milliseconds(100));
  const double cpu = CpuSeconds() - cpuBefore;
  const long pings = counters.pings - pingsBefore;
  const double rounds = static_cast<double>(pings) / static_cast<double>(count);
  std::printf(
      "registered=%ld register_seconds=%.2f rss_kib=%ld baseline_kib=%ld per_connection_bytes=%.0f pings=%ld "
      "lost=%ld cpu_seconds=%.3f cpu_ms_per_round=%.2f\n",
      counters.registered, registerSeconds, rss, baseline,
      static_cast<double>(rss - baseline) * 1024.0 / static_cast<double>(count), pings, counters.lost, cpu,
      rounds > 0 ? cpu * 1000.0 / rounds : 0.0);
  for (auto& c : clients) c->Disconnect();
  return counters.registered == count && counters.lost == 0 ? 0 : 1;
}
