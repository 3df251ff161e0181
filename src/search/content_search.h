// The keyword check: reads candidate files live from disk, one worker per
// logical processor, and keeps the paths whose text holds the keyword. What
// happens with progress is the caller's callback.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace kestrova {

using ContentSearchCallback =
    std::function<void(double progress, std::int64_t scanned, int total)>;

Result<std::vector<std::string>> concurrentContentSearch(const ContextPtr& ctx,
                                                         const std::vector<std::string>& paths,
                                                         const std::string& keywordLower,
                                                         const ContentSearchCallback& onProgress);

// Whether a line of the file holds the keyword; an error when reading stopped
// for another reason than the end of the file (a line over 1 MiB included).
Result<bool> searchFileContent(const std::string& path, const std::string& keywordLower);

}  // namespace kestrova
