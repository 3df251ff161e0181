// Files and folders on Linux: open/read/write on descriptors, fstatat and
// readdir for listings, rename/link/unlink for names.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "platform/linux/fs_linux.h"

namespace kestrova::platform {
namespace {

// The system's reason for errno `e`, with the kinds callers act on.
Error sysError(int e) {
  // Only ENOENT, EACCES and EPERM get a kind that callers can branch on; the rest, ENOTDIR
  // included, stay Other. The errno comes in as a value, so a caller that must clean up first has
  // to save it before its next system call.
  Error::Kind kind = Error::Kind::Other;
  if (e == ENOENT) kind = Error::Kind::NotFound;
  else if (e == EACCES || e == EPERM) kind = Error::Kind::PermissionDenied;
  return Error::make(kind, errnoText(e));
}

// A path with a NUL byte would be cut short by the system call and name
// another file.
bool badPath(const std::string& p) { return p.find('\0') != std::string::npos; }

// Symlink can only come out of a mode read without following links; a stat that follows them
// reports the target's type.
FileKind kindOfMode(mode_t m) {
  if (S_ISREG(m)) return FileKind::File;
  if (S_ISDIR(m)) return FileKind::Folder;
  if (S_ISLNK(m)) return FileKind::Symlink;
  return FileKind::Other;
}

FileStat toFileStat(const struct stat& st) {
  FileStat out;
  out.kind = kindOfMode(st.st_mode);
  out.size = static_cast<std::int64_t>(st.st_size);
  out.modTime = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  out.modTimeNsec = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
  // Inode numbers repeat across filesystems, so st_ino identifies a file only together with
  // st_dev.
  out.volume = static_cast<std::uint64_t>(st.st_dev);
  out.fileId = static_cast<std::uint64_t>(st.st_ino);
  return out;
}

}  // namespace

// The listing's type byte costs no system call, so it is used whenever the filesystem fills it in.
// Only DT_UNKNOWN falls through to a look at the entry, made relative to the open folder so that a
// rename of the folder in between does not matter.
FileKind direntKind(int dirfd, const char* name, unsigned char dtype) {
  switch (dtype) {
    case DT_REG: return FileKind::File;
    case DT_DIR: return FileKind::Folder;
    case DT_LNK: return FileKind::Symlink;
    case DT_UNKNOWN: break;
    default: return FileKind::Other;
  }
  struct stat st {};
  if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return FileKind::Unknown;
  return kindOfMode(st.st_mode);
}

Result<FileStat> statPath(const std::string& path, Links links) {
  if (badPath(path)) return sysError(EINVAL);
  struct stat st {};
  int rc = links == Links::Follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) {
    // "Not a directory": an element of the path is not a folder (a folder
    // replaced by a file), so nothing exists at the path.
    if (errno == ENOTDIR) return Error::make(Error::Kind::NotFound, errnoText(ENOTDIR));
    return sysError(errno);
  }
  return toFileStat(st);
}

Result<FileStat> statBrief(const std::string& path, Links links) { return statPath(path, links); }

Result<std::vector<FolderEntry>> listFolder(const std::string& path, const ListOptions& options) {
  // Takes the errno as an argument because the close calls before it may overwrite the global one.
  auto fail = [&](const char* op, int e) {
    return sysError(e).wrap(fmt::format("{} {}: ", op, path));
  };
  if (badPath(path)) return fail("open", EINVAL);
  // O_DIRECTORY makes the open itself fail for anything but a folder, so no separate check is
  // needed that could go stale before the listing.
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  if (!options.followLink) flags |= O_NOFOLLOW;
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) return fail("open", errno);
  // The volume is read from the open descriptor, not from the path, so the folder checked is the
  // one listed even if the path is swapped meanwhile.
  if (options.sameVolume) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      int e = errno;
      ::close(fd);
      return fail("open", e);
    }
    if (static_cast<std::uint64_t>(st.st_dev) != *options.sameVolume) {
      ::close(fd);
      // No system call failed here; EXDEV is picked to give the refusal a fitting reason text.
      return fail("open", EXDEV);
    }
  }
  // On success the stream owns the descriptor and closedir closes it; until then every failing
  // exit has to close it itself.
  DIR* d = ::fdopendir(fd);
  if (!d) {
    int e = errno;
    ::close(fd);
    return fail("open", e);
  }
  const int dfd = ::dirfd(d);
  std::vector<FolderEntry> out;
  for (;;) {
    // readdir answers null both at the end and on an error, and only errno tells them apart. It is
    // cleared on each round because the looks at entries below may leave a value in it.
    errno = 0;
    struct dirent* de = ::readdir(d);
    if (!de) {
      int e = errno;
      ::closedir(d);
      // An error midway discards the entries gathered so far: callers get a whole listing or none.
      if (e != 0) return fail("readdirent", e);
      break;
    }
    const char* n = de->d_name;
    // Skips exactly "." and "..". Hidden names stay: for "..a" the third character is 'a', not the
    // terminator, so the entry is kept.
    if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
    FolderEntry entry;
    entry.name = n;
    if (options.details) {
      struct stat st {};
      // One look supplies both the kind and the details. If it fails, the kind can still come from
      // the listing's type byte, while hasDetails stays false.
      if (::fstatat(dfd, n, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        entry.kind = kindOfMode(st.st_mode);
        entry.hasDetails = true;
        entry.size = static_cast<std::int64_t>(st.st_size);
        entry.modTime = static_cast<std::int64_t>(st.st_mtim.tv_sec);
      } else {
        entry.kind = direntKind(dfd, n, de->d_type);
      }
    } else {
      entry.kind = direntKind(dfd, n, de->d_type);
    }
    out.push_back(std::move(entry));
  }
  return out;
}

// ---- File ---------------------------------------------------------------------

File::File(File&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

// Closes the file held so far before taking over the other's. Without the self check, a
// self-assignment would close the descriptor it is about to keep.
File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

// A close failure is lost here; a writer that needs to know about it calls close() first.
File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

Result<File> File::openRead(const std::string& path, Links links) {
  if (badPath(path)) return sysError(EINVAL);
  // O_NONBLOCK keeps the open of a pipe without a writer from waiting, and it stays set
  // afterwards: reading an empty pipe that has a writer then fails with EAGAIN instead of
  // blocking. Regular files are unaffected. O_NOCTTY stops a terminal device from becoming the
  // controlling terminal.
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  if (links == Links::NoFollow) flags |= O_NOFOLLOW;
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) return sysError(errno);
  return File(fd, path);
}

Result<File> File::openWrite(const std::string& path, unsigned mode) {
  if (badPath(path)) return sysError(EINVAL);
  // There is no O_TRUNC, so writing "abc" over "12345" leaves "abc45" until truncate(3). The mode
  // applies only to a newly created file and is reduced by the umask.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, static_cast<mode_t>(mode));
  if (fd < 0) return sysError(errno);
  return File(fd, path);
}

Result<File> File::createTemp(const std::string& dir, const std::string& prefix) {
  std::string tmpl = dir;
  if (!tmpl.empty() && tmpl.back() != '/') tmpl.push_back('/');
  tmpl += prefix + "XXXXXX";
  if (badPath(tmpl)) return sysError(EINVAL);
  // mkostemp overwrites the six X in place, so tmpl holds the real name afterwards. The file
  // starts readable and writable by its owner only, and closing it does not remove it.
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return sysError(errno);
  return File(fd, tmpl);
}

bool File::isOpen() const { return fd_ >= 0; }

Result<FileStat> File::stat() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return sysError(errno);
  return toFileStat(st);
}

// May return fewer bytes than asked for before the end of the file; only 0 means the end. A call
// interrupted by a signal is repeated.
Result<std::size_t> File::read(char* buf, std::size_t n) {
  for (;;) {
    ssize_t got = ::read(fd_, buf, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return sysError(errno);
  }
}

Result<std::size_t> File::readAt(std::uint64_t offset, char* buf, std::size_t n) {
  for (;;) {
    ssize_t got = ::pread(fd_, buf, n, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return sysError(errno);
  }
}

// The system may accept only part of the data: if 4 of 10 bytes are taken, the next round offers
// the remaining 6. After an error, an unknown part may already be in the file.
Error File::writeAll(std::string_view data) {
  const char* p = data.data();
  std::size_t n = data.size();
  while (n > 0) {
    ssize_t w = ::write(fd_, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return sysError(errno);
    }
    // A write that takes nothing and reports no error would otherwise loop forever.
    if (w == 0) return sysError(EIO);
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return {};
}

Error File::truncate(std::uint64_t size) {
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return sysError(errno);
  return {};
}

Error File::setMode(unsigned mode) {
  if (::fchmod(fd_, static_cast<mode_t>(mode)) != 0) return sysError(errno);
  return {};
}

Error File::sync() {
  if (::fsync(fd_) != 0) return sysError(errno);
  return {};
}

Error File::close() {
  int fd = fd_;
  // Cleared before the close, so that neither the destructor nor a second close() can hit a
  // descriptor number that has since been reused. Even a failed close is not retried, as Linux has
  // already freed the number.
  fd_ = -1;
  if (fd >= 0 && ::close(fd) != 0) return sysError(errno);
  return {};
}

std::intptr_t File::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

// ---- names --------------------------------------------------------------------

Error removePath(const std::string& path) {
  if (badPath(path)) return sysError(EINVAL);
  if (::unlink(path.c_str()) == 0) return {};
  int unlinkErr = errno;
  if (::rmdir(path.c_str()) == 0) return {};
  // When both fail, rmdir's "not a directory" marks unlink's error as the
  // real one.
  int rmdirErr = errno;
  // For a folder with contents, unlink says "is a directory" and rmdir "not empty", and the second
  // is reported.
  return sysError(rmdirErr == ENOTDIR ? unlinkErr : rmdirErr);
}

Error removeFile(const std::string& path) {
  if (badPath(path)) return sysError(EINVAL);
  if (::unlink(path.c_str()) != 0) return sysError(errno);
  return {};
}

// Both names must be on one filesystem, else it fails with EXDEV. If they are already hard links
// of the same file, the system reports success and leaves both in place.
Error renamePath(const std::string& from, const std::string& to) {
  if (badPath(from) || badPath(to)) return sysError(EINVAL);
  if (::rename(from.c_str(), to.c_str()) != 0) return sysError(errno);
  return {};
}

// Unlike a rename, this fails with EEXIST when newPath is taken, so it can claim a name without
// replacing anything.
Error linkPath(const std::string& existing, const std::string& newPath) {
  if (badPath(existing) || badPath(newPath)) return sysError(EINVAL);
  if (::link(existing.c_str(), newPath.c_str()) != 0) return sysError(errno);
  return {};
}

Result<std::string> realPath(const std::string& path) {
  if (badPath(path)) return sysError(EINVAL);
  std::unique_ptr<char, decltype(&std::free)> r(::realpath(path.c_str(), nullptr), &std::free);
  if (!r) return sysError(errno);
  return std::string(r.get());
}

Result<std::string> currentFolder() {
  // Allocated by the C library, so a working folder deeper than PATH_MAX works too.
  std::unique_ptr<char, decltype(&std::free)> wd(::getcwd(nullptr, 0), &std::free);
  if (!wd) return sysError(errno);
  return std::string(wd.get());
}

// ---- whole-file helpers ---------------------------------------------------------

Error writeFileAtomic(const std::string& path, std::string_view data, unsigned mode) {
  // The temporary file sits beside the target because a rename cannot cross filesystems.
  std::string tmp = path + ".tmp-XXXXXX";
  if (badPath(path)) return Error::make(fmt::format("open {}: {}", path, errnoText(EINVAL)));
  int fd = mkstemp(tmp.data());
  if (fd < 0) return Error::make(fmt::format("open {}: {}", path, errnoText(errno)));
  // Saves errno before the cleanup can change it. It closes fd, so it must not be used once fd has
  // been closed.
  auto fail = [&](const char* what) {
    int e = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return Error::make(fmt::format("{} {}: {}", what, path, errnoText(e)));
  };
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write");
    }
    off += static_cast<size_t>(n);
  }
  // mkstemp creates the file for its owner only. fchmod ignores the umask, so the mode is set
  // exactly, and before the file becomes visible under its final name.
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return fail("chmod");
  // The data must reach the disk before the rename; otherwise a crash could leave the final name
  // on an empty or partial file.
  if (::fsync(fd) != 0) return fail("sync");
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return Error::make(fmt::format("close {}: {}", path, errnoText(e)));
  }
  // Replaces the name itself: if path is a symbolic link, the link gives way to the new file and
  // its old target stays unchanged.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return Error::make(fmt::format("rename {}: {}", path, errnoText(e)));
  }
  return {};
}

// After a read error, data still holds the bytes read before it, so callers check err first. An
// empty file gives empty data and no error.
ReadResult readFile(const std::string& path) {
  ReadResult r;
  if (badPath(path)) {
    r.err = Error::make(fmt::format("open {}: {}", path, errnoText(EINVAL)));
    return r;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    r.missing = errno == ENOENT;
    r.err = sysError(errno).wrap(fmt::format("open {}: ", path));
    return r;
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      r.err = sysError(errno).wrap(fmt::format("read {}: ", path));
      break;
    }
    if (n == 0) break;
    r.data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return r;
}

Error makeDirs(const std::string& path, unsigned mode) {
  if (path.empty()) return {};
  if (badPath(path)) return Error::make(fmt::format("mkdir {}: {}", path, errnoText(EINVAL)));
  std::string cur;
  size_t i = 0;
  // Creates each prefix in turn: for "/a/b" the empty piece before the first slash is skipped,
  // then "/a" and "/a/b" are made. Folders that already exist keep their permissions.
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    cur = path.substr(0, j);
    i = j + 1;
    if (cur.empty()) continue;
    if (::mkdir(cur.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
      return Error::make(fmt::format("mkdir {}: {}", cur, errnoText(errno)));
  }
  // EEXIST above also covers a file in the way, so the final path is checked to be a folder. stat
  // follows links, so a link to a folder is accepted.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return Error::make(fmt::format("mkdir {}: {}", path, errnoText(errno)));
  if (!S_ISDIR(st.st_mode)) return Error::make(fmt::format("mkdir {}: not a directory", path));
  return {};
}

}  // namespace kestrova::platform
