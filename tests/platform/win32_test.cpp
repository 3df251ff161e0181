// The Windows platform layer on a real (Wine) file system: drives, paths past
// the old 260-character limit, names that are not valid UTF-16, attributes,
// the atomic write, the change notifications, the Run key and the
// PNG encoder of the shell icons.
#include "platform/win32/win.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/icons.h"
#include "platform/notifier.h"
#include "platform/platform.h"
#include "platform/shell_services.h"
#include "platform/win32/files_win32.h"
#include "platform/win32/platform_win32.h"
#include "platform/win32/png_win32.h"
#include "platform/win32/shell_win32.h"
#include "platform/win32/wide.h"
#include "support/temp_tree.h"

using namespace kestrova;
using namespace kestrova::platform;
using kestrova::testing::TempTree;

TEST(Win32Drives, ALetterThatIsNotReadyIsLeftOut) {
  // C, D and Z present; D answers like an empty card reader.
  unsigned long mask = (1ul << 2) | (1ul << 3) | (1ul << 25);
  std::vector<std::string> probed;
  auto drives = win::drivesFromMask(mask, [&](const std::string& root) {
    probed.push_back(root);
    return root == "D:\\" ? Error::make("The device is not ready.") : Error();
  });
  EXPECT_EQ(probed, (std::vector<std::string>{"C:\\", "D:\\", "Z:\\"}));
  EXPECT_EQ(drives, (std::vector<std::string>{"C:\\", "Z:\\"}));

  // The real list holds the system drive.
  auto real = GetDrives();
  ASSERT_TRUE(real.ok()) << real.err.str();
  EXPECT_NE(std::find(real.value.begin(), real.value.end(), "C:\\"), real.value.end());
}

TEST(Win32Drives, RootsVariableSplitsAtSemicolons) {
  EXPECT_EQ(win::splitRoots("C:\\data;;D:\\;"), (std::vector<std::string>{"C:\\data", "D:\\"}));
  EXPECT_EQ(win::splitRoots(""), std::vector<std::string>{});
}

TEST(Win32Files, PathsLongerThan260CharactersWork) {
  TempTree t;
  std::string dir = t.root();
  while (dir.size() < 300) dir += "/" + std::string(40, 'd');
  ASSERT_TRUE(makeDirs(dir).ok());
  std::string file = dir + "/long.txt";
  ASSERT_GT(file.size(), 260u);
  ASSERT_TRUE(writeFileAtomic(file, "first").ok());
  ASSERT_TRUE(writeFileAtomic(file, "second, longer").ok());  // replaces
  auto r = readFile(file);
  ASSERT_TRUE(r.err.ok()) << r.err.str();
  EXPECT_EQ(r.data, "second, longer");
  ListOptions opts;
  opts.details = true;
  auto list = listFolder(dir, opts);
  ASSERT_TRUE(list.ok()) << list.err.str();
  ASSERT_EQ(list.value.size(), 1u);
  EXPECT_EQ(list.value[0].name, "long.txt");
  EXPECT_EQ(list.value[0].kind, FileKind::File);
  EXPECT_TRUE(list.value[0].hasDetails);
  EXPECT_EQ(list.value[0].size, 14);
  EXPECT_GT(list.value[0].modTime, 1'600'000'000);
  auto st = statPath(file);
  ASSERT_TRUE(st.ok()) << st.err.str();
  EXPECT_EQ(st.value.size, 14);
  EXPECT_TRUE(removeFile(file).ok());
  EXPECT_TRUE(statPath(file).err.isNotFound());
}

// The brief look by name answers what the look through a handle answers
// (kind, size, times to the 100 ns; errors of the same kind), for every sort
// of entry a result list meets.
TEST(Win32Files, BriefStatAgreesWithStatPath) {
  TempTree t;
  std::string file = t.file("a/sized.txt", "twelve bytes"), folder = t.dir("a/sub");
  std::string locked = t.file("a/locked.txt", "ro");
  std::string deep = t.root();
  while (deep.size() < 300) deep += "/" + std::string(40, 'd');
  ASSERT_TRUE(makeDirs(deep).ok());
  deep += "/long.txt";
  ASSERT_TRUE(writeFileAtomic(deep, "long").ok());
  // A time with a fraction of a second, before 1970.
  HANDLE h = CreateFileW(win::toWide(file).value.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FILETIME old = win::fileTimeOf(-86400);
  ULARGE_INTEGER ticks{{old.dwLowDateTime, old.dwHighDateTime}};
  ticks.QuadPart += 1234567;  // 0.1234567 s
  old = {ticks.LowPart, ticks.HighPart};
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &old));
  CloseHandle(h);
  ASSERT_TRUE(SetFileAttributesW(win::toWide(locked).value.c_str(), FILE_ATTRIBUTE_READONLY));

  for (const std::string& p : {file, folder, locked, deep, t.path("a/missing.txt"), file + "/below-a-file",
                                t.root() + "\\a\\sized.txt"}) {
    auto want = statPath(p);
    auto got = statBrief(p);
    ASSERT_EQ(got.ok(), want.ok()) << p << ": " << got.err.str() << " / " << want.err.str();
    if (!want.ok()) {
      EXPECT_EQ(got.err.isNotFound(), want.err.isNotFound()) << p;
      continue;
    }
    EXPECT_EQ(got.value.kind, want.value.kind) << p;
    EXPECT_EQ(got.value.size, want.value.size) << p;
    EXPECT_EQ(got.value.modTime, want.value.modTime) << p;
    EXPECT_EQ(got.value.modTimeNsec, want.value.modTimeNsec) << p;
  }
  EXPECT_EQ(statBrief(file).value.size, 12);
  EXPECT_EQ(statBrief(file).value.modTime, -86400);
  EXPECT_EQ(statBrief(file).value.modTimeNsec, 123456700);
  EXPECT_EQ(statBrief(folder).value.kind, FileKind::Folder);
  EXPECT_TRUE(statBrief(t.path("a/missing.txt")).err.isNotFound());
  EXPECT_TRUE(statBrief(file + "/below-a-file").err.isNotFound());
  SetFileAttributesW(win::toWide(locked).value.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// The shell's first use, from several threads at once (as the UI asks the
// icons of a page of results): under Wine this deadlocked on the loader lock
// unless the calls take turns. Each case runs in a process of its own, so
// this is the process's first use of the shell.
TEST(Win32Icons, ConcurrentFirstCallsAllAnswer) {
  TempTree t;
  std::vector<std::string> files;
  for (const char* name : {"a.txt", "b.pdf", "c.go", "d.md"}) files.push_back(t.file(name));
  std::vector<std::future<std::string>> calls;
  for (const auto& f : files) calls.push_back(std::async(std::launch::async, [f] { return ExtractFileIcon(f); }));
  for (auto& c : calls) {
    if (c.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "an icon call did not answer within 60 s";
      std::_Exit(1);  // the threads cannot be joined
    }
    EXPECT_EQ(c.get().rfind("data:image/png;base64,", 0), 0u);
  }
}

// NTFS allows a name with an unpaired surrogate, which has no UTF-8 form: it
// is an error where a name must be UTF-8, shown with U+FFFD where it is only
// shown. (Wine cannot create such a file, so the listing that leaves it out
// is not exercised here.)
TEST(Win32Files, NamesThatAreNotValidUtf16GetAClearError) {
  auto text = win::toUtf8(std::wstring(L"bad") + wchar_t(0xD800));
  ASSERT_FALSE(text.ok());
  EXPECT_FALSE(text.err.message().empty());
  EXPECT_EQ(win::toUtf8Lossy(std::wstring(L"a") + wchar_t(0xDC00)), "a\xEF\xBF\xBD");
  // A valid pair is one code point.
  EXPECT_EQ(win::toUtf8(std::wstring(L"\xD83D\xDE00")).value, "\xF0\x9F\x98\x80");
  // Bytes that are not UTF-8 name no file.
  TempTree t;
  EXPECT_FALSE(statPath(t.root() + "/\xFF.txt").ok());
  EXPECT_FALSE(writeFileAtomic(t.root() + "/\xC3(.txt", "x").ok());
}

TEST(Win32Files, ReadOnlyAndSystemAttributes) {
  TempTree t;
  std::string plain = t.file("plain.txt"), locked = t.file("locked.txt"), sys = t.file("sys.txt");
  auto wide = [](const std::string& p) { return win::toWide(p).value; };
  ASSERT_TRUE(SetFileAttributesW(wide(locked).c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(SetFileAttributesW(wide(sys).c_str(), FILE_ATTRIBUTE_SYSTEM));
  struct Case {
    std::string path;
    bool expected;
  } cases[] = {{plain, false}, {locked, true}, {sys, true}};
  for (const auto& c : cases) {
    auto r = IsSystemOrReadOnly(c.path);
    ASSERT_TRUE(r.ok()) << c.path << ": " << r.err.str();
    EXPECT_EQ(r.value, c.expected) << c.path;
  }
  EXPECT_FALSE(IsSystemOrReadOnly(t.path("missing.txt")).ok());
  SetFileAttributesW(wide(locked).c_str(), FILE_ATTRIBUTE_NORMAL);
  SetFileAttributesW(wide(sys).c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Collects notifications until `want` holds or 10 s pass.
static std::vector<FsNotification> collect(Notifier& n, const std::function<bool(const std::vector<FsNotification>&)>& want) {
  std::vector<FsNotification> got;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!want(got)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    auto m = n.next(static_cast<int>(left.count()));
    if (m.kind == Notifier::Kind::Notification) got.push_back(m.event);
    else if (m.kind != Notifier::Kind::Error) break;
  }
  return got;
}

// What was collected, for a failure's message.
static std::string dump(const std::vector<FsNotification>& v) {
  std::string out;
  for (const auto& e : v) out += "\n  " + e.path + " ops=" + std::to_string(e.ops) + " cookie=" + std::to_string(e.cookie);
  return out;
}

// A path of the tree as the watcher writes it: backslashes throughout.
static std::string winPath(const TempTree& t, std::string rel) {
  std::replace(rel.begin(), rel.end(), '/', '\\');
  std::string root = t.root();
  std::replace(root.begin(), root.end(), '/', '\\');
  return rel.empty() ? root : root + "\\" + rel;
}

static const FsNotification* find(const std::vector<FsNotification>& v, const std::string& path, FsOps op) {
  for (const auto& e : v)
    if (e.path == path && (e.ops & op)) return &e;
  return nullptr;
}

// The notifier in a mode chosen for the test ("tree": one handle with its
// subtree per uncovered folder, as on Windows; "folders": a handle per
// watched folder, as under Wine).
static std::unique_ptr<Notifier> notifierIn(const char* mode) {
  setenv("KESTROVA_WATCH_MODE", mode, 1);
  auto n = Notifier::create();
  unsetenv("KESTROVA_WATCH_MODE");
  EXPECT_TRUE(n.ok()) << n.err.str();
  return n.ok() ? std::move(n.value) : nullptr;
}

// In both modes a watch reports the entries directly inside its folder:
// create, the two halves of a rename with one cookie, and delete, each under
// the caller's own spelling of the path, with `isDir` told. (Wine answers a
// subtree read only for the opened folder's own entries, so the deep case of
// the tree mode is left to Windows itself.)
TEST(Win32Notifier, ReportsEntriesOfAWatchedFolderInBothModes) {
  for (const char* mode : {"tree", "folders"}) {
    SCOPED_TRACE(mode);
    TempTree t;
    auto n = notifierIn(mode);
    ASSERT_TRUE(n);
    const std::string root = winPath(t, "");
    ASSERT_TRUE(n->add(root).ok());

    t.file("new.txt", "x");
    t.dir("sub");
    auto created = collect(*n, [&](auto& v) {
      return find(v, root + "\\new.txt", OpCreate) && find(v, root + "\\sub", OpCreate);
    });
    ASSERT_TRUE(find(created, root + "\\new.txt", OpCreate));
    EXPECT_FALSE(find(created, root + "\\new.txt", OpCreate)->isDir);
    ASSERT_TRUE(find(created, root + "\\sub", OpCreate));
    EXPECT_TRUE(find(created, root + "\\sub", OpCreate)->isDir);

    ASSERT_TRUE(renamePath(t.path("new.txt"), t.path("moved.txt")).ok());
    auto renamed = collect(*n, [&](auto& v) {
      return find(v, root + "\\new.txt", OpRename) && find(v, root + "\\moved.txt", OpCreate);
    });
    auto* from = find(renamed, root + "\\new.txt", OpRename);
    auto* to = find(renamed, root + "\\moved.txt", OpCreate);
    ASSERT_TRUE(from && to) << dump(renamed);
    EXPECT_NE(from->cookie, 0u);
    EXPECT_EQ(from->cookie, to->cookie);

    ASSERT_TRUE(removeFile(t.path("moved.txt")).ok());
    auto removed = collect(*n, [&](auto& v) { return find(v, root + "\\moved.txt", OpRemove) != nullptr; });
    EXPECT_TRUE(find(removed, root + "\\moved.txt", OpRemove));
    EXPECT_TRUE(n->close().ok());
  }
}

// A handle per folder: a watched folder deep in the tree reports, one that is
// not watched does not, and after `remove` the folder is quiet again.
TEST(Win32Notifier, OnlyWatchedFoldersReport) {
  TempTree t;
  t.dir("a/b/c");
  t.dir("a/other");
  auto n = notifierIn("folders");
  ASSERT_TRUE(n);
  const std::string deep = winPath(t, "a/b/c");
  ASSERT_TRUE(n->add(winPath(t, "")).ok());
  ASSERT_TRUE(n->add(deep).ok());
  EXPECT_TRUE(n->watching(deep));
  EXPECT_FALSE(n->watching(winPath(t, "a/other")));
  EXPECT_EQ(n->watchCount(), 2u);

  t.file("a/other/quiet.txt", "x");
  t.file("a/b/c/deep.txt", "x");
  auto got = collect(*n, [&](auto& v) { return find(v, deep + "\\deep.txt", OpCreate) != nullptr; });
  EXPECT_TRUE(find(got, deep + "\\deep.txt", OpCreate));
  EXPECT_FALSE(find(got, winPath(t, "a/other/quiet.txt"), OpCreate));

  n->remove(winPath(t, "a"));  // everything at or below a goes
  EXPECT_FALSE(n->watching(deep));
  EXPECT_EQ(n->watchCount(), 1u);
  t.file("a/b/c/later.txt", "x");
  t.file("top.txt", "x");
  got = collect(*n, [&](auto& v) { return find(v, winPath(t, "top.txt"), OpCreate) != nullptr; });
  EXPECT_TRUE(find(got, winPath(t, "top.txt"), OpCreate)) << dump(got);
  EXPECT_FALSE(find(got, deep + "\\later.txt", OpCreate));
  EXPECT_TRUE(n->close().ok());
}

// After a watched folder is renamed, `rename` makes its watch (and those
// below it) report under the new name.
TEST(Win32Notifier, RenamedFolderReportsUnderItsNewName) {
  TempTree t;
  t.dir("old/inner");
  auto n = notifierIn("folders");
  ASSERT_TRUE(n);
  ASSERT_TRUE(n->add(winPath(t, "old")).ok());
  ASSERT_TRUE(n->add(winPath(t, "old/inner")).ok());
  ASSERT_TRUE(renamePath(t.path("old"), t.path("new")).ok());
  n->rename(winPath(t, "old"), winPath(t, "new"));
  EXPECT_TRUE(n->watching(winPath(t, "new/inner")));
  EXPECT_FALSE(n->watching(winPath(t, "old/inner")));
  t.file("new/inner/f.txt", "x");
  auto got = collect(*n, [&](auto& v) { return find(v, winPath(t, "new/inner/f.txt"), OpCreate) != nullptr; });
  EXPECT_TRUE(find(got, winPath(t, "new/inner/f.txt"), OpCreate));
  EXPECT_TRUE(n->close().ok());
}

// The errors the watcher acts on: a missing folder is NotFound, the limit
// (KESTROVA_MAX_WATCHES) is LimitReached; a second add changes nothing; a
// wait with a timeout ends as TimedOut.
TEST(Win32Notifier, ErrorsAndLimits) {
  TempTree t;
  t.dir("a");
  t.dir("b");
  setenv("KESTROVA_MAX_WATCHES", "1", 1);
  auto n = notifierIn("tree");
  unsetenv("KESTROVA_MAX_WATCHES");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->watchLimit(), 1);
  EXPECT_TRUE(n->add(winPath(t, "missing")).isNotFound());
  ASSERT_TRUE(n->add(winPath(t, "a")).ok());
  EXPECT_TRUE(n->add(winPath(t, "a")).ok());
  EXPECT_TRUE(n->add(winPath(t, "b")).isLimitReached());
  EXPECT_EQ(n->watchCount(), 1u);
  EXPECT_EQ(n->next(50).kind, Notifier::Kind::TimedOut);
  EXPECT_TRUE(n->close().ok());
  EXPECT_EQ(n->next(50).kind, Notifier::Kind::Closed);
}

TEST(Win32Shell, RunKeyIsWrittenAndRemoved) {
  const std::string exe = "C:\\Program Files\\Kestrova Test\\kestrova.exe";
  ASSERT_TRUE(win::writeRunKeyValue(exe).ok());
  wchar_t buf[1024];
  DWORD size = sizeof buf;
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, win::kRunKey, win::kRunValueName, RRF_RT_REG_SZ, nullptr, buf, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(win::toUtf8(buf).value, "\"C:\\Program Files\\Kestrova Test\\kestrova.exe\" --background");
  EXPECT_EQ(RegDeleteKeyValueW(HKEY_CURRENT_USER, win::kRunKey, win::kRunValueName), ERROR_SUCCESS);
  size = sizeof buf;
  EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, win::kRunKey, win::kRunValueName, RRF_RT_REG_SZ, nullptr, buf, &size),
            ERROR_FILE_NOT_FOUND);
}

TEST(Win32Icons, PngEncoderWritesAValidHeader) {
  const std::uint8_t rgba[2 * 3 * 4] = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0,
                                        1,   2, 3, 4,   5, 6,   7, 8,   9, 10, 11, 12};
  auto png = win::encodePng(2, 3, rgba);
  ASSERT_TRUE(png.ok()) << png.err.str();
  const std::string& p = png.value;
  ASSERT_GT(p.size(), 33u);
  EXPECT_EQ(p.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(p.substr(12, 4), "IHDR");
  EXPECT_EQ(p.substr(16, 8), std::string("\0\0\0\x02\0\0\0\x03", 8));
  EXPECT_EQ(p[24], 8);  // bit depth
  EXPECT_EQ(p[25], 6);  // RGBA
  EXPECT_EQ(p.substr(p.size() - 8, 4), "IEND");
}
