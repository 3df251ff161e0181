// Files and folders: every file-system call the backend makes, behind one
// interface. linux/files_linux.cpp implements it with POSIX calls,
// win32/files_win32.cpp with the wide Windows calls (paths longer than 260
// characters included).
//
// Errors. The low-level calls (File, statPath, removePath, renamePath,
// linkPath, realPath, currentFolder) answer the system's reason alone ("No
// such file or directory"), with the kind set for a missing path (isNotFound)
// and a refused one (isPermissionDenied); the caller says what it was doing,
// as in `err.wrap("open " + path + ": ")`. The whole-file helpers (readFile,
// writeFileAtomic, makeDirs) and listFolder answer complete messages that
// name the operation and the path ("open /a/b: No such file or directory").
//
// A path holding a NUL byte names no file: every call refuses it as an
// invalid argument instead of letting the system cut it short.
//
// Everything here is safe to call from any thread; one File is used by one
// thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace kestrova::platform {

enum class FileKind : std::uint8_t {
  Unknown,  // the listing did not say and the entry could not be examined
  File,     // a regular file
  Folder,
  Symlink,  // only where links are not followed
  Other,    // pipe, socket, device
};

struct FileStat {
  FileKind kind = FileKind::Unknown;
  std::int64_t size = 0;         // bytes; what the system reports for folders
  std::int64_t modTime = 0;      // seconds since 1970-01-01 UTC
  std::int64_t modTimeNsec = 0;  // the fraction of modTime, 0..999999999
  // Which filesystem the entry lives on and which file it is there: equal
  // pairs are the same file, whatever path reached it.
  std::uint64_t volume = 0;
  std::uint64_t fileId = 0;
};

enum class Links { Follow, NoFollow };

// The entry at `path`; with Links::NoFollow a symbolic link answers for
// itself (kind Symlink). A path one of whose folders is a file names nothing:
// its error is NotFound, like a missing path's.
Result<FileStat> statPath(const std::string& path, Links links = Links::Follow);

// What statPath answers for the kind, size and times, with volume and fileId
// left 0: the one look each row of a long result list takes. On Windows it
// asks by name (no handle is opened, and the volume is not asked for, which
// under Wine is a round trip to another process for every file).
Result<FileStat> statBrief(const std::string& path, Links links = Links::Follow);

// One entry of a folder listing.
struct FolderEntry {
  std::string name;
  // From the listing itself where the filesystem tells it; otherwise from one
  // look at the entry that does not follow a link (so a link to a folder is a
  // Symlink, never a Folder).
  FileKind kind = FileKind::Unknown;
  // With ListOptions::details: the entry's size and modification time, read
  // relative to the open folder without following a link. hasDetails stays
  // false when the entry vanished between the listing and the look.
  bool hasDetails = false;
  std::int64_t size = 0;
  std::int64_t modTime = 0;
};

struct ListOptions {
  // Size and modification time of every entry (one look per entry).
  bool details = false;
  // Whether `path` itself may be a symbolic link to a folder.
  bool followLink = true;
  // When set, a folder on another volume (a mount point) is not listed: the
  // answer is an error.
  std::optional<std::uint64_t> sameVolume;
};

// The entries of a folder in the order the system lists them, without "." and
// "..". Errors read "open PATH: reason" and "readdirent PATH: reason".
Result<std::vector<FolderEntry>> listFolder(const std::string& path, const ListOptions& options = {});

// The entry names of a folder in ascending byte order, with listFolder's errors.
Result<std::vector<std::string>> listFolderNames(const std::string& path);

// The entry at `path` as a listing shows it: a symbolic link answers for its
// target, a dangling one for itself. Like statBrief, without volume and fileId.
Result<FileStat> statEntry(const std::string& path);

// An open file, closed when the object goes. Reads and writes go on where
// the last one ended; readAt reads at a given offset and moves nothing.
class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens for reading without waiting: a named pipe with no writer or a
  // device that blocks on open does not hang the caller. Callers that want a
  // regular file check stat() of the open file, which is the file they read.
  // With Links::NoFollow a path whose last element is a symbolic link is
  // refused (an error) instead of opening what it points at.
  static Result<File> openRead(const std::string& path, Links links = Links::Follow);
  // Opens for writing, creating the file with `mode` when it is missing; an
  // existing file keeps its contents until truncate().
  static Result<File> openWrite(const std::string& path, unsigned mode = 0666);
  // Creates a new, empty file with a unique name in `dir`, starting with
  // `prefix`; path() tells the name. Only this process has it open.
  static Result<File> createTemp(const std::string& dir, const std::string& prefix);

  bool isOpen() const;
  const std::string& path() const { return path_; }

  Result<FileStat> stat() const;
  // Up to `n` bytes; 0 at the end of the file.
  Result<std::size_t> read(char* buf, std::size_t n);
  Result<std::size_t> readAt(std::uint64_t offset, char* buf, std::size_t n);
  // All of `data`, or an error.
  Error writeAll(std::string_view data);
  Error truncate(std::uint64_t size);
  // Permission bits (0755...); on systems without them only the owner's write
  // bit is looked at.
  Error setMode(unsigned mode);
  // Flushes the file's data to the disk.
  Error sync();
  // Closes now and reports a failure to; later calls find the file closed.
  Error close();

  // The operating system's handle (a descriptor on POSIX systems, a HANDLE
  // on Windows), for the shell's own streams; -1 when closed. release() gives
  // it up: the caller closes it.
  std::intptr_t nativeHandle() const { return fd_; }
  std::intptr_t release();

 private:
  File(std::intptr_t fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  std::intptr_t fd_ = -1;
  std::string path_;
};

// Removes a file, or a folder only when it is empty.
Error removePath(const std::string& path);
// Removes a file (never a folder).
Error removeFile(const std::string& path);
// Renames in one step, replacing an existing file at `to`.
Error renamePath(const std::string& from, const std::string& to);
// A second name (a hard link) for the file at `existing`.
Error linkPath(const std::string& existing, const std::string& newPath);
// The absolute path with every link and "." or ".." resolved.
Result<std::string> realPath(const std::string& path);
// The process's working folder.
Result<std::string> currentFolder();

// ---- whole-file helpers for small state files ----

// Writes to a temporary file in the same folder, then renames it over the old
// file, so a crash never leaves half a file behind.
Error writeFileAtomic(const std::string& path, std::string_view data, unsigned mode = 0644);

// Reads the whole file. A missing file answers an error whose `missing` flag is set.
struct ReadResult {
  std::string data;
  Error err;
  bool missing = false;
};
ReadResult readFile(const std::string& path);

// Creates a folder and its missing parents with the given permission bits.
Error makeDirs(const std::string& path, unsigned mode = 0755);

}  // namespace kestrova::platform
