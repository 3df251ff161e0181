// Drives, attributes and the solid-state test on Windows.
#include "platform/win32/win.h"

#include <winioctl.h>

#include <cctype>
#include <map>
#include <mutex>
#include <optional>

#include "core/log.h"
#include "platform/folders.h"
#include "platform/platform.h"
#include "platform/win32/platform_win32.h"
#include "platform/win32/wide.h"

namespace kestrova::platform {
namespace win {

std::vector<std::string> drivesFromMask(unsigned long mask,
                                        const std::function<Error(const std::string&)>& probe) {
  std::vector<std::string> out;
  for (int i = 0; i < 26; ++i) {
    if (!(mask & (1ul << i))) continue;
    std::string root = std::string(1, static_cast<char>('A' + i)) + ":\\";
    if (Error err = probe(root)) {
      logf("[WARN] Drive {} left out: {}", root, err.str());
      continue;
    }
    out.push_back(root);
  }
  return out;
}

std::vector<std::string> splitRoots(const std::string& value) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i <= value.size()) {
    size_t j = value.find(';', i);
    if (j == std::string::npos) j = value.size();
    if (j > i) out.push_back(value.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

}  // namespace win

namespace {

// Asking about a drive without media must not put up the system's "insert a
// disk" box: the error comes back to us instead.
class NoCriticalErrorBoxes {
 public:
  NoCriticalErrorBoxes() { SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &old_); }
  ~NoCriticalErrorBoxes() { SetThreadErrorMode(old_, nullptr); }

 private:
  DWORD old_ = 0;
};

Error probeFolder(const std::string& root) {
  auto w = win::widePath(root);
  if (!w.ok()) return w.err;
  NoCriticalErrorBoxes quiet;
  DWORD a = GetFileAttributesW(w.value.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return win::lastError();
  return {};
}

std::string listText(const std::vector<std::string>& v) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); ++i) s += (i ? " " : "") + v[i];
  return s + "]";
}

// Whether the disk under drive `letter` has a seek penalty (a rotating
// disk), as the storage driver answers; nothing when it does not.
std::optional<bool> seekPenalty(char letter) {
  std::wstring device = L"\\\\.\\";
  device.push_back(static_cast<wchar_t>(letter));
  device += L":";
  NoCriticalErrorBoxes quiet;
  HANDLE h = CreateFileW(device.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = StorageDeviceSeekPenaltyProperty;
  query.QueryType = PropertyStandardQuery;
  DEVICE_SEEK_PENALTY_DESCRIPTOR answer{};
  DWORD got = 0;
  BOOL ok = DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &answer, sizeof answer,
                            &got, nullptr);
  CloseHandle(h);
  if (!ok || got < sizeof answer) return std::nullopt;
  return answer.IncursSeekPenalty != FALSE;
}

}  // namespace

Result<std::vector<std::string>> GetDrives() {
  std::vector<std::string> drives;
  if (auto roots = GetEnv("KESTROVA_ROOTS"); roots && !roots->empty()) {
    for (auto& r : win::splitRoots(*roots))
      if (!probeFolder(r)) drives.push_back(r);
  } else {
    drives = win::drivesFromMask(GetLogicalDrives(), probeFolder);
  }
  logf("[INFO] Detected drives: {}", listText(drives));
  return drives;
}

// The ready drive roots, sorted: the places where a volume is mounted (a
// removed card's drive leaves the list, and comes back with it). Asked
// often by the watcher, so nothing is logged.
Result<std::vector<std::string>> MountPoints() {
  std::vector<std::string> out;
  const DWORD mask = GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    if (!(mask & (1ul << i))) continue;
    std::string root = std::string(1, static_cast<char>('A' + i)) + ":\\";
    if (!probeFolder(root)) out.push_back(root);
  }
  return out;
}

Result<bool> IsSystemOrReadOnly(const std::string& path) {
  auto w = win::widePath(path);
  if (!w.ok()) return w.err;
  DWORD a = GetFileAttributesW(w.value.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return win::lastError();
  return (a & (FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY)) != 0;
}

bool IsSolidState(const std::string& root, const std::string&) {
  // The drive letter of the root's absolute form is the key; a path without
  // one (a network share) has no local disk to ask about.
  auto w = win::widePath(root);
  if (!w.ok()) return true;
  wchar_t full[MAX_PATH];
  DWORD n = GetFullPathNameW(w.value.c_str(), MAX_PATH, full, nullptr);
  std::wstring abs = n > 0 && n < MAX_PATH ? win::stripLongPrefix(full) : win::stripLongPrefix(w.value);
  if (abs.size() < 2 || abs[1] != L':' || abs[0] > 0x7F || !std::isalpha(static_cast<int>(abs[0])))
    return true;
  const char letter = static_cast<char>(std::toupper(static_cast<int>(abs[0])));

  static std::mutex mu;
  static std::map<char, bool> driveTypes;
  {
    std::lock_guard lock(mu);
    if (auto it = driveTypes.find(letter); it != driveTypes.end()) return it->second;
  }
  // Unknown (the driver does not say, no access) counts as solid-state.
  auto penalty = seekPenalty(letter);
  bool ssd = !penalty.value_or(false);
  std::lock_guard lock(mu);
  return driveTypes.emplace(letter, ssd).first->second;
}

}  // namespace kestrova::platform
