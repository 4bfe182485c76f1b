#pragma once
// How the server folds nick case, as its CASEMAPPING token names it. Two
// nicks are one person when they fold to the same text, so every compare
// against our own nick must fold the way the server does.

#include <string_view>

#include "convert/ascii_text.hpp"

namespace tavlo::client {

enum class CaseMapping {
  kAscii,          // A-Z onto a-z only
  kRfc1459,        // also []\~ onto {}|^ (what a server means when it names none)
  kStrictRfc1459,  // also []\ onto {}|, but not ~ onto ^
};

// The mapping a CASEMAPPING value names. A name this code does not know
// (e.g. "rfc7613") folds ASCII letters only: that much every mapping agrees
// on, and folding more could take someone else's nick for ours.
CaseMapping ParseCaseMapping(std::string_view name);

// One byte folded to lower case under `mapping`; bytes from 0x80 up are
// never folded, so UTF-8 nicks compare byte for byte.
constexpr char FoldNickByte(char c, CaseMapping mapping) {
  if (c >= 'A' && c <= 'Z') return convert::AsciiLower(c);
  if (mapping == CaseMapping::kAscii) return c;
  switch (c) {
    case '[': return '{';
    case ']': return '}';
    case '\\': return '|';
    case '~': return mapping == CaseMapping::kRfc1459 ? '^' : c;
    default: return c;
  }
}

bool NicksEqual(std::string_view a, std::string_view b, CaseMapping mapping);

}  // namespace tavlo::client
