/*
 * Sorts mode letters into kinds and maps prefix modes to bits, from the server's PREFIX and
 * CHANMODES values. A letter's position in modes_ is its bit number and symbols_ runs in step with
 * it, so the two strings have to change together. The defaults of Reset hold until SetPrefix or
 * SetChanModes replaces them.
 */
#include "client/state/mode_rules.hpp"

namespace tavlo::client::state {

void ModeRules::Reset() {
  modes_ = "ov";
  symbols_ = "@+";
  list_ = "beI";
  always_ = "k";
  whenSet_ = "l";
  flags_ = "imnpst";
}

// "(ov)@+" gives close = 3, modes "ov" and symbols "@+", while "()" is accepted and leaves no
// prefixes at all. Pairs past the seventh are dropped, as bit 7 is taken.
void ModeRules::SetPrefix(std::string_view value) {
  if (value.size() < 2 || value.front() != '(') return;
  const std::size_t close = value.find(')');
  if (close == std::string_view::npos) return;
  const std::string_view modes = value.substr(1, close - 1);
  const std::string_view symbols = value.substr(close + 1);
  if (modes.size() != symbols.size()) return;
  const std::size_t kept = modes.size() < kMaxPrefixes ? modes.size() : kMaxPrefixes;
  modes_.assign(modes.substr(0, kept));
  symbols_.assign(symbols.substr(0, kept));
}

// All four lists are emptied first, so a type missing from the value ends up empty instead of
// keeping its default.
void ModeRules::SetChanModes(std::string_view value) {
  std::string* parts[] = {&list_, &always_, &whenSet_, &flags_};
  for (std::string* part : parts) part->clear();
  std::size_t index = 0;
  for (const char c : value) {
    if (c == ',') {
      if (++index == 4) break;  // later types are not known: those letters stay flags
      continue;
    }
    parts[index]->push_back(c);
  }
}

ModeKind ModeRules::Kind(char mode) const {
  if (modes_.find(mode) != std::string::npos) return ModeKind::kPrefix;
  if (list_.find(mode) != std::string::npos) return ModeKind::kList;
  if (always_.find(mode) != std::string::npos) return ModeKind::kAlways;
  if (whenSet_.find(mode) != std::string::npos) return ModeKind::kWhenSet;
  return ModeKind::kFlag;
}

int ModeRules::PrefixOfMode(char mode) const {
  const std::size_t at = modes_.find(mode);
  return at == std::string::npos ? -1 : static_cast<int>(at);
}

int ModeRules::PrefixOfSymbol(char symbol) const {
  for (std::size_t i = 0; i < symbols_.size(); ++i)
    if (symbols_[i] == symbol) return static_cast<int>(i);
  return -1;
}

// With "@+", bits 3 write both symbols and return 2; bit 7 matches no symbol, as symbols_ holds at
// most seven.
std::size_t ModeRules::Render(std::uint8_t bits, char* out) const {
  std::size_t n = 0;
  for (std::size_t i = 0; i < symbols_.size(); ++i)
    if (bits & (1u << i)) out[n++] = symbols_[i];
  return n;
}

}  // namespace tavlo::client::state
