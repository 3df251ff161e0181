// Whole-file reads and writes for small state files. Writes go to a temporary
// file in the same folder and are renamed over the old file, so a crash never
// leaves half a file behind.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

#include "core/error.h"

namespace kestrova {

Error writeFileAtomic(const std::string& path, std::string_view data, mode_t mode = 0644);

// Reads the whole file. A missing file answers an error whose `missing` flag is set.
struct ReadResult {
  std::string data;
  Error err;
  bool missing = false;
};
ReadResult readFile(const std::string& path);

// Creates a folder and its missing parents with the given permission bits.
Error makeDirs(const std::string& path, mode_t mode = 0755);

// strerror text of an errno value.
std::string errnoText(int err);

}  // namespace kestrova
