/*
 * Decides whether a reply body goes out gzip-encoded and, if so, builds the encoded bytes in
 * memory. compressedReply ties the steps together: it tests the body's type and size, then the
 * client's header, and runs the compressor only when both agree. The functions keep no state
 * between calls, and a refusal and a compressor error look the same to its caller.
 */
#include "shell/compress.h"

#include <zlib.h>

#include <climits>
#include <cstdlib>
#include <optional>

#include "core/text.h"

namespace kestrova {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The q value of one Accept-Encoding element's parameters ("q=0.5"); 1 when
// none is given, 0 for a malformed one.
double qualityOf(std::string_view params) {
  while (!params.empty()) {
    size_t semi = params.find(';');
    std::string_view p = trim(params.substr(0, semi));
    params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
    // Spaces around "=" are accepted: "q = 0.5" leaves "= 0.5" here and "0.5" below. Other
    // parameters are skipped.
    if (p.size() < 2 || (p[0] != 'q' && p[0] != 'Q') || trim(p.substr(1)).rfind('=', 0) != 0) continue;
    // strtod needs a terminated string, which a view does not promise.
    std::string v(trim(trim(p.substr(1)).substr(1)));
    char* end = nullptr;
    double q = std::strtod(v.c_str(), &end);
    return end && *end == '\0' && !v.empty() ? q : 0;
  }
  return 1;
}

}  // namespace

bool acceptsGzip(std::string_view header) {
  // Kept apart so that a named gzip outranks "*" in either order: "gzip;q=0, *" sets gzip to 0 and
  // any to 1, and the answer is false.
  std::optional<double> gzip, any;
  while (!header.empty()) {
    size_t comma = header.find(',');
    std::string_view item = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    size_t semi = item.find(';');
    std::string_view coding = trim(item.substr(0, semi));
    double q = semi == std::string_view::npos ? 1 : qualityOf(item.substr(semi + 1));
    if (equalFoldAscii(coding, "gzip") || equalFoldAscii(coding, "x-gzip")) gzip = q;
    else if (coding == "*") any = q;
  }
  if (gzip) return *gzip > 0;
  return any && *any > 0;
}

bool worthCompressing(std::string_view contentType, std::size_t size) {
  if (size < kMinCompressed || size > kMaxCompressed) return false;
  std::string type = asciiLower(trim(contentType.substr(0, contentType.find(';'))));
  // An event stream has no final size and must reach the client message by message.
  if (type.rfind("text/", 0) == 0) return type != "text/event-stream";
  return type == "application/json" || type == "application/javascript" || type == "application/xml" ||
         type == "image/svg+xml" || type == "application/manifest+json";
}

Result<std::string> gzipFast(std::string_view data) {
  // zlib counts in uInt; half its range leaves room for the output bound, which exceeds the input
  // size.
  if (data.size() > UINT_MAX / 2) return Error::make("gzip: the data is too large");
  z_stream zs{};
  // 15 window bits + 16: a gzip header and trailer around the deflate stream.
  if (deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return Error::make("gzip: cannot start the compressor");
  std::string out;
  // With room for the worst case, a single Z_FINISH call can complete the stream.
  out.resize(deflateBound(&zs, static_cast<uLong>(data.size())));
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  // Frees the compressor on success and failure alike; total_out lives in zs itself and stays
  // readable.
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return Error::make("gzip: compression failed");
  out.resize(zs.total_out);
  return out;
}

std::optional<std::string> compressedReply(std::string_view acceptEncoding, std::string_view contentType,
                                           std::string_view body, bool fileBytes) {
  if (fileBytes || !worthCompressing(contentType, body.size()) || !acceptsGzip(acceptEncoding)) return std::nullopt;
  auto z = gzipFast(body);
  if (!z.ok()) return std::nullopt;
  return std::move(z.value);
}

}  // namespace kestrova
