// File preview: what the UI's preview pane needs to show a file without
// another program. The kind is chosen by the extension alone: images and PDFs
// of up to 20 MiB travel whole as Base64 data URLs (SVG images as
// "image/svg+xml", others by their content), text and source files as their first
// 10,240 bytes, videos as a file URL (the file is not read); everything else,
// and every failure, answers "unsupported" with a short reason in "error".
// `App::GetFilePreview` is the bound method; the pieces below are exposed for
// tests.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "app/app.h"
#include "core/paths.h"

namespace kestrova::preview {

// Bytes of a text preview; a longer file is cut there, by bytes.
inline constexpr std::size_t kTextBytes = 10240;
// Largest image or PDF sent whole; a larger one answers "unsupported" with
// "File is too large to preview.".
inline constexpr std::size_t kMaxWholeBytes = 20u << 20;
// Bytes that content sniffing looks at.
inline constexpr std::size_t kSniffBytes = 512;

// The whole preview of one path (what the bound method answers).
FilePreview build(const std::string& path);

// The MIME type that content sniffing gives the first 512 bytes of `data`:
// the image signatures, "<?xml" after optional white space, then plain text
// when no byte is a binary one, else "application/octet-stream".
std::string sniffContentType(std::string_view data);

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string base64(std::string_view data);

// The extension as the preview compares it: from the last dot after the last
// separator of `style`, dot included, ASCII lower case; "" when there is none.
std::string previewExtension(std::string_view path, PathStyle style = kNativeStyle);

// The file URL of an absolute path. Windows paths are written as they are
// ("file://C:\Videos\clip.mkv"); POSIX paths are percent-encoded byte by byte
// except for unreserved characters, "/" and the delimiters that a path may
// hold ("file:///home/a%20b.mp4").
std::string fileUrl(std::string_view absPath, PathStyle style = kNativeStyle);

}  // namespace kestrova::preview
