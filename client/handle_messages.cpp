// PRIVMSG: channel and private chat, CTCP requests, channel actions and DCC
// offers. The component answers no CTCP request itself.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <optional>
#include <string>

#include "client/dispatch_internal.hpp"
#include "client/tokens.hpp"
#include "convert/dcc_tokens.hpp"
#include "convert/find_byte.hpp"
#include "convert/decimal_number.hpp"
#include "tavlo/convert.hpp"

namespace tavlo::client::dispatch {
namespace {

constexpr char kMarker = '\x01';

// Plain decimal digits that fit T. An absent token reads as 0; a present one
// that is empty, signed, fractional or too large does not read at all.
template <class T>
bool ReadNumber(std::optional<std::string_view> token, T& value) {
  value = 0;
  if (!token) return true;
  const auto number = convert::ParseDecimal<T>(*token);
  if (number) value = *number;
  return number.has_value();
}

// Channel text with a CTCP marker in it. Out of line, like the private
// messages, so that plain channel chat, most of what arrives, runs without
// the registers these paths save.
[[gnu::noinline]] void ChannelCtcp(IrcEvents& events, const ParsedMessage& message) {
  const std::string_view text = TrimSpaces(message.Trailing());
  // "ACTION" anywhere counts, as long as the text is CTCP-quoted at all.
  if (text.find("ACTION") != std::string_view::npos) {
    std::string_view action;
    const std::size_t space = text.find(' ');
    if (space != std::string_view::npos) {
      action = text.substr(space + 1);
      action = action.substr(0, action.find(kMarker));
    }
    events.NickAction(message.Nick(), message.Middle(), action);
    return;
  }
  events.CTCP(message.Nick(), message.Mask(), message.Trailing());
}

// The address of an offer: the usual unsigned 32-bit number, or, from peers
// on IPv6, the address itself in its text form ('2001:db8::5'), which no
// number can hold. Returns false for anything else.
bool ReadAddress(std::optional<std::string_view> token, std::string& ip) {
  std::uint32_t number = 0;
  if (ReadNumber(token, number)) {
    ip = convert::LongToAddress(number);
    return true;
  }
  if (token->find(':') == std::string_view::npos || token->size() >= INET6_ADDRSTRLEN) return false;
  const std::string text(*token);
  in6_addr parsed{};
  if (::inet_pton(AF_INET6, text.c_str(), &parsed) != 1) return false;
  ip = text;
  return true;
}

// mIRC's resume handshake; no core event reads it.
void DccResume(IrcEvents& events, const ParsedMessage& message, std::string_view body) {
  const convert::DccText text = convert::ReadDccText(body, convert::DccSpacing::kRuns);
  if (text.verb != convert::DccVerb::kResume && text.verb != convert::DccVerb::kAccept) return;
  std::uint16_t port = 0;
  std::uint64_t position = 0;
  if (!text.file || !text.port || !text.size || !ReadNumber(text.port, port) || !ReadNumber(text.size, position))
    return;
  if (text.verb == convert::DccVerb::kResume)
    events.DccResume(message.Nick(), message.Mask(), *text.file, port, position);
  else
    events.DccAccept(message.Nick(), message.Mask(), *text.file, port, position);
}

// A DCC offer is believed only when its numbers are real: a mangled one is
// shown to the host as the CTCP request it is, rather than as an offer to
// connect to a made-up address.
void DccOffer(IrcEvents& events, const ParsedMessage& message, std::string_view body) {
  const convert::DccText offer = convert::ReadDccText(body, convert::DccSpacing::kSingle);
  const bool chat = offer.verb == convert::DccVerb::kChat;
  if (!chat && offer.verb != convert::DccVerb::kSend) {
    DccResume(events, message, body);  // RESUME, ACCEPT, ...: no core event
    return;
  }

  const std::string_view file = offer.file.value_or(std::string_view{});
  std::string ip;
  std::uint16_t port = 0;
  std::uint64_t size = 0;
  bool readable = ReadAddress(offer.address, ip);
  readable = ReadNumber(offer.port, port) && readable;
  if (!chat) readable = ReadNumber(offer.size, size) && readable;
  if (!readable) {
    events.CTCP(message.Nick(), message.Mask(), message.Trailing());
    return;
  }

  Request type = chat ? Request::DCC_CHAT : Request::DCC_RECV;
  const std::string_view token = offer.token.value_or(std::string_view{});
  // The host may write to `type`; it is not read back.
  if (port == 0 && !token.empty()) {
    // Port 0 and a token: the sender waits for us to listen (passive DCC).
    // Without a token it stays the offer it always was.
    events.PassiveDCC(message.Nick(), message.Mask(), chat ? std::string_view{} : file, ip, chat ? 0 : size, token, type);
    return;
  }
  events.RequestDCC(message.Nick(), message.Mask(), chat ? std::string_view{} : file, ip, chat ? 0 : size, port, type);
  // A port and a token: the answer to a passive offer of ours.
  if (!token.empty())
    events.PassiveDCCAnswer(message.Nick(), message.Mask(), chat ? std::string_view{} : file, ip, chat ? 0 : size,
                            port, token);
}

[[gnu::noinline]] void PrivateMessage(IrcEvents& events, const ParsedMessage& message) {
  const std::string_view text = message.Trailing();
  // Only text that starts with the marker is a CTCP request.
  if (text.empty() || text.front() != kMarker) {
    events.PrivateChat(message.Nick(), message.Mask(), text);
    return;
  }
  std::string_view body = text.substr(1);
  body = body.substr(0, body.find(kMarker));
  if (!EqualsIgnoreCase(Token(body, 1, ' '), "DCC")) {
    events.CTCP(message.Nick(), message.Mask(), text);
    return;
  }
  DccOffer(events, message, body);
}

}  // namespace

void HandlePrivmsg(DispatchContext& context, const ParsedMessage& message) {
  // Only '#' channels count as channels here; '&local' and our own nick are private.
  const std::string_view target = message.Middle();
  IrcEvents& events = context.Events();
  if (target.empty() || target.front() != '#') {
    PrivateMessage(events, message);
    return;
  }
  // Trimming takes only spaces, so the untrimmed text tells as well. The
  // text lies in the line, whose bytes before it may be read too.
  if (convert::HasByte(message.Trailing(), kMarker, message.Line().data())) {
    ChannelCtcp(events, message);
    return;
  }
  events.ChannelChat(message.Nick(), message.Mask(), message.Middle(), message.Trailing());
}

}  // namespace tavlo::client::dispatch
