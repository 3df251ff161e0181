// The platform layer: the operating-system services the rest of the backend
// calls, behind one interface. Portable code never includes a system desktop
// header; linux/ (and later windows/) implement these functions.
//
// Linux readings: drives are the mount points of real local filesystems ("/"
// first) or the folders of KESTROVA_ROOTS; "system or read-only" is a clear
// owner write bit or a read-only mount.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"

namespace kestrova::platform {

// The drive roots in list order. Logs "[INFO] Detected drives: [...]".
Result<std::vector<std::string>> GetDrives();

// The drive roots that a list of mount entries yields (exposed for tests):
// each entry is (mount point, filesystem type, root within the filesystem,
// device number text).
struct MountEntry {
  std::string mountPoint;
  std::string fsType;
  std::string fsRoot;
  std::string device;
};
std::vector<MountEntry> parseMountInfo(const std::string& text);
std::vector<std::string> drivesFromMounts(const std::vector<MountEntry>& mounts);

Result<bool> IsSystemOrReadOnly(const std::string& path);

}  // namespace kestrova::platform
