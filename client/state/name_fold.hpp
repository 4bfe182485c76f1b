#pragma once
// Nick and channel names folded the way the server folds them, a table per
// mapping so folding a byte is one load: hashing and comparing names runs
// for every name of every tracked line.

#include <array>
#include <cstdint>
#include <string_view>

#include "client/casemapping.hpp"

namespace tavlo::client::state {

class NameFold {
 public:
  explicit NameFold(CaseMapping mapping = CaseMapping::kRfc1459) { Set(mapping); }

  void Set(CaseMapping mapping) {
    mapping_ = mapping;
    for (int c = 0; c < 256; ++c)
      table_[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(FoldNickByte(static_cast<char>(c), mapping));
  }
  CaseMapping Mapping() const { return mapping_; }

  std::uint8_t Fold(char c) const { return table_[static_cast<std::uint8_t>(c)]; }

  // FNV-1a over the folded bytes: names are short, and this is cheap to mix.
  std::uint32_t Hash(std::string_view name) const {
    std::uint32_t hash = 2166136261u;
    for (const char c : name) hash = (hash ^ Fold(c)) * 16777619u;
    return hash;
  }

  bool Equal(std::string_view a, std::string_view b) const {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (Fold(a[i]) != Fold(b[i])) return false;
    return true;
  }

 private:
  CaseMapping mapping_ = CaseMapping::kRfc1459;
  std::array<std::uint8_t, 256> table_{};
};

}  // namespace tavlo::client::state
