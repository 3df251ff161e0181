#include "app/update/transfer.h"

#include <curl/curl.h>

#include <charconv>
#include <memory>
#include <mutex>

#include "core/text.h"
#include "platform/folders.h"

namespace kestrova {

std::optional<UrlParts> splitUrl(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> h(curl_url(), curl_url_cleanup);
  if (!h) return std::nullopt;
  if (curl_url_set(h.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  UrlParts out;
  for (auto [part, dst] : {std::pair{CURLUPART_SCHEME, &out.scheme}, {CURLUPART_HOST, &out.host},
                           {CURLUPART_PATH, &out.path}}) {
    char* v = nullptr;
    if (curl_url_get(h.get(), part, &v, 0) != CURLUE_OK) return std::nullopt;
    *dst = v;
    curl_free(v);
  }
  return out;
}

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

namespace {

void curlGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TransferState {
  CURL* curl = nullptr;
  const Transfer* t = nullptr;
  std::size_t received = 0;
  Error sinkErr;
  bool tooLarge = false;
};

size_t onData(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<TransferState*>(user);
  size_t len = size * n;
  long code = 0;
  curl_easy_getinfo(s->curl, CURLINFO_RESPONSE_CODE, &code);
  if (code < 200 || code >= 300) return len;  // a redirect or error page: dropped
  s->received += len;
  if (s->received > s->t->maxBytes) {
    s->tooLarge = true;
    return 0;
  }
  if (auto err = s->t->sink(std::string_view(data, len))) {
    s->sinkErr = err;
    return 0;
  }
  return len;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* s = static_cast<TransferState*>(user);
  return s->t->ctx && s->t->ctx->done() ? 1 : 0;
}

}  // namespace

// GET with redirects followed by hand, so that every address on the way
// passes `urlAllowed`.
Error httpGet(std::string url, const Transfer& t, const std::vector<std::string>& headers) {
  curlGlobalInit();
  for (int hop = 0; hop <= 10; ++hop) {
    if (!urlAllowed(url)) return Error::make("refusing address that is neither https nor loopback: " + url);
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return Error::make("curl_easy_init failed");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> list(nullptr, curl_slist_free_all);
    for (const auto& h : headers) {
      curl_slist* next = curl_slist_append(list.get(), h.c_str());
      if (!next) return Error::make("curl_slist_append failed");
      (void)list.release();
      list.reset(next);
    }
    TransferState state;
    state.curl = curl.get();
    state.t = &t;
    char errbuf[CURL_ERROR_SIZE] = {0};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    curl_easy_setopt(c, CURLOPT_USERAGENT, (std::string("kestrova-updater/") + kCurrentVersion).c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    if (t.totalTimeoutSeconds > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT, t.totalTimeoutSeconds);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1024L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.maxBytes));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &state);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);

    CURLcode rc = curl_easy_perform(c);
    if (state.sinkErr) return state.sinkErr;
    if (state.tooLarge || rc == CURLE_FILESIZE_EXCEEDED)
      return Error::make("GET " + url + ": answer larger than " + std::to_string(t.maxBytes) + " bytes");
    if (rc == CURLE_ABORTED_BY_CALLBACK) return Error::canceled();
    if (rc != CURLE_OK)
      return Error::make("GET " + url + ": " + (errbuf[0] ? errbuf : curl_easy_strerror(rc)));
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 300 && code < 400) {
      char* next = nullptr;
      curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next);
      if (!next) return Error::make("GET " + url + ": HTTP " + std::to_string(code) + " without a location");
      url = next;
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
