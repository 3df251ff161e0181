// The wire rules of the local search service (service.h): its options, the
// replies of its handlers and the decoding of request bodies.
//
// Wire rules kept here:
// - Success: 200, application/json, one compact JSON object and "\n"; `<`,
//   `>` and `&` inside strings are written as \u003c, \u003e, \u0026. Search
//   answers {"results": [...], "status": "success"} with "results" first and
//   [] when nothing matched.
// - Errors: the status, text/plain; charset=utf-8, X-Content-Type-Options
//   nosniff, the message and "\n". Other paths: 404 "404 page not found".
// - Both paths answer OPTIONS with 200 and no body, other methods with 405
//   "Method not allowed", and carry Access-Control-Allow-Methods/-Headers on
//   every answer; Access-Control-Allow-Origin only when an origin is admitted
//   (KESTROVA_ALLOWED_ORIGIN), none by default.
// - Request bodies: at most kDaemonMaxBody bytes (413 above it); one JSON value
//   is read and anything after it ignored; keys match without regard to ASCII
//   letter case; unknown keys are skipped; null leaves a field empty; a value of
//   another type, nesting deeper than kDaemonMaxDepth or malformed JSON
//   (invalid UTF-8 included) is a 400 with the decoder's text.
// - Browsers are kept out: a request whose Host is not a loopback name (DNS
//   rebinding) answers 403, and so does a POST carrying an Origin other than
//   the admitted one. Programs that are not browsers send neither and are not
//   affected.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace kestrova {

inline constexpr int kDaemonPort = 54123;
// Requests are a few hundred bytes; 1 MiB leaves room for any real path.
inline constexpr std::size_t kDaemonMaxBody = 1 << 20;
inline constexpr int kDaemonMaxDepth = 1000;
// Worker threads grow on demand up to this many connections served at once:
// each connection holds one while it is open, so this is how many silent or
// idle clients it takes, renewed every keep-alive period, to make a new
// request wait.
inline constexpr std::size_t kDaemonMaxWorkers = 512;
// An idle keep-alive connection gives its worker back after this long.
inline constexpr int kDaemonKeepAliveSeconds = 1;
inline constexpr std::size_t kDaemonKeepAliveMaxRequests = 100;

struct DaemonOptions {
  std::string host = "127.0.0.1";
  int port = kDaemonPort;     // 0 picks a free port (tests)
  std::string allowedOrigin;  // "" admits no browser origin
};

// KESTROVA_SERVICE_PORT (when it is a port number) and KESTROVA_ALLOWED_ORIGIN.
DaemonOptions daemonOptionsFromEnv();

// One answer of a handler, before the HTTP layer adds the cross-origin headers.
struct DaemonReply {
  int status = 200;
  std::string contentType;  // "" for an empty body
  std::string body;
  bool isError = false;     // text/plain error (adds X-Content-Type-Options)

  static DaemonReply json(std::string body);
  static DaemonReply error(int status, std::string_view message);
  static DaemonReply empty();
};

// Decodes a request body into the named string fields (key names matched
// without regard to ASCII case). Fields not present stay as they are.
Error decodeDaemonBody(std::string_view body,
                       const std::vector<std::pair<std::string_view, std::string*>>& fields);

}  // namespace kestrova
