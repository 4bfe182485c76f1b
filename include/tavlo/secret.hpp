#pragma once
/// @file
/// A password or key held so that no copy of it is left behind in memory.

#include <cstddef>
#include <string>
#include <string_view>

namespace tavlo {

/// Bytes that must not outlive their use. They live in one heap block of
/// their own that is never copied: a move hands the block over (the
/// moved-from Secret is empty), and the bytes are overwritten before the
/// block is freed, when the Secret is destroyed, cleared or assigned to. A
/// std::string gives neither promise: a short one is copied by a move and
/// keeps its bytes, and a growing one frees its old buffer as it is.
///
/// Move-only. Built from a text (copied; the caller's copy is the caller's
/// to wipe) or from a std::string rvalue, whose bytes are overwritten once
/// taken in.
class Secret {
 public:
  /// Empty.
  Secret() noexcept = default;
  /// A copy of a NUL-terminated text (a literal; nullptr is empty).
  Secret(const char* text);  // NOLINT(google-explicit-constructor): literals in tests and examples
  /// A copy of the text; the caller's copy stays the caller's to wipe.
  explicit Secret(std::string_view text);
  /// The string's bytes, which are overwritten once taken in (the string is left empty).
  Secret(std::string&& text);  // NOLINT(google-explicit-constructor): takes the bytes and wipes the string
  /// Takes the other's block; the other is left empty.
  Secret(Secret&& other) noexcept;
  /// Wipes what this held, then takes the other's block.
  Secret& operator=(Secret&& other) noexcept;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  /// Wipes the bytes.
  ~Secret();

  /// The bytes, for as long as the Secret holds them unchanged.
  std::string_view View() const noexcept { return {bytes_, size_}; }
  /// How many bytes it holds.
  std::size_t Size() const noexcept { return size_; }
  /// Whether it holds none.
  bool Empty() const noexcept { return size_ == 0; }
  /// Overwrites and frees the bytes; the Secret is empty after.
  void Clear() noexcept;

 private:
  char* bytes_ = nullptr;
  std::size_t size_ = 0;
};

/// Overwrites `size` bytes at `data` with zeros in a way the compiler may not
/// leave out, even when the memory is freed right after.
void WipeBytes(void* data, std::size_t size) noexcept;

}  // namespace tavlo
