// Files and folders on Windows: the wide calls on handles, FindFirstFileExW
// for listings (sizes and times come with the names), MoveFileExW for names.
// Every path goes through widePath, so trees deeper than 260 characters work.
#include <fmt/format.h>

#include <algorithm>
#include <random>

#include "core/log.h"
#include "core/paths.h"
#include "platform/files.h"
#include "platform/win32/files_win32.h"
#include "platform/win32/wide.h"

namespace kestrova::platform {

namespace win {

// The 1970 epoch lies a whole number of seconds after 1601, so this result and nanosOf of the same
// FILETIME form one time. Half a second before 1970 gives ticks = -5000000: the division yields 0,
// the negative remainder lowers it to -1, and nanosOf answers 500000000, together -0.5 s.
std::int64_t unixSeconds(const FILETIME& ft) {
  ULARGE_INTEGER t;
  t.LowPart = ft.dwLowDateTime;
  t.HighPart = ft.dwHighDateTime;
  // 100 ns ticks since 1601-01-01; floor division keeps earlier times exact.
  const long long ticks = static_cast<long long>(t.QuadPart) - 116444736000000000LL;
  long long secs = ticks / 10000000LL;
  if (ticks % 10000000LL < 0) --secs;
  return secs;
}

// The fraction is taken from the unsigned 1601 count, so it is never negative, 0 to 999999900 in
// steps of 100, also for times before 1970.
std::int64_t nanosOf(const FILETIME& ft) {
  ULARGE_INTEGER t;
  t.LowPart = ft.dwLowDateTime;
  t.HighPart = ft.dwHighDateTime;
  return static_cast<std::int64_t>(t.QuadPart % 10000000ULL) * 100;
}

// Turns whole Unix seconds back into 100 ns ticks since 1601: 0 becomes 116444736000000000, which
// unixSeconds reads as 0 again. A fraction of a second has no place in the argument and is lost on
// a round trip.
FILETIME fileTimeOf(std::int64_t unixSecs) {
  ULARGE_INTEGER t;
  t.QuadPart = static_cast<unsigned long long>((unixSecs + 11644473600LL) * 10000000LL);
  FILETIME ft;
  ft.dwLowDateTime = t.LowPart;
  ft.dwHighDateTime = t.HighPart;
  return ft;
}

// The tag counts only together with the reparse attribute, so callers may pass a find record's
// dwReserved0 as it stands, though it means something only when that attribute is set.
bool isLink(DWORD attributes, DWORD reparseTag) {
  // Symbolic links and junctions (mount points, mounted volumes) name another
  // place; other reparse points (cloud placeholders, deduplicated files) are
  // the entries themselves.
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         (reparseTag == IO_REPARSE_TAG_SYMLINK || reparseTag == IO_REPARSE_TAG_MOUNT_POINT);
}

// The order of the tests matters: a junction or a link to a folder carries the directory attribute
// too, and would count as a folder to descend into if the link test did not come first.
FileKind kindOf(DWORD attributes, DWORD reparseTag) {
  if (isLink(attributes, reparseTag)) return FileKind::Symlink;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileKind::Folder;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return FileKind::Other;
  return FileKind::File;
}

// Called once at the end of a listing with the total, so a folder full of such names costs one log
// line and not one per entry. A count of 1 prints "1 entry", 3 prints "3 entries".
void reportUnnamedEntries(const std::string& folder, const std::string& first, std::size_t count) {
  // Such a name has no UTF-8 form, so no path of this program can reach the
  // entry; it stays on the disk untouched.
  logf("[WARN] Listing {}: left out {} entr{} whose name is not valid UTF-16 (first: {})", folder, count,
       count == 1 ? "y" : "ies", first);
}

}  // namespace win

namespace {

using win::lastError;
using win::widePath;
using win::winError;

// File keeps its handle as an integer. INVALID_HANDLE_VALUE converts to -1, which is why fd_ == -1
// stands for "nothing open" throughout this class.
HANDLE handleOf(std::intptr_t fd) { return reinterpret_cast<HANDLE>(fd); }
std::intptr_t fdOf(HANDLE h) { return reinterpret_cast<std::intptr_t>(h); }

// Sharing works both ways: an open that asks for data also fails when another program already
// holds a kind of access not listed here, so leaving out write would refuse files that are being
// written.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens an entry only to look at it: no read or write right is asked, so a
// file another program holds open (even without sharing) still answers.
HANDLE openForInfo(const std::wstring& w, bool followLinks) {
  // CreateFileW refuses to open a folder without this flag.
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;  // folders too
  // Without this flag the system resolves the link and the handle describes its target.
  if (!followLinks) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  return CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
}

// Reads everything from the open handle, so the answer belongs to one entry even if its name
// changes meanwhile. The handle stays the caller's to close.
Result<FileStat> statHandle(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return lastError();
  DWORD tag = 0;
  // The tag needs a second call, made just for reparse points. If it fails the tag stays 0, and
  // the entry is then classed by its other attributes, not as a link.
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    FILE_ATTRIBUTE_TAG_INFO ti{};
    if (GetFileInformationByHandleEx(h, FileAttributeTagInfo, &ti, sizeof ti)) tag = ti.ReparseTag;
  }
  FileStat st;
  st.kind = win::kindOf(info.dwFileAttributes, tag);
  // The cast comes before the shift because shifting a 32-bit DWORD by 32 is undefined. High part
  // 1 and low part 5 give 4294967301 bytes.
  st.size = static_cast<std::int64_t>((static_cast<unsigned long long>(info.nFileSizeHigh) << 32) |
                                      info.nFileSizeLow);
  // Keeps a folder's size the same here, in statFromListing and in listFolder.
  if (st.kind == FileKind::Folder) st.size = 0;
  st.modTime = win::unixSeconds(info.ftLastWriteTime);
  st.modTimeNsec = win::nanosOf(info.ftLastWriteTime);
  st.volume = info.dwVolumeSerialNumber;
  // A file index is unique only within its volume, so it identifies a file together with
  // st.volume.
  st.fileId = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return st;
}

// The entry as its folder's listing shows it: for the few files that cannot
// be opened even for their attributes (the paging file).
Result<FileStat> statFromListing(const std::wstring& w) {
  WIN32_FIND_DATAW fd{};
  HANDLE f = FindFirstFileExW(w.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
  if (f == INVALID_HANDLE_VALUE) return lastError();
  // The record is already copied into fd, so the search can end before it is read.
  FindClose(f);
  // A find record has no volume serial number or file index, so volume and fileId keep their
  // defaults in this answer.
  FileStat st;
  st.kind = win::kindOf(fd.dwFileAttributes, fd.dwReserved0);
  st.size = st.kind == FileKind::Folder
                ? 0
                : static_cast<std::int64_t>((static_cast<unsigned long long>(fd.nFileSizeHigh) << 32) |
                                            fd.nFileSizeLow);
  st.modTime = win::unixSeconds(fd.ftLastWriteTime);
  st.modTimeNsec = win::nanosOf(fd.ftLastWriteTime);
  return st;
}

// Six of 36 characters give 2176782336 suffixes. Uniqueness does not rest on them: callers create
// with CREATE_NEW and draw again on a collision. The generator is per thread and needs no lock.
std::string randomSuffix() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937 gen(std::random_device{}() ^ GetCurrentThreadId());
  // Both bounds are included, so the picks run over the 36 characters and never reach the
  // terminating zero.
  std::uniform_int_distribution<int> pick(0, 35);
  std::string s;
  for (int i = 0; i < 6; ++i) s.push_back(kChars[pick(gen)]);
  return s;
}

bool endsWithSeparator(const std::string& p) { return !p.empty() && (p.back() == '/' || p.back() == '\\'); }

// Read-only is the one permission bit a Windows file keeps: it is set when
// the owner's write bit is clear.
DWORD attributesForMode(unsigned mode) {
  // Mode 0644 has the owner's write bit and gives a normal file; 0444 lacks it and gives a
  // read-only one.
  return (mode & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}

}  // namespace

Result<FileStat> statPath(const std::string& path, Links links) {
  auto w = widePath(path);
  if (!w.ok()) return w.err;
  HANDLE h = openForInfo(w.value, links == Links::Follow);
  if (h == INVALID_HANDLE_VALUE) {
    // Taken before the fallback runs, whose own calls overwrite the thread's last error. If the
    // fallback fails too, the caller gets this first error.
    DWORD e = GetLastError();
    if (e == ERROR_SHARING_VIOLATION || e == ERROR_ACCESS_DENIED) {
      if (auto st = statFromListing(w.value); st.ok()) return st;
    }
    return winError(e);
  }
  auto st = statHandle(h);
  CloseHandle(h);
  return st;
}

// Saves opening the file when kind, size and time are enough. On this short way volume and fileId
// keep their defaults, so code that compares file identity needs statPath.
Result<FileStat> statBrief(const std::string& path, Links links) {
  auto w = widePath(path);
  if (!w.ok()) return w.err;
  WIN32_FILE_ATTRIBUTE_DATA a{};
  // The attributes by name describe a reparse point itself, never its
  // target; such an entry, and every failure, take statPath's way, so the
  // answers and the errors are the same.
  if (!GetFileAttributesExW(w.value.c_str(), GetFileExInfoStandard, &a) ||
      (a.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return statPath(path, links);
  FileStat st;
  // Tag 0 is enough, since reparse points have already gone to statPath.
  st.kind = win::kindOf(a.dwFileAttributes, 0);
  if (st.kind != FileKind::Folder)
    st.size = static_cast<std::int64_t>((static_cast<unsigned long long>(a.nFileSizeHigh) << 32) | a.nFileSizeLow);
  st.modTime = win::unixSeconds(a.ftLastWriteTime);
  st.modTimeNsec = win::nanosOf(a.ftLastWriteTime);
  return st;
}

Result<std::vector<FolderEntry>> listFolder(const std::string& path, const ListOptions& options) {
  // Puts the step and the folder before each error, as in "open D:\data: ...".
  auto fail = [&](const char* op, const Error& e) { return e.wrap(fmt::format("{} {}: ", op, path)); };
  auto dir = widePath(path);
  if (!dir.ok()) return fail("open", dir.err);
  // The extra open is made only when an option needs it: the link test or the volume comparison. A
  // plain listing goes straight to the search.
  if (!options.followLink || options.sameVolume) {
    HANDLE h = openForInfo(dir.value, options.followLink);
    if (h == INVALID_HANDLE_VALUE) return fail("open", lastError());
    auto st = statHandle(h);
    CloseHandle(h);
    if (!st.ok()) return fail("open", st.err);
    if (st.value.kind == FileKind::Symlink)
      return fail("open", Error::make("the folder is a link, which this listing does not follow"));
    if (options.sameVolume && st.value.volume != *options.sameVolume)
      return fail("open", winError(ERROR_NOT_SAME_DEVICE));
  }
  // "C:\" becomes "C:\*" and "C:\Users" becomes "C:\Users\*"; the check avoids a doubled separator
  // after a root.
  auto pattern = widePath(endsWithSeparator(path) ? path + "*" : path + "\\*");
  if (!pattern.ok()) return fail("open", pattern.err);

  std::vector<FolderEntry> out;
  WIN32_FIND_DATAW fd{};
  // Basic information (no 8.3 names) and large fetches: the listing is the
  // scanner's hot path.
  HANDLE f = FindFirstFileExW(pattern.value.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr,
                              FIND_FIRST_EX_LARGE_FETCH);
  if (f == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    // An empty drive root has not even "." and "..".
    if (e == ERROR_FILE_NOT_FOUND) {
      // Tells an empty folder, which is a success with no entries, from a path that is not there,
      // which goes on to the error below.
      DWORD a = GetFileAttributesW(dir.value.c_str());
      if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) return out;
    }
    if (e == ERROR_DIRECTORY) return fail("open", Error::make("not a directory"));
    return fail("open", winError(e));
  }
  std::string skipped;
  size_t skippedCount = 0;
  // FindFirstFileExW has already filled fd with the first entry, so each round handles the record
  // first and fetches the next one last.
  for (;;) {
    const wchar_t* n = fd.cFileName;
    // Skips exactly "." and ".."; names such as ".git" or "..." fail the test on their second or
    // third character and are listed.
    if (!(n[0] == L'.' && (n[1] == 0 || (n[1] == L'.' && n[2] == 0)))) {
      auto name = win::toUtf8(n);
      if (name.ok()) {
        FolderEntry e;
        e.name = std::move(name.value);
        e.kind = win::kindOf(fd.dwFileAttributes, fd.dwReserved0);
        e.hasDetails = true;
        e.size = e.kind == FileKind::Folder
                     ? 0
                     : static_cast<std::int64_t>(
                           (static_cast<unsigned long long>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow);
        e.modTime = win::unixSeconds(fd.ftLastWriteTime);
        out.push_back(std::move(e));
      } else {
        // An unconvertible name does not fail the listing: the first one's message is kept for the
        // log and the rest are counted.
        if (skippedCount++ == 0) skipped = name.err.message();
      }
    }
    if (!FindNextFileW(f, &fd)) {
      // Read before FindClose can overwrite it. Anything but the normal end discards the entries
      // gathered so far, so a caller never takes a partial listing for a whole one.
      DWORD e = GetLastError();
      FindClose(f);
      if (e != ERROR_NO_MORE_FILES) return fail("readdirent", winError(e));
      break;
    }
  }
  if (skippedCount > 0) win::reportUnnamedEntries(path, skipped, skippedCount);
  return out;
}

// ---- File ---------------------------------------------------------------------

File::File(File&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

// The handle held until now is closed first. Without the self test, assigning a File to itself
// would close its handle and then mark it as not open.
File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ != -1) CloseHandle(handleOf(fd_));
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

// A failure to close is lost here; a caller that must know about it calls close() first.
File::~File() {
  if (fd_ != -1) CloseHandle(handleOf(fd_));
}

Result<File> File::openRead(const std::string& path, Links links) {
  auto w = widePath(path);
  if (!w.ok()) return w.err;
  // Others may go on reading, writing, renaming and deleting the file while
  // it is read here, as they could on POSIX.
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (links == Links::NoFollow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE h = CreateFileW(w.value.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError();
  if (links == Links::NoFollow) {
    // The link itself was opened: it is refused, as O_NOFOLLOW refuses one.
    FILE_ATTRIBUTE_TAG_INFO ti{};
    // The surrogate bit marks every tag that stands for another named place, so this refuses more
    // than the two tags isLink knows. Reparse points without the bit are opened.
    if (GetFileInformationByHandleEx(h, FileAttributeTagInfo, &ti, sizeof ti) &&
        (ti.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(ti.ReparseTag)) {
      CloseHandle(h);
      return Error::make("the path is a link, which is not followed");
    }
  }
  return File(fdOf(h), path);
}

// Creates a missing file and opens an existing one with its contents kept; shortening it is left
// to truncate(). The mode takes effect only for a file created here.
Result<File> File::openWrite(const std::string& path, unsigned mode) {
  auto w = widePath(path);
  if (!w.ok()) return w.err;
  HANDLE h = CreateFileW(w.value.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS,
                         attributesForMode(mode), nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError();
  return File(fdOf(h), path);
}

Result<File> File::createTemp(const std::string& dir, const std::string& prefix) {
  std::string base = dir;
  if (!base.empty() && !endsWithSeparator(base)) base.push_back('\\');
  for (int tries = 0; tries < 100; ++tries) {
    std::string path = base + prefix + randomSuffix();
    auto w = widePath(path);
    if (!w.ok()) return w.err;
    // Only this process has the file open until it is closed; renaming and
    // deleting it stay possible.
    HANDLE h = CreateFileW(w.value.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) return File(fdOf(h), path);
    // Only a taken name is worth another draw; a missing folder or a full disk would fail the same
    // way each time.
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) return lastError();
  }
  return winError(ERROR_FILE_EXISTS);
}

bool File::isOpen() const { return fd_ != -1; }

Result<FileStat> File::stat() const { return statHandle(handleOf(fd_)); }

// Answers how many bytes came, which may be fewer than asked, and 0 at the end of the file.
// Callers loop until 0, as readFile does.
Result<std::size_t> File::read(char* buf, std::size_t n) {
  // ReadFile counts in 32 bits: a request of 4 GiB would be cut to 0 and look like the end of the
  // file, so one call asks for 1 GiB at most.
  DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
  DWORD got = 0;
  if (!ReadFile(handleOf(fd_), buf, want, &got, nullptr)) {
    // A pipe whose writer has gone reports an error where a file reports zero bytes; both mean the
    // end here.
    if (GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_HANDLE_EOF) return std::size_t{0};
    return lastError();
  }
  return static_cast<std::size_t>(got);
}

Result<std::size_t> File::readAt(std::uint64_t offset, char* buf, std::size_t n) {
  // A read at an offset moves a synchronous handle's position: it is put
  // back, so read() goes on where it was.
  HANDLE h = handleOf(fd_);
  LARGE_INTEGER zero{}, pos{};
  if (!SetFilePointerEx(h, zero, &pos, FILE_CURRENT)) return lastError();
  OVERLAPPED ov{};
  // The offset travels in two halves: 5368709120 (5 GiB) becomes OffsetHigh 1 and Offset
  // 1073741824.
  ov.Offset = static_cast<DWORD>(offset);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
  DWORD got = 0;
  BOOL ok = ReadFile(h, buf, want, &got, &ov);
  // Saved at once, because putting the position back can change the last error.
  DWORD e = GetLastError();
  SetFilePointerEx(h, pos, nullptr, FILE_BEGIN);
  if (!ok) {
    if (e == ERROR_HANDLE_EOF) return std::size_t{0};
    return winError(e);
  }
  return static_cast<std::size_t>(got);
}

namespace {
// Writes at the handle's current position until all bytes are out, at most 1 GiB per call. Empty
// data makes no call and succeeds. After an error, part of the data may already be in the file.
Error writeHandle(HANDLE h, std::string_view data) {
  const char* p = data.data();
  std::size_t n = data.size();
  while (n > 0) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
    DWORD wrote = 0;
    if (!WriteFile(h, p, chunk, &wrote, nullptr)) return lastError();
    // A successful write of zero bytes would otherwise repeat this loop forever.
    if (wrote == 0) return winError(ERROR_WRITE_FAULT);
    p += wrote;
    n -= wrote;
  }
  return {};
}
}  // namespace

Error File::writeAll(std::string_view data) { return writeHandle(handleOf(fd_), data); }

// Sets the end of the file without moving the read and write position. A size beyond the present
// end extends the file.
Error File::truncate(std::uint64_t size) {
  FILE_END_OF_FILE_INFO info{};
  info.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFileInformationByHandle(handleOf(fd_), FileEndOfFileInfo, &info, sizeof info)) return lastError();
  return {};
}

Error File::setMode(unsigned mode) {
  FILE_BASIC_INFO info{};
  // The present attributes are read first so that others, such as hidden or archive, survive the
  // change.
  if (!GetFileInformationByHandleEx(handleOf(fd_), FileBasicInfo, &info, sizeof info)) return lastError();
  DWORD attrs = info.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_NORMAL);
  if (!(mode & 0200)) attrs |= FILE_ATTRIBUTE_READONLY;
  // Zero would mean "leave the attributes alone". A file whose sole attribute is read-only reaches
  // 0 here when made writable, and would stay read-only without this line.
  if (attrs == 0) attrs = FILE_ATTRIBUTE_NORMAL;
  info.FileAttributes = attrs;
  if (!SetFileInformationByHandle(handleOf(fd_), FileBasicInfo, &info, sizeof info)) return lastError();
  return {};
}

Error File::sync() {
  if (!FlushFileBuffers(handleOf(fd_))) return lastError();
  return {};
}

Error File::close() {
  std::intptr_t fd = fd_;
  // Cleared before the close, whatever its outcome, so the destructor can't close the same value
  // again after the system has given it to another object. A second close() does nothing and
  // succeeds.
  fd_ = -1;
  if (fd != -1 && !CloseHandle(handleOf(fd))) return lastError();
  return {};
}

// Hands the open handle to the caller, who must close it from then on; -1 when nothing was open.
std::intptr_t File::release() {
  std::intptr_t fd = fd_;
  fd_ = -1;
  return fd;
}

// ---- names --------------------------------------------------------------------

Error removePath(const std::string& path) {
  auto w = widePath(path);
  if (!w.ok()) return w.err;
  // Asks about the name itself, so a link is judged and removed as a link and its target stays.
  DWORD a = GetFileAttributesW(w.value.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return lastError();
  // A folder, and a link to one (which RemoveDirectoryW removes as a link).
  if (a & FILE_ATTRIBUTE_DIRECTORY) {
    // Removes empty folders only; one with contents fails and nothing in it is touched.
    if (!RemoveDirectoryW(w.value.c_str())) return lastError();
    return {};
  }
  return removeFile(path);
}

Error removeFile(const std::string& path) {
  auto w = widePath(path);
  if (!w.ok()) return w.err;
  if (DeleteFileW(w.value.c_str())) return {};
  DWORD e = GetLastError();
  // As unlink does, a read-only file goes too: its attribute guards the
  // contents, not the name.
  if (e == ERROR_ACCESS_DENIED) {
    DWORD a = GetFileAttributesW(w.value.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY) && (a & FILE_ATTRIBUTE_READONLY) &&
        SetFileAttributesW(w.value.c_str(), a & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
      if (DeleteFileW(w.value.c_str())) return {};
      // The second attempt's error is the one reported, since the read-only attribute no longer
      // explains the failure. The attribute is then put back, so a file that could not be deleted
      // is left as it was.
      e = GetLastError();
      SetFileAttributesW(w.value.c_str(), a);
    }
  }
  return winError(e);
}

Error renamePath(const std::string& from, const std::string& to) {
  auto a = widePath(from);
  if (!a.ok()) return a.err;
  auto b = widePath(to);
  if (!b.ok()) return b.err;
  // An existing file at the new name is replaced. Copying is not allowed by the flags, so a file
  // can't be moved to another volume this way.
  if (!MoveFileExW(a.value.c_str(), b.value.c_str(), MOVEFILE_REPLACE_EXISTING)) return lastError();
  return {};
}

Error linkPath(const std::string& existing, const std::string& newPath) {
  auto a = widePath(existing);
  if (!a.ok()) return a.err;
  auto b = widePath(newPath);
  if (!b.ok()) return b.err;
  // The new name comes first in this call, the reverse of this function's parameters. It fails
  // when the new name exists or lies on another volume.
  if (!CreateHardLinkW(b.value.c_str(), a.value.c_str(), nullptr)) return lastError();
  return {};
}

Result<std::string> realPath(const std::string& path) {
  auto w = widePath(path);
  if (!w.ok()) return w.err;
  HANDLE h = openForInfo(w.value, true);
  if (h == INVALID_HANDLE_VALUE) return lastError();
  std::wstring buf(MAX_PATH, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
  // On success the call answers the length without the terminating zero; when the buffer is too
  // small it answers the size needed. A value that reaches the buffer's size therefore means a
  // second call with more room.
  if (n >= buf.size()) {
    buf.resize(n + 1);
    n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
  }
  DWORD e = GetLastError();
  CloseHandle(h);
  if (n == 0 || n >= buf.size()) return winError(e);
  buf.resize(n);
  return win::toUtf8(win::stripLongPrefix(buf));
}

Result<std::string> currentFolder() {
  // With no buffer the call answers the size including the terminating zero: for "C:\Tmp" 7, while
  // the second call answers 6, the length kept.
  DWORD need = GetCurrentDirectoryW(0, nullptr);
  if (need == 0) return lastError();
  std::wstring buf(need, L'\0');
  DWORD n = GetCurrentDirectoryW(need, buf.data());
  if (n == 0 || n >= need) return lastError();
  buf.resize(n);
  return win::toUtf8(win::stripLongPrefix(buf));
}

// ---- whole-file helpers ---------------------------------------------------------

Error writeFileAtomic(const std::string& path, std::string_view data, unsigned mode) {
  auto target = widePath(path);
  if (!target.ok()) return target.err.wrap(fmt::format("open {}: ", path));
  std::string tmp;
  std::wstring wtmp;
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int tries = 0; tries < 100 && h == INVALID_HANDLE_VALUE; ++tries) {
    // The temporary file lies beside the target, so the final rename stays on one volume and
    // readers find either the old contents or the complete new ones.
    tmp = path + ".tmp-" + randomSuffix();
    auto w = widePath(tmp);
    if (!w.ok()) return w.err.wrap(fmt::format("open {}: ", path));
    wtmp = std::move(w.value);
    h = CreateFileW(wtmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (h == INVALID_HANDLE_VALUE) return lastError().wrap(fmt::format("open {}: ", path));
  // The error arrives as a finished value, so lastError() has been evaluated before CloseHandle
  // and DeleteFileW can change it.
  auto fail = [&](const char* what, Error err) {
    CloseHandle(h);
    DeleteFileW(wtmp.c_str());
    return err.wrap(fmt::format("{} {}: ", what, path));
  };
  if (Error err = writeHandle(h, data)) return fail("write", err);
  // The contents must be on the disk before the rename; otherwise a power cut could leave the
  // target's name on a file without its data.
  if (!FlushFileBuffers(h)) return fail("sync", lastError());
  if (!CloseHandle(h)) {
    // Does not use fail, which would close the handle a second time.
    Error err = lastError();
    DeleteFileW(wtmp.c_str());
    return err.wrap(fmt::format("close {}: ", path));
  }
  // Set before the rename, so the file never appears under its final name with the wrong
  // attribute.
  if (!(mode & 0200)) SetFileAttributesW(wtmp.c_str(), FILE_ATTRIBUTE_READONLY);
  // Replaces the old file in one step; write-through: the rename has reached
  // the disk when the call returns.
  if (!MoveFileExW(wtmp.c_str(), target.value.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    Error err = lastError();
    // DeleteFileW refuses a read-only file, so the attribute set above has to go first.
    SetFileAttributesW(wtmp.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(wtmp.c_str());
    return err.wrap(fmt::format("rename {}: ", path));
  }
  return {};
}

// missing is set only when the open found no such file, which lets callers treat absence apart
// from other errors. If a read fails midway, data keeps what came before and err is set.
ReadResult readFile(const std::string& path) {
  ReadResult r;
  auto f = File::openRead(path);
  if (!f.ok()) {
    r.missing = f.err.isNotFound();
    r.err = f.err.wrap(fmt::format("open {}: ", path));
    return r;
  }
  char buf[65536];
  for (;;) {
    auto n = f.value.read(buf, sizeof buf);
    if (!n.ok()) {
      r.err = n.err.wrap(fmt::format("read {}: ", path));
      break;
    }
    if (n.value == 0) break;
    r.data.append(buf, n.value);
  }
  return r;
}

Error makeDirs(const std::string& path, unsigned) {
  if (path.empty()) return {};
  auto whole = widePath(path);
  if (!whole.ok()) return whole.err.wrap(fmt::format("mkdir {}: ", path));
  // Each prefix that ends at a separator, past the volume ("C:", "\\srv\share").
  const size_t volume = volumeNameLen(path, PathStyle::Windows);
  // For "C:\a\b" the volume length is 2: the first prefix "C:" is skipped, then "C:\a" and
  // "C:\a\b" are created in turn, parents first.
  size_t i = volume;
  while (i <= path.size()) {
    size_t j = path.find_first_of("/\\", i);
    if (j == std::string::npos) j = path.size();
    std::string cur = path.substr(0, j);
    i = j + 1;
    // Doubled or trailing separators give a prefix ending in one, which names a folder already
    // handled.
    if (cur.size() <= volume || endsWithSeparator(cur)) continue;
    auto w = widePath(cur);
    if (!w.ok()) return w.err.wrap(fmt::format("mkdir {}: ", cur));
    if (!CreateDirectoryW(w.value.c_str(), nullptr)) {
      DWORD e = GetLastError();
      // An existing name passes here even if it is a file; the check after the loop settles what
      // the whole path is.
      if (e != ERROR_ALREADY_EXISTS) return winError(e).wrap(fmt::format("mkdir {}: ", cur));
    }
  }
  DWORD a = GetFileAttributesW(whole.value.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return lastError().wrap(fmt::format("mkdir {}: ", path));
  if (!(a & FILE_ATTRIBUTE_DIRECTORY)) return Error::make(fmt::format("mkdir {}: not a directory", path));
  return {};
}

}  // namespace kestrova::platform
