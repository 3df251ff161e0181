// Linux pieces of the platform layer that tests reach directly: the reading of
// a directory entry's kind and the sysfs answer of the solid-state test.
#pragma once

#include <string>

#include "platform/files.h"

namespace kestrova::platform {

// The kind of entry `name` of the open folder `dirfd` from the d_type the
// listing reported. A known d_type is trusted as it is; only DT_UNKNOWN
// (filesystems that do not fill it) costs one fstatat, which does not follow
// a link. Unknown when that look fails too.
FileKind direntKind(int dirfd, const char* name, unsigned char dtype);

// The solid-state answer for block device major:minor read from a sysfs tree
// mounted at `sysBase` ("/sys" on a live system): the device's
// queue/rotational, or for a partition its parent disk's. "1" means a rotating
// disk (false); any other content, or nothing readable, answers true.
bool ssdFromSysfs(const std::string& sysBase, unsigned major, unsigned minor);

}  // namespace kestrova::platform
