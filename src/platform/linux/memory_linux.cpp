/*
 * Tunes and measures the process's memory; the heap calls act only under glibc, while the resident
 * size comes from procfs.
 */
#include "platform/memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kestrova::platform {

void trimHeap() {
#if defined(__GLIBC__)
  ::malloc_trim(0);  // glibc keeps freed pages otherwise
#endif
}

// Setting this also stops glibc from adjusting the threshold by itself.
void setLargeBlockBound(std::size_t bytes) {
#if defined(__GLIBC__)
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(bytes));
#else
  (void)bytes;
#endif
}

HeapFigures heapFigures() {
  HeapFigures h;
#if defined(__GLIBC__) && defined(__GLIBC_PREREQ)
#if __GLIBC_PREREQ(2, 33)
  const struct mallinfo2 mi = ::mallinfo2();
  // uordblks leaves out blocks with their own mapping; hblkhd adds them.
  h.inUseBytes = static_cast<std::int64_t>(mi.uordblks + mi.hblkhd);
  h.freeBytes = static_cast<std::int64_t>(mi.fordblks);
#endif
#endif
  return h;
}

std::int64_t residentBytes() {
  std::int64_t bytes = 0;
  if (std::FILE* in = std::fopen("/proc/self/status", "r")) {
    char line[256];
    // The figure is in kB, and atoll stops at the unit: "2048 kB" gives 2097152.
    while (std::fgets(line, sizeof line, in))
      if (std::strncmp(line, "VmRSS:", 6) == 0) bytes = std::atoll(line + 6) * 1024;
    std::fclose(in);
  }
  return bytes;
}

}  // namespace kestrova::platform
