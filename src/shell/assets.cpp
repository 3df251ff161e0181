/*
 * Finds embedded UI files by path and picks a Content-Type by file extension, both by binary
 * search over constant sorted tables, so concurrent calls need no lock. The bridge's serveAsset
 * passes a request path to findEmbedded, then the found file's own path to mimeFor, so a page
 * served for "/" is typed as index.html.
 */
#include "shell/assets.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "core/text.h"

namespace kestrova {

// Written by the build (cmake/embed_assets.cpp): the files sorted by path.
extern const EmbeddedFile kEmbeddedFiles[];
extern const std::size_t kEmbeddedFileCount;

const EmbeddedFile* embeddedFiles(std::size_t* count) {
  *count = kEmbeddedFileCount;
  return kEmbeddedFiles;
}

const EmbeddedFile* findEmbedded(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) path = "index.html";
  const EmbeddedFile* end = kEmbeddedFiles + kEmbeddedFileCount;
  const EmbeddedFile* it = std::lower_bound(
      kEmbeddedFiles, end, path, [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
  // lower_bound answers the first path not less than the wanted one, which may be a mere neighbour
  // or the end; only an exact, case-sensitive match counts.
  return it != end && it->path == path ? it : nullptr;
}

std::string_view mimeFor(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 40> kTypes{{
      {"aac", "audio/aac"},
      {"avi", "video/x-msvideo"},
      {"bmp", "image/bmp"},
      {"css", "text/css; charset=utf-8"},
      {"csv", "text/csv; charset=utf-8"},
      {"flac", "audio/flac"},
      {"gif", "image/gif"},
      {"htm", "text/html; charset=utf-8"},
      {"html", "text/html; charset=utf-8"},
      {"ico", "image/x-icon"},
      {"jpeg", "image/jpeg"},
      {"jpg", "image/jpeg"},
      {"js", "text/javascript; charset=utf-8"},
      {"json", "application/json"},
      {"m4a", "audio/mp4"},
      {"m4v", "video/mp4"},
      {"map", "application/json"},
      {"md", "text/markdown; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"mkv", "video/x-matroska"},
      {"mov", "video/quicktime"},
      {"mp3", "audio/mpeg"},
      {"mp4", "video/mp4"},
      {"oga", "audio/ogg"},
      {"ogg", "audio/ogg"},
      {"ogv", "video/ogg"},
      {"otf", "font/otf"},
      {"pdf", "application/pdf"},
      {"png", "image/png"},
      {"svg", "image/svg+xml"},
      {"tif", "image/tiff"},
      {"tiff", "image/tiff"},
      {"ttf", "font/ttf"},
      {"txt", "text/plain; charset=utf-8"},
      {"wasm", "application/wasm"},
      {"wav", "audio/wav"},
      {"webm", "video/webm"},
      {"webp", "image/webp"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
  }};
  // The search below needs sorted keys, so an entry added out of order fails the build. So does an
  // array size left too large, because the unfilled pairs at the end are empty and sort first.
  static_assert(std::is_sorted(kTypes.begin(), kTypes.end()));
  auto slash = path.find_last_of('/');
  // Only the last path segment is searched for a dot: "v1.2/LICENSE" has no extension, rather than
  // "2/LICENSE".
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  // The table's keys are lower case, so "LOGO.PNG" is looked up as "png". A name ending in a dot
  // gives "", which equals no key and falls through to the default.
  std::string ext = asciiLower(name.substr(dot + 1));
  auto it = std::lower_bound(kTypes.begin(), kTypes.end(), std::string_view(ext),
                             [](const auto& entry, std::string_view e) { return entry.first < e; });
  if (it != kTypes.end() && it->first == ext) return it->second;
  return "application/octet-stream";
}

}  // namespace kestrova
