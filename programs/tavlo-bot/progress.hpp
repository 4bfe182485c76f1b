#pragma once
// A progress bar for file transfers on stderr, shown only on a terminal.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace tavlo::bot {

// One line of the bar, `width` columns wide at most:
//   "report.pdf [##########----------]  50%  1.5 MiB / 3.0 MiB"
// With an unknown total (0) only the name and the bytes so far are shown.
// Controls and bidi overrides in the name show as '?', and the name and the
// line are cut between characters (one column each), never inside one.
std::string RenderProgress(std::string_view name, std::uint64_t done, std::uint64_t total, std::size_t width);

// "512 B", "1.5 KiB", "3.0 MiB", "2.0 GiB"
std::string ByteText(std::uint64_t bytes);

class ProgressBar {
 public:
  // Draws on `out` only when it is a terminal.
  explicit ProgressBar(std::FILE* out = stderr);

  // Redraws at most ten times a second (and at 100 %), so a fast transfer
  // does not spend its time on the terminal.
  void Update(std::string_view name, std::uint64_t done, std::uint64_t total);
  // Leaves the last state on its own line.
  void Done();
  // Around a line that another writer puts on the same terminal: take the bar
  // away, then draw it again below that line.
  void Hide();
  void Show();

 private:
  std::FILE* out_;
  bool enabled_;
  void Draw(std::chrono::steady_clock::time_point now);

  bool drawn_ = false;
  std::string last_;
  // The latest state, drawn or not yet.
  std::string name_;
  std::uint64_t done_ = 0, total_ = 0;
  std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace tavlo::bot
