// The scanner on a tree under a Windows drive (Wine's C:): entries written the
// system's way (C:\...\name), names outside the ANSI code page, deep folders,
// and the Windows skip rules on real Windows paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/context.h"
#include "indexer/scanner.h"
#include "platform/files.h"
#include "support/temp_tree.h"

using namespace kestrova;
using kestrova::testing::TempTree;

namespace {
// The argument is a copy, so the caller's string keeps its slashes: "C:/t/a" comes back as
// "C:\t\a".
std::string backslashed(std::string p) {
  std::replace(p.begin(), p.end(), '/', '\\');
  return p;
}
}  // namespace

TEST(ScannerWindows, BothStrategiesRecordTheTreeInWindowsForm) {
  TempTree t;
  // ProgramData/Other and .hidden are left out of the expected list together with their files, so
  // each strategy must drop the whole folder.
  for (const char* rel : {"a/b/c/d/deep.txt", "ProgramData/Microsoft/Windows/Start Menu/Programs/App.lnk",
                          "ProgramData/Other/skipped.txt", ".hidden/skipped.txt", "top.txt"})
    t.file(rel);
  // Through the platform layer: the C++ streams take narrow names in the
  // ANSI code page.
  ASSERT_TRUE(platform::makeDirs(t.path("\xC3\x9Cn\xC3\xAF")).ok());
  // The escapes are UTF-8 bytes. A hex escape takes in every hex digit after it, so a name going
  // on with 0-9 or a-f needs a split literal.
  ASSERT_TRUE(platform::writeFileAtomic(t.path("\xC3\x9Cn\xC3\xAF/\xC3\xBC.txt"), "x").ok());
  const std::string root = backslashed(t.root());
  std::vector<std::string> expected;
  // Folders are recorded as well as files, and the empty string stands for the root itself: 11
  // folders and 4 files.
  for (const char* rel : {"", "\\a", "\\a\\b", "\\a\\b\\c", "\\a\\b\\c\\d", "\\a\\b\\c\\d\\deep.txt",
                          "\\\xC3\x9Cn\xC3\xAF", "\\\xC3\x9Cn\xC3\xAF\\\xC3\xBC.txt", "\\ProgramData",
                          "\\ProgramData\\Microsoft", "\\ProgramData\\Microsoft\\Windows",
                          "\\ProgramData\\Microsoft\\Windows\\Start Menu",
                          "\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs",
                          "\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\App.lnk", "\\top.txt"})
    expected.push_back(root + rel);
  // Both lists are sorted because arrival order is not checked; a path reported twice still fails
  // the comparison.
  std::sort(expected.begin(), expected.end());

  struct Strategy {
    const char* name;
    Error (*fn)(const ContextPtr&, const std::string&, const ScanProgressCallback&);
  } strategies[] = {{"sequential", scanFilesSequential}, {"parallel", scanFilesParallel}};
  for (const auto& s : strategies) {
    SCOPED_TRACE(s.name);
    std::vector<std::string> paths;
    std::int64_t files = 0;
    // The found argument is treated as a running total, so the largest value is kept instead of a
    // sum over batches.
    ASSERT_TRUE(s.fn(Context::background(), root, [&](std::int64_t found, const std::vector<ScannedPath>& batch) {
                  files = std::max(files, found);
                  for (const auto& e : batch) paths.push_back(e.Path);
                }).ok());
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, expected);
    // Folders do not count here: deep.txt, App.lnk, top.txt and the non-ASCII file make 4.
    EXPECT_EQ(files, 4);
  }
}

TEST(ScannerWindows, SkipRulesOnWindowsPaths) {
  struct Case {
    const char* parent;
    const char* name;
    bool skipped;
  } cases[] = {
      {"C:\\", "Windows", true},
      {"C:\\", "$Recycle.Bin", true},
      {"C:\\", "System Volume Information", true},
      {"C:\\Users\\Ann", "WINDOWS", false},  // only the system's own spelling
      {"C:\\ProgramData", "Microsoft", false},
      {"C:\\ProgramData", "Package Cache", true},
      {"C:\\ProgramData\\Microsoft", "Windows", false},
      {"C:\\ProgramData\\Microsoft\\Windows\\Start Menu", "Programs", false},
      {"C:\\Users\\Ann", ".cache", true},
      {"C:\\Users\\Ann", "Documents", false},
      {"C:\\Users\\Ann\\proj", "node_modules", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shouldSkipDir(c.parent, c.name, PathStyle::Windows), c.skipped) << c.parent << " + " << c.name;
}
