#include "client/casemapping.hpp"

namespace tavlo::client {
namespace {

bool EqualsAsciiNoCase(std::string_view a, std::string_view b) {
  return NicksEqual(a, b, CaseMapping::kAscii);
}

}  // namespace

CaseMapping ParseCaseMapping(std::string_view name) {
  // Servers write these in lower case; nothing forbids upper.
  if (EqualsAsciiNoCase(name, "rfc1459")) return CaseMapping::kRfc1459;
  if (EqualsAsciiNoCase(name, "strict-rfc1459")) return CaseMapping::kStrictRfc1459;
  return CaseMapping::kAscii;
}

bool NicksEqual(std::string_view a, std::string_view b, CaseMapping mapping) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (FoldNickByte(a[i], mapping) != FoldNickByte(b[i], mapping)) return false;
  return true;
}

}  // namespace tavlo::client
