// Self-update against a fake release server: a real HTTP server on loopback
// serving a releases answer, real tar.gz assets and a checksum file. The
// "running executable" is always a script copied into a temporary folder.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <thread>

#include "support/scoped_env.h"
#include "app/history.h"
#include "app/update/updater.h"
#include "platform/files.h"
#include "core/log.h"
#include "core/timefmt.h"
#include "platform/restart.h"
#include "support/deadline.h"
#include "support/temp_tree.h"

using namespace kestrova;
using namespace kestrova::platform;
using kestrova::testing::TempTree;
using namespace std::chrono_literals;
using kestrova::testing::finishWithin;

using kestrova::testing::ScopedEnv;

namespace {

// Turns each digest byte into two lower-case hex digits, high half first, so byte 0xAF gives "af".
// SHA-256 fills 32 bytes, which makes the 64 characters a checksum line needs.
std::string sha256Hex(const std::string& data) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(data.data(), data.size(), d, &n, EVP_sha256(), nullptr);
  static const char k[] = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < n; ++i) {
    s.push_back(k[d[i] >> 4]);
    s.push_back(k[d[i] & 0xF]);
  }
  return s;
}

// Braces with only a name and a content keep the default 0755; tests pass a third value when the
// mode itself matters.
struct Entry {
  std::string name;
  std::string content;
  unsigned mode = 0755;
};

// A gzip tar made with libarchive, in memory.
std::string makeTarGz(const std::vector<Entry>& entries) {
  // The buffer has a fixed 1 MiB, because libarchive writes into it and cannot grow it. The
  // compressed archive of a test has to fit.
  std::vector<char> buf(1 << 20);
  size_t used = 0;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_memory(a, buf.data(), buf.size(), &used);
  for (const auto& e : entries) {
    archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.name.c_str());
    // The tar header carries the size and is written before the data, so the size has to be known
    // here.
    archive_entry_set_size(en, static_cast<la_int64_t>(e.content.size()));
    archive_entry_set_filetype(en, AE_IFREG);
    archive_entry_set_perm(en, e.mode);
    archive_write_header(a, en);
    archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(en);
  }
  // Closing flushes the gzip stream and the end of the tar into the buffer. Only after it does
  // `used` hold the full length, so the string below must not be built earlier.
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buf.data(), used);
}

// A read error comes back as text instead of failing here, so a comparison in a test prints the
// reason beside the expected content.
std::string slurp(const std::string& path) {
  auto r = readFile(path);
  return r.err ? std::string("<unreadable: ") + r.err.str() + ">" : r.data;
}

// Uses lstat, so a symbolic link counts as present even when its target is gone.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The fake release server: the releases API of the release repository, files
// under /dl/<tag>/<name>, and redirects.
class FakeReleases {
 public:
  // Registers both routes first, then binds, then starts the listening thread. The port is
  // therefore known when the constructor returns, and base() can be used at once. The handlers run
  // on threads of the HTTP server, not on the test's thread.
  FakeReleases() {
    svr_.Get("/repos/torvenik/Kestrova/releases", [this](const httplib::Request&, httplib::Response& res) {
      // Counted before the status is looked at, so a request answered with an error is a hit too.
      ++apiHits;
      std::lock_guard lock(mu_);
      if (apiStatus_ != 200) {
        res.status = apiStatus_;
        res.set_content(R"({"message":"server error"})", "application/json");
        return;
      }
      res.set_content(releases_.dump(), "application/json");
    });
    // Redirects are looked up before files. A path that has both answers 302, which lets a test
    // publish an asset as usual and then move its bytes elsewhere. An unknown path gives 404, as
    // for a release without SHA256SUMS.
    svr_.Get(R"(/(dl|objects)/.+)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      if (auto r = redirects_.find(req.path); r != redirects_.end()) {
        res.set_redirect(url(r->second), 302);
        return;
      }
      auto f = files_.find(req.path);
      if (f == files_.end()) {
        res.status = 404;
        return;
      }
      // Counts bodies served, the checksum file included, but neither redirects nor 404 answers.
      ++downloads;
      res.set_content(f->second, "application/octet-stream");
    });
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
  }
  // Waits until the server runs before stopping it: stop() does nothing on a server that is not
  // yet listening, and join() would then wait forever. This matters for tests so short that the
  // thread has barely started.
  ~FakeReleases() {
    while (!svr_.is_running()) std::this_thread::sleep_for(1ms);
    svr_.stop();
    thread_.join();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return base() + path; }

  // Replaces the whole list; releases from an earlier call are gone. The lock is needed because a
  // handler may be reading the list.
  void setReleases(json r) {
    std::lock_guard lock(mu_);
    releases_ = std::move(r);
  }
  void setApiStatus(int s) {
    std::lock_guard lock(mu_);
    apiStatus_ = s;
  }
  void put(const std::string& path, std::string content) {
    std::lock_guard lock(mu_);
    files_[path] = std::move(content);
  }
  void redirect(const std::string& from, const std::string& to) {
    std::lock_guard lock(mu_);
    redirects_[from] = to;
  }

  // A published release whose asset and SHA256SUMS are served; answers the
  // release object for the releases answer.
  json publish(const std::string& tag, const std::string& version, const std::string& archive,
               const std::string& notes, bool withSums = true, std::string sumsDigest = "") {
    // The version is passed apart from the tag because the asset name carries no "v": tag "v1.3.0"
    // goes with kestrova-1.3.0-linux-x86_64.tar.gz.
    std::string name = "kestrova-" + version + "-linux-x86_64.tar.gz";
    std::string dir = "/dl/" + tag + "/";
    put(dir + name, archive);
    if (withSums) {
      // An empty digest asks for the right one, computed from the archive; any other text is
      // written as it is, which is how a mismatch is staged.
      if (sumsDigest.empty()) sumsDigest = sha256Hex(archive);
      // The line for another platform comes first, so the wanted digest has to be found by asset
      // name and not by position.
      put(dir + "SHA256SUMS", "0000000000000000000000000000000000000000000000000000000000000000  "
                              "kestrova-" + version + "-windows-amd64.zip\n" +
                                  sumsDigest + "  " + name + "\n");
    }
    // Only the files are being served at this point. The release stays unknown to the API until
    // the caller hands this object to setReleases().
    return release(tag, {{name, url(dir + name)}}, notes);
  }

  // Builds the object without touching a server, so tests of the selection alone can use it with
  // made-up addresses. The size is 1 whatever the asset holds.
  static json release(const std::string& tag, const std::vector<std::pair<std::string, std::string>>& assets,
                      const std::string& notes, bool draft = false, bool prerelease = false) {
    json a = json::array();
    for (const auto& [n, u] : assets) a.push_back({{"name", n}, {"browser_download_url", u}, {"size", 1}});
    return {{"tag_name", tag}, {"draft", draft}, {"prerelease", prerelease}, {"body", notes}, {"assets", a}};
  }

  // Atomic because handler threads increment the counters while the test reads them without the
  // lock.
  std::atomic<int> apiHits{0};
  std::atomic<int> downloads{0};

 private:
  httplib::Server svr_;
  int port_ = 0;
  std::thread thread_;
  // Guards the releases, the API status, the files and the redirects, which tests change while the
  // server is running. The port needs no lock, as it is set before the thread starts.
  std::mutex mu_;
  json releases_ = json::array();
  int apiStatus_ = 200;
  std::map<std::string, std::string> files_;
  std::map<std::string, std::string> redirects_;
};

// Both are runnable shell scripts with different output, so a test can tell old from new by the
// bytes and also by running the file.
const std::string kOldScript = "#!/bin/sh\necho old-version\n";
const std::string kNewScript = "#!/bin/sh\necho new-1.3.0\n";

// Member order matters here. Destruction runs backwards, so the updater goes before the event list
// and mutex its sink writes to, and before the server it asks. The updater is also built before
// SetUp() sets the environment, so these tests rely on HOME and the API address being read when a
// check runs.
class Update : public ::testing::Test {
 protected:
  void SetUp() override {
    // Moves the state file into the temporary tree, where stateFile() expects it, away from the
    // real home folder.
    home_.emplace("HOME", tree.dir("home"));
    api_.emplace("KESTROVA_RELEASES_API", server.base());
    exe = tree.file("bin/kestrova", kOldScript);
    ::chmod(exe.c_str(), 0755);
    // Without this an install would work on the running test program instead of the script.
    updater.setExecutablePath(exe);
  }
  void TearDown() override { ctx->cancel(); }

  // Hands over the events and leaves the list empty, so each call shows just what arrived since
  // the one before.
  std::vector<std::string> takeEvents() {
    std::lock_guard lock(evMu);
    return std::exchange(events, {});
  }
  std::string stateFile() const { return tree.path("home/.kestrova/update_config.json"); }
  // Builds the text sink() records for an offer: the event name, a space, then the arguments as a
  // compact array of one object. The current version is written out here and has to change
  // together with the program's own.
  static std::string available(const std::string& version, const std::string& notes) {
    return "update:available [" +
           encodeJson(ordered_json{{"currentVersion", "1.2.3-beta"}, {"latestVersion", version}, {"notes", notes}},
                      {.indent = 0}) +
           "]";
  }
  // Offers one good release 1.3.0 (tar.gz with the new script).
  void offerGoodRelease(const std::string& notes = "Faster <search> & more") {
    // Puts two entries ahead of the program: a plain file, and a path that would leave the target
    // folder. The program itself sits in a subfolder with mode 0644, so an install has to find it
    // by its base name and make it executable itself.
    goodArchive = makeTarGz({{"kestrova-1.3.0/README", "read me", 0644},
                             {"../escape", "outside", 0755},
                             {"kestrova-1.3.0/kestrova", kNewScript, 0644}});
    server.setReleases(json::array({server.publish("v1.3.0", "1.3.0", goodArchive, notes)}));
  }

  // The sink every Updater of a test reports to.
  EventSink sink() {
    // Takes the lock because the update loop calls the sink from its own thread while the test
    // reads.
    return [this](const std::string& n, const ordered_json& p) {
      std::lock_guard lock(evMu);
      events.push_back(n + " " + encodeJson(p, {.indent = 0}));
    };
  }

  FakeReleases server;
  TempTree tree;
  // Optional, because the values come from the tree and the server and are only set in SetUp().
  // Destroying them puts the environment back.
  std::optional<ScopedEnv> home_, api_;
  ContextPtr ctx = Context::background();
  std::mutex evMu;
  std::vector<std::string> events;
  Updater updater{ctx, sink()};
  std::string exe;
  std::string goodArchive;
};

// ---------------------------------------------------------------------------
// Pieces without a network

TEST(UpdateConfigFile, ExactBytesAndTimeForms) {
  // Times are written in the local zone, so the zone has to be fixed before exact text can be
  // compared.
  ScopedEnv tz("TZ", "UTC");
  UpdateConfig empty;
  EXPECT_EQ(encodeUpdateConfig(empty),
            "{\n"
            "  \"last_checked_at\": \"0001-01-01T00:00:00Z\",\n"
            "  \"skipped_version\": \"\",\n"
            "  \"cached_latest_version\": \"\",\n"
            "  \"cached_release_notes\": \"\",\n"
            "  \"cached_asset_url\": \"\"\n"
            "}");
  UpdateConfig c;
  // Seconds since the epoch and nanoseconds. The half second is written as ".5", without trailing
  // zeros.
  c.lastCheckedAt = std::pair<std::int64_t, std::int64_t>{1772600767, 500000000};  // 2026-03-04T05:06:07.5Z
  c.skippedVersion = "1.2.9";
  c.cachedLatestVersion = "1.3.0";
  c.cachedReleaseNotes = "a <b> & c";
  c.cachedAssetUrl = "https://example.invalid/a.tar.gz";
  std::string text = encodeUpdateConfig(c);
  EXPECT_NE(text.find("\"last_checked_at\": \"2026-03-04T05:06:07.5Z\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"a \\u003cb\\u003e \\u0026 c\""), std::string::npos) << text;
  EXPECT_EQ(decodeUpdateConfig(text), c);
  c.lastCheckedAt->second = 0;  // no fraction when it is zero
  EXPECT_NE(encodeUpdateConfig(c).find("\"2026-03-04T05:06:07Z\""), std::string::npos);
  {
    // In the POSIX form of TZ the sign is reversed: "-2" means UTC+2. 05:06:07 UTC is thus written
    // as 07:06:07+02:00, and decoding returns the same instant.
    ScopedEnv east("TZ", "XYZ-2");  // two hours east of UTC
    std::string t = encodeUpdateConfig(c);
    EXPECT_NE(t.find("\"2026-03-04T07:06:07+02:00\""), std::string::npos) << t;
    EXPECT_EQ(decodeUpdateConfig(t), c);
  }
  // The year 1 time stands for "never checked" and must read back as no time at all, not as a very
  // old check.
  EXPECT_EQ(decodeUpdateConfig(encodeUpdateConfig(empty)), empty);

  // Anything that is not a valid record is the empty state.
  for (const char* bad : {"", "not json", "[]", "null", R"({"last_checked_at": 5})",
                          R"({"last_checked_at": "yesterday"})", R"({"skipped_version": 1})",
                          R"({"cached_asset_url": ["x"]})"}) {
    // One value of the wrong type throws away the whole record, not just that key.
    EXPECT_EQ(decodeUpdateConfig(bad), UpdateConfig{}) << bad;
  }
  // Missing keys keep their zero values.
  auto partial = decodeUpdateConfig(R"({"skipped_version": "2.0.0"})");
  EXPECT_EQ(partial.skippedVersion, "2.0.0");
  EXPECT_FALSE(partial.lastCheckedAt);
}

TEST(Releases, PickTheHighestOfferedRelease) {
  using R = FakeReleases;
  std::string linux13 = "kestrova-1.3.0-linux-x86_64.tar.gz";
  // The first five entries each break one rule: draft, pre-release, no Linux asset, asset of
  // another version, tag that is no version. The four with a version are higher than any valid
  // one, so a dropped rule would change the winner. Among the valid ones 1.10.0 stands in the
  // middle and would lose to 1.9.0 as text. The last entry is not even an object and must be
  // passed over.
  json list = json::array({
      R::release("v9.0.0", {{"kestrova-9.0.0-linux-x86_64.tar.gz", "https://x/9"}}, "draft", true, false),
      R::release("v8.0.0", {{"kestrova-8.0.0-linux-x86_64.tar.gz", "https://x/8"}}, "pre", false, true),
      R::release("v7.0.0", {{"kestrova-7.0.0-windows-amd64.zip", "https://x/7w"}}, "windows only"),
      R::release("v6.0.0", {{"kestrova-5.0.0-linux-x86_64.tar.gz", "https://x/6"}}, "asset of another version"),
      R::release("nightly", {{"kestrova-nightly-linux-x86_64.tar.gz", "https://x/n"}}, "not a version"),
      R::release("v1.3.0", {{linux13, "https://x/13"}, {"SHA256SUMS", "https://x/sums"}}, "one three"),
      R::release("v1.10.0", {{"kestrova-1.10.0-linux-x86_64.tar.gz", "https://x/110"}}, "one ten"),
      R::release("v1.9.0", {{"kestrova-1.9.0-linux-x86_64.tar.gz", "https://x/19"}}, "one nine"),
      json("garbage"),
  });
  auto picked = pickLatestRelease(list);
  ASSERT_TRUE(picked.ok()) << picked.err.str();
  ASSERT_TRUE(picked.value.found);
  EXPECT_EQ(picked.value.release, (Release{"1.10.0", "https://x/110", "one ten"}));

  // Finding nothing to offer is a success with `found` unset, whereas an answer that is not a
  // list, as the API gives for an error message, is a failure.
  auto none = pickLatestRelease(json::array({list[0], list[1], list[2]}));
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none.value.found);
  EXPECT_FALSE(pickLatestRelease(json::object({{"message", "Not Found"}})).ok());
}

TEST(Releases, ChecksumLines) {
  std::string a(64, 'a'), b(64, 'B');
  // The wanted name appears twice. Its first line has no 64-digit digest, so the search must go on
  // to the second. That one uses the "*" binary marker, upper-case digits and a CRLF ending, and
  // still has to yield the plain lower-case digest.
  std::string sums = a + "  kestrova-1.3.0-windows-amd64.zip\r\n" + "short  kestrova-1.3.0-linux-x86_64.tar.gz\n" +
                     b + " *kestrova-1.3.0-linux-x86_64.tar.gz\r\n";
  EXPECT_EQ(checksumFor(sums, "kestrova-1.3.0-linux-x86_64.tar.gz"), std::string(64, 'b'));
  EXPECT_EQ(checksumFor(sums, "kestrova-1.3.0-windows-amd64.zip"), a);
  // The name has to match in full; here it lacks only ".tar.gz".
  EXPECT_FALSE(checksumFor(sums, "kestrova-1.3.0-linux-x86_64"));
  EXPECT_FALSE(checksumFor("", "x"));
}

TEST(Releases, OnlyHttpsOrLoopback) {
  const std::pair<const char*, bool> cases[] = {
      {"https://api.github.com", true},
      {"https://objects.example.com/a?b=c", true},
      {"http://127.0.0.1:8080/repos", true},
      {"http://127.1.2.3/", true},
      {"http://localhost:1/", true},
      {"http://[::1]:8080/", true},
      {"http://api.github.com", false},
      {"http://127.0.0.1.evil.example/", false},
      {"http://10.0.0.1/", false},
      {"ftp://127.0.0.1/a", false},
      {"file:///etc/passwd", false},
      {"", false},
      {"not a url", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(urlAllowed(url), ok) << url;
}

TEST(Releases, DefaultApiIsGithubAndOverridable) {
  {
    // Takes the variable away for this block, so a value set on the developer's machine cannot
    // change the result.
    ScopedEnv e("KESTROVA_RELEASES_API", std::nullopt);
    EXPECT_EQ(releasesApiBase(), "https://api.github.com");
  }
  // The trailing slash is dropped, since the request path is appended with its own leading slash.
  ScopedEnv e("KESTROVA_RELEASES_API", "http://127.0.0.1:9/");
  EXPECT_EQ(releasesApiBase(), "http://127.0.0.1:9");
}

// ---------------------------------------------------------------------------
// Checks against the fake server

TEST_F(Update, FirstCheckAsksTheNetworkAndTheSecondDoesNot) {
  offerGoodRelease();
  LogCapture cap;
  auto before = std::chrono::system_clock::now();
  updater.CheckForUpdates();
  // One check costs one API request, which makes the hit counter a measure of whether a check used
  // the network.
  EXPECT_EQ(server.apiHits, 1);
  EXPECT_TRUE(cap.contains("[INFO] Performing network update check via GitHub Releases API..."));
  EXPECT_TRUE(cap.contains("[INFO] New version available: 1.3.0"));
  EXPECT_EQ(takeEvents(), std::vector<std::string>{available("1.3.0", "Faster <search> & more")});
  std::string assetUrl = server.url("/dl/v1.3.0/kestrova-1.3.0-linux-x86_64.tar.gz");
  EXPECT_EQ(updater.latestReleaseSnapshot(), (Release{"1.3.0", assetUrl, "Faster <search> & more"}));

  // The state file: key order, two-space form, no trailing newline, 0644.
  std::string text = slurp(stateFile());
  EXPECT_EQ(text.rfind("{\n  \"last_checked_at\": \"", 0), 0u) << text;
  // A missing key gives npos, the largest value, which breaks the chain of comparisons below at
  // its successor. Only the last position needs its own test against npos.
  size_t k1 = text.find("\"skipped_version\": \"\""), k2 = text.find("\"cached_latest_version\": \"1.3.0\""),
         k3 = text.find("\"cached_release_notes\": \"Faster \\u003csearch\\u003e \\u0026 more\""),
         k4 = text.find("\"cached_asset_url\": \"" + assetUrl + "\"");
  EXPECT_TRUE(k1 < k2 && k2 < k3 && k3 < k4 && k4 != std::string::npos) << text;
  EXPECT_EQ(text.back(), '}');
  struct stat st {};
  ASSERT_EQ(::stat(stateFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  auto state = updater.loadUpdateConfig();
  ASSERT_TRUE(state.lastCheckedAt);
  // Cut to whole seconds like the stored value; otherwise a check within the same second could
  // seem to precede its start.
  auto beforeSec = std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count();
  EXPECT_GE(state.lastCheckedAt->first, beforeSec);
  EXPECT_LE(state.lastCheckedAt->first, nowUnix());

  cap.clear();
  // Shares the state file with the first updater but none of its memory, so the snapshot compared
  // at the end can only come from the file.
  Updater restarted(ctx, sink());  // a fresh start still answers from the file
  restarted.CheckForUpdates();
  EXPECT_EQ(server.apiHits, 1);
  EXPECT_TRUE(cap.contains("[INFO] Skipping update network check; checked less than 24 hours ago."));
  EXPECT_TRUE(cap.contains("[INFO] Using cached update info for version: 1.3.0"));
  EXPECT_EQ(takeEvents(), std::vector<std::string>{available("1.3.0", "Faster <search> & more")});
  EXPECT_EQ(restarted.latestReleaseSnapshot(), updater.latestReleaseSnapshot());
}

TEST_F(Update, TheThrottleIs24HoursAndAFutureTimeCountsAsRecent) {
  offerGoodRelease();
  struct Case {
    // Age of the last check; a negative value puts it in the future.
    std::int64_t agoSeconds;
    bool network;
  };
  const Case cases[] = {{25 * 3600, true}, {24 * 3600 + 5, true}, {23 * 3600, false}, {-3600, false}};
  for (const auto& c : cases) {
    UpdateConfig s;
    s.lastCheckedAt = std::pair<std::int64_t, std::int64_t>{nowUnix() - c.agoSeconds, 0};
    // Overwrites what the previous round's check stored, so every case starts from its own age.
    // With -3600 the last check lies an hour ahead, which is still less than 24 hours ago, so no
    // request goes out.
    ASSERT_TRUE(updater.saveUpdateConfig(s).ok());
    int hits = server.apiHits;
    updater.CheckForUpdates();
    EXPECT_EQ(server.apiHits - hits, c.network ? 1 : 0) << c.agoSeconds;
  }
}

TEST_F(Update, SkipSilencesThatVersionOnly) {
  offerGoodRelease("notes");
  // A skip before any check keeps the zero time: the next check still asks.
  updater.SkipVersion("1.3.0");
  // Skipping writes the state file but no check time. Were a time set here, the next check would
  // be throttled and never learn of the release.
  EXPECT_FALSE(updater.loadUpdateConfig().lastCheckedAt);
  EXPECT_EQ(updater.loadUpdateConfig().skippedVersion, "1.3.0");
  LogCapture cap;
  updater.CheckForUpdates();
  EXPECT_EQ(server.apiHits, 1);
  EXPECT_TRUE(cap.contains("[INFO] New version 1.3.0 is skipped by user. Not notifying."));
  EXPECT_TRUE(takeEvents().empty());
  EXPECT_TRUE(updater.latestReleaseSnapshot());  // still installable
  EXPECT_EQ(updater.loadUpdateConfig().skippedVersion, "1.3.0");

  updater.CheckForUpdates();  // from the file
  EXPECT_TRUE(cap.contains("[INFO] Latest version 1.3.0 is skipped. Not notifying."));
  EXPECT_TRUE(takeEvents().empty());

  // Only one skipped version is stored. Skipping 1.2.9 replaces 1.3.0, so the cached 1.3.0 is
  // announced again without another request.
  updater.SkipVersion("1.2.9");
  auto kept = updater.loadUpdateConfig();
  EXPECT_EQ(kept.cachedLatestVersion, "1.3.0");  // skip changes nothing else
  EXPECT_TRUE(kept.lastCheckedAt);
  updater.CheckForUpdates();
  EXPECT_EQ(takeEvents(), std::vector<std::string>{available("1.3.0", "notes")});
  EXPECT_EQ(server.apiHits, 1);
}

TEST_F(Update, WhatCountsAsNewer) {
  std::string archive = makeTarGz({{"kestrova", kNewScript}});
  struct Case {
    std::string tag, version;
    bool newer;
  };
  // Measured against the running 1.2.3-beta: the final 1.2.3 ranks above its own beta, "alpha"
  // sorts below "beta", and beta.1 is higher than beta because it has one more identifier.
  const Case cases[] = {{"v1.2.3-beta", "1.2.3-beta", false},
                        {"v1.2.2", "1.2.2", false},
                        {"v1.2.3-alpha.9", "1.2.3-alpha.9", false},
                        {"v1.2.3", "1.2.3", true},
                        {"v1.2.3-beta.1", "1.2.3-beta.1", true}};
  // Each round removes the state file first; otherwise the check time of the round before would
  // keep the new release from being asked for.
  for (const auto& c : cases) {
    ::unlink(stateFile().c_str());
    server.setReleases(json::array({server.publish(c.tag, c.version, archive, "n")}));
    LogCapture cap;
    updater.CheckForUpdates();
    auto ev = takeEvents();
    auto state = updater.loadUpdateConfig();
    // The time is recorded even when nothing newer was found, so that result is throttled for a
    // day as well.
    EXPECT_TRUE(state.lastCheckedAt) << c.tag;
    if (c.newer) {
      EXPECT_EQ(ev, std::vector<std::string>{available(c.version, "n")}) << c.tag;
      EXPECT_EQ(state.cachedLatestVersion, c.version);
    } else {
      EXPECT_TRUE(ev.empty()) << c.tag;
      EXPECT_TRUE(cap.contains("[INFO] Application is up to date.")) << c.tag;
      EXPECT_EQ(state.cachedLatestVersion, "");
    }
  }
}

TEST_F(Update, DraftsAndPrereleasesAreIgnored) {
  std::string archive = makeTarGz({{"kestrova", kNewScript}});
  // publish() leaves both flags false, so they are set on the returned object.
  json draft = server.publish("v5.0.0", "5.0.0", archive, "draft");
  draft["draft"] = true;
  json pre = server.publish("v4.0.0-rc.1", "4.0.0-rc.1", archive, "rc");
  pre["prerelease"] = true;
  // Its version looks like a normal release, so the flag alone has to rule it out. The reverse
  // holds too: WhatCountsAsNewer offers 1.2.3-beta.1, which carries no flag.
  json pre2 = server.publish("v3.0.0", "3.0.0", archive, "flagged");
  pre2["prerelease"] = true;
  server.setReleases(json::array({draft, pre, pre2, server.publish("v1.4.0", "1.4.0", archive, "real")}));
  updater.CheckForUpdates();
  EXPECT_EQ(takeEvents(), std::vector<std::string>{available("1.4.0", "real")});

  // Nothing but drafts and pre-releases: up to date, and the cache says so later.
  server.setReleases(json::array({draft, pre}));
  ::unlink(stateFile().c_str());
  LogCapture cap;
  updater.CheckForUpdates();
  EXPECT_TRUE(cap.contains("[INFO] Application is up to date."));
  // The state now holds a check time but no cached version, which the second check reads as up to
  // date.
  updater.CheckForUpdates();
  EXPECT_TRUE(cap.contains("[INFO] Cached status: Application is up to date."));
  EXPECT_TRUE(takeEvents().empty());
}

TEST_F(Update, AFailedCheckLeavesTheStateAndTheNextOneTriesAgain) {
  offerGoodRelease();
  server.setApiStatus(500);
  LogCapture cap;
  Error failed = updater.CheckForUpdates();  // the UI's call tells a failed check from "nothing newer"
  EXPECT_TRUE(failed);
  EXPECT_NE(failed.str().find("HTTP 500"), std::string::npos) << failed.str();
  EXPECT_TRUE(cap.contains("[ERROR] Could not detect latest release: GET " +
                           server.url("/repos/torvenik/Kestrova/releases?per_page=100") + ": HTTP 500"));
  // No check time is stored after a failure, so the 24-hour throttle does not begin and the next
  // call asks the network again.
  EXPECT_FALSE(exists(stateFile()));
  EXPECT_TRUE(takeEvents().empty());
  server.setApiStatus(200);
  EXPECT_FALSE(updater.CheckForUpdates());
  EXPECT_EQ(server.apiHits, 2);
  EXPECT_EQ(takeEvents().size(), 1u);
}

TEST_F(Update, TheLoopChecksAtOnceThenPerPeriodUntilTheContextEnds) {
  offerGoodRelease();
  LogCapture cap;
  // Each check answered from the state file logs this line once, so counting the lines counts the
  // ticks.
  auto cachedChecks = [&] {
    size_t n = 0;
    for (const auto& l : cap.lines())
      n += l == "[INFO] Skipping update network check; checked less than 24 hours ago.";
    return n;
  };
  // Counts once more after the loop, so a tick that arrives right at the deadline is not missed.
  auto waitFor = [&](size_t checks) {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (cachedChecks() < checks && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(2ms);
    return cachedChecks() >= checks;
  };

  // The first check goes to the network; the ticks after it answer from the
  // state it left. Three ticks are a definite point however slow the machine.
  auto life = Context::withCancel(ctx);
  auto t0 = std::chrono::steady_clock::now();
  // With a 100 ms period the network check runs at 0 and the cached ones at about 100, 200 and 300
  // ms, so the third cannot come before 300 ms.
  std::thread loop([&] { updater.runUpdateLoop(life, 100ms); });
  // Kept in a variable and asserted only after the join. A failed ASSERT returns at once, and
  // destroying a thread that is still joinable ends the whole program.
  bool ticked = waitFor(3);
  auto third = std::chrono::steady_clock::now() - t0;
  finishWithin([&] {
    life->cancel();
    loop.join();
  }, 20s, "the update loop");
  auto ran = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(ticked) << cachedChecks() << " ticks in 20 s";
  EXPECT_EQ(server.apiHits, 1);
  // Never faster than the period.
  EXPECT_GE(third, 300ms);
  // The network check is not among the counted lines, so a run of 350 ms allows at most 3.
  EXPECT_LE(cachedChecks(), static_cast<size_t>(ran / 100ms));

  // Ending the context ends the wait for the next tick, however long the period.
  size_t before = cachedChecks();
  auto life2 = Context::withCancel(ctx);
  std::thread slow([&] { updater.runUpdateLoop(life2, 24h); });
  ASSERT_TRUE(waitFor(before + 1));  // its first check has run
  finishWithin([&] {
    life2->cancel();
    slow.join();
  }, 20s, "the update loop waiting for its next tick");
  // The loop has to leave on cancellation without one more check.
  EXPECT_EQ(cachedChecks(), before + 1);
}

// ---------------------------------------------------------------------------
// Installation

TEST_F(Update, AGoodUpdateReplacesTheExecutableAndKeepsTheOld) {
  offerGoodRelease();
  // The asset answers through a redirect, as release downloads do.
  server.put("/objects/blob-1", goodArchive);
  server.redirect("/dl/v1.3.0/kestrova-1.3.0-linux-x86_64.tar.gz", "/objects/blob-1");
  updater.CheckForUpdates();
  takeEvents();

  LogCapture cap;
  updater.InstallUpdate();
  // Exactly two states, in this order; "ready" means the new file is already in place.
  EXPECT_EQ(takeEvents(), (std::vector<std::string>{"update:status [\"downloading\"]", "update:status [\"ready\"]"}));
  EXPECT_TRUE(cap.contains("[INFO] Updating to 1.3.0..."));
  EXPECT_FALSE(cap.contains("[ERROR]"));
  EXPECT_EQ(slurp(exe), kNewScript);
  EXPECT_EQ(slurp(exe + ".old"), kOldScript);
  struct stat st {};
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);  // executable although the archive said 0644
  // Running the file shows that it is whole and executable, beyond having the right bytes.
  FILE* run = ::popen(("'" + exe + "'").c_str(), "r");
  ASSERT_NE(run, nullptr);
  char out[64] = {0};
  size_t n = std::fread(out, 1, sizeof out - 1, run);
  EXPECT_EQ(::pclose(run), 0);
  EXPECT_EQ(std::string(out, n), "new-1.3.0\n");
  // Archive paths never reach the disk, and no temporary file is left.
  EXPECT_FALSE(exists(tree.path("escape")));
  EXPECT_FALSE(exists(tree.path("bin/escape")));
  // The full listing catches a leftover temporary file under any name.
  auto names = listFolderNames(tree.path("bin"));
  EXPECT_EQ(names.value, (std::vector<std::string>{"kestrova", "kestrova.old"}));

  // The next start removes the old executable, and says so.
  cap.clear();
  Updater next;
  next.setExecutablePath(exe);
  next.cleanupOldVersion();
  EXPECT_TRUE(cap.contains("[INFO] Cleaning up old executable: " + exe + ".old"));
  EXPECT_FALSE(exists(exe + ".old"));
  EXPECT_EQ(slurp(exe), kNewScript);
  cap.clear();
  next.cleanupOldVersion();
  EXPECT_TRUE(cap.lines().empty());
}

TEST_F(Update, AFailedInstallLeavesTheOldExecutableInPlace) {
  std::string good = makeTarGz({{"kestrova", kNewScript}});
  struct Case {
    const char* what;
    std::string tag, version, archive;
    bool withSums;
    std::string digest;  // "" for the right one
  };
  // Every case has its own version, so the snapshot shows that the check picked up this round's
  // release. The "-" is a marker for this test and never reaches the checksum file.
  const Case cases[] = {
      {"checksum mismatch", "v1.3.0", "1.3.0", good, true, std::string(64, 'a')},
      {"asset missing from the checksum file", "v1.3.1", "1.3.1", good, true, "-"},
      {"no checksum file", "v1.3.2", "1.3.2", good, false, ""},
      {"no executable in the archive", "v1.3.3", "1.3.3", makeTarGz({{"kestrova-1.3.3/README", "x"}}), true, ""},
      {"not an archive", "v1.3.4", "1.3.4", "plain bytes, not gzip", true, ""},
  };
  for (const auto& c : cases) {
    ::unlink(stateFile().c_str());
    // For "-" the release is first published with a correct checksum file, which the next step
    // overwrites.
    json rel = server.publish(c.tag, c.version, c.archive, "n", c.withSums, c.digest == "-" ? "" : c.digest);
    if (c.digest == "-")  // a checksum file that lists only another platform
      server.put("/dl/" + c.tag + "/SHA256SUMS", std::string(64, 'c') + "  kestrova-" + c.version + "-windows-amd64.zip\n");
    server.setReleases(json::array({rel}));
    updater.CheckForUpdates();
    takeEvents();
    ASSERT_EQ(updater.latestReleaseSnapshot()->version, c.version) << c.what;

    LogCapture cap;
    updater.InstallUpdate();
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"update:status [\"downloading\"]", "update:status [\"error\"]"}))
        << c.what;
    EXPECT_TRUE(cap.contains("[ERROR] Update failed: ")) << c.what;
    EXPECT_EQ(slurp(exe), kOldScript) << c.what;
    EXPECT_FALSE(exists(exe + ".old")) << c.what;
    // The program alone may remain: no backup and no temporary file after a failure at any of
    // these stages.
    EXPECT_EQ(listFolderNames(tree.path("bin")).value, std::vector<std::string>{"kestrova"}) << c.what;
  }
}

TEST_F(Update, InstallWithoutANewerReleaseDoesNothing) {
  // No check has run, so no release is known and the call returns before it reports "downloading".
  updater.InstallUpdate();
  EXPECT_TRUE(takeEvents().empty());
  EXPECT_EQ(slurp(exe), kOldScript);
}

TEST(Restart, StartsTheExecutableDetachedAndExitsZero) {
  TempTree tree;
  std::string marker = tree.path("started");
  std::string script = tree.file("bin/app", "#!/bin/sh\necho started > '" + marker + "'\n");
  ::chmod(script.c_str(), 0755);
  // The block runs in a child process, since a successful relaunch ends the process that asked for
  // it. Code 3 would mean that RestartApp() returned, so 0 can only come from the relaunch.
  EXPECT_EXIT(
      {
        Updater a;
        a.setExecutablePath(script);
        a.RestartApp();
        std::_Exit(3);  // not reached when the relaunch worked
      },
      ::testing::ExitedWithCode(0), "");
  // The started script is detached and nobody can wait for it, so its marker is polled for up to
  // 500 times 10 ms, about five seconds.
  for (int i = 0; i < 500 && !exists(marker); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(slurp(marker), "started\n");

  // A program that cannot be started: logged, and this process keeps running.
  LogCapture cap;
  Updater a;
  std::string missing = tree.path("bin/missing");
  a.setExecutablePath(missing);
  a.RestartApp();
  EXPECT_TRUE(cap.contains("[INFO] Relaunching application..."));
  EXPECT_TRUE(cap.contains("[ERROR] Restart failed: start " + missing + ": No such file or directory"))
      << (cap.lines().empty() ? "" : cap.lines().back());
}

TEST(Restart, ExecutablePathIsThisProgram) {
  auto p = platform::ExecutablePath();
  ASSERT_TRUE(p.ok()) << p.err.str();
  // The expected name is that of this test's own executable and has to follow if the build target
  // is renamed.
  EXPECT_EQ(p.value.substr(p.value.rfind('/') + 1), "updater_test");
  Updater a;
  // Without a path set, the updater falls back to the running program; a path set later takes
  // precedence.
  EXPECT_EQ(a.executablePath().value, p.value);
  a.setExecutablePath("/elsewhere/kestrova");
  EXPECT_EQ(a.executablePath().value, "/elsewhere/kestrova");
}

}  // namespace
