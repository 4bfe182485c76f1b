#pragma once
// How many times this program has called operator new so far. The benchmark
// program replaces the global allocation functions to count them.

#include <cstdint>

namespace tavlo::bench {

std::uint64_t Allocations();

}  // namespace tavlo::bench
