// Helpers of the history and browsing methods: the size and type texts of the
// recent lists, the record of the recently opened list with its strict decoder,
// RFC 3339 reading, a JSON parse that says why it failed, and the sorted
// reading of a folder shared by the recent-files fallback and the listings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/paths.h"
#include "platform/files.h"

namespace kestrova {

inline constexpr const char* kRecentlyOpenedFile = "recently_opened.json";
inline constexpr std::size_t kRecentlyOpenedMax = 100;

// "512 B" below 1024, else one decimal and a letter of "KMGTPE" without a B:
// 1536 -> "1.5 K", 1048575 -> "1024.0 K".
std::string formatFileSize(std::int64_t size);

// "Folder" for a folder; otherwise the extension after the last dot of the
// last element, upper-cased, with " File" ("PDF File"); "File" without one.
// Windows style treats both slashes as separators, POSIX style only "/".
std::string getFileTypeStr(std::string_view nameOrPath, bool isDir,
                           PathStyle style = kNativeStyle);

// One element of recently_opened.json.
struct RecentlyOpenedRecord {
  std::string path;
  std::string name;
  std::string openedAt;
  std::string type;
  std::string sizeStr;
  bool isDir = false;
  std::int64_t size = 0;
};
ordered_json toJson(const RecentlyOpenedRecord& r);

// Decodes the file's text: an array of objects; missing keys and nulls keep
// their zero value, unknown keys are ignored, a key of the wrong type fails.
Result<std::vector<RecentlyOpenedRecord>> decodeRecentlyOpened(std::string_view text);

// Parses one JSON value; the error tells where and why it is malformed.
Result<json> parseJsonReporting(std::string_view text);

// Seconds and nanoseconds since 1970 of an RFC 3339 time
// (2026-12-15T04:05:06.5+01:00); nothing when the text is not one.
struct UnixTime {
  std::int64_t sec = 0;
  std::int64_t nsec = 0;
  auto operator<=>(const UnixTime&) const = default;
};
std::optional<UnixTime> parseRfc3339(std::string_view text);

// Folder reading shared by the recent-files fallback and the listings.
// The entry names of a folder (without "." and ".."), in ascending byte order;
// an error when the folder cannot be opened or read.
Result<std::vector<std::string>> readDirNames(const std::string& dir);
// The details of an entry: a symbolic link answers for its target, a dangling
// one for itself. An error when neither can be read.
Result<platform::FileStat> entryDetails(const std::string& path);
// The folder joined with an entry name by one "/".
std::string entryPath(const std::string& dir, const std::string& name);

}  // namespace kestrova
