// Windows pieces of the shell actions that tests reach directly.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"

namespace kestrova::platform::win {

// The full path of a program of the Windows folder ("explorer.exe") or its
// System32 folder ("System32\\rundll32.exe"), so that no copy elsewhere on
// the search path is started instead.
std::wstring windowsProgram(const std::wstring& relative);

// The program and arguments each action starts.
struct Launch {
  std::wstring program;
  std::vector<std::wstring> args;
  bool quoteAll = false;
};
// explorer.exe "/select," PATH (the path always quoted: explorer splits an
// unquoted argument at commas).
Launch revealLaunch(const std::wstring& path);
// rundll32.exe "shell32.dll,OpenAs_RunDLL" PATH.
Launch openWithLaunch(const std::wstring& path);

// The key of the current user's Run entries.
inline constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const wchar_t* kRunValueName = L"Kestrova";

// Writes the Run value for `exe` under HKEY_CURRENT_USER, replacing an
// earlier one (EnableLaunchAtLogin without the development-build rule).
Error writeRunKeyValue(const std::string& exe);

}  // namespace kestrova::platform::win
