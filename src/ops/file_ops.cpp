#include "ops/file_ops.h"

#include <memory>

#include "core/log.h"
#include "core/paths.h"
#include "core/timefmt.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace kestrova {
namespace {

using platform::File;
using platform::FileKind;
using platform::FileStat;

// "op path: reason", the form of every failure of a disk step.
Error failed(const char* op, const std::string& path, const Error& reason) {
  return reason.wrap(fmt::format("{} {}: ", op, path));
}

// True when `dstPath` names the file already open as `srcPath`: the same
// file on the same volume (another spelling, a symbolic link, a hard link),
// or, for filesystems whose file numbers are not to be trusted, the same
// resolved path.
bool isSameFile(const FileStat& src, const std::string& srcPath, const FileStat& dst,
                const std::string& dstPath) {
  if (src.volume == dst.volume && src.fileId == dst.fileId) return true;
  auto a = platform::realPath(srcPath), b = platform::realPath(dstPath);
  return a.ok() && b.ok() && a.value == b.value;
}

std::string rootOf(const std::string& path) {
  auto drives = platform::GetDrives();
  return getRoot(path, kNativeStyle, drives.ok() ? drives.value : std::vector<std::string>{});
}

}  // namespace

Error FileOperationHandler::DeleteFile(const std::string& root, const std::string& path) {
  logf("[{}] [OPS] DeleteFile called for path: {}", ts(), path);
  if (path.empty()) return Error::make("invalid file path");

  // The entry itself is examined, not what a symbolic link points to: a
  // dangling link is still there to be deleted.
  if (platform::statPath(path, platform::Links::NoFollow).err.isNotFound()) {
    logf("[{}] [OPS] File already gone from disk. Ensuring cache removal for: {}", ts(), path);
    cache->RemovePath(root, path);
    return Error::make("file does not exist");
  }

  auto ro = platform::IsSystemOrReadOnly(path);
  if (!ro.ok()) {
    logf("[{}] [OPS] ERROR checking file attributes: {}", ts(), ro.err.str());
    return Error::make("could not verify file attributes: " + ro.err.message());
  }
  if (ro.value) {
    logf("[{}] [OPS] Attempted to delete a system or read-only file: {}", ts(), path);
    return Error::make("cannot delete system or read-only file");
  }

  logf("[{}] [OPS] Deleting from disk: {}", ts(), path);
  // A file is removed; a folder only when it is empty.
  if (Error err = platform::removePath(path)) {
    err = failed("remove", path, err);
    logf("[{}] [OPS] ERROR deleting from disk: {}", ts(), err.str());
    return err;
  }

  logf("[{}] [OPS] Updating cache - removing path: {}", ts(), path);
  cache->RemovePath(root, path);
  logf("[{}] [OPS] DeleteFile successful for: {}", ts(), path);
  return {};
}

Error FileOperationHandler::RenameFile(const std::string& root, const std::string& oldPath,
                                       const std::string& newPath) {
  logf("[{}] [OPS] RenameFile called from '{}' to '{}'", ts(), oldPath, newPath);
  if (oldPath.empty() || newPath.empty()) return Error::make("invalid file path");

  logf("[{}] [OPS] Renaming on disk from '{}' to '{}'", ts(), oldPath, newPath);
  if (Error err = platform::renamePath(oldPath, newPath)) {
    err = failed("rename", oldPath + " " + newPath, err);
    logf("[{}] [OPS] ERROR renaming on disk: {}", ts(), err.str());
    return err;
  }

  logf("[{}] [OPS] Updating cache - removing old path: {}", ts(), oldPath);
  cache->RemovePath(root, oldPath);
  logf("[{}] [OPS] Updating cache - adding new path: {}", ts(), newPath);
  cache->AddPath(root, newPath);
  logf("[{}] [OPS] RenameFile successful for: {}", ts(), newPath);
  return {};
}

Error FileOperationHandler::CopyFile(const std::string& root, const std::string& src,
                                     const std::string& dst) {
  logf("[{}] [OPS] CopyFile called from '{}' to '{}'", ts(), src, dst);

  // Opened without waiting, so that a named pipe given as the source cannot
  // hang the call.
  auto in = File::openRead(src);
  Result<FileStat> srcSt = in.ok() ? in.value.stat() : Result<FileStat>(in.err);
  if (!srcSt.ok()) {
    Error err = failed("open", src, srcSt.err);
    logf("[{}] [OPS] ERROR opening source file: {}", ts(), err.str());
    return err;
  }
  // Pipes, sockets and devices are no files to copy: a pipe may never end and
  // a device such as /dev/zero would fill the disk. A folder is opened and
  // fails at its first read.
  if (srcSt.value.kind != FileKind::File && srcSt.value.kind != FileKind::Folder) {
    Error err = Error::make(fmt::format("open {}: not a regular file", src));
    logf("[{}] [OPS] ERROR opening source file: {}", ts(), err.str());
    return err;
  }

  // Opening the destination with truncation would empty the source when both
  // are the same file (the UI pastes into the folder the file came from), so
  // that case is refused before anything is written.
  auto refuseSame = [&] {
    logf("[{}] [OPS] ERROR {}: '{}' and '{}'", ts(), kSameFileError, src, dst);
    return Error::make(kSameFileError);
  };
  if (auto dstSt = platform::statPath(dst); dstSt.ok() && isSameFile(srcSt.value, src, dstSt.value, dst))
    return refuseSame();

  if (Error err = platform::makeDirs(parentDir(dst, kNativeStyle), 0755)) {
    logf("[{}] [OPS] ERROR creating destination directory: {}", ts(), err.str());
    return err;
  }

  // Opened without truncation, checked once more on the open file (the path
  // may have changed since the check above), and only then emptied.
  auto out = File::openWrite(dst, 0666);
  Result<FileStat> dstSt = out.ok() ? out.value.stat() : Result<FileStat>(out.err);
  if (!dstSt.ok()) {
    Error err = failed("open", dst, dstSt.err);
    logf("[{}] [OPS] ERROR creating destination file: {}", ts(), err.str());
    return err;
  }
  if (isSameFile(srcSt.value, src, dstSt.value, dst)) return refuseSame();
  if (Error err = out.value.truncate(0)) {
    err = failed("open", dst, err);
    logf("[{}] [OPS] ERROR creating destination file: {}", ts(), err.str());
    return err;
  }

  logf("[{}] [OPS] Copying contents from '{}' to '{}'", ts(), src, dst);
  std::unique_ptr<char[]> buf(new char[kCopyBufferSize]);
  Error copyErr;
  for (;;) {
    auto n = in.value.read(buf.get(), kCopyBufferSize);
    if (!n.ok()) {
      copyErr = failed("read", src, n.err);
      break;
    }
    if (n.value == 0) break;
    if (Error err = out.value.writeAll(std::string_view(buf.get(), n.value))) {
      copyErr = failed("write", dst, err);
      break;
    }
  }
  if (copyErr) {
    logf("[{}] [OPS] ERROR copying contents: {}", ts(), copyErr.str());
    return copyErr;
  }

  // The destination is still open; its written size is already visible.
  logf("[{}] [OPS] Updating cache - adding destination path: {}", ts(), dst);
  cache->AddPath(root, dst);
  logf("[{}] [OPS] CopyFile successful for: {}", ts(), dst);
  return {};
}

Error FileOperationHandler::MoveFile(const std::string& root, const std::string& src,
                                     const std::string& dst) {
  logf("[{}] [OPS] MoveFile called from '{}' to '{}'", ts(), src, dst);
  if (Error err = CopyFile(root, src, dst)) return err;

  std::string srcRoot = rootOf(src);
  if (Error err = DeleteFile(srcRoot, src)) {
    logf("[{}] [OPS] ERROR during move: delete failed for '{}'. Attempting to clean up copied "
         "file '{}'.",
         ts(), src, dst);
    (void)DeleteFile(root, dst);
    return err;
  }

  logf("[{}] [OPS] MoveFile successful for '{}' to '{}'", ts(), src, dst);
  return {};
}

}  // namespace kestrova
