/*
 * Stores each membership as one 32-bit word, id + 1 above the 8 mode bits, so 0 can mean an empty
 * slot even for id 0 without modes. Set and Erase probe from the id's home slot until its key or
 * an empty slot turns up. Grow therefore has to leave empty slots, and Erase must not leave a gap
 * inside a run.
 */
#include "client/state/member_table.hpp"

namespace tavlo::client::state {

bool MemberTable::Set(std::uint32_t id, std::uint8_t bits) {
  // Of 8 slots at most 6 are used: the next Set sees 7 * 5 > 32 and doubles them.
  if ((size_ + 1) * 5 > slots_.size() * 4) Grow();
  const std::uint32_t key = (id + 1) << 8;
  for (std::size_t at = Home(id);; at = (at + 1) & Mask()) {
    std::uint32_t& slot = slots_[at];
    if (slot == 0) {
      slot = key | bits;
      ++size_;
      return true;
    }
    if ((slot & ~0xffu) == key) {
      slot = key | bits;
      return false;
    }
  }
}

bool MemberTable::Erase(std::uint32_t id) {
  if (slots_.empty()) return false;
  const std::uint32_t key = (id + 1) << 8;
  std::size_t at = Home(id);
  while ((slots_[at] & ~0xffu) != key) {
    if (slots_[at] == 0) return false;
    at = (at + 1) & Mask();
  }
  std::size_t hole = at;
  // With the hole at 6, an entry at 1 whose home is 7 stays, since its probe never crosses 6; one
  // with home 5 moves back.
  for (std::size_t next = (hole + 1) & Mask(); slots_[next] != 0; next = (next + 1) & Mask()) {
    const std::size_t home = Home((slots_[next] >> 8) - 1);
    const bool between = hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
    if (!between) {
      slots_[hole] = slots_[next];
      hole = next;
    }
  }
  slots_[hole] = 0;
  --size_;
  return true;
}

void MemberTable::Grow() {
  std::vector<std::uint32_t> old;
  old.swap(slots_);
  slots_.assign(old.empty() ? 8 : old.size() * 2, 0);
  for (const std::uint32_t slot : old) {
    if (slot == 0) continue;
    std::size_t at = Home((slot >> 8) - 1);
    while (slots_[at] != 0) at = (at + 1) & Mask();
    slots_[at] = slot;
  }
}

}  // namespace tavlo::client::state
