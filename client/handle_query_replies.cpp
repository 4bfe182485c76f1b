// Replies to the host's queries: message of the day, WHO, WHOIS, WHOWAS,
// USERHOST, channel list entries and the end of a names list.
#include <string>

#include "client/dispatch_internal.hpp"
#include "tavlo/convert.hpp"

namespace tavlo::client::dispatch {
namespace {

// An idle count as a signed 32-bit number of seconds. Servers send plain
// digits; anything else a server might send must still give a sentence:
// a sign is honoured, a fraction is cut off (2.9 seconds idle is 2), a count
// beyond the 32-bit range is clamped to its end, and text that is not a
// number at all reads as 0.
std::int32_t IdleSeconds(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  constexpr std::int64_t kLimit = std::int64_t{1} << 31;  // magnitude of the most negative value
  std::int64_t magnitude = 0;
  std::size_t at = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    magnitude = magnitude * 10 + (text[at] - '0');
    if (magnitude > kLimit) magnitude = kLimit;
  }
  if (at == 0) return 0;
  if (at < text.size()) {
    if (text[at] != '.') return 0;
    for (std::size_t f = at + 1; f < text.size(); ++f)
      if (text[f] < '0' || text[f] > '9') return 0;
  }
  if (negative) return static_cast<std::int32_t>(-magnitude);
  return static_cast<std::int32_t>(magnitude == kLimit ? kLimit - 1 : magnitude);
}

}  // namespace

void HandleMotd(DispatchContext& context, const ParsedMessage& message) { context.Events().MOTD(message.Trailing()); }

void HandleWho(DispatchContext& context, const ParsedMessage& message) {
  Text scratch;
  context.Events().WHO(message.WithoutFinalColon(scratch));
}

void HandleWhois(DispatchContext& context, const ParsedMessage& message) {
  Text scratch;
  context.Events().WHOIS(message.WithoutFinalColon(scratch));
}

// 'bob has been idle5 minutes 0 second , signed on Fri Jul 07 2000 21:00:00':
// the duration text brings its own spaces, none stands after "idle".
void HandleWhoisIdle(DispatchContext& context, const ParsedMessage& message) {
  std::int32_t idle = IdleSeconds(message.Word(2));
  std::string text(message.Word(1));
  text.append(" has been idle").append(convert::FormatDuration(idle));
  text.append(", signed on ").append(convert::FormatUnixTime(message.Word(3), context.Zone()));
  context.Events().WHOIS(text);
}

// WHOWAS keeps every colon, the one before the real name included.
void HandleWhowas(DispatchContext& context, const ParsedMessage& message) { context.Events().WHOWAS(message.Trailing()); }

// 'bob=+b@host1' becomes 'bob b@host1'; away ('=-') and operator ('*') marks stay.
void HandleUserhost(DispatchContext& context, const ParsedMessage& message) {
  std::string_view text = message.Trailing();
  if (text.find("=+") == std::string_view::npos) {
    context.Events().DNS(text);
    return;
  }
  Text replaced;
  for (std::size_t at = text.find("=+"); at != std::string_view::npos; at = text.find("=+")) {
    replaced << text.substr(0, at) << " ";
    text.remove_prefix(at + 2);
  }
  replaced << text;
  context.Events().DNS(replaced.View());
}

void HandleListEntry(DispatchContext& context, const ParsedMessage& message) {
  context.Events().ListChannel(message.Word(1), message.Word(2), message.Final());
}

void HandleNamesEnd(DispatchContext& context, const ParsedMessage& message) {
  context.Events().NAMES(message.Word(1), message.Final());
}

}  // namespace tavlo::client::dispatch
