#include "client/state/name_index.hpp"

namespace tavlo::client::state {

void NameIndex::Grow() {
  std::vector<Slot> old;
  old.swap(slots_);
  slots_.assign(old.empty() ? 16 : old.size() * 2, Slot{});
  for (const Slot& slot : old)
    if (slot.id != kNone) Place(slot);
}

void NameIndex::Erase(std::uint32_t id, std::string_view name, const NameFold& fold) {
  if (slots_.empty()) return;
  std::size_t at = fold.Hash(name) & Mask();
  while (slots_[at].id != id) {
    if (slots_[at].id == kNone) return;
    at = (at + 1) & Mask();
  }
  // Backward-shift deletion: later slots of the run move up into the hole,
  // so the table never fills with tombstones however long a channel lives.
  std::size_t hole = at;
  for (std::size_t next = (hole + 1) & Mask(); slots_[next].id != kNone; next = (next + 1) & Mask()) {
    const std::size_t home = slots_[next].hash & Mask();
    // The slot may move into the hole when its home is not in (hole, next].
    const bool between = hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
    if (!between) {
      slots_[hole] = slots_[next];
      hole = next;
    }
  }
  slots_[hole] = Slot{};
  --size_;
}

}  // namespace tavlo::client::state
