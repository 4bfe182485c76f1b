#pragma once
// A password or key held so that no copy of it is left behind in memory.

#include <cstddef>
#include <string>
#include <string_view>

namespace tavlo {

// Bytes that must not outlive their use. They live in one heap block of
// their own that is never copied: a move hands the block over (the
// moved-from Secret is empty), and the bytes are overwritten before the
// block is freed, when the Secret is destroyed, cleared or assigned to. A
// std::string gives neither promise: a short one is copied by a move and
// keeps its bytes, and a growing one frees its old buffer as it is.
//
// Move-only. Built from a text (copied; the caller's copy is the caller's
// to wipe) or from a std::string rvalue, whose bytes are overwritten once
// taken in.
class Secret {
 public:
  Secret() noexcept = default;
  Secret(const char* text);  // NOLINT(google-explicit-constructor): literals in tests and examples
  explicit Secret(std::string_view text);
  Secret(std::string&& text);  // NOLINT(google-explicit-constructor): takes the bytes and wipes the string
  Secret(Secret&& other) noexcept;
  Secret& operator=(Secret&& other) noexcept;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret();

  // The bytes, for as long as the Secret holds them unchanged.
  std::string_view View() const noexcept { return {bytes_, size_}; }
  std::size_t Size() const noexcept { return size_; }
  bool Empty() const noexcept { return size_ == 0; }
  // Overwrites and frees the bytes; the Secret is empty after.
  void Clear() noexcept;

 private:
  char* bytes_ = nullptr;
  std::size_t size_ = 0;
};

// Overwrites `size` bytes at `data` with zeros in a way the compiler may not
// leave out, even when the memory is freed right after.
void WipeBytes(void* data, std::size_t size) noexcept;

}  // namespace tavlo
