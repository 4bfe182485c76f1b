#include "client/message_split.hpp"

namespace tavlo::client {
namespace {

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::size_t FirstPieceLength(std::string_view text, std::size_t room) {
  if (text.size() <= room) return text.size();
  // A cut at `at` keeps text[at] for the next piece; it must start a character.
  std::size_t at = room;
  while (at > room - 3 && at > 0 && IsContinuationByte(text[at])) --at;
  if (IsContinuationByte(text[at])) at = room;  // longer than any character: not UTF-8
  if (at == 0) at = room;
  // A space at `at` itself is the best cut of all: both pieces keep whole words.
  const std::size_t space = text.substr(0, at + 1).find_last_of(' ');
  if (space != std::string_view::npos && space > 0) return space;
  return at;
}

}  // namespace tavlo::client
