// Tavlo in the flood comparison: one iRC on the Asio event loop registers
// with the flood server and counts events until the end marker arrives.
//
//   tavlo_flood_client --port N [--tls]  ->  "seconds=<s> lines=<n> events=<n>"
// --tls: over TLS, against `flood_server --tls` (its certificate is not checked).
// The clock runs from the first line (the server's 001) to the marker.
#include <string_view>

#include "tavlo/irc.hpp"
#include "counting_sink.hpp"
#include "net_util.hpp"
#include "tavlo/asio_event_loop.hpp"
#include "traffic.hpp"

namespace {

class FloodSink final : public tavlo::bench::CountingSink {
 public:
  explicit FloodSink(tavlo::platform::AsioEventLoop& loop) : loop_(loop) {}
  void RawData(std::string_view line) override {
    CountingSink::RawData(line);
    if (rawLines == 1) start = tavlo::bench::Now();
    if (line == kMarker) {
      end = tavlo::bench::Now();
      loop_.Stop();
    }
  }
  double start = 0, end = 0;

 private:
  static constexpr std::string_view kMarker =
      tavlo::bench::kEndMarker.substr(0, tavlo::bench::kEndMarker.size() - 2);
  tavlo::platform::AsioEventLoop& loop_;
};

}  // namespace

int main(int argc, char** argv) {
  const tavlo::bench::Args args(argc, argv);
  tavlo::platform::AsioEventLoop loop;
  const bool tls = args.Flag("--tls");
  // A self-signed bench server: encrypted, not authenticated.
  if (tls) loop.SetTlsVerification(false);
  FloodSink sink(loop);
  tavlo::iRC irc(loop, &sink);
  irc.SetNick("me");
  irc.SetEmail("me");
  irc.SetRealName("Tavlo flood client");
  std::string port(tls ? 1 : 0, '+');  // a '+' names the port of a TLS connection
  port += args.Text("--port", "6667");
  irc.Connect("127.0.0.1", port);
  const double deadline = tavlo::bench::Now() + static_cast<double>(args.Number("--timeout", 120));
  while (sink.end == 0 && tavlo::bench::Now() < deadline) loop.RunFor(std::chrono::milliseconds(200));
  irc.Disconnect();
  if (sink.end == 0) {
    std::fprintf(stderr, "tavlo_flood_client: no end marker within the timeout\n");
    return 1;
  }
  std::printf("seconds=%.6f lines=%llu events=%llu\n", sink.end - sink.start,
              static_cast<unsigned long long>(sink.rawLines), static_cast<unsigned long long>(sink.events));
  return 0;
}
