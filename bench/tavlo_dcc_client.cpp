// Tavlo in the DCC comparison: a DCC component receives a DCC SEND from
// bench/dcc_sender and acknowledges every arrival with the running total
// (DccAcknowledgement + DCCSend), as a receiver must.
//
// DCCType is 2, not DCC_RECV (1): with DCC_RECV the component closes the
// connection as soon as a send completes, which would end the transfer at
// the first acknowledgement. Any type other than 0 and 1 delivers arrivals
// as Recv and leaves the connection open.
//
//   tavlo_dcc_client --port N --size BYTES  ->  "seconds=<s> bytes=<n> arrivals=<n>"
#include <span>

#include "tavlo/dcc.hpp"
#include "net_util.hpp"
#include "tavlo/asio_event_loop.hpp"

namespace {

class Receiver final : public tavlo::DccEvents {
 public:
  Receiver(tavlo::platform::AsioEventLoop& loop, std::uint64_t size) : loop_(loop), size_(size) {}
  void Attach(tavlo::DCC& dcc) { dcc_ = &dcc; }

  void Recv(std::span<const std::uint8_t> data, std::uint64_t) override {
    if (total == 0) start = tavlo::bench::Now();
    total += data.size();
    ++arrivals;
    const auto ack = tavlo::DccAcknowledgement(total);
    dcc_->DCCSend(std::span<const std::uint8_t>(ack.data(), ack.size()));
    if (total >= size_) {
      end = tavlo::bench::Now();
      loop_.Stop();
    }
  }
  void Error(std::string_view description) override {
    std::fprintf(stderr, "tavlo_dcc_client: %.*s\n", static_cast<int>(description.size()), description.data());
    failed = true;
    loop_.Stop();
  }
  void Disconnect() override {
    if (total < size_) failed = true;
    loop_.Stop();
  }

  std::uint64_t total = 0, arrivals = 0;
  double start = 0, end = 0;
  bool failed = false;

 private:
  tavlo::platform::AsioEventLoop& loop_;
  tavlo::DCC* dcc_ = nullptr;
  std::uint64_t size_;
};

}  // namespace

int main(int argc, char** argv) {
  const tavlo::bench::Args args(argc, argv);
  const auto size = static_cast<std::uint64_t>(args.Number("--size", 256ll << 20));
  tavlo::platform::AsioEventLoop loop;
  Receiver receiver(loop, size);
  tavlo::DCC dcc(loop, &receiver);
  receiver.Attach(dcc);
  dcc.SetDCCType(2);
  dcc.AcceptSendDCC("127.0.0.1", static_cast<std::uint16_t>(args.Number("--port", 0)), size, "bench.bin");
  const double deadline = tavlo::bench::Now() + static_cast<double>(args.Number("--timeout", 120));
  while (receiver.end == 0 && !receiver.failed && tavlo::bench::Now() < deadline)
    loop.RunFor(std::chrono::milliseconds(200));
  // Let the last acknowledgement go out before the connection is closed.
  loop.RunFor(std::chrono::milliseconds(20));
  dcc.CloseDCC();
  loop.RunFor(std::chrono::milliseconds(20));
  if (receiver.end == 0) {
    std::fprintf(stderr, "tavlo_dcc_client: transfer incomplete (%llu of %llu bytes)\n",
                 static_cast<unsigned long long>(receiver.total), static_cast<unsigned long long>(size));
    return 1;
  }
  std::printf("seconds=%.6f bytes=%llu arrivals=%llu\n", receiver.end - receiver.start,
              static_cast<unsigned long long>(receiver.total), static_cast<unsigned long long>(receiver.arrivals));
  return 0;
}
