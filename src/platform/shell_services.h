// Shell actions: opening a file with its default program, with a program the
// user picks in the desktop's chooser or names by path, revealing a file in the
// file manager, and registering the program to start hidden at login.
//
// Every action hands a path to another program as one value: no command
// interpreter ever parses it, so blanks, quotes, "&", "^", ";" or "$(...)" in a
// file name are part of the name and nothing else. None of them waits for the
// started program; the only error reported is a failure to start it. A path
// that does not exist is not tested first: the started program reports it.
// All functions are free of shared state and safe from any thread.
//
// Linux readings:
//  - default program: GIO's default handler for the file's URI;
//  - chooser: the GTK application chooser, shown on the GTK main loop of the
//    window; without a GTK display (browser mode, command line, tests) the
//    call fails with kNoChooserError;
//  - a given program: started directly (posix_spawn) with the file path as its
//    only argument; a program name without "/" is looked up in PATH the way a
//    shell would find it, a name with "/" is taken as written;
//  - reveal: org.freedesktop.FileManager1.ShowItems on the session bus, and
//    when no file manager answers, the parent folder opened as OpenPath does;
//  - start at login: the XDG autostart entry
//    $XDG_CONFIG_HOME/autostart/kestrova.desktop (~/.config/autostart/...).
#pragma once

#include <string>

#include "core/error.h"

namespace kestrova::platform {

inline constexpr const char* kNoChooserError =
    "the application chooser needs the desktop window, which is not running";

Error OpenFileDefault(const std::string& path);
Error OpenFileWithDialog(const std::string& path);
Error OpenFileWithApp(const std::string& appPath, const std::string& filePath);
// Logs "[INFO] Revealing file in folder: <path>" first.
Error ShowFileInFolder(const std::string& path);

// Writes the start-at-login entry for the running executable, replacing an
// earlier one; does nothing (and succeeds) for a development build.
Error EnableLaunchAtLogin();

// The pieces of EnableLaunchAtLogin, exposed for tests.

// The Windows Run-key value: the executable's path in double quotes, then
// " --background".
inline std::string runKeyValue(const std::string& exe) { return "\"" + exe + "\" --background"; }

// The autostart desktop entry for `exe`. The Exec line is the Run-key value
// written with the desktop-entry escapes, so any byte of the path (quotes,
// "$", backquotes, backslashes, "%", line breaks) reaches the program as
// part of its one path argument.
std::string autostartEntry(const std::string& exe);

// A development build: the executable's folder or one of its ancestors holds
// CMakeCache.txt, the file every CMake build folder carries and no installed
// copy does.
bool isDevelopmentBuild(const std::string& exe);

// Writes autostartEntry(exe) to <configDir>/autostart/kestrova.desktop
// (folders created as needed), unless isDevelopmentBuild(exe).
Error writeAutostartEntry(const std::string& exe, const std::string& configDir);

}  // namespace kestrova::platform
