/*
 * Answers a request for one file on disk with a reply that the transport then sends.
 * serveLocalFile checks the path, opens the file, takes its size from the open handle, and lets
 * parseRange turn the Range header into offsets fitted to that size. Refusals are plain text lines
 * built by textReply. A success carries the open file with an offset and a length, and reads none
 * of its bytes here.
 */
#include "shell/local_file.h"

#include <algorithm>
#include <charconv>

#include "core/paths.h"
#include "shell/assets.h"

namespace kestrova {
namespace {

bool parseNumber(std::string_view s, std::uint64_t* out) {
  // from_chars accepts no sign or space for an unsigned type and reports overflow through ec. The
  // end check refuses leftovers, so "12x" fails instead of becoming 12.
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && p == s.data() + s.size();
}

bool isAbsolute(std::string_view path) {
  if (path.empty()) return false;
  if (kNativeStyle == PathStyle::Posix) return path.front() == '/';
  // Outside Posix a volume alone is not enough: a separator must follow it, so "C:\a" passes while
  // "C:a", which depends on the drive's current folder, does not.
  size_t vol = volumeNameLen(path, kNativeStyle);
  return vol > 0 && vol < path.size() && isSeparator(path[vol], kNativeStyle);
}

LocalFileReply textReply(int status, const char* reason, std::string text) {
  LocalFileReply r;
  r.status = status;
  r.reason = reason;
  r.contentType = "text/plain; charset=utf-8";
  r.text = std::move(text) + "\n";
  r.headers = {{"Content-Type", r.contentType}, {"Cache-Control", "no-cache"},
               {"X-Content-Type-Options", "nosniff"}};
  return r;
}

}  // namespace

std::optional<ByteRange> parseRange(const std::string& header, std::uint64_t size, bool* unsatisfiable) {
  *unsatisfiable = false;
  std::string_view h(header);
  if (h.substr(0, 6) != "bytes=") return std::nullopt;
  h.remove_prefix(6);
  if (h.find(',') != std::string_view::npos) return std::nullopt;  // several ranges: whole file
  auto dash = h.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  // The split is at the first dash, so "5--3" leaves "-3" for b, which parseNumber refuses.
  std::string_view a = h.substr(0, dash), b = h.substr(dash + 1);
  std::uint64_t first = 0, last = 0;
  if (a.empty()) {
    std::uint64_t n = 0;
    if (!parseNumber(b, &n)) return std::nullopt;
    if (n == 0 || size == 0) {
      *unsatisfiable = true;
      return std::nullopt;
    }
    // A suffix longer than the file means the whole file: "bytes=-500" on 200 bytes gives 0-199,
    // on 1000 bytes 500-999.
    n = std::min(n, size);
    return ByteRange{size - n, size - 1};
  }
  if (!parseNumber(a, &first)) return std::nullopt;
  if (b.empty()) last = size ? size - 1 : 0;
  else if (!parseNumber(b, &last) || last < first) return std::nullopt;
  // This also catches size 0, so the subtraction below cannot wrap.
  if (first >= size) {
    *unsatisfiable = true;
    return std::nullopt;
  }
  last = std::min(last, size - 1);
  return ByteRange{first, last};
}

LocalFileReply serveLocalFile(const std::string& path, const std::string& rangeHeader) {
  if (!isAbsolute(path)) return textReply(400, "Bad Request", "an absolute path is required");
  auto opened = platform::File::openRead(path);
  if (!opened.ok()) {
    if (opened.err.isPermissionDenied()) return textReply(403, "Forbidden", "not readable: " + path);
    return textReply(404, "Not Found", "not found: " + path);
  }
  auto st = opened.value.stat();
  if (!st.ok() || st.value.kind != platform::FileKind::File)
    return textReply(404, "Not Found", "not a regular file: " + path);
  const auto size = static_cast<std::uint64_t>(st.value.size);

  LocalFileReply r;
  r.contentType = std::string(mimeFor(path));
  r.headers = {{"Content-Type", r.contentType},
               {"Accept-Ranges", "bytes"},
               {"Cache-Control", "no-cache"},
               {"X-Content-Type-Options", "nosniff"}};
  r.length = size;

  bool unsatisfiable = false;
  std::optional<ByteRange> range;
  if (!rangeHeader.empty() && size > 0) range = parseRange(rangeHeader, size, &unsatisfiable);
  if (unsatisfiable) {
    LocalFileReply refused = textReply(416, "Range Not Satisfiable", "range not satisfiable");
    refused.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return refused;
  }
  if (range) {
    // "bytes=A-" runs to the end; only a range with a chosen end is capped.
    const bool openEnded = rangeHeader.back() == '-';
    std::uint64_t last = range->last;
    // "bytes=100-99999999" on a larger file ends at 16777315, which is exactly kMaxRangeBytes
    // bytes. Content-Range below is built from this shortened end, so the client can see where to
    // continue.
    if (!openEnded && last - range->first + 1 > kMaxRangeBytes) last = range->first + kMaxRangeBytes - 1;
    r.status = 206;
    r.reason = "Partial Content";
    r.offset = range->first;
    r.length = last - range->first + 1;
    r.bounded = !openEnded;
    r.headers.emplace_back("Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                                std::to_string(last) + "/" + std::to_string(size));
  }
  // The handle that was checked is the one handed over, so replacing the path meanwhile does not
  // change what is sent.
  r.file = std::move(opened.value);
  return r;
}

}  // namespace kestrova
