// Installing a release: the checksum file is fetched first, the asset is
// streamed to a temporary file beside the executable (size cap, time-outs)
// and hashed on the way; a missing or different checksum discards it. The
// executable is taken out of the archive (by name, never by writing archive
// paths to disk), made executable, and swapped in: the running one is kept as
// "<path>.old", the new one renamed over the path; any failure restores the
// old state. One installation at a time in this process.
#pragma once

#include <string>

#include "core/context.h"
#include "core/error.h"

namespace kestrova {

// Downloads, verifies and installs the asset at `assetUrl` over `exePath`,
// keeping the replaced executable as "<exePath>.old".
Error updateExecutable(const std::string& assetUrl, const std::string& exePath, const Context* ctx);

}  // namespace kestrova
