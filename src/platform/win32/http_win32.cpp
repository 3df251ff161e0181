// WinHTTP: the system's HTTP client, with its trust store and proxy settings.
#include "platform/win32/win.h"

#include <winhttp.h>

#include <chrono>
#include <memory>

#include "core/text.h"
#include "platform/http.h"
#include "platform/win32/wide.h"

namespace kestrova::platform {

namespace {

// The parts of an address as UTF-16 copies, so they outlive the converted string that crack cuts
// them from. The query and fragment are not kept; HttpGetOnce takes the query from the address
// again.
struct Cracked {
  std::wstring scheme, host, path;
  INTERNET_PORT port = 0;
  bool secure = false;
};

std::optional<Cracked> crack(std::string_view url) {
  auto w = win::toWide(url);
  if (!w.ok()) return std::nullopt;
  URL_COMPONENTS uc{};
  uc.dwStructSize = sizeof uc;
  // A length of -1 with a null pointer makes WinHttpCrackUrl point into w.value instead of filling
  // buffers. These parts are not null-terminated and die with w, so each is copied below by its
  // length. Asking for the extra info as well keeps the query out of the path.
  uc.dwSchemeLength = uc.dwHostNameLength = uc.dwUrlPathLength = uc.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(w.value.c_str(), static_cast<DWORD>(w.value.size()), 0, &uc)) return std::nullopt;
  Cracked c;
  c.scheme.assign(uc.lpszScheme, uc.dwSchemeLength);
  c.host.assign(uc.lpszHostName, uc.dwHostNameLength);
  c.path.assign(uc.lpszUrlPath, uc.dwUrlPathLength);
  c.port = uc.nPort;
  c.secure = uc.nScheme == INTERNET_SCHEME_HTTPS;
  // With an empty host refused here, SplitUrl can look at the first character of the host without
  // a check of its own.
  if (c.host.empty()) return std::nullopt;
  return c;
}

// Changes ASCII letters only, whatever the locale, so the bytes of longer UTF-8 sequences pass
// through untouched.
std::string lower(std::string s) {
  for (char& ch : s)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return s;
}

struct HandleCloser {
  void operator()(void* h) const {
    if (h) WinHttpCloseHandle(h);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// Takes the code as an argument because GetLastError has to be read right after the failed call,
// before the string work here can overwrite it.
Error httpError(const std::string& url, DWORD code) {
  std::string reason;
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT: reason = "the operation timed out"; break;
    case ERROR_WINHTTP_CANNOT_CONNECT: reason = "could not connect to the server"; break;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: reason = "could not resolve the host name"; break;
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      reason = "the server's certificate could not be verified";
      break;
    default: reason = win::errorText(code);
  }
  return Error::make("GET " + url + ": " + reason);
}

// A Location value as an absolute address.
std::string resolve(const std::string& base, const Cracked& c, const std::string& loc) {
  if (loc.rfind("http://", 0) == 0 || loc.rfind("https://", 0) == 0) return loc;
  std::string scheme = win::toUtf8Lossy(c.scheme);
  // A value such as //host/x names a host but no scheme, so it takes the scheme of the current
  // address.
  if (loc.rfind("//", 0) == 0) return scheme + ":" + loc;
  std::string host = win::toUtf8Lossy(c.host);
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  std::string origin = scheme + "://" + host + ":" + std::to_string(c.port);
  if (!loc.empty() && loc[0] == '/') return origin + loc;
  std::string path = win::toUtf8Lossy(c.path);
  (void)base;
  // A relative value replaces what follows the last slash: with the path /a/b.html, c.png becomes
  // /a/c.png. Dot segments are not folded and stay in the result as written.
  return origin + path.substr(0, path.rfind('/') + 1) + loc;
}

}  // namespace

// Scheme and host come back in lower case, while the path keeps its case and lacks the query. An
// address that crack refuses gives nullopt.
std::optional<UrlParts> SplitUrl(std::string_view url) {
  auto c = crack(url);
  if (!c) return std::nullopt;
  UrlParts out;
  out.scheme = lower(win::toUtf8Lossy(c->scheme));
  out.host = lower(win::toUtf8Lossy(c->host));
  // An IPv6 literal keeps its brackets, as in the address.
  if (out.host.find(':') != std::string::npos && out.host.front() != '[') out.host = "[" + out.host + "]";
  std::string path = win::toUtf8Lossy(c->path);
  out.path = path.empty() ? "/" : path;
  return out;
}

// Makes a single GET. A status outside 200 to 299 is still an answer, not an error, and its body
// is not read; a 2xx body goes to req.sink in pieces as it arrives.
Result<HttpAnswer> HttpGetOnce(const HttpRequest& req) {
  const std::string& url = req.url;
  auto c = crack(url);
  if (!c) return Error::make("GET " + url + ": malformed address");
  auto agent = win::toWide(req.userAgent);
  // Loopback addresses never go through a proxy.
  std::string host = lower(win::toUtf8Lossy(c->host));
  // The host is tried with brackets too, so an IPv6 loopback is recognised even when cracking
  // yields ::1 rather than [::1].
  bool loopback = isLoopbackHost(host) || isLoopbackHost("[" + host + "]");
  // The three handles close in reverse order of declaration on every return: request, connection,
  // then session.
  Handle session(WinHttpOpen(agent.ok() ? agent.value.c_str() : L"kestrova",
                             loopback ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                             WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return httpError(url, GetLastError());
  int connectMs = static_cast<int>(req.connectTimeoutSeconds * 1000);
  int stallMs = static_cast<int>(req.stallSeconds * 1000);
  // The connect limit covers name resolution and connecting separately; the stall limit applies to
  // sending and receiving. WinHTTP takes 0 as no limit.
  WinHttpSetTimeouts(session.get(), connectMs, connectMs, stallMs, stallMs);
  Handle connection(WinHttpConnect(session.get(), c->host.c_str(), c->port, 0));
  if (!connection) return httpError(url, GetLastError());
  std::wstring object = c->path;
  // The query string, which the path of the cracked address leaves out.
  auto w = win::toWide(url);
  if (w.ok()) {
    std::size_t q = w.value.find(L'?');
    std::size_t hash = w.value.find(L'#');
    // For /a?b=1#c this appends ?b=1, which makes the object /a?b=1; the fragment behind it is not
    // sent.
    if (q != std::wstring::npos) object += w.value.substr(q, hash == std::wstring::npos ? std::wstring::npos : hash - q);
  }
  if (object.empty()) object = L"/";
  Handle request(WinHttpOpenRequest(connection.get(), L"GET", object.c_str(), nullptr, WINHTTP_NO_REFERER,
                                    WINHTTP_DEFAULT_ACCEPT_TYPES, c->secure ? WINHTTP_FLAG_SECURE : 0));
  if (!request) return httpError(url, GetLastError());
  // Redirects are the caller's; certificate checks stay as the system does them.
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  // Has to be set before the request is sent; otherwise WinHTTP could follow a redirect itself and
  // the 3xx branch below would not see it.
  WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
  std::wstring extra;
  for (const auto& h : req.headers) {
    auto wh = win::toWide(h);
    // A header that cannot be converted fails the whole request instead of being silently left
    // out.
    if (!wh.ok()) return Error::make("GET " + url + ": invalid header " + h);
    extra += wh.value + L"\r\n";
  }
  // The length -1 tells WinHTTP that the headers are null-terminated. The response is awaited only
  // if sending succeeded, so GetLastError belongs to whichever call failed.
  if (!WinHttpSendRequest(request.get(), extra.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : extra.c_str(),
                          extra.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(request.get(), nullptr))
    return httpError(url, GetLastError());

  HttpAnswer answer;
  DWORD status = 0, size = sizeof status;
  if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    return httpError(url, GetLastError());
  answer.status = static_cast<long>(status);
  if (status >= 300 && status < 400) {
    DWORD len = 0;
    // This first call is meant to fail: with no buffer it only reports the size needed. A redirect
    // without a Location ends up as an answer with an empty location.
    WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &len,
                        WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() == ERROR_INSUFFICIENT_BUFFER && len > 0) {
      // Sizes are in bytes, and the terminator counts only in the first one. Ten characters need
      // 22 bytes, so 11 wide characters; the second call then reports 20, and the resize to 10
      // drops the terminator.
      std::wstring loc(len / sizeof(wchar_t), L'\0');
      if (WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, loc.data(),
                              &len, WINHTTP_NO_HEADER_INDEX)) {
        loc.resize(len / sizeof(wchar_t));
        answer.location = resolve(url, *c, win::toUtf8Lossy(loc));
      }
    }
    return answer;
  }
  if (status < 200 || status >= 300) return answer;  // an error page: not read

  // The total time starts here, after the headers. It and cancellation are checked between reads,
  // so a blocked read can delay either by up to the stall limit.
  auto start = std::chrono::steady_clock::now();
  std::size_t received = 0;
  std::string buf(64 * 1024, '\0');
  for (;;) {
    if (req.ctx && req.ctx->done()) return Error::canceled();
    if (req.totalTimeoutSeconds > 0 &&
        std::chrono::steady_clock::now() - start > std::chrono::seconds(req.totalTimeoutSeconds))
      return Error::make("GET " + url + ": the operation timed out");
    DWORD got = 0;
    if (!WinHttpReadData(request.get(), buf.data(), static_cast<DWORD>(buf.size()), &got))
      return httpError(url, GetLastError());
    if (got == 0) break;
    received += got;
    // Checked before the sink sees the piece, so the sink gets at most maxBytes, though it may
    // already hold earlier pieces when this fails. An answer of exactly maxBytes passes.
    if (received > req.maxBytes)
      return Error::make("GET " + url + ": answer larger than " + std::to_string(req.maxBytes) + " bytes");
    // The view points into buf, which the next read overwrites, so it holds only during this call.
    // An error from the sink ends the transfer and is returned unchanged.
    if (auto err = req.sink(std::string_view(buf.data(), got))) return err;
  }
  return answer;
}

}  // namespace kestrova::platform
