// The parts of win_compat.h that need the Windows API.
#include "support/win_compat.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {
FILETIME fileTimeOf(time_t sec) {
  // 100 ns ticks since 1601-01-01.
  unsigned long long ticks = (static_cast<unsigned long long>(sec) + 11644473600ULL) * 10000000ULL;
  FILETIME ft;
  // The cast keeps the low 32 bits and the shift below supplies the rest: sec 0 gives
  // 116444736000000000 ticks, split into low 0xD53E8000 and high 0x019DB1DE.
  ft.dwLowDateTime = static_cast<DWORD>(ticks);
  ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return ft;
}
}  // namespace

int utimensat(int, const char* path, const struct timespec times[2], int) {
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileA open a folder; FILE_WRITE_ATTRIBUTES is
  // the access SetFileTime needs.
  HANDLE h = CreateFileA(path, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return -1;
  FILETIME atime = fileTimeOf(times[0].tv_sec), mtime = fileTimeOf(times[1].tv_sec);
  // The null creation time leaves that stamp unchanged.
  BOOL ok = SetFileTime(h, nullptr, &atime, &mtime);
  CloseHandle(h);
  return ok ? 0 : -1;
}
