#include "shell/gtk/scheme.h"

#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string_view>

#include "shell/assets.h"

namespace kestrova::gtkshell {
namespace {

// A bounded range larger than this is answered with its first part; the
// player asks again for the rest.
constexpr std::uint64_t kMaxRangeBytes = 16u << 20;

void finish(WebKitURISchemeRequest* req, GInputStream* stream, gint64 length, guint status,
            const char* reason, const std::string& contentType, SoupMessageHeaders* headers) {
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(resp, status, reason);
  webkit_uri_scheme_response_set_content_type(resp, contentType.c_str());
  // The page's fetch() reads its headers from here, not from the type above.
  if (!headers) headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", contentType.c_str());
  webkit_uri_scheme_response_set_http_headers(resp, headers);  // takes it
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
}

void finishText(WebKitURISchemeRequest* req, guint status, const char* reason, std::string body,
                SoupMessageHeaders* headers = nullptr) {
  gsize n = body.size();
  GInputStream* s = g_memory_input_stream_new_from_data(g_memdup2(body.data(), n), n, g_free);
  finish(req, s, static_cast<gint64>(n), status, reason, "text/plain; charset=utf-8", headers);
  g_object_unref(s);
}

std::string fileMime(const std::string& path) {
  std::string_view m = mimeFor(path);
  if (m != "application/octet-stream") return std::string(m);
  std::string out = "application/octet-stream";
  if (gchar* type = g_content_type_guess(path.c_str(), nullptr, 0, nullptr)) {
    if (gchar* mime = g_content_type_get_mime_type(type)) {
      out = mime;
      g_free(mime);
    }
    g_free(type);
  }
  return out;
}

void serveEmbedded(WebKitURISchemeRequest* req, const std::string& path) {
  const EmbeddedFile* f = findEmbedded(path);
  if (!f) {
    finishText(req, 404, "Not Found", "not found: " + path);
    return;
  }
  // Embedded data lives as long as the program: no copy.
  GInputStream* s = g_memory_input_stream_new_from_data(f->data.data(),
                                                        static_cast<gssize>(f->data.size()), nullptr);
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Cache-Control", "no-cache");
  finish(req, s, static_cast<gint64>(f->data.size()), 200, "OK", std::string(mimeFor(f->path)), h);
  g_object_unref(s);
}

std::string queryParam(const char* query, const char* name) {
  if (!query) return {};
  GHashTable* params = g_uri_parse_params(query, -1, "&", G_URI_PARAMS_NONE, nullptr);
  if (!params) return {};
  std::string out;
  if (auto* v = static_cast<const char*>(g_hash_table_lookup(params, name))) out = v;
  g_hash_table_unref(params);
  return out;
}

void serveLocalFile(WebKitURISchemeRequest* req, const char* query) {
  std::string path = queryParam(query, "path");
  if (path.empty() || path[0] != '/') {
    finishText(req, 400, "Bad Request", "an absolute path is required");
    return;
  }
  // Non-blocking open so that a FIFO put in place of the file cannot hang the
  // main thread; the type is checked on the opened descriptor.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    bool denied = errno == EACCES || errno == EPERM;
    finishText(req, denied ? 403 : 404, denied ? "Forbidden" : "Not Found",
               std::string(denied ? "not readable: " : "not found: ") + path);
    return;
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    finishText(req, 404, "Not Found", "not a regular file: " + path);
    return;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);

  std::string rangeHeader;
  if (SoupMessageHeaders* rh = webkit_uri_scheme_request_get_http_headers(req)) {
    if (const char* r = soup_message_headers_get_one(rh, "Range")) rangeHeader = r;
  }
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Accept-Ranges", "bytes");
  soup_message_headers_append(h, "Cache-Control", "no-cache");
  const std::string mime = fileMime(path);

  bool unsatisfiable = false;
  std::optional<ByteRange> range;
  if (!rangeHeader.empty()) range = parseRange(rangeHeader, size, &unsatisfiable);
  if (unsatisfiable) {
    ::close(fd);
    soup_message_headers_append(h, "Content-Range", ("bytes */" + std::to_string(size)).c_str());
    finishText(req, 416, "Range Not Satisfiable", "range not satisfiable", h);
    return;
  }
  if (!range) {
    GInputStream* s = g_unix_input_stream_new(fd, TRUE);
    finish(req, s, static_cast<gint64>(size), 200, "OK", mime, h);
    g_object_unref(s);
    return;
  }

  std::uint64_t first = range->first, last = range->last;
  const bool openEnded = rangeHeader.find('-') == rangeHeader.size() - 1;
  if (!openEnded && last - first + 1 > kMaxRangeBytes) last = first + kMaxRangeBytes - 1;
  GInputStream* s = nullptr;
  if (openEnded) {
    // From here to the end: stream it, the stream ends where the range does.
    ::lseek(fd, static_cast<off_t>(first), SEEK_SET);
    s = g_unix_input_stream_new(fd, TRUE);
  } else {
    std::uint64_t n = last - first + 1;
    char* buf = static_cast<char*>(g_malloc(n ? n : 1));
    std::uint64_t got = 0;
    while (got < n) {
      ssize_t r = ::pread(fd, buf + got, n - got, static_cast<off_t>(first + got));
      if (r <= 0) break;
      got += static_cast<std::uint64_t>(r);
    }
    ::close(fd);
    last = first + (got ? got : 1) - 1;
    if (got == 0) {
      g_free(buf);
      soup_message_headers_append(h, "Content-Range", ("bytes */" + std::to_string(size)).c_str());
      finishText(req, 416, "Range Not Satisfiable", "range not satisfiable", h);
      return;
    }
    s = g_memory_input_stream_new_from_data(buf, static_cast<gssize>(got), g_free);
  }
  std::string cr = "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                   std::to_string(size);
  soup_message_headers_append(h, "Content-Range", cr.c_str());
  finish(req, s, static_cast<gint64>(last - first + 1), 206, "Partial Content", mime, h);
  g_object_unref(s);
}

void onRequest(WebKitURISchemeRequest* req, gpointer) {
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(req), G_URI_FLAGS_ENCODED, nullptr);
  if (!uri) {
    finishText(req, 400, "Bad Request", "malformed address");
    return;
  }
  const char* host = g_uri_get_host(uri);
  gchar* path = g_uri_unescape_string(g_uri_get_path(uri), nullptr);
  if (!host || std::string_view(host) != "app" || !path) {
    finishText(req, 404, "Not Found", "unknown address");
  } else if (std::string_view(path) == "/bridge/file") {
    serveLocalFile(req, g_uri_get_query(uri));
  } else {
    serveEmbedded(req, path);
  }
  g_free(path);
  g_uri_unref(uri);
}

bool parseNumber(std::string_view s, std::uint64_t* out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

std::optional<ByteRange> parseRange(const std::string& header, std::uint64_t size,
                                    bool* unsatisfiable) {
  *unsatisfiable = false;
  std::string_view h(header);
  if (h.substr(0, 6) != "bytes=") return std::nullopt;
  h.remove_prefix(6);
  if (h.find(',') != std::string_view::npos) return std::nullopt;  // several ranges: whole file
  auto dash = h.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view a = h.substr(0, dash), b = h.substr(dash + 1);
  std::uint64_t first = 0, last = 0;
  if (a.empty()) {
    std::uint64_t n = 0;
    if (!parseNumber(b, &n)) return std::nullopt;
    if (n == 0 || size == 0) {
      *unsatisfiable = true;
      return std::nullopt;
    }
    n = std::min(n, size);
    return ByteRange{size - n, size - 1};
  }
  if (!parseNumber(a, &first)) return std::nullopt;
  if (b.empty()) last = size ? size - 1 : 0;
  else if (!parseNumber(b, &last) || last < first) return std::nullopt;
  if (first >= size) {
    *unsatisfiable = true;
    return std::nullopt;
  }
  last = std::min(last, size - 1);
  return ByteRange{first, last};
}

void registerAppScheme(WebKitWebContext* ctx) {
  webkit_web_context_register_uri_scheme(ctx, kScheme, onRequest, nullptr, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(sec, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, kScheme);
}

}  // namespace kestrova::gtkshell
