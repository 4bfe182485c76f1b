#include "channel_ping.hpp"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <vector>

#include "loop_helpers.hpp"
#include "tavlo/asio_event_loop.hpp"
#include "tavlo/irc.hpp"

namespace tavlo::testing {
namespace {

struct UserLog : IrcEvents {
  std::vector<std::string> raw;
  void RawData(std::string_view line) override { raw.emplace_back(line); }
  bool Has(std::string_view part) const {
    return std::any_of(raw.begin(), raw.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }
};

}  // namespace

bool BotAnswersChannelPing(const NgircdServer& server, const std::string& channel) {
  using namespace std::chrono_literals;
  platform::AsioEventLoop loop;
  UserLog log;
  iRC user(loop, &log);
  user.SetNick("asker");
  user.SetEmail("asker");
  user.SetRealName("Tavlo e2e user");
  user.Connect(server.Host(), std::to_string(server.Port()));
  if (!RunUntil(loop, [&] { return log.Has(" 001 asker"); }, 10s)) return false;
  user.SendRaw("JOIN " + channel);
  if (!RunUntil(loop, [&] { return log.Has(" 366 asker " + channel); }, 10s)) return false;
  user.ChannelChat(channel, "!ping");
  return RunUntil(loop, [&] { return log.Has(":tavlo-bot!") && log.Has(" PRIVMSG " + channel + " :pong"); }, 10s);
}

}  // namespace tavlo::testing
