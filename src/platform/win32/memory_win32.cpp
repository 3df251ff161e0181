#include "platform/win32/win.h"

#include <malloc.h>
#include <psapi.h>

#include "platform/memory.h"

namespace kestrova::platform {

// The C runtime gives back what its heap can; it has no large-block bound.
void trimHeap() { ::_heapmin(); }

void setLargeBlockBound(std::size_t) {}

HeapFigures heapFigures() { return {}; }

std::int64_t residentBytes() {
  PROCESS_MEMORY_COUNTERS pmc{};
  pmc.cb = sizeof pmc;
  if (!::K32GetProcessMemoryInfo(::GetCurrentProcess(), &pmc, sizeof pmc)) return 0;
  return static_cast<std::int64_t>(pmc.WorkingSetSize);
}

}  // namespace kestrova::platform
