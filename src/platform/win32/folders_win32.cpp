// The user's folders on Windows: %USERPROFILE% is the home folder (the per-user
// data folder .kestrova lives there) and %AppData%, the roaming
// application-data folder, holds the index.
#include "platform/folders.h"

#include "core/paths.h"
#include "platform/files.h"
#include "platform/win32/wide.h"

namespace kestrova::platform {

std::optional<std::string> GetEnv(const char* name) {
  auto wname = win::toWide(name);
  if (!wname.ok()) return std::nullopt;
  DWORD need = GetEnvironmentVariableW(wname.value.c_str(), nullptr, 0);
  if (need == 0) {
    // Set but empty is answered with 0 too; only a missing one fails so.
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring buf(need, L'\0');
  DWORD n = GetEnvironmentVariableW(wname.value.c_str(), buf.data(), need);
  if (n >= need) return std::nullopt;
  buf.resize(n);
  return win::toUtf8Lossy(buf);
}

bool StderrIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

std::string HomeDir() {
  if (auto p = GetEnv("USERPROFILE"); p && !p->empty()) return *p;
  auto drive = GetEnv("HOMEDRIVE"), path = GetEnv("HOMEPATH");
  if (drive && path && !drive->empty() && !path->empty()) return *drive + *path;
  return "";
}

std::string ConfigDir() {
  if (auto p = GetEnv("APPDATA"); p && !p->empty()) return *p;
  return "";
}

std::string DataDir() {
  std::string home = HomeDir();
  std::string dir = joinPath(home.empty() ? "." : home, ".kestrova");
  (void)makeDirs(dir, 0755);
  return dir;
}

std::vector<std::string> UserFolders(const std::string& home) {
  std::vector<std::string> out;
  for (const char* name : {"Downloads", "Documents", "Desktop"})
    out.push_back(toSlash(joinPath(home, name, PathStyle::Windows), PathStyle::Windows));
  return out;
}

}  // namespace kestrova::platform
