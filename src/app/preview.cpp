#include "app/preview.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <unordered_set>

#include "core/base64.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/files.h"

namespace kestrova {
namespace preview {
namespace {

using namespace std::string_view_literals;

// The extension sets, built once when the program loads; lower case, dot included.
const std::unordered_set<std::string> kImageExts = {".jpg", ".jpeg", ".png", ".gif", ".bmp",
                                                    ".webp", ".svg", ".tiff", ".heic", ".ico"};
const std::unordered_set<std::string> kTextExts = {".txt", ".md",  ".log", ".json", ".xml",
                                                   ".html", ".css", ".js",  ".go",   ".py",
                                                   ".rb",  ".toml", ".yaml", ".yml"};
const std::unordered_set<std::string> kPdfExts = {".pdf"};
const std::unordered_set<std::string> kVideoExts = {".mp4", ".mov", ".avi", ".mkv"};

// One content signature: the bytes under `mask` (all bits when the mask is
// empty) must equal `pattern`, optionally after leading white space.
struct Signature {
  std::string_view pattern;
  std::string_view mask;
  bool skipSpace;
  const char* type;
};

// In the order the sniffing rules try them; the first match wins.
const Signature kSignatures[] = {
    {"<?xml"sv, ""sv, true, "text/xml; charset=utf-8"},
    {"\x00\x00\x01\x00"sv, ""sv, false, "image/x-icon"},
    {"\x00\x00\x02\x00"sv, ""sv, false, "image/x-icon"},
    {"BM"sv, ""sv, false, "image/bmp"},
    {"GIF87a"sv, ""sv, false, "image/gif"},
    {"GIF89a"sv, ""sv, false, "image/gif"},
    {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
     false, "image/webp"},
    {"\x89PNG\x0D\x0A\x1A\x0A"sv, ""sv, false, "image/png"},
    {"\xFF\xD8\xFF"sv, ""sv, false, "image/jpeg"},
};

bool isSpaceByte(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\x0C' || c == '\r' || c == ' ';
}

// Bytes that never occur in text: controls other than tab, line feed, form
// feed, carriage return and escape.
bool isBinaryByte(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

bool matches(const Signature& s, std::string_view data) {
  if (s.skipSpace)
    while (!data.empty() && isSpaceByte(static_cast<unsigned char>(data.front())))
      data.remove_prefix(1);
  if (data.size() < s.pattern.size()) return false;
  for (size_t i = 0; i < s.pattern.size(); ++i) {
    unsigned char m = s.mask.empty() ? 0xFF : static_cast<unsigned char>(s.mask[i]);
    if ((static_cast<unsigned char>(data[i]) & m) != static_cast<unsigned char>(s.pattern[i]))
      return false;
  }
  return true;
}

constexpr const char* kTooLarge = "File is too large to preview.";

FilePreview unsupported(std::string reason) { return {"unsupported", "", std::move(reason)}; }

// Reads up to `limit` bytes from the start of a regular file. Opened without
// waiting so that a named pipe cannot hang the call; anything but a regular
// file (pipe, device) is refused, since a device may never end.
Result<std::string> readHead(const std::string& path, size_t limit) {
  auto file = platform::File::openRead(path);
  if (!file.ok()) return file.err.wrap(fmt::format("open {}: ", path));
  auto st = file.value.stat();
  if (!st.ok()) return st.err.wrap(fmt::format("read {}: ", path));
  if (st.value.kind != platform::FileKind::File)
    return Error::make(fmt::format("read {}: not a regular file", path));
  std::string data;
  // The size is only a hint for the first allocation; the loop reads to the end.
  if (st.value.size > 0) data.reserve(std::min<size_t>(limit, static_cast<size_t>(st.value.size)));
  char buf[65536];
  while (data.size() < limit) {
    auto n = file.value.read(buf, std::min(sizeof buf, limit - data.size()));
    if (!n.ok()) return n.err.wrap(fmt::format("read {}: ", path));
    if (n.value == 0) break;
    data.append(buf, n.value);
  }
  return data;
}

// The absolute, cleaned form of a path, relative ones against the working folder.
Result<std::string> absolutePath(const std::string& path) {
  if (!path.empty() && path.front() == '/') return cleanPath(path, kNativeStyle);
  auto wd = platform::currentFolder();
  if (!wd.ok()) return wd.err.wrap("getwd: ");
  return cleanPath(joinPath(wd.value, path), kNativeStyle);
}

}  // namespace

std::string sniffContentType(std::string_view data) {
  data = data.substr(0, std::min(data.size(), kSniffBytes));
  for (const auto& s : kSignatures)
    if (matches(s, data)) return s.type;
  for (char c : data)
    if (isBinaryByte(static_cast<unsigned char>(c))) return "application/octet-stream";
  return "text/plain; charset=utf-8";
}

std::string base64(std::string_view data) { return encodeBase64(data); }

std::string previewExtension(std::string_view path, PathStyle style) {
  for (size_t i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    if (isSeparator(c, style)) break;
    if (c == '.') return asciiLower(path.substr(i - 1));
  }
  return {};
}

std::string fileUrl(std::string_view absPath, PathStyle style) {
  if (style == PathStyle::Windows) return "file://" + std::string(absPath);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (char ch : absPath) {
    unsigned char c = static_cast<unsigned char>(ch);
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                std::string_view("-._~/$&+,:;=@").find(ch) != std::string_view::npos;
    if (keep) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

FilePreview build(const std::string& path) {
  logf("[PREVIEW] Requested preview for: {}", path);

  auto st = platform::statPath(path);
  if (!st.ok()) return unsupported(st.err.isNotFound() ? "File not found." : "Could not read file.");
  if (st.value.kind == platform::FileKind::Folder) return unsupported("Cannot preview a directory.");

  std::string ext = previewExtension(path);
  // Images and PDFs travel whole, as Base64 inside the reply: past the cap
  // the UI offers to open the file instead. The read stops one byte past the
  // cap too, for a file that grew after the look.
  bool whole = kImageExts.count(ext) || kPdfExts.count(ext);
  if (whole && st.value.size > static_cast<std::int64_t>(kMaxWholeBytes)) return unsupported(kTooLarge);
  if (kImageExts.count(ext)) {
    auto r = readHead(path, kMaxWholeBytes + 1);
    if (!r.ok()) {
      logf("[ERROR] Failed to read image file: {}", r.err.str());
      return unsupported("Could not read file.");
    }
    if (r.value.size() > kMaxWholeBytes) return unsupported(kTooLarge);
    // An SVG is text to the sniffer; only its own type lets the page draw it.
    std::string type = ext == ".svg" ? "image/svg+xml" : sniffContentType(r.value);
    return {"image", "data:" + type + ";base64," + base64(r.value), ""};
  }
  if (kTextExts.count(ext)) {
    auto r = readHead(path, kTextBytes);
    if (!r.ok()) {
      logf("[ERROR] Failed to read text file: {}", r.err.str());
      return unsupported("Could not read file.");
    }
    return {"text", std::move(r.value), ""};
  }
  if (kPdfExts.count(ext)) {
    auto r = readHead(path, kMaxWholeBytes + 1);
    if (!r.ok()) {
      logf("[ERROR] Failed to read PDF file: {}", r.err.str());
      return unsupported("Could not read PDF file.");
    }
    if (r.value.size() > kMaxWholeBytes) return unsupported(kTooLarge);
    return {"pdf", "data:application/pdf;base64," + base64(r.value), ""};
  }
  if (kVideoExts.count(ext)) {
    auto abs = absolutePath(path);
    if (!abs.ok()) return unsupported("Cannot get video path.");
    return {"video", fileUrl(abs.value), ""};
  }
  return unsupported("Preview not available for this file type.");
}

}  // namespace preview

ordered_json toJson(const FilePreview& p) {
  ordered_json j;
  j["type"] = p.type;
  j["content"] = p.content;
  j["error"] = p.error;
  return j;
}

FilePreview App::GetFilePreview(const std::string& path) { return preview::build(path); }

}  // namespace kestrova
