// The search executor answers one request from the index: statistics and count
// cards, or up to 1000 ranked paths (with loosened and name-only retries when
// nothing matched), optionally filtered by a keyword inside the files, turned
// into result records with live size and time.
//
// Search protocol: a search cancels the one still running, takes the shared
// slot (`searching`, `cancelSearch`, under `mu`) and clears it on every way
// out, whichever search's cancel function it holds at that moment. SQL runs to
// completion; cancellation is looked at after it and once per file in the
// keyword check, and a cancelled search answers "context canceled".
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "index/cache.h"
#include "model/file_info.h"
#include "search/content_search.h"

namespace kestrova {

struct SearchSlot {
  bool& searching;
  std::function<void()>& cancelSearch;
  std::mutex& mu;
};

Result<std::vector<FileInfo>> SearchFromCache(const ContextPtr& ctx, SearchSlot slot, Cache& cache,
                                              const std::string& root, bool searchContent,
                                              const std::string& query, const std::string& keyword,
                                              const ContentSearchCallback& onProgress);

std::string GetCategoryStats(Db& db, const std::string& root);
std::vector<FileInfo> enrichFilePaths(const std::vector<std::string>& paths);
std::string formatSize(std::int64_t n);
std::string getFileType(const std::string& path, bool isDir);
std::string capitalize(const std::string& s);

// Extensions of a category, in table order (empty for an unknown category).
const std::vector<std::string>& categoryExtensions(const std::string& category);

}  // namespace kestrova
