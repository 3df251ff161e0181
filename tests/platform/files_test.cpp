// The file layer on real folders: listings with entry kinds and, on request,
// the entries' own size and time (links not followed), and the error kinds
// callers act on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>

#include "platform/files.h"
#include "support/temp_tree.h"

using namespace kestrova;
using namespace kestrova::platform;
using kestrova::testing::TempTree;

namespace {

std::map<std::string, FolderEntry> byName(const std::vector<FolderEntry>& entries) {
  std::map<std::string, FolderEntry> out;
  for (const auto& e : entries) out[e.name] = e;
  return out;
}

void setModTime(const std::string& path, std::int64_t sec, bool link = false) {
  timespec t[2] = {{sec, 0}, {sec, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), t, link ? AT_SYMLINK_NOFOLLOW : 0), 0) << path;
}

}  // namespace

TEST(FolderListing, KindsAndDetailsOfTheEntriesThemselves) {
  TempTree tree;
  std::string dir = tree.dir("d");
  std::string file = tree.file("d/report.txt", "12345");
  tree.dir("d/sub");
  std::filesystem::create_directory_symlink("sub", dir + "/to-sub");
  std::filesystem::create_symlink("missing-target", dir + "/dangling");
  setModTime(file, 1700000000);
  setModTime(dir + "/to-sub", 1600000000, true);

  auto plain = listFolder(dir);
  ASSERT_TRUE(plain.ok()) << plain.err.str();
  auto names = byName(plain.value);
  ASSERT_EQ(names.size(), 4u);  // no "." or ".."
  EXPECT_EQ(names["report.txt"].kind, FileKind::File);
  EXPECT_EQ(names["sub"].kind, FileKind::Folder);
  EXPECT_EQ(names["to-sub"].kind, FileKind::Symlink);  // a link to a folder is not a folder
  EXPECT_EQ(names["dangling"].kind, FileKind::Symlink);
  EXPECT_FALSE(names["report.txt"].hasDetails);

  ListOptions details;
  details.details = true;
  auto full = listFolder(dir, details);
  ASSERT_TRUE(full.ok()) << full.err.str();
  names = byName(full.value);
  ASSERT_TRUE(names["report.txt"].hasDetails);
  EXPECT_EQ(names["report.txt"].size, 5);
  EXPECT_EQ(names["report.txt"].modTime, 1700000000);
  // The link's own size (its target text) and time, not the folder's.
  ASSERT_TRUE(names["to-sub"].hasDetails);
  EXPECT_EQ(names["to-sub"].kind, FileKind::Symlink);
  EXPECT_EQ(names["to-sub"].size, 3);
  EXPECT_EQ(names["to-sub"].modTime, 1600000000);
  EXPECT_EQ(names["dangling"].size, static_cast<std::int64_t>(std::string("missing-target").size()));
}

TEST(FolderListing, FailuresNameTheOperationAndKeepTheirKind) {
  TempTree tree;
  std::string file = tree.file("f.txt");
  auto missing = listFolder(tree.path("nope"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.err.isNotFound());
  EXPECT_EQ(missing.err.message(), "open " + tree.path("nope") + ": No such file or directory");
  EXPECT_FALSE(listFolder(file).ok());  // not a folder

  // A link to a folder is listed only where links may be followed.
  std::filesystem::create_directory_symlink(tree.dir("real"), tree.path("link"));
  EXPECT_TRUE(listFolder(tree.path("link")).ok());
  ListOptions noLink;
  noLink.followLink = false;
  EXPECT_FALSE(listFolder(tree.path("link"), noLink).ok());

  // The volume check: the folder's own volume passes, any other refuses.
  auto st = statPath(tree.root());
  ASSERT_TRUE(st.ok());
  ListOptions same;
  same.sameVolume = st.value.volume;
  EXPECT_TRUE(listFolder(tree.root(), same).ok());
  same.sameVolume = st.value.volume + 1;
  EXPECT_FALSE(listFolder(tree.root(), same).ok());
}

TEST(FileStat, LinksFollowedOrNotAndMissingPathsAreNotFound) {
  TempTree tree;
  std::string file = tree.file("a.bin", std::string(10, 'x'));
  std::filesystem::create_symlink(file, tree.path("ln"));
  auto follow = statPath(tree.path("ln"));
  ASSERT_TRUE(follow.ok());
  EXPECT_EQ(follow.value.kind, FileKind::File);
  EXPECT_EQ(follow.value.size, 10);
  auto self = statPath(tree.path("ln"), Links::NoFollow);
  ASSERT_TRUE(self.ok());
  EXPECT_EQ(self.value.kind, FileKind::Symlink);
  // Two names of one file are the same volume and file id.
  auto direct = statPath(file);
  EXPECT_EQ(direct.value.volume, follow.value.volume);
  EXPECT_EQ(direct.value.fileId, follow.value.fileId);

  auto gone = statPath(tree.path("gone"));
  EXPECT_TRUE(gone.err.isNotFound());
  // Below a file ("not a directory") nothing exists either.
  EXPECT_TRUE(statPath(file + "/inner").err.isNotFound());
  EXPECT_TRUE(statPath(file + "/inner", Links::NoFollow).err.isNotFound());
  EXPECT_FALSE(statPath(std::string("a\0b", 3)).ok());  // a NUL names no file
  EXPECT_FALSE(statPath(std::string("a\0b", 3)).err.isNotFound());
}
