// The parts of the file door that are built on its system calls alone, the
// same on every system.
#include <algorithm>

#include "platform/files.h"

namespace kestrova::platform {

Result<std::vector<std::string>> listFolderNames(const std::string& path) {
  auto entries = listFolder(path);
  if (!entries.ok()) return entries.err;
  std::vector<std::string> names;
  names.reserve(entries.value.size());
  for (auto& e : entries.value) names.push_back(std::move(e.name));
  std::sort(names.begin(), names.end());
  return names;
}

Result<FileStat> statEntry(const std::string& path) {
  auto st = statBrief(path);
  if (st.ok()) return st;
  return statBrief(path, Links::NoFollow);
}

}  // namespace kestrova::platform
