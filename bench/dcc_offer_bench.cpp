// DccOffer sending over loopback to a tavlo::DCC receiver that acknowledges
// every arrival, both on one event loop: the cost of the sender's side with
// its window, blocks read from disk and counts taken back.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tavlo/asio_event_loop.hpp"
#include "tavlo/dcc.hpp"
#include "tavlo/dcc_offer.hpp"

namespace {

struct Receiver : tavlo::DccEvents {
  explicit Receiver(tavlo::platform::Services& services) : dcc(services, this) { dcc.SetDCCType(2); }
  void Recv(std::span<const std::uint8_t> data, std::uint64_t) override {
    total += data.size();
    // The acknowledgement carries the running total and not the size of this piece, so total has
    // to be raised first.
    const auto ack = tavlo::DccAcknowledgement(total);
    dcc.DCCSend(ack);
  }
  tavlo::DCC dcc;
  std::uint64_t total = 0;
};

// Both endings set over, which the benchmark's loop waits for; failure stays empty after Done and
// so tells the two apart.
struct Outcome : tavlo::DccOfferEvents {
  bool over = false;
  void Done() override { over = true; }
  void Failed(std::string_view reason) override {
    over = true;
    failure = reason;
  }
  std::string failure;
};

const std::filesystem::path& TestFile(std::size_t size) {
  // Built on the first call only: later calls return the same path whatever size they pass. Whole
  // 1 MiB blocks are written, so a size that is no multiple of that is rounded up; 256 MiB is
  // exactly 256 blocks.
  static const std::filesystem::path path = [&] {
    const auto file = std::filesystem::temp_directory_path() / ("tavlo-bench-offer-" + std::to_string(::getpid()));
    std::ofstream out(file, std::ios::binary);
    const std::string block(1 << 20, 'x');
    for (std::size_t written = 0; written < size; written += block.size()) out << block;
    return file;
  }();
  return path;
}

void BM_DccOfferSend(benchmark::State& state) {
  constexpr std::size_t kSize = 256u << 20;
  const auto& file = TestFile(kSize);
  tavlo::platform::AsioEventLoop loop;
  for (auto _ : state) {
    // Declared before the offer, so it is destroyed after it and the pointer the offer was given
    // stays valid.
    Outcome outcome;
    tavlo::DccOffer offer(loop, &outcome);
    tavlo::DccOfferLimits limits;
    // KiB to bytes: 256 << 10 is 262144.
    limits.window = static_cast<std::uint64_t>(state.range(0)) << 10;
    offer.SetLimits(limits);
    offer.SetListenAddress("127.0.0.1");
    offer.OfferSend(file, "bench.bin");
    Receiver receiver(loop);
    // Comes after OfferSend because it needs the offer's port. The iteration then ends on the
    // sender's verdict, not on the receiver's byte count.
    receiver.dcc.AcceptSendDCC("127.0.0.1", offer.Port(), kSize, "bench.bin");
    while (!outcome.over) loop.RunFor(std::chrono::milliseconds(5));
    if (!outcome.failure.empty()) state.SkipWithError(outcome.failure.c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
// Wall time, because the loop may sit waiting on the sockets and CPU time would leave that out of
// the throughput.
BENCHMARK(BM_DccOfferSend)->ArgName("windowKiB")->Arg(256)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();

// Builds the name again from the process id, since the static path in TestFile is constructed
// later than this object and is therefore destroyed before it. The two expressions must stay the
// same. With the error_code overload a failed removal does not throw out of the destructor.
struct RemoveFile {
  ~RemoveFile() {
    std::error_code ignored;
    std::filesystem::remove(std::filesystem::temp_directory_path() / ("tavlo-bench-offer-" + std::to_string(::getpid())),
                            ignored);
  }
} removeAtExit;

}  // namespace
