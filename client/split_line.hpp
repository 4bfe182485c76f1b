#pragma once
// The four-field reading of a server line: prefix, command, middle parameter
// and trailing text, cut at single spaces, as the dispatcher's chain reads
// it. The fields are a projection of the line's one scan (client/line_scan.hpp):
// its first three spaces and its first word's '!'s decide every field.

#include <cstddef>
#include <string_view>

#include "convert/ascii_text.hpp"

namespace tavlo::client {

struct LineFields {
  std::string_view prefix;
  std::string_view command;
  std::string_view middle;
  std::string_view trailing;
  // The prefix's first and second '!' (nullptr where it has fewer), found
  // by the same scan as the spaces; known when the prefix is the line's
  // first word (not for the PING and ERROR forms).
  const char* bangs[2] = {nullptr, nullptr};
  bool bangsKnown = false;
  // The command is the very word the IRCv3 reading of the line takes as its
  // command (the same bytes), so what the dispatcher's chain makes of it
  // holds for the line's message too. False for the lines without a sender
  // whose first word the cut takes as the prefix.
  bool commandIsMessages = false;
};

// What the scan found for the cut: the line's first three spaces and the
// first word's first two '!' (npos where there are fewer).
struct LineMarks {
  std::size_t spaces[3];
  std::size_t bangs[2];
};

namespace split_detail {
inline constexpr std::size_t kNone = std::string_view::npos;
// Views at places already known to lie inside `s`: no range checks.
inline std::string_view From(std::string_view s, std::size_t at) { return {s.data() + at, s.size() - at}; }
inline std::string_view Between(std::string_view s, std::size_t after, std::size_t before) {
  return {s.data() + after + 1, before - after - 1};
}
// The line's own word where the server wrote it in upper case, as servers
// do: then it is the message's command word too. Otherwise the literal.
template <std::size_t N>
inline std::string_view AsWritten(std::string_view word, const char (&literal)[N]) {
  return word == std::string_view(literal, N - 1) ? word : std::string_view(literal, N - 1);
}
}  // namespace split_detail

// The views point into `line`. The command of the PING and ERROR forms
// without a sender points at a literal ("PING", "ERROR") when the line
// wrote the word in another case.
[[gnu::always_inline]] inline LineFields CutFields(std::string_view s, const LineMarks& marks) {
  const std::size_t p1 = marks.spaces[0];
  const std::size_t p2 = marks.spaces[1];
  const std::size_t p3 = marks.spaces[2];
  if (p1 == split_detail::kNone) {
    // No command word in either reading, unless the line is a bare word.
    LineFields fields;
    fields.commandIsMessages = s.empty() || s[0] == ':';
    return fields;
  }

  // Lines without a sender prefix that the dispatcher must still recognise.
  // PING keeps its argument in the prefix field, where the reply takes it from.
  const std::string_view firstWord(s.data(), p1);
  if (p1 == 4 && convert::EqualsIgnoreCase(firstWord, "PING")) {
    LineFields fields;
    fields.prefix = convert::TrimSpaces(s.substr(p1 + 1));
    fields.command = split_detail::AsWritten(firstWord, "PING");
    fields.commandIsMessages = fields.command.data() == s.data();
    return fields;
  }
  if (p1 == 5 && convert::EqualsIgnoreCase(firstWord, "ERROR")) {
    LineFields fields;
    fields.command = split_detail::AsWritten(firstWord, "ERROR");
    fields.commandIsMessages = fields.command.data() == s.data();
    if (p2 == split_detail::kNone) {
      fields.middle = s.substr(p1 + 1);
    } else {
      fields.middle = split_detail::Between(s, p1, p2);
      fields.trailing = convert::TrimSpaces(s.substr(p2 + 1));
    }
    return fields;
  }

  // Fields between two single spaces hold no space, so only the trailing
  // text needs trimming. Every member is written once, straight into the
  // result: a default-built result first costs a block clear per line.
  std::string_view command, middle, trailing;
  if (p2 == split_detail::kNone) {
    // One space only: a prefix and a command, no parameters.
    command = split_detail::From(s, p1 + 1);
  } else {
    command = split_detail::Between(s, p1, p2);
    if (p3 == split_detail::kNone) {
      middle = split_detail::From(s, p2 + 1);
    } else {
      middle = split_detail::Between(s, p2, p3);
      trailing = convert::TrimSpaces(split_detail::From(s, p3 + 1));
    }
  }
  const auto bang = [&](int k) { return marks.bangs[k] == split_detail::kNone ? nullptr : s.data() + marks.bangs[k]; };
  // The message's command is the first word after the source (or after
  // leading spaces), read past runs of spaces: the same word as the cut's
  // unless a second space follows the first at once.
  const bool same = (s[0] == ':' || p1 == 0) && (p1 + 1 == s.size() || s[p1 + 1] != ' ');
  return LineFields{firstWord, command, middle, trailing, {bang(0), bang(1)}, true, same};
}


// Scans the line (ScanLine) and returns its fields: for readers that hold a
// bare line.
LineFields SplitLine(std::string_view line);

}  // namespace tavlo::client
