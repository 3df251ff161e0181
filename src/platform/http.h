// The system's HTTP client for the updater: address parsing and one GET
// without following redirects (the caller follows them, so that every address
// on the way passes its rules). TLS certificates and host names are always
// verified by the system's own trust store.
//
// Linux: libcurl. Windows: WinHTTP.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace kestrova::platform {

// The parts of an absolute address the updater's rules look at; nothing for
// a malformed one. The scheme and host come lower-cased, the path starts with
// "/" ("/" when the address has none).
struct UrlParts {
  std::string scheme;
  std::string host;
  std::string path;
};
std::optional<UrlParts> SplitUrl(std::string_view url);

struct HttpRequest {
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string userAgent;
  long connectTimeoutSeconds = 15;
  long totalTimeoutSeconds = 0;  // 0: none
  long stallSeconds = 60;        // slower than 1 KiB/s for this long ends it
  std::size_t maxBytes = 0;
  const Context* ctx = nullptr;  // cancelling it ends the transfer with Error::canceled()
  // Receives the body of a 2xx answer chunk by chunk; an error ends the transfer with it.
  std::function<Error(std::string_view)> sink;
};

struct HttpAnswer {
  long status = 0;
  std::string location;  // of a 3xx answer, resolved against the request's address
};

// One GET. Errors: the transport's ("GET URL: reason"), "GET URL: answer
// larger than N bytes", the sink's own, Error::canceled().
Result<HttpAnswer> HttpGetOnce(const HttpRequest& req);

}  // namespace kestrova::platform
