#pragma once
// Heap allocations made by this process so far: tavlo_bench replaces the
// global operator new (allocation_counter.cpp) to count them.

#include <cstdint>

namespace tavlo::bench {
std::uint64_t Allocations();
}  // namespace tavlo::bench
