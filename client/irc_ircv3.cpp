// IrcClient: IRCv3 beyond the component model's events: batches, labels, the echo
// of our own messages and standard replies (FAIL, WARN, NOTE).
#include <stdexcept>
#include <string>

#include "client/irc_client.hpp"
#include "convert/ascii_text.hpp"

namespace tavlo {
namespace {

bool IsCommand(std::string_view command, std::string_view word) { return convert::EqualsIgnoreCase(command, word); }

// The parameters from `first` on, as the line has them: one space between each.
std::string Joined(const Message& message, std::size_t first, std::size_t end) {
  std::string text;
  for (std::size_t i = first; i < end; ++i) {
    if (i > first) text.push_back(' ');
    text.append(message.Param(i));
  }
  return text;
}

}  // namespace

bool client::IrcClient::IsOwnEcho(const Message& message) const {
  const std::string_view command = message.Command();
  if (command.size() != 7 && command.size() != 6) return false;
  if (!IsCommand(command, "PRIVMSG") && !IsCommand(command, "NOTICE")) return false;
  if (message.Nick().empty() || message.ParamCount() < 1 || !IsOwnNick(message.Nick())) return false;
  return caps_.IsAcknowledged("echo-message");
}

void client::IrcClient::Ircv3AfterLine(const Message& message, std::uint64_t session) {
  const std::string_view command = message.Command();
  if (command.size() != 5 && command.size() != 4) return;
  if (session != session_) return;
  if (IsCommand(command, "BATCH")) {
    const std::string_view opened = message.Param(0);
    if (opened.size() < 2) return;
    const std::string_view reference = opened.substr(1);
    if (opened.front() == '+') {
      const std::string parameters = Joined(message, 2, message.ParamCount());
      // The batch's label: its own, or that of the batch around it.
      const std::string label(batches_.LabelOf(message));
      events_->BatchStarted(reference, message.Param(1), parameters);
      if (session == session_) batches_.Open(reference, message.Param(1), label);
    } else if (opened.front() == '-') {
      const auto type = batches_.End(reference);
      if (type) events_->BatchEnded(reference, *type);
    }
    return;
  }
  if (IsCommand(command, "FAIL") || IsCommand(command, "WARN") || IsCommand(command, "NOTE")) {
    const std::size_t count = message.ParamCount();
    if (count < 3) return;
    const std::string context = Joined(message, 2, count - 1);
    events_->StandardReply(command, message.Param(0), message.Param(1), context, message.Param(count - 1));
  }
}

void client::IrcClient::SetCtcpFloodLimit(std::optional<CtcpFloodPolicy> policy) {
  if (ctcpLimit_) ctcpDroppedBefore_ += ctcpLimit_->Dropped();
  ctcpLimit_.reset();
  if (policy) ctcpLimit_ = std::make_unique<CtcpFloodLimit>(*policy);
}

std::optional<CtcpFloodPolicy> client::IrcClient::CtcpFloodLimitInUse() const {
  if (!ctcpLimit_) return std::nullopt;
  return ctcpLimit_->Policy();
}

bool client::IrcClient::CtcpOverLimit(const Message& message) {
  if (message.ParamCount() < 2 || message.Command().size() != 7 || !IsCommand(message.Command(), "PRIVMSG")) return false;
  const std::string_view text = message.Param(1);
  if (text.size() < 2 || text.front() != '\x01') return false;
  constexpr std::string_view kAction = "\x01" "ACTION";
  if (text.starts_with(kAction) && (text.size() == kAction.size() || text[kAction.size()] == ' ' || text[kAction.size()] == '\x01'))
    return false;
  const std::string_view sender = message.Host().empty() ? message.Nick() : message.Host();
  if (ctcpLimit_->Allow(sender, services_.Now())) return false;
  std::string mask(message.User());
  if (!message.Host().empty()) mask.append("@").append(message.Host());
  events_->CtcpDropped(message.Nick(), mask, text, ctcpLimit_->Dropped() + ctcpDroppedBefore_);
  return true;
}

std::string_view client::IrcClient::CurrentBatch() const {
  if (current_ == nullptr) return {};
  const BatchTracker::Batch* batch = batches_.Of(*current_);
  return batch ? std::string_view(batch->reference) : std::string_view();
}

std::string_view client::IrcClient::CurrentLabel() const {
  return current_ == nullptr ? std::string_view() : batches_.LabelOf(*current_);
}

std::string client::IrcClient::SendLabeled(std::string_view line) {
  if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
    throw std::invalid_argument("a labelled line holds a line break or NUL");
  if (!caps_.IsAcknowledged("labeled-response")) {
    QueueLine(line);
    return {};
  }
  std::string label = "tavlo" + std::to_string(++labels_);
  std::string labelled = "@label=" + label;
  // Tags of the host's own go after ours, in the same tag block.
  if (!line.empty() && line.front() == '@')
    labelled.append(";").append(line.substr(1));
  else
    labelled.append(" ").append(line);
  QueueLine(labelled);
  return label;
}

}  // namespace tavlo
