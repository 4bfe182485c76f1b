#include "tavlo-bot/commands.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "tavlo/text.hpp"
#include "tavlo-bot/unsafe_text.hpp"
#include "tavlo/version.hpp"

namespace tavlo::bot {
namespace {

constexpr char kMarker = '\x01';
constexpr std::size_t kMaxPingArgumentBytes = 64;
constexpr std::size_t kMinNickLength = 9;
constexpr unsigned kMaxNickAttempt = 9999;

// IRC's formatting codes: bold, colour, monospace, reverse, reset, italic,
// strike-through, underline. They only style the text a client shows.
bool IsFormattingCode(unsigned char c) {
  return c == 0x02 || c == 0x03 || c == 0x11 || c == 0x16 || c == 0x0F || c == 0x1D || c == 0x1E || c == 0x1F;
}

// Characters that must not be relayed: other C0 controls (the CTCP marker
// would turn a reply into a request, ESC starts terminal sequences, NUL, CR
// and LF cut lines), DEL, C1 controls, and the bidirectional embeddings,
// overrides and isolates that make a reader see the text in another order.
bool IsDropped(std::string_view character) {
  const auto lead = static_cast<unsigned char>(character.front());
  if (character.size() == 1) return (lead < 0x20 && !IsFormattingCode(lead)) || lead == 0x7F;
  const std::uint32_t c = DecodeUtf8(character);
  return (c >= 0x80 && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Text fit to be sent back: without the characters above, and no longer than
// `limit` bytes, cut where a UTF-8 sequence begins. Bytes that are not UTF-8
// (a Latin-1 channel) pass as they are.
std::string Sanitized(std::string_view text, std::size_t limit) {
  std::string out;
  out.reserve(std::min(text.size(), limit));
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = std::max<std::size_t>(convert::Utf8SequenceLength(text, i), 1);
    const std::string_view character = text.substr(i, length);
    if (!IsDropped(character)) out.append(character);
    i += length;
  }
  if (out.size() > limit) {
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(out[end]) & 0xC0) == 0x80) --end;
    out.resize(end);
  }
  return out;
}

std::string Ctcp(std::string_view body) {
  std::string out(1, kMarker);
  out.append(body);
  out.push_back(kMarker);
  return out;
}

}  // namespace

std::optional<std::string> CommandReply(std::string_view message) {
  const auto [word, rest] = convert::FirstWord(message);
  if (convert::EqualsIgnoreCase(word, "!ping")) return std::string("pong");
  if (convert::EqualsIgnoreCase(word, "!echo")) {
    std::string text = Sanitized(rest, kMaxReplyBytes);
    const std::string_view trimmed = convert::TrimSpaces(text);
    if (trimmed.empty()) return std::nullopt;  // an empty PRIVMSG is refused by servers
    return std::string(trimmed);
  }
  return std::nullopt;
}

std::string CtcpRequestList() { return "CLIENTINFO PING TIME VERSION"; }

std::string VersionText() {
  return std::string("tavlo-bot ") + kVersion + " (" + kLibraryName + " " + kVersion + ", C++20)";
}

std::string CtcpTimeText(const std::tm& local) {
  std::array<char, 64> text{};
  const std::size_t size = std::strftime(text.data(), text.size(), "%a %b %d %H:%M:%S %Y", &local);
  return std::string(text.data(), size);
}

std::optional<std::string> CtcpReply(std::string_view request, const std::tm& now) {
  if (request.empty() || request.front() != kMarker) return std::nullopt;
  std::string_view body = request.substr(1);
  if (const std::size_t end = body.find(kMarker); end != std::string_view::npos) body = body.substr(0, end);
  const auto [word, argument] = convert::FirstWord(body);

  if (convert::EqualsIgnoreCase(word, "VERSION")) return Ctcp("VERSION " + VersionText());
  if (convert::EqualsIgnoreCase(word, "TIME")) return Ctcp("TIME " + CtcpTimeText(now));
  if (convert::EqualsIgnoreCase(word, "CLIENTINFO")) return Ctcp("CLIENTINFO " + CtcpRequestList());
  if (convert::EqualsIgnoreCase(word, "PING")) {
    const std::string echoed = Sanitized(argument, kMaxPingArgumentBytes);
    return Ctcp(echoed.empty() ? std::string("PING") : "PING " + echoed);
  }
  return std::nullopt;
}

std::optional<std::string> MalformedOfferNotice(std::string_view request) {
  if (request.empty() || request.front() != kMarker) return std::nullopt;
  std::string_view body = request.substr(1);
  body = body.substr(0, body.find(kMarker));
  const auto [dcc, afterDcc] = convert::FirstWord(body);
  const auto [kind, rest] = convert::FirstWord(afterDcc);
  const bool send = convert::EqualsIgnoreCase(kind, "SEND");
  if (!convert::EqualsIgnoreCase(dcc, "DCC") || (!send && !convert::EqualsIgnoreCase(kind, "CHAT"))) return std::nullopt;

  std::vector<std::string_view> words;
  for (std::string_view left = rest; !left.empty();) {
    const auto [word, after] = convert::FirstWord(left);
    words.push_back(word);
    left = after;
  }
  const auto isDigits = [](std::string_view word) {
    return !word.empty() && word.find_first_not_of("0123456789") == std::string_view::npos;
  };
  // name, address, port (and the size for a file); a passive offer adds a token.
  const std::size_t needed = send ? 4 : 3;
  std::string why;
  if (words.size() < needed)
    why = send ? "it lacks the file name, address, port or size" : "it lacks the address or port";
  else if (send && words.size() > needed && !words.front().starts_with('"') && isDigits(words.back()) &&
           isDigits(words[words.size() - 2]))
    why = "the file name has blanks but no double quotes around it";
  else
    why = send ? "its address, port or size is not a number the bot can use"
               : "its address or port is not one the bot can use";
  return std::string("DCC ") + (send ? "SEND" : "CHAT") + " not accepted: " + why + ".";
}

std::optional<std::size_t> ParseNickLength(std::string_view value) {
  if (value.empty() || value.size() > 5) return std::nullopt;
  std::size_t length = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    length = length * 10 + static_cast<std::size_t>(c - '0');
  }
  if (length == 0 || length > 65535) return std::nullopt;
  return length;
}

std::string AlternateNick(std::string_view wanted, unsigned attempt, std::optional<std::size_t> nickLength) {
  attempt = (attempt == 0 ? 1 : (attempt - 1) % kMaxNickAttempt + 1);
  const std::string suffix = attempt == 1 ? std::string("_") : "_" + std::to_string(attempt);
  const std::size_t limit =
      std::max(nickLength ? *nickLength : std::max(kMinNickLength, wanted.size()), suffix.size());
  const std::size_t keep = std::min(wanted.size(), limit - suffix.size());
  return std::string(wanted.substr(0, keep)) + suffix;
}

bool IsSafeWord(std::string_view word) {
  return !word.empty() && word.front() != ':' &&
         word.find_first_of(std::string_view(" \r\n\0,", 5)) == std::string_view::npos;
}

}  // namespace tavlo::bot
