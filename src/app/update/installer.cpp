#include "app/update/installer.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <memory>
#include <mutex>

#include "app/update/release.h"
#include "app/update/transfer.h"
#include "core/paths.h"
#include "platform/files.h"

namespace kestrova {

namespace {

// A temporary file beside the executable, removed when the guard ends unless kept.
struct TempFile {
  platform::File file;
  bool keep = false;
  ~TempFile() {
    if (!file.path().empty() && !keep) {
      std::string path = file.path();
      (void)file.close();
      (void)platform::removeFile(path);
    }
  }
  const std::string& path() const { return file.path(); }
};

Error makeTemp(const std::string& dir, const std::string& stem, TempFile* out) {
  auto f = platform::File::createTemp(dir, stem);
  if (!f.ok()) return f.err.wrap("create temporary file in " + dir + ": ");
  out->file = std::move(f.value);
  return {};
}

Error writeAll(TempFile& f, const char* data, size_t len) {
  if (Error err = f.file.writeAll(std::string_view(data, len))) return err.wrap("write " + f.path() + ": ");
  return {};
}

std::string toHex(const unsigned char* d, unsigned n) {
  static const char k[] = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < n; ++i) {
    s.push_back(k[d[i] >> 4]);
    s.push_back(k[d[i] & 0xF]);
  }
  return s;
}

// Writes the executable entry of the archive into `out` (an open file).
Error extractExecutable(const std::string& archivePath, const std::string& exeName, TempFile& out) {
  std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
  if (!a) return Error::make("archive_read_new failed");
  archive_read_support_filter_all(a.get());
  archive_read_support_format_tar(a.get());
  archive_read_support_format_zip(a.get());
  if (archive_read_open_filename(a.get(), archivePath.c_str(), 64 * 1024) != ARCHIVE_OK)
    return Error::make(std::string("open archive: ") + archive_error_string(a.get()));
  archive_entry* entry = nullptr;
  for (;;) {
    int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN)
      return Error::make(std::string("read archive: ") + archive_error_string(a.get()));
    const char* name = archive_entry_pathname(entry);
    if (!name || archive_entry_filetype(entry) != AE_IFREG) continue;
    if (baseName(name, PathStyle::Posix) != exeName) continue;
    // Only the entry's bytes are used; its path and mode never reach the disk.
    std::size_t total = 0;
    for (;;) {
      const void* buf = nullptr;
      size_t len = 0;
      la_int64_t offset = 0;
      int r = archive_read_data_block(a.get(), &buf, &len, &offset);
      if (r == ARCHIVE_EOF) break;
      if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
        return Error::make(std::string("unpack ") + name + ": " + archive_error_string(a.get()));
      if (offset < 0 || static_cast<std::size_t>(offset) != total)
        return Error::make(std::string("unpack ") + name + ": sparse entries are not supported");
      total += len;
      if (total > kMaxAssetSize) return Error::make(std::string("unpack ") + name + ": entry too large");
      if (auto err = writeAll(out, static_cast<const char*>(buf), len)) return err;
    }
    if (total == 0) return Error::make(std::string("unpack ") + name + ": the executable is empty");
    return {};
  }
  return Error::make("the archive holds no file named " + exeName);
}

// Puts `newPath` at `exePath` and keeps the replaced file as "<exePath>.old".
// A hard link keeps the old file reachable while the new one is renamed over
// the path in one step, so the path never goes missing; where links are not
// possible the old file is renamed away first and put back on failure.
Error swapExecutable(const std::string& newPath, const std::string& exePath) {
  std::string oldPath = exePath + ".old";
  if (Error err = platform::removeFile(oldPath); err && !err.isNotFound())
    return err.wrap("remove " + oldPath + ": ");
  if (platform::linkPath(exePath, oldPath).ok()) {
    if (Error err = platform::renamePath(newPath, exePath)) {
      (void)platform::removeFile(oldPath);
      return err.wrap("rename " + newPath + " to " + exePath + ": ");
    }
    return {};
  }
  if (Error err = platform::renamePath(exePath, oldPath))
    return err.wrap("rename " + exePath + " to " + oldPath + ": ");
  if (Error err = platform::renamePath(newPath, exePath)) {
    err = err.wrap("rename " + newPath + " to " + exePath + ": ");
    if (Error back = platform::renamePath(oldPath, exePath))
      return Error::make(err.message() + "; restoring " + exePath + " failed: " + back.message());
    return err;
  }
  return {};
}

std::mutex installMu;  // one installation at a time in this process

}  // namespace

Error updateExecutable(const std::string& assetUrl, const std::string& exePath, const Context* ctx) {
  std::lock_guard lock(installMu);
  auto url = splitUrl(assetUrl);
  if (!url || url->path.empty() || url->path.back() == '/')
    return Error::make("invalid asset address: " + assetUrl);
  std::string assetName = baseName(url->path, PathStyle::Posix);
  auto st = platform::statPath(exePath);
  if (!st.ok()) return st.err.wrap("stat " + exePath + ": ");
  if (st.value.kind != platform::FileKind::File) return Error::make(exePath + " is not a regular file");

  // The checksum file lies beside the asset in the same release.
  std::string sumsUrl = assetUrl.substr(0, assetUrl.rfind('/') + 1) + kChecksumAssetName;
  auto sums = fetchText(sumsUrl, kMaxChecksumFile, ctx);
  if (sums.err) return Error::make("checksum file: " + sums.err.message());
  auto expected = checksumFor(sums.value, assetName);
  if (!expected) return Error::make("no checksum for " + assetName + " in " + kChecksumAssetName);

  std::string dir = parentDir(exePath, PathStyle::Posix);
  TempFile download;
  if (auto err = makeTemp(dir, ".kestrova-download-", &download)) return err;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1)
    return Error::make("SHA-256 is not available");
  Transfer t;
  t.maxBytes = kMaxAssetSize;
  t.totalTimeoutSeconds = 0;  // large files on slow links: only stalls end a download
  t.ctx = ctx;
  t.sink = [&](std::string_view chunk) -> Error {
    if (EVP_DigestUpdate(md.get(), chunk.data(), chunk.size()) != 1) return Error::make("SHA-256 failed");
    return writeAll(download, chunk.data(), chunk.size());
  };
  if (auto err = httpGet(assetUrl, t, {})) return Error::make("download: " + err.message());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned digestLen = 0;
  if (EVP_DigestFinal_ex(md.get(), digest, &digestLen) != 1) return Error::make("SHA-256 failed");
  std::string actual = toHex(digest, digestLen);
  if (actual != *expected)
    return Error::make("checksum mismatch for " + assetName + ": expected " + *expected + ", got " + actual);
  if (auto err = download.file.close()) return err.wrap("close " + download.path() + ": ");

  TempFile fresh;
  if (auto err = makeTemp(dir, ".kestrova-new-", &fresh)) return err;
  if (auto err = extractExecutable(download.path(), executableNameInAsset(), fresh)) return err;
  if (auto err = fresh.file.setMode(0755)) return err.wrap("chmod " + fresh.path() + ": ");
  if (auto err = fresh.file.sync()) return err.wrap("fsync " + fresh.path() + ": ");
  if (auto err = fresh.file.close()) return err.wrap("close " + fresh.path() + ": ");
  if (auto err = swapExecutable(fresh.path(), exePath)) return err;
  fresh.keep = true;  // it is the executable now
  return {};
}

}  // namespace kestrova
