// The receive path's line cutting: every stream must give the same lines
// however it is split into arrivals.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/line_reader.hpp"

namespace {

using tavlo::client::LineReader;

std::vector<std::string> Feed(const std::vector<std::string>& arrivals) {
  LineReader reader;
  std::vector<std::string> lines;
  for (const auto& a : arrivals) reader.Append(a, [&](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

struct StreamCase {
  const char* name;
  std::string stream;
  std::vector<std::string> lines;
};

const std::vector<StreamCase>& Streams() {
  static const std::vector<StreamCase> cases = {
      {"crlf", "a b\r\nc d\r\n", {"a b", "c d"}},
      {"lf only", "a\nb\n", {"a", "b"}},
      {"cr only", "a\rb\r", {"a", "b"}},
      {"mixed ends", "a\r\nb\nc\rd\r\n", {"a", "b", "c", "d"}},
      {"empty line sent by the server", "a\r\n\r\nb\r\n", {"a", "", "b"}},
      {"two lf make an empty line", "a\n\nb\n", {"a", "", "b"}},
      {"cr cr lf", "a\r\r\nb\r\n", {"a", "", "b"}},
      {"leading line end", "\r\na\r\n", {"", "a"}},
      {"unfinished tail stays pending", "a\r\nbcd", {"a"}},
      {"nul and high bytes pass", std::string("x\0y\x80\xff\r\n", 7), {std::string("x\0y\x80\xff", 5)}},
      {"lf then cr is two ends", "a\n\rb\n", {"a", "", "b"}},
  };
  return cases;
}

TEST(LineReader, WholeStreamGivesEachLineOnce) {
  for (const auto& c : Streams()) EXPECT_EQ(Feed({c.stream}), c.lines) << c.name;
}

// Split-anywhere grind: two arrivals at every offset, and one byte at a time.
TEST(LineReader, EverySplitGivesTheSameLines) {
  for (const auto& c : Streams()) {
    for (std::size_t cut = 0; cut <= c.stream.size(); ++cut)
      EXPECT_EQ(Feed({c.stream.substr(0, cut), c.stream.substr(cut)}), c.lines) << c.name << " cut at " << cut;
    std::vector<std::string> bytes;
    for (char ch : c.stream) bytes.emplace_back(1, ch);
    EXPECT_EQ(Feed(bytes), c.lines) << c.name << " byte by byte";
  }
}

TEST(LineReader, ThreeWaySplitsOfACrLfStream) {
  const std::string stream = "PING :a\r\n\r\n:x PRIVMSG #r :hi\r\n";
  const std::vector<std::string> expected = {"PING :a", "", ":x PRIVMSG #r :hi"};
  for (std::size_t i = 0; i <= stream.size(); ++i)
    for (std::size_t j = i; j <= stream.size(); ++j)
      EXPECT_EQ(Feed({stream.substr(0, i), stream.substr(i, j - i), stream.substr(j)}), expected) << i << "," << j;
}

TEST(LineReader, LongestAllowedLineIsKeptAndLongerOnesAreDropped) {
  const std::string longest(LineReader::kMaxLine, 'x');
  const std::string tooLong(LineReader::kMaxLine + 1, 'y');
  for (std::size_t piece : {std::size_t{1000}, std::size_t{70000}}) {
    const std::string stream = longest + "\r\n" + tooLong + "\r\nPING :ok\r\n";
    std::vector<std::string> arrivals;
    for (std::size_t at = 0; at < stream.size(); at += piece) arrivals.push_back(stream.substr(at, piece));
    const auto lines = Feed(arrivals);
    ASSERT_EQ(lines.size(), 2u) << "piece " << piece;
    EXPECT_EQ(lines[0], longest);
    EXPECT_EQ(lines[1], "PING :ok");
  }
}

TEST(LineReader, MegabytesWithoutLineEndStayBounded) {
  LineReader reader;
  std::vector<std::string> lines;
  const std::string chunk(64 * 1024, 'z');
  for (int i = 0; i < 32; ++i) {  // 2 MiB
    reader.Append(chunk, [&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_LE(reader.Pending().size(), LineReader::kMaxLine);
  }
  reader.Append("tail\r\n:srv NOTICE me :back\r\n", [&](std::string_view line) { lines.emplace_back(line); });
  // No fragment of the over-long line is reported, not even its tail.
  EXPECT_EQ(lines, std::vector<std::string>{":srv NOTICE me :back"});
}

TEST(LineReader, DataHandedInDuringAPassIsCutAfterItInOrder) {
  LineReader reader;
  std::vector<std::string> lines;
  std::function<void(std::string_view)> onLine = [&](std::string_view line) {
    lines.emplace_back(line);
    if (line == "first") reader.Append("nested one\r\nnested ", onLine);
    if (line == "second") reader.Append("two\r\n", onLine);
  };
  reader.Append("first\r\nsecond\r\nthird\r\n", onLine);
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "second", "third", "nested one", "nested two"}));
  EXPECT_FALSE(reader.InPass());
}

// The handler throws once, on its `throwAt`-th line; the host carries on
// with the next arrival, and an empty Append once the stream is over.
std::vector<std::string> FeedThrowingOnce(const std::vector<std::string>& arrivals, std::size_t throwAt) {
  LineReader reader;
  std::vector<std::string> lines;
  const auto onLine = [&](std::string_view line) {
    lines.emplace_back(line);
    if (lines.size() == throwAt) throw std::runtime_error("host");
  };
  for (const auto& a : arrivals) {
    try {
      reader.Append(a, onLine);
    } catch (const std::runtime_error&) {
    }
  }
  reader.Append({}, onLine);
  return lines;
}

// The line whose handler threw counts as delivered; the rest follow it in
// order, whatever the split and wherever the throw.
TEST(LineReader, AThrowingHandlerLosesNoLineAndReordersNone) {
  for (const auto& c : Streams()) {
    for (std::size_t throwAt = 1; throwAt <= c.lines.size(); ++throwAt) {
      for (std::size_t cut = 0; cut <= c.stream.size(); ++cut)
        EXPECT_EQ(FeedThrowingOnce({c.stream.substr(0, cut), c.stream.substr(cut)}, throwAt), c.lines)
            << c.name << " cut at " << cut << ", throw at line " << throwAt;
      std::vector<std::string> bytes;
      for (char ch : c.stream) bytes.emplace_back(1, ch);
      EXPECT_EQ(FeedThrowingOnce(bytes, throwAt), c.lines) << c.name << " byte by byte, throw at line " << throwAt;
    }
  }
}

TEST(LineReader, AfterAThrowTheQueuedRestComesBeforeLaterData) {
  LineReader reader;
  std::vector<std::string> lines;
  std::function<void(std::string_view)> onLine = [&](std::string_view line) {
    lines.emplace_back(line);
    if (line == "first") reader.Append("nested\r\n", onLine);  // queued during the pass
    if (line == "second") throw std::runtime_error("host");
  };
  EXPECT_THROW(reader.Append("first\r\nsecond\r\nthird\r\n", onLine), std::runtime_error);
  EXPECT_FALSE(reader.InPass());
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "second"}));
  reader.Append("later\r\n", onLine);
  // The order a pass without the throw gives.
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "second", "third", "nested", "later"}));
}

TEST(LineReader, ResetAfterAThrowForgetsWhatWasLeft) {
  LineReader reader;
  std::vector<std::string> lines;
  const auto onLine = [&](std::string_view line) {
    lines.emplace_back(line);
    if (line == "old one") throw std::runtime_error("host");
  };
  EXPECT_THROW(reader.Append("old one\r\nold two\r\nold thr", onLine), std::runtime_error);
  reader.Reset();
  reader.Append("new\r\n", onLine);
  EXPECT_EQ(lines, (std::vector<std::string>{"old one", "new"}));

  // Reset by the throwing handler itself, as a host that reconnects does.
  LineReader again;
  lines.clear();
  const auto resetThenThrow = [&](std::string_view line) {
    lines.emplace_back(line);
    if (line != "old one") return;
    again.Reset();
    throw std::runtime_error("host");
  };
  EXPECT_THROW(again.Append("old one\r\nold two\r\nold thr", resetThenThrow), std::runtime_error);
  again.Append("new\r\n", resetThenThrow);
  EXPECT_EQ(lines, (std::vector<std::string>{"old one", "new"}));
}

TEST(LineReader, ResetForgetsTheUnfinishedLine) {
  LineReader reader;
  std::vector<std::string> lines;
  const auto onLine = [&](std::string_view line) { lines.emplace_back(line); };
  reader.Append("old connection's half li", onLine);
  reader.Reset();
  reader.Append("new\r\n", onLine);
  reader.Append("x\r", onLine);
  reader.Reset();
  reader.Append("\nnext\r\n", onLine);  // the LF no longer pairs with the forgotten CR
  EXPECT_EQ(lines, (std::vector<std::string>{"new", "x", "", "next"}));
}

}  // namespace
