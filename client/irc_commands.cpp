// IrcClient: the commands a host sends through helpers (JOIN, PART, NOTICE,
// ACTION, QUIT, KICK, TOPIC, MODE, INVITE) instead of gluing protocol text.
// Every word is checked as a chat target is; free text is cut so that the
// line the server relays fits 512 bytes. A failed check throws before
// anything is sent.
#include <stdexcept>
#include <string>

#include "client/irc_client.hpp"
#include "client/message_split.hpp"

namespace tavlo {
namespace {

bool HoldsLineBreakOrNul(std::string_view text) {
  for (const char c : text)
    if (c == '\r' || c == '\n' || c == '\0') return true;
  return false;
}

void CheckWord(std::string_view word) {
  if (word.empty()) throw std::invalid_argument("a command's target is empty");
  for (const char c : word)
    if (c == '\r' || c == '\n' || c == '\0' || c == ' ')
      throw std::invalid_argument("a command's target holds a line break, NUL or space");
}

}  // namespace

void client::IrcClient::SendCommand(std::string_view command, std::initializer_list<std::string_view> words,
                                    std::optional<std::string_view> text) {
  for (const std::string_view word : words) CheckWord(word);
  if (text && HoldsLineBreakOrNul(*text)) throw std::invalid_argument("a command's text holds a line break or NUL");
  std::string line(command);
  for (const std::string_view word : words) line.append(" ").append(word);
  if (text) {
    line.append(" :");
    // The server relays ':nick!user@host ' in front and CR LF after.
    const std::size_t around = 1 + nick_.size() + 1 + ownMask_.UserBytes(isupport_, email_) + 1 +
                               ownMask_.HostBytes(isupport_) + 1 + line.size() + 2;
    const std::size_t room = around + kMinMessageRoom >= kMaxRelayedLine ? kMinMessageRoom : kMaxRelayedLine - around;
    line.append(text->substr(0, FirstPieceLength(*text, room)));
  }
  QueueLine(line);
}

void client::IrcClient::Join(std::string_view channel, std::string_view key) {
  if (key.empty())
    SendCommand("JOIN", {channel});
  else
    SendCommand("JOIN", {channel, key});
}

void client::IrcClient::Part(std::string_view channel, std::string_view reason) {
  if (reason.empty())
    SendCommand("PART", {channel});
  else
    SendCommand("PART", {channel}, reason);
}

void client::IrcClient::Notice(std::string_view target, std::string_view text) {
  SendMessageLines(target, text, "NOTICE");
}

void client::IrcClient::Action(std::string_view target, std::string_view text) {
  if (target.empty()) throw std::invalid_argument("a command's target is empty");
  // Each line its own action, as a message's lines are their own PRIVMSGs.
  std::string action;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = start;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    const std::string_view line = text.substr(start, end - start);
    if (!line.empty() || text.empty()) {
      action.assign("\x01" "ACTION ").append(line).append("\x01");
      SendMessageLines(target, action);
    }
    if (end >= text.size()) break;
    start = end + 1;
  }
}

void client::IrcClient::Quit(std::string_view reason) {
  if (reason.empty())
    SendCommand("QUIT", {});
  else
    SendCommand("QUIT", {}, reason);
}

void client::IrcClient::Kick(std::string_view channel, std::string_view nick, std::string_view reason) {
  if (reason.empty())
    SendCommand("KICK", {channel, nick});
  else
    SendCommand("KICK", {channel, nick}, reason);
}

void client::IrcClient::SetTopic(std::string_view channel, std::string_view topic) {
  SendCommand("TOPIC", {channel}, topic);
}

void client::IrcClient::Mode(std::string_view target, std::string_view modes) {
  CheckWord(target);
  // Modes and their arguments are words of their own ('+o bob'): never cut.
  if (HoldsLineBreakOrNul(modes)) throw std::invalid_argument("modes hold a line break or NUL");
  std::string line = "MODE ";
  line.append(target);
  if (!modes.empty()) line.append(" ").append(modes);
  QueueLine(line);
}

void client::IrcClient::Invite(std::string_view nick, std::string_view channel) {
  SendCommand("INVITE", {nick, channel});
}

}  // namespace tavlo
