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
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <tuple>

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
      // A file stands where a folder should be: nothing exists at the path.
      {"below a file",
       [&] {
         indexed("plain.txt");
         return tree.path("plain.txt/child");
       },
       "file does not exist", false, false},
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

  // Onto another existing file only when asked to replace it.
  std::string other = indexed("dir/other.txt", "older and longer");
  FileActionResult r = app.RenameFileWith(b, other, "replace");
  EXPECT_EQ(r.message, "File renamed successfully");
  EXPECT_EQ(r.path, other);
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

  // Onto an existing, longer file when asked to replace it: its content and
  // its row are replaced.
  std::string longer = indexed("src/longer.bin", std::string(100, 'z'));
  EXPECT_EQ(app.CopyFileWith(src, longer, "replace").message, "File copied successfully");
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
      // Folders are refused as sources, before anything is written.
      {folder, tree.path("out2.txt"), "copy " + folder + ": " + kFolderCopyError},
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
  // A file action never registers the destination's drive: only its scan
  // does, so that scan is not skipped later.
  EXPECT_EQ(kestrova::testing::scalar(*app.fileCache,
                                      "SELECT count(*) FROM cached_roots WHERE root = ?",
                                      other.root()),
            0);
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

// Every entry under `dir`, hidden ones included: a file as its relative path
// and bytes, a folder as its relative path with a trailing slash.
std::map<std::string, std::string> contentsOf(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    std::string rel = std::filesystem::relative(e.path(), dir).string();
    if (e.is_directory()) out[rel + "/"] = "";
    else out[rel] = readAll(e.path().string());
  }
  return out;
}

// Rename, copy and move onto a name that is taken, with each choice, on real
// files: the answer, and the bytes of every file in the folder afterwards (no
// file lost, none half written, no temporary file left behind).
TEST_F(FileOps, ActionsOntoATakenName) {
  using Action = FileActionResult (App::*)(const std::string&, const std::string&, const std::string&);
  const Action rename = &App::RenameFileWith, copy = &App::CopyFileWith, move = &App::MoveFileWith;
  const std::string folderRefused = std::string("copy $/here/dir: ") + kFolderCopyError;
  struct Case {
    const char* name;
    Action action;
    std::string from, to, choice;
    bool readOnlySource;
    // The answer: "" for the action's success text, else the failure's text
    // with "$" for the case's folder.
    std::string failure;
    std::string written;  // the path written on success
    bool conflict;
    // What changed in the folder: a path and its bytes, or nullopt for gone.
    std::vector<std::pair<std::string, std::optional<std::string>>> changes;
  };
  const auto gone = std::nullopt;
  const Case cases[] = {
      {"rename, ask", rename, "here/a.txt", "here/b.txt", "ask", false,
       "rename $/here/a.txt $/here/b.txt: File exists", "", true, {}},
      {"rename, replace", rename, "here/a.txt", "here/b.txt", "replace", false, "", "here/b.txt", false,
       {{"here/a.txt", gone}, {"here/b.txt", "alpha"}}},
      {"rename, keep both", rename, "here/a.txt", "here/b.txt", "keepBoth", false, "", "here/b (2).txt", false,
       {{"here/a.txt", gone}, {"here/b (2).txt", "alpha"}}},
      {"rename a folder, ask", rename, "here/dir", "there", "ask", false,
       "rename $/here/dir $/there: File exists", "", true, {}},
      {"rename a folder, keep both", rename, "here/dir", "there", "keepBoth", false, "", "there (2)", false,
       {{"here/dir/", gone}, {"here/dir/x.txt", gone}, {"there (2)/", ""}, {"there (2)/x.txt", "x"}}},

      {"paste a copy, ask", copy, "here/a.txt", "there/a.txt", "ask", false,
       "open $/there/a.txt: File exists", "", true, {}},
      {"paste a copy, replace", copy, "here/a.txt", "there/a.txt", "replace", false, "", "there/a.txt", false,
       {{"there/a.txt", "alpha"}}},
      // "a (2).txt" is taken too.
      {"paste a copy, keep both", copy, "here/a.txt", "there/a.txt", "keepBoth", false, "", "there/a (3).txt",
       false, {{"there/a (3).txt", "alpha"}}},
      {"paste a move, ask", move, "here/a.txt", "there/a.txt", "ask", false,
       "open $/there/a.txt: File exists", "", true, {}},
      {"paste a move, replace", move, "here/a.txt", "there/a.txt", "replace", false, "", "there/a.txt", false,
       {{"here/a.txt", gone}, {"there/a.txt", "alpha"}}},
      {"paste a move, keep both", move, "here/a.txt", "there/a.txt", "keepBoth", false, "", "there/a (3).txt",
       false, {{"here/a.txt", gone}, {"there/a (3).txt", "alpha"}}},

      // The source cannot be deleted: the destination is put back as it was.
      {"read-only move, replace", move, "here/a.txt", "there/a.txt", "replace", true,
       "cannot delete system or read-only file", "", false, {}},
      {"read-only move, keep both", move, "here/a.txt", "there/a.txt", "keepBoth", true,
       "cannot delete system or read-only file", "", false, {}},

      // A folder is never copied onto a file (which was emptied once), nor a
      // file onto a folder.
      {"copy a folder onto a file, ask", copy, "here/dir", "there/a.txt", "ask", false, folderRefused, "", false, {}},
      {"copy a folder onto a file, replace", copy, "here/dir", "there/a.txt", "replace", false,
       folderRefused, "", false, {}},
      {"move a folder onto a file, replace", move, "here/dir", "there/a.txt", "replace", false,
       folderRefused, "", false, {}},
      {"copy a file onto a folder, replace", copy, "here/a.txt", "here/dir", "replace", false,
       "open $/here/dir: Is a directory", "", false, {}},

      // Pasting a copy into the folder it came from: the name is taken by
      // the source itself.
      {"copy onto itself, ask", copy, "here/a.txt", "here/a.txt", "ask", false, kSameFileError, "", true, {}},
      {"copy onto itself, replace", copy, "here/a.txt", "here/a.txt", "replace", false, kSameFileError, "", true,
       {}},
      {"copy onto itself, keep both", copy, "here/a.txt", "here/a.txt", "keepBoth", false, "", "here/a (2).txt",
       false, {{"here/a (2).txt", "alpha"}}},
      {"move onto itself, keep both", move, "here/a.txt", "here/a.txt", "keepBoth", false, kSameFileError, "",
       false, {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = tree.dir("case" + std::to_string(++n));
    auto at = [&](const std::string& rel) { return dir + "/" + rel; };
    auto expected = std::map<std::string, std::string>{
        {"here/", ""},        {"here/a.txt", "alpha"}, {"here/b.txt", "beta"},      {"here/dir/", ""},
        {"here/dir/x.txt", "x"}, {"there/", ""},      {"there/a.txt", "old"}, {"there/a (2).txt", "older"},
    };
    for (const auto& [rel, bytes] : expected)
      if (rel.back() != '/') indexed("case" + std::to_string(n) + "/" + rel, bytes);
    if (c.readOnlySource) ASSERT_EQ(::chmod(at(c.from).c_str(), 0444), 0);
    events.clear();

    FileActionResult r = (app.*c.action)(at(c.from), at(c.to), c.choice);

    if (c.failure.empty()) {
      EXPECT_EQ(r.message, c.action == rename ? "File renamed successfully"
                           : c.action == copy ? "File copied successfully"
                                              : "File moved successfully");
      EXPECT_EQ(r.path, at(c.written));
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(events.back(), fsEvent("CREATE", at(c.written)));
      EXPECT_TRUE(hasRow(at(c.written)));
    } else {
      EXPECT_EQ(r.message, std::regex_replace(c.failure, std::regex("\\$"), dir));
      EXPECT_EQ(r.path, "");
      EXPECT_TRUE(events.empty());
    }
    EXPECT_EQ(r.conflict, c.conflict);
    for (const auto& [rel, bytes] : c.changes) {
      if (bytes) expected[rel] = *bytes;
      else expected.erase(rel);
    }
    EXPECT_EQ(contentsOf(dir), expected);
  }
}

// The plain methods keep their texts and never replace an existing name.
TEST_F(FileOps, PlainActionsRefuseATakenName) {
  std::string a = indexed("a.txt", "alpha"), b = indexed("b.txt", "beta");
  EXPECT_EQ(app.RenameFile(a, b), "rename " + a + " " + b + ": File exists");
  EXPECT_EQ(app.CopyFile(a, b), "open " + b + ": File exists");
  EXPECT_EQ(app.MoveFile(a, b), "open " + b + ": File exists");
  EXPECT_EQ(readAll(a), "alpha");
  EXPECT_EQ(readAll(b), "beta");
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(app.CopyFileWith(a, b, "overwrite").message,
            "unknown choice for an existing destination: \"overwrite\" "
            "(expected \"ask\", \"replace\" or \"keepBoth\")");
  EXPECT_EQ(readAll(b), "beta");
}

TEST(NumberedName, KeepsTheExtensionOfFilesOnly) {
  const std::tuple<std::string, int, bool, std::string> cases[] = {
      {"a.txt", 2, false, "a (2).txt"},
      {"archive.tar.gz", 3, false, "archive.tar (3).gz"},
      {"README", 2, false, "README (2)"},
      {".bashrc", 2, false, ".bashrc (2)"},
      {"photos.2024", 2, true, "photos.2024 (2)"},
  };
  for (const auto& [name, n, isFolder, want] : cases) EXPECT_EQ(numberedName(name, n, isFolder), want) << name;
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
