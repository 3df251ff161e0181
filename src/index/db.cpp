/*
 * Wraps SQLite in layers of loans: a handle lends connections, a connection lends compiled
 * statements, and each loan goes back when its object is destroyed. A statement must therefore be
 * destroyed before the lease it was prepared through. Failures are kept as values: a failed open
 * in the connection, a failed bind in the statement, and both surface later from calls such as
 * prepare, exec or step. writerMu_ guards the writer and the change feed, poolMu_ the idle readers
 * and the closed flag; where both are held, writerMu_ is taken first.
 */
#include "index/db.h"

#include <fmt/format.h>

namespace kestrova {

// ---- Stmt ----

Stmt::Stmt(Stmt&& o) noexcept
    : conn_(o.conn_), st_(o.st_), cached_(o.cached_), bindErr_(std::move(o.bindErr_)) {
  o.st_ = nullptr;
  o.conn_ = nullptr;
}

Stmt& Stmt::operator=(Stmt&& o) noexcept {
  if (this != &o) {
    release();
    conn_ = o.conn_;
    st_ = o.st_;
    cached_ = o.cached_;
    bindErr_ = std::move(o.bindErr_);
    o.st_ = nullptr;
    o.conn_ = nullptr;
  }
  return *this;
}

Stmt::~Stmt() { release(); }

// Resets before handing back: a statement still in the middle of its rows would keep its read
// transaction open, and leftover bindings would reach the next user of the same SQL. A cached
// handle goes back to its connection, a private one is finalized.
void Stmt::release() {
  if (!st_) return;
  sqlite3_reset(st_);
  sqlite3_clear_bindings(st_);
  if (cached_ && conn_) conn_->giveBack(st_);
  else sqlite3_finalize(st_);
  st_ = nullptr;
}

namespace {
Error sqlError(sqlite3* db, int rc) {
  const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return Error::make(msg ? msg : sqlite3_errstr(rc));
}
}  // namespace

// Keeps the first bind error and returns *this, so calls can be chained without checks; step()
// then refuses to run and answers that error.
Stmt& Stmt::bind(int i, std::int64_t v) {
  int rc = sqlite3_bind_int64(st_, i, v);
  if (rc != SQLITE_OK && bindErr_.ok()) bindErr_ = sqlError(sqlite3_db_handle(st_), rc);
  return *this;
}
Stmt& Stmt::bind(int i, double v) {
  int rc = sqlite3_bind_double(st_, i, v);
  if (rc != SQLITE_OK && bindErr_.ok()) bindErr_ = sqlError(sqlite3_db_handle(st_), rc);
  return *this;
}
Stmt& Stmt::bind(int i, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so v may point into a temporary. A view whose
  // data pointer is null binds NULL, not empty text.
  int rc = sqlite3_bind_text64(st_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK && bindErr_.ok()) bindErr_ = sqlError(sqlite3_db_handle(st_), rc);
  return *this;
}
Stmt& Stmt::bindNull(int i) {
  int rc = sqlite3_bind_null(st_, i);
  if (rc != SQLITE_OK && bindErr_.ok()) bindErr_ = sqlError(sqlite3_db_handle(st_), rc);
  return *this;
}

Result<bool> Stmt::step() {
  if (!st_) return Error::make("statement is not prepared");
  if (bindErr_) return bindErr_;
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return sqlError(sqlite3_db_handle(st_), rc);
}

Error Stmt::run() {
  for (;;) {
    auto r = step();
    if (r.err) return r.err;
    if (!r.value) return {};
  }
}

// Also drops a stored bind error, which would otherwise fail each later step(). Parameters are
// NULL again afterwards, so bind them all anew.
void Stmt::reset() {
  if (!st_) return;
  sqlite3_reset(st_);
  sqlite3_clear_bindings(st_);
  bindErr_ = Error();
}

int Stmt::columnCount() const { return sqlite3_column_count(st_); }
bool Stmt::isNull(int c) const { return sqlite3_column_type(st_, c) == SQLITE_NULL; }
std::int64_t Stmt::getInt(int c) const { return sqlite3_column_int64(st_, c); }
double Stmt::getDouble(int c) const { return sqlite3_column_double(st_, c); }
std::string Stmt::getText(int c) const {
  // Ask for the text before its length: sqlite3_column_text may convert the value to UTF-8, and
  // sqlite3_column_bytes then counts the converted bytes. NULL comes out as an empty string.
  auto p = reinterpret_cast<const char*>(sqlite3_column_text(st_, c));
  if (!p) return {};
  return std::string(p, static_cast<size_t>(sqlite3_column_bytes(st_, c)));
}
int Stmt::columnType(int c) const { return sqlite3_column_type(st_, c); }
const char* Stmt::columnName(int c) const { return sqlite3_column_name(st_, c); }

// ---- Conn ----

Conn::Conn(const std::string& path, bool readOnly) {
  if (path.empty()) {
    openErr_ = Error::make("sql: database is closed");
    return;
  }
  // Readers use the same flags and are held to reading by query_only below. NOMUTEX drops SQLite's
  // own per-connection lock, so two threads must not use one connection at once; exclusive leases
  // see to that.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    openErr_ = Error::make(fmt::format("open {}: {}", path,
                                       db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc)));
    sqlite3_close_v2(db_);
    db_ = nullptr;
    return;
  }
  sqlite3_extended_result_codes(db_, 0);
  sqlite3_busy_timeout(db_, Db::kBusyTimeoutMs);
  if (readOnly) {
    sqlite3_exec(db_, "PRAGMA query_only=1;", nullptr, nullptr, nullptr);
  } else {
    // The writer stores whole scans: fewer, larger checkpoints keep the path
    // and full-text b-trees from thrashing. Its staging table
    // (index/upsert.h) stays in memory. It starts with the bulk page cache
    // (useBulkCache); the idle release brings it back to the steady one.
    sqlite3_exec(db_, "PRAGMA wal_autocheckpoint=10000; PRAGMA temp_store=MEMORY;", nullptr, nullptr, nullptr);
    useBulkCache(true);
  }
}

void Conn::useBulkCache(bool bulk) {
  if (!db_ || bulk == bulkCache_) return;
  const std::string pragma = "PRAGMA cache_size=" + std::to_string(bulk ? -kBulkCacheKiB : -kSteadyCacheKiB);
  if (sqlite3_exec(db_, pragma.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) bulkCache_ = bulk;
}

std::int64_t Conn::cacheBytes() const {
  if (!db_) return 0;
  int cur = 0, high = 0;
  if (sqlite3_db_status(db_, SQLITE_DBSTATUS_CACHE_USED, &cur, &high, 0) != SQLITE_OK) return 0;
  return cur;
}

void Conn::releaseMemory() {
  if (db_) sqlite3_db_release_memory(db_);
}

Conn::~Conn() {
  for (auto& [sql, c] : cache_) sqlite3_finalize(c.st);
  if (db_) sqlite3_close_v2(db_);
}

void Conn::giveBack(sqlite3_stmt* st) {
  for (auto& [sql, c] : cache_)
    if (c.st == st) {
      c.inUse = false;
      return;
    }
  sqlite3_finalize(st);
}

// The cache is keyed by the exact SQL text and keeps its entries until the connection closes, so
// pass values as parameters rather than building them into the text. Only the first statement of
// sql is compiled.
Result<Stmt> Conn::prepare(std::string_view sql) {
  if (openErr_) return openErr_;
  std::string key(sql);
  auto it = cache_.find(key);
  if (it != cache_.end() && !it->second.inUse) {
    it->second.inUse = true;
    return Stmt(this, it->second.st, true);
  }
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                              SQLITE_PREPARE_PERSISTENT, &st, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(st);
    return sqlError(db_, rc);
  }
  if (!st) return Error::make("empty statement");
  if (it == cache_.end()) {
    cache_.emplace(std::move(key), Cached{st, true});
    return Stmt(this, st, true);
  }
  // The cached copy is busy (a nested use of the same text): this one is private.
  return Stmt(this, st, false);
}

Error Conn::exec(std::string_view sql) {
  if (openErr_) return openErr_;
  // sqlite3_exec needs a terminating zero, which a view need not have. It stops at the first
  // statement that fails; those before it keep their effect.
  std::string text(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    return Error::make(msg);
  }
  return {};
}

Error Conn::begin() { return exec("BEGIN IMMEDIATE"); }
Error Conn::commit() { return exec("COMMIT"); }
void Conn::rollback() {
  if (inTransaction()) exec("ROLLBACK");
}
bool Conn::inTransaction() const { return db_ && !sqlite3_get_autocommit(db_); }
std::int64_t Conn::changes() const { return db_ ? sqlite3_changes64(db_) : 0; }
std::int64_t Conn::lastInsertRowid() const { return db_ ? sqlite3_last_insert_rowid(db_) : 0; }
Error Conn::lastError() const {
  if (openErr_) return openErr_;
  return Error::make(sqlite3_errmsg(db_));
}

// ---- Lease ----

Lease::Lease(Lease&& o) noexcept : db_(o.db_), conn_(o.conn_), writer_(o.writer_) {
  o.db_ = nullptr;
  o.conn_ = nullptr;
}
Lease& Lease::operator=(Lease&& o) noexcept {
  if (this != &o) {
    release();
    db_ = o.db_;
    conn_ = o.conn_;
    writer_ = o.writer_;
    o.db_ = nullptr;
    o.conn_ = nullptr;
  }
  return *this;
}
Lease::~Lease() { release(); }
// Runs giveBack once per loan: the cleared pointers turn a second call, and the release of a
// moved-from lease, into nothing. For the writer this is what unlocks writerMu_.
void Lease::release() {
  if (db_ && conn_) db_->giveBack(conn_, writer_);
  db_ = nullptr;
  conn_ = nullptr;
}

// ---- Db ----

Result<std::shared_ptr<Db>> Db::open(std::string path) {
  if (sqlite3_initialize() != SQLITE_OK) return Error::make("sqlite3_initialize failed");
  // An empty path is what Conn takes as the sign of a closed handle, so it is refused here.
  if (path.empty()) return Error::make("empty database path");
  return std::make_shared<Db>(std::move(path));
}

Db::~Db() { close(); }

// The mutex is locked by hand and stays locked after the return; giveBack unlocks it, so the lease
// must end on the thread that took it.
Lease Db::writer() {
  writerMu_.lock();
  bool closed;
  {
    std::lock_guard lock(poolMu_);
    closed = closed_;
  }
  // A closed handle lends a throw-away connection that fails with the closed error; giveBack
  // deletes it.
  if (closed) return Lease(this, new Conn("", false), true);
  if (!writerConn_ || writerConn_->broken()) {
    writerConn_ = std::make_unique<Conn>(path_, false);
    if (observer_ && !writerConn_->broken() && installChangeFeed(*writerConn_)) {
      // The observer would miss this connection's writes: it is told it has
      // lost the feed (feedLost) and removed.
      observer_ = nullptr;
      changes_.clear();
      feedLost_ = true;
    }
  }
  return Lease(this, writerConn_.get(), true);
}

namespace {

// kestrova_row_changed(table, rowid), called by the feed's triggers.
void rowChanged(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto* out = static_cast<std::vector<RowChange>*>(sqlite3_user_data(ctx));
  RowChange c;
  c.table = sqlite3_value_int(argv[0]) == 0 ? RowChange::Table::Files : RowChange::Table::History;
  c.rowid = sqlite3_value_int64(argv[1]);
  out->push_back(c);
}

// TEMP triggers live in this connection alone and leave the database file's schema as it is. The
// first argument must match rowChanged: 0 for files, 1 for user_history. An update that moves id 5
// to 9 adds (0, 5) and (0, 9).
constexpr const char* kFeedTriggers =
    "PRAGMA recursive_triggers = ON;"
    "CREATE TEMP TRIGGER IF NOT EXISTS kestrova_feed_files_ai AFTER INSERT ON main.files"
    " BEGIN SELECT kestrova_row_changed(0, new.id); END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS kestrova_feed_files_au AFTER UPDATE ON main.files"
    " BEGIN SELECT kestrova_row_changed(0, old.id), kestrova_row_changed(0, new.id); END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS kestrova_feed_files_ad AFTER DELETE ON main.files"
    " BEGIN SELECT kestrova_row_changed(0, old.id); END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS kestrova_feed_history_ai AFTER INSERT ON main.user_history"
    " BEGIN SELECT kestrova_row_changed(1, new.rowid); END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS kestrova_feed_history_au AFTER UPDATE ON main.user_history"
    " BEGIN SELECT kestrova_row_changed(1, old.rowid), kestrova_row_changed(1, new.rowid); END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS kestrova_feed_history_ad AFTER DELETE ON main.user_history"
    " BEGIN SELECT kestrova_row_changed(1, old.rowid); END;";

constexpr const char* kDropFeedTriggers =
    "DROP TRIGGER IF EXISTS temp.kestrova_feed_files_ai;"
    "DROP TRIGGER IF EXISTS temp.kestrova_feed_files_au;"
    "DROP TRIGGER IF EXISTS temp.kestrova_feed_files_ad;"
    "DROP TRIGGER IF EXISTS temp.kestrova_feed_history_ai;"
    "DROP TRIGGER IF EXISTS temp.kestrova_feed_history_au;"
    "DROP TRIGGER IF EXISTS temp.kestrova_feed_history_ad;";

}  // namespace

Error Db::installChangeFeed(Conn& c) {
  if (c.broken()) return c.openError();
  // SQLite keeps this pointer to changes_; ~Db calls close() first, so the connection is gone
  // before the vector is.
  int rc = sqlite3_create_function_v2(c.raw(), "kestrova_row_changed", 2, SQLITE_UTF8, &changes_,
                                      rowChanged, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return c.lastError();
  if (auto err = c.exec(kFeedTriggers)) {
    (void)c.exec(kDropFeedTriggers);
    return err;
  }
  return {};
}

Error Db::setChangeObserver(ChangeObserver observer) {
  Lease w = writer();  // holds writerMu_
  Conn& c = *w;
  if (!observer) {
    observer_ = nullptr;
    changes_.clear();
    if (!c.broken()) (void)c.exec(kDropFeedTriggers);
    return {};
  }
  if (auto err = installChangeFeed(c)) return err;
  observer_ = std::move(observer);
  feedLost_ = false;
  // Otherwise giving back w would hand the new observer changes made before it was installed.
  changes_.clear();
  return {};
}

Lease Db::reader() {
  {
    std::lock_guard lock(poolMu_);
    if (closed_) return Lease(this, new Conn("", true), false);
    if (!idle_.empty()) {
      Conn* c = idle_.back().release();
      idle_.pop_back();
      return Lease(this, c, false);
    }
  }
  return Lease(this, new Conn(path_, true), false);
}

void Db::giveBack(Conn* c, bool writer) {
  if (writer) {
    if (c->inTransaction()) c->rollback();  // a lease never leaves a transaction open
    if (c->raw()) {
      const auto total = static_cast<std::uint64_t>(sqlite3_total_changes64(c->raw()));
      // Adds just what this lease changed: with 5 already counted and a total of 8, writes_ grows
      // by 3.
      writes_.fetch_add(total - c->countedChanges_, std::memory_order_relaxed);
      c->countedChanges_ = total;
    }
    if (observer_ && !changes_.empty() && c == writerConn_.get()) {
      std::vector<RowChange> changes;
      changes.swap(changes_);
      try {
        observer_(*c, changes);
      } catch (...) {
        // The contract forbids it; the writer must still be given back.
      }
    }
    if (c != writerConn_.get()) delete c;
    writerMu_.unlock();
    return;
  }
  std::unique_ptr<Conn> owned(c);
  std::lock_guard lock(poolMu_);
  // At most 8 readers stay idle. A connection that is not pooled closes when owned is destroyed,
  // which happens after lock has let go, as locals are destroyed in reverse order.
  if (!closed_ && !c->broken() && idle_.size() < 8) idle_.push_back(std::move(owned));
}

Db::Memory Db::memory() {
  Memory m;
  {
    std::lock_guard lock(poolMu_);
    for (const auto& c : idle_) m.readerCacheBytes += c->cacheBytes();
    m.idleReaders = static_cast<int>(idle_.size());
  }
  // std::mutex forbids try_lock on a thread that already owns it, so do not call this while
  // holding a writer lease.
  std::unique_lock w(writerMu_, std::try_to_lock);
  if (w.owns_lock() && writerConn_) m.writerCacheBytes = writerConn_->cacheBytes();
  return m;
}

bool Db::releaseMemory() {
  {
    std::lock_guard lock(poolMu_);
    for (const auto& c : idle_) c->releaseMemory();
  }
  // A writer that is busy is left alone: its holder is writing now, and the
  // next quiet moment releases it.
  std::unique_lock w(writerMu_, std::try_to_lock);
  if (!w.owns_lock()) return false;
  if (writerConn_ && !writerConn_->inTransaction()) {
    writerConn_->useBulkCache(false);
    writerConn_->releaseMemory();
  }
  return true;
}

void Db::close() {
  std::vector<std::unique_ptr<Conn>> idle;
  {
    std::lock_guard lock(poolMu_);
    // The flag goes up first: a thread that gets writerMu_ afterwards finds it set and opens no
    // new writer. The wait below lasts until the current writer lease ends, so its holder must not
    // call close().
    closed_ = true;
    idle.swap(idle_);
  }
  std::lock_guard w(writerMu_);
  writerConn_.reset();
}

}  // namespace kestrova
