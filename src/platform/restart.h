// The program's own executable and its relaunch. The updater replaces the file
// at the executable's path and then starts that path again as a new, detached
// process; no command interpreter takes part, so no character of the path
// means anything but itself.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"

namespace kestrova::platform {

// The running program's executable path (on Linux the target of
// /proc/self/exe, without the " (deleted)" mark it gets once an update has
// renamed a new file over it).
Result<std::string> ExecutablePath();

// Starts `path` with `args` as a detached process: its own session, standard
// input from /dev/null, default signal handling, no shell.
Error SpawnDetached(const std::string& path, const std::vector<std::string>& args = {});

// Starts `exePath` again (with `args`) and ends this process at once with exit
// status 0 (no shutdown step runs). Returns only when the new process could
// not be started.
Error RestartApp(const std::string& exePath, const std::vector<std::string>& args = {});

}  // namespace kestrova::platform
