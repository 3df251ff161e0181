// The few POSIX calls the portable tests make, for the Windows build (the test
// programs there get this header first). Temporary folders go to the system's
// temporary folder, whatever folder the template names.
#pragma once
#ifdef _WIN32

#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <direct.h>

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && getenv(name)) return 0;
  return _putenv_s(name, value) == 0 ? 0 : -1;
}

inline int unsetenv(const char* name) { return _putenv_s(name, "") == 0 ? 0 : -1; }

// The POSIX form with a mode, which Windows folders do not have.
inline int mkdir(const char* path, unsigned) { return _mkdir(path); }

// Whole seconds only; the folder argument must be AT_FDCWD. Folders too (the
// C runtime's utime opens files only): see win_compat.cpp.
#ifndef AT_FDCWD
#define AT_FDCWD (-100)
#endif
int utimensat(int dirfd, const char* path, const struct timespec times[2], int flags);

// Keeps the template's last path element as the name's stem; the answer lives
// as long as the program.
inline char* mkdtemp(char* tmpl) {
  namespace fs = std::filesystem;
  std::string stem = fs::path(tmpl).filename().string();
  if (stem.size() >= 6) stem.resize(stem.size() - 6);
  std::random_device rd;
  std::error_code ec;
  for (int tries = 0; tries < 100; ++tries) {
    fs::path p = fs::temp_directory_path() / (stem + std::to_string(rd()));
    if (fs::create_directory(p, ec)) return strdup(p.generic_string().c_str());
  }
  return nullptr;
}

#endif
