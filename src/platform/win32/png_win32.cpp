/*
 * Builds a complete PNG in memory from raw RGBA pixels. The rows are gathered into one buffer,
 * deflated in a single call and written as one IDAT chunk between IHDR and IEND. A bad size or a
 * zlib failure returns an error before any output is assembled.
 */
#include "platform/win32/png_win32.h"

#include <zlib.h>

#include <vector>

namespace kestrova::platform::win {
namespace {

// PNG integers are big-endian: 258 is written as the bytes 0, 0, 1, 2.
void put32(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

// One chunk: length, type, data, and the CRC of type and data.
void chunk(std::string& out, const char type[4], const std::string& data) {
  // The length counts the data alone, while the CRC below also covers the four type bytes.
  put32(out, static_cast<std::uint32_t>(data.size()));
  std::string body(type, 4);
  body += data;
  out += body;
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  put32(out, static_cast<std::uint32_t>(crc));
}

}  // namespace

Result<std::string> encodePng(int width, int height, const std::uint8_t* rgba) {
  // The bound keeps the raw buffer at 4096 * 16385 = 67112960 bytes at most, well within the
  // 32-bit sizes used below.
  if (width <= 0 || height <= 0 || width > 4096 || height > 4096) return Error::make("png: bad image size");
  const size_t row = static_cast<size_t>(width) * 4;
  std::vector<Bytef> raw;
  raw.reserve((row + 1) * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);  // filter type None
    raw.insert(raw.end(), rgba + y * row, rgba + (y + 1) * row);
  }
  // Passed in as the buffer's capacity, this becomes the real compressed size after compress2, so
  // IDAT takes its length from here and not from the vector.
  uLongf packedLen = compressBound(static_cast<uLong>(raw.size()));
  std::vector<Bytef> packed(packedLen);
  int rc = compress2(packed.data(), &packedLen, raw.data(), static_cast<uLong>(raw.size()), Z_DEFAULT_COMPRESSION);
  if (rc != Z_OK) return Error::make("png: deflate failed (zlib " + std::to_string(rc) + ")");

  std::string out("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  put32(ihdr, static_cast<std::uint32_t>(width));
  put32(ihdr, static_cast<std::uint32_t>(height));
  ihdr.push_back(8);  // bit depth
  ihdr.push_back(6);  // colour type: truecolour with alpha
  ihdr.push_back(0);  // deflate
  ihdr.push_back(0);  // filter method 0
  ihdr.push_back(0);  // no interlace
  chunk(out, "IHDR", ihdr);
  chunk(out, "IDAT", std::string(reinterpret_cast<const char*>(packed.data()), packedLen));
  chunk(out, "IEND", "");
  return out;
}

}  // namespace kestrova::platform::win
