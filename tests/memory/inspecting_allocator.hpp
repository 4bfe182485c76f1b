#pragma once
// Looks at the memory a program gives back. The test executable that links
// inspecting_allocator.cpp has its operator new and delete replaced: while a
// ReleasedBytesWatch lives, every block released through operator delete is
// searched for the watch's needles just before it is freed, so a test sees
// whether a secret was left behind in memory the program let go.

#include <cstddef>
#include <string_view>
#include <vector>

namespace tavlo::testing {

class ReleasedBytesWatch {
 public:
  // Up to 4 needles of up to 64 bytes each. One watch at a time.
  explicit ReleasedBytesWatch(const std::vector<std::string_view>& needles);
  ~ReleasedBytesWatch();
  ReleasedBytesWatch(const ReleasedBytesWatch&) = delete;
  ReleasedBytesWatch& operator=(const ReleasedBytesWatch&) = delete;

  // Blocks released since the watch began, and how many of them held a needle.
  std::size_t Released() const;
  std::size_t Holding() const;
};

}  // namespace tavlo::testing
