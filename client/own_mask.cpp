#include "client/own_mask.hpp"

#include <algorithm>

#include "client/tokens.hpp"

namespace tavlo::client {
namespace {

bool IsCommand(std::string_view command, std::string_view upper) {
  return NicksEqual(command, upper, CaseMapping::kAscii);
}

std::string_view LastWord(std::string_view text) {
  text = TrimSpaces(text);
  const std::size_t space = text.rfind(' ');
  return space == std::string_view::npos ? text : text.substr(space + 1);
}

// Whether text is "nick!user@host" for this nick; the user@host when it is.
std::optional<std::string_view> MaskOf(std::string_view text, std::string_view nick, CaseMapping mapping) {
  const std::size_t bang = text.find('!');
  if (bang == std::string_view::npos || !NicksEqual(text.substr(0, bang), nick, mapping)) return std::nullopt;
  return text.substr(bang + 1);
}

}  // namespace

void OwnMask::Reset() {
  user_.reset();
  host_.reset();
}

void OwnMask::Learn(std::string_view userAtHost) {
  const std::size_t at = userAtHost.find('@');
  if (at == 0 || at == std::string_view::npos || at + 1 == userAtHost.size()) return;
  const std::string_view user = userAtHost.substr(0, at);
  const std::string_view host = userAtHost.substr(at + 1);
  if (user.find_first_of("!@ ") != std::string_view::npos || host.find_first_of("!@ ") != std::string_view::npos)
    return;
  user_.emplace(user);
  host_.emplace(host);
}

void OwnMask::LearnFrom(const Message& message, std::string_view nick, CaseMapping mapping) {
  const std::string_view sender = message.Source();
  const std::string_view command = message.Command();

  if (command == "001") {
    // "Welcome to the Example Network nick!user@host": the server's own
    // text, so only a last word naming the nick it welcomes counts.
    if (!message.HasTrailing() || message.ParamCount() < 2) return;
    if (const auto mask = MaskOf(LastWord(message.Param(message.ParamCount() - 1)), message.Param(0), mapping))
      Learn(*mask);
    return;
  }
  if (command == "396") {
    // ":srv 396 nick host :is now your displayed host", or user@host there.
    if (!NicksEqual(message.Param(0), nick, mapping)) return;
    const std::string_view shown = message.Param(1);
    if (shown.find('@') != std::string_view::npos) {
      Learn(shown);
    } else if (!shown.empty() && shown.find('!') == std::string_view::npos) {
      host_.emplace(shown);
    }
    return;
  }

  if (sender.size() <= nick.size() || sender[nick.size()] != '!') return;
  const auto mask = MaskOf(sender, nick, mapping);
  if (!mask) return;
  if (IsCommand(command, "CHGHOST")) {
    // ":nick!old@host CHGHOST newuser newhost": the new pair, not the prefix.
    const std::string_view user = message.Param(0);
    const std::string_view host = message.Param(1);
    if (!user.empty() && !host.empty()) Learn(std::string(user) + "@" + std::string(host));
    return;
  }
  Learn(*mask);
}

std::string OwnMask::Known() const {
  if (!user_ || !host_) return {};
  return *user_ + "@" + *host_;
}

std::size_t OwnMask::UserBytes(const IsupportMap& isupport, std::string_view email) const {
  if (user_) return user_->size();
  return std::max(isupport.Number("USERLEN").value_or(kAssumedUserLength), email.size()) + 1;
}

std::size_t OwnMask::HostBytes(const IsupportMap& isupport) const {
  if (host_) return host_->size();
  return isupport.Number("HOSTLEN").value_or(kAssumedHostLength);
}

}  // namespace tavlo::client
