/*
 * Takes paths apart and puts them together purely as text, without asking the file system.
 * volumeNameLen finds the drive or share prefix, and cleanPath, baseName and parentDir work on
 * what follows it. deriveRow converts to slash form first and derives its other values from that,
 * whereas getRoot, joinPath and childPath leave the separators they are given as they are.
 */
#include "core/paths.h"

#include <vector>

#include "core/text.h"

namespace kestrova {

bool isSeparator(char c, PathStyle style) {
  return c == '/' || (style == PathStyle::Windows && c == '\\');
}

std::string toSlash(std::string_view path, PathStyle style) {
  std::string out(path);
  if (style == PathStyle::Windows)
    for (char& c : out)
      if (c == '\\') c = '/';
  return out;
}

size_t volumeNameLen(std::string_view p, PathStyle style) {
  if (style == PathStyle::Posix) return 0;
  if (p.size() >= 2 && p[1] == ':' &&
      ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z')))
    return 2;
  // Network share: two separators, a host, a separator, a share name.
  if (p.size() >= 5 && isSeparator(p[0], style) && isSeparator(p[1], style) &&
      !isSeparator(p[2], style) && p[2] != '.') {
    // p[2] is already known to belong to the host. In "//srv/share/x" the host ends at 5, the
    // share name starts at 6 and the result is 11.
    size_t n = 3;
    while (n < p.size() && !isSeparator(p[n], style)) ++n;
    // A host alone, or one followed by an empty share name, is no volume.
    if (n >= p.size()) return 0;
    ++n;
    if (n >= p.size() || isSeparator(p[n], style)) return 0;
    while (n < p.size() && !isSeparator(p[n], style)) ++n;
    return n;
  }
  return 0;
}

std::string cleanPath(std::string_view path, PathStyle style) {
  size_t vol = volumeNameLen(path, style);
  std::string volume = toSlash(path.substr(0, vol), style);
  std::string_view rest = path.substr(vol);
  bool rooted = !rest.empty() && isSeparator(rest[0], style);
  // Used as a stack of the elements kept so far; the views point into path, so nothing is copied
  // until the output is built.
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && isSeparator(rest[i], style)) ++i;
    size_t j = i;
    while (j < rest.size() && !isSeparator(rest[j], style)) ++j;
    if (j > i) {
      std::string_view e = rest.substr(i, j - i);
      if (e == ".") {
      } else if (e == "..") {
        // With no element left to remove, ".." is dropped below a root and kept in a relative
        // path: "/../a" gives "/a", and "a/../../b" gives "../b".
        if (!parts.empty() && parts.back() != "..") parts.pop_back();
        else if (!rooted) parts.push_back(e);
      } else {
        parts.push_back(e);
      }
    }
    i = j;
  }
  std::string out = volume;
  if (rooted) out.push_back('/');
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out.push_back('/');
    out.append(parts[k]);
  }
  if (out.empty()) return ".";
  // "C:" without a separator means the current folder of that drive, so it becomes "C:." and is
  // not turned into the root "C:/".
  if (out == volume && !rooted) out.push_back('.');
  return out;
}

namespace {
std::string_view stripTrailing(std::string_view p, PathStyle style) {
  size_t vol = volumeNameLen(p, style);
  // A rooted path keeps its one root separator.
  while (p.size() > vol + 1 && isSeparator(p.back(), style)) p.remove_suffix(1);
  return p;
}
}  // namespace

std::string baseName(std::string_view path, PathStyle style) {
  if (path.empty()) return ".";
  while (!path.empty() && isSeparator(path.back(), style)) path.remove_suffix(1);
  // The volume goes after the trailing separators, so "C:/" shrinks to "C:" and then to nothing,
  // which is the bare root case below.
  path.remove_prefix(volumeNameLen(path, style));
  size_t i = path.size();
  while (i > 0 && !isSeparator(path[i - 1], style)) --i;
  path.remove_prefix(i);
  if (path.empty()) return style == PathStyle::Windows ? "\\" : "/";
  return std::string(path);
}

std::string parentDir(std::string_view path, PathStyle style) {
  path = stripTrailing(path, style);
  size_t vol = volumeNameLen(path, style);
  std::string volume = toSlash(path.substr(0, vol), style);
  std::string_view rest = path.substr(vol);
  size_t i = rest.size();
  while (i > 0 && !isSeparator(rest[i - 1], style)) --i;
  if (i == 0) {
    // No separator after the volume: a bare volume is its own parent, a
    // relative name lives in ".".
    if (vol > 0) return volume + "/";
    return ".";
  }
  // The slice keeps its last separator so that a root survives the clean-up: "C:/a" leaves "/" and
  // gives "C:/", while "/a/b" leaves "/a/" and gives "/a".
  std::string dir = cleanPath(rest.substr(0, i), style);
  return volume + dir;
}

std::string extensionOf(std::string_view filename, PathStyle style) {
  for (size_t i = filename.size(); i > 0; --i) {
    char c = filename[i - 1];
    if (isSeparator(c, style)) return {};
    if (c == '.') return lowerUnicode(filename.substr(i));
  }
  return {};
}

RowValues deriveRow(std::string_view path, PathStyle style) {
  RowValues r;
  r.path = toSlash(path, style);
  r.filename = baseName(r.path, style);
  r.extension = extensionOf(r.filename, style);
  r.directory = parentDir(r.path, style);
  r.normalizedFilename = NormalizeFilename(r.filename);
  return r;
}

std::string getRoot(std::string_view path, PathStyle style,
                    const std::vector<std::string>& drives) {
  if (style == PathStyle::Windows) {
    size_t vol = volumeNameLen(path, style);
    return vol > 0 ? std::string(path.substr(0, vol)) : std::string("\\");
  }
  const std::string* best = nullptr;
  size_t bestLen = 0;
  for (const auto& d : drives) {
    std::string_view dv = d;
    // "/media/usb/" and "/media/usb" name the same folder; "/" stays "/".
    while (dv.size() > 1 && dv.back() == '/') dv.remove_suffix(1);
    if (dv.empty()) continue;
    bool covers;
    if (dv == "/") {
      covers = !path.empty() && path.front() == '/';
    } else {
      // The prefix must end where an element ends, so "/media/usb" does not cover "/media/usb2/x".
      covers = path.substr(0, dv.size()) == dv &&
               (path.size() == dv.size() || path[dv.size()] == '/');
    }
    // Lengths are compared without trailing slashes, and the first of two equally long entries
    // wins; best still points to the entry as the list spells it.
    if (covers && (!best || dv.size() > bestLen)) {
      best = &d;
      bestLen = dv.size();
    }
  }
  return best ? *best : std::string("/");
}

std::string joinPath(std::string_view a, std::string_view b, PathStyle style) {
  // An empty first piece returns b whole, including any separators at its start.
  if (a.empty()) return std::string(b);
  std::string out(a);
  if (!isSeparator(out.back(), style)) out.push_back(style == PathStyle::Windows ? '\\' : '/');
  while (!b.empty() && isSeparator(b.front(), style)) b.remove_prefix(1);
  out.append(b);
  return out;
}

std::string childPath(std::string_view dir, std::string_view name, PathStyle style) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out.append(dir);
  // An empty folder counts as having no separator: in POSIX style the name "x" then gives "/x",
  // where joinPath would give "x".
  if (out.empty() || !isSeparator(out.back(), style))
    out.push_back(style == PathStyle::Windows ? '\\' : '/');
  out.append(name);
  return out;
}

bool atOrBelowPath(std::string_view path, std::string_view dir, PathStyle style) {
  std::string p = toSlash(path, style), d = toSlash(dir, style);
  if (p == d) return true;
  if (d.empty() || p.size() <= d.size() || p.compare(0, d.size(), d) != 0) return false;
  // After the common prefix a new element must begin, unless dir itself ends in a slash: "/"
  // covers "/a", and "/a" covers "/a/b" but not "/ab".
  return d.back() == '/' || p[d.size()] == '/';
}

}  // namespace kestrova
