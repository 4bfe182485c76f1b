#pragma once
// Texts the handlers put together from views into a received line, kept off
// the heap for lines of ordinary length.

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

namespace tavlo::client {

// A text put together from pieces. Server lines are short, so it stays in a
// stack buffer; a long one moves to the heap.
class Text {
 public:
  Text() = default;
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;

  // The stack buffer's case inline, so a literal piece is copied without a
  // call; the move to the heap out of line.
  [[gnu::always_inline]] Text& operator<<(std::string_view piece) {
    if (!onHeap_ && size_ + piece.size() <= sizeof inline_) [[likely]] {
      if (!piece.empty()) std::memcpy(inline_ + size_, piece.data(), piece.size());
      size_ += piece.size();
      return *this;
    }
    return AppendLong(piece);
  }
  std::string_view View() const { return onHeap_ ? std::string_view(heap_) : std::string_view(inline_, size_); }

 private:
  [[gnu::noinline]] Text& AppendLong(std::string_view piece) {
    if (!onHeap_) {
      heap_.reserve(size_ + piece.size());
      heap_.assign(inline_, size_);
      onHeap_ = true;
    }
    heap_.append(piece);
    return *this;
  }

  char inline_[512];
  std::size_t size_ = 0;
  bool onHeap_ = false;
  std::string heap_;
};

// `text` without the character at `drop` (nullptr, or a place outside `text`,
// drops nothing). Only a character inside the text needs `scratch` to join
// the two sides; otherwise the result is a view of `text` itself.
inline std::string_view Without(std::string_view text, const char* drop, Text& scratch) {
  // std::less keeps the comparisons defined when `drop` points elsewhere.
  const std::less<const char*> before;
  if (drop == nullptr || before(drop, text.data()) || !before(drop, text.data() + text.size())) return text;
  const auto at = static_cast<std::size_t>(drop - text.data());
  if (at == 0) return text.substr(1);
  scratch << text.substr(0, at) << text.substr(at + 1);
  return scratch.View();
}

}  // namespace tavlo::client
