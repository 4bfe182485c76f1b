#pragma once
// A channel's members: user id to prefix-mode bits, four bytes a slot in an
// open-addressing table (linear probing, backward-shift deletion). A
// membership is the thing a big channel has tens of thousands of.

#include <cstdint>
#include <vector>

namespace tavlo::client::state {

class MemberTable {
 public:
  // Ids fit 24 bits (the user limit is far below 16 million).
  static constexpr std::uint32_t kMaxId = (1u << 24) - 2;

  // The member's bits, or -1 when `id` is not a member.
  int Find(std::uint32_t id) const {
    if (slots_.empty()) return -1;
    const std::uint32_t key = (id + 1) << 8;
    for (std::size_t at = Home(id);; at = (at + 1) & Mask()) {
      const std::uint32_t slot = slots_[at];
      if (slot == 0) return -1;
      if ((slot & ~0xffu) == key) return static_cast<int>(slot & 0xffu);
    }
  }
  // Adds the member or replaces its bits; true when it was new.
  bool Set(std::uint32_t id, std::uint8_t bits);
  bool Erase(std::uint32_t id);
  void Clear() {
    slots_.clear();
    slots_.shrink_to_fit();
    size_ = 0;
  }
  std::size_t Size() const { return size_; }
  std::size_t HeldBytes() const { return slots_.capacity() * sizeof(std::uint32_t); }

  template <class Visit>
  void ForEach(Visit&& visit) const {
    for (const std::uint32_t slot : slots_)
      if (slot != 0) visit((slot >> 8) - 1, static_cast<std::uint8_t>(slot & 0xffu));
  }
  // Calls `change(id, bits)` for each member and stores the bits it returns.
  template <class Change>
  void Update(Change&& change) {
    for (std::uint32_t& slot : slots_)
      if (slot != 0) slot = (slot & ~0xffu) | change((slot >> 8) - 1, static_cast<std::uint8_t>(slot & 0xffu));
  }

 private:
  std::size_t Mask() const { return slots_.size() - 1; }
  std::size_t Home(std::uint32_t id) const { return (id * 2654435761u) >> 7 & Mask(); }
  void Grow();

  std::vector<std::uint32_t> slots_;
  std::size_t size_ = 0;
};

}  // namespace tavlo::client::state
