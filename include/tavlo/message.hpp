#pragma once
/// \file
/// One received line as the IRCv3 message format reads it: tags, source,
/// command and parameters. iRC::CurrentMessage() gives the line being handled
/// during each of its events; every view points into that line and lasts as
/// long as the event's handler.
///
/// \verbatim
///   @time=2026-12-24T10:00:00Z :nick!user@host PRIVMSG #chan :hello all
///   Tags {time: 2026-12-24T10:00:00Z}, Source "nick!user@host" (Nick "nick",
///   User "user", Host "host"), Command "PRIVMSG", Params {"#chan", "hello all"}
/// \endverbatim
///
/// One or more spaces separate the parameters. A parameter that starts with
/// ':' is the last one, without that colon, and may be empty or hold spaces
/// and colons. After fourteen parameters the rest of the line is the
/// fifteenth, as RFC 2812 has it, so a line never has more than fifteen.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "tavlo/message_tags.hpp"

namespace tavlo {

namespace client {
struct MessageAccess;
}

/// One received line, scanned once: tags, source, command and parameters.
class Message {
 public:
  /// The most parameters a line has.
  static constexpr std::size_t kMaxParams = 15;

  /// The empty message: no tags, source, command or parameters.
  Message() : tags_(nullptr), tagCount_(0), count_(0), trailing_(false) {
    for (std::size_t i = 0; i < kFirstParam; ++i) views_.at[i] = {};
  }

  /// The tags, unescaped, in the order sent; a tag without a value has "".
  std::span<const MessageTag> Tags() const { return {tags_, tagCount_}; }
  /// The value of the last tag with this key.
  std::optional<std::string_view> Tag(std::string_view key) const;

  /// Who sent it, without the leading ':': "nick!user@host", a server name,
  /// or empty for a line without a source.
  std::string_view Source() const { return views_.at[kSource]; }
  /// The source cut as `nick!user@host`. A source without '!' or '@' (a server
  /// name, a bare nick) is all Nick.
  std::string_view Nick() const { return views_.at[kNick]; }
  /// The user part of the source; empty when it has none.
  std::string_view User() const { return views_.at[kUser]; }
  /// The host part of the source; empty when it has none.
  std::string_view Host() const { return views_.at[kHost]; }

  /// As received: not upper-cased.
  std::string_view Command() const { return views_.at[kCommand]; }
  /// How many parameters the line has.
  std::size_t ParamCount() const { return count_; }
  /// Every parameter, in order (the last without its ':').
  std::span<const std::string_view> Params() const { return {views_.at + kFirstParam, count_}; }
  /// Parameter `index` (0-based); empty past the last.
  std::string_view Param(std::size_t index) const {
    return index < count_ ? views_.at[kFirstParam + index] : std::string_view{};
  }
  /// The last parameter was written with a leading ':' (the human text of
  /// most replies, `PRIVMSG #c :text`).
  bool HasTrailing() const { return trailing_; }

 private:
  friend struct client::MessageAccess;

  // For the line's scan, which writes every member once: nothing is cleared
  // first, since that would cost as much again for every line.
  struct Unset {};
  explicit Message(Unset) {}

  static constexpr std::size_t kSource = 0, kNick = 1, kUser = 2, kHost = 3, kCommand = 4, kFirstParam = 5;
  // Only the parameters below count_ are ever read.
  union Views {
    Views() {}
    std::string_view at[kFirstParam + kMaxParams];
  };

  const MessageTag* tags_;
  std::size_t tagCount_;
  std::size_t count_;
  bool trailing_;
  Views views_;
};

}  // namespace tavlo
