// What every file of the Windows layer shares: UTF-8 <-> UTF-16 for the wide
// (W) calls, the long-path form of a path, and the system's error texts.
//
// Paths cross the platform door as UTF-8. Going in, a path holding a NUL or
// bytes that are not UTF-8 names no file and is refused; coming out, a name
// that is not valid UTF-16 (an unpaired surrogate, which NTFS allows) has no
// UTF-8 form and is reported as such instead of being turned into another
// name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/win32/win.h"

namespace kestrova::platform::win {

// UTF-8 -> UTF-16. Errors: "invalid argument" for a NUL, "... is not valid
// UTF-8" for bytes that are not.
Result<std::wstring> toWide(std::string_view utf8);

// UTF-16 -> UTF-8. An unpaired surrogate answers an error that shows the
// name with U+FFFD in its place.
Result<std::string> toUtf8(std::wstring_view wide);
// The same, with U+FFFD for every unpaired surrogate: for texts that are
// only shown (messages, logs).
std::string toUtf8Lossy(std::wstring_view wide);

// The wide form of a path for the file calls: separators as backslashes, and
// an absolute form with the \\?\ prefix (\\?\UNC\ for a share) once the path
// is long enough to meet the old 260-character limit, so deep trees work
// whatever the system's long-path setting. Shorter paths stay as written.
Result<std::wstring> widePath(std::string_view path);
// A path the system answered, without the \\?\ prefix it may carry.
std::wstring stripLongPrefix(std::wstring_view path);

// The system's text for an error code ("The system cannot find the file
// specified."), with the kinds callers act on: NotFound for a missing file,
// folder, drive or share, PermissionDenied for a refused one.
Error winError(DWORD code);
inline Error lastError() { return winError(::GetLastError()); }
std::string errorText(DWORD code);

// The standard quoting of one argument of a command line (the rules the C
// runtime's parser and CommandLineToArgvW undo): quoted when it is empty or
// holds a blank, tab or quote, or always with `always`; backslashes doubled
// before a quote.
std::wstring quoteArg(std::wstring_view arg, bool always = false);
// A command line of `program` followed by `args`, each quoted by those rules
// (every argument in quotes with `quoteAll`).
std::wstring commandLine(std::wstring_view program, const std::vector<std::wstring>& args,
                         bool quoteAll = false);

}  // namespace kestrova::platform::win
