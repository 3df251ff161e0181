// The process's memory as the allocator and the system see it, for the idle
// release (app/idle_memory.cpp) and the benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrova::platform {

// Gives freed heap pages back to the system where the allocator keeps them.
void trimHeap();

// Blocks of at least `bytes` get pages of their own, returned when freed
// (a no-op where the allocator has no such bound).
void setLargeBlockBound(std::size_t bytes);

struct HeapFigures {
  std::int64_t inUseBytes = 0;  // 0 where unknown
  std::int64_t freeBytes = 0;   // freed but kept by the allocator
};
HeapFigures heapFigures();

// The process's resident size in bytes, 0 where unknown.
std::int64_t residentBytes();

}  // namespace kestrova::platform
