// Feeds arbitrary server bytes, in arbitrary arrival sizes, through the
// component while the host calls back into it from its handlers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "client/receive_loop.hpp"
#include "tavlo/irc.hpp"
#include "fake_socket.hpp"

namespace {

namespace State = tavlo::platform::SocketState;

// A host that does what real hosts do inside handlers: reply, rename, drop
// the connection, reconnect, and pump.
struct MeddlingHost : tavlo::IrcEvents {
  tavlo::iRC* irc = nullptr;
  tavlo::testing::FakeServices* services = nullptr;
  std::uint8_t mood = 0;

  void Act(std::string_view text) {
    mood = static_cast<std::uint8_t>(mood * 31 + text.size());
    switch (mood % 11) {
      case 0: irc->SendRaw("PRIVMSG #x :seen"); break;
      case 1: irc->SetNick(std::string(text.substr(0, 9))); break;
      case 2: services->Pump(); break;
      case 3:
        if (mood % 7 == 0) irc->Disconnect();
        break;
      case 4:
        try {
          irc->PrivateChat(text.substr(0, 5), text);
        } catch (const std::invalid_argument&) {
        }
        break;
      default: break;
    }
  }
  void RawData(std::string_view line) override { Act(line); }
  void PrivateChat(std::string_view s, std::string_view, std::string_view m) override { Act(s), Act(m); }
  void ChannelChat(std::string_view, std::string_view, std::string_view c, std::string_view m) override {
    Act(c), Act(m);
  }
  void Error(std::int16_t, std::string_view m) override { Act(m); }
  void ReadData(std::string_view a, std::string_view, std::string_view, std::string_view d) override {
    Act(a), Act(d);
  }
  void RequestDCC(std::string_view, std::string_view, std::string_view f, std::string_view ip, std::uint64_t,
                  std::uint16_t, tavlo::Request& type) override {
    type = tavlo::Request::DCC_RECV;
    Act(f), Act(ip);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tavlo::testing::FakeServices services;
  MeddlingHost host;
  tavlo::iRC irc(services, &host);
  host.irc = &irc;
  host.services = &services;
  irc.SetNick("me");
  auto& server = services.Socket(0);
  server.SetState(State::Connected);

  // The first byte picks the arrival size, so both the cutting and the
  // dispatching see every split, and which copy of the receive loop runs.
  if (size == 0) return 0;
  const std::size_t step = 1 + data[0] % 64;
  tavlo::client::UseReceiveLoop((data[0] & 0x40) != 0 ? tavlo::client::ReceiveLoop::kAvx2
                                                      : tavlo::client::ReceiveLoop::kBaseline);
  const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
  for (std::size_t at = 0; at < stream.size(); at += step) {
    if (server.State() != State::Connected) server.SetState(State::Connected);
    server.Arrive(stream.substr(at, step));
  }
  return 0;
}
