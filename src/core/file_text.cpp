/*
 * Turns byte counts and file names into the short labels shown to the user. There are two
 * independent sets, one for result rows and one for recent lists, and they differ in units,
 * decimals and type names, so one cannot stand in for the other. The functions keep no state
 * beyond a constant table of known extensions.
 */
#include "core/file_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "core/text.h"

namespace kestrova {

// ---- result rows ----

std::string formatSize(std::int64_t n) {
  // Tested from the largest unit down, so 1536 falls through to "1.50 KB". Negative counts end in
  // the plain "Bytes" branch.
  if (n >= 1073741824) return fmt::format("{:.2f} GB", static_cast<double>(n) / 1073741824);
  if (n >= 1048576) return fmt::format("{:.2f} MB", static_cast<double>(n) / 1048576);
  if (n < 1024) return fmt::format("{} Bytes", n);
  return fmt::format("{:.2f} KB", static_cast<double>(n) / 1024);
}

std::string getFileType(const std::string& path, bool isDir) {
  if (isDir) return "Folder";
  std::string ext;
  // Scans back from the end and stops at either kind of slash, so a dot in a folder name is not
  // taken for an extension: "a.b/c" gives "File".
  for (size_t i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    if (c == '/' || c == '\\') break;
    if (c == '.') {
      // The dot stays in and the case is folded to match the table, so "A.PNG" is an "Image"; an
      // unlisted "x.tar.gz" becomes "GZ File".
      ext = lowerUnicode(std::string_view(path).substr(i - 1));
      break;
    }
  }
  static const std::vector<std::pair<std::vector<std::string>, std::string>> kinds = {
      {{".go", ".js", ".py", ".css", ".java", ".html"}, "Source Code File"},
      {{".md", ".txt"}, "Text Document"},
      {{".pdf"}, "PDF Document"},
      {{".png", ".jpg", ".jpeg", ".gif"}, "Image"},
      {{".exe", ".msi"}, "Application"},
      {{".doc", ".docx"}, "Word Document"},
  };
  for (const auto& [exts, type] : kinds)
    if (std::find(exts.begin(), exts.end(), ext) != exts.end()) return type;
  if (ext.empty()) return "File";
  return asciiUpper(ext.substr(1)) + " File";
}

std::string capitalize(const std::string& s) {
  if (s.empty()) return s;
  char32_t cp;
  size_t n = decodeUtf8(s, 0, &cp);
  // The first character may span several bytes; text that does not decode comes back unchanged.
  if (n == 0) return s;
  std::string up;
  appendUtf8(up, upperRune(cp));
  return up + s.substr(n);
}

// ---- recent lists ----

std::string formatFileSize(std::int64_t size) {
  constexpr std::int64_t unit = 1024;
  if (size < unit) return fmt::format("{} B", size);
  std::int64_t div = unit;
  int exp = 0;
  // For 1572864, n starts at 1536, one pass makes div 1048576 and exp 1, and the result is "1.5
  // M". The largest 64-bit size stops at exp 5, the last letter.
  for (std::int64_t n = size / unit; n >= unit; n /= unit) {
    div *= unit;
    ++exp;
  }
  return fmt::format("{:.1f} {}", static_cast<double>(size) / static_cast<double>(div),
                     "KMGTPE"[exp]);
}

std::string getFileTypeStr(std::string_view nameOrPath, bool isDir, PathStyle style) {
  if (isDir) return "Folder";
  // Stays 0 when no separator is found, so a bare name is handled like a path's last part.
  size_t start = 0;
  for (size_t i = nameOrPath.size(); i > 0; --i) {
    if (isSeparator(nameOrPath[i - 1], style)) {
      start = i;
      break;
    }
  }
  std::string_view last = nameOrPath.substr(start);
  size_t dot = last.rfind('.');
  // "name." has a dot but nothing after it: no extension.
  if (dot == std::string_view::npos || dot + 1 == last.size()) return "File";
  std::string_view ext = last.substr(dot + 1);
  std::string upper;
  for (size_t i = 0; i < ext.size();) {
    char32_t cp = 0;
    size_t n = decodeUtf8(ext, i, &cp);
    if (n == 0) {  // not UTF-8: the byte stays as it is
      upper.push_back(ext[i]);
      ++i;
      continue;
    }
    appendUtf8(upper, upperRune(cp));
    i += n;
  }
  return upper + " File";
}

}  // namespace kestrova
