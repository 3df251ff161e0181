// Bookmark storage, directory listings, the folder tree, the folder picker hook
// and opening a path, on a temporary home folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <set>
#include <thread>

#include "support/scoped_env.h"
#include "app/app.h"
#include "app/history.h"
#include "platform/files.h"
#include "core/log.h"
#include "core/timefmt.h"
#include "platform/open.h"
#include "support/temp_tree.h"

using namespace kestrova;
using namespace kestrova::platform;
using kestrova::testing::TempTree;

using kestrova::testing::ScopedEnv;

namespace {

// A failed read is reported but does not stop the test. The caller still gets whatever data came
// back, so the comparison that follows fails as well and shows it.
std::string slurp(const std::string& path) {
  auto r = readFile(path);
  EXPECT_TRUE(r.err.ok()) << r.err.str();
  return r.data;
}

// The member order matters. The tree makes the home folder, HOME is pointed at it, and only then
// is the App built, so the App never sees the real user's home. Destruction runs in reverse: the
// App goes first, then HOME is restored, then the tree is destroyed.
class Browsing : public ::testing::Test {
 protected:
  std::string bookmarksFile() const { return home + "/.kestrova/bookmarks.json"; }
  // Saves the parsed text through the App and returns the bytes that reached the file, so a test
  // compares the stored form, not the value in memory. The checks are EXPECT because ASSERT cannot
  // be used in a function that returns a value.
  std::string stored(const char* text) {
    json v = parseJson(text);
    EXPECT_FALSE(v.is_discarded()) << text;
    auto err = app.SaveBookmarks(v);
    EXPECT_TRUE(err.ok()) << err.str();
    return slurp(bookmarksFile());
  }

  TempTree tree;
  std::string home = tree.dir("home");
  ScopedEnv homeEnv{"HOME", home};
  App app;
};

// Keeps the listing's order, so comparing the result checks the sorting as well as the set of
// entries.
std::vector<std::string> names(const std::vector<DirEntry>& v) {
  std::vector<std::string> out;
  for (const auto& e : v) out.push_back(e.name);
  return out;
}

}  // namespace

// A file that was never written reads as null, while a saved empty list reads as an empty array;
// callers can tell the two apart.
TEST_F(Browsing, BookmarksAreNullUntilTheFirstSave) {
  auto none = app.GetBookmarks();
  ASSERT_TRUE(none.ok()) << none.err.str();
  EXPECT_TRUE(none.value.is_null());

  EXPECT_EQ(stored("[]"), "[]");
  auto empty = app.GetBookmarks();
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value.is_array());
  EXPECT_TRUE(empty.value.empty());
}

TEST_F(Browsing, BookmarksRoundTripByteExact) {
  std::string text = stored(R"({"b":1,"a":[1.5,1734567890123,{"z":null,"y":"<&>"}],"name":"x","id":2})");
  EXPECT_EQ(text,
            "{\n"
            "  \"a\": [\n"
            "    1.5,\n"
            "    1734567890123,\n"
            "    {\n"
            "      \"y\": \"\\u003c\\u0026\\u003e\",\n"
            "      \"z\": null\n"
            "    }\n"
            "  ],\n"
            "  \"b\": 1,\n"
            "  \"id\": 2,\n"
            "  \"name\": \"x\"\n"
            "}");
  struct stat st {};
  ASSERT_EQ(::stat(bookmarksFile().c_str(), &st), 0);
  // The mask 07777 also covers the set-id and sticky bits, so the mode must be exactly 0644.
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  auto back = app.GetBookmarks();
  ASSERT_TRUE(back.ok()) << back.err.str();
  // The escapes belong to the text only. Reading turns them back into plain characters and
  // encoding writes them again; if reading kept them as they are, the backslashes would be doubled
  // here.
  EXPECT_EQ(encodeJson(back.value, {.indent = 0}),
            R"({"a":[1.5,1734567890123,{"y":"\u003c\u0026\u003e","z":null}],"b":1,"id":2,"name":"x"})");
  // Saving what came back writes the same bytes again.
  ASSERT_TRUE(app.SaveBookmarks(back.value).ok());
  EXPECT_EQ(slurp(bookmarksFile()), text);
}

TEST_F(Browsing, BookmarkNumbersAreStoredAsFloats) {
  // Integers pass through a double too. 9007199254740993 lies halfway between the doubles ending
  // in 992 and 994, and the tie goes to the even one, 992. The table also pins where the exponent
  // form starts: 1e20 is written in digits, 1e21 as 1e+21, and 0.000001 in digits, 1e-7 with an
  // exponent.
  const std::pair<const char*, const char*> cases[] = {
      {"[1734567890123]", "1734567890123"},
      {"[2.50]", "2.5"},
      {"[-0.000001]", "-0.000001"},
      {"[1e-7]", "1e-7"},
      {"[1e21]", "1e+21"},
      {"[123456789012345678]", "123456789012345680"},      // beyond 2^53: as a float holds it
      {"[9007199254740993]", "9007199254740992"},  // 2^53 + 1
      {"[-9007199254740993]", "-9007199254740992"},
      {"[100000000000000000000]", "100000000000000000000"},
  };
  for (const auto& [in, want] : cases)
    EXPECT_EQ(stored(in), std::string("[\n  ") + want + "\n]") << in;
}

// Covers a value cut off midway, an empty file and a trailing comma. An empty file is an error,
// unlike a missing one, which reads as null.
TEST_F(Browsing, UnreadableBookmarksFailTheCall) {
  ASSERT_TRUE(makeDirs(home + "/.kestrova").ok());
  for (const char* bad : {"{\"groups\": [", "", "[1,]"}) {
    ASSERT_TRUE(writeFileAtomic(bookmarksFile(), bad).ok());
    auto got = app.GetBookmarks();
    EXPECT_FALSE(got.ok()) << bad;
    EXPECT_NE(got.err.message().find("parse error"), std::string::npos) << got.err.str();
    // A failed read must leave the file as it was, so its content can still be recovered by hand.
    EXPECT_EQ(slurp(bookmarksFile()), bad);
  }
  // The file has to go before a folder can take its name. The failure then comes from reading, not
  // from parsing.
  ASSERT_EQ(::unlink(bookmarksFile().c_str()), 0);
  ASSERT_EQ(::mkdir(bookmarksFile().c_str(), 0755), 0);
  auto got = app.GetBookmarks();
  EXPECT_FALSE(got.ok());
  EXPECT_NE(got.err.message().find("Is a directory"), std::string::npos) << got.err.str();
}

TEST_F(Browsing, SavingWithoutADataFolderFails) {
  std::string notAFolder = tree.file("plain-file");
  // The App was built with a usable home, so this failure depends on the data folder being worked
  // out from HOME at the time of the save. No folder can be made beneath a regular file.
  ScopedEnv fileHome("HOME", notAFolder);
  Error err = app.SaveBookmarks(json::array());
  EXPECT_FALSE(err.ok());
  EXPECT_NE(err.str().find("Not a directory"), std::string::npos) << err.str();
}

TEST_F(Browsing, OverlappingSavesAndReadsSeeWholeValues) {
  std::set<std::string> saved;
  std::vector<json> values;
  for (int i = 0; i < 4; ++i) {
    json v = json::array();
    // Each value repeats one letter, from 'a' for 0 to 'd' for 3, in 200 entries. A truncated file
    // or a mix of two saves therefore matches none of the four encodings in the set.
    for (int k = 0; k < 200; ++k) v.push_back({{"group", i}, {"path", std::string(50, 'a' + i)}});
    values.push_back(v);
    saved.insert(encodeJson(v, {.indent = 0}));
  }
  std::atomic<int> bad{0};
  {
    // The threads join when this vector is destroyed at the end of the block, so the count is
    // final before it is checked.
    std::vector<std::jthread> threads;
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([&, i] {
        for (int n = 0; n < 20; ++n)
          if (app.SaveBookmarks(values[i])) ++bad;
      });
      threads.emplace_back([&] {
        for (int n = 0; n < 20; ++n) {
          auto got = app.GetBookmarks();
          // Null is accepted because a reader may run before the first save has finished.
          if (!got.ok() ||
              (!got.value.is_null() && !saved.count(encodeJson(got.value, {.indent = 0}))))
            ++bad;
        }
      });
    }
  }
  EXPECT_EQ(bad.load(), 0);
}

TEST_F(Browsing, ListDirectoryInByteOrderWithHiddenEntries) {
  std::string dir = tree.dir("list");
  tree.file("list/a.txt", "12345");
  tree.file("list/B.txt", "1");
  tree.file("list/.hidden");
  tree.dir("list/sub");
  ASSERT_EQ(::symlink((dir + "/sub").c_str(), (dir + "/link").c_str()), 0);
  ASSERT_EQ(::symlink((dir + "/nowhere").c_str(), (dir + "/dangling").c_str()), 0);
  // Sets a known modification time so the encoded entry can be compared in full. It must follow
  // the writing of the file, which would set the time anew.
  struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir + "/a.txt").c_str(), times, 0), 0);

  auto got = app.ListDirectory(dir);
  ASSERT_TRUE(got.ok()) << got.err.str();
  // Byte order puts '.' (0x2E) before 'B' (0x42) and 'B' before 'a' (0x61), so upper case comes
  // before lower case. The indexes used below rely on this order.
  EXPECT_EQ(names(got.value), (std::vector<std::string>{".hidden", "B.txt", "a.txt", "dangling",
                                                        "link", "sub"}));
  const DirEntry& a = got.value[2];
  EXPECT_EQ(encodeJson(toJson(a), {.indent = 0}),
            "{\"name\":\"a.txt\",\"isDir\":false,\"size\":5,\"modTime\":\"" +
                rfc3339Local(1700000000) + "\",\"path\":\"" + dir + "/a.txt\"}");
  EXPECT_TRUE(got.value[4].isDir);   // a link to a folder opens as a folder
  EXPECT_FALSE(got.value[3].isDir);  // a dangling link is still listed
  EXPECT_TRUE(got.value[5].isDir);
  // The folder's time was not fixed, so only its format is checked.
  EXPECT_TRUE(parseRfc3339(got.value[5].modTime).has_value());

  // A trailing slash does not double in the entry paths.
  auto slash = app.ListDirectory(dir + "/");
  ASSERT_TRUE(slash.ok());
  EXPECT_EQ(slash.value[1].path, dir + "/B.txt");
}

TEST_F(Browsing, ListDirectoryEmptyMissingAndNotAFolder) {
  auto empty = app.ListDirectory(tree.dir("empty"));
  ASSERT_TRUE(empty.ok()) << empty.err.str();
  EXPECT_TRUE(empty.value.empty());

  auto missing = app.ListDirectory(tree.path("missing"));
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(missing.err.str(), "open " + tree.path("missing") + ": No such file or directory");

  auto file = app.ListDirectory(tree.file("plain"));
  EXPECT_FALSE(file.ok());
  EXPECT_NE(file.err.str().find("Not a directory"), std::string::npos) << file.err.str();
}

TEST_F(Browsing, FileTreeIsHomeThenTheDrives) {
  std::string r1 = tree.dir("r1"), r2 = tree.dir("r2");
  // Replaces the machine's drive list with two folders separated by a colon; the tree must keep
  // their order.
  ScopedEnv roots("KESTROVA_ROOTS", r1 + ":" + r2);
  auto homeDir = app.HomeDir();
  ASSERT_TRUE(homeDir.ok());
  EXPECT_EQ(homeDir.value, home);

  auto got = app.GetFileTree();
  ASSERT_TRUE(got.ok()) << got.err.str();
  ordered_json j = ordered_json::array();
  for (const auto& e : got.value) j.push_back(toJson(e));
  EXPECT_EQ(encodeJson(j, {.indent = 0}),
            "[{\"name\":\"Home\",\"isDir\":true,\"size\":0,\"modTime\":\"\",\"path\":\"" + home +
                "\"},{\"name\":\"" + r1 + "\",\"isDir\":true,\"size\":0,\"modTime\":\"\",\"path\":\"" +
                r1 + "\"},{\"name\":\"" + r2 +
                "\",\"isDir\":true,\"size\":0,\"modTime\":\"\",\"path\":\"" + r2 + "\"}]");

  // The drives are still set here, yet the tree fails without a home instead of listing the drives
  // alone.
  ScopedEnv noHome("HOME", std::nullopt);
  EXPECT_FALSE(app.HomeDir().ok());
  EXPECT_FALSE(app.GetFileTree().ok());
}

TEST_F(Browsing, PickDirectoryUsesTheInstalledDialog) {
  auto none = app.PickDirectory();
  EXPECT_FALSE(none.ok());
  EXPECT_EQ(none.err.str(), "no folder picker is available");

  // The three outcomes of a dialog: a chosen path, an empty string for a cancelled dialog, which
  // still counts as success, and an error whose text is passed on unchanged.
  std::vector<Result<std::string>> answers = {Result<std::string>(std::string("/data/photos")),
                                              Result<std::string>(std::string()),
                                              Result<std::string>(Error::make("dialog broke"))};
  size_t next = 0;
  platform::setDirectoryPicker([&]() { return answers[next++]; });
  auto chosen = app.PickDirectory();
  ASSERT_TRUE(chosen.ok());
  EXPECT_EQ(chosen.value, "/data/photos");
  auto cancelled = app.PickDirectory();
  ASSERT_TRUE(cancelled.ok());
  EXPECT_EQ(cancelled.value, "");
  auto failed = app.PickDirectory();
  EXPECT_EQ(failed.err.str(), "dialog broke");

  // The picker is set outside the App and captures this test's locals by reference, so it must be
  // removed before they go out of scope.
  platform::setDirectoryPicker(nullptr);
  EXPECT_EQ(app.PickDirectory().err.str(), "no folder picker is available");
}

// The default handler is a script registered for folders in a private XDG
// setup; it records the arguments it was started with.
TEST_F(Browsing, OpenPathHandsThePathToTheDefaultHandlerAsOneArgument) {
  std::string out = tree.path("handler-args");
  // The script writes the argument count and the first argument to a temporary name and then
  // renames it, so the awaited file appears only once it is complete.
  std::string script = tree.file("bin/handler.sh",
                                 "#!/bin/sh\n"
                                 "printf '%s\\n' \"$#\" > '" + out + ".tmp'\n"
                                 "printf '%s' \"$1\" >> '" + out + ".tmp'\n"
                                 "mv '" + out + ".tmp' '" + out + "'\n");
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  tree.file("xdg-data/applications/kestrova-test-handler.desktop",
            "[Desktop Entry]\nType=Application\nName=Test handler\nExec=" + script +
                " %f\nMimeType=inode/directory;\n");
  tree.file("xdg-config/mimeapps.list",
            "[Default Applications]\ninode/directory=kestrova-test-handler.desktop\n");
  // Both the user and the system search paths point into the tree, so handlers installed on the
  // machine cannot be picked instead.
  ScopedEnv dataHome("XDG_DATA_HOME", tree.path("xdg-data"));
  ScopedEnv dataDirs("XDG_DATA_DIRS", tree.dir("xdg-none"));
  ScopedEnv configHome("XDG_CONFIG_HOME", tree.path("xdg-config"));
  ScopedEnv configDirs("XDG_CONFIG_DIRS", tree.dir("xdg-none"));
  ScopedEnv vfs("GIO_USE_VFS", "local");

  // A shell would split or expand this name at its quotes, spaces, semicolon, dollar sign and
  // backticks. It arrives unchanged only if it is passed as a single argument.
  std::string target = tree.path("it's a & b; echo $HOME `id` \"q\"");
  ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
  LogCapture cap;
  Error err = app.OpenPath(target);
  ASSERT_TRUE(err.ok()) << err.str();
  EXPECT_TRUE(cap.contains("[INFO] Opening path: " + target));
  // The handler is a separate process and may still be running when OpenPath returns, so the test
  // polls for its file for up to ten seconds.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (::access(out.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(slurp(out), "1\n" + target);

  Error gone = app.OpenPath(tree.path("no such folder"));
  EXPECT_FALSE(gone.ok());
  // The path is logged even when opening it fails.
  EXPECT_TRUE(cap.contains("[INFO] Opening path: " + tree.path("no such folder")));
}
