// Path styles. The index keeps paths in one slash form and derives its name
// columns from it; the rules differ between Windows paths (both separators,
// drive letters and network shares, backslashes become forward slashes) and
// POSIX paths (only "/", a backslash is an ordinary name character). Every
// rule takes the style as a parameter so both are tested on every machine;
// `kNativeStyle` is the style of the platform the program runs on.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

enum class PathStyle { Windows, Posix };

#ifdef _WIN32
inline constexpr PathStyle kNativeStyle = PathStyle::Windows;
#else
inline constexpr PathStyle kNativeStyle = PathStyle::Posix;
#endif

bool isSeparator(char c, PathStyle style);

// The stored form: backslashes become forward slashes on Windows; POSIX paths
// are kept as they are.
std::string toSlash(std::string_view path, PathStyle style);

// Length of the volume prefix: "C:" (2), "//server/share" or "\\server\share";
// always 0 for POSIX.
size_t volumeNameLen(std::string_view path, PathStyle style);

// Lexical clean-up: runs of separators collapse, "." elements go, ".." elements
// remove the element before them (never above a root). Separators come out as
// "/" for both styles. An empty result is ".".
std::string cleanPath(std::string_view path, PathStyle style);

// The last element: trailing separators and the volume are stripped; a bare
// root gives "\" on Windows and "/" on POSIX; an empty path gives ".".
std::string baseName(std::string_view path, PathStyle style);

// The parent folder in slash form, without a trailing slash unless it is a
// root ("C:/", "//srv/share/", "/"). Trailing separators of `path` are
// ignored, so a folder written "C:/Users/Ann/" has the parent "C:/Users".
std::string parentDir(std::string_view path, PathStyle style);

// Lower-cased extension without the dot: "gz" for "archive.tar.gz", "bashrc"
// for ".bashrc", "" for "README" and for "name.".
std::string extensionOf(std::string_view filename, PathStyle style);

// The values one `files` row derives from a path.
struct RowValues {
  std::string path;
  std::string filename;
  std::string extension;
  std::string directory;
  std::string normalizedFilename;
};
RowValues deriveRow(std::string_view path, PathStyle style = kNativeStyle);

// The index root a path belongs to, as the watcher and the file operations
// register it. Windows: the volume name in the path's own separators ("C:",
// "\\server\share"), or a single backslash for a path without one; `drives`
// plays no part. POSIX has no volume names, so the root is the longest entry of
// `drives` that is a prefix of the path by whole elements, written as the drive
// list writes it (so it is the same root the scanner registered), or "/" when
// no drive covers the path.
std::string getRoot(std::string_view path, PathStyle style,
                     const std::vector<std::string>& drives);

// Joins two path pieces with one separator ("/" for POSIX, "\" for
// Windows); a separator of the style already ending `a` is kept, separators
// leading `b` are dropped.
std::string joinPath(std::string_view a, std::string_view b, PathStyle style = kNativeStyle);

// A folder's entry: the folder, one separator and the entry's name, as
// listings and the scanner write it ("/" for POSIX, "\" for Windows, the
// system's own). A folder that already ends in a separator (the root "/",
// "C:\") gets no second one; nothing else of either piece changes.
std::string childPath(std::string_view dir, std::string_view name, PathStyle style = kNativeStyle);

// Whether `path` is `dir` or lies below it, element by element ("/a b" is
// not below "/a"). Windows paths compare in slash form, so either separator
// may be used on either side; letters compare exactly.
bool atOrBelowPath(std::string_view path, std::string_view dir, PathStyle style = kNativeStyle);

}  // namespace kestrova
