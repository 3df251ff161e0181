// The search executor answers one request from the index: statistics and count
// cards, or up to 1000 ranked paths (with loosened and name-only retries when
// nothing matched), optionally filtered by a keyword inside the files, turned
// into result records with live size and time.
//
// Two ways to the same answer: the in-memory engine (search/engine.h) when it
// is loaded, and the SQL of query_builder.h run by SQLite, which is the
// reference the engine is tested against and the way taken before the engine
// has loaded, in the command line, and for the rare query the engine leaves to
// SQLite. Both give the same rows in the same order (rows with equal scores
// aside).
//
// Cancellation belongs to the caller. runSearch works on the context it is
// given: the local service gives each request its own, which only that
// request's client going away cancels. SearchFromCache is the UI's door: a
// search there cancels the UI search still running, takes the shared slot
// (`searching`, `cancelSearch`, under `mu`) and clears it on every way out,
// whichever search's cancel function it holds at that moment. Work already
// started runs to its end; cancellation is looked at between steps and once
// per file in the keyword check, and a cancelled search answers
// Error::canceled().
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
#include "model/limits.h"
#include "search/content_search.h"

namespace kestrova {

class SearchEngine;

// The slot of the running search, owned by its caller (App): the flag and the
// cancel function are only touched under `mu`.
struct SearchSlot {
  bool& searching;
  std::function<void()>& cancelSearch;
  std::mutex& mu;
};

struct SearchRequest {
  std::string root;  // "all" (any letter case) or "" for the whole index
  std::string query;
  std::string keyword;
  bool searchContent = false;
};

// One search on the caller's own context. `engine` may be null or not yet
// loaded: SQLite answers then. `onProgress` hears the keyword check, from its
// worker threads.
Result<std::vector<FileInfo>> runSearch(const ContextPtr& ctx, Cache& cache, SearchEngine* engine,
                                        const SearchRequest& request,
                                        const ContentSearchCallback& onProgress);

// The ranked rows of a search before the keyword check and the live data, or
// the card's figures for a card question: what the engine and SQLite are
// compared on. `engine` null asks SQLite.
struct RankedRows {
  enum class Step { Filters, Match, Loosened, NameOnly };
  Step step = Step::Filters;  // the statement that answered, or the last one tried
  std::vector<std::string> paths;
  std::vector<double> scores;  // the engine's scores, one per path; none from SQLite
  std::string card;            // "figures | title | description" of a card answer
};
Result<RankedRows> rankedRows(Cache& cache, SearchEngine* engine, const SearchRequest& request);

// One UI search under `root` ("all" for the whole index): the newest wins.
Result<std::vector<FileInfo>> SearchFromCache(const ContextPtr& ctx, SearchSlot slot, Cache& cache,
                                              const std::string& root, bool searchContent,
                                              const std::string& query, const std::string& keyword,
                                              const ContentSearchCallback& onProgress,
                                              SearchEngine* engine = nullptr);

// The statistics card's JSON text: counts of the five categories, of folders
// and of all rows under `root`.
std::string GetCategoryStats(Db& db, const std::string& root);
// Result records for paths, read live from the disk; a path that is gone is
// left out.
std::vector<FileInfo> enrichFilePaths(const std::vector<std::string>& paths);

}  // namespace kestrova
