#pragma once
// After a chat was closed for reaching its longest time, its sender waits a
// while before it may have another: otherwise a stranger offers a new chat
// at once and holds the slot again, for ever in effect.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tavlo::bot {

class ChatCoolDowns {
 public:
  using Clock = std::chrono::steady_clock;
  // Senders remembered at most: beyond this the one whose wait ends first
  // is forgotten, so a stream of new hosts cannot grow the map without end.
  static constexpr std::size_t kMaxSenders = 4096;

  // A `length` of zero: no cool-down.
  explicit ChatCoolDowns(std::chrono::milliseconds length) : length_(length) {}

  std::chrono::milliseconds Length() const { return length_; }
  // A chat of `sender` (the host of its mask) reached its longest time.
  void Start(std::string_view sender, Clock::time_point now) {
    if (length_.count() <= 0) return;
    Expire(now);
    if (until_.size() >= kMaxSenders && until_.find(Key(sender)) == until_.end())
      until_.erase(std::min_element(until_.begin(), until_.end(),
                                    [](const auto& a, const auto& b) { return a.second < b.second; }));
    until_[Key(sender)] = now + length_;
  }
  // How long `sender` still waits for a new chat, or nothing.
  std::optional<std::chrono::milliseconds> Left(std::string_view sender, Clock::time_point now) const {
    const auto found = until_.find(Key(sender));
    if (found == until_.end() || found->second <= now) return std::nullopt;
    return std::chrono::ceil<std::chrono::milliseconds>(found->second - now);
  }
  std::size_t Count() const { return until_.size(); }

 private:
  // Host names compare without letter case.
  static std::string Key(std::string_view sender) {
    std::string key(sender);
    for (char& c : key)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key;
  }
  void Expire(Clock::time_point now) {
    std::erase_if(until_, [&](const auto& entry) { return entry.second <= now; });
  }

  std::chrono::milliseconds length_;
  std::map<std::string, Clock::time_point> until_;
};

// What a sender in its cool-down is told, for the log and the NOTICE.
inline std::string ChatCoolDownReason(std::chrono::milliseconds left) {
  const auto seconds = (left.count() + 999) / 1000;
  return "this sender's last chat was open for its longest allowed time; another is taken in " +
         std::to_string(seconds) + " s (--dcc-chat-cooldown-seconds)";
}

}  // namespace tavlo::bot
