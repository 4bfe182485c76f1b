// Resident memory of idle Tavlo connections: --count iRC components on one
// Asio event loop register with the idle server; once every one has its
// "001", the process's VmRSS is read and compared with the reading taken
// just before the components were made.
//
// --tls: over TLS, against `flood_server --idle --tls` (its certificate is
// not checked). --hold S: keep the idle connections open S seconds after the
// figures are printed, for a heap profiler's snapshot (valgrind --vgdb=yes,
// then `vgdb --pid=P detailed_snapshot FILE`).
//
//   tavlo_idle_clients --port N --count 1000 [--tls] [--hold S]
//     ->  "baseline_kib=<k> rss_kib=<k> heap_bytes_per_connection=<b>
//          per_connection_bytes=<b> registered=<n>"
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "tavlo/irc.hpp"
#include "net_util.hpp"
#include "tavlo/asio_event_loop.hpp"

namespace {

class WelcomeCounter final : public tavlo::IrcEvents {
 public:
  explicit WelcomeCounter(long& registered) : registered_(registered) {}
  void RawData(std::string_view line) override {
    if (!seen_ && line.find(" 001 ") != std::string_view::npos) {
      seen_ = true;
      ++registered_;
    }
  }

 private:
  long& registered_;
  bool seen_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  const tavlo::bench::Args args(argc, argv);
  const long count = static_cast<long>(args.Number("--count", 1000));
  const bool tls = args.Flag("--tls");
  std::string port(tls ? 1 : 0, '+');  // a '+' names the port of a TLS connection
  port += args.Text("--port", "6667");
  tavlo::platform::AsioEventLoop loop;
  // A self-signed bench server: encrypted, not authenticated.
  if (tls) loop.SetTlsVerification(false);
  loop.RunFor(std::chrono::milliseconds(1));
  const long baseline = tavlo::bench::ResidentKiB();
  const std::size_t heapBefore = mallinfo2().uordblks;

  long registered = 0;
  std::vector<std::unique_ptr<WelcomeCounter>> sinks;
  std::vector<std::unique_ptr<tavlo::iRC>> clients;
  sinks.reserve(static_cast<std::size_t>(count));
  clients.reserve(static_cast<std::size_t>(count));
  for (long i = 0; i < count; ++i) {
    sinks.push_back(std::make_unique<WelcomeCounter>(registered));
    auto irc = std::make_unique<tavlo::iRC>(loop, sinks.back().get());
    irc->SetNick("idle" + std::to_string(i));
    irc->SetEmail("idle");
    irc->SetRealName("Tavlo idle client");
    irc->Connect("127.0.0.1", port);
    clients.push_back(std::move(irc));
  }
  const double deadline = tavlo::bench::Now() + static_cast<double>(args.Number("--timeout", 60));
  while (registered < count && tavlo::bench::Now() < deadline) loop.RunFor(std::chrono::milliseconds(50));
  loop.RunFor(std::chrono::milliseconds(200));  // let late arrivals settle
  const long rss = tavlo::bench::ResidentKiB();
  // Heap bytes handed out (touched or not), for telling buffers from the rest.
  const double heap = static_cast<double>(mallinfo2().uordblks - heapBefore) / static_cast<double>(count);
  std::printf("baseline_kib=%ld rss_kib=%ld heap_bytes_per_connection=%.0f per_connection_bytes=%.0f registered=%ld\n",
              baseline, rss, heap, static_cast<double>(rss - baseline) * 1024.0 / static_cast<double>(count),
              registered);
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(args.Number("--hold", 0)));
  for (auto& c : clients) c->Disconnect();
  return registered == count ? 0 : 1;
}
