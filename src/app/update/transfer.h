// The updater's network side: HTTP GET through the system's client
// (platform/http.h) with the address rule, and
// the detection of the latest release through the releases API.
//
// Transport: certificate and host verification always on. Plain http is
// accepted only for loopback hosts (the tests' fake release server); every
// other address, redirects included, must be https. Redirects are followed by
// hand so that every address on the way passes the rule. The API base address
// is GitHub's unless KESTROVA_RELEASES_API names another.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/update/release.h"
#include "core/context.h"
#include "core/error.h"
#include "core/text.h"
#include "platform/http.h"

namespace kestrova {

// https anywhere; http only to a loopback host (127.0.0.0/8, ::1, localhost:
// isLoopbackHost of core/text.h).
bool urlAllowed(std::string_view url);

// The releases API base: KESTROVA_RELEASES_API, else GitHub's.
std::string releasesApiBase();

// Asks the releases API of `repo` (owner/name) and picks the latest release.
// `ctx` (may be null) aborts the transfer when cancelled.
Result<DetectedRelease> detectLatestRelease(const std::string& apiBase, const std::string& repo,
                                            const Context* ctx);

// The parts of an address the rules look at; nothing for a malformed one.
using UrlParts = platform::UrlParts;
std::optional<UrlParts> splitUrl(std::string_view url);

// One GET: the body of the final 2xx answer goes to `sink` chunk by chunk.
struct Transfer {
  std::size_t maxBytes = 0;
  long totalTimeoutSeconds = 0;  // 0: no total limit (the stall limit still applies)
  const Context* ctx = nullptr;  // cancelling it aborts with Error::canceled()
  std::function<Error(std::string_view)> sink;
};
Error httpGet(std::string url, const Transfer& t, const std::vector<std::string>& headers);

// A whole answer of at most `maxBytes`, within the API time limit.
Result<std::string> fetchText(const std::string& url, std::size_t maxBytes, const Context* ctx,
                              const std::vector<std::string>& headers = {});

}  // namespace kestrova
