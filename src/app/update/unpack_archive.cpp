/*
 * Streams the first regular entry whose base name matches the wanted one out of a tar or zip
 * archive, block by block, into the caller's sink. An outer loop walks the headers and an inner
 * loop pulls the data of the match, so the archive is read once, front to back, and the entry
 * never has to fit in memory. A sink error ends the work at once and is returned unchanged; bytes
 * already handed over stay with the caller.
 */
#include <archive.h>
#include <archive_entry.h>

#include <memory>

#include "app/update/release.h"
#include "app/update/unpack.h"
#include "core/paths.h"

namespace kestrova {

Error unpackNamedEntry(const std::string& archivePath, const std::string& exeName,
                       const std::function<Error(std::string_view)>& sink) {
  std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
  if (!a) return Error::make("archive_read_new failed");
  archive_read_support_filter_all(a.get());
  archive_read_support_format_tar(a.get());
  archive_read_support_format_zip(a.get());
  if (archive_read_open_filename(a.get(), archivePath.c_str(), 64 * 1024) != ARCHIVE_OK)
    return Error::make(std::string("open archive: ") + archive_error_string(a.get()));
  archive_entry* entry = nullptr;
  for (;;) {
    int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN)
      return Error::make(std::string("read archive: ") + archive_error_string(a.get()));
    const char* name = archive_entry_pathname(entry);
    if (!name || archive_entry_filetype(entry) != AE_IFREG) continue;
    if (baseName(name, PathStyle::Posix) != exeName) continue;
    std::size_t total = 0;
    for (;;) {
      const void* buf = nullptr;
      size_t len = 0;
      la_int64_t offset = 0;
      int r = archive_read_data_block(a.get(), &buf, &len, &offset);
      if (r == ARCHIVE_EOF) break;
      if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
        return Error::make(std::string("unpack ") + name + ": " + archive_error_string(a.get()));
      // Blocks must join without a gap: after 65536 bytes the next offset has to be 65536. A hole
      // would otherwise be dropped silently and the rest would land too early.
      if (offset < 0 || static_cast<std::size_t>(offset) != total)
        return Error::make(std::string("unpack ") + name + ": sparse entries are not supported");
      total += len;
      if (total > kMaxAssetSize) return Error::make(std::string("unpack ") + name + ": entry too large");
      if (auto err = sink(std::string_view(static_cast<const char*>(buf), len))) return err;
    }
    if (total == 0) return Error::make(std::string("unpack ") + name + ": the executable is empty");
    return {};
  }
  return Error::make("the archive holds no file named " + exeName);
}

}  // namespace kestrova
