// The line scan's vector masks and marks against the scalar reading of the
// same bytes, the scan's two readings of any line within that line, and
// the shapes it cuts inline against its general path.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "client/line_scan_inline.hpp"
#include "client/structural_masks.hpp"
#include "scan_readings.hpp"

namespace {

using namespace tavlo::client;
using scan_detail::kNone;

bool Within(std::string_view part, std::string_view line) {
  return part.empty() || (part.data() >= line.data() && part.data() + part.size() <= line.data() + line.size());
}

#if defined(__x86_64__) || defined(__i386__)
// The AVX2 masks inline only into code built for AVX2.
[[gnu::target("avx2")]] WindowMasks MasksWithAvx2(std::string_view line) {
  return WindowMasksAvx2(line.data(), line.size());
}
const bool hasAvx2 = __builtin_cpu_supports("avx2");
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
#if defined(__SSE2__)
  if (size >= 16 && !(VectorWindowMasks(line.data(), size) == ScalarWindowMasks(line.data(), size))) __builtin_trap();
#endif
#if defined(__x86_64__) || defined(__i386__)
  if (hasAvx2 && !(MasksWithAvx2(line) == ScalarWindowMasks(line.data(), size))) __builtin_trap();
#endif
  // The marks, byte by byte.
  const scan_detail::Marks got = scan_detail::FindMarks(line);
  std::size_t spaces[3] = {kNone, kNone, kNone}, bangs[2] = {kNone, kNone}, at = kNone;
  int s = 0, b = 0;
  for (std::size_t i = 0; i < size && s < 3; ++i) {
    if (s == 0 && line[i] == '!' && b < 2) bangs[b++] = i;
    if (s == 0 && line[i] == '@' && at == kNone) at = i;
    if (line[i] == ' ') spaces[s++] = i;
  }
  for (int k = 0; k < 3; ++k)
    if (got.spaces[k] != spaces[k]) __builtin_trap();
  if (got.bangs[0] != bangs[0] || got.bangs[1] != bangs[1] || got.at != at) __builtin_trap();

  const ScannedLine scanned = ScanLine(line, {});
  const tavlo::Message& m = scanned.message;
  for (const std::string_view part : {m.Source(), m.Nick(), m.User(), m.Host(), m.Command()})
    if (!Within(part, line)) __builtin_trap();
  for (const std::string_view param : m.Params())
    if (!Within(param, line)) __builtin_trap();
  const ParsedMessage& p = scanned.parsed;
  for (const std::string_view part : {p.RawPrefix(), p.RawMiddle(), p.RawTrailing(), p.Nick(), p.Mask()})
    if (!Within(part, line)) __builtin_trap();
  // The chain's command is the message's own word whenever the cut says so.
  if (p.CommandIsMessages() && !(p.Command() == m.Command())) __builtin_trap();
  // The shapes cut inline read as the general path does.
  if (tavlo::testing::ScanReadings(scanned) != tavlo::testing::ScanReadings(scan_detail::ScanOtherShapes(line, {}, got)))
    __builtin_trap();
  return 0;
}
