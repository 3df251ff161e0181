// Delete, rename, copy and move through the App's bound methods and the
// handler, on real files in temporary folders with a real index file: what
// happens on disk, which rows the index keeps, which texts and events the UI
// gets, and which lines are logged.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>

#include "app/app.h"
#include "core/log.h"
#include "index/fixture.h"
#include "ops/file_ops.h"
#include "support/temp_tree.h"

using namespace kestrova;
using kestrova::testing::rowOf;
using kestrova::testing::TempTree;

namespace {

std::string readAll(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool exists(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

class FileOps : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("KESTROVA_ROOTS", tree.root().c_str(), 1);
    app.setEventSink([this](const std::string& n, const ordered_json& p) {
      std::lock_guard lock(evMu);
      events.push_back(n + " " + encodeJson(p, {.indent = 0}));
    });
    app.ctx = Context::background();
    app.fileCache = Cache::openFile(indexDir.path("index.db"));
    app.fileOps = std::make_shared<FileOperationHandler>(app.fileCache);
  }
  void TearDown() override {
    ::unsetenv("KESTROVA_ROOTS");
    app.fileCache->Close();
  }

  // A file on disk with its row in the index.
  std::string indexed(const std::string& rel, const std::string& content = "x") {
    std::string p = tree.file(rel, content);
    app.fileCache->AddPath(tree.root(), p);
    return p;
  }
  bool hasRow(const std::string& p) { return rowOf(*app.fileCache, p).has_value(); }
  std::int64_t rowSize(const std::string& p) {
    auto r = rowOf(*app.fileCache, p);
    return r ? r->fileSize : -1;
  }
  static std::string fsEvent(const std::string& op, const std::string& path) {
    ordered_json ev;
    ev["op"] = op;
    ev["path"] = path;
    return "fsEvent " + encodeJson(ordered_json::array({ev}), {.indent = 0});
  }

  TempTree tree;
  TempTree indexDir;
  App app;
  std::mutex evMu;
  std::vector<std::string> events;
};

// The [APP] and [OPS] lines of a capture with their time stamps cut off,
// after checking that each stamp is an RFC 3339 time.
std::vector<std::string> opsLines(const LogCapture& cap) {
  static const std::regex stamp(
      R"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)\] (\[(APP|OPS)\] .*)$)");
  std::vector<std::string> out;
  for (const auto& l : cap.lines()) {
    if (l.find("] [APP] ") == std::string::npos && l.find("] [OPS] ") == std::string::npos)
      continue;
    std::smatch m;
    EXPECT_TRUE(std::regex_match(l, m, stamp)) << l;
    out.push_back(m.size() > 2 ? m[2].str() : l);
  }
  return out;
}

}  // namespace

TEST_F(FileOps, DeleteCases) {
  struct Case {
    const char* name;
    std::function<std::string()> arrange;  // answers the path to delete
    std::string answer;                    // "" for the success text, else the exact error
    bool existsAfter;
    bool rowKept;
  };
  const std::string missing = tree.path("gone.txt");
  const Case cases[] = {
      {"plain file", [&] { return indexed("a.txt"); }, "", false, false},
      {"empty folder",
       [&] {
         std::string d = tree.dir("empty");
         app.fileCache->AddPath(tree.root(), d);
         return d;
       },
       "", false, false},
      // A dangling link is itself an entry to delete, not a missing file.
      {"dangling symbolic link",
       [&] {
         std::string l = tree.path("dangling");
         EXPECT_EQ(::symlink(missing.c_str(), l.c_str()), 0);
         app.fileCache->AddPath(tree.root(), l);
         return l;
       },
       "", false, false},
      {"folder with content",
       [&] {
         indexed("full/inner.txt");
         std::string d = tree.path("full");
         app.fileCache->AddPath(tree.root(), d);
         return d;
       },
       "remove " + tree.path("full") + ": Directory not empty", true, true},
      // The owner write bit is the read-only attribute, for root as well.
      {"read-only file",
       [&] {
         std::string p = indexed("ro.txt");
         EXPECT_EQ(::chmod(p.c_str(), 0444), 0);
         return p;
       },
       "cannot delete system or read-only file", true, true},
      {"read-only empty folder",
       [&] {
         std::string d = tree.dir("rodir");
         app.fileCache->AddPath(tree.root(), d);
         EXPECT_EQ(::chmod(d.c_str(), 0555), 0);
         return d;
       },
       "cannot delete system or read-only file", true, true},
      // Not "missing": a file stands where a folder should be.
      {"attributes unreadable",
       [&] {
         indexed("plain.txt");
         return tree.path("plain.txt/child");
       },
       "could not verify file attributes: stat " + tree.path("plain.txt/child") +
           ": Not a directory",
       false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    std::string p = c.arrange();
    bool hadRow = hasRow(p);
    std::string answer = app.DeleteFile(p);
    if (c.answer.empty()) {
      EXPECT_EQ(answer, "File deleted successfully");
      EXPECT_EQ(events, std::vector<std::string>{fsEvent("REMOVE", p)});
    } else {
      EXPECT_EQ(answer, c.answer);
      EXPECT_TRUE(events.empty());
    }
    EXPECT_EQ(exists(p), c.existsAfter);
    EXPECT_EQ(hasRow(p), c.rowKept && hadRow);
  }
  // The failed folder delete left its content alone.
  EXPECT_TRUE(exists(tree.path("full/inner.txt")));
  EXPECT_TRUE(hasRow(tree.path("full/inner.txt")));
}

TEST_F(FileOps, DeletingWhatIsGoneDropsItsRowAndFails) {
  std::string p = indexed("soon-gone.txt");
  ASSERT_EQ(::unlink(p.c_str()), 0);
  LogCapture cap;
  EXPECT_EQ(app.DeleteFile(p), "file does not exist");
  EXPECT_FALSE(hasRow(p));
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(opsLines(cap), (std::vector<std::string>{
                               "[APP] DeleteFile called by frontend for path: " + p,
                               "[OPS] DeleteFile called for path: " + p,
                               "[OPS] File already gone from disk. Ensuring cache removal for: " + p,
                               "[APP] ERROR in DeleteFile operation: file does not exist",
                           }));
}

TEST_F(FileOps, EmptyPathsTouchNothing) {
  std::string keep = indexed("keep.txt");
  LogCapture cap;
  EXPECT_EQ(app.DeleteFile(""), "invalid file path");
  EXPECT_EQ(app.RenameFile(keep, ""), "invalid file path");
  EXPECT_EQ(app.RenameFile("", keep), "invalid file path");
  EXPECT_TRUE(exists(keep));
  EXPECT_TRUE(hasRow(keep));
  EXPECT_TRUE(events.empty());
  for (const auto& l : opsLines(cap)) EXPECT_EQ(l.find("[OPS] Updating cache"), std::string::npos) << l;
}

TEST_F(FileOps, RenameKeepsTheIndexInStep) {
  std::string a = indexed("dir/a.txt", "alpha");
  std::string b = tree.path("dir/b.txt");
  EXPECT_EQ(app.RenameFile(a, b), "File renamed successfully");
  EXPECT_FALSE(exists(a));
  EXPECT_EQ(readAll(b), "alpha");
  EXPECT_FALSE(hasRow(a));
  EXPECT_EQ(rowSize(b), 5);
  EXPECT_EQ(events, (std::vector<std::string>{fsEvent("REMOVE", a), fsEvent("CREATE", b)}));

  // Onto another existing file: that file is replaced.
  std::string other = indexed("dir/other.txt", "older and longer");
  EXPECT_EQ(app.RenameFile(b, other), "File renamed successfully");
  EXPECT_EQ(readAll(other), "alpha");
  EXPECT_EQ(rowSize(other), 5);
  EXPECT_FALSE(hasRow(b));

  // A folder: only its own row changes; its contents keep their old rows.
  std::string folder = tree.path("dir");
  app.fileCache->AddPath(tree.root(), folder);
  std::string moved = tree.path("renamed");
  EXPECT_EQ(app.RenameFile(folder, moved), "File renamed successfully");
  EXPECT_FALSE(hasRow(folder));
  ASSERT_TRUE(hasRow(moved));
  EXPECT_EQ(rowOf(*app.fileCache, moved)->isDir, 1);
  EXPECT_TRUE(hasRow(other));
  EXPECT_FALSE(hasRow(tree.path("renamed/other.txt")));
}

TEST_F(FileOps, FailedRenameChangesNothing) {
  std::string a = indexed("a.txt");
  std::string missing = tree.path("missing.txt");
  std::string target = tree.path("t.txt");
  events.clear();
  EXPECT_EQ(app.RenameFile(missing, target),
            "rename " + missing + " " + target + ": No such file or directory");
  // A file cannot become a child of a file.
  std::string bad = a + "/x";
  EXPECT_EQ(app.RenameFile(a, bad), "rename " + a + " " + bad + ": Not a directory");
  EXPECT_TRUE(hasRow(a));
  EXPECT_FALSE(hasRow(target));
  EXPECT_FALSE(hasRow(bad));
  EXPECT_TRUE(events.empty());
}

TEST_F(FileOps, CopyWritesANewFileAndItsRow) {
  std::string src = indexed("src/data.bin", "0123456789");
  ASSERT_EQ(::chmod(src.c_str(), 0600), 0);
  kestrova::testing::setMtime(src, 1000000000);  // 2001
  std::string dst = tree.path("new/deeper/data.bin");  // parents do not exist yet

  EXPECT_EQ(app.CopyFile(src, dst), "File copied successfully");
  EXPECT_EQ(readAll(dst), "0123456789");
  EXPECT_EQ(readAll(src), "0123456789");
  EXPECT_EQ(events, std::vector<std::string>{fsEvent("CREATE", dst)});
  EXPECT_TRUE(hasRow(src));
  EXPECT_EQ(rowSize(dst), 10);
  // Only the bytes travel: the copy has the time and mode of a new file.
  struct stat st = kestrova::testing::statOf(dst);
  EXPECT_GT(st.st_mtime, 1600000000);
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

  // Onto an existing, longer file: its content and its row are replaced.
  std::string longer = indexed("src/longer.bin", std::string(100, 'z'));
  EXPECT_EQ(app.CopyFile(src, longer), "File copied successfully");
  EXPECT_EQ(readAll(longer), "0123456789");
  EXPECT_EQ(rowSize(longer), 10);
}

TEST_F(FileOps, CopyFailuresAnswerTheSystemCall) {
  std::string file = indexed("f.txt", "data");
  std::string folder = tree.dir("folder");
  std::string missing = tree.path("missing.txt");
  struct Case {
    std::string src, dst, answer;
  };
  const Case cases[] = {
      {missing, tree.path("out1.txt"), "open " + missing + ": No such file or directory"},
      {file, file + "/sub/out.txt", "mkdir " + file + "/sub: Not a directory"},
      {file, folder, "open " + folder + ": Is a directory"},
      // A folder opens but cannot be read as a byte stream.
      {folder, tree.path("out2.txt"), "read " + folder + ": Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.src + " -> " + c.dst);
    events.clear();
    EXPECT_EQ(app.CopyFile(c.src, c.dst), c.answer);
    EXPECT_EQ(app.MoveFile(c.src, c.dst), c.answer);
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(hasRow(c.dst));
  }
  EXPECT_FALSE(exists(tree.path("out1.txt")));
  EXPECT_EQ(readAll(file), "data");
  EXPECT_TRUE(hasRow(file));
}

// Copying or moving a file onto itself would empty it (the destination is
// truncated before the source is read) and a move would then delete it.
TEST_F(FileOps, CopyOrMoveOntoItselfIsRefused) {
  std::string src = indexed("dir/keep.txt", "precious");
  std::string hard = tree.path("other/hardlink.txt");
  tree.dir("other");
  ASSERT_EQ(::link(src.c_str(), hard.c_str()), 0);
  std::string soft = tree.path("soft.txt");
  ASSERT_EQ(::symlink(src.c_str(), soft.c_str()), 0);
  std::string dirLink = tree.path("dirlink");
  ASSERT_EQ(::symlink(tree.path("dir").c_str(), dirLink.c_str()), 0);

  const std::string spellings[] = {
      src,
      tree.path("dir/../dir/keep.txt"),
      tree.path("dir//keep.txt"),
      tree.path("./dir/./keep.txt"),
      dirLink + "/keep.txt",
      soft,
      hard,
  };
  for (const auto& dst : spellings) {
    SCOPED_TRACE(dst);
    events.clear();
    EXPECT_EQ(app.CopyFile(src, dst), kSameFileError);
    EXPECT_EQ(app.MoveFile(src, dst), kSameFileError);
    // ...and the other way round, from another spelling onto the plain path.
    EXPECT_EQ(app.MoveFile(dst, src), kSameFileError);
    EXPECT_EQ(readAll(src), "precious");
    EXPECT_TRUE(hasRow(src));
    EXPECT_TRUE(events.empty());
  }
  EXPECT_TRUE(exists(soft));
  EXPECT_TRUE(exists(hard));
}

TEST_F(FileOps, MoveWithinOneRoot) {
  std::string src = indexed("a/file.txt", "moving");
  std::string dst = tree.path("b/file.txt");
  LogCapture cap;
  EXPECT_EQ(app.MoveFile(src, dst), "File moved successfully");
  EXPECT_FALSE(exists(src));
  EXPECT_EQ(readAll(dst), "moving");
  EXPECT_FALSE(hasRow(src));
  EXPECT_EQ(rowSize(dst), 6);
  EXPECT_EQ(events, (std::vector<std::string>{fsEvent("REMOVE", src), fsEvent("CREATE", dst)}));
  EXPECT_EQ(opsLines(cap),
            (std::vector<std::string>{
                "[APP] MoveFile called by frontend from '" + src + "' to '" + dst + "'",
                "[OPS] MoveFile called from '" + src + "' to '" + dst + "'",
                "[OPS] CopyFile called from '" + src + "' to '" + dst + "'",
                "[OPS] Copying contents from '" + src + "' to '" + dst + "'",
                "[OPS] Updating cache - adding destination path: " + dst,
                "[OPS] CopyFile successful for: " + dst,
                "[OPS] DeleteFile called for path: " + src,
                "[OPS] Deleting from disk: " + src,
                "[OPS] Updating cache - removing path: " + src,
                "[OPS] DeleteFile successful for: " + src,
                "[OPS] MoveFile successful for '" + src + "' to '" + dst + "'",
                "[APP] Emitting fsEvent: op=REMOVE, path=" + src,
                "[APP] Emitting fsEvent: op=CREATE, path=" + dst,
                "[APP] MoveFile successful for: " + dst,
            }));
}

TEST_F(FileOps, MoveAcrossTwoRoots) {
  TempTree other;
  ::setenv("KESTROVA_ROOTS", (tree.root() + ":" + other.root()).c_str(), 1);
  std::string src = indexed("from.txt", "cross");
  std::string dst = other.path("to/from.txt");
  EXPECT_EQ(app.MoveFile(src, dst), "File moved successfully");
  EXPECT_FALSE(exists(src));
  EXPECT_EQ(readAll(dst), "cross");
  EXPECT_FALSE(hasRow(src));
  EXPECT_EQ(rowSize(dst), 5);
  EXPECT_EQ(events, (std::vector<std::string>{fsEvent("REMOVE", src), fsEvent("CREATE", dst)}));
  // The destination's row was written under the destination's root.
  EXPECT_EQ(kestrova::testing::scalar(*app.fileCache,
                                      "SELECT count(*) FROM cached_roots WHERE root = ?",
                                      other.root()),
            1);
}

TEST_F(FileOps, MoveOfAReadOnlyFileRemovesTheCopyAgain) {
  std::string src = indexed("ro.txt", "stay");
  ASSERT_EQ(::chmod(src.c_str(), 0444), 0);
  std::string dst = tree.path("elsewhere/ro.txt");
  LogCapture cap;
  EXPECT_EQ(app.MoveFile(src, dst), "cannot delete system or read-only file");
  EXPECT_EQ(readAll(src), "stay");
  EXPECT_TRUE(hasRow(src));
  EXPECT_FALSE(exists(dst));
  EXPECT_FALSE(hasRow(dst));
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(cap.contains("[OPS] ERROR during move: delete failed for '" + src +
                           "'. Attempting to clean up copied file '" + dst + "'."));
  EXPECT_TRUE(cap.contains("[APP] ERROR in MoveFile operation: cannot delete system or read-only file"));
}

// A large file is streamed: the copy is exact and the process does not grow
// by anything near the file's size.
TEST_F(FileOps, LargeFileIsCopiedThroughAFixedBuffer) {
  const std::size_t kSize = (64u << 20) + 12345;  // not a multiple of any buffer size
  std::string src = tree.path("big.bin");
  {
    std::ofstream f(src, std::ios::binary);
    std::string block(4096, '\0');
    for (std::size_t off = 0; off < kSize; off += block.size()) {
      // Each block carries its own number, so a shifted or repeated block shows.
      std::snprintf(block.data(), block.size(), "block %zu", off / block.size());
      f.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), kSize - off)));
    }
    ASSERT_TRUE(f.good());
  }
  std::string dst = tree.path("copy/big.bin");
  struct rusage before {}, after {};
  ::getrusage(RUSAGE_SELF, &before);
  EXPECT_EQ(app.CopyFile(src, dst), "File copied successfully");
  ::getrusage(RUSAGE_SELF, &after);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 24 * 1024) << "peak RSS grew (KiB)";

  EXPECT_EQ(rowSize(dst), static_cast<std::int64_t>(kSize));
  std::ifstream a(src, std::ios::binary), b(dst, std::ios::binary);
  std::string ba(1 << 20, '\0'), bb(1 << 20, '\0');
  std::size_t total = 0;
  while (a && b) {
    a.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    b.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    ASSERT_EQ(a.gcount(), b.gcount()) << "at " << total;
    ASSERT_TRUE(std::equal(ba.begin(), ba.begin() + a.gcount(), bb.begin())) << "at " << total;
    total += static_cast<std::size_t>(a.gcount());
  }
  EXPECT_EQ(total, kSize);
}

// A call that arrives before start-up has created the handler answers a text
// and touches neither disk nor index.
TEST_F(FileOps, CallsBeforeStartupFinishedAnswerAText) {
  std::string a = indexed("a.txt", "a");
  app.fileOps.reset();
  const std::string answers[] = {
      app.DeleteFile(a),
      app.RenameFile(a, tree.path("b.txt")),
      app.CopyFile(a, tree.path("c.txt")),
      app.MoveFile(a, tree.path("d.txt")),
  };
  for (const auto& t : answers) EXPECT_EQ(t, "file operations are not available yet: start-up is still running");
  EXPECT_EQ(readAll(a), "a");
  EXPECT_TRUE(hasRow(a));
  for (const char* n : {"b.txt", "c.txt", "d.txt"}) EXPECT_FALSE(exists(tree.path(n))) << n;
  EXPECT_TRUE(events.empty());
}
