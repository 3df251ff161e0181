// The platform layer: the only door to the operating system. Everything
// outside src/platform and src/shell is portable C++ that reaches the system
// through these headers and never includes a system or desktop header itself;
// linux/ implements them (and win32/ will, beside it).
//
//   platform.h        drives, the solid-state test, file attributes
//   files.h           files and folders: stat, listings, reading and writing
//   folders.h         the user's folders and the environment
//   restart.h         the program's executable, starting processes
//   notifier.h        file-system change notifications
//   net.h             socket options of the local services
//   instance.h        requests from later starts to the running window
//   open.h, shell_services.h, icons.h, hotkey.h
//                     desktop services (GIO, GTK, X11): the kestrova_desktop
//                     library, linked only where a desktop is wanted
//
// Linux readings: drives are the mount points of real local filesystems and
// btrfs subvolumes ("/" first) or the folders of KESTROVA_ROOTS; "system or read-only" is a clear
// owner write bit or a read-only mount; a drive is solid-state unless the
// block layer says its device rotates.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"

namespace kestrova::platform {

// The drive roots in list order. Logs "[INFO] Detected drives: [...]".
Result<std::vector<std::string>> GetDrives();

// The drive roots that a list of mount entries yields (exposed for tests):
// each entry is (mount point, filesystem type, root within the filesystem,
// device number text, the filesystem's own options). A drive is a mount of a
// real local filesystem's top folder, or of a btrfs subvolume (its root within
// the filesystem is the subvolume the options name); a bind mount of a folder
// and a second mount of one filesystem or subvolume repeat files already
// listed, and tmpfs, proc and the other pseudo filesystems hold no user files.
struct MountEntry {
  std::string mountPoint;
  std::string fsType;
  std::string fsRoot;
  std::string device;
  std::string superOptions;
};
std::vector<MountEntry> parseMountInfo(const std::string& text);
std::vector<std::string> drivesFromMounts(const std::vector<MountEntry>& mounts);

// Every folder where a filesystem is mounted, of any type, sorted. A walk of
// a drive stops at each one below the drive's root (a nested mount that is a
// drive of its own is walked as that drive); a change of device number inside
// one filesystem (a btrfs subvolume that is not mounted) is no boundary.
std::vector<std::string> mountPointsFromMounts(const std::vector<MountEntry>& mounts);
// The mount points of the running system (on Linux /proc/self/mountinfo);
// an error when the table cannot be read.
Result<std::vector<std::string>> MountPoints();

Result<bool> IsSystemOrReadOnly(const std::string& path);

// Whether the drive holding `root` is solid-state (parallel scanning pays off
// there). Unknown counts as solid-state. Answers are kept per device (and, on
// Linux, per sysfs tree, which tests replace), so only the first call per
// drive reads the system.
bool IsSolidState(const std::string& root, const std::string& sysBase = "/sys");

}  // namespace kestrova::platform
