// Taking the executable out of a release asset: the bytes of the first regular
// entry whose last path element is `name` go to `sink`; no path or mode of the
// archive ever reaches the disk. The Linux build reads .tar.gz (and .zip)
// through libarchive (unpack_archive.cpp), the Windows build its .zip through
// libzip (unpack_zip.cpp).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace kestrova {

Error unpackNamedEntry(const std::string& archivePath, const std::string& name,
                       const std::function<Error(std::string_view)>& sink);

}  // namespace kestrova
