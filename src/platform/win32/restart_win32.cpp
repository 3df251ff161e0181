// The executable and new processes on Windows. A process is started with
// CreateProcessW and a command line built by the standard quoting rules; no
// command interpreter takes part, so "&", "^" or "%" in a path are just
// characters of it.
#include <cstdio>

#include "platform/restart.h"
#include "platform/win32/spawn_win32.h"
#include "platform/win32/wide.h"

namespace kestrova::platform {

namespace win {

Error spawn(const std::wstring& program, const std::vector<std::wstring>& args, bool searchPath,
            bool quoteAll) {
  std::wstring cmd = commandLine(program, args, quoteAll);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // Detached: no console of ours, no handles inherited, its own process
  // group, so it outlives this process and ignores our Ctrl+C.
  const DWORD flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT;
  // With the program name as the application name, the system takes the
  // path as written; without it (a bare name such as "explorer"), it is
  // looked up the way the command line's first word is.
  BOOL ok = CreateProcessW(searchPath ? nullptr : program.c_str(), cmd.data(), nullptr, nullptr, FALSE, flags,
                           nullptr, nullptr, &si, &pi);
  if (!ok) return lastError().wrap("start " + toUtf8Lossy(program) + ": ");
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

}  // namespace win

Result<std::string> ExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return win::lastError().wrap("GetModuleFileName: ");
    if (n < buf.size()) {
      buf.resize(n);
      return win::toUtf8(win::stripLongPrefix(buf));
    }
    buf.resize(buf.size() * 2);
  }
}

Error SpawnDetached(const std::string& path, const std::vector<std::string>& args) {
  auto prog = win::widePath(path);
  if (!prog.ok()) return prog.err.wrap("start " + path + ": ");
  std::vector<std::wstring> wargs;
  for (const auto& a : args) {
    auto w = win::toWide(a);
    if (!w.ok()) return w.err.wrap("start " + path + ": ");
    wargs.push_back(std::move(w.value));
  }
  return win::spawn(prog.value, wargs, false);
}

Error RestartApp(const std::string& exePath, const std::vector<std::string>& args) {
  if (exePath.empty()) return Error::make("executable path is empty");
  if (auto err = SpawnDetached(exePath, args)) return err;
  std::fflush(nullptr);
  ExitProcess(0);
}

}  // namespace kestrova::platform
