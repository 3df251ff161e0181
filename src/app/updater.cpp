// Self-update: the App's check, skip, install and relaunch, the state file,
// and the releases component (libcurl, SHA-256 from libcrypto, libarchive).
#include "app/updater.h"

#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <functional>
#include <memory>
#include <mutex>

#include "app/app.h"
#include "app/history.h"
#include "app/semver.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/timefmt.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/restart.h"

namespace kestrova {

// ---------------------------------------------------------------------------
// Records

ordered_json toJson(const UpdateInfo& u) {
  ordered_json j = ordered_json::object();
  j["currentVersion"] = u.currentVersion;
  j["latestVersion"] = u.latestVersion;
  j["notes"] = u.notes;
  return j;
}

namespace {
// Stands for "never checked" in the state file: encodeUpdateConfig writes it when lastCheckedAt is
// empty, and decodeUpdateConfig turns the same instant back into an empty lastCheckedAt.
constexpr const char* kZeroTime = "0001-01-01T00:00:00Z";
constexpr std::int64_t kZeroTimeUnix = -62135596800;  // 0001-01-01T00:00:00Z
}  // namespace

std::string encodeUpdateConfig(const UpdateConfig& c) {
  ordered_json j = ordered_json::object();
  j["last_checked_at"] =
      c.lastCheckedAt ? rfc3339LocalNano(c.lastCheckedAt->first, c.lastCheckedAt->second) : kZeroTime;
  j["skipped_version"] = c.skippedVersion;
  j["cached_latest_version"] = c.cachedLatestVersion;
  j["cached_release_notes"] = c.cachedReleaseNotes;
  j["cached_asset_url"] = c.cachedAssetUrl;
  return encodeJson(j);
}

// Takes all or nothing: text that is no JSON object, a field of the wrong type or a time that does
// not parse gives an empty record, not a half-filled one. A field that is missing or null keeps
// its default. An empty record holds no time of a last check, so checkForUpdates then asks the
// network.
UpdateConfig decodeUpdateConfig(std::string_view text) {
  json doc = parseJson(text);
  if (doc.is_discarded() || !doc.is_object()) return {};
  UpdateConfig c;
  for (auto [key, field] : {std::pair{"skipped_version", &c.skippedVersion},
                            {"cached_latest_version", &c.cachedLatestVersion},
                            {"cached_release_notes", &c.cachedReleaseNotes},
                            {"cached_asset_url", &c.cachedAssetUrl}}) {
    auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) continue;
    if (!it->is_string()) return {};
    *field = it->get<std::string>();
  }
  if (auto it = doc.find("last_checked_at"); it != doc.end() && !it->is_null()) {
    if (!it->is_string()) return {};
    auto t = parseRfc3339(it->get_ref<const std::string&>());
    if (!t) return {};
    if (t->sec != kZeroTimeUnix || t->nsec != 0) c.lastCheckedAt = std::pair{t->sec, t->nsec};
  }
  return c;
}

// ---------------------------------------------------------------------------
// Platform and addresses

std::string platformAssetName(const std::string& version) {
#ifdef _WIN32
  return "kestrova-" + version + "-windows-amd64.zip";
#else
  return "kestrova-" + version + "-linux-x86_64.tar.gz";
#endif
}

std::string executableNameInAsset() {
#ifdef _WIN32
  return "kestrova.exe";
#else
  return "kestrova";
#endif
}

namespace {

struct UrlParts {
  std::string scheme;
  std::string host;
  std::string path;
};

// Splits the address with libcurl's own parser, so urlAllowed judges the scheme and host as the
// transfer will read them. With flags 0 an address without a scheme is refused. An IPv6 host comes
// back in brackets, which is why isLoopbackHost accepts "[::1]".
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

}  // namespace

namespace {

// The first octet of a dotted-quad IPv4 address: four decimal numbers from 0
// to 255 without leading zeros, joined by dots. Nothing for any other text.
std::optional<int> ipv4FirstOctet(std::string_view s) {
  int first = -1;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (s.empty() || s.front() != '.') return std::nullopt;
      s.remove_prefix(1);
    }
    // Counting stops at four digits, enough to see that a number is too long. At most three reach
    // from_chars, so v is at most 999 and cannot overflow.
    size_t n = 0;
    while (n < s.size() && n < 4 && s[n] >= '0' && s[n] <= '9') ++n;
    // A leading zero is refused because some parsers read such a number as octal, where "010"
    // means 8.
    if (n == 0 || n > 3 || (n > 1 && s[0] == '0')) return std::nullopt;
    int v = 0;
    std::from_chars(s.data(), s.data() + n, v);
    if (v > 255) return std::nullopt;
    if (part == 0) first = v;
    s.remove_prefix(n);
  }
  if (!s.empty()) return std::nullopt;
  return first;
}

}  // namespace

bool isLoopbackHost(std::string_view name) {
  std::string host = asciiLower(name);
  if (host == "localhost" || host == "[::1]" || host == "::1") return true;
  auto first = ipv4FirstOctet(host);
  return first && *first == 127;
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
  // A variable that is set but empty counts as unset. Trailing slashes are cut because
  // detectLatestRelease appends "/repos/" itself and would otherwise produce "//repos/".
  std::string base = v && !v->empty() ? *v : kDefaultReleasesApi;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// ---------------------------------------------------------------------------
// HTTP transfers

namespace {

void curlGlobalInit() {
  // curl_global_init is not thread-safe in every build of libcurl, so call_once runs it a single
  // time and makes a concurrent first transfer wait until it is done.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  std::size_t maxBytes = 0;
  long totalTimeoutSeconds = 0;  // 0: no total limit (the stall limit still applies)
  const Context* ctx = nullptr;
  // Receives the body of the final 2xx answer, chunk by chunk.
  std::function<Error(std::string_view)> sink;
};

// Carries results out of the C callbacks, which can only return a number to libcurl: onData
// records here why it stopped, and httpGet reads it after curl_easy_perform. Each hop gets a new
// one, so received starts at 0 for each address.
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
  // The status is known here because the headers come before the body. Returning len reports the
  // chunk as consumed, so the body of a redirect neither fails the transfer nor counts toward
  // maxBytes.
  curl_easy_getinfo(s->curl, CURLINFO_RESPONSE_CODE, &code);
  if (code < 200 || code >= 300) return len;  // a redirect or error page: dropped
  // Counts what actually arrives, which also covers answers that announce no length. With maxBytes
  // 100 and chunks of 60 and 50 bytes, the first reaches the sink; the second brings received to
  // 110 and is refused whole. Returning 0 for it makes libcurl stop with a write error.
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
  // A non-zero return ends curl_easy_perform with CURLE_ABORTED_BY_CALLBACK, which httpGet turns
  // into Error::canceled(). libcurl also calls this while no data arrives, so a stalled transfer
  // can be cancelled too.
  return s->t->ctx && s->t->ctx->done() ? 1 : 0;
}

// GET with redirects followed by hand, so that every address on the way
// passes `urlAllowed`.
Error httpGet(std::string url, const Transfer& t, const std::vector<std::string>& headers) {
  curlGlobalInit();
  // Hop 0 is the first request, so up to ten redirects are followed and eleven requests made; an
  // eleventh redirect leaves the loop as an error. Each hop has its own handle, so its time limits
  // start anew.
  for (int hop = 0; hop <= 10; ++hop) {
    if (!urlAllowed(url)) return Error::make("refusing address that is neither https nor loopback: " + url);
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return Error::make("curl_easy_init failed");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> list(nullptr, curl_slist_free_all);
    for (const auto& h : headers) {
      // curl_slist_append returns the head of the grown list, which from the second header on is
      // the very pointer that list owns. It is released before the reset, which would otherwise
      // free the list just extended. On a null return the old list is still owned and freed as
      // usual.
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
    // Following is left to the loop: with this on, libcurl would contact the next address before
    // urlAllowed had seen it.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // Transfers run on the update loop's thread too, and libcurl's signal-based timeouts do not
    // suit a program with several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    curl_easy_setopt(c, CURLOPT_USERAGENT, (std::string("kestrova-updater/") + kCurrentVersion).c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    if (t.totalTimeoutSeconds > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT, t.totalTimeoutSeconds);
    // Together with the next option this ends a transfer that stays under 1024 bytes a second for
    // kStallSeconds seconds. An asset download has no total limit, so this is what stops a hung
    // one.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1024L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    // Lets libcurl refuse an answer by its announced length before the body is read; onData
    // handles the rest.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.maxBytes));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &state);
    // Progress calls are off by default, and without this onProgress would not run and a cancel
    // would go unnoticed.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &state);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);

    CURLcode rc = curl_easy_perform(c);
    // The recorded reasons come first: when onData stops a transfer, rc is only a general write
    // error, and testing it earlier would hide the sink's error or the size message.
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
      // Even with following off, libcurl works out the target and makes a relative location
      // absolute. The string belongs to the handle, so it is copied into url before this round
      // ends and frees the handle.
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
                              const std::vector<std::string>& headers = {}) {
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

}  // namespace

// ---------------------------------------------------------------------------
// Detection

Result<DetectedRelease> pickLatestRelease(const json& releases) {
  // Goes through the whole list, since the release listed first need not have the highest version.
  // Entries that are drafts, prereleases, oddly tagged or without this platform's asset are passed
  // over without an error. Given 1.2.0, then 1.4.0 without the asset, then 1.3.0, the answer is
  // 1.3.0. If no entry qualifies, the result is still a success, with found left at its default.
  if (!releases.is_array()) return Error::make("releases answer is not a JSON array");
  DetectedRelease best;
  std::optional<SemVer> bestVersion;
  for (const auto& r : releases) {
    if (!r.is_object()) continue;
    auto flag = [&](const char* key) {
      auto it = r.find(key);
      return it != r.end() && it->is_boolean() && it->get<bool>();
    };
    if (flag("draft") || flag("prerelease")) continue;
    auto tag = r.find("tag_name");
    if (tag == r.end() || !tag->is_string()) continue;
    auto version = parseSemVerTag(tag->get_ref<const std::string&>());
    if (!version) continue;
    // Built from the parsed version, not from the raw tag. For 1.4.0 the Linux name is
    // "kestrova-1.4.0-linux-x86_64.tar.gz", and only an exact match is accepted below.
    std::string wanted = platformAssetName(version->str());
    std::string assetUrl;
    if (auto assets = r.find("assets"); assets != r.end() && assets->is_array()) {
      for (const auto& a : *assets) {
        if (!a.is_object()) continue;
        auto name = a.find("name");
        auto url = a.find("browser_download_url");
        if (name != a.end() && name->is_string() && *name == wanted && url != a.end() &&
            url->is_string()) {
          assetUrl = url->get<std::string>();
          break;
        }
      }
    }
    if (assetUrl.empty()) continue;
    // Only a strictly higher version replaces the best so far; of two that compare equal, the one
    // listed first stays.
    if (bestVersion && compareSemVer(*version, *bestVersion) <= 0) continue;
    bestVersion = version;
    best.found = true;
    best.release.version = version->str();
    best.release.assetUrl = assetUrl;
    auto body = r.find("body");
    best.release.notes = body != r.end() && body->is_string() ? body->get<std::string>() : "";
  }
  return best;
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

// ---------------------------------------------------------------------------
// Installation

std::optional<std::string> checksumFor(std::string_view sums, std::string_view assetName) {
  // Goes line by line and returns at the first well-formed line that names the asset. A last line
  // without a line break ends at the end of the text; pos then lies one past it, which stops the
  // loop.
  size_t pos = 0;
  while (pos < sums.size()) {
    size_t end = sums.find('\n', pos);
    if (end == std::string_view::npos) end = sums.size();
    std::string_view line = sums.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // "<64 hex><blank><blank or *><name>"
    if (line.size() < 66 || (line[64] != ' ' && line[64] != '\t')) continue;
    std::string_view hex = line.substr(0, 64);
    if (!std::all_of(hex.begin(), hex.end(), [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)); }))
      continue;
    // Position 64 is the blank already tested. One further blank or the "*" of binary mode is
    // dropped, so "*a.zip" becomes "a.zip", while a name that follows a single blank is left
    // alone.
    std::string_view name = line.substr(65);
    if (!name.empty() && (name[0] == '*' || name[0] == ' ')) name.remove_prefix(1);
    if (name != assetName) continue;
    // In lower case because updateExecutable compares it as text with the output of toHex.
    return asciiLower(hex);
  }
  return std::nullopt;
}

namespace {

// A temporary file beside the executable, removed when the guard ends unless kept.
struct TempFile {
  platform::File file;
  bool keep = false;
  ~TempFile() {
    // An empty path means there is no file to remove. With the removal in the destructor, the
    // early returns of updateExecutable need no clean-up of their own.
    if (!file.path().empty() && !keep) {
      std::string path = file.path();
      (void)file.close();
      (void)platform::removeFile(path);
    }
  }
  const std::string& path() const { return file.path(); }
};

Error makeTemp(const std::string& dir, const std::string& stem, TempFile* out) {
  auto f = platform::File::createTemp(dir, stem);
  if (!f.ok()) return f.err.wrap("create temporary file in " + dir + ": ");
  out->file = std::move(f.value);
  return {};
}

Error writeAll(TempFile& f, const char* data, size_t len) {
  if (Error err = f.file.writeAll(std::string_view(data, len))) return err.wrap("write " + f.path() + ": ");
  return {};
}

std::string toHex(const unsigned char* d, unsigned n) {
  static const char k[] = "0123456789abcdef";
  std::string s;
  // Two digits a byte, high half first: 0xAF splits into 10 and 15 and gives "af". The 32 bytes of
  // a SHA-256 digest become 64 characters, the length checksumFor requires.
  for (unsigned i = 0; i < n; ++i) {
    s.push_back(k[d[i] >> 4]);
    s.push_back(k[d[i] & 0xF]);
  }
  return s;
}

// Writes the executable entry of the archive into `out` (an open file).
Error extractExecutable(const std::string& archivePath, const std::string& exeName, TempFile& out) {
  std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
  if (!a) return Error::make("archive_read_new failed");
  archive_read_support_filter_all(a.get());
  archive_read_support_format_tar(a.get());
  archive_read_support_format_zip(a.get());
  if (archive_read_open_filename(a.get(), archivePath.c_str(), 64 * 1024) != ARCHIVE_OK)
    return Error::make(std::string("open archive: ") + archive_error_string(a.get()));
  archive_entry* entry = nullptr;
  for (;;) {
    int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN)
      return Error::make(std::string("read archive: ") + archive_error_string(a.get()));
    const char* name = archive_entry_pathname(entry);
    // Folders and links are passed over, so a link that bears the executable's name is not taken
    // for it.
    if (!name || archive_entry_filetype(entry) != AE_IFREG) continue;
    // Only the last path element has to match, so "kestrova-1.4.0/kestrova" is found as well as a
    // bare "kestrova".
    if (baseName(name, PathStyle::Posix) != exeName) continue;
    // Only the entry's bytes are used; its path and mode never reach the disk.
    std::size_t total = 0;
    for (;;) {
      const void* buf = nullptr;
      size_t len = 0;
      la_int64_t offset = 0;
      int r = archive_read_data_block(a.get(), &buf, &len, &offset);
      if (r == ARCHIVE_EOF) break;
      if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
        return Error::make(std::string("unpack ") + name + ": " + archive_error_string(a.get()));
      // total is both the number of bytes written and the offset the next block must have. If 4096
      // bytes are written and the next block starts at 8192, plain appending would lose the hole
      // and shift the rest, so the entry is refused.
      if (offset < 0 || static_cast<std::size_t>(offset) != total)
        return Error::make(std::string("unpack ") + name + ": sparse entries are not supported");
      total += len;
      // Counts unpacked bytes before they are written, since a small archive can expand to far
      // more than its own size.
      if (total > kMaxAssetSize) return Error::make(std::string("unpack ") + name + ": entry too large");
      if (auto err = writeAll(out, static_cast<const char*>(buf), len)) return err;
    }
    if (total == 0) return Error::make(std::string("unpack ") + name + ": the executable is empty");
    return {};
  }
  return Error::make("the archive holds no file named " + exeName);
}

// Puts `newPath` at `exePath` and keeps the replaced file as "<exePath>.old".
// A hard link keeps the old file reachable while the new one is renamed over
// the path in one step, so the path never goes missing; where links are not
// possible the old file is renamed away first and put back on failure.
Error swapExecutable(const std::string& newPath, const std::string& exePath) {
  std::string oldPath = exePath + ".old";
  // A ".old" left by an earlier update has to go first, because a hard link cannot be made over an
  // existing name. Finding none is fine.
  if (Error err = platform::removeFile(oldPath); err && !err.isNotFound())
    return err.wrap("remove " + oldPath + ": ");
  if (platform::linkPath(exePath, oldPath).ok()) {
    // Both names refer to the old file here. The rename points exePath at the new file and leaves
    // oldPath with the old one. If it fails, exePath is unchanged and only the extra link has to
    // go.
    if (Error err = platform::renamePath(newPath, exePath)) {
      (void)platform::removeFile(oldPath);
      return err.wrap("rename " + newPath + " to " + exePath + ": ");
    }
    return {};
  }
  // On this way exePath names nothing between the two renames. If the second fails the old file is
  // moved back; if that fails too, the message carries both errors, since the program then exists
  // only under oldPath.
  if (Error err = platform::renamePath(exePath, oldPath))
    return err.wrap("rename " + exePath + " to " + oldPath + ": ");
  if (Error err = platform::renamePath(newPath, exePath)) {
    err = err.wrap("rename " + newPath + " to " + exePath + ": ");
    if (Error back = platform::renamePath(oldPath, exePath))
      return Error::make(err.message() + "; restoring " + exePath + " failed: " + back.message());
    return err;
  }
  return {};
}

std::mutex installMu;  // one installation at a time in this process

}  // namespace

// Downloads, verifies and unpacks beside the executable and touches exePath only in the final
// swap, so a failure before that leaves the installed program as it was.
Error updateExecutable(const std::string& assetUrl, const std::string& exePath, const Context* ctx) {
  std::lock_guard lock(installMu);
  auto url = splitUrl(assetUrl);
  if (!url || url->path.empty() || url->path.back() == '/')
    return Error::make("invalid asset address: " + assetUrl);
  // Taken from the path alone, so a query after the name does not disturb the look-up in the
  // checksum file.
  std::string assetName = baseName(url->path, PathStyle::Posix);
  auto st = platform::statPath(exePath);
  if (!st.ok()) return st.err.wrap("stat " + exePath + ": ");
  if (st.value.kind != platform::FileKind::File) return Error::make(exePath + " is not a regular file");

  // The checksum file lies beside the asset in the same release.
  std::string sumsUrl = assetUrl.substr(0, assetUrl.rfind('/') + 1) + kChecksumAssetName;
  // Fetched before the asset, so a release without a usable checksum fails before the large
  // download. Its address is the asset's up to and including the last slash, plus
  // kChecksumAssetName.
  auto sums = fetchText(sumsUrl, kMaxChecksumFile, ctx);
  if (sums.err) return Error::make("checksum file: " + sums.err.message());
  auto expected = checksumFor(sums.value, assetName);
  if (!expected) return Error::make("no checksum for " + assetName + " in " + kChecksumAssetName);

  // Temporary files go into the executable's own folder because a rename works only within one
  // file system. A folder that cannot be written also shows up before the asset is downloaded.
  std::string dir = parentDir(exePath, PathStyle::Posix);
  TempFile download;
  if (auto err = makeTemp(dir, ".kestrova-download-", &download)) return err;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1)
    return Error::make("SHA-256 is not available");
  Transfer t;
  t.maxBytes = kMaxAssetSize;
  t.totalTimeoutSeconds = 0;  // large files on slow links: only stalls end a download
  t.ctx = ctx;
  // Hashes and stores each chunk in one pass, so the digest covers the bytes handed to the file
  // and the asset never has to fit in memory.
  t.sink = [&](std::string_view chunk) -> Error {
    if (EVP_DigestUpdate(md.get(), chunk.data(), chunk.size()) != 1) return Error::make("SHA-256 failed");
    return writeAll(download, chunk.data(), chunk.size());
  };
  if (auto err = httpGet(assetUrl, t, {})) return Error::make("download: " + err.message());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned digestLen = 0;
  if (EVP_DigestFinal_ex(md.get(), digest, &digestLen) != 1) return Error::make("SHA-256 failed");
  std::string actual = toHex(digest, digestLen);
  // Nothing is unpacked until this test passes; on a mismatch the guard removes the download.
  if (actual != *expected)
    return Error::make("checksum mismatch for " + assetName + ": expected " + *expected + ", got " + actual);
  if (auto err = download.file.close()) return err.wrap("close " + download.path() + ": ");

  TempFile fresh;
  if (auto err = makeTemp(dir, ".kestrova-new-", &fresh)) return err;
  if (auto err = extractExecutable(download.path(), executableNameInAsset(), fresh)) return err;
  // The archive's mode is not used, so permission to execute has to be given here.
  if (auto err = fresh.file.setMode(0755)) return err.wrap("chmod " + fresh.path() + ": ");
  // The contents are forced to disk before the rename, as a crash soon after it could otherwise
  // leave exePath naming an incomplete file.
  if (auto err = fresh.file.sync()) return err.wrap("fsync " + fresh.path() + ": ");
  if (auto err = fresh.file.close()) return err.wrap("close " + fresh.path() + ": ");
  if (auto err = swapExecutable(fresh.path(), exePath)) return err;
  fresh.keep = true;  // it is the executable now
  return {};
}

// ---------------------------------------------------------------------------
// App methods

std::string App::getUpdateConfigPath() const { return joinPath(getDataDir(), kUpdateConfigFile); }

UpdateConfig App::loadUpdateConfig() const {
  auto r = platform::readFile(getUpdateConfigPath());
  if (r.err) return {};
  return decodeUpdateConfig(r.data);
}

Error App::saveUpdateConfig(const UpdateConfig& config) const {
  return platform::writeFileAtomic(getUpdateConfigPath(), encodeUpdateConfig(config), 0644);
}

std::optional<Release> App::latestReleaseSnapshot() const {
  std::lock_guard lock(updateMu_);
  return latestRelease;
}

Result<std::string> App::executablePath() const {
  {
    std::lock_guard lock(updateMu_);
    // A path set through setExecutablePath applies to install, relaunch and clean-up alike, since
    // all three ask here.
    if (!exePathOverride_.empty()) return exePathOverride_;
  }
  return platform::ExecutablePath();
}

void App::setExecutablePath(std::string path) {
  std::lock_guard lock(updateMu_);
  exePathOverride_ = std::move(path);
}

void App::CheckForUpdates() { checkForUpdates(ctx); }

namespace {

std::pair<std::int64_t, std::int64_t> nowSecNsec() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return {ns / 1000000000, ns % 1000000000};
}

// Less than 24 hours ago, or in the future.
bool checkedRecently(const std::pair<std::int64_t, std::int64_t>& at) {
  auto now = nowSecNsec();
  // The nanosecond parts may differ either way: from {100, 900000000} to {101, 100000000} is
  // 1000000000 - 800000000 = 200000000 ns. The 128 bits keep a stored date many centuries away
  // from overflowing.
  __int128 diff = (static_cast<__int128>(now.first) - at.first) * 1000000000 + (now.second - at.second);
  return diff < static_cast<__int128>(std::chrono::nanoseconds(kUpdateCheckInterval).count());
}

}  // namespace

void App::checkForUpdates(const ContextPtr& life) {
  auto current = parseSemVer(kCurrentVersion);
  if (!current) {
    logf("[ERROR] Could not parse current version: {}",
         std::string("invalid semantic version: ") + kCurrentVersion);
    return;
  }
  std::optional<UpdateInfo> announce;
  bool network = false;
  {
    std::lock_guard lock(updateMu_);
    UpdateConfig state = loadUpdateConfig();
    if (state.lastCheckedAt && checkedRecently(*state.lastCheckedAt)) {
      logf("[INFO] Skipping update network check; checked less than 24 hours ago.");
      auto cached = state.cachedLatestVersion.empty() ? std::nullopt : parseSemVer(state.cachedLatestVersion);
      if (cached && compareSemVer(*cached, *current) > 0) {
        // Compared as text and for equality, so skipping silences this one version and a later one
        // is announced again.
        if (state.cachedLatestVersion == state.skippedVersion) {
          logf("[INFO] Latest version {} is skipped. Not notifying.\n", state.cachedLatestVersion);
          return;
        }
        logf("[INFO] Using cached update info for version: {}\n", state.cachedLatestVersion);
        // Restores the release from the state file, so InstallUpdate works after a restart without
        // a new request.
        latestRelease = Release{state.cachedLatestVersion, state.cachedAssetUrl, state.cachedReleaseNotes};
        announce = UpdateInfo{kCurrentVersion, state.cachedLatestVersion, state.cachedReleaseNotes};
      } else {
        logf("[INFO] Cached status: Application is up to date.");
      }
    } else {
      network = true;
    }
  }

  if (network) {
    logf("[INFO] Performing network update check via GitHub Releases API...");
    auto found = detectLatestRelease(releasesApiBase(), kReleaseRepository, life.get());
    if (found.err) {
      logf("[ERROR] Could not detect latest release: {}", found.err.str());
      // Nothing is saved, so the failed attempt does not count as a check and the next one asks
      // the network again.
      return;
    }
    std::optional<SemVer> version =
        found.value.found ? parseSemVer(found.value.release.version) : std::nullopt;
    std::lock_guard lock(updateMu_);
    // Read again because the lock was not held during the transfer; a version skipped in the
    // meantime would be lost if an older copy were saved.
    UpdateConfig state = loadUpdateConfig();
    state.lastCheckedAt = nowSecNsec();
    if (!version || compareSemVer(*version, *current) <= 0) {
      logf("[INFO] Application is up to date.");
      state.cachedLatestVersion.clear();
      state.cachedReleaseNotes.clear();
      state.cachedAssetUrl.clear();
      (void)saveUpdateConfig(state);  // a failed save only means the next check asks the network
      return;
    }
    const Release& rel = found.value.release;
    logf("[INFO] New version available: {}", rel.version);
    latestRelease = rel;
    state.cachedLatestVersion = rel.version;
    state.cachedReleaseNotes = rel.notes;
    state.cachedAssetUrl = rel.assetUrl;
    (void)saveUpdateConfig(state);  // a failed save only means the next check asks the network
    if (rel.version == state.skippedVersion) {
      logf("[INFO] New version {} is skipped by user. Not notifying.\n", rel.version);
      return;
    }
    announce = UpdateInfo{kCurrentVersion, rel.version, rel.notes};
  }
  // Runs outside the lock, so a receiver may call SkipVersion or InstallUpdate directly without a
  // deadlock.
  if (announce) emit(events::kUpdateAvailable, ordered_json::array({toJson(*announce)}));
}

void App::SkipVersion(const std::string& version) {
  logf("[INFO] Skipping version: {}\n", version);
  std::lock_guard lock(updateMu_);
  UpdateConfig state = loadUpdateConfig();
  state.skippedVersion = version;
  (void)saveUpdateConfig(state);
}

void App::InstallUpdate() {
  auto rel = latestReleaseSnapshot();
  if (!rel) return;
  emit(events::kUpdateStatus, ordered_json::array({"downloading"}));
  auto exe = executablePath();
  if (exe.err) {
    logf("[ERROR] Could not get executable path: {}", exe.err.str());
    emit(events::kUpdateStatus, ordered_json::array({"error"}));
    return;
  }
  logf("[INFO] Updating to {}...", rel->version);
  if (auto err = updateExecutable(rel->assetUrl, exe.value, ctx.get())) {
    logf("[ERROR] Update failed: {}", err.str());
    emit(events::kUpdateStatus, ordered_json::array({"error"}));
    return;
  }
  emit(events::kUpdateStatus, ordered_json::array({"ready"}));
}

void App::RestartApp() {
  logf("[INFO] Relaunching application...");
  auto exe = executablePath();
  // Browser mode comes back as browser mode: without a display the window
  // form could not start, and the page would lose its server for good.
  std::vector<std::string> args;
  if (windowless) args.push_back("--serve");
  Error err = exe.err ? exe.err : platform::RestartApp(exe.value, args);
  if (err) logf("[ERROR] Restart failed: {}", err.str());
}

void App::cleanupOldVersion() {
  auto exe = executablePath();
  if (exe.err) return;
  std::string old = exe.value + ".old";
  if (!platform::statPath(old, platform::Links::NoFollow).ok()) return;
  logf("[INFO] Cleaning up old executable: {}", old);
  (void)platform::removeFile(old);
}

void App::runUpdateLoop(const ContextPtr& life, std::chrono::milliseconds period) {
  if (!life) return;
  checkForUpdates(life);
  Ticker ticker(period);
  while (ticker.next(*life)) checkForUpdates(life);
}

void App::launchCleanupOldVersion() {
  cleanupTask_ = std::jthread([this] { cleanupOldVersion(); });
}

void App::launchUpdateLoop() {
  updateTask_ = std::jthread([this](std::stop_token stop) {
    auto life = Context::withCancel(ctx);
    // The loop watches life, not the stop token, so a stop request has to be passed on as a
    // cancel; this ends a running transfer as well as the wait between checks.
    std::stop_callback onStop(stop, [life] { life->cancel(); });
    runUpdateLoop(life);
  });
}

}  // namespace kestrova
