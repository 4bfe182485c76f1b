#pragma once
// Cutting a chat message into pieces that each fit one relayed line.

#include <cstddef>
#include <string_view>

namespace tavlo::client {

// A server relays our PRIVMSG as ':nick!user@host PRIVMSG target :text' CR LF,
// and that whole line must fit 512 bytes.
inline constexpr std::size_t kMaxRelayedLine = 512;
// Below this a message would go out a few bytes a line, thousands of lines
// for one long text; past it the server cuts or refuses. Only a nick, mask or
// target far beyond any network's limits gets here.
inline constexpr std::size_t kMinMessageRoom = 64;

// The bytes of text one relayed line has room for, given the lengths of the
// pieces the server puts around it; never less than kMinMessageRoom.
constexpr std::size_t MessageRoom(std::size_t nick, std::size_t user, std::size_t host, std::size_t target) {
  // ':' nick '!' user '@' host " PRIVMSG " target " :" ... CR LF
  const std::size_t around = 1 + nick + 1 + user + 1 + host + 9 + target + 2 + 2;
  return around + kMinMessageRoom >= kMaxRelayedLine ? kMinMessageRoom : kMaxRelayedLine - around;
}

// The length of the first piece of `text` when pieces hold at most `room`
// bytes (room >= 4, so one UTF-8 character always fits): the whole text when
// it fits; otherwise the piece ends right before the last space that leaves it
// non-empty, so the space starts the next piece and no byte is lost; without
// such a space, at the last character boundary. Bytes that are not UTF-8 are
// cut anywhere, but never more than three bytes before `room`.
std::size_t FirstPieceLength(std::string_view text, std::size_t room);

}  // namespace tavlo::client
