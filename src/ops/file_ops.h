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

class FileOperationHandler {
 public:
  explicit FileOperationHandler(std::shared_ptr<Cache> cache) : cache(std::move(cache)) {}

  // Removes a file, or a folder only when it is empty; permanent. A path that
  // is already gone loses its row and answers "file does not exist"; a system
  // or read-only entry is refused.
  Error DeleteFile(const std::string& root, const std::string& path);
  // The system's rename (replaces an existing file of the new name); the old
  // row goes, the new path gets a row. A folder's contents keep their rows.
  Error RenameFile(const std::string& root, const std::string& oldPath,
                   const std::string& newPath);
  // Copies the bytes of `src` into `dst` (created or emptied; missing parent
  // folders are created) as one stream through a fixed buffer. The copy gets
  // the times and permissions of a newly written file. A destination that is
  // the source itself (by any spelling, or another hard link of it) is refused
  // and the file is left intact.
  Error CopyFile(const std::string& root, const std::string& src, const std::string& dst);
  // Always a copy followed by a delete of the source, also within one
  // filesystem; when the delete fails the copy is removed again.
  Error MoveFile(const std::string& root, const std::string& src, const std::string& dst);

  // Size of the copy buffer.
  static constexpr std::size_t kCopyBufferSize = 1 << 20;

  std::shared_ptr<Cache> cache;
};

// The error text of a copy or move onto the source itself.
inline constexpr const char* kSameFileError = "source and destination are the same file";

}  // namespace kestrova
