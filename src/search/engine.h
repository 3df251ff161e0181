// The in-memory search engine: a compact table of every row of the index
// (search/engine_table.h), loaded once at start and then kept in step with
// every write, on which matching and the complete ranking of a search run in
// C++ over all cores. It answers what the ranked SQL of query_builder.h
// answers, row for row and in the same order (rows with equal scores may come
// in another order): the full-text MATCH of a metadata search is reproduced
// on the table's own tokens, and the relevance tie-breaker is SQLite's bm25
// recomputed from the same counts. Match::Hits ranks rows a content MATCH
// found, with their relevance; the executor leaves content searches with
// terms to SQLite (measured faster there, and their snippets come from it).
//
// Following the index. The engine observes the store's writer connection
// (Db::setChangeObserver in index/db.h):
// - when: after every lease of the writer that changed rows of `files` or
//   `user_history`, on the thread that wrote, before the next write can start;
// - what: the changed rows are read back through the writer (committed
//   values; a rowid that is gone is a removal) and applied under the engine's
//   lock, so a search sees a write either entirely or not at all;
// - while loading: writes are applied to the table being served (if any) and
//   remembered; the loader reads those rows again and applies them to the new
//   table before it takes over, so no write made after the load began is lost.
// Writes by another process or another handle to the same file never reach
// the observer: every few seconds the engine looks at the file's data
// version, which moves with each commit of another connection. When it moved,
// the table is compared with the index row by row and only the rows that
// differ are read again (a process that opens the index may commit a
// statement that rewrites rows with their own values, which changes nothing);
// the table is reloaded whole when much differs.
//
// Threads: searches hold the lock shared for the length of one scan, which
// fans out over the engine's worker pool; writes hold it exclusively only to
// apply rows already read.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/context.h"
#include "index/cache.h"
#include "search/query_builder.h"

namespace kestrova {

class ThreadPool;
namespace engine {
class Table;
}

// One search as the engine runs it: the filter of the WHERE clause, what must
// match, and the values of the ranking.
struct EngineQuery {
  SearchFilter filter;
  enum class Match {
    All,           // no full-text terms: every row under the filter
    Terms,         // the metadata MATCH of `terms` (prefix terms, without '*')
    NameContains,  // the name-only retry: the stripped name contains `norm`
    Hits,          // the rows of `hits` (a content search's MATCH)
  };
  Match match = Match::All;
  std::vector<std::string> terms;
  bool anyTerm = false;  // OR instead of AND (the loosened retry)
  // For Match::Hits: rowids with their relevance as the full-text index gives it.
  const std::vector<std::pair<std::int64_t, double>>* hits = nullptr;
  // Ranking values: the clean query and its normalized form.
  std::string clean;
  std::string norm;
  bool relevance = false;  // add bm25 of `terms` over the metadata columns
};

struct EngineRow {
  std::int64_t rowid = 0;
  std::string path;
  bool isDir = false;
  double score = 0;
};

// Counts of the statistics card.
struct EngineStats {
  std::int64_t total = 0, folder = 0;
  std::int64_t category[5] = {0, 0, 0, 0, 0};  // code, image, document, audio, video
};

class SearchEngine {
 public:
  // Attaches to the index and starts loading the table on a thread of its
  // own. The engine answers nothing (ready() false) until the load is done.
  static std::shared_ptr<SearchEngine> attach(const std::shared_ptr<Cache>& cache);
  ~SearchEngine();
  SearchEngine(const SearchEngine&) = delete;
  SearchEngine& operator=(const SearchEngine&) = delete;

  bool ready() const;
  // Blocks until the table is loaded or `timeout` passed; answers ready().
  bool waitReady(std::chrono::milliseconds timeout) const;
  // Stops following the index (the observer is removed); searches answer
  // nothing from then on. Called before the store closes.
  void detach();

  // The best `limit` rows in ranking order; nullopt when the engine cannot
  // answer this query (not loaded, a pattern SQLite would refuse, more terms
  // than it handles): the caller then asks SQLite. `ctx` is looked at between
  // the steps of the scan.
  std::optional<std::vector<EngineRow>> rank(const EngineQuery& q, std::size_t limit,
                                            const Context* ctx = nullptr);
  // The number of rows the query matches (the count card).
  std::optional<std::int64_t> count(const EngineQuery& q);
  // The statistics card's counts under a root prefix.
  std::optional<EngineStats> stats(const std::string& rootPrefix);

  // Figures for the benchmark: the bytes the table holds, rows loaded, and
  // how long the last load took.
  struct Figures {
    std::size_t bytes = 0;
    std::int64_t rows = 0;
    double loadSeconds = 0;
    int loads = 0;
    int refreshes = 0;  // comparisons with the index after another connection wrote
  };
  Figures figures() const;

  // Gives back the table's spare capacity (kept while rows arrive one batch
  // at a time, as in a first scan); for a quiet moment: it holds the lock
  // exclusively while the columns are copied.
  void releaseMemory();

  explicit SearchEngine(std::shared_ptr<Cache> cache);

 private:
  void loadNow();
  void onCommit(Conn& writer, const std::vector<RowChange>& changes);
  void watchOtherWriters();
  // Compares the table with the index and reads again the rows that differ,
  // unless more than `most` do; answers how many did, or nullopt when the
  // index could not be read.
  std::optional<std::size_t> refreshNow(std::size_t most);

  // Constant after attach.
  std::shared_ptr<Cache> cache_;
  std::unique_ptr<ThreadPool> pool_;
  unsigned parallelism_ = 1;

  // The table and everything below: mu_ (shared for searches, exclusive for
  // writes and the hand-over of a new table).
  mutable std::shared_mutex mu_;
  std::unique_ptr<engine::Table> table_;
  bool loading_ = false;
  std::vector<RowChange> pendingChanges_;  // changes seen while loading
  Figures figures_;
  std::int64_t dataVersion_ = -1;  // the writer's view of the file's version

  // Load and watch threads.
  mutable std::mutex stateMu_;
  mutable std::condition_variable stateCv_;
  bool detached_ = false;
  std::thread loader_;
  std::thread watcher_;
  ContextPtr life_ = Context::background();
};

}  // namespace kestrova
