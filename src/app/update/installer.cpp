#include "app/update/installer.h"

#include <memory>
#include <mutex>

#include "app/update/release.h"
#include "app/update/transfer.h"
#include "app/update/unpack.h"
#include "core/paths.h"
#include "platform/files.h"
#include "platform/sha256.h"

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

// Puts `newPath` at `exePath` and keeps the replaced file as "<exePath>.old".
// On POSIX systems a hard link keeps the old file reachable while the new one
// is renamed over the path in one step, so the path never goes missing; where
// links are not possible the old file is renamed away first and put back on
// failure. Windows refuses to replace or delete a running program's file by
// any of its names (a link to it could not be removed again), but lets it be
// renamed: there the old file is always renamed away first.
Error swapExecutable(const std::string& newPath, const std::string& exePath) {
  std::string oldPath = exePath + ".old";
  if (Error err = platform::removeFile(oldPath); err && !err.isNotFound())
    return err.wrap("remove " + oldPath + ": ");
#ifndef _WIN32
  if (platform::linkPath(exePath, oldPath).ok()) {
    if (!platform::renamePath(newPath, exePath)) return {};
    if (Error err = platform::removeFile(oldPath)) return err.wrap("remove " + oldPath + ": ");
  }
#endif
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

  std::string dir = parentDir(exePath, kNativeStyle);
  TempFile download;
  if (auto err = makeTemp(dir, ".kestrova-download-", &download)) return err;
  platform::Sha256 sha;
  Transfer t;
  t.maxBytes = kMaxAssetSize;
  t.totalTimeoutSeconds = 0;  // large files on slow links: only stalls end a download
  t.ctx = ctx;
  t.sink = [&](std::string_view chunk) -> Error {
    if (auto err = sha.update(chunk)) return err;
    return writeAll(download, chunk.data(), chunk.size());
  };
  if (auto err = httpGet(assetUrl, t, {})) return Error::make("download: " + err.message());
  auto digest = sha.finishHex();
  if (!digest.ok()) return digest.err;
  const std::string& actual = digest.value;
  if (actual != *expected)
    return Error::make("checksum mismatch for " + assetName + ": expected " + *expected + ", got " + actual);
  if (auto err = download.file.close()) return err.wrap("close " + download.path() + ": ");

  TempFile fresh;
  if (auto err = makeTemp(dir, ".kestrova-new-", &fresh)) return err;
  if (auto err = unpackNamedEntry(download.path(), executableNameInAsset(),
                                  [&](std::string_view bytes) { return writeAll(fresh, bytes.data(), bytes.size()); }))
    return err;
  if (auto err = fresh.file.setMode(0755)) return err.wrap("chmod " + fresh.path() + ": ");
  if (auto err = fresh.file.sync()) return err.wrap("fsync " + fresh.path() + ": ");
  if (auto err = fresh.file.close()) return err.wrap("close " + fresh.path() + ": ");
  if (auto err = swapExecutable(fresh.path(), exePath)) return err;
  fresh.keep = true;  // it is the executable now
  return {};
}

}  // namespace kestrova
