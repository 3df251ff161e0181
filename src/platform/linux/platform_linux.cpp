#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string_view>

#include "platform/files.h"
#include "core/log.h"
#include "platform/folders.h"
#include "platform/linux/fs_linux.h"
#include "platform/platform.h"

namespace kestrova::platform {
namespace {

// Filesystems that hold a user's files. Everything else in the mount table
// (proc, sysfs, tmpfs, cgroup, overlay layers, snap images...) is not a drive.
const std::set<std::string>& driveFsTypes() {
  static const std::set<std::string> types = {
      "ext2", "ext3", "ext4", "xfs", "btrfs", "f2fs", "zfs", "jfs", "reiserfs", "vfat", "exfat",
      "msdos", "ntfs", "ntfs3", "fuseblk", "hfsplus", "apfs", "iso9660", "udf", "nilfs2", "bcachefs"};
  return types;
}

bool startsWithDir(const std::string& p, const std::string& dir) {
  return p == dir || (p.size() > dir.size() && p.compare(0, dir.size(), dir) == 0 && p[dir.size()] == '/');
}

// Mount points that belong to the system or to container storage, not to the
// user, and hidden ones (a snapshot subvolume on /.snapshots): a scan never
// stores a hidden folder's contents either.
bool systemMountPoint(const std::string& mp) {
  if (mp.find("/.") != std::string::npos) return true;
  for (const char* d : {"/proc", "/sys", "/dev", "/run", "/snap", "/boot", "/var/lib/docker",
                        "/var/lib/containers", "/var/snap"})
    if (startsWithDir(mp, d)) return !startsWithDir(mp, "/run/media");
  return false;
}

std::string unescapeMount(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() + 1 && isdigit(s[i + 1]) &&
        isdigit(s[i + 2]) && isdigit(s[i + 3])) {
      out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

bool answers(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

std::string listText(const std::vector<std::string>& v) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); ++i) s += (i ? " " : "") + v[i];
  return s + "]";
}

}  // namespace

std::vector<MountEntry> parseMountInfo(const std::string& text) {
  std::vector<MountEntry> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::vector<std::string> f;
    std::string w;
    while (ls >> w) f.push_back(w);
    auto dash = std::find(f.begin(), f.end(), "-");
    if (f.size() < 5 || dash == f.end() || dash + 1 == f.end()) continue;
    std::string super = dash + 3 < f.end() ? *(dash + 3) : "";
    out.push_back({unescapeMount(f[4]), *(dash + 1), unescapeMount(f[3]), f[2], super});
  }
  return out;
}

namespace {

// The value of `key=` among comma-separated options; "" when absent.
std::string optionValue(const std::string& options, const std::string& key) {
  size_t i = 0;
  while (i <= options.size()) {
    size_t j = options.find(',', i);
    if (j == std::string::npos) j = options.size();
    std::string_view opt(options.data() + i, j - i);
    if (opt.size() > key.size() && opt.compare(0, key.size(), key) == 0 && opt[key.size()] == '=')
      return std::string(opt.substr(key.size() + 1));
    i = j + 1;
  }
  return {};
}

// Whether a mount shows a filesystem's (or a btrfs subvolume's) top folder,
// rather than a folder inside it bound somewhere else.
bool mountsTopFolder(const MountEntry& m) {
  if (m.fsRoot == "/") return true;
  if (m.fsType == "btrfs") {
    std::string subvol = optionValue(m.superOptions, "subvol");
    return !subvol.empty() && unescapeMount(subvol) == m.fsRoot;
  }
  return false;
}

}  // namespace

std::vector<std::string> drivesFromMounts(const std::vector<MountEntry>& mounts) {
  std::vector<std::string> drives{"/"};
  // What each drive shows: a device and the folder of it that is mounted.
  std::set<std::pair<std::string, std::string>> shown;
  for (const auto& m : mounts)
    if (m.mountPoint == "/") shown.insert({m.device, m.fsRoot});
  for (const auto& m : mounts) {
    if (m.mountPoint == "/" || !driveFsTypes().count(m.fsType) || systemMountPoint(m.mountPoint))
      continue;
    if (!mountsTopFolder(m) || !shown.insert({m.device, m.fsRoot}).second) continue;
    if (std::find(drives.begin(), drives.end(), m.mountPoint) == drives.end())
      drives.push_back(m.mountPoint);
  }
  return drives;
}

std::vector<std::string> mountPointsFromMounts(const std::vector<MountEntry>& mounts) {
  std::set<std::string> points;
  for (const auto& m : mounts) points.insert(m.mountPoint);
  return {points.begin(), points.end()};
}

Result<std::vector<std::string>> MountPoints() {
  auto info = readFile("/proc/self/mountinfo");
  if (info.err) return info.err;
  return mountPointsFromMounts(parseMountInfo(info.data));
}

Result<std::vector<std::string>> GetDrives() {
  std::vector<std::string> drives;
  if (auto roots = GetEnv("KESTROVA_ROOTS"); roots && !roots->empty()) {
    const std::string& s = *roots;
    size_t i = 0;
    while (i <= s.size()) {
      size_t j = s.find(':', i);
      if (j == std::string::npos) j = s.size();
      std::string r = s.substr(i, j - i);
      if (!r.empty() && answers(r)) drives.push_back(r);
      i = j + 1;
    }
  } else {
    auto info = readFile("/proc/self/mountinfo");
    std::vector<std::string> candidates =
        info.err ? std::vector<std::string>{"/"} : drivesFromMounts(parseMountInfo(info.data));
    for (auto& d : candidates)
      if (answers(d)) drives.push_back(d);
  }
  logf("[INFO] Detected drives: {}", listText(drives));
  return drives;
}

Result<bool> IsSystemOrReadOnly(const std::string& path) {
  if (path.find('\0') != std::string::npos) return Error::make("invalid argument");
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return Error::make(fmt::format("stat {}: {}", path, errnoText(errno)));
  if (!(st.st_mode & S_IWUSR)) return true;
  struct statvfs vfs {};
  if (::statvfs(path.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY)) return true;
  return false;
}

namespace {

std::string trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

// Reads a small sysfs attribute; false when it cannot be read.
bool readSmallFile(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[64];
  ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n < 0) return false;
  out.assign(buf, static_cast<std::size_t>(n));
  return true;
}

}  // namespace

bool ssdFromSysfs(const std::string& sysBase, unsigned major, unsigned minor) {
  // /sys/dev/block/MAJ:MIN links to the device's folder under /sys/devices. A
  // whole disk has queue/ there; a partition is a subfolder of its disk, so
  // "../queue" (resolved after the link, as the kernel resolves "..") is the
  // disk's.
  const std::string dev =
      sysBase + "/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
  std::string value;
  if (readSmallFile(dev + "/queue/rotational", value)) return trimmed(value) != "1";
  struct stat st {};
  if (::stat((dev + "/partition").c_str(), &st) == 0 &&
      readSmallFile(dev + "/../queue/rotational", value))
    return trimmed(value) != "1";
  return true;
}

bool IsSolidState(const std::string& root, const std::string& sysBase) {
  // The Windows layer asks the operating system's storage service per drive
  // letter; here the block layer answers through sysfs, per device number.
  std::error_code ec;
  auto abs = std::filesystem::absolute(root, ec);
  if (ec) return true;
  struct stat st {};
  if (::stat(abs.c_str(), &st) != 0) return true;

  static std::mutex mu;
  static std::map<std::pair<std::string, dev_t>, bool> driveTypes;
  const auto key = std::make_pair(sysBase, st.st_dev);
  {
    std::lock_guard lock(mu);
    if (auto it = driveTypes.find(key); it != driveTypes.end()) return it->second;
  }
  bool ssd = ssdFromSysfs(sysBase, major(st.st_dev), minor(st.st_dev));
  std::lock_guard lock(mu);
  // A racing first use may have stored its answer already; both read the same
  // files, and the first stored answer is the one every later caller sees.
  return driveTypes.emplace(key, ssd).first->second;
}

}  // namespace kestrova::platform
