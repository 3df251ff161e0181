// The local-file route both transports share: what it answers for a path and
// a Range header, decided on the open file; and the window's loopback media
// door that carries it for video.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>

#include <string>

#include "shell/local_file.h"
#include "shell/media_server.h"
#include "support/temp_tree.h"

using namespace kestrova;
using kestrova::testing::TempTree;

namespace {

// Matches the name exactly, including case. A missing header gives "", which is how the tables
// below say that no Content-Range is expected.
std::string header(const LocalFileReply& r, const std::string& name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return v;
  return "";
}

// Reads the span the reply describes, from offset for length bytes, through the file it holds
// open. A short read is cut to the bytes received, so it shows up as a mismatch.
std::string body(LocalFileReply& r) {
  std::string out(r.length, '\0');
  auto n = r.file.readAt(r.offset, out.data(), out.size());
  return n.ok() ? out.substr(0, n.value) : "read failed";
}

}  // namespace

TEST(LocalFileRoute, RangesAgainstTheFile) {
  TempTree tree;
  std::string path = tree.file("clip.mp4", "0123456789");
  // The file has ten bytes, so its last index is 9. A suffix counts back from the end: "-3" starts
  // at 10 - 3 = 7, while "-30" is longer than the file and yields all of it, still as a 206.
  struct Case {
    const char* range;
    int status;
    const char* body;
    const char* contentRange;
  } cases[] = {
      {"", 200, "0123456789", ""},
      {"bytes=2-5", 206, "2345", "bytes 2-5/10"},
      {"bytes=7-100", 206, "789", "bytes 7-9/10"},   // fitted to the end
      {"bytes=4-", 206, "456789", "bytes 4-9/10"},
      {"bytes=-3", 206, "789", "bytes 7-9/10"},
      {"bytes=-30", 206, "0123456789", "bytes 0-9/10"},
      {"bytes=10-20", 416, "", "bytes */10"},        // wholly past the end
      {"bytes=-0", 416, "", "bytes */10"},
      {"bytes=0-1,4-5", 200, "0123456789", ""},      // several ranges: the whole file
      {"bytes=5-2", 200, "0123456789", ""},          // not a range: ignored
      {"items=0-1", 200, "0123456789", ""},
  };
  for (const auto& c : cases) {
    LocalFileReply r = serveLocalFile(path, c.range);
    EXPECT_EQ(r.status, c.status) << c.range;
    EXPECT_EQ(header(r, "Content-Range"), c.contentRange) << c.range;
    // A 416 carries no file, so there is no body to read; its Content-Range, which gives only the
    // total size, has already been checked.
    if (c.status == 416) {
      EXPECT_FALSE(r.hasFile()) << c.range;
      continue;
    }
    ASSERT_TRUE(r.hasFile()) << c.range;
    EXPECT_EQ(body(r), c.body) << c.range;
    EXPECT_EQ(header(r, "Content-Type"), "video/mp4");
    EXPECT_EQ(header(r, "Accept-Ranges"), "bytes");
  }
  // An empty file is sent whole, whatever was asked.
  std::string empty = tree.file("empty.pdf", "");
  // Byte 0 does not exist in an empty file, yet the expected answer is 200 with length 0 rather
  // than 416.
  LocalFileReply r = serveLocalFile(empty, "bytes=0-");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.length, 0u);
}

// A bounded range is capped so the window can hold it in memory; one that runs
// to the end is streamed and keeps its whole length.
TEST(LocalFileRoute, BoundedRangesAreCappedOpenOnesAreNot) {
  TempTree tree;
  std::string path = tree.file("big.mkv", "");
  // Four MiB over the cap, so a capped length and a full length cannot be confused. Growing the
  // file with truncate avoids writing that much data.
  const std::uint64_t size = kMaxRangeBytes + (4u << 20);
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
  // The end is spelled out, which makes the range bounded even though it reaches the last byte.
  LocalFileReply bounded = serveLocalFile(path, "bytes=0-" + std::to_string(size - 1));
  EXPECT_EQ(bounded.status, 206);
  EXPECT_TRUE(bounded.bounded);
  EXPECT_EQ(bounded.length, kMaxRangeBytes);
  // The header has to describe the capped span, not the requested one, while the total stays the
  // full size, so a client can tell that more remains.
  EXPECT_EQ(header(bounded, "Content-Range"),
            "bytes 0-" + std::to_string(kMaxRangeBytes - 1) + "/" + std::to_string(size));
  LocalFileReply open = serveLocalFile(path, "bytes=100-");
  EXPECT_FALSE(open.bounded);
  EXPECT_EQ(open.offset, 100u);
  // Still larger than kMaxRangeBytes, so this length proves that the cap was not applied.
  EXPECT_EQ(open.length, size - 100);
}

TEST(LocalFileRoute, OnlyRegularFilesByAbsolutePath) {
  TempTree tree;
  std::string file = tree.file("a.txt", "x");
  std::string fifo = tree.path("pipe");
  // Opening a pipe for reading normally blocks until a writer appears, and none ever does here, so
  // a waiting open would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // The last row holds a NUL byte after the name of a real file. The explicit length 2 keeps it in
  // the string; a C call would stop at the NUL and see only a.txt, so 404 shows that the path was
  // not cut short.
  struct Case {
    std::string path;
    int status;
  } cases[] = {
      {"", 400},
      {"a.txt", 400},                 // relative
      {tree.path("missing"), 404},
      {tree.dir("folder"), 404},
      {fifo, 404},                    // opened without waiting, then refused
      {file + std::string("\0x", 2), 404},
  };
  for (const auto& c : cases) {
    LocalFileReply r = serveLocalFile(c.path, "");
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_FALSE(r.hasFile()) << c.path;
    EXPECT_EQ(header(r, "Content-Type"), "text/plain; charset=utf-8") << c.path;
  }
}

// The window's media door: the same route on loopback, under its token.
TEST(MediaServer, ServesLocalFilesOnlyUnderItsToken) {
  TempTree tree;
  std::string path = tree.file("clip one.avi", "0123456789");
  auto media = MediaServer::Start();
  ASSERT_FALSE(media.err) << media.err.str();
  const std::string base = media.value->base();
  const std::string prefix = "http://127.0.0.1:" + std::to_string(media.value->port()) + "/media?token=";
  // The substr calls below count on this exact layout, so a mismatch ends the test here.
  ASSERT_EQ(base.rfind(prefix, 0), 0u) << base;
  ASSERT_EQ(base.substr(base.size() - 6), "&path=");
  // The token is what lies between the prefix and the six characters of "&path=". The base ends
  // there so that a caller only has to append an encoded path.
  const std::string token = base.substr(prefix.size(), base.size() - prefix.size() - 6);
  EXPECT_GE(token.size(), 32u);

  httplib::Client cli("127.0.0.1", media.value->port());
  // The file name contains a space, which has to be encoded to travel in the query.
  const std::string encoded = httplib::detail::encode_query_param(path);
  auto r = cli.Get("/media?token=" + token + "&path=" + encoded, {{"Range", "bytes=2-4"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 206);
  EXPECT_EQ(r->body, "234");
  EXPECT_EQ(r->get_header_value("Content-Range"), "bytes 2-4/10");
  EXPECT_EQ(r->get_header_value("Content-Type"), "video/x-msvideo");

  // A missing, altered or shortened token gives 403. With the right token the path gets the
  // route's own answers, 404 or 400, and the token opens no other route.
  struct Case {
    std::string target;
    int status;
  } cases[] = {
      {"/media?path=" + encoded, 403},
      {"/media?token=" + std::string(token.size(), '0') + "&path=" + encoded, 403},
      {"/media?token=" + token.substr(1) + "&path=" + encoded, 403},
      {"/media?token=" + token + "&path=" + httplib::detail::encode_query_param(tree.path("missing.avi")), 404},
      {"/media?token=" + token + "&path=relative.avi", 400},
      {"/bridge/file?token=" + token + "&path=" + encoded, 404},
  };
  for (const auto& c : cases) {
    auto e = cli.Get(c.target);
    ASSERT_TRUE(e) << c.target;
    EXPECT_EQ(e->status, c.status) << c.target << ": " << e->body;
    // No Range is sent, so a reply that leaked the file would contain all ten digits.
    EXPECT_EQ(e->body.find("0123456789"), std::string::npos) << c.target;
  }
}
