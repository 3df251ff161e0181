// Shell actions on Windows: the shell's default verb (ShellExecuteExW), the
// Open With dialog and reveal through the system's own programs, a named
// program started directly, and the Run key for start at login. Paths reach
// the started programs as single quoted arguments; no command interpreter
// ever parses them.
#include "platform/win32/win.h"

#include <objbase.h>
#include <shellapi.h>

#include "core/log.h"
#include "platform/files.h"
#include "platform/restart.h"
#include "platform/shell_services.h"
#include "platform/win32/shell_win32.h"
#include "platform/win32/spawn_win32.h"
#include "platform/win32/com.h"
#include "platform/win32/wide.h"

namespace kestrova::platform {

namespace win {

std::wstring windowsProgram(const std::wstring& relative) {
  wchar_t dir[MAX_PATH];
  UINT n = GetWindowsDirectoryW(dir, MAX_PATH);
  std::wstring base = n > 0 && n < MAX_PATH ? std::wstring(dir, n) : std::wstring(L"C:\\Windows");
  if (base.back() != L'\\') base.push_back(L'\\');
  return base + relative;
}

Launch revealLaunch(const std::wstring& path) {
  return Launch{windowsProgram(L"explorer.exe"), {L"/select,", path}, true};
}

Launch openWithLaunch(const std::wstring& path) {
  return Launch{windowsProgram(L"System32\\rundll32.exe"), {L"shell32.dll,OpenAs_RunDLL", path}, false};
}

Error writeRunKeyValue(const std::string& exe) {
  auto data = toWide(runKeyValue(exe));
  if (!data.ok()) return data.err;
  HKEY key = nullptr;
  LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return winError(static_cast<DWORD>(rc));
  const auto bytes = static_cast<DWORD>((data.value.size() + 1) * sizeof(wchar_t));
  rc = RegSetValueExW(key, kRunValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.value.c_str()), bytes);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return winError(static_cast<DWORD>(rc));
  return {};
}

}  // namespace win

namespace {

Error start(const win::Launch& l) { return win::spawn(l.program, l.args, false, l.quoteAll); }

}  // namespace

Error OpenFileDefault(const std::string& path) {
  auto w = win::widePath(path);
  if (!w.ok()) return w.err;
  win::ShellCall shell;
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // The call returns once the program is started; a failure comes back as an
  // error rather than as a message box on a background thread.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = nullptr;  // the default verb, as a double click in Explorer
  info.lpFile = w.value.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) return win::lastError().wrap("open " + path + ": ");
  return {};
}

Error OpenFileWithDialog(const std::string& path) {
  auto w = win::toWide(path);
  if (!w.ok()) return w.err;
  return start(win::openWithLaunch(w.value));
}

Error OpenFileWithApp(const std::string& appPath, const std::string& filePath) {
  if (appPath.empty() || filePath.empty()) return Error::make("application path and file path cannot be empty");
  auto file = win::toWide(filePath);
  if (!file.ok()) return file.err;
  auto app = win::widePath(appPath);
  if (!app.ok()) return app.err;
  // A bare program name is looked up as the system looks up a command.
  bool bare = appPath.find_first_of("/\\") == std::string::npos;
  return win::spawn(app.value, {file.value}, bare);
}

Error ShowFileInFolder(const std::string& path) {
  logf("[INFO] Revealing file in folder: {}", path);
  auto w = win::toWide(path);
  if (!w.ok()) return w.err;
  return start(win::revealLaunch(w.value));
}

bool isDevelopmentBuild(const std::string& exe) {
  std::string dir = exe;
  for (;;) {
    size_t sep = dir.find_last_of("/\\");
    if (sep == std::string::npos) return false;
    dir.resize(sep);
    if (dir.empty() || dir.back() == ':') return false;
    if (statPath(dir + "\\CMakeCache.txt").ok()) return true;
  }
}

Error EnableLaunchAtLogin() {
  auto exe = ExecutablePath();
  if (!exe.ok()) return exe.err;
  if (isDevelopmentBuild(exe.value)) return {};
  return win::writeRunKeyValue(exe.value);
}

}  // namespace kestrova::platform
