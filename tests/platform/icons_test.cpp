// Shell icons from the installed icon theme, with no display (the way browser
// mode and these tests run), and the icon-location text rules.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "core/icon_location.h"
#include "platform/icons.h"
#include "support/temp_tree.h"

using namespace kestrova;

namespace {

struct NoDisplay : ::testing::Environment {
  void SetUp() override {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
  }
};
const auto* kNoDisplay = ::testing::AddGlobalTestEnvironment(new NoDisplay);

std::string decodeBase64(const std::string& s) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : s) {
    if (c == '=') break;
    int v = val(c);
    if (v < 0) return "<bad base64>";
    acc = acc << 6 | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>(acc >> bits & 0xFF);
    }
  }
  return out;
}

std::uint32_t be32(const std::string& s, size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

// Checks that `url` is a PNG data URL of a size x size picture with an alpha
// channel (colour type 6, 8 bits).
::testing::AssertionResult isPngDataUrl(const std::string& url, std::uint32_t size = 32) {
  const std::string prefix = "data:image/png;base64,";
  if (url.rfind(prefix, 0) != 0) return ::testing::AssertionFailure() << "not a PNG data URL: '" << url.substr(0, 40) << "'";
  std::string png = decodeBase64(url.substr(prefix.size()));
  if (png.size() < 33 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || png.compare(12, 4, "IHDR") != 0)
    return ::testing::AssertionFailure() << "no PNG signature and header";
  std::uint32_t w = be32(png, 16), h = be32(png, 20);
  if (w != size || h != size) return ::testing::AssertionFailure() << "picture is " << w << "x" << h;
  if (png[24] != 8 || png[25] != 6) return ::testing::AssertionFailure() << "no 8-bit RGBA picture";
  return ::testing::AssertionSuccess();
}

TEST(Icons, FolderExistingFileAndKnownTypeGiveThemeIcons) {
  kestrova::testing::TempTree t;
  std::string dir = t.dir("some folder");
  std::string text = t.file("notes, final.txt", "hello\n");
  std::string folderIcon = platform::ExtractFileIcon(dir);
  std::string textIcon = platform::ExtractFileIcon(text);
  std::string pdfIcon = platform::ExtractFileIcon(t.path("nothere/report.pdf"));
  EXPECT_TRUE(isPngDataUrl(folderIcon));
  EXPECT_TRUE(isPngDataUrl(textIcon));
  EXPECT_TRUE(isPngDataUrl(pdfIcon));
  // Each is its own type's picture, not one generic picture for all.
  EXPECT_NE(folderIcon, textIcon);
  EXPECT_NE(folderIcon, pdfIcon);
  EXPECT_NE(textIcon, pdfIcon);

  // An icon location in quotes with an index names the same file.
  EXPECT_EQ(platform::ExtractFileIcon("  \"" + dir + "\",0 "), folderIcon);
  EXPECT_EQ(platform::ExtractIconForExtension("pdf"), pdfIcon);
  EXPECT_TRUE(isPngDataUrl(platform::ExtractExeIcon(text)));
}

TEST(Icons, NothingToShowGivesTheEmptyText) {
  kestrova::testing::TempTree t;
  EXPECT_EQ(platform::ExtractFileIcon(""), "");
  EXPECT_EQ(platform::ExtractFileIcon("  \"\"  "), "");
  EXPECT_EQ(platform::ExtractExeIcon(" \" "), "");
  EXPECT_EQ(platform::ExtractFileIcon(t.path("missing-without-type")), "");
  EXPECT_EQ(platform::ExtractFileIcon(t.path("missing.qqzzxq")), "");
  EXPECT_EQ(platform::ExtractIconForExtension("qqzzxq"), "");
  EXPECT_EQ(platform::ExtractIconForExtension(""), "");
}

TEST(Icons, LauncherEntryGivesTheProgramsOwnIcon) {
  kestrova::testing::TempTree t;
  // The entry names a picture file by absolute path; the folder icon is a
  // picture we know is there and that no file type would give.
  std::string folderPng = platform::ExtractFileIcon(t.root());
  ASSERT_TRUE(isPngDataUrl(folderPng));
  std::string picture = t.file("app icon.png", decodeBase64(folderPng.substr(22)));
  std::string entry = t.file("tool.desktop", "[Desktop Entry]\nType=Application\nName=Tool\nExec=tool\nIcon=" +
                                                 picture + "\n");
  std::string exeIcon = platform::ExtractExeIcon(entry);
  EXPECT_TRUE(isPngDataUrl(exeIcon, 48));
  std::string fileIcon = platform::ExtractFileIcon(entry);
  EXPECT_TRUE(isPngDataUrl(fileIcon, 32));
  EXPECT_EQ(fileIcon, folderPng);  // the same picture, drawn at its own size

  // An entry without an icon falls back to the entry file's type icon.
  std::string bare = t.file("bare.desktop", "[Desktop Entry]\nType=Application\nName=Bare\nExec=bare\n");
  std::string bareIcon = platform::ExtractExeIcon(bare);
  EXPECT_TRUE(isPngDataUrl(bareIcon));
  EXPECT_NE(bareIcon, folderPng);
}

TEST(Icons, ConcurrentCallsAllSucceed) {
  kestrova::testing::TempTree t;
  std::string dir = t.dir("d");
  std::vector<std::thread> threads;
  std::vector<int> good(8, 0);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      for (int k = 0; k < 10; ++k) {
        good[i] += isPngDataUrl(platform::ExtractFileIcon(dir)) ? 1 : 0;
        good[i] += isPngDataUrl(platform::ExtractIconForExtension(k % 2 ? "pdf" : "png")) ? 1 : 0;
      }
    });
  for (auto& th : threads) th.join();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(good[i], 20) << "thread " << i;
}

// A runner of the test's own, the way the window installs its main loop: every
// drawing must arrive here, on its one thread, and each icon is drawn once
// however many callers ask for it at the same moment.
class RecordingRunner {
 public:
  RecordingRunner() {
    thread_ = std::thread([this] {
      std::unique_lock lock(mu_);
      for (;;) {
        cv_.wait(lock, [&] { return stop_ || !work_.empty(); });
        if (work_.empty()) return;
        auto w = std::move(work_.front());
        work_.erase(work_.begin());
        lock.unlock();
        w();
        lock.lock();
        ++ran_;
      }
    });
    platform::setIconRunner({[this](std::function<void()> w) {
                               std::lock_guard lock(mu_);
                               work_.push_back(std::move(w));
                               cv_.notify_one();
                               return true;
                             },
                             [this] { return std::this_thread::get_id() == thread_.get_id(); }});
  }
  ~RecordingRunner() {
    platform::setIconRunner({});
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }
  int ran() {
    std::lock_guard lock(mu_);
    return ran_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::function<void()>> work_;
  int ran_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

TEST(Icons, AStormOfCallsDrawsEachIconOnceOnTheRunnersThread) {
  kestrova::testing::TempTree t;
  // File types no other test of this binary has drawn yet, so none is cached.
  const std::vector<std::string> names = {"a.ogg", "b.tex", "c.rtf", "d.csv", "e.odp", "f.torrent"};
  std::vector<std::string> paths;
  for (int i = 0; i < 300; ++i) paths.push_back(t.file("storm/" + std::to_string(i) + names[i % names.size()], "x"));
  RecordingRunner runner;
  std::vector<std::string> got(paths.size());
  std::vector<std::thread> callers;
  for (size_t i = 0; i < paths.size(); ++i)
    callers.emplace_back([&, i] { got[i] = platform::ExtractFileIcon(paths[i]); });
  for (auto& c : callers) c.join();

  for (size_t i = 0; i < paths.size(); ++i) {
    EXPECT_TRUE(isPngDataUrl(got[i])) << paths[i];
    EXPECT_EQ(got[i], got[i % names.size()]) << paths[i] << " differs from its type's first icon";
  }
  // Every drawing went through the runner, and no type more than once (a file
  // whose own icon has no picture is drawn a second time by its name alone).
  EXPECT_GE(runner.ran(), 1);
  EXPECT_LE(runner.ran(), 2 * static_cast<int>(names.size()));
}

TEST(Icons, AppMethodsAnswerThePlatformIcons) {
  kestrova::testing::TempTree t;
  App app;
  EXPECT_EQ(app.ExtractFileIcon(t.root()), platform::ExtractFileIcon(t.root()));
  EXPECT_EQ(app.ExtractIconForExtension("pdf"), platform::ExtractIconForExtension("pdf"));
  EXPECT_EQ(app.ExtractExeIcon(""), "");
  EXPECT_TRUE(isPngDataUrl(app.ExtractExeIcon(t.root())));
}

TEST(IconLocation, StripIconIndex) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"\"C:\\Tools\\app.exe\",0", "C:\\Tools\\app.exe"},
      {"C:\\Tools\\app.exe, -101", "C:\\Tools\\app.exe"},
      {"  \"C:\\Tools\\app.exe\" , 3  ", "C:\\Tools\\app.exe"},
      {"C:\\dir,with,commas\\file.txt", "C:\\dir,with,commas\\file.txt"},
      {"C:\\dir,with,commas\\file.txt,2", "C:\\dir,with,commas\\file.txt"},
      {"/opt/a,b/tool", "/opt/a,b/tool"},
      {"/usr/bin/tool", "/usr/bin/tool"},
      {"\"\"\"/usr/bin/tool\"\"", "/usr/bin/tool"},
      {"/a/b,", "/a/b,"},           // nothing after the comma: not an index
      {"/a/b,  ", "/a/b,"},         // blanks only: not an index either
      {"/a/b,1x", "/a/b,1x"},
      {"/a/b,+1", "/a/b,+1"},
      {"/a/b,1-2", "/a/b"},         // digits and minus signs in any order
      {"/a/b,-", "/a/b"},
      {"\"/a,b\",0", "/a,b"},
      {"", ""},
      {"   ", ""},
      {" \"\" ", ""},
      {",5", ""},
      {"\t\"C:\\x y\\z.dll\"\t,\t7\n", "C:\\x y\\z.dll"},
  };
  for (const auto& c : cases) EXPECT_EQ(stripIconIndex(c.in), c.out) << "input: [" << c.in << "]";
}

TEST(IconLocation, ExtensionOfTheLastElementInEachStyle) {
  EXPECT_EQ(iconExtension("C:\\a.b\\Report.PDF", PathStyle::Windows), "PDF");
  EXPECT_EQ(iconExtension("C:\\a.b\\README", PathStyle::Windows), "");
  EXPECT_EQ(iconExtension("C:/a.b/README", PathStyle::Windows), "");
  EXPECT_EQ(iconExtension("/a.b\\README", PathStyle::Posix), "b\\README");
  EXPECT_EQ(iconExtension("/a.b/README", PathStyle::Posix), "");
  EXPECT_EQ(iconExtension("/x/archive.tar.gz", PathStyle::Posix), "gz");
  EXPECT_EQ(iconExtension("/x/name.", PathStyle::Posix), "");
  EXPECT_EQ(iconExtension("/x/.bashrc", PathStyle::Posix), "bashrc");
}

}  // namespace
