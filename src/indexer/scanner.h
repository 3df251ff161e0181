// The drive scanner walks one root and hands every file and folder it finds to
// a callback in batches of at most 1024 entries (`BuildCacheForRoot` stores
// them in the index). Solid-state drives are walked by parallel workers,
// rotating disks depth first on one thread (platform::IsSolidState tells
// which). System, tool and build folders and hidden entries are left out; the
// walk never leaves the root's volume and reads entry kinds from the folder
// listing, never with a look per entry.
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

bool shouldSkipDir(std::string_view parentPath, std::string_view name);
// The same rule for a parent path written in `style` (backslashes count as
// separators only for Windows paths).
bool shouldSkipDir(std::string_view parentPath, std::string_view name, PathStyle style);

}  // namespace kestrova
