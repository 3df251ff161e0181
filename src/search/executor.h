// The search executor answers one request from the index: statistics and count
// cards, or up to 1000 ranked paths (with loosened and name-only retries when
// nothing matched), optionally filtered by a keyword inside the files, turned
// into result records with live size and time.
//
// Search protocol: a search cancels the one still running, takes the shared
// slot (`searching`, `cancelSearch`, under `mu`) and clears it on every way
// out, whichever search's cancel function it holds at that moment. SQL runs to
// completion; cancellation is looked at after it and once per file in the
// keyword check, and a cancelled search answers Error::canceled().
//
// Cards: a statistics or count question answers one FileInfo instead of a
// list; model/file_info.h says how a card fills the record's fields.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/file_text.h"
#include "index/cache.h"
#include "model/file_info.h"
#include "search/content_search.h"

namespace kestrova {

// The slot of the running search, owned by its caller (App): the flag and the
// cancel function are only touched under `mu`.
struct SearchSlot {
  bool& searching;
  std::function<void()>& cancelSearch;
  std::mutex& mu;
};

// One search under `root` ("all" for the whole index). `onProgress` hears the
// keyword check, from its worker threads.
Result<std::vector<FileInfo>> SearchFromCache(const ContextPtr& ctx, SearchSlot slot, Cache& cache,
                                              const std::string& root, bool searchContent,
                                              const std::string& query, const std::string& keyword,
                                              const ContentSearchCallback& onProgress);

// The statistics card's JSON text: counts of the five categories, of folders
// and of all rows under `root`.
std::string GetCategoryStats(Db& db, const std::string& root);
// Result records for paths, read live from the disk; a path that is gone is
// left out.
std::vector<FileInfo> enrichFilePaths(const std::vector<std::string>& paths);

}  // namespace kestrova
