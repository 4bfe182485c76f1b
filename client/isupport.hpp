#pragma once
// What the server says it supports (its 005 replies), as a map of token to
// value, bounded in the bytes it keeps.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "client/casemapping.hpp"
#include "tavlo/message.hpp"

namespace tavlo::client {

class IsupportMap {
 public:
  using Map = std::map<std::string, std::string, std::less<>>;
  // Real servers advertise one to three kilobytes; a server that sends more
  // than this is not telling us anything we would act on.
  static constexpr std::size_t kDefaultLimit = 16384;

  // Forgets every token (a new connection has a server of its own).
  void Reset();

  // The parameters of one 005 reply after our nick, as received: words cut at
  // spaces, up to the final parameter (the human text after " :"), which is
  // not a token. Without a final parameter every word is a token.
  void ApplyReply(std::string_view parameters);
  // The same for a 005 the line's scan has read: every parameter after our
  // nick, less a final one written with ':'.
  void ApplyReply(const Message& reply);
  // KEY=VALUE sets, KEY sets the empty value, -KEY removes. Keys are ASCII
  // letters and digits (anything else is ignored); \xHH in a value stands for
  // byte HH. A token that would take the kept keys and values past Limit()
  // bytes is dropped; removing always works.
  void ApplyToken(std::string_view token);

  const Map& Entries() const { return map_; }
  std::optional<std::string_view> Find(std::string_view key) const;
  // A value that is a decimal number from 1 to 65535, or nullopt.
  std::optional<std::size_t> Number(std::string_view key) const;

  // Applies to tokens that arrive afterwards; what is kept stays.
  void SetLimit(std::size_t bytes) { limit_ = bytes; }
  std::size_t Limit() const { return limit_; }
  std::size_t HeldBytes() const { return bytes_; }

  // The server's CASEMAPPING, rfc1459 until it names one.
  CaseMapping Mapping() const { return mapping_; }

 private:
  void Remove(std::string_view key);

  Map map_;
  std::size_t bytes_ = 0;
  std::size_t limit_ = kDefaultLimit;
  std::string value_;  // the value being applied; its room is kept for the next
  CaseMapping mapping_ = CaseMapping::kRfc1459;
};

// A 005 value with its \xHH escapes replaced by the bytes they stand for; a
// backslash that does not start one stays as it is.
std::string UnescapeIsupportValue(std::string_view value);

}  // namespace tavlo::client
