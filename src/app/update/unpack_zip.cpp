/*
 * Reads a zip archive through libzip and passes the first file entry whose base name matches to
 * the caller's sink in pieces of up to 64 KiB. Entries are looked at by index, and the chosen one
 * is opened by that same index. The archive is opened read-only and closed with zip_discard, so it
 * is not written back.
 */
#include <zip.h>

#include <memory>

#include "app/update/release.h"
#include "app/update/unpack.h"
#include "core/paths.h"

namespace kestrova {

// libzip takes the archive's name as UTF-8 on every system.
Error unpackNamedEntry(const std::string& archivePath, const std::string& exeName,
                       const std::function<Error(std::string_view)>& sink) {
  int zerr = 0;
  std::unique_ptr<zip_t, decltype(&zip_discard)> z(zip_open(archivePath.c_str(), ZIP_RDONLY, &zerr), zip_discard);
  if (!z) {
    // Without an archive handle there is nothing to ask for the error text, so the code from
    // zip_open goes through a temporary zip_error_t. The text is copied into msg before
    // zip_error_fini releases it.
    zip_error_t e;
    zip_error_init_with_code(&e, zerr);
    std::string msg = std::string("open archive: ") + zip_error_strerror(&e);
    zip_error_fini(&e);
    return Error::make(msg);
  }
  zip_int64_t count = zip_get_num_entries(z.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) continue;
    std::string name = st.name;
    if (name.empty() || name.back() == '/') continue;  // a folder
    if (baseName(name, PathStyle::Posix) != exeName) continue;
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> f(zip_fopen_index(z.get(), static_cast<zip_uint64_t>(i), 0),
                                                         zip_fclose);
    if (!f) return Error::make("unpack " + name + ": " + zip_strerror(z.get()));
    std::size_t total = 0;
    char buf[64 * 1024];
    for (;;) {
      zip_int64_t n = zip_fread(f.get(), buf, sizeof buf);
      if (n < 0) return Error::make("unpack " + name + ": " + zip_file_strerror(f.get()));
      if (n == 0) break;
      total += static_cast<std::size_t>(n);
      if (total > kMaxAssetSize) return Error::make("unpack " + name + ": entry too large");
      if (auto err = sink(std::string_view(buf, static_cast<std::size_t>(n)))) return err;
    }
    if (total == 0) return Error::make("unpack " + name + ": the executable is empty");
    return {};
  }
  return Error::make("the archive holds no file named " + exeName);
}

}  // namespace kestrova
