// Icon locations. The shell names an icon as "path,index" (the path possibly in
// double quotes, the index possibly negative), and the icon extraction wants
// only the path. Pure text, so both path styles are tested on every machine.
#pragma once

#include <string>
#include <string_view>

#include "core/paths.h"

namespace kestrova {

namespace iconloc_detail {
inline bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
inline std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}
inline std::string_view trimQuotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}
}  // namespace iconloc_detail

// The path part of an icon location: white space and then double quotes are
// trimmed at both ends; a text after the last comma that is made only of
// digits and minus signs is an index and goes, with the comma and the blanks
// and quotes around the path. Any other text after the comma belongs to the
// path ("C:\dir,with,commas\file.txt" stays whole).
inline std::string stripIconIndex(std::string_view text) {
  using namespace iconloc_detail;
  std::string_view s = trimQuotes(trimBlanks(text));
  size_t comma = s.rfind(',');
  if (comma == std::string_view::npos) return std::string(s);
  std::string_view index = trimBlanks(s.substr(comma + 1));
  if (index.empty()) return std::string(s);
  for (char c : index)
    if ((c < '0' || c > '9') && c != '-') return std::string(s);
  return std::string(trimQuotes(trimBlanks(s.substr(0, comma))));
}

// The extension the icon fall-back asks for: what follows the last dot of the
// last path element, letter case as written; "" when there is none.
inline std::string iconExtension(std::string_view path, PathStyle style) {
  for (size_t i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    if (isSeparator(c, style)) break;
    if (c == '.') return std::string(path.substr(i));
  }
  return "";
}

}  // namespace kestrova
