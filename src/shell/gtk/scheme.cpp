/*
 * Answers the web view's requests for the custom scheme, from embedded data or from a local file.
 * onRequest splits the address and picks the route by host and path; the route prepares a body
 * stream and headers, and finish() hands them to WebKit. Each request must reach finish() exactly
 * once, error answers included, or the page would be left waiting. Headers pass to finish() for
 * good, while each caller drops its own reference to the stream.
 */
#include "shell/gtk/scheme.h"

#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <unistd.h>

#include <string_view>

#include "shell/assets.h"
#include "shell/local_file.h"

namespace kestrova::gtkshell {
namespace {

// Takes ownership of headers, so a caller must not use or free them afterwards. The stream is only
// borrowed: the response holds its own reference, and WebKit may read from it after this returns.
void finish(WebKitURISchemeRequest* req, GInputStream* stream, gint64 length, guint status,
            const char* reason, const std::string& contentType, SoupMessageHeaders* headers) {
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(resp, status, reason);
  webkit_uri_scheme_response_set_content_type(resp, contentType.c_str());
  // The page's fetch() reads its headers from here, not from the type above.
  if (!headers) headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Replacing instead of appending leaves one Content-Type, whatever the caller's headers already
  // hold.
  soup_message_headers_replace(headers, "Content-Type", contentType.c_str());
  webkit_uri_scheme_response_set_http_headers(resp, headers);  // takes it
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
}

void finishText(WebKitURISchemeRequest* req, guint status, const char* reason, std::string body,
                SoupMessageHeaders* headers = nullptr) {
  gsize n = body.size();
  // The body is copied because the string dies with this call, while WebKit reads the stream
  // later; g_free releases the copy with the stream.
  GInputStream* s = g_memory_input_stream_new_from_data(g_memdup2(body.data(), n), n, g_free);
  finish(req, s, static_cast<gint64>(n), status, reason, "text/plain; charset=utf-8", headers);
  g_object_unref(s);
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
  // no-cache lets WebKit keep a copy but makes it ask again before using it.
  soup_message_headers_append(h, "Cache-Control", "no-cache");
  finish(req, s, static_cast<gint64>(f->data.size()), 200, "OK", std::string(mimeFor(f->path)), h);
  g_object_unref(s);
}

std::string queryParam(const char* query, const char* name) {
  if (!query) return {};
  // Splits at "&" first and decodes the escapes afterwards, so path=%2Ftmp%2Fa%26b.png gives
  // "/tmp/a&b.png". With no flags set a "+" stays a plus, as a file name needs. A missing name
  // gives an empty string, just like an empty value.
  GHashTable* params = g_uri_parse_params(query, -1, "&", G_URI_PARAMS_NONE, nullptr);
  if (!params) return {};
  std::string out;
  if (auto* v = static_cast<const char*>(g_hash_table_lookup(params, name))) out = v;
  g_hash_table_unref(params);
  return out;
}

// The local-file route (shell/local_file.h decides the answer). A body of a
// bounded range is read into memory (at most kMaxRangeBytes); a body that runs
// to the end of the file is streamed from the open file.
void serveFileRoute(WebKitURISchemeRequest* req, const char* query) {
  std::string rangeHeader;
  if (SoupMessageHeaders* rh = webkit_uri_scheme_request_get_http_headers(req)) {
    if (const char* r = soup_message_headers_get_one(rh, "Range")) rangeHeader = r;
  }
  LocalFileReply r = serveLocalFile(queryParam(query, "path"), rangeHeader);
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Content-Type is left out here because finish() sets it from the type it is given.
  for (const auto& [name, value] : r.headers)
    if (name != "Content-Type") soup_message_headers_append(h, name.c_str(), value.c_str());
  if (!r.hasFile()) {
    finishText(req, static_cast<guint>(r.status), r.reason.c_str(), r.text, h);
    return;
  }
  GInputStream* s = nullptr;
  if (r.bounded) {
    // g_malloc(0) returns null, so an empty range still gets one byte.
    char* buf = static_cast<char*>(g_malloc(r.length ? r.length : 1));
    std::uint64_t got = 0;
    // One read may bring less than asked: for 1000 bytes, a first read of 600 is followed by one
    // for 400 at offset + 600. A failed read or the end of the file has to leave the loop, since
    // got would no longer grow.
    while (got < r.length) {
      auto n = r.file.readAt(r.offset + got, buf + got, r.length - got);
      if (!n.ok() || n.value == 0) break;
      got += n.value;
    }
    s = g_memory_input_stream_new_from_data(buf, static_cast<gssize>(got), g_free);
  } else {
    // The descriptor was opened without waiting; the stream reads blocking,
    // from the range's first byte.
    int fd = static_cast<int>(r.file.release());
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    ::lseek(fd, static_cast<off_t>(r.offset), SEEK_SET);
    // TRUE makes the stream close the descriptor, so nothing here does.
    s = g_unix_input_stream_new(fd, TRUE);
  }
  finish(req, s, static_cast<gint64>(r.length), static_cast<guint>(r.status), r.reason.c_str(), r.contentType, h);
  g_object_unref(s);
}

void onRequest(WebKitURISchemeRequest* req, gpointer) {
  // The parts stay percent-encoded, so that path and query are each decoded once, later. Decoding
  // here would turn a %26 inside a file name into a separator for queryParam().
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(req), G_URI_FLAGS_ENCODED, nullptr);
  if (!uri) {
    finishText(req, 400, "Bad Request", "malformed address");
    return;
  }
  const char* host = g_uri_get_host(uri);
  // Gives null for a broken escape or an encoded NUL byte, which is answered with 404 below;
  // g_free accepts that null.
  gchar* path = g_uri_unescape_string(g_uri_get_path(uri), nullptr);
  if (!host || std::string_view(host) != "app" || !path) {
    finishText(req, 404, "Not Found", "unknown address");
  } else if (std::string_view(path) == kLocalFileRoute) {
    serveFileRoute(req, g_uri_get_query(uri));
  } else {
    serveEmbedded(req, path);
  }
  g_free(path);
  g_uri_unref(uri);
}

}  // namespace

// Call this before the view loads its first address on ctx, as buildWindow does. The secure mark
// keeps WebKit from treating the page as insecure content, and the CORS mark lets the scheme take
// part in cross-origin requests.
void registerAppScheme(WebKitWebContext* ctx) {
  webkit_web_context_register_uri_scheme(ctx, kScheme, onRequest, nullptr, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(sec, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, kScheme);
}

}  // namespace kestrova::gtkshell
