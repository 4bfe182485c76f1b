#include "client/ctcp_flood_limit.hpp"

#include <iterator>

namespace tavlo::client {

bool CtcpFloodLimit::Allow(std::string_view sender, Clock::time_point now) {
  const auto expired = [&](const Count& count) { return now - count.start >= policy_.window; };
  if (!started_ || expired(all_)) {
    started_ = true;
    all_ = Count{now, 0};
    // A new window: senders whose own window is over are forgotten.
    for (auto it = senders_.begin(); it != senders_.end();) it = expired(it->second) ? senders_.erase(it) : std::next(it);
  }
  Count* own = nullptr;
  const auto it = senders_.find(std::string(sender));
  if (it != senders_.end()) {
    own = &it->second;
    if (expired(*own)) *own = Count{now, 0};
  } else if (senders_.size() < kMaxSenders) {
    own = &senders_.emplace(std::string(sender), Count{now, 0}).first->second;
  }
  if (all_.used >= policy_.total || (own && own->used >= policy_.perSender)) {
    ++dropped_;
    return false;
  }
  ++all_.used;
  if (own) ++own->used;
  return true;
}

}  // namespace tavlo::client
