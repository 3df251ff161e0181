// The UI's built files, compiled into the executable. The build embeds
// frontend/dist when it exists, else the small fallback page in
// src/shell/fallback/; both transports serve them from here, so the program
// needs no files next to it.
#pragma once

#include <cstddef>
#include <string_view>

namespace kestrova {

struct EmbeddedFile {
  std::string_view path;  // relative to the UI folder, '/'-separated, no leading '/'
  std::string_view data;
};

// The file at `path` ("assets/app.js" or "/assets/app.js"; "" and "/" name
// index.html), or null when there is none. A query or fragment is not part of
// the path: callers strip it.
const EmbeddedFile* findEmbedded(std::string_view path);

// Every embedded file, sorted by path.
const EmbeddedFile* embeddedFiles(std::size_t* count);

// The Content-Type for a file name by its extension (text types carry
// charset=utf-8); application/octet-stream for an unknown one.
std::string_view mimeFor(std::string_view path);

}  // namespace kestrova
