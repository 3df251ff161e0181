// The preview pane's answers for real files: the kind chosen by extension,
// image types sniffed from the content, data URLs, the text cut, video URLs,
// and every reason given instead of a preview.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <string>

#include "app/app.h"
#include "app/preview.h"
#include "core/log.h"
#include "support/temp_tree.h"

using namespace kestrova;
using namespace std::string_literals;
using kestrova::testing::TempTree;

namespace {

std::string showJson(const FilePreview& p) { return encodeJson(toJson(p), {.indent = 0}); }

class Preview : public ::testing::Test {
 protected:
  TempTree tree;
  App app;
};

}  // namespace

TEST(PreviewSniffing, ImageSignaturesAndFallbacks) {
  struct Case {
    std::string content, type;
  };
  const Case cases[] = {
      {"\x89PNG\r\n\x1a\n rest"s, "image/png"},
      {"\xFF\xD8\xFF\xE0"s, "image/jpeg"},
      {"GIF87a..."s, "image/gif"},
      {"GIF89a..."s, "image/gif"},
      {"BM\x36\x00\x00\x00"s, "image/bmp"},
      {"\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
      {"\x00\x00\x02\x00\x01\x00"s, "image/x-icon"},
      // The four size bytes of a RIFF file are not part of the signature.
      {"RIFF\xFF\x01\x00\x00WEBPVP8 "s, "image/webp"},
      {"RIFF\x24\x00\x00\x00WAVEfmt "s, "application/octet-stream"},
      {" \t\r\n<?xml version=\"1.0\"?><svg/>"s, "text/xml; charset=utf-8"},
      {"<svg xmlns=\"http://www.w3.org/2000/svg\"/>"s, "text/plain; charset=utf-8"},
      {"<?XML upper case is no signature"s, "text/plain; charset=utf-8"},
      {"II*\x00\x08\x00"s, "application/octet-stream"},                    // TIFF
      {"\x00\x00\x00\x18" "ftypheic"s, "application/octet-stream"},        // HEIC
      {"text with an escape \x1b and a form feed \x0c"s, "text/plain; charset=utf-8"},
      {""s, "text/plain; charset=utf-8"},
      // Only the first 512 bytes count.
      {std::string(512, 'a') + "\x00"s, "text/plain; charset=utf-8"},
      {std::string(511, 'a') + "\x00"s, "application/octet-stream"},
      {"\xC3\xA9t\xC3\xA9"s, "text/plain; charset=utf-8"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(preview::sniffContentType(c.content), c.type) << ::testing::PrintToString(c.content);
}

TEST(PreviewEncoding, Base64AndExtensionsAndFileUrls) {
  // RFC 4648's test vectors, plus bytes that use the last two alphabet letters.
  const std::pair<std::string, std::string> b64[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xFB\xFF\xBF", "+/+/"},
  };
  for (const auto& [in, out] : b64) EXPECT_EQ(preview::base64(in), out) << in;

  const struct {
    std::string path;
    PathStyle style;
    std::string ext;
  } exts[] = {
      {"/p/photo.JPG", PathStyle::Posix, ".jpg"},
      {"/p/.txt", PathStyle::Posix, ".txt"},
      {"/p/notes", PathStyle::Posix, ""},
      {"/p.d/notes", PathStyle::Posix, ""},
      {"/p/archive.tar.GZ", PathStyle::Posix, ".gz"},
      // A backslash separates only Windows paths; on POSIX it is a name character.
      {"C:\\p.d\\notes", PathStyle::Windows, ""},
      {"C:/p.d\\Clip.MKV", PathStyle::Windows, ".mkv"},
      {"/p/x.d\\notes", PathStyle::Posix, ".d\\notes"},
  };
  for (const auto& e : exts) EXPECT_EQ(preview::previewExtension(e.path, e.style), e.ext) << e.path;

  EXPECT_EQ(preview::fileUrl("C:\\Videos\\my clip.mkv", PathStyle::Windows),
            "file://C:\\Videos\\my clip.mkv");
  EXPECT_EQ(preview::fileUrl("/home/a b/100%#?\xC3\xA9~-_.,;=@&$+:.mp4", PathStyle::Posix),
            "file:///home/a%20b/100%25%23%3F%C3%A9~-_.,;=@&$+:.mp4");
}

TEST_F(Preview, ChoosesByExtensionAndAnswersEveryReason) {
  struct Case {
    std::string rel;      // file to lay out ("" content with `dir` makes a folder)
    std::string content;
    bool dir;
    std::string type, body, error;
  };
  const std::string notFound = "File not found.", noType = "Preview not available for this file type.";
  const Case cases[] = {
      {"photo.JPG", "\xFF\xD8\xFF\xE0"s, false, "image", "data:image/jpeg;base64,/9j/4A==", ""},
      {"shot.png", "\x89PNG\r\n\x1a\n"s, false, "image", "data:image/png;base64,iVBORw0KGgo=", ""},
      {"anim.gif", "GIF87a", false, "image", "data:image/gif;base64,R0lGODdh", ""},
      {"pic.webp", "RIFF\x10\x00\x00\x00WEBPVP8 "s, false, "image",
       "data:image/webp;base64,UklGRhAAAABXRUJQVlA4IA==", ""},
      {"fav.ico", "\x00\x00\x01\x00"s, false, "image", "data:image/x-icon;base64,AAABAA==", ""},
      // A detected type that is no image type is used as it is.
      {"scan.tiff", "II*\x00"s, false, "image", "data:application/octet-stream;base64,SUkqAA==", ""},
      // An SVG is drawn only under its own type, whatever its first bytes.
      {"logo.svg", "<svg/>", false, "image", "data:image/svg+xml;base64,PHN2Zy8+", ""},
      {"drawn.SVG", "  \n<?xml version=\"1.0\"?><svg/>", false, "image",
       "data:image/svg+xml;base64,ICAKPD94bWwgdmVyc2lvbj0iMS4wIj8+PHN2Zy8+", ""},
      {"doc.PDF", "%PDF-1.4", false, "pdf", "data:application/pdf;base64,JVBERi0xLjQ=", ""},
      {"readme.md", "# Title\n", false, "text", "# Title\n", ""},
      {"empty.json", "", false, "text", "", ""},
      {".txt", "only a dot", false, "text", "only a dot", ""},
      {"sub.d/notes", "no extension", false, "unsupported", "", noType},
      {"archive.zip", "PK", false, "unsupported", "", noType},
      {"folder.png", "", true, "unsupported", "", "Cannot preview a directory."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    std::string p = c.dir ? tree.dir(c.rel) : tree.file(c.rel, c.content);
    FilePreview got = app.GetFilePreview(p);
    EXPECT_EQ(got.type, c.type);
    EXPECT_EQ(got.content, c.body);
    EXPECT_EQ(got.error, c.error);
  }
}

TEST_F(Preview, PathsThatCannotBeExamined) {
  LogCapture cap;
  std::string file = tree.file("plain.txt", "x");
  // A missing file is reported before its extension is looked at, also for a
  // video, which would not be read.
  for (const std::string rel : {"none.mkv", "none.png", "none"}) {
    FilePreview p = app.GetFilePreview(tree.path(rel));
    EXPECT_EQ(showJson(p), R"({"type":"unsupported","content":"","error":"File not found."})") << rel;
  }
  // A path below a file names nothing: it is missing, like any other.
  FilePreview p = app.GetFilePreview(file + "/child.png");
  EXPECT_EQ(showJson(p), R"({"type":"unsupported","content":"","error":"File not found."})");
  EXPECT_TRUE(cap.contains("[PREVIEW] Requested preview for: " + tree.path("none.mkv")));
}

// A pipe cannot be read as a file (and must not hang the call); this fails
// for root as well.
TEST_F(Preview, UnreadableFilesNameTheirKind) {
  const struct {
    std::string name, error, logged;
  } cases[] = {
      {"pipe.png", "Could not read file.", "[ERROR] Failed to read image file: read "},
      {"pipe.txt", "Could not read file.", "[ERROR] Failed to read text file: read "},
      {"pipe.pdf", "Could not read PDF file.", "[ERROR] Failed to read PDF file: read "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string p = tree.path(c.name);
    ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0);
    LogCapture cap;
    FilePreview got = app.GetFilePreview(p);
    EXPECT_EQ(got.type, "unsupported");
    EXPECT_EQ(got.content, "");
    EXPECT_EQ(got.error, c.error);
    EXPECT_TRUE(cap.contains(c.logged + p)) << ::testing::PrintToString(cap.lines());
  }
  // A video is not read at all, so a pipe plays as well as a file.
  std::string v = tree.path("pipe.mp4");
  ASSERT_EQ(::mkfifo(v.c_str(), 0644), 0);
  EXPECT_EQ(app.GetFilePreview(v).type, "video");
}

TEST_F(Preview, TextIsCutAtTenKibibytes) {
  std::string big;
  for (int i = 0; big.size() < 20000; ++i) big += "line " + std::to_string(i) + "\n";
  big.resize(20000);
  std::string exact(10240, 'e');
  // The 10,240th byte is the first half of a two-byte character.
  std::string split = std::string(10239, 'a') + "\xC3\xA9 tail";

  EXPECT_EQ(app.GetFilePreview(tree.file("big.log", big)).content, big.substr(0, 10240));
  EXPECT_EQ(app.GetFilePreview(tree.file("exact.txt", exact)).content, exact);
  FilePreview cut = app.GetFilePreview(tree.file("split.py", split));
  EXPECT_EQ(cut.type, "text");
  EXPECT_EQ(cut.content, split.substr(0, 10240));
  // The broken character reaches the UI as a replacement character.
  std::string json = showJson(cut);
  EXPECT_NE(json.find("aa\xEF\xBF\xBD\",\"error\":\"\"}"), std::string::npos) << json.substr(json.size() - 40);
}

// Only the head of a text file is read: a 1 GiB file (sparse, so it costs no
// disk) previews without the process growing by anything near that.
TEST_F(Preview, TextPreviewReadsOnlyTheHead) {
  std::string p = tree.file("huge.log", "start");
  ASSERT_EQ(::truncate(p.c_str(), 1LL << 30), 0);
  struct rusage before {}, after {};
  ::getrusage(RUSAGE_SELF, &before);
  FilePreview got = app.GetFilePreview(p);
  ::getrusage(RUSAGE_SELF, &after);
  EXPECT_EQ(got.content, "start" + std::string(10235, '\0'));
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 16 * 1024) << "peak RSS grew (KiB)";
}

// Images and PDFs travel whole: past 20 MiB the answer says so instead of
// reading the file (the files are sparse, so the test reads nothing large).
TEST_F(Preview, ImagesAndPdfsAboveTheCapAreTooLarge) {
  const std::string tooLarge = "File is too large to preview.";
  struct Case {
    std::string name;
    long long size;
    std::string type;
  };
  const Case cases[] = {
      {"at-cap.png", static_cast<long long>(preview::kMaxWholeBytes), "image"},
      {"over-cap.png", static_cast<long long>(preview::kMaxWholeBytes) + 1, "unsupported"},
      {"over-cap.svg", 100LL << 20, "unsupported"},
      {"at-cap.pdf", static_cast<long long>(preview::kMaxWholeBytes), "pdf"},
      {"huge.pdf", 100LL << 20, "unsupported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string p = tree.file(c.name, c.name.ends_with(".pdf") ? "%PDF-1.4" : "\x89PNG\r\n\x1a\n");
    ASSERT_EQ(::truncate(p.c_str(), c.size), 0);
    struct rusage before {}, after {};
    ::getrusage(RUSAGE_SELF, &before);
    FilePreview got = app.GetFilePreview(p);
    ::getrusage(RUSAGE_SELF, &after);
    EXPECT_EQ(got.type, c.type);
    if (c.type == "unsupported") {
      EXPECT_EQ(got.error, tooLarge);
      EXPECT_EQ(got.content, "");
      EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 16 * 1024) << "peak RSS grew (KiB)";
    } else {
      EXPECT_EQ(got.error, "");
      EXPECT_GT(got.content.size(), preview::kMaxWholeBytes);
    }
  }
}

TEST_F(Preview, VideoAnswersAnEscapedFileUrl) {
  std::string p = tree.file("my clip 100%\xC3\xA9.MKV", "not read");
  ASSERT_EQ(::chmod(p.c_str(), 0), 0);
  FilePreview got = app.GetFilePreview(p);
  EXPECT_EQ(got.type, "video");
  EXPECT_EQ(got.content, "file://" + tree.root() + "/my%20clip%20100%25%C3%A9.MKV");
  EXPECT_EQ(got.error, "");

  // A relative path is made absolute against the working folder, and cleaned.
  tree.file("sub/rel clip.mp4", "v");
  char old[PATH_MAX];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(::chdir(tree.path("sub").c_str()), 0);
  FilePreview rel = app.GetFilePreview("./../sub//rel clip.mp4");
  ASSERT_EQ(::chdir(old), 0);
  EXPECT_EQ(rel.content, "file://" + tree.root() + "/sub/rel%20clip.mp4");
}

TEST(BridgeRecords, KeysInTheirFixedOrder) {
  EXPECT_EQ(showJson(FilePreview{"text", "<b>&", ""}),
            R"({"type":"text","content":"\u003cb\u003e\u0026","error":""})");
  EXPECT_EQ(encodeJson(toJson(DirEntry{"a b", true, 5000000000, "2026-01-02T03:04:05Z", "/x/a b"}),
                       {.indent = 0}),
            R"({"name":"a b","isDir":true,"size":5000000000,"modTime":"2026-01-02T03:04:05Z","path":"/x/a b"})");
}
