#include "ops/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "core/files.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/timefmt.h"
#include "platform/platform.h"

namespace kestrova {
namespace {

// A path with a NUL byte would be cut short by the system call and name
// another file; such a path is an invalid argument for every call here.
bool badPath(const std::string& p) {
  if (p.find('\0') == std::string::npos) return false;
  errno = EINVAL;
  return true;
}

Error sysError(const char* op, const std::string& path, int err) {
  return Error::make(fmt::format("{} {}: {}", op, path, errnoText(err)));
}

// Closes its descriptor on every way out.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

int openPath(const std::string& path, int flags, mode_t mode = 0) {
  if (badPath(path)) return -1;
  return ::open(path.c_str(), flags | O_CLOEXEC, mode);
}

std::string realPath(const std::string& path) {
  if (path.find('\0') != std::string::npos) return {};
  std::unique_ptr<char, decltype(&std::free)> r(::realpath(path.c_str(), nullptr), &std::free);
  return r ? std::string(r.get()) : std::string();
}

// True when `path` names the file already open as `src` (stat `srcSt`): the
// same inode on the same device (another spelling, a symbolic link, a hard
// link), or, for filesystems whose inode numbers are not to be trusted, the
// same resolved path.
bool isSameFile(const struct stat& srcSt, const std::string& srcPath, const struct stat& dstSt,
                const std::string& dstPath) {
  if (srcSt.st_dev == dstSt.st_dev && srcSt.st_ino == dstSt.st_ino) return true;
  std::string a = realPath(srcPath), b = realPath(dstPath);
  return !a.empty() && a == b;
}

// Writes all of `data`; answers the errno of a failed write (0 on success).
int writeAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (w == 0) return EIO;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return 0;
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
  struct stat st {};
  if (!badPath(path) && ::lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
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
  // A file is unlinked; a folder is removed only when it is empty. When both
  // calls fail, rmdir's "not a directory" marks unlink's error as the real one.
  if (::unlink(path.c_str()) != 0) {
    int unlinkErr = errno;
    if (::rmdir(path.c_str()) != 0) {
      int rmdirErr = errno;
      Error err = sysError("remove", path, rmdirErr == ENOTDIR ? unlinkErr : rmdirErr);
      logf("[{}] [OPS] ERROR deleting from disk: {}", ts(), err.str());
      return err;
    }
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
  if (badPath(oldPath) || badPath(newPath) || ::rename(oldPath.c_str(), newPath.c_str()) != 0) {
    Error err = sysError("rename", oldPath + " " + newPath, errno);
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

  // Non-blocking so that a named pipe given as the source cannot hang the call
  // in open(); regular files and folders ignore the flag.
  Fd in(openPath(src, O_RDONLY | O_NONBLOCK));
  struct stat srcSt {};
  if (!in.ok() || ::fstat(in.get(), &srcSt) != 0) {
    Error err = sysError("open", src, errno);
    logf("[{}] [OPS] ERROR opening source file: {}", ts(), err.str());
    return err;
  }
  // Pipes, sockets and devices are no files to copy: a pipe may never end and
  // a device such as /dev/zero would fill the disk.
  if (!S_ISREG(srcSt.st_mode) && !S_ISDIR(srcSt.st_mode)) {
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
  struct stat dstSt {};
  if (!badPath(dst) && ::stat(dst.c_str(), &dstSt) == 0 && isSameFile(srcSt, src, dstSt, dst))
    return refuseSame();

  if (Error err = makeDirs(parentDir(dst, kNativeStyle), 0755)) {
    logf("[{}] [OPS] ERROR creating destination directory: {}", ts(), err.str());
    return err;
  }

  // Opened without truncation, checked once more on the open descriptor (the
  // path may have changed since the check above), and only then emptied.
  Fd out(openPath(dst, O_WRONLY | O_CREAT, 0666));
  if (!out.ok() || ::fstat(out.get(), &dstSt) != 0) {
    Error err = sysError("open", dst, errno);
    logf("[{}] [OPS] ERROR creating destination file: {}", ts(), err.str());
    return err;
  }
  if (isSameFile(srcSt, src, dstSt, dst)) return refuseSame();
  if (::ftruncate(out.get(), 0) != 0) {
    Error err = sysError("open", dst, errno);
    logf("[{}] [OPS] ERROR creating destination file: {}", ts(), err.str());
    return err;
  }

  logf("[{}] [OPS] Copying contents from '{}' to '{}'", ts(), src, dst);
  std::unique_ptr<char[]> buf(new char[kCopyBufferSize]);
  Error copyErr;
  for (;;) {
    ssize_t n = ::read(in.get(), buf.get(), kCopyBufferSize);
    if (n < 0) {
      if (errno == EINTR) continue;
      copyErr = sysError("read", src, errno);
      break;
    }
    if (n == 0) break;
    if (int e = writeAll(out.get(), buf.get(), static_cast<size_t>(n))) {
      copyErr = sysError("write", dst, e);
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
