#pragma once
// What the bot sends to the server, one part of the bot: every line goes
// through here, only while the connection is up, and every answer to what
// users or peers ask takes a token of the reply budget first.

#include <optional>
#include <string_view>

#include "tavlo/flood_policy.hpp"
#include "tavlo/irc.hpp"
#include "tavlo-bot/event_log.hpp"
#include "tavlo-bot/rate_limit.hpp"

namespace tavlo::bot {

class BotSender {
 public:
  BotSender(iRC& irc, platform::Services& services, EventLog& log, const std::optional<FloodPolicy>& flood)
      : irc_(irc), services_(services), log_(log), replies_(ReplyBudget(flood)) {}

  // The server connection is up: what is sent now reaches the socket.
  bool CanSend() const;
  // A token of the reply budget; without one the reply is dropped, and logged.
  bool TakeReplyToken();
  // PRIVMSG to a channel or a nick; nothing for a target that is not one word.
  void Message(std::string_view target, std::string_view text, bool channel);
  void Notice(std::string_view target, std::string_view text);
  // A CTCP request or reply: `text` between the two markers, by PRIVMSG.
  void Ctcp(std::string_view target, std::string_view text);
  void Line(std::string_view line);

 private:
  iRC& irc_;
  platform::Services& services_;
  EventLog& log_;
  ReplyLimiter replies_;
};

}  // namespace tavlo::bot
