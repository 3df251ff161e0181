// The drive scanner walks one root and hands every file and folder it finds to
// a callback in batches of at most 1024 entries (`BuildCacheForRoot` stores
// them in the index). Solid-state drives are walked by parallel workers,
// rotating disks depth first on one thread. System, tool and build folders and
// hidden entries are left out; on Linux the walk never leaves the root's
// filesystem and reads entry kinds from the directory listing, never with a
// stat per entry.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/paths.h"
#include "index/cache.h"

namespace kestrova {

using ScanProgressCallback =
    std::function<void(std::int64_t filesFound, const std::vector<ScannedPath>& batch)>;

Error BuildCacheForRoot(const ContextPtr& ctx, const std::string& root, Cache& cache,
                        std::function<void(std::int64_t)> progress);

Error scan(const ContextPtr& ctx, const std::string& root, const ScanProgressCallback& cb);
Error scanFilesSequential(const ContextPtr& ctx, const std::string& root,
                          const ScanProgressCallback& cb);
Error scanFilesParallel(const ContextPtr& ctx, const std::string& root,
                        const ScanProgressCallback& cb);

bool isSSD(const std::string& root);
bool shouldSkipDir(std::string_view parentPath, std::string_view name);
// The same rule for a parent path written in `style` (backslashes count as
// separators only for Windows paths).
bool shouldSkipDir(std::string_view parentPath, std::string_view name, PathStyle style);

#ifndef _WIN32
// The solid-state answer for block device major:minor read from a sysfs tree
// mounted at `sysBase` ("/sys" on a live system): the device's
// queue/rotational, or for a partition its parent disk's. "1" means a rotating
// disk (false); any other content, or nothing readable, answers true.
bool ssdFromSysfs(const std::string& sysBase, unsigned major, unsigned minor);

// Whether the entry `name` of the open folder `dirfd` is a folder to walk,
// from the d_type the listing reported. Only DT_UNKNOWN (filesystems that do
// not fill d_type) costs one fstatat, which does not follow a symlink: a
// symlink is never a folder to the walk.
bool direntIsFolder(int dirfd, const char* name, unsigned char dtype);
#endif

}  // namespace kestrova
