// The local-file route of both transports: GET /bridge/file?path=ABS answers a
// regular file on this machine by absolute path, so the page can show media
// and PDFs without loading file:// addresses. The window serves it through its
// custom scheme, browser mode under its token; both take the answer from
// `serveLocalFile` and only carry it.
//
// Rules:
// - the path must be absolute (400 otherwise); a path that does not exist, a
//   folder, a pipe or a device answers 404, one the system refuses 403;
// - the file is opened without waiting (a pipe put in its place cannot hang
//   the server) and everything below is decided on that open file;
// - Content-Type by the file's extension (mimeFor), Accept-Ranges: bytes,
//   Cache-Control: no-cache, X-Content-Type-Options: nosniff;
// - one byte range ("bytes=A-B", "bytes=A-", "bytes=-N") answers 206 with
//   Content-Range; a bounded range longer than kMaxRangeBytes is answered with
//   its first kMaxRangeBytes (the player asks again for the rest); a range
//   wholly past the end answers 416 with "Content-Range: bytes */SIZE"; a
//   header that is not one such range (several ranges, another unit, bad
//   numbers) is ignored and the whole file is sent, as HTTP allows; an empty
//   file is always sent whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace kestrova {

inline constexpr const char* kLocalFileRoute = "/bridge/file";
inline constexpr std::uint64_t kMaxRangeBytes = 16u << 20;

// One byte range of a Range header against a file of `size` bytes: [first, last].
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};
// Parses "bytes=A-B", "bytes=A-" and "bytes=-N" (a single range), fitted to
// the file. Nothing for a header it cannot serve, with `unsatisfiable` set
// when the range lies outside the file.
std::optional<ByteRange> parseRange(const std::string& header, std::uint64_t size, bool* unsatisfiable);

struct LocalFileReply {
  int status = 200;
  std::string reason = "OK";
  // Every header of the answer, Content-Type included.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string contentType;
  // The body of an answer without a file (errors, 416): a line of text.
  std::string text;
  // The body of a 200 or 206: `length` bytes of `file` from `offset`.
  platform::File file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  // True for a range with an end the client chose: the body is at most
  // kMaxRangeBytes. False for a body that runs to the end of the file.
  bool bounded = false;

  bool hasFile() const { return file.isOpen(); }
};

// The answer for `path` (the decoded query parameter) and the request's Range
// header ("" when none).
LocalFileReply serveLocalFile(const std::string& path, const std::string& rangeHeader);

}  // namespace kestrova
