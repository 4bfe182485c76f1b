#pragma once
// Which channel modes are prefix modes (PREFIX) and which take a parameter
// (CHANMODES), from the server's 005, with the usual defaults until it names
// them.

#include <cstdint>
#include <string>
#include <string_view>

namespace tavlo::client::state {

enum class ModeKind : std::uint8_t {
  kFlag,             // CHANMODES type D, and letters nobody named: no parameter
  kList,             // type A (bans): a parameter both ways, not kept
  kAlways,           // type B (key): a parameter both ways, kept
  kWhenSet,          // type C (limit): a parameter when set, kept
  kPrefix,           // PREFIX: a nick both ways
};

class ModeRules {
 public:
  // A member's prefix modes are bits 0-6 (0 highest); bit 7 is the NAMES mark.
  static constexpr std::size_t kMaxPrefixes = 7;

  ModeRules() { Reset(); }
  void Reset();
  // "(ov)@+"; a value that is not of that form leaves the rules as they were.
  void SetPrefix(std::string_view value);
  // "A,B,C,D".
  void SetChanModes(std::string_view value);

  ModeKind Kind(char mode) const;
  // The prefix bit of a mode letter or a symbol, -1 when it is none.
  int PrefixOfMode(char mode) const;
  int PrefixOfSymbol(char symbol) const;
  std::string_view Modes() const { return modes_; }
  std::string_view Symbols() const { return symbols_; }
  // The symbols of `bits`, highest first, into `out` (room for kMaxPrefixes).
  std::size_t Render(std::uint8_t bits, char* out) const;

 private:
  std::string modes_, symbols_;
  std::string list_, always_, whenSet_, flags_;
};

}  // namespace tavlo::client::state
