#include "tavlo-bot/progress.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "tavlo-bot/unsafe_text.hpp"

namespace tavlo::bot {
namespace {

constexpr std::size_t kNameColumns = 24;
constexpr std::size_t kBarColumns = 20;
constexpr std::size_t kDefaultWidth = 80;
constexpr std::chrono::milliseconds kRedrawInterval{100};

std::size_t TerminalWidth(std::FILE* out) {
  winsize size{};
  if (::ioctl(::fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return kDefaultWidth;
}

}  // namespace

std::string ByteText(std::uint64_t bytes) {
  static constexpr std::array<const char*, 4> kUnits = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < kUnits.size()) {
    value /= 1024.0;
    ++unit;
  }
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%.1f %s", value, kUnits[unit]);
  return text.data();
}

std::string RenderProgress(std::string_view name, std::uint64_t done, std::uint64_t total, std::size_t width) {
  // The name comes from a peer: nothing in it may drive the terminal, and it
  // is cut between characters, never inside one.
  const std::string shown = ReplaceUnsafe(name, '?');
  std::string line(FirstCharacters(shown, kNameColumns));
  if (total > 0) {
    done = std::min(done, total);
    const auto filled = static_cast<std::size_t>(static_cast<long double>(done) * kBarColumns / total);
    const auto percent = static_cast<unsigned>(static_cast<long double>(done) * 100 / total);
    line.append(" [").append(filled, '#').append(kBarColumns - filled, '-').append("] ");
    std::array<char, 8> percentText{};
    std::snprintf(percentText.data(), percentText.size(), "%3u%%", percent);
    line.append(percentText.data()).append("  ").append(ByteText(done)).append(" / ").append(ByteText(total));
  } else {
    line.append("  ").append(ByteText(done));
  }
  line.resize(FirstCharacters(line, width).size());
  return line;
}

ProgressBar::ProgressBar(std::FILE* out) : out_(out), enabled_(::isatty(::fileno(out)) == 1) {}

void ProgressBar::Update(std::string_view name, std::uint64_t done, std::uint64_t total) {
  if (!enabled_) return;
  name_.assign(name);
  done_ = done;
  total_ = total;
  const auto now = std::chrono::steady_clock::now();
  if (drawn_ && now - lastDraw_ < kRedrawInterval && (total == 0 || done < total)) return;
  Draw(now);
}

void ProgressBar::Draw(std::chrono::steady_clock::time_point now) {
  // One column less than the terminal, so the line never wraps.
  std::string line = RenderProgress(name_, done_, total_, TerminalWidth(out_) - 1);
  if (drawn_ && line == last_) return;
  std::fprintf(out_, "\r%s\x1b[K", line.c_str());
  std::fflush(out_);
  last_ = std::move(line);
  lastDraw_ = now;
  drawn_ = true;
}

void ProgressBar::Hide() {
  if (!enabled_ || !drawn_) return;
  std::fputs("\r\x1b[K", out_);
  std::fflush(out_);
}

void ProgressBar::Show() {
  if (!enabled_ || !drawn_) return;
  drawn_ = false;  // the line was taken away: draw it whatever it showed
  Draw(std::chrono::steady_clock::now());
}

void ProgressBar::Done() {
  if (!enabled_ || !drawn_) return;
  Draw(std::chrono::steady_clock::now());
  std::fputc('\n', out_);
  std::fflush(out_);
  drawn_ = false;
  last_.clear();
}

}  // namespace tavlo::bot
