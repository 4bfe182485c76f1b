#pragma once
// Names to ids: an open-addressing table (linear probing) of id and hash,
// eight bytes a slot, with the names themselves kept by the caller. A lookup
// compares a name only where the hashes agree.

#include <cstdint>
#include <string_view>
#include <vector>

#include "client/state/name_fold.hpp"

namespace tavlo::client::state {

class NameIndex {
 public:
  static constexpr std::uint32_t kNone = 0xffffffffu;

  // `nameOf(id)` gives the name an id stands for.
  template <class NameOf>
  std::uint32_t Find(std::string_view name, const NameFold& fold, NameOf&& nameOf) const {
    if (slots_.empty()) return kNone;
    const std::uint32_t hash = fold.Hash(name);
    for (std::size_t at = hash & Mask();; at = (at + 1) & Mask()) {
      const Slot& slot = slots_[at];
      if (slot.id == kNone) return kNone;
      if (slot.hash == hash && fold.Equal(nameOf(slot.id), name)) return slot.id;
    }
  }

  // The name must not be in the table already.
  void Insert(std::uint32_t id, std::string_view name, const NameFold& fold) {
    if ((size_ + 1) * 5 > slots_.size() * 4) Grow();
    Place(Slot{id, fold.Hash(name)});
    ++size_;
  }

  // Removes the slot of `id`, found by its name.
  void Erase(std::uint32_t id, std::string_view name, const NameFold& fold);

  void Clear() {
    slots_.clear();
    slots_.shrink_to_fit();
    size_ = 0;
  }
  std::size_t Size() const { return size_; }
  std::size_t HeldBytes() const { return slots_.capacity() * sizeof(Slot); }

  // Every id again, with the hashes of a new mapping.
  template <class NameOf>
  void Rebuild(const NameFold& fold, NameOf&& nameOf) {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(old.size(), Slot{});
    for (const Slot& slot : old)
      if (slot.id != kNone) Place(Slot{slot.id, fold.Hash(nameOf(slot.id))});
  }

 private:
  struct Slot {
    std::uint32_t id = kNone;
    std::uint32_t hash = 0;
  };
  std::size_t Mask() const { return slots_.size() - 1; }
  void Place(Slot slot) {
    std::size_t at = slot.hash & Mask();
    while (slots_[at].id != kNone) at = (at + 1) & Mask();
    slots_[at] = slot;
  }
  void Grow();

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

}  // namespace tavlo::client::state
