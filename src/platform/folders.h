// The user's folders and the environment. Each environment variable the
// program reads is read in one place: HOME and XDG_CONFIG_HOME here, the
// program's own KESTROVA_* variables where they take effect (the drive list,
// the local service's options, the releases address), all through GetEnv.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::platform {

// The value of an environment variable; nothing when it is not set.
std::optional<std::string> GetEnv(const char* name);

// Whether standard error is a terminal (the command line then shows a
// progress line that rewrites itself).
bool StderrIsTerminal();

// The user's home folder ($HOME), or "" when it cannot be determined.
std::string HomeDir();

// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute
// path (a relative one is ignored, as the XDG rules ask), else HomeDir()
// joined with ".config"; "" when neither is known.
std::string ConfigDir();

// The program's per-user data folder: HomeDir() (or "." without one) joined
// with ".kestrova", created with its parents on every call (failures
// ignored: the caller's own write reports them).
std::string DataDir();

// The user's Downloads, Documents and Desktop folders in that order: the XDG
// user folders where user-dirs.dirs (in ConfigDir()) names them, else
// home/Downloads, home/Documents, home/Desktop; cleaned, in the stored slash
// form.
std::vector<std::string> UserFolders(const std::string& home);

// The folder that user-dirs.dirs text names for `key` (XDG_DOWNLOAD_DIR...),
// "$HOME" expanded to `home`; "" when the key is absent, malformed, relative,
// or set to the home folder itself (the way a folder is switched off there).
// Exposed for tests.
std::string xdgUserDirFromConfig(std::string_view configText, std::string_view key,
                                 const std::string& home);

}  // namespace kestrova::platform
