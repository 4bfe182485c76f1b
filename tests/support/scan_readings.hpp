#pragma once
// Both readings of a scanned line as one text, field by field, so that two
// ways to the same scan (the inline shapes and the general path) can be
// compared whole, and a difference shows which field it is.

#include <string>

#include "client/line_scan.hpp"

namespace tavlo::testing {

inline std::string ScanReadings(const client::ScannedLine& scanned) {
  const Message& m = scanned.message;
  const client::ParsedMessage& p = scanned.parsed;
  std::string out;
  const auto field = [&](const char* name, std::string_view value) {
    out.append(name).append("=[").append(value).append("] ");
  };
  field("source", m.Source());
  field("nick", m.Nick());
  field("user", m.User());
  field("host", m.Host());
  field("command", m.Command());
  for (const std::string_view param : m.Params()) field("param", param);
  field("trailing?", m.HasTrailing() ? "yes" : "no");
  field("prefix", p.RawPrefix());
  field("chain-command", p.Command());
  field("middle", p.RawMiddle());
  field("trailing", p.RawTrailing());
  field("sender", p.Nick());
  field("mask", p.Mask());
  field("bang?", p.PrefixHasBang() ? "yes" : "no");
  field("same-command?", p.CommandIsMessages() ? "yes" : "no");
  field("line", p.Line());
  // Where the final parameter starts, which a cut may already know.
  field("final?", p.HasFinal() ? "yes" : "no");
  field("before-final", p.BeforeFinal());
  field("final", p.Final());
  return out;
}

}  // namespace tavlo::testing
