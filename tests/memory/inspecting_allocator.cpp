/*
 * Replaces the global operator new and delete with versions built on malloc and free, so that
 * delete can scan a block while its bytes are still intact. Starting a watch copies its needles
 * into static arrays, zeroes both counters and raises the flag that turns scanning on; ending it
 * lowers the flag. This state is global, which is why a second watch is refused while one lives.
 */
#include "inspecting_allocator.hpp"

#include <malloc.h>
#include <string.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace {

constexpr std::size_t kNeedles = 4;
constexpr std::size_t kNeedleBytes = 64;

// Fixed storage: nothing here may allocate, since it runs inside operator delete.
char needles[kNeedles][kNeedleBytes];
std::size_t needleSizes[kNeedles];
std::size_t needleCount = 0;
std::atomic<bool> watching{false};
std::atomic<std::size_t> released{0};
std::atomic<std::size_t> holding{0};

void Inspect(void* block) noexcept {
  if (block == nullptr || !watching.load(std::memory_order_relaxed)) return;
  // The usable size can exceed the size asked for, so the slack at the end is searched too.
  const std::size_t size = ::malloc_usable_size(block);
  released.fetch_add(1, std::memory_order_relaxed);
  for (std::size_t i = 0; i < needleCount; ++i) {
    if (::memmem(block, size, needles[i], needleSizes[i]) != nullptr) {
      holding.fetch_add(1, std::memory_order_relaxed);
      // For finding the culprit: run under a debugger with this set.
      if (std::getenv("TAVLO_ABORT_ON_RELEASED_SECRET") != nullptr) std::abort();
      // Stops at the first match, so a block holding two needles counts once.
      return;
    }
  }
}

void* Allocate(std::size_t size) {
  // malloc(0) may return null, which would look like a failure here, so zero asks for one byte.
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* block) noexcept {
  Inspect(block);
  std::free(block);
}
void operator delete[](void* block) noexcept {
  Inspect(block);
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  Inspect(block);
  std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  Inspect(block);
  std::free(block);
}

namespace tavlo::testing {

ReleasedBytesWatch::ReleasedBytesWatch(const std::vector<std::string_view>& wanted) {
  if (watching.load() || wanted.size() > kNeedles) throw std::logic_error("one watch of up to 4 needles");
  needleCount = 0;
  for (const std::string_view needle : wanted) {
    // memmem finds an empty needle in any block, which would make each release count as holding
    // one.
    if (needle.empty() || needle.size() > kNeedleBytes) throw std::logic_error("needles of 1 to 64 bytes");
    std::memcpy(needles[needleCount], needle.data(), needle.size());
    needleSizes[needleCount++] = needle.size();
  }
  released = 0;
  holding = 0;
  watching = true;
}

ReleasedBytesWatch::~ReleasedBytesWatch() { watching = false; }

std::size_t ReleasedBytesWatch::Released() const { return released.load(); }
std::size_t ReleasedBytesWatch::Holding() const { return holding.load(); }

}  // namespace tavlo::testing
