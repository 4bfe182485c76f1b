#pragma once
// What the bot answers, as pure functions of what it was sent.

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace tavlo::bot {

// Replies stay well inside the 512-byte IRC line with the prefix the server adds.
inline constexpr std::size_t kMaxReplyBytes = 400;

// "!ping" -> "pong", "!echo TEXT" -> TEXT; nothing for anything else. The
// command word ignores letter case; the echoed text loses its surrounding
// blanks, every control character but IRC's formatting codes (bold 0x02,
// colour 0x03, monospace 0x11, reverse 0x16, reset 0x0F, italic 0x1D,
// strike 0x1E, underline 0x1F), DEL, and the bidirectional overrides and
// isolates (U+202A-U+202E, U+2066-U+2069), and is cut to kMaxReplyBytes.
std::optional<std::string> CommandReply(std::string_view message);

// What the bot says about itself in CTCP VERSION replies.
std::string VersionText();

// The ctime-style text of a CTCP TIME reply: "Mon Dec 22 13:37:05 2025".
std::string CtcpTimeText(const std::tm& local);

// The CTCP requests the bot answers, as CLIENTINFO lists them:
// "CLIENTINFO PING TIME VERSION".
std::string CtcpRequestList();

// The NOTICE text (markers included) answering a CTCP request (markers
// included, as the CTCP event carries it): VERSION, PING (its argument echoed,
// bounded), TIME and CLIENTINFO. Nothing for other requests, ACTION included.
std::optional<std::string> CtcpReply(std::string_view request, const std::tm& now);

// When a CTCP request (markers included) is a DCC SEND or CHAT offer, the
// NOTICE text telling its sender why it was not accepted. The component
// passes on as CTCP only the offers it could not read.
std::optional<std::string> MalformedOfferNotice(std::string_view request);


// The server's NICKLEN value as a length: a plain decimal from 1 to 65535.
std::optional<std::size_t> ParseNickLength(std::string_view value);

// The nick to try after `wanted` was refused as taken for the attempt-th
// time (1, 2, ...): "bot_", "bot_2", "bot_3" ... Names stay within
// `nickLength` characters (the server's NICKLEN) by cutting `wanted` rather
// than the suffix; without one, within max(9, wanted's length), 9 being the
// guaranteed minimum nick length. The suffix itself is never cut.
std::string AlternateNick(std::string_view wanted, unsigned attempt,
                          std::optional<std::size_t> nickLength = std::nullopt);

// True when `word` can be sent as a message target or a NICK argument.
bool IsSafeWord(std::string_view word);

}  // namespace tavlo::bot
