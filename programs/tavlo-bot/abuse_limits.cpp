#include "tavlo-bot/abuse_limits.hpp"

namespace tavlo::bot {
namespace {

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view FirstWord(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text.substr(0, text.find(' '));
}

}  // namespace

bool MaskMatches(std::string_view mask, std::string_view text) {
  // Iterative matching with one backtrack point: linear in practice, never
  // exponential, whatever the stars.
  std::size_t m = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (m < mask.size() && (mask[m] == '?' || Fold(mask[m]) == Fold(text[t]))) {
      ++m;
      ++t;
    } else if (m < mask.size() && mask[m] == '*') {
      star = m++;
      resume = t;
    } else if (star != std::string_view::npos) {
      m = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

bool IsCostlyCommand(std::string_view message) {
  std::string word(FirstWord(message));
  for (char& c : word) c = Fold(c);
  return word == "!ping" || word == "!echo" || word == "!files" || word == "!get" || word == "!chat";
}

bool AbuseLimits::Ignored(std::string_view nick, std::string_view mask) const {
  if (ignored_.empty()) return false;
  std::string full(nick);
  full.append("!").append(mask);
  for (const std::string& pattern : ignored_)
    if (MaskMatches(pattern, full)) return true;
  return false;
}

bool AbuseLimits::TakeCommand(std::string_view key, Clock::time_point now) {
  const double perSecond = limits_.interval.count() > 0 ? 1000.0 / static_cast<double>(limits_.interval.count()) : 1e9;
  auto it = users_.find(std::string(key));
  if (it == users_.end()) {
    if (users_.size() >= limits_.maxUsers) users_.clear();  // all start over with full buckets: no one gains more than a burst
    it = users_.emplace(std::string(key), ReplyLimiter(limits_.burst, perSecond)).first;
  }
  return it->second.TryTake(now);
}

bool AbuseLimits::Dropped(std::string_view what, Clock::time_point now, Report& report) {
  auto it = tallies_.find(what);
  if (it == tallies_.end()) it = tallies_.emplace(std::string(what), Tally{}).first;
  Tally& tally = it->second;
  ++tally.unreported;
  ++tally.total;
  if (tally.any && now - tally.reported < kReportEvery) return false;
  tally.any = true;
  tally.reported = now;
  report = Report{tally.unreported, tally.total};
  tally.unreported = 0;
  return true;
}

}  // namespace tavlo::bot
