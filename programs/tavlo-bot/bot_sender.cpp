#include "tavlo-bot/bot_sender.hpp"

#include <string>

#include "tavlo-bot/commands.hpp"

namespace tavlo::bot {

bool BotSender::CanSend() const { return irc_.ServerSocket().State() == platform::SocketState::Connected; }

bool BotSender::TakeReplyToken() {
  if (replies_.TryTake(services_.Now())) return true;
  log_.Bot("ReplyDropped", {{"Reason", "too many requests; the bot keeps under the server's flood limit"}});
  return false;
}

void BotSender::Message(std::string_view target, std::string_view text, bool channel) {
  if (!CanSend() || !IsSafeWord(target)) return;
  if (channel)
    irc_.ChannelChat(target, text);
  else
    irc_.PrivateChat(target, text);
}

void BotSender::Notice(std::string_view target, std::string_view text) {
  if (!IsSafeWord(target)) return;
  std::string line = "NOTICE ";
  line.append(target).append(" :").append(text);
  Line(line);
}

void BotSender::Ctcp(std::string_view target, std::string_view text) {
  Message(target, "\x01" + std::string(text) + "\x01", false);
}

void BotSender::Line(std::string_view line) {
  if (!CanSend()) return;
  irc_.SendRaw(line);
}

}  // namespace tavlo::bot
