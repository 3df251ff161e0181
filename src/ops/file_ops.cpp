#include "ops/file_ops.h"

#include <cerrno>
#include <memory>
#include <random>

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

bool taken(const std::string& path) { return platform::statPath(path, platform::Links::NoFollow).ok(); }

Error alreadyExists() { return Error::make(Error::Kind::AlreadyExists, errnoText(EEXIST)); }

// `path` with its last element replaced by `name`; the folder part stays as
// the caller spelled it.
std::string withName(std::string path, const std::string& name) {
  while (path.size() > 1 && isSeparator(path.back(), kNativeStyle)) path.pop_back();
  std::size_t cut = path.size();
  while (cut > 0 && !isSeparator(path[cut - 1], kNativeStyle)) --cut;
  return path.substr(0, cut) + name;
}

// A hidden name beside `path` that nothing uses yet, for a file on its way
// in (a copy being written) or out (a destination a move replaces). The
// random part makes it unguessable, so no other program can have put
// anything there.
Result<std::string> hiddenNameBeside(const std::string& path, const char* purpose) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  // A cut of the name keeps the hidden one within the system's name length.
  const std::string stem = baseName(path, kNativeStyle).substr(0, 64);
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string candidate = withName(path, fmt::format(".{}.kestrova-{}-{:016x}", stem, purpose, rng()));
    if (!taken(candidate)) return candidate;
  }
  return alreadyExists();
}

// Gives the entry at `from` the name `to` unless `to` is taken (an error of
// kind AlreadyExists). A file gets the new name as a hard link first, which
// the system refuses in one step when the name is taken, and then loses the
// old one. Where hard links cannot be made, and for folders, the name is
// looked at first and then renamed, which leaves another program a moment to
// take it.
Error placeWithoutReplacing(const std::string& from, const std::string& to, bool isFolder) {
  if (!isFolder) {
    Error linked = platform::linkPath(from, to);
    if (!linked) {
      if (Error err = platform::removeFile(from)) {
        (void)platform::removeFile(to);
        return err;
      }
      return {};
    }
  }
  if (taken(to)) return alreadyExists();
  return platform::renamePath(from, to);
}

// The destinations OnConflict::KeepBoth tries in turn: `path` itself, then
// its numbered names.
std::string choiceOf(const std::string& path, int n, bool isFolder) {
  return n == 1 ? path : withName(path, numberedName(baseName(path, kNativeStyle), n, isFolder));
}

// Gives the entry at `from` the name `to`, or what `onConflict` chooses when
// `to` is taken; answers the name it got.
Result<std::string> place(const std::string& from, const std::string& to, bool isFolder, OnConflict onConflict) {
  switch (onConflict) {
    case OnConflict::Replace:
      if (Error err = platform::renamePath(from, to)) return err;
      return to;
    case OnConflict::Refuse:
      if (Error err = placeWithoutReplacing(from, to, isFolder)) return err;
      return to;
    case OnConflict::KeepBoth:
      for (int n = 1; n <= FileOperationHandler::kMaxFreeNames; ++n) {
        std::string candidate = choiceOf(to, n, isFolder);
        Error err = placeWithoutReplacing(from, candidate, isFolder);
        if (!err) return candidate;
        if (!err.isAlreadyExists()) return err;
      }
      return Error::make(fmt::format("no free name like this one after {} tries", FileOperationHandler::kMaxFreeNames));
  }
  return Error::make("unknown conflict choice");
}

}  // namespace

std::string numberedName(const std::string& name, int n, bool isFolder) {
  std::size_t dot = isFolder ? std::string::npos : name.rfind('.');
  // A leading dot (".bashrc") starts a name, not an extension.
  if (dot == std::string::npos || dot == 0) return fmt::format("{} ({})", name, n);
  return fmt::format("{} ({}){}", name.substr(0, dot), n, name.substr(dot));
}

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

Result<std::string> FileOperationHandler::RenameFile(const std::string& root, const std::string& oldPath,
                                                     const std::string& newPath, OnConflict onConflict) {
  logf("[{}] [OPS] RenameFile called from '{}' to '{}'", ts(), oldPath, newPath);
  if (oldPath.empty() || newPath.empty()) return Error::make("invalid file path");

  logf("[{}] [OPS] Renaming on disk from '{}' to '{}'", ts(), oldPath, newPath);
  auto st = platform::statPath(oldPath, platform::Links::NoFollow);
  Result<std::string> placed =
      st.ok() ? place(oldPath, newPath, st.value.kind == FileKind::Folder, onConflict) : Result<std::string>(st.err);
  if (!placed.ok()) {
    Error err = failed("rename", oldPath + " " + newPath, placed.err);
    logf("[{}] [OPS] ERROR renaming on disk: {}", ts(), err.str());
    return err;
  }
  const std::string& target = placed.value;

  logf("[{}] [OPS] Updating cache - removing old path: {}", ts(), oldPath);
  cache->RemovePath(root, oldPath);
  logf("[{}] [OPS] Updating cache - adding new path: {}", ts(), target);
  cache->AddPath(root, target);
  logf("[{}] [OPS] RenameFile successful for: {}", ts(), target);
  return target;
}

Result<std::string> FileOperationHandler::CopyFile(const std::string& root, const std::string& src,
                                                   const std::string& dst, OnConflict onConflict) {
  return copyInto(root, src, dst, onConflict, nullptr);
}

Result<std::string> FileOperationHandler::copyInto(const std::string& root, const std::string& src,
                                                   const std::string& dst, OnConflict onConflict,
                                                   std::string* keptAside) {
  logf("[{}] [OPS] CopyFile called from '{}' to '{}'", ts(), src, dst);

  // Opened without waiting, so that a named pipe given as the source cannot
  // hang the call.
  auto in = File::openRead(src);
  Result<FileStat> srcSt = in.ok() ? in.value.stat() : Result<FileStat>(in.err);
  auto refuseSource = [&](Error err) {
    logf("[{}] [OPS] ERROR opening source file: {}", ts(), err.str());
    return err;
  };
  if (!srcSt.ok()) return refuseSource(failed("open", src, srcSt.err));
  // Only files are copied. Pipes, sockets and devices are no files to copy: a
  // pipe may never end and a device such as /dev/zero would fill the disk.
  if (srcSt.value.kind == FileKind::Folder)
    return refuseSource(Error::make(fmt::format("copy {}: {}", src, kFolderCopyError)));
  if (srcSt.value.kind != FileKind::File)
    return refuseSource(Error::make(fmt::format("open {}: not a regular file", src)));

  // A copy onto the source itself is a destination that is taken: with
  // KeepBoth it simply lands beside it under a free name, otherwise it is
  // refused and the file is left intact. A move onto itself is refused
  // whatever the choice.
  const bool moving = keptAside != nullptr;
  if (moving || onConflict != OnConflict::KeepBoth) {
    if (auto dstSt = platform::statPath(dst); dstSt.ok() && isSameFile(srcSt.value, src, dstSt.value, dst)) {
      logf("[{}] [OPS] ERROR {}: '{}' and '{}'", ts(), kSameFileError, src, dst);
      return Error::make(moving ? Error::Kind::Other : Error::Kind::AlreadyExists, kSameFileError);
    }
  }

  auto refuseDestination = [&](Error err) {
    logf("[{}] [OPS] ERROR creating destination file: {}", ts(), err.str());
    return err;
  };
  // What is there already is looked at before any byte is written; a folder
  // is never replaced by a file.
  auto existing = platform::statPath(dst, platform::Links::NoFollow);
  if (existing.ok() && existing.value.kind == FileKind::Folder)
    return refuseDestination(failed("open", dst, Error::make(errnoText(EISDIR))));
  if (existing.ok() && onConflict == OnConflict::Refuse) return refuseDestination(failed("open", dst, alreadyExists()));

  if (Error err = platform::makeDirs(parentDir(dst, kNativeStyle), 0755)) {
    logf("[{}] [OPS] ERROR creating destination directory: {}", ts(), err.str());
    return err;
  }

  // The bytes go to a hidden file in the destination's folder (the same
  // filesystem, so taking the final name is one rename). Created like any
  // new file, it gets the permissions a newly written file gets.
  auto tempName = hiddenNameBeside(dst, "new");
  if (!tempName.ok()) return refuseDestination(failed("open", dst, tempName.err));
  const std::string& temp = tempName.value;
  auto out = File::openWrite(temp, 0666);
  if (!out.ok()) return refuseDestination(failed("open", dst, out.err));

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
  // The copy is on the disk before it takes a name that someone relies on.
  if (!copyErr) {
    if (Error err = out.value.sync()) copyErr = failed("write", dst, err);
  }
  if (Error err = out.value.close(); err && !copyErr) copyErr = failed("write", dst, err);
  if (copyErr) {
    (void)platform::removeFile(temp);
    logf("[{}] [OPS] ERROR copying contents: {}", ts(), copyErr.str());
    return copyErr;
  }

  // A destination a move replaces stays under a hidden name until the move
  // is over, so a failed move can put it back. A second name (a hard link)
  // keeps the destination in place meanwhile; where none can be made it is
  // renamed aside.
  std::string aside;
  bool asideIsLink = false;
  if (keptAside && onConflict == OnConflict::Replace && taken(dst)) {
    auto asideName = hiddenNameBeside(dst, "old");
    Error err = asideName.err;
    if (!err) {
      aside = asideName.value;
      asideIsLink = !platform::linkPath(dst, aside);
      if (!asideIsLink) err = platform::renamePath(dst, aside);
    }
    if (err) {
      (void)platform::removeFile(temp);
      return refuseDestination(failed("rename", dst, err));
    }
  }

  Result<std::string> placed = place(temp, dst, false, onConflict);
  if (!placed.ok()) {
    (void)platform::removeFile(temp);
    if (!aside.empty()) {
      if (asideIsLink) (void)platform::removeFile(aside);
      else (void)platform::renamePath(aside, dst);
    }
    Error err = placed.err.isAlreadyExists() ? failed("open", dst, placed.err) : failed("rename", dst, placed.err);
    return refuseDestination(err);
  }
  if (keptAside) *keptAside = aside;
  const std::string& target = placed.value;

  logf("[{}] [OPS] Updating cache - adding destination path: {}", ts(), target);
  cache->AddPath(root, target);
  logf("[{}] [OPS] CopyFile successful for: {}", ts(), target);
  return target;
}

Result<std::string> FileOperationHandler::MoveFile(const std::string& root, const std::string& src,
                                                   const std::string& dst, OnConflict onConflict) {
  logf("[{}] [OPS] MoveFile called from '{}' to '{}'", ts(), src, dst);
  std::string aside;
  Result<std::string> copied = copyInto(root, src, dst, onConflict, &aside);
  if (!copied.ok()) return copied;
  const std::string& target = copied.value;

  std::string srcRoot = rootOf(src);
  if (Error err = DeleteFile(srcRoot, src)) {
    logf("[{}] [OPS] ERROR during move: delete failed for '{}'. Attempting to clean up copied "
         "file '{}'.",
         ts(), src, target);
    if (aside.empty()) {
      (void)DeleteFile(root, target);
    } else {
      // The destination that was replaced takes its name back, in one step.
      if (Error back = platform::renamePath(aside, target))
        logf("[{}] [OPS] ERROR putting back '{}' as '{}': {}", ts(), aside, target, back.str());
      cache->AddPath(root, target);
    }
    return err;
  }
  if (!aside.empty()) {
    if (Error gone = platform::removeFile(aside))
      logf("[{}] [OPS] ERROR removing the replaced file kept as '{}': {}", ts(), aside, gone.str());
  }

  logf("[{}] [OPS] MoveFile successful for '{}' to '{}'", ts(), src, target);
  return target;
}

}  // namespace kestrova
