#include "app/update/transfer.h"

#include "core/text.h"
#include "platform/folders.h"

namespace kestrova {

std::optional<UrlParts> splitUrl(std::string_view url) { return platform::SplitUrl(url); }

// Certificates are always verified; the only plain-http addresses accepted are
// loopback ones, which is where the tests run their fake release server. A
// remote http address (or a redirect to one) is refused outright.
bool urlAllowed(std::string_view url) {
  auto parts = splitUrl(url);
  if (!parts) return false;
  if (parts->scheme == "https") return true;
  return parts->scheme == "http" && isLoopbackHost(parts->host);
}

std::string releasesApiBase() {
  auto v = platform::GetEnv("KESTROVA_RELEASES_API");
  std::string base = v && !v->empty() ? *v : kDefaultReleasesApi;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// GET with redirects followed by hand, so that every address on the way
// passes `urlAllowed`.
Error httpGet(std::string url, const Transfer& t, const std::vector<std::string>& headers) {
  for (int hop = 0; hop <= 10; ++hop) {
    if (!urlAllowed(url)) return Error::make("refusing address that is neither https nor loopback: " + url);
    platform::HttpRequest req;
    req.url = url;
    req.headers = headers;
    req.userAgent = std::string("kestrova-updater/") + kCurrentVersion;
    req.connectTimeoutSeconds = kConnectTimeoutSeconds;
    req.totalTimeoutSeconds = t.totalTimeoutSeconds;
    req.stallSeconds = kStallSeconds;
    req.maxBytes = t.maxBytes;
    req.ctx = t.ctx;
    req.sink = t.sink;
    auto answer = platform::HttpGetOnce(req);
    if (!answer.ok()) return answer.err;
    long code = answer.value.status;
    if (code >= 300 && code < 400) {
      if (answer.value.location.empty())
        return Error::make("GET " + url + ": HTTP " + std::to_string(code) + " without a location");
      url = answer.value.location;
      continue;
    }
    if (code < 200 || code >= 300) return Error::make("GET " + url + ": HTTP " + std::to_string(code));
    return {};
  }
  return Error::make("GET " + url + ": too many redirects");
}

Result<std::string> fetchText(const std::string& url, std::size_t maxBytes, const Context* ctx,
                              const std::vector<std::string>& headers) {
  std::string out;
  Transfer t;
  t.maxBytes = maxBytes;
  t.totalTimeoutSeconds = kApiTimeoutSeconds;
  t.ctx = ctx;
  t.sink = [&](std::string_view chunk) {
    out.append(chunk);
    return Error();
  };
  if (auto err = httpGet(url, t, headers)) return err;
  return out;
}

Result<DetectedRelease> detectLatestRelease(const std::string& apiBase, const std::string& repo,
                                            const Context* ctx) {
  // The newest hundred releases; older ones cannot be the highest offered
  // version unless a hundred newer releases all lack this platform's asset.
  std::string url = apiBase + "/repos/" + repo + "/releases?per_page=100";
  auto text = fetchText(url, kMaxApiResponse, ctx,
                        {"Accept: application/vnd.github+json", "X-GitHub-Api-Version: 2022-11-28"});
  if (text.err) return text.err;
  json doc = parseJson(text.value);
  if (doc.is_discarded()) return Error::make("releases answer is not valid JSON");
  return pickLatestRelease(doc);
}

}  // namespace kestrova
