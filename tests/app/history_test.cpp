// Recent files, the recently opened list and open counts, against a real index
// file and a real home folder in a temporary tree.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <set>
#include <thread>

#include "support/scoped_env.h"
#include "app/app.h"
#include "app/history.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "core/log.h"
#include "core/timefmt.h"
#include "support/temp_tree.h"

using namespace kestrova;
using namespace kestrova::platform;
using kestrova::testing::TempTree;

using kestrova::testing::ScopedEnv;

namespace {

// Sets (or with nullopt removes) an environment variable for one scope.
void setMtime(const std::string& path, std::time_t t) {
  // Access and modification time both become t, with no fraction. A failed ASSERT in a helper
  // leaves only the helper, so the calling test would run on.
  struct timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A read error marks the test as failed but does not stop it; the caller then gets whatever data
// came back.
std::string slurp(const std::string& path) {
  auto r = readFile(path);
  EXPECT_TRUE(r.err.ok()) << r.err.str();
  return r.data;
}

// Runs the App against folders inside the temporary tree, with a context in place so that events
// reach the sink. Payloads are kept as compact JSON text, which lets tests compare them as plain
// strings.
class History : public ::testing::Test {
 protected:
  void SetUp() override {
    app.setEventSink([this](const std::string& n, const ordered_json& p) {
      std::lock_guard lock(evMu);
      events.emplace_back(n, encodeJson(p, {.indent = 0}));
    });
    app.ctx = Context::background();
    app.fileCache = Cache::openFile(tree.path("index.db"));
  }
  // Some tests close and reset the cache themselves, hence the null check.
  void TearDown() override {
    if (app.fileCache) app.fileCache->Close();
  }

  std::string listFile() const { return home + "/.kestrova/recently_opened.json"; }

  // Writes an index row directly, so a test can choose sizes and times freely, including 0 and -1,
  // without a file on disk. The columns that depend on the path come from deriveRow.
  void addRow(const std::string& path, std::int64_t size, std::int64_t mtime, bool isDir = false) {
    RowValues v = deriveRow(path);
    auto w = app.fileCache->GetDB().writer();
    auto st = w->prepare(
        "INSERT INTO files (path, filename, extension, directory, normalized_filename, "
        "file_size, modified_at, is_dir) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    ASSERT_TRUE(st.ok()) << st.err.str();
    auto err = st.value.bindAll(v.path, v.filename, v.extension, v.directory,
                                v.normalizedFilename, size, mtime, isDir ? 1 : 0).run();
    ASSERT_TRUE(err.ok()) << err.str();
  }

  // Returns the open count and the last open time, in that order. A path without a row and a
  // failed step both give nullopt.
  std::optional<std::pair<std::int64_t, std::int64_t>> historyRow(const std::string& path) {
    auto r = app.fileCache->GetDB().reader();
    auto st = r->prepare(
        "SELECT access_count, last_accessed_at FROM user_history WHERE file_path = ?");
    EXPECT_TRUE(st.ok());
    st.value.bind(1, path);
    auto row = st.value.step();
    if (!row.ok() || !row.value) return std::nullopt;
    return std::pair{st.value.getInt(0), st.value.getInt(1)};
  }

  // A failed query gives -1, which cannot be mistaken for a real count.
  std::int64_t historyCount() {
    auto r = app.fileCache->GetDB().reader();
    auto st = r->prepare("SELECT count(*) FROM user_history");
    EXPECT_TRUE(st.ok());
    auto row = st.value.step();
    return row.ok() && row.value ? st.value.getInt(0) : -1;
  }

  std::vector<std::string> eventsNamed(const std::string& name) {
    std::lock_guard lock(evMu);
    std::vector<std::string> out;
    for (const auto& [n, p] : events)
      if (n == name) out.push_back(p);
    return out;
  }

  TempTree tree;
  // The order of these members matters: home needs tree, homeEnv needs home, and both variables
  // must be set before app is constructed. In reverse, app is destroyed before the environment is
  // restored.
  std::string home = tree.dir("home");
  ScopedEnv homeEnv{"HOME", home};
  // With this variable removed, the user-dirs.dirs file that tests write under home/.config is the
  // one that is found.
  ScopedEnv xdgEnv{"XDG_CONFIG_HOME", std::nullopt};
  App app;
  std::mutex evMu;
  std::vector<std::pair<std::string, std::string>> events;
};

}  // namespace

TEST(HistoryTexts, FormatFileSize) {
  // The unit is chosen before rounding: 1048575 is one byte short of 1 M, so it stays in K and
  // prints as 1024.0 K. The largest value, 2^63 - 1, divided by 2^60 rounds to 8.0 E.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 K"},
      {1536, "1.5 K"},
      {1048575, "1024.0 K"},
      {1048576, "1.0 M"},
      {1073741824, "1.0 G"},
      {1099511627776LL * 3 / 2, "1.5 T"},
      {1125899906842624LL, "1.0 P"},
      {std::numeric_limits<std::int64_t>::max(), "8.0 E"},
  };
  for (const auto& [size, want] : cases) EXPECT_EQ(formatFileSize(size), want) << size;
}

TEST(HistoryTexts, GetFileTypeStr) {
  struct Case {
    const char* in;
    bool isDir;
    PathStyle style;
    const char* want;
  };
  // The extension is what follows the last dot of the last path component, in upper case. A dot in
  // a parent folder does not count, a folder is "Folder" whatever its name, and with nothing after
  // the dot the type is plain "File". The Windows style splits at both kinds of slash.
  const Case cases[] = {
      {"report.pdf", false, PathStyle::Posix, "PDF File"},
      {"/home/ann/archive.tar.gz", false, PathStyle::Posix, "GZ File"},
      {"README", false, PathStyle::Posix, "File"},
      {"/home/ann/photos.2024", true, PathStyle::Posix, "Folder"},
      {"C:\\data.old\\notes", false, PathStyle::Windows, "File"},
      {"C:/data.old/notes.Md", false, PathStyle::Windows, "MD File"},
      {"/srv/data.old/notes", false, PathStyle::Posix, "File"},
      // On POSIX a backslash belongs to the name.
      {"/srv/a\\b.c\\d", false, PathStyle::Posix, "C\\D File"},
      {".bashrc", false, PathStyle::Posix, "BASHRC File"},
      {"trailing.", false, PathStyle::Posix, "File"},
  };
  for (const auto& c : cases) EXPECT_EQ(getFileTypeStr(c.in, c.isDir, c.style), c.want) << c.in;
}

TEST(HistoryTexts, XdgUserDirs) {
  const std::string home = "/home/ann";
  // Each line tries one rule of the format: blanks around key and equals sign are accepted,
  // escaped quotes are unescaped, a trailing slash is removed, the later of two equal keys wins,
  // and a value without its closing quote is ignored.
  const std::string conf =
      "# written by the desktop\n"
      "XDG_DESKTOP_DIR=\"$HOME/\"\n"
      "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n"
      "  XDG_DOCUMENTS_DIR = \"/data/My \\\"Docs\\\"/\"\n"
      "XDG_MUSIC_DIR=\"Music\"\n"
      "XDG_PICTURES_DIR=\"$HOMEPICS\"\n"
      "XDG_VIDEOS_DIR=\"/v1\"\n"
      "XDG_VIDEOS_DIR=\"/v2\"\n"
      "XDG_TEMPLATES_DIR=\"/unterminated\n";
  const std::pair<const char*, const char*> cases[] = {
      {"XDG_DOWNLOAD_DIR", "/home/ann/Téléchargements"},
      {"XDG_DOCUMENTS_DIR", "/data/My \"Docs\""},
      {"XDG_DESKTOP_DIR", ""},   // pointed at home: switched off
      {"XDG_MUSIC_DIR", ""},     // relative: ignored
      {"XDG_PICTURES_DIR", ""},  // not $HOME followed by a slash
      {"XDG_VIDEOS_DIR", "/v2"},
      {"XDG_TEMPLATES_DIR", ""},
      {"XDG_PUBLICSHARE_DIR", ""},
      {"XDG_DOWNLOAD", ""},  // a prefix of a key is no key
  };
  for (const auto& [key, want] : cases)
    EXPECT_EQ(xdgUserDirFromConfig(conf, key, home), want) << key;
}

TEST_F(History, TrackWritesTheListFileAndCountsOpens) {
  std::string doc = tree.file("home/a&b<c>.txt", std::string(1536, 'x'));
  std::string dir = tree.dir("home/Projects.old");
  std::string missing = tree.path("home/gone.md");

  LogCapture cap;
  std::int64_t before = nowUnix();
  // Four opens of three paths: doc comes twice, so the list must have three entries while counts
  // and events reflect four opens.
  for (const auto& p : {doc, dir, missing, doc}) ASSERT_TRUE(app.TrackFileOpened(p).ok()) << p;
  std::int64_t after = nowUnix();

  EXPECT_TRUE(cap.contains("[INFO] TrackFileOpened: " + doc));
  EXPECT_TRUE(cap.contains("[WARN] Could not stat file " + missing + ": stat " + missing +
                           ": No such file or directory"));

  // Byte form: newest insertion first, keys in record order, escapes, no newline at the end.
  std::string text = slurp(listFile());
  auto list = parseJson(text);
  ASSERT_TRUE(list.is_array()) << text;
  ASSERT_EQ(list.size(), 3u);
  std::string at[3];
  // The exact open times cannot be predicted. Each is checked to lie between before and after,
  // then put into the expected text below.
  for (int i = 0; i < 3; ++i) {
    at[i] = list[i]["openedAt"].get<std::string>();
    auto t = parseRfc3339(at[i]);
    ASSERT_TRUE(t.has_value()) << at[i];
    EXPECT_GE(t->sec, before);
    EXPECT_LE(t->sec, after);
  }
  // The second open of doc did not move it from the last place. The folder and the missing path
  // are both written with size 0, and the missing one still gets its type from its name.
  std::string want = std::string("[\n") +
                     "  {\n"
                     "    \"path\": \"" + missing + "\",\n"
                     "    \"name\": \"gone.md\",\n"
                     "    \"openedAt\": \"" + at[0] + "\",\n"
                     "    \"type\": \"MD File\",\n"
                     "    \"sizeStr\": \"0 B\",\n"
                     "    \"isDir\": false,\n"
                     "    \"size\": 0\n"
                     "  },\n"
                     "  {\n"
                     "    \"path\": \"" + dir + "\",\n"
                     "    \"name\": \"Projects.old\",\n"
                     "    \"openedAt\": \"" + at[1] + "\",\n"
                     "    \"type\": \"Folder\",\n"
                     "    \"sizeStr\": \"0 B\",\n"
                     "    \"isDir\": true,\n"
                     "    \"size\": 0\n"
                     "  },\n"
                     "  {\n"
                     "    \"path\": \"" + tree.path("home/a\\u0026b\\u003cc\\u003e.txt") + "\",\n"
                     "    \"name\": \"a\\u0026b\\u003cc\\u003e.txt\",\n"
                     "    \"openedAt\": \"" + at[2] + "\",\n"
                     "    \"type\": \"TXT File\",\n"
                     "    \"sizeStr\": \"1.5 K\",\n"
                     "    \"isDir\": false,\n"
                     "    \"size\": 1536\n"
                     "  }\n"
                     "]";
  EXPECT_EQ(text, want);
  struct stat st {};
  ASSERT_EQ(::stat(listFile().c_str(), &st), 0);
  // The mask keeps the special bits as well as the permissions, so a stray setuid or sticky bit
  // would also fail the comparison.
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  // Every open counts, the missing path included; each one is announced.
  auto docRow = historyRow(doc);
  ASSERT_TRUE(docRow.has_value());
  EXPECT_EQ(docRow->first, 2);
  EXPECT_GE(docRow->second, before);
  EXPECT_LE(docRow->second, after);
  ASSERT_TRUE(historyRow(missing).has_value());
  EXPECT_EQ(historyRow(missing)->first, 1);
  auto opened = eventsNamed("fileOpened");
  ASSERT_EQ(opened.size(), 4u);
  // Index 2 is the third open, the missing path: a failed stat does not hold back the event.
  EXPECT_EQ(opened[2], "[{\"path\":\"" + missing + "\"}]");
}

TEST_F(History, ReopeningKeepsThePlaceAndTheFirstSizeButMovesUpTheList) {
  std::string a = tree.file("home/a.txt", std::string(10, 'x'));
  std::string b = tree.path("home/b.txt");
  // An earlier session left this list behind.
  ordered_json seed = ordered_json::array();
  seed.push_back(toJson(RecentlyOpenedRecord{b, "b.txt", "2002-01-01T00:00:00Z", "TXT File",
                                             "7 B", false, 7}));
  seed.push_back(toJson(RecentlyOpenedRecord{a, "a.txt", "2001-01-01T00:00:00Z", "TXT File",
                                             "10 B", false, 10}));
  ASSERT_TRUE(makeDirs(home + "/.kestrova").ok());
  ASSERT_TRUE(writeFileAtomic(listFile(), encodeJson(seed)).ok());

  // The file now has 5000 bytes, but the record must keep the 10 from its first open.
  tree.file("home/a.txt", std::string(5000, 'y'));  // grew since the first open
  ASSERT_TRUE(app.TrackFileOpened(a).ok());
  // Paths are compared with case, so this one gets an entry of its own at the front instead of
  // updating a.txt.
  ASSERT_TRUE(app.TrackFileOpened(tree.path("home/A.TXT")).ok());  // another path

  auto list = parseJson(slurp(listFile()));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["path"], tree.path("home/A.TXT"));
  EXPECT_EQ(list[1]["path"], b);
  EXPECT_EQ(list[1]["openedAt"], "2002-01-01T00:00:00Z");
  EXPECT_EQ(list[2]["path"], a);
  // For a known path only the open time is renewed; place, size and size text stay as they were.
  EXPECT_NE(list[2]["openedAt"], "2001-01-01T00:00:00Z");
  EXPECT_EQ(list[2]["size"], 10);
  EXPECT_EQ(list[2]["sizeStr"], "10 B");

  // The reader orders by open time, so the re-opened file comes before b.
  auto got = app.GetRecentlyOpenedFiles(10);
  // The other two were opened moments apart and may carry equal times, so the test fixes only that
  // b comes last.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].path, b);
  // The shown time is the stored text cut after the minutes.
  EXPECT_EQ(got[2].modTimeStr, "2002-01-01T00:00");
  EXPECT_NE(got[0].path, b);
  EXPECT_NE(got[1].path, b);
}

TEST_F(History, TheHundredAndFirstPathDropsTheFirstInserted) {
  auto p = [&](int i) { return tree.path("home/f" + std::to_string(i) + ".txt"); };
  // Opens 101 different paths, 0 to 100. After i = 99 the list is exactly full with p(0) at its
  // end, and i = 100 pushes p(0) out. Its second open at i = 50 does not save it, since the limit
  // goes by insertion and not by last use.
  for (int i = 0; i <= 100; ++i) {
    ASSERT_TRUE(app.TrackFileOpened(p(i)).ok());
    if (i == 50) {
      ASSERT_TRUE(app.TrackFileOpened(p(0)).ok());  // stays where it was
    }
    if (i == 99) {
      auto list = parseJson(slurp(listFile()));
      ASSERT_EQ(list.size(), 100u);
      EXPECT_EQ(list[99]["path"], p(0));
    }
  }
  auto list = parseJson(slurp(listFile()));
  ASSERT_EQ(list.size(), 100u);
  EXPECT_EQ(list[0]["path"], p(100));
  EXPECT_EQ(list[99]["path"], p(1));
  for (const auto& r : list) EXPECT_NE(r["path"], p(0));
  // The open count is not capped with the list.
  ASSERT_TRUE(historyRow(p(0)).has_value());
  // One open at i = 0 and one at i = 50.
  EXPECT_EQ(historyRow(p(0))->first, 2);
}

TEST_F(History, ConcurrentOpensLoseNothing) {
  // 8 * 10 own paths and one shared path make 81 entries. The product must stay below the list's
  // limit of 100, or entries would be dropped and the checks below would fail for that reason.
  constexpr int kThreads = 8, kPerThread = 10;
  std::string shared = tree.file("home/shared.txt");
  std::atomic<int> failures{0};
  {
    // The threads join when this vector is destroyed at the end of the block, so the list is read
    // only after the last open has finished.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        // An Error converts to true when it holds a failure, so the counter goes up on failed
        // calls. It is atomic because the threads share it.
        for (int i = 0; i < kPerThread; ++i) {
          if (app.TrackFileOpened(tree.path("home/t" + std::to_string(t) + "-" +
                                            std::to_string(i) + ".txt")))
            ++failures;
          // Runs once in each thread, at i = 5, so the shared path is opened 8 times from
          // different threads.
          if (i == kPerThread / 2 && app.TrackFileOpened(shared)) ++failures;
        }
      });
  }
  EXPECT_EQ(failures.load(), 0);
  auto list = parseJson(slurp(listFile()));
  ASSERT_TRUE(list.is_array());
  std::set<std::string> paths;
  for (const auto& r : list) paths.insert(r["path"].get<std::string>());
  // The list and the set of its paths must both have 81 members: a lost update would make the list
  // shorter, a duplicate would make the set smaller than the list.
  EXPECT_EQ(list.size(), static_cast<size_t>(kThreads * kPerThread + 1));
  EXPECT_EQ(paths.size(), list.size());
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kPerThread; ++i)
      EXPECT_TRUE(paths.count(tree.path("home/t" + std::to_string(t) + "-" + std::to_string(i) +
                                        ".txt")));
  EXPECT_EQ(historyCount(), kThreads * kPerThread + 1);
  ASSERT_TRUE(historyRow(shared).has_value());
  EXPECT_EQ(historyRow(shared)->first, kThreads);
  // Each thread makes 10 opens of its own and one of the shared path: 8 * 11 = 88 events.
  EXPECT_EQ(eventsNamed("fileOpened").size(), static_cast<size_t>(kThreads * (kPerThread + 1)));
}

TEST_F(History, WithoutAnIndexTheOpenIsStillListed) {
  // Leaves the App without an index, so the open count has nowhere to go.
  app.fileCache->Close();
  app.fileCache.reset();
  LogCapture cap;
  std::string p = tree.file("home/x.txt");
  // The failed count is only logged. The call still succeeds, writes the list and sends its event.
  ASSERT_TRUE(app.TrackFileOpened(p).ok());
  EXPECT_TRUE(cap.contains("[ERROR] Failed to update user_history for " + p + ": "));
  auto got = app.GetRecentlyOpenedFiles(5);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, p);
  EXPECT_EQ(eventsNamed("fileOpened").size(), 1u);
}

TEST_F(History, RecentlyOpenedOrderAndLimits) {
  // The entries are deliberately out of time order. As UTC, /old is 00:59:59 on 1 January 2024,
  // which puts it after /plus2 at 08:00 in a newest-first list despite its 2023 date.
  ordered_json seed = ordered_json::array();
  auto rec = [&](const char* path, const char* at) {
    seed.push_back(toJson(RecentlyOpenedRecord{path, "n", at, "File", "1 B", false, 1}));
  };
  rec("/bad", "yesterday");
  rec("/plus2", "2024-01-01T10:00:00+02:00");  // 08:00 UTC
  rec("/utc", "2024-01-01T09:30:00Z");
  rec("/frac", "2024-01-01T09:30:00.5Z");
  rec("/leap", "2024-02-30T12:00:00Z");  // no such day: counts as earliest
  rec("/old", "2023-12-31T23:59:59-01:00");
  ASSERT_TRUE(makeDirs(home + "/.kestrova").ok());
  ASSERT_TRUE(writeFileAtomic(listFile(), encodeJson(seed)).ok());

  auto paths = [](const std::vector<FileInfo>& v) {
    std::vector<std::string> out;
    for (const auto& f : v) out.push_back(f.path);
    return out;
  };
  LogCapture cap;
  auto all = app.GetRecentlyOpenedFiles(100);
  // The half second puts /frac ahead of /utc. The two times that cannot be parsed go last and keep
  // their order from the file, /bad before /leap.
  EXPECT_EQ(paths(all),
            (std::vector<std::string>{"/frac", "/utc", "/plus2", "/old", "/bad", "/leap"}));
  EXPECT_TRUE(cap.contains("[INFO] GetRecentlyOpenedFiles called with limit=100"));
  EXPECT_TRUE(cap.contains("[INFO] Returning 6 recently opened files"));
  EXPECT_EQ(all[1].modTimeStr, "2024-01-01T09:30");
  // Text shorter than the cut is shown unchanged, even when it is no time at all.
  EXPECT_EQ(all[4].modTimeStr, "yesterday");
  EXPECT_EQ(all[0].sizeStr, "1 B");
  EXPECT_EQ(all[0].type, "File");
  // The limit applies after sorting: the first two entries in the file are /bad and /plus2, yet
  // the two newest come back.
  EXPECT_EQ(paths(app.GetRecentlyOpenedFiles(2)), (std::vector<std::string>{"/frac", "/utc"}));
  // A negative limit means no limit, while 0 asks for nothing.
  EXPECT_EQ(app.GetRecentlyOpenedFiles(-1).size(), 6u);
  EXPECT_TRUE(app.GetRecentlyOpenedFiles(0).empty());
}

TEST_F(History, AMissingListIsEmptyAndABrokenOneIsReportedAndLeftAlone) {
  {
    // This capture has a block of its own, so the errors provoked further down cannot reach it. A
    // list that does not exist yet must not be logged as an error.
    LogCapture cap;
    EXPECT_TRUE(app.GetRecentlyOpenedFiles(10).empty());
    for (const auto& l : cap.lines()) EXPECT_EQ(l.find("[ERROR]"), std::string::npos) << l;
  }
  ASSERT_TRUE(makeDirs(home + "/.kestrova").ok());
  // One field of the wrong type rejects the whole list; size has to be an integer, so 1.5 is
  // refused too.
  const char* broken[] = {
      "[{\"path\": \"/a\"",                 // cut off
      "{\"path\": \"/a\"}",                 // not a list
      "[{\"path\": \"/a\", \"size\": \"big\"}]",  // wrong type inside
      "[{\"path\": \"/a\", \"size\": 1.5}]",
      "",
  };
  for (const char* text : broken) {
    ASSERT_TRUE(writeFileAtomic(listFile(), text).ok());
    // A new capture in each round keeps a line logged for an earlier text from satisfying the
    // check for this one.
    LogCapture cap;
    EXPECT_TRUE(app.GetRecentlyOpenedFiles(10).empty()) << text;
    EXPECT_TRUE(cap.contains("[ERROR] Failed to parse recently opened files: ")) << text;
    // Reading must not repair or replace the file: its bytes are the same afterwards.
    EXPECT_EQ(slurp(listFile()), text);
  }

  // A list that cannot be read at all (a folder in its place): reported by the
  // reader; the writer cannot replace it and fails the call without an event.
  ASSERT_EQ(::unlink(listFile().c_str()), 0);
  // A folder under the list's name makes both reading it and replacing it by a file fail.
  ASSERT_EQ(::mkdir(listFile().c_str(), 0755), 0);
  LogCapture cap;
  EXPECT_TRUE(app.GetRecentlyOpenedFiles(10).empty());
  EXPECT_TRUE(cap.contains("[ERROR] Failed to read recently opened files: "));
  Error err = app.TrackFileOpened("/x");
  EXPECT_FALSE(err.ok());
  EXPECT_TRUE(cap.contains("[ERROR] Failed to write recently opened files: " + err.str()));
  // The list is written before the event is sent, so a failed write ends the call without
  // announcing the open.
  EXPECT_TRUE(eventsNamed("fileOpened").empty());
}

TEST_F(History, RecentFilesFromTheIndex) {
  // Downloads moves to Dl and Documents to a folder outside home. The desktop is not mentioned, so
  // its default, home/Desktop, applies.
  tree.file("home/.config/user-dirs.dirs",
            "XDG_DOWNLOAD_DIR=\"$HOME/Dl\"\nXDG_DOCUMENTS_DIR=\"" + tree.path("docs") + "/\"\n");
  // The three rows that belong in the result have times 1000, 3000 and 2000, so insertion order
  // differs from the expected one. The unwanted rows with time 9000 would come first if a filter
  // let them through.
  addRow(home + "/Dl/a.txt", 100, 1000);
  addRow(tree.path("docs/b.pdf"), 2048, 3000);
  addRow(home + "/Desktop/c", 5, 2000);
  addRow(home + "/Dl/sub/deep.txt", 1, 9000);    // in a subfolder
  addRow(home + "/Downloads/x.txt", 1, 9000);    // not the user's download folder here
  addRow(home + "/Dl/folder", 0, 9000, true);    // a folder
  addRow(home + "/Dl/unexamined.txt", 1, 0);     // no time yet
  addRow(home + "/Dl/failed.txt", 1, -1);        // examination failed

  LogCapture cap;
  auto got = app.GetRecentFiles(10);
  // None of the indexed files exists on disk, so these results can only come from the index.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].path, tree.path("docs/b.pdf"));
  EXPECT_EQ(got[1].path, home + "/Desktop/c");
  EXPECT_EQ(got[2].path, home + "/Dl/a.txt");
  // Fixes the full JSON form, key order and the empty icon and snippet included. The time text is
  // computed by localYmdHm because it depends on the local time zone.
  EXPECT_EQ(encodeJson(toJson(got[0]), {.indent = 0}),
            "{\"name\":\"b.pdf\",\"path\":\"" + tree.path("docs/b.pdf") +
                "\",\"size\":2048,\"sizeStr\":\"2.0 K\",\"modTimeStr\":\"" + localYmdHm(3000) +
                "\",\"type\":\"PDF File\",\"isDir\":false,\"icon\":\"\",\"snippet\":\"\"}");
  EXPECT_EQ(got[1].type, "File");
  EXPECT_TRUE(cap.contains("[INFO] GetRecentFiles called with limit=10"));
  EXPECT_TRUE(cap.contains("[INFO] Returning 3 recent files from SQLite cache"));
  EXPECT_FALSE(cap.contains("falling back"));

  auto two = app.GetRecentFiles(2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].path, home + "/Desktop/c");
  EXPECT_EQ(app.GetRecentFiles(-1).size(), 3u);
}

TEST_F(History, RecentFilesFallBackToTheDisk) {
  // Only the desktop is renamed; Downloads and Documents keep their default places under home.
  tree.file("home/.config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
  // A fixed base time makes the order depend on the times set below and not on when the files were
  // created.
  const std::time_t t0 = 1700000000;
  std::string oldest = tree.file("home/Downloads/old.txt", "abc");
  std::string folder = tree.dir("home/Documents/Album");
  tree.file("home/Documents/Album/inner.jpg");  // one level deep only
  std::string newest = tree.file("home/Schreibtisch/new.md", std::string(2048, 'x'));
  std::string ignored = tree.file("home/Desktop/not-the-desktop.txt");
  setMtime(oldest, t0);
  // Set only after inner.jpg exists, because creating a file in a folder changes the folder's own
  // modification time.
  setMtime(folder, t0 + 600);
  setMtime(newest, t0 + 1200);
  // The newest time of the four: if the default Desktop folder were scanned as well, this file
  // would head the list.
  setMtime(ignored, t0 + 9000);
  // An index row outside the three folders does not stop the fallback.
  addRow(home + "/elsewhere.txt", 1, t0);

  LogCapture cap;
  auto got = app.GetRecentFiles(10);
  EXPECT_TRUE(cap.contains(
      "[INFO] SQLite recent files cache empty, falling back to concurrent manual disk scan..."));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].path, newest);
  EXPECT_EQ(got[0].sizeStr, "2.0 K");
  EXPECT_EQ(got[0].type, "MD File");
  EXPECT_EQ(got[0].modTimeStr, localYmdHm(t0 + 1200));
  // Unlike the index query, the disk scan returns folders too. Album is listed as one entry,
  // without the picture inside it.
  EXPECT_EQ(got[1].path, folder);
  EXPECT_TRUE(got[1].isDir);
  EXPECT_EQ(got[1].type, "Folder");
  EXPECT_EQ(got[2].path, oldest);
  EXPECT_EQ(got[2].size, 3);
  EXPECT_FALSE(got[2].isDir);

  auto one = app.GetRecentFiles(1);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].path, newest);
  // A negative limit means no limit on the disk path as well.
  EXPECT_EQ(app.GetRecentFiles(-5).size(), 3u);

  // Before the index is open the disk answers too.
  app.fileCache->Close();
  app.fileCache.reset();
  EXPECT_EQ(app.GetRecentFiles(10).size(), 3u);
}

TEST_F(History, RecentFilesWithoutAHomeFolder) {
  // Hides the fixture's HOME until the test body ends. The App was built while HOME was still set,
  // so the error below shows that the folder is looked up at the time of the call.
  ScopedEnv noHome("HOME", std::nullopt);
  LogCapture cap;
  EXPECT_TRUE(app.GetRecentFiles(5).empty());
  EXPECT_TRUE(cap.contains("[ERROR] Failed to get home directory: "));
}
