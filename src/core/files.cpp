/*
 * Reads and writes whole files through POSIX calls and creates folder chains, reporting failures
 * as an Error with the step, the path and the errno text. A write goes to a uniquely named
 * sibling, which takes the target's place by rename only after its bytes are synced and its
 * descriptor is closed.
 */
#include "core/files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace kestrova {

std::string errnoText(int err) { return std::strerror(err); }

Error writeFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  std::string tmp = path + ".tmp-XXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) return Error::make(fmt::format("open {}: {}", path, errnoText(errno)));
  auto fail = [&](const char* what) {
    // Saved first, because close and unlink may overwrite errno.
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
    // write may accept fewer bytes than asked, so the next round resumes at the first unwritten
    // one.
    off += static_cast<size_t>(n);
  }
  // mkstemp creates the file with mode 0600; fchmod sets the wanted bits exactly, without the
  // umask.
  if (::fchmod(fd, mode) != 0) return fail("chmod");
  if (::fsync(fd) != 0) return fail("sync");
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return Error::make(fmt::format("close {}: {}", path, errnoText(e)));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return Error::make(fmt::format("rename {}: {}", path, errnoText(e)));
  }
  return {};
}

ReadResult readFile(const std::string& path) {
  ReadResult r;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    r.missing = errno == ENOENT;
    r.err = Error::make(fmt::format("open {}: {}", path, errnoText(errno)));
    return r;
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Bytes read before the failure stay in data, so a non-empty result alone does not mean
      // success.
      r.err = Error::make(fmt::format("read {}: {}", path, errnoText(errno)));
      break;
    }
    if (n == 0) break;
    r.data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return r;
}

Error makeDirs(const std::string& path, mode_t mode) {
  if (path.empty()) return {};
  std::string cur;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    // For "/a/b" the prefixes are "", "/a" and "/a/b"; the empty one is skipped.
    cur = path.substr(0, j);
    i = j + 1;
    if (cur.empty()) continue;
    if (::mkdir(cur.c_str(), mode) != 0 && errno != EEXIST)
      return Error::make(fmt::format("mkdir {}: {}", cur, errnoText(errno)));
  }
  // EEXIST is also reported for a plain file, so this check confirms that the path is a folder.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return Error::make(fmt::format("mkdir {}: {}", path, errnoText(errno)));
  if (!S_ISDIR(st.st_mode)) return Error::make(fmt::format("mkdir {}: not a directory", path));
  return {};
}

}  // namespace kestrova
