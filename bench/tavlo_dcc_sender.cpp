// Tavlo in the DCC send comparison: a DccOffer offers --file on 127.0.0.1
// and sends it to the one receiver that connects (bench/dcc_plain_reader,
// which times the transfer), then ends once the receiver has acknowledged
// the whole size. Over plain TCP the offer sends through Socket::SendFile,
// straight from the file.
//
//   tavlo_dcc_sender --file PATH --port-file F  ->  "<port>" in F; "acked=<bytes>" on stdout
#include <string>

#include "net_util.hpp"
#include "tavlo/asio_event_loop.hpp"
#include "tavlo/dcc_offer.hpp"

namespace {

class Watcher final : public tavlo::DccOfferEvents {
 public:
  explicit Watcher(tavlo::platform::AsioEventLoop& loop) : loop_(loop) {}
  void Done() override {
    done = true;
    loop_.Stop();
  }
  void Failed(std::string_view reason) override {
    std::fprintf(stderr, "tavlo_dcc_sender: %.*s\n", static_cast<int>(reason.size()), reason.data());
    loop_.Stop();
  }
  bool done = false;

 private:
  tavlo::platform::AsioEventLoop& loop_;
};

}  // namespace

int main(int argc, char** argv) {
  const tavlo::bench::Args args(argc, argv);
  tavlo::platform::AsioEventLoop loop;
  Watcher watcher(loop);
  tavlo::DccOffer offer(loop, &watcher);
  offer.SetListenAddress("127.0.0.1");
  offer.OfferSend(args.Text("--file"), "bench.bin");
  tavlo::bench::WriteFileAtomically(args.Text("--port-file"), std::to_string(offer.Port()) + "\n");
  const double deadline = tavlo::bench::Now() + static_cast<double>(args.Number("--timeout", 120));
  while (!watcher.done && offer.OfferStage() != tavlo::DccOffer::Stage::Failed && tavlo::bench::Now() < deadline)
    loop.RunFor(std::chrono::milliseconds(200));
  if (!watcher.done) return 1;
  std::printf("acked=%llu\n", static_cast<unsigned long long>(offer.Transferred()));
  return 0;
}
