// Windows pieces of the file layer that other files of the layer, and tests,
// reach directly: FILETIME conversions and the kinds of entries.
#pragma once

#include <cstdint>
#include <string>

#include "platform/files.h"
#include "platform/win32/win.h"

namespace kestrova::platform::win {

// Seconds since 1970-01-01 UTC of a FILETIME (earlier times are negative),
// the fraction in nanoseconds, and back.
std::int64_t unixSeconds(const FILETIME& ft);
std::int64_t nanosOf(const FILETIME& ft);
FILETIME fileTimeOf(std::int64_t unixSecs);

// An entry's kind from its attributes and reparse tag: symbolic links and
// junctions are links (never walked), other reparse points are what their
// attributes say.
bool isLink(DWORD attributes, DWORD reparseTag);
FileKind kindOf(DWORD attributes, DWORD reparseTag);

// Logs that a listing of `folder` left out `count` entries whose names are
// not valid UTF-16 (`first` says the first one's name).
void reportUnnamedEntries(const std::string& folder, const std::string& first, std::size_t count);

}  // namespace kestrova::platform::win
