#pragma once
/// \file
/// IRCv3 message tags of one received line, as a host reads them during an
/// event raised from that line.

#include <string_view>

namespace tavlo {

/// One tag: its key as sent ("time", "+draft/reply", "example.com/x") and its
/// value unescaped ("\s" is a space, "\:" a semicolon, ...). A tag sent
/// without '=' has an empty value.
struct MessageTag {
  /// The key as sent.
  std::string_view Key;
  /// The value, unescaped; empty for a tag sent without '='.
  std::string_view Value;
};

}  // namespace tavlo
