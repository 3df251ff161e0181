// The compression rule of browser-mode replies: which clients, types and sizes
// get gzip, and that the stream is a real gzip stream.
#include "shell/compress.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

using namespace kestrova;

namespace {

// Inflates the whole stream in one call. Failures come back as text instead of being thrown, so
// the comparison with the expected body fails and prints the reason.
std::string gunzip(const std::string& z) {
  z_stream zs{};
  // 15 is the largest window, and adding 16 makes zlib accept only a gzip wrapper, so a plain zlib
  // stream is refused here.
  if (inflateInit2(&zs, 15 + 16) != Z_OK) return "inflateInit2 failed";
  // Z_FINISH in a single call needs room for all the output. A body over 4 MiB (1 << 22) would not
  // reach Z_STREAM_END and would report "inflate failed".
  std::string out(1 << 22, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(z.data()));
  zs.avail_in = static_cast<uInt>(z.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&zs, Z_FINISH);
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) return "inflate failed";
  out.resize(zs.total_out);
  return out;
}

}  // namespace

TEST(Compress, AcceptEncodingForms) {
  struct Case {
    const char* header;
    bool gzip;
  } cases[] = {
      {"", false},
      {"br", false},
      {"gzip", true},
      {"GZip", true},
      {"deflate, gzip, br", true},
      {"gzip;q=0", false},
      {"gzip ; q=0.0, br", false},
      {"gzip;q=0.5", true},
      {"*", true},
      {"*;q=0", false},
      {"br, *;q=0.1", true},
      {"gzip;q=0, *", false},  // gzip named and refused: the wildcard does not bring it back
      {"x-gzip", true},
      {"gzipped", false},
      {"gzip;q=abc", false},
  };
  for (const auto& c : cases) EXPECT_EQ(acceptsGzip(c.header), c.gzip) << "'" << c.header << "'";
}

// The two size cases sit one byte outside the limits and follow the constants if those change. The
// event stream row shows that a "text/" prefix alone is not enough.
TEST(Compress, OnlyTextOfModestSize) {
  struct Case {
    const char* type;
    std::size_t size;
    bool worth;
  } cases[] = {
      {"application/json", 64 * 1024, true},
      {"text/plain; charset=utf-8", 4096, true},
      {"Text/HTML", 4096, true},
      {"application/javascript", 500 * 1024, true},
      {"image/svg+xml", 4096, true},
      {"application/json", kMinCompressed - 1, false},  // too small to gain
      {"application/json", kMaxCompressed + 1, false},  // too large: costs more than it saves
      {"image/png", 64 * 1024, false},
      {"application/pdf", 64 * 1024, false},
      {"application/octet-stream", 64 * 1024, false},
      {"text/event-stream", 64 * 1024, false},
  };
  for (const auto& c : cases) EXPECT_EQ(worthCompressing(c.type, c.size), c.worth) << c.type << " " << c.size;
}

TEST(Compress, ReplyIsARealGzipStreamAndFileBytesAreLeftAlone) {
  std::string body;
  // The entries add up to 66,890 bytes, so the stream has to come in below 16,722 to pass the
  // quarter-size check.
  for (int i = 0; i < 2000; ++i) body += R"({"name":"file)" + std::to_string(i) + R"(.txt","size":12},)";
  auto z = compressedReply("gzip, br", "application/json", body, false);
  ASSERT_TRUE(z.has_value());
  EXPECT_LT(z->size(), body.size() / 4);
  EXPECT_EQ(gunzip(*z), body);

  // The same body compressed above, so each empty result comes from the one argument that rules it
  // out.
  EXPECT_FALSE(compressedReply("gzip", "application/json", body, /*fileBytes=*/true));
  EXPECT_FALSE(compressedReply("br", "application/json", body, false));
  EXPECT_FALSE(compressedReply("gzip", "image/png", body, false));
}
