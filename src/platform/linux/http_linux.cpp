/*
 * Splits URLs and performs single HTTP GETs through libcurl, handing the body to the caller's sink
 * piece by piece instead of storing it. HttpGetOnce blocks while curl calls onData and onProgress,
 * which share one TransferState on its stack. A callback can only tell curl to stop, so the reason
 * is left in that state and read after the transfer. Redirects are not followed: the status and
 * target go back to the caller.
 */
#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "platform/http.h"

namespace kestrova::platform {

std::optional<UrlParts> SplitUrl(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> h(curl_url(), curl_url_cleanup);
  if (!h) return std::nullopt;
  // With no flags set curl does not guess a scheme, so example.com/a gives nullopt.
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

namespace {

void curlGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TransferState {
  CURL* curl = nullptr;
  const HttpRequest* req = nullptr;
  std::size_t received = 0;
  Error sinkErr;
  bool tooLarge = false;
};

// Returning fewer bytes than were offered makes curl end the transfer with a write error.
size_t onData(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<TransferState*>(user);
  size_t len = size * n;
  long code = 0;
  curl_easy_getinfo(s->curl, CURLINFO_RESPONSE_CODE, &code);
  if (code < 200 || code >= 300) return len;  // a redirect or error page: dropped
  // Counted before the sink sees the piece: with maxBytes 100 and 90 received, a piece of 20 makes
  // 110 and is refused whole.
  s->received += len;
  if (s->received > s->req->maxBytes) {
    s->tooLarge = true;
    return 0;
  }
  if (auto err = s->req->sink(std::string_view(data, len))) {
    s->sinkErr = err;
    return 0;
  }
  return len;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* s = static_cast<TransferState*>(user);
  // Nonzero aborts the transfer, which HttpGetOnce reports as canceled. Without a ctx it cannot be
  // canceled.
  return s->req->ctx && s->req->ctx->done() ? 1 : 0;
}

}  // namespace

Result<HttpAnswer> HttpGetOnce(const HttpRequest& req) {
  curlGlobalInit();
  const std::string& url = req.url;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return Error::make("curl_easy_init failed");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> list(nullptr, curl_slist_free_all);
  for (const auto& h : req.headers) {
    curl_slist* next = curl_slist_append(list.get(), h.c_str());
    if (!next) return Error::make("curl_slist_append failed");
    (void)list.release();
    // Append returns the head of the same list, so ownership is released first; a plain reset
    // would free the nodes just extended. If append fails, the old list is still owned and freed.
    list.reset(next);
  }
  TransferState state;
  state.curl = curl.get();
  state.req = &req;
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  curl_easy_setopt(c, CURLOPT_USERAGENT, req.userAgent.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, req.connectTimeoutSeconds);
  // Zero or less sets no overall limit; the connect and stall limits still apply.
  if (req.totalTimeoutSeconds > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT, req.totalTimeoutSeconds);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1024L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, req.stallSeconds);
  // This refuses a length announced too large up front; onData catches answers that announce none.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(req.maxBytes));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onData);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &state);
  // Curl calls the progress function only while this is off.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &state);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);

  CURLcode rc = curl_easy_perform(c);
  // The callbacks' own reasons come first, since rc would show just a generic write error for
  // them.
  if (state.sinkErr) return state.sinkErr;
  if (state.tooLarge || rc == CURLE_FILESIZE_EXCEEDED)
    return Error::make("GET " + url + ": answer larger than " + std::to_string(req.maxBytes) + " bytes");
  if (rc == CURLE_ABORTED_BY_CALLBACK) return Error::canceled();
  if (rc != CURLE_OK) return Error::make("GET " + url + ": " + (errbuf[0] ? errbuf : curl_easy_strerror(rc)));
  // A status such as 404 is still a successful result here, with its body dropped, so callers must
  // check status.
  HttpAnswer answer;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
  if (answer.status >= 300 && answer.status < 400) {
    char* next = nullptr;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next);
    if (next) answer.location = next;
  }
  return answer;
}

}  // namespace kestrova::platform
