// A DccOffer talking with a stranger: the offer texts it reads (RESUME,
// ACCEPT, a passive answer) and everything a connected peer may write, in
// any pieces, with hang-ups, failures and time passing. Nothing stops the
// host; a send never runs more than its window ahead of the counts and only
// ends Done once every byte is counted; a passive receive never takes more
// than its size; a chat line is never longer than its limit.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <unistd.h>

#include "tavlo/dcc_offer.hpp"
#include "tavlo/dcc_offer_text.hpp"
#include "fake_socket.hpp"

namespace {

using tavlo::testing::FakeServices;
using tavlo::testing::FakeSocket;

[[noreturn]] void Broken(const char* rule) {
  std::fprintf(stderr, "broken rule: %s\n", rule);
  __builtin_trap();
}

constexpr std::size_t kFileSize = 20000;
constexpr std::uint64_t kWindow = 3000;
constexpr std::size_t kChatLine = 64;

const std::filesystem::path& File() {
  static const std::filesystem::path path = [] {
    const auto file = std::filesystem::temp_directory_path() / ("tavlo-dcc-peer-fuzz-" + std::to_string(::getpid()));
    std::ofstream(file, std::ios::binary) << std::string(kFileSize, 'f');
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove(File(), ignored);
    });
    return file;
  }();
  return path;
}

struct Watch : tavlo::DccOfferEvents {
  tavlo::DccOffer* offer = nullptr;
  std::uint64_t received = 0;
  bool done = false;
  void Chat(std::string_view line) override {
    if (line.size() > kChatLine) Broken("a chat line is longer than its limit");
  }
  void Received(std::span<const std::uint8_t> data, std::uint64_t total) override {
    received += data.size();
    if (received != total || total > offer->FileSize()) Broken("a passive receive went past its size");
  }
  void Done() override { done = true; }
};

void CheckTexts(std::string_view text) {
  if (const auto resume = tavlo::ParseDccResume(text)) {
    if (resume->file.empty() || resume->file.find('"') != std::string::npos) return;
    bool carried = true;
    for (const char c : resume->file) carried = carried && static_cast<unsigned char>(c) >= 0x20 && c != '\x7f';
    if (!carried) return;
    const auto again = tavlo::ParseDccResume(tavlo::DccResumeText(resume->file, resume->port, resume->position));
    if (!again || again->file != resume->file || again->position != resume->position || again->port != resume->port)
      Broken("a RESUME does not read back as written");
  }
  (void)tavlo::ParseDccOffer(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  CheckTexts(input.substr(1));

  FakeServices services;
  Watch watch;
  tavlo::DccOffer offer(services, &watch);
  watch.offer = &offer;
  offer.SetOfferAddress("127.0.0.1");
  tavlo::DccOfferLimits limits;
  limits.window = kWindow;
  limits.blockSize = 700;
  limits.maxChatLine = kChatLine;
  offer.SetLimits(limits);

  const unsigned role = static_cast<unsigned char>(input[0]) % 4;
  if (role == 0) offer.OfferSend(File(), "file");
  if (role == 1) offer.OfferChat();
  if (role == 2) offer.AnswerPassiveSend("in", static_cast<unsigned char>(input[0]) * 37u, "tok");
  if (role == 3) {
    offer.OfferPassiveSend(File(), "file", "tok");
    offer.ConnectTo("127.0.0.1", 5000);
  }
  FakeSocket& socket = services.Socket(0);
  if (role == 3)
    socket.CompleteConnect();
  else
    socket.RequestConnection(1);

  // Byte 0xFF introduces an action; everything else is what the peer writes.
  std::size_t at = 1;
  while (at < size && offer.OfferStage() == tavlo::DccOffer::Stage::Connected) {
    const std::size_t mark = input.find('\xff', at);
    const std::string_view piece = input.substr(at, mark == std::string_view::npos ? std::string_view::npos : mark - at);
    if (!piece.empty()) socket.Arrive(piece);
    if (role == 0 || role == 3) {
      const std::uint64_t start = offer.StartPosition();
      if (socket.sent.size() > offer.Transferred() - start + kWindow) Broken("a send ran ahead of its window");
      if (watch.done && offer.Transferred() != kFileSize) Broken("Done before every byte was counted");
    }
    if (mark == std::string_view::npos || mark + 1 >= size) break;
    const unsigned action = static_cast<unsigned char>(input[mark + 1]) % 4;
    if (action == 0) socket.PeerClose();
    if (action == 1) socket.Fail(104, "reset");
    if (action == 2) services.AdvanceTime(std::chrono::seconds(static_cast<unsigned char>(input[mark + 1])));
    at = mark + 2;
  }
  return 0;
}
