// Starting a program on Windows, for the layer's own files and its tests.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"

namespace kestrova::platform::win {

// Starts `program` with `args` (each one argument, quoted by the standard
// rules) as a detached process and does not wait for it. With `searchPath`
// a bare program name ("explorer", "rundll32.exe") is found the way the
// system finds a command line's first word; otherwise `program` is the path
// of the executable as written; `quoteAll` puts every argument in quotes.
// The only error is a failure to start.
Error spawn(const std::wstring& program, const std::vector<std::wstring>& args, bool searchPath,
            bool quoteAll = false);

}  // namespace kestrova::platform::win
