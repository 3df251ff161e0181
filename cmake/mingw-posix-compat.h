// Build shim for the Windows cross-build, included ahead of every source of
// the portable libraries (see CMakeLists.txt): the handful of POSIX calls that
// portable code still makes directly, mapped onto the C runtime of MinGW-w64.
// It goes away once those calls sit behind src/platform/ (with win32/ beside
// linux/). Paths given to these calls are narrow, so on Windows they reach
// only names in the ANSI code page.
#pragma once
#ifdef _WIN32

#ifndef _POSIX_THREAD_SAFE_FUNCTIONS
#define _POSIX_THREAD_SAFE_FUNCTIONS 200112L  // localtime_r, gmtime_r
#endif
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <time.h>

// Windows file handles are not inherited unless asked for.
#ifndef O_CLOEXEC
#define O_CLOEXEC _O_NOINHERIT
#endif

#ifdef __cplusplus
// No permission bits beyond read-only on Windows: the mode is not applied.
inline int fchmod(int, unsigned) { return 0; }
inline int fsync(int fd) { return _commit(fd); }
// No symbolic links in the sense of lstat: the entry itself.
inline int lstat(const char* path, struct stat* st) { return stat(path, st); }
inline int mkdir(const char* path, unsigned) { return _mkdir(path); }
#endif

#endif
