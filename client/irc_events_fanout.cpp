#include "tavlo/irc_events_fanout.hpp"

#include <algorithm>

namespace tavlo {

IrcEventsFanout::IrcEventsFanout(std::initializer_list<IrcEvents*> sinks) {
  for (IrcEvents* sink : sinks)
    if (sink != nullptr) sinks_.push_back(sink);
}

void IrcEventsFanout::Add(IrcEvents& sink) { sinks_.push_back(&sink); }

void IrcEventsFanout::Remove(IrcEvents& sink) {
  if (depth_ == 0) {
    std::erase(sinks_, &sink);
    return;
  }
  for (IrcEvents*& entry : sinks_) {
    if (entry != &sink) continue;
    entry = nullptr;
    holes_ = true;
  }
}

std::size_t IrcEventsFanout::Size() const {
  return static_cast<std::size_t>(std::count_if(sinks_.begin(), sinks_.end(), [](IrcEvents* s) { return s; }));
}

void IrcEventsFanout::CloseHoles() {
  std::erase(sinks_, nullptr);
  holes_ = false;
}

}  // namespace tavlo
