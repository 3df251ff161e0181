// Opening a path in the desktop's own handler, and the folder picker. The
// picker is a dialog of the desktop shell: the shell installs it here when it
// starts, and until then (command line, browser mode, tests) there is none.
#pragma once

#include <functional>
#include <string>

#include "core/error.h"

namespace kestrova::platform {

// Opens a file or folder with the desktop's default handler for it, handing
// the path over as one value that no command interpreter parses. Logs
// "[INFO] Opening path: <path>" first; answers the error of handing it over.
Error OpenPath(const std::string& path);

// Opens a web address (http or https) in the user's default browser.
Error OpenAddress(const std::string& url);

// The title the folder dialog shows.
inline constexpr const char* kPickDirectoryTitle = "Select a folder to search in";

// The dialog: answers the chosen folder, "" when cancelled, or its error.
using DirectoryPicker = std::function<Result<std::string>()>;

// Installs the dialog (an empty function removes it). Safe from any thread.
void setDirectoryPicker(DirectoryPicker picker);

// The answer where no dialog can be shown (browser mode, command line, a
// window that is ending).
inline constexpr const char* kNoFolderPicker = "no folder picker is available";

// Runs the installed dialog; kNoFolderPicker without one.
Result<std::string> PickDirectory();

}  // namespace kestrova::platform
