// The line scan's two ways to its window masks (SSE2 and the scalar loop
// other targets take) and its marks past the window, each against a plain
// byte-by-byte reading of the same line.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "client/line_scan_inline.hpp"
#include "client/structural_masks.hpp"
#include "scan_readings.hpp"

namespace {

using tavlo::client::ScalarWindowMasks;
using tavlo::client::WindowMasks;
using tavlo::client::scan_detail::FindMarks;
using tavlo::client::scan_detail::kNone;
using tavlo::client::scan_detail::Marks;

// The marks read one byte at a time: the first three spaces, and the first
// two '!' and the first '@' before the first space.
Marks ReferenceMarks(std::string_view s) {
  Marks m;
  int spaces = 0, bangs = 0;
  for (std::size_t i = 0; i < s.size() && spaces < 3; ++i) {
    if (spaces == 0 && s[i] == '!' && bangs < 2) m.bangs[bangs++] = i;
    if (spaces == 0 && s[i] == '@' && m.at == kNone) m.at = i;
    if (s[i] == ' ') m.spaces[spaces++] = i;
  }
  return m;
}

void ExpectSameMarks(std::string_view line) {
  const Marks got = FindMarks(line);
  const Marks want = ReferenceMarks(line);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(got.spaces[k], want.spaces[k]) << "space " << k << " of '" << line << "'";
  for (int k = 0; k < 2; ++k) EXPECT_EQ(got.bangs[k], want.bangs[k]) << "bang " << k << " of '" << line << "'";
  EXPECT_EQ(got.at, want.at) << "'" << line << "'";
}

// Lines of every length up to past two windows, of the bytes the masks
// tell apart and a few they must not, from a fixed seed.
std::vector<std::string> RandomLines() {
  static constexpr char kBytes[] = {' ', '!', '@', 'a', ':', '\x01', '\xa0', '\xa1'};  // '\xa1': '!' with the top bit set
  std::uint64_t state = 0x9e3779b97f4a7c15u;
  std::vector<std::string> lines;
  for (std::size_t length = 0; length <= 160; ++length) {
    for (int round = 0; round < 24; ++round) {
      std::string line;
      for (std::size_t i = 0; i < length; ++i) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        // Mostly letters, so that some lines reach past the window with
        // fewer than three spaces, or with no space at all.
        const unsigned pick = static_cast<unsigned>(state >> 59);
        line.push_back(pick < 24 ? 'x' : kBytes[pick % sizeof kBytes]);
      }
      lines.push_back(line);
    }
  }
  return lines;
}

TEST(StructuralMasks, VectorAndScalarMasksAgree) {
#if defined(__SSE2__)
  for (const std::string& line : RandomLines()) {
    if (line.size() < 16) continue;
    EXPECT_EQ(tavlo::client::VectorWindowMasks(line.data(), line.size()), ScalarWindowMasks(line.data(), line.size()))
        << "'" << line << "' (" << line.size() << " bytes)";
  }
#else
  GTEST_SKIP() << "no SSE2 on this target";
#endif
}

#if defined(__x86_64__) || defined(__i386__)
// The AVX2 masks inline only into code built for AVX2.
[[gnu::target("avx2")]] WindowMasks MasksWithAvx2(const std::string& line) {
  return tavlo::client::WindowMasksAvx2(line.data(), line.size());
}

TEST(StructuralMasks, Avx2AndScalarMasksAgree) {
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 here";
  for (const std::string& line : RandomLines())
    EXPECT_EQ(MasksWithAvx2(line), ScalarWindowMasks(line.data(), line.size()))
        << "'" << line << "' (" << line.size() << " bytes)";
}
#endif

TEST(StructuralMasks, ScalarMasksMarkEachByteOfTheWindow) {
  // Each structural byte at the window's edges and beside the overlapping
  // loads of a short line.
  for (const std::size_t length : {1u, 15u, 16u, 17u, 31u, 33u, 47u, 63u, 64u, 65u, 100u}) {
    for (std::size_t at = 0; at < length; ++at) {
      std::string line(length, 'x');
      line[at] = ' ';
      const WindowMasks m = ScalarWindowMasks(line.data(), line.size());
      EXPECT_EQ(m.spaces, at < 64 ? std::uint64_t{1} << at : 0) << length << " " << at;
      EXPECT_EQ(m.bangs | m.ats, 0u);
    }
  }
}

TEST(StructuralMasks, MarksMatchAByteByByteReading) {
  for (const std::string& line : RandomLines()) ExpectSameMarks(line);
  // Senders longer than the window, spaces just past it, a line of spaces.
  const std::string longSender = ":" + std::string(70, 'n') + "!u@h";
  for (const std::string& line : {longSender + " PRIVMSG #c :hi", longSender, std::string(63, 'a') + "  b",
                                  ":" + std::string(62, 'n') + "!" + "x@y PRIVMSG #c :hi", std::string(130, ' '),
                                  std::string(64, '!') + " @", std::string("a!b!c!d@e@f g h i")})
    ExpectSameMarks(line);
}

// The shapes the scan cuts inline read every line as the general path does.
TEST(StructuralMasks, InlineShapesReadAsTheGeneralPath) {
  using tavlo::client::scan_detail::ScanLineInline;
  using tavlo::client::scan_detail::ScanOtherShapes;
  using tavlo::testing::ScanReadings;
  const std::string longSender = ":" + std::string(70, 'n') + "!u@h";
  std::vector<std::string> lines = {
      ":a!b@c PRIVMSG #room :hello all", ":a!b@c PRIVMSG #room :hello all   ", ":a!b@c PRIVMSG #room ::)",
      ":a!b@c PRIVMSG #room :", ":a!b@c JOIN #room", ":a!b@c JOIN :#room", ":a!b@c PART #room :bye now",
      ":a!b@c QUIT :Read error: reset", ":a!b@c QUIT :", ":a!b@c QUIT :x  ", ":a!b@c QUIT : lead", ":a!b@c NICK :new",
      ":a!b@c NICK new", ":srv 001 me :Welcome", ":a!b!c@d MODE #r +o x", ":a@b!c PRIVMSG #r :x", ":srv PING :x y",
      ":a!b@c TOPIC #r :a :b", ":srv NOTICE * :*** Looking", ":a JOIN #r", ":a!b@c JOIN  #room", ":a!b@c JOIN #room ",
      ":a!b@c PRIVMSG  #r :x", ":a!b@c PRIVMSG #r  :x", longSender + " PRIVMSG #c :hi", longSender + " JOIN #c",
      longSender + " QUIT :gone now", ":x " + std::string(80, 'C') + " a :b",
      // Three parameters (MODE with one argument), and the lines beside that shape.
      ":a!b@c MODE #r +b *!*@h.example", ":a!b@c MODE #r +o :x", ":a!b@c MODE #r +o :", ":a!b@c MODE #r +o x ",
      ":a!b@c MODE #r +o  x", ":a!b@c MODE #r  +o x", ":a!b@c MODE #r +ov x y", ":a!b@c MODE #r +o ", ":a MODE #r +o x",
      longSender + " MODE #c +v x"};
  for (const std::string& line : RandomLines())
    if (!line.empty()) lines.push_back(":" + line);
  for (const std::string& line : lines) {
    const auto marks = FindMarks(line);
    EXPECT_EQ(ScanReadings(ScanLineInline(line, {})), ScanReadings(ScanOtherShapes(line, {}, marks))) << line;
  }
}

}  // namespace
