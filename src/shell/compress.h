// Compression of browser-mode replies. The bridge runs on loopback, where the
// bytes travel at memory speed: compressing pays only for text of modest size,
// and only with a fast setting. File bytes (the local file route, previews and
// icons as data URLs) are already compressed or would gain nothing, and are
// never compressed; neither is anything large, whose compression would cost
// more time than sending it.
//
// The rule, applied by the bridge to every reply body it builds:
//   - the client lists gzip in Accept-Encoding (with a q above 0, or "*");
//   - the body is text: a text/* type, JSON, JavaScript, XML or SVG;
//   - it holds from kMinCompressed to kMaxCompressed bytes;
//   - it is not file bytes (the caller says so);
// then it goes out gzip-encoded at level 1 with Content-Encoding: gzip and
// Vary: Accept-Encoding; otherwise as it is.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace kestrova {

inline constexpr std::size_t kMinCompressed = 1024;
inline constexpr std::size_t kMaxCompressed = 1 << 20;

// Whether an Accept-Encoding header value admits gzip.
bool acceptsGzip(std::string_view acceptEncoding);

// Whether a body of this Content-Type and size is worth compressing (the type
// and size parts of the rule).
bool worthCompressing(std::string_view contentType, std::size_t size);

// The gzip stream of `data` at the fastest level.
Result<std::string> gzipFast(std::string_view data);

// The whole rule: the encoded body when the reply should be compressed, else
// nothing (an error of the compressor also answers nothing: the body then goes
// out as it is).
std::optional<std::string> compressedReply(std::string_view acceptEncoding, std::string_view contentType,
                                           std::string_view body, bool fileBytes);

}  // namespace kestrova
