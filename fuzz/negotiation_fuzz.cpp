// Feeds arbitrary server bytes to a component in the middle of registration
// with capabilities and SASL asked for, while the host reads the tags of
// every line and starts over from the SASL event; the manual clock moves so
// the negotiation's waits run out at arbitrary points. With STS on, an offer
// closes the connection and opens another from inside the receive pass, and
// the host may start over from the StsUpgrade event too.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fake_socket.hpp"
#include "tavlo/irc.hpp"

namespace {

namespace State = tavlo::platform::SocketState;

struct TagReadingHost : tavlo::IrcEvents {
  tavlo::iRC* irc = nullptr;
  tavlo::testing::FakeSocket* server = nullptr;
  std::size_t seen = 0;

  void ReadTags() {
    for (const auto& tag : irc->Tags()) seen += tag.Key.size() + tag.Value.size();
    if (irc->ServerTime()) ++seen;
    if (irc->Tag("time")) ++seen;
  }
  void RawData(std::string_view) override { ReadTags(); }
  void ReadData(std::string_view, std::string_view, std::string_view, std::string_view) override { ReadTags(); }
  bool restartOnUpgrade = false;
  void StsUpgrade(std::string_view, std::uint16_t port, std::string_view) override {
    ReadTags();
    if (restartOnUpgrade && port % 2 == 0) irc->Connect();
  }
  void StsPolicy(std::string_view, std::uint16_t, std::int64_t) override {
    ReadTags();
    seen += irc->StsPolicies().size();
  }
  void SaslResult(std::int16_t number, std::string_view, std::string_view) override {
    ReadTags();
    if (number % 3 == 0) {
      irc->Connect();
      server->CompleteConnect();
    } else if (number % 3 == 1) {
      irc->Disconnect();
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  tavlo::testing::FakeServices services;
  TagReadingHost host;
  tavlo::iRC irc(services, &host);
  host.irc = &irc;
  auto& server = services.Socket(0);
  host.server = &server;
  irc.SetNick("me");
  irc.SetEmail("me");
  irc.SetRealName("me");
  irc.SetHost("irc.example.org");
  irc.SetCapabilities({"server-time", "message-tags", "away-notify"});
  if (data[0] & 1)
    irc.SetSaslPlain("acct", std::string(1 + data[0] % 700, 'p'));
  else
    irc.SetSaslExternal();
  if (data[0] & 2) irc.SetServerPassword("pw");
  if (data[0] & 4) {
    tavlo::StsSettings sts;
    sts.maxHosts = 1 + data[0] % 3;
    irc.SetStsPolicy(sts);
    host.restartOnUpgrade = (data[0] & 8) != 0;
  }
  irc.Connect();
  server.CompleteConnect();

  const std::size_t step = 1 + data[0] % 64;
  const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
  for (std::size_t at = 0; at < stream.size(); at += step) {
    if (server.State() != State::Connected) {
      irc.Connect();
      server.CompleteConnect();
    }
    server.Arrive(stream.substr(at, step));
    if (stream[at] == '~') services.AdvanceTime(std::chrono::seconds(6));
    server.TakeSent();
  }
  return 0;
}
