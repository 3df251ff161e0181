// File operations: delete, rename, copy and move on disk, with the index kept
// in step. The handler does the disk work with its own safety checks, then
// updates the rows of the paths it touched (a removed path loses its row, a new
// path gets a row with fresh size and time). It keeps no state of its own and
// takes no lock: the store's write lock orders the row writes, and the watcher
// may write the same rows for the same change.
//
// Owned by the application (one handler, created at start-up with the store);
// called by the App's bound file methods. Every step is logged as
// "[<RFC 3339 time>] [OPS] ...".
#pragma once

#include <memory>
#include <string>

#include "core/error.h"
#include "index/cache.h"

namespace kestrova {

// What a rename, copy or move does when its destination is already there.
enum class OnConflict {
  Refuse,    // change nothing and answer an error of kind AlreadyExists
  Replace,   // replace the destination (never a folder)
  KeepBoth,  // write under the first free name: "name (2).ext", "name (3).ext", ...
};

class FileOperationHandler {
 public:
  explicit FileOperationHandler(std::shared_ptr<Cache> cache) : cache(std::move(cache)) {}

  // Removes a file, or a folder only when it is empty; permanent. A path that
  // is already gone loses its row and answers "file does not exist"; a system
  // or read-only entry is refused.
  Error DeleteFile(const std::string& root, const std::string& path);

  // Nothing below loses data: an existing destination is replaced only with
  // OnConflict::Replace, and then in one step (the old file stays whole until
  // the new one takes its name). Each answers the path it finally wrote: the
  // destination, or with KeepBoth the free name it chose.

  // Renames in one step; the old row goes, the new path gets a row. A
  // folder's contents keep their rows.
  Result<std::string> RenameFile(const std::string& root, const std::string& oldPath,
                                 const std::string& newPath, OnConflict onConflict = OnConflict::Refuse);
  // Copies the bytes of the file `src` to a hidden temporary file beside
  // `dst` (missing parent folders are created), flushes it to the disk and
  // only then gives it the destination's name, so a failed copy leaves no
  // half file and touches no existing one. The copy gets the times and
  // permissions of a newly written file. Folders are refused (only files are
  // copied), and so is a destination that is the source itself (by any
  // spelling, or another hard link of it): that name is taken, so the
  // refusal is of kind AlreadyExists, and with KeepBoth the copy lands
  // beside the source under a free name.
  Result<std::string> CopyFile(const std::string& root, const std::string& src, const std::string& dst,
                               OnConflict onConflict = OnConflict::Refuse);
  // A copy followed by a delete of the source, also within one filesystem;
  // a move onto the source itself is refused whatever the choice.
  // When the delete fails the move is undone: the copy is removed again, and
  // a destination it replaced is put back as it was.
  Result<std::string> MoveFile(const std::string& root, const std::string& src, const std::string& dst,
                               OnConflict onConflict = OnConflict::Refuse);

  // Size of the copy buffer.
  static constexpr std::size_t kCopyBufferSize = 1 << 20;
  // How many numbered names KeepBoth tries before it gives up.
  static constexpr int kMaxFreeNames = 9999;

  std::shared_ptr<Cache> cache;

 private:
  // A copy's steps up to the destination's name; `keptAside` (Replace only)
  // receives the name the replaced destination is kept under until the move
  // is over.
  Result<std::string> copyInto(const std::string& root, const std::string& src, const std::string& dst,
                               OnConflict onConflict, std::string* keptAside);
};

// The name KeepBoth tries as its `n`th choice (n >= 2) for `name`: "a (2).txt"
// for the file "a.txt", "photos (2)" for a folder or a name without extension.
std::string numberedName(const std::string& name, int n, bool isFolder);

// The error text of a copy or move onto the source itself.
inline constexpr const char* kSameFileError = "source and destination are the same file";
// What a copy or move of a folder answers after "copy <path>: ".
inline constexpr const char* kFolderCopyError = "folders cannot be copied or moved, only files";

}  // namespace kestrova
