// Server bytes through a component with state tracking on, small limits and
// a host that walks the whole state from its handlers, reconnects and pumps.
// After every arrival the state must hold together: every user is in one of
// the channels, every member is a user, no count is past its limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tavlo/irc.hpp"
#include "tavlo/testing/fake_services.hpp"

namespace {

namespace State = tavlo::platform::SocketState;

void Check(bool holds) {
  if (!holds) std::abort();
}

// Walks everything the state offers, as a host reading it would.
std::size_t Walk(const tavlo::NetworkState& state, const tavlo::StateLimits& limits) {
  std::size_t bytes = 0, members = 0;
  Check(state.ChannelCount() <= limits.channels && state.UserCount() <= limits.users);
  state.ForEachChannel([&](const tavlo::ChannelView& channel) {
    Check(channel.MemberCount() <= limits.membersPerChannel);
    bytes += channel.Name().size() + channel.Topic().size() + channel.Modes().size();
    channel.ForEachMember([&](const tavlo::UserView& user, std::string_view prefixes) {
      ++members;
      Check(user.ChannelCount() >= 1);
      Check(state.User(user.Nick()).has_value());
      Check(channel.MemberPrefixes(user.Nick()).has_value());
      bytes += prefixes.size() + user.Host().size() + user.Account().size() + user.RealName().size();
    });
    Check(state.Channel(channel.Name()).has_value());
  });
  std::size_t users = 0;
  state.ForEachUser([&](const tavlo::UserView& user) {
    ++users;
    Check(user.ChannelCount() >= 1);
  });
  Check(users == state.UserCount());
  Check(members >= users);
  return bytes;
}

struct ReadingHost : tavlo::IrcEvents {
  tavlo::iRC* irc = nullptr;
  tavlo::testing::FakeServices* services = nullptr;
  std::uint8_t mood = 0;
  std::size_t seen = 0;

  void Act(std::string_view text) {
    seen += Walk(irc->State(), irc->StateLimitsInUse());
    mood = static_cast<std::uint8_t>(mood * 31 + text.size());
    switch (mood % 13) {
      case 0: irc->SendRaw("NAMES #x"); break;
      case 1: irc->SetNick(std::string(text.substr(0, 9))); break;
      case 2: services->Pump(); break;
      case 3:
        if (mood % 7 == 0) irc->Disconnect();
        break;
      case 4:
        if (mood % 5 == 0) irc->SetStateTracking(mood % 2 == 0);
        break;
      case 5:
        // With tracking off too, nothing is left to keep the tracker alive.
        if (mood % 3 == 0) irc->SetMonitor(mood % 2 == 0 ? std::vector<std::string>{} : std::vector<std::string>{"zed"});
        break;
      default: break;
    }
  }
  void RawData(std::string_view line) override { Act(line); }
  void Join(std::string_view n, std::string_view, std::string_view) override { Act(n); }
  void Part(std::string_view n, std::string_view, std::string_view, std::string_view) override { Act(n); }
  void Disconnect(std::string_view n, std::string_view, std::string_view) override { Act(n); }
  void NAMES(std::string_view c, std::string_view) override { Act(c); }
  void StateDrift(std::string_view c, std::string_view a, std::string_view r, std::string_view) override {
    Act(c), Act(a), Act(r);
  }
  void UserOnline(std::string_view n, std::string_view) override { Act(n); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  tavlo::testing::FakeServices services;
  ReadingHost host;
  tavlo::iRC irc(services, &host);
  host.irc = &irc;
  host.services = &services;
  irc.SetNick("me");
  irc.SetStateTracking(true);
  irc.SetMonitor({"alice", "bob"});
  tavlo::StateLimits limits;
  limits.channels = 1 + data[1] % 4;
  limits.membersPerChannel = 1 + data[1] % 7;
  limits.users = 1 + data[1] % 9;
  irc.SetStateLimits(limits);
  auto& server = services.Socket(0);
  server.SetState(State::Connected);
  const std::size_t step = 1 + data[0] % 64;
  const std::string_view stream(reinterpret_cast<const char*>(data + 2), size - 2);
  for (std::size_t at = 0; at < stream.size(); at += step) {
    if (server.State() != State::Connected) server.SetState(State::Connected);
    server.Arrive(stream.substr(at, step));
    Walk(irc.State(), limits);
  }
  return 0;
}
