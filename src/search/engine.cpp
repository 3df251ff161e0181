// The engine's life: loading the table, following the writer's changes, and
// noticing writes that did not pass through this process's writer.
#include "search/engine.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <unordered_map>

#include "core/log.h"
#include "core/thread_pool.h"
#include "search/engine_table.h"

namespace kestrova {

using namespace engine;

namespace engine {

// Runs fn(0..chunks-1), each once, on the calling thread and the pool's
// workers. Chunks are claimed one at a time, so the caller never waits for a
// helper that has not started: when the pool is busy with other searches the
// caller simply does the work itself.
void parallelFor(ThreadPool* pool, unsigned parallelism, std::size_t chunks,
                 const std::function<void(std::size_t)>& fn) {
  struct Job {
    std::atomic<std::size_t> next{0};
    std::size_t finished = 0;
    std::mutex mu;
    std::condition_variable cv;
  };
  auto job = std::make_shared<Job>();
  const std::size_t n = chunks;
  // The helpers hold the job, never `fn` past their last claimed chunk.
  auto work = [job, n, &fn] {
    for (;;) {
      const std::size_t c = job->next.fetch_add(1);
      if (c >= n) return;
      fn(c);
      std::lock_guard lock(job->mu);
      if (++job->finished == n) job->cv.notify_all();
    }
  };
  const std::size_t helpers = pool ? std::min<std::size_t>(parallelism > 0 ? parallelism - 1 : 0, n - 1) : 0;
  for (std::size_t h = 0; h < helpers; ++h) {
    // A helper that starts after every chunk was claimed returns at once and
    // never touches fn, which lives on this frame.
    pool->submit([job, n, fnp = &fn] {
      for (;;) {
        const std::size_t c = job->next.fetch_add(1);
        if (c >= n) return;
        (*fnp)(c);
        std::lock_guard lock(job->mu);
        if (++job->finished == n) job->cv.notify_all();
      }
    });
  }
  work();
  std::unique_lock lock(job->mu);
  job->cv.wait(lock, [&] { return job->finished == n; });
}

}  // namespace engine

namespace {

constexpr const char* kRowSelect =
    "SELECT f.id, f.path, f.filename, f.extension, f.directory, f.category, f.priority, f.file_size,"
    " f.modified_at, f.is_dir, f.normalized_filename, d.sz"
    " FROM files f LEFT JOIN context_search_docsize d ON d.id = f.id";

// The full-text table's size record of a row: one varint per column (SQLite's
// varint form), summed: the row's length in tokens, as bm25 reads it.
std::uint32_t docsizeTokens(std::string_view blob) {
  std::uint64_t total = 0;
  std::size_t i = 0;
  while (i < blob.size()) {
    std::uint64_t v = 0;
    for (int k = 0; k < 9 && i < blob.size(); ++k) {
      auto b = static_cast<unsigned char>(blob[i++]);
      if (k == 8) {
        v = (v << 8) | b;
        break;
      }
      v = (v << 7) | (b & 0x7F);
      if (!(b & 0x80)) break;
    }
    total += v;
  }
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(total, 0xFFFFFFFFu));
}

RowData readRow(Stmt& st) {
  RowData r;
  r.id = st.getInt(0);
  r.path = st.getText(1);
  r.filename = st.getText(2);
  r.extension = st.getText(3);
  r.directory = st.getText(4);
  r.category = st.getText(5);
  r.priority = st.getText(6);
  r.sizeNull = st.isNull(7);
  r.size = st.getInt(7);
  r.mtimeNull = st.isNull(8);
  r.mtime = st.getInt(8);
  r.isDir = st.getInt(9);
  r.normalizedNull = st.isNull(10);
  r.normalized = st.getText(10);
  r.tokens = st.isNull(11) ? 0 : docsizeTokens(st.getText(11));
  return r;
}

// The rows of `ids` (sorted, unique) as they are now; an id without a row is
// left out. Dense sets are read as one range.
std::vector<RowData> readRows(Conn& c, const std::vector<std::int64_t>& ids) {
  std::vector<RowData> out;
  if (ids.empty()) return out;
  const std::int64_t lo = ids.front(), hi = ids.back();
  if (ids.size() >= 32 && static_cast<std::uint64_t>(hi - lo) <= 8 * ids.size()) {
    auto st = c.prepare(std::string(kRowSelect) + " WHERE f.id BETWEEN ? AND ?");
    if (st.err) return out;
    st.value.bindAll(lo, hi);
    for (;;) {
      auto row = st.value.step();
      if (!row.ok() || !row.value) break;
      const std::int64_t id = st.value.getInt(0);
      if (std::binary_search(ids.begin(), ids.end(), id)) out.push_back(readRow(st.value));
    }
    return out;
  }
  auto st = c.prepare(std::string(kRowSelect) + " WHERE f.id = ?");
  if (st.err) return out;
  for (std::int64_t id : ids) {
    st.value.reset();
    st.value.bindAll(id);
    auto row = st.value.step();
    if (row.ok() && row.value) out.push_back(readRow(st.value));
  }
  st.value.reset();
  return out;
}

std::vector<HistoryData> readHistory(Conn& c, const std::vector<std::int64_t>* ids) {
  std::vector<HistoryData> out;
  const std::string base = "SELECT rowid, file_path, access_count FROM user_history";
  auto take = [&](Stmt& st) {
    if (st.isNull(1)) return;  // a NULL path never joins
    HistoryData h;
    h.rowid = st.getInt(0);
    h.path = st.getText(1);
    h.points = st.isNull(2) ? 0.0 : static_cast<double>(st.getInt(2)) * 5.0;
    out.push_back(std::move(h));
  };
  if (!ids) {
    auto st = c.prepare(base);
    if (st.err) return out;
    for (;;) {
      auto row = st.value.step();
      if (!row.ok() || !row.value) break;
      take(st.value);
    }
    return out;
  }
  auto st = c.prepare(base + " WHERE rowid = ?");
  if (st.err) return out;
  for (std::int64_t id : *ids) {
    st.value.reset();
    st.value.bindAll(id);
    auto row = st.value.step();
    if (row.ok() && row.value) take(st.value);
  }
  st.value.reset();
  return out;
}

struct Batch {
  std::vector<std::int64_t> fileIds, historyIds;
};

Batch split(const std::vector<RowChange>& changes) {
  Batch b;
  for (const auto& c : changes) (c.table == RowChange::Table::Files ? b.fileIds : b.historyIds).push_back(c.rowid);
  for (auto* v : {&b.fileIds, &b.historyIds}) {
    std::sort(v->begin(), v->end());
    v->erase(std::unique(v->begin(), v->end()), v->end());
  }
  return b;
}

// What a batch of changes reads back from the index.
struct Applied {
  Batch ids;
  std::vector<RowData> rows;
  std::vector<HistoryData> history;
};

Applied readBack(Conn& c, const std::vector<RowChange>& changes) {
  Applied a;
  a.ids = split(changes);
  a.rows = readRows(c, a.ids.fileIds);
  a.history = readHistory(c, &a.ids.historyIds);
  return a;
}

void apply(Table& t, const Applied& a) {
  // History first, so that rows stored next find their open counts.
  for (std::int64_t id : a.ids.historyIds) {
    auto now = std::find_if(a.history.begin(), a.history.end(), [&](const HistoryData& h) { return h.rowid == id; });
    auto was = t.historyRow.find(id);
    if (was != t.historyRow.end() && (now == a.history.end() || now->path != was->second)) {
      t.setHistory(was->second, std::nullopt);
      t.historyRow.erase(was);
    }
    if (now != a.history.end()) {
      t.historyRow[id] = now->path;
      t.setHistory(now->path, now->points);
    }
  }
  std::size_t r = 0;
  for (std::int64_t id : a.ids.fileIds) {
    if (r < a.rows.size() && a.rows[r].id == id) t.put(a.rows[r++]);
    else t.remove(id);
  }
  t.compactIfNeeded();
}

std::size_t tableBytes(const Table& t) {
  std::size_t b = 0;
  b += t.rowid.capacity() * sizeof(std::int64_t) + t.dir.capacity() * 4 + t.nameOff.capacity() * 4 +
       t.nameLen.capacity() * 2 + t.ext.capacity() * 4 + t.flags.capacity() + t.size.capacity() * 4 +
       t.mtime.capacity() * 4 + t.sig.capacity() * 4 + t.pairSig.capacity() * 2 +
       t.triSig.capacity() * 2 + t.lead.capacity() * 2 + t.normLen.capacity() + t.tokens.capacity() * 2 + t.names.capacity();
  const Dirs& d = t.dirs;
  b += d.size() * (4 + sizeof(std::string_view) + 4 + 2 + 1 + 1 + 1 + sizeof(std::string) + 4 + 64);
  for (const auto& s : d.compTokens) b += s.capacity() > 15 ? s.capacity() : 0;
  for (auto v : d.comp) b += v.size();
  b += (t.special.size() + t.historyPoints.size() + t.wide.size()) * 64;
  return b;
}

}  // namespace

SearchEngine::SearchEngine(std::shared_ptr<Cache> cache) : cache_(std::move(cache)) {
  parallelism_ = std::max(1u, std::thread::hardware_concurrency());
  pool_ = std::make_unique<ThreadPool>(parallelism_ > 1 ? parallelism_ - 1 : 1);
}

std::shared_ptr<SearchEngine> SearchEngine::attach(const std::shared_ptr<Cache>& cache) {
  auto e = std::make_shared<SearchEngine>(cache);
  SearchEngine* self = e.get();
  Db& db = cache->GetDB();
  {
    std::unique_lock lock(e->mu_);
    e->loading_ = true;  // changes from here on are remembered for the load
  }
  auto err = db.setChangeObserver([self](Conn& w, const std::vector<RowChange>& ch) { self->onCommit(w, ch); });
  if (err) {
    logf("[SEARCH ERROR] The search engine cannot follow the index: {}", err.str());
    return nullptr;
  }
  {
    auto w = db.writer();
    auto st = w->prepare("PRAGMA data_version");
    if (st.ok() && st.value.step().value) e->dataVersion_ = st.value.getInt(0);
  }
  e->loader_ = std::thread([self] { self->loadNow(); });
  e->watcher_ = std::thread([self] { self->watchOtherWriters(); });
  return e;
}

SearchEngine::~SearchEngine() { detach(); }

void SearchEngine::detach() {
  {
    std::lock_guard lock(stateMu_);
    if (detached_) return;
    detached_ = true;
  }
  stateCv_.notify_all();
  life_->cancel();
  (void)cache_->GetDB().setChangeObserver({});
  if (loader_.joinable()) loader_.join();
  if (watcher_.joinable()) watcher_.join();
  std::unique_lock lock(mu_);
  table_.reset();
  figures_.loads = 0;
}

bool SearchEngine::ready() const {
  std::shared_lock lock(mu_);
  return table_ && figures_.loads > 0;
}

bool SearchEngine::waitReady(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(stateMu_);
  stateCv_.wait_for(lock, timeout, [&] { return ready() || detached_; });
  return ready();
}

SearchEngine::Figures SearchEngine::figures() const {
  std::shared_lock lock(mu_);
  Figures f = figures_;
  if (table_) {
    f.bytes = tableBytes(*table_);
    f.rows = table_->live;
  }
  return f;
}

void SearchEngine::releaseMemory() {
  std::unique_lock lock(mu_);
  if (table_) table_->shrinkToFit();
}

void SearchEngine::onCommit(Conn& writer, const std::vector<RowChange>& changes) {
  Applied a = readBack(writer, changes);  // before the lock: searches go on meanwhile
  std::unique_lock lock(mu_);
  if (loading_) pendingChanges_.insert(pendingChanges_.end(), changes.begin(), changes.end());
  if (table_) apply(*table_, a);
}

void SearchEngine::loadNow() {
  const auto t0 = std::chrono::steady_clock::now();
  // A load that gives up leaves the table it had (if any) serving.
  auto giveUp = [this] {
    std::unique_lock lock(mu_);
    loading_ = false;
    pendingChanges_.clear();
  };
  auto fresh = std::make_unique<Table>();
  {
    auto c = cache_->GetDB().reader();
    // One read transaction: the table is one snapshot of the index.
    (void)c->exec("BEGIN");
    std::int64_t rows = 0;
    if (auto st = c->prepare("SELECT count(*) FROM files"); st.ok() && st.value.step().value)
      rows = st.value.getInt(0);
    fresh->reserve(static_cast<std::size_t>(rows) + 64);
    for (auto& h : readHistory(*c, nullptr)) {
      fresh->history[h.path] = h.points;
      fresh->historyRow[h.rowid] = h.path;
    }
    auto st = c->prepare(std::string(kRowSelect) + " ORDER BY f.id");
    if (st.err) {
      logf("[SEARCH ERROR] The search engine cannot read the index: {}", st.err.str());
      (void)c->exec("COMMIT");
      return giveUp();
    }
    std::size_t n = 0;
    for (;;) {
      auto row = st.value.step();
      if (row.err) {
        logf("[SEARCH ERROR] The search engine stopped reading the index: {}", row.err.str());
        (void)c->exec("COMMIT");
        return giveUp();
      }
      if (!row.value) break;
      fresh->put(readRow(st.value));
      if ((++n & 0xFFFF) == 0 && life_->done()) {
        (void)c->exec("COMMIT");
        return giveUp();
      }
    }
    st.value.reset();
    (void)c->exec("COMMIT");
  }
  fresh->names.shrink_to_fit();

  // Hand over: the writes seen since the load began are read again (as they
  // are now) and applied to the new table before it serves.
  {
    std::unique_lock lock(mu_);
    if (!pendingChanges_.empty()) {
      auto c = cache_->GetDB().reader();
      apply(*fresh, readBack(*c, pendingChanges_));
      pendingChanges_.clear();
    }
    table_ = std::move(fresh);
    loading_ = false;
    figures_.loadSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ++figures_.loads;
  }
  stateCv_.notify_all();
  logf("[INFO] Search engine: {} rows in memory, loaded in {:.2f} s", figures().rows, figures_.loadSeconds);
}

std::optional<std::size_t> SearchEngine::refreshNow(std::size_t most) {
  // What differs, read from one snapshot of the index. The table may move on
  // meanwhile (this process's writes): a difference only names a row, whose
  // current values are read again below.
  std::vector<RowChange> differ;
  {
    auto c = cache_->GetDB().reader();
    (void)c->exec("BEGIN");
    auto st = c->prepare(std::string(kRowSelect) + " ORDER BY f.id");
    if (st.err) {
      (void)c->exec("COMMIT");
      return std::nullopt;
    }
    std::vector<std::int64_t> seen;
    std::string buf;
    std::uint32_t cursor = 0;
    bool done = false;
    while (!done) {
      // The lock is taken a batch at a time, so writes wait at most that long.
      std::shared_lock lock(mu_);
      if (!table_) break;
      const Table& t = *table_;
      for (int n = 0; n < 4096; ++n) {
        auto row = st.value.step();
        if (row.err) {
          (void)c->exec("COMMIT");
          return std::nullopt;
        }
        if (!row.value) {
          done = true;
          break;
        }
        RowData r = readRow(st.value);
        seen.push_back(r.id);
        // Both go in id order: the next slot is usually the row's.
        std::uint32_t s = cursor < t.slots() && t.rowid[cursor] == r.id ? cursor : t.find(r.id);
        if (s != kNone) cursor = s + 1;
        if (s == kNone || !t.sameAs(s, r, buf)) differ.push_back({RowChange::Table::Files, r.id});
      }
      if (life_->done()) {
        (void)c->exec("COMMIT");
        return std::nullopt;
      }
    }
    st.value.reset();
    auto history = readHistory(*c, nullptr);
    (void)c->exec("COMMIT");
    std::shared_lock lock(mu_);
    if (!table_) return std::nullopt;
    const Table& t = *table_;
    for (std::uint32_t s = 0; s < t.slots(); ++s)
      if ((t.flags[s] & kAlive) && !std::binary_search(seen.begin(), seen.end(), t.rowid[s]))
        differ.push_back({RowChange::Table::Files, t.rowid[s]});
    std::unordered_map<std::int64_t, const HistoryData*> now;
    for (const auto& h : history) now[h.rowid] = &h;
    for (const auto& [id, h] : now) {
      auto it = t.historyRow.find(id);
      auto points = t.history.find(h->path);
      if (it == t.historyRow.end() || it->second != h->path || points == t.history.end() ||
          points->second != h->points)
        differ.push_back({RowChange::Table::History, id});
    }
    for (const auto& [id, path] : t.historyRow)
      if (!now.count(id)) differ.push_back({RowChange::Table::History, id});
  }
  if (differ.empty() || differ.size() > most) return differ.size();
  auto c = cache_->GetDB().reader();
  std::unique_lock lock(mu_);
  if (!table_) return std::nullopt;
  // Read under the lock: a write of this process that commits meanwhile is
  // applied after this, with its newer values.
  apply(*table_, readBack(*c, differ));
  return differ.size();
}

void SearchEngine::watchOtherWriters() {
  Db& db = cache_->GetDB();
  for (;;) {
    {
      std::unique_lock lock(stateMu_);
      if (stateCv_.wait_for(lock, std::chrono::seconds(3), [&] { return detached_; })) return;
    }
    if (db.feedLost()) {
      logf("[SEARCH ERROR] The search engine lost the index's change feed; searches go to SQLite");
      std::unique_lock lock(mu_);
      table_.reset();
      figures_.loads = 0;
      return;
    }
    std::int64_t version = -1;
    {
      auto w = db.writer();
      auto st = w->prepare("PRAGMA data_version");
      if (st.ok() && st.value.step().value) version = st.value.getInt(0);
    }
    bool changedElsewhere = false;
    std::size_t most = 0;  // rows worth comparing and reading again rather than reloading
    {
      std::unique_lock lock(mu_);
      if (version >= 0 && version != dataVersion_ && !loading_) {
        dataVersion_ = version;
        changedElsewhere = true;
        if (table_ && figures_.loads > 0) most = static_cast<std::size_t>(table_->live) / 10 + 1000;
      }
    }
    if (!changedElsewhere) continue;
    // Another connection committed. Usually it changed a few rows, or none (a
    // statement that rewrote rows with their own values): the table is
    // compared with the index and only the rows that differ are read again.
    // A comparison that cannot finish, or finds much changed, reloads.
    if (most > 0) {
      const auto t0 = std::chrono::steady_clock::now();
      auto changed = refreshNow(most);
      if (changed && *changed <= most) {
        logf("[INFO] Search engine: the index was written from elsewhere; {} rows differed ({:.2f} s)", *changed,
             std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        std::unique_lock lock(mu_);
        ++figures_.refreshes;
        continue;
      }
    }
    {
      std::unique_lock lock(mu_);
      if (loading_) continue;
      loading_ = true;
    }
    logf("[INFO] Search engine: the index was changed from elsewhere; reloading");
    if (loader_.joinable()) loader_.join();
    {
      std::lock_guard lock(stateMu_);
      if (detached_) return;
    }
    loader_ = std::thread([this] { loadNow(); });
  }
}

}  // namespace kestrova
