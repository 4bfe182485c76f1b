#include "tavlo/secret.hpp"

#include <string.h>

#include <cstring>
#include <utility>

namespace tavlo {

void WipeBytes(void* data, std::size_t size) noexcept {
  if (data != nullptr && size > 0) ::explicit_bzero(data, size);
}

Secret::Secret(const char* text) : Secret(std::string_view(text == nullptr ? "" : text)) {}

Secret::Secret(std::string_view text) {
  if (text.empty()) return;
  bytes_ = new char[text.size()];
  std::memcpy(bytes_, text.data(), text.size());
  size_ = text.size();
}

Secret::Secret(std::string&& text) : Secret(std::string_view(text)) {
  WipeBytes(text.data(), text.size());
  text.clear();
}

Secret::Secret(Secret&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)), size_(std::exchange(other.size_, 0)) {}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    Clear();
    bytes_ = std::exchange(other.bytes_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

Secret::~Secret() { Clear(); }

void Secret::Clear() noexcept {
  WipeBytes(bytes_, size_);
  delete[] bytes_;
  bytes_ = nullptr;
  size_ = 0;
}

}  // namespace tavlo
