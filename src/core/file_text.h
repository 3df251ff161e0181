// The texts a file list shows for a file's size and type. Two families exist
// side by side and are not interchangeable: search result rows use
// formatSize / getFileType ("1.50 KB", "PDF Document"), the recent and
// recently opened lists use formatFileSize / getFileTypeStr ("1.5 K",
// "PDF File"). The UI formats the listings it builds itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/paths.h"

namespace kestrova {

// Result rows: "%.2f GB", "%.2f MB", "%.2f KB" or "%d Bytes".
std::string formatSize(std::int64_t n);
// Result rows: "Folder", a named kind ("PDF Document", "Image"...), else the
// upper-cased extension and " File", or "File" without one.
std::string getFileType(const std::string& path, bool isDir);
// The text with its first letter upper-cased (Unicode simple mapping).
std::string capitalize(const std::string& s);

// Recent lists: "512 B" below 1024, else one decimal and a letter of "KMGTPE"
// without a B: 1536 -> "1.5 K", 1048575 -> "1024.0 K".
std::string formatFileSize(std::int64_t size);
// Recent lists: "Folder" for a folder; otherwise the extension after the last
// dot of the last element, upper-cased, with " File" ("PDF File"); "File"
// without one. Windows style treats both slashes as separators, POSIX style
// only "/".
std::string getFileTypeStr(std::string_view nameOrPath, bool isDir, PathStyle style = kNativeStyle);

}  // namespace kestrova
