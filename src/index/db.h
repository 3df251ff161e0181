// The database handle shared by the whole backend: one SQLite file in
// write-ahead-log mode, one writer connection and a pool of reader connections.
//
// Invariants:
// - At most one thread writes through this handle at a time: `writer()` hands
//   out the single writer connection under a mutex. Readers never wait for it;
//   WAL lets them read beside the writer.
// - Every connection has a busy timeout, so a write that meets another
//   process's (or another handle's) write waits for it instead of failing.
// - Opening is lazy, like a connection pool: creating the handle never touches
//   the file. A connection that cannot be opened makes each of its statements
//   fail with the open error, and the next lease tries to open it again.
// - Statements are prepared once per connection and reused; a `Stmt` resets
//   itself when it goes out of scope.
// - Reader connections are query-only; write through `writer()`.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"

namespace kestrova {

class Conn;

// A prepared statement borrowed from a connection. Columns and parameters
// count from 0 for columns and from 1 for parameters, as in SQLite.
class Stmt {
 public:
  Stmt() = default;
  Stmt(Stmt&& o) noexcept;
  Stmt& operator=(Stmt&& o) noexcept;
  ~Stmt();

  bool valid() const { return st_ != nullptr; }

  Stmt& bind(int i, std::int64_t v);
  Stmt& bind(int i, int v) { return bind(i, static_cast<std::int64_t>(v)); }
  Stmt& bind(int i, double v);
  Stmt& bind(int i, std::string_view v);
  Stmt& bind(int i, const char* v) { return bind(i, std::string_view(v)); }
  Stmt& bind(int i, const std::string& v) { return bind(i, std::string_view(v)); }
  Stmt& bindNull(int i);
  template <class... A>
  Stmt& bindAll(A&&... a) {
    int i = 1;
    (bind(i++, std::forward<A>(a)), ...);
    return *this;
  }

  // One step: a row (true), the end (false), or an error.
  Result<bool> step();
  // Steps to the end; answers the first error.
  Error run();
  // Clears the result state so the statement can be bound and run again.
  void reset();

  int columnCount() const;
  bool isNull(int c) const;
  std::int64_t getInt(int c) const;
  double getDouble(int c) const;
  std::string getText(int c) const;
  int columnType(int c) const;
  const char* columnName(int c) const;

 private:
  friend class Conn;
  Stmt(Conn* conn, sqlite3_stmt* st, bool cached) : conn_(conn), st_(st), cached_(cached) {}
  void release();
  Conn* conn_ = nullptr;
  sqlite3_stmt* st_ = nullptr;
  bool cached_ = false;
  Error bindErr_;
};

class Conn {
 public:
  Conn(const std::string& path, bool readOnly);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // The error of opening the connection, if it failed.
  const Error& openError() const { return openErr_; }
  bool broken() const { return static_cast<bool>(openErr_); }

  Result<Stmt> prepare(std::string_view sql);
  // Runs one or more statements that return no rows.
  Error exec(std::string_view sql);

  Error begin();  // BEGIN IMMEDIATE: takes the file's write lock at once
  Error commit();
  void rollback();
  bool inTransaction() const;

  std::int64_t changes() const;
  std::int64_t lastInsertRowid() const;
  sqlite3* raw() const { return db_; }
  Error lastError() const;

  // The page cache. A writer stores scans with the bulk size and otherwise
  // keeps the steady one; readers keep SQLite's default (about 2 MiB).
  static constexpr int kBulkCacheKiB = 32768;
  static constexpr int kSteadyCacheKiB = 2048;
  void useBulkCache(bool bulk);
  // Bytes the page cache holds now.
  std::int64_t cacheBytes() const;
  // Gives back the cache's unused pages (all of them outside a transaction).
  void releaseMemory();

 private:
  friend class Stmt;
  void giveBack(sqlite3_stmt* st);

  sqlite3* db_ = nullptr;
  Error openErr_;
  struct Cached {
    sqlite3_stmt* st;
    bool inUse;
  };
  std::unordered_map<std::string, Cached> cache_;
  bool bulkCache_ = false;
  friend class Db;
  std::uint64_t countedChanges_ = 0;  // total changes the handle's write count holds
};

class Db;

// A row of `files` or `user_history` that a statement of the writer
// connection inserted, updated or deleted (by rowid; a row whose rowid
// changed is reported under both).
struct RowChange {
  enum class Table : std::uint8_t { Files, History };
  Table table = Table::Files;
  std::int64_t rowid = 0;
};

// The observer of the writer's changes (Db::setChangeObserver). Its contract:
// - When: once per lease of the writer connection during which statements
//   changed rows of `files` or `user_history`, when the lease is given back:
//   after the last commit of the lease (a transaction still open is rolled
//   back first) and before the writer can be leased again. So the observer
//   sees writes one lease at a time, in commit order, and no other write can
//   start until it returns.
// - Where: on the thread that held the lease.
// - What it gets: every rowid a statement touched, in statement order, repeats
//   included, rolled-back changes too (a rollback leaves the row as it was,
//   which reading it shows). It reads the rows' values itself through
//   `writer`, which then sees exactly the committed state; a rowid it cannot
//   find was deleted.
// - What it may do: read through `writer`. It must not write, begin a
//   transaction or lease the writer again (that would deadlock), and must not
//   throw.
// No write escapes it: triggers on both tables report each row, including
// rows removed by a REPLACE conflict (recursive triggers are switched on for
// the writer) and whole-table deletes (which triggers keep row by row).
using ChangeObserver = std::function<void(Conn& writer, const std::vector<RowChange>& changes)>;

// Exclusive use of one connection for as long as the lease lives.
class Lease {
 public:
  Lease() = default;
  Lease(Lease&&) noexcept;
  Lease& operator=(Lease&&) noexcept;
  ~Lease();
  Conn* operator->() const { return conn_; }
  Conn& operator*() const { return *conn_; }

 private:
  friend class Db;
  Lease(Db* db, Conn* conn, bool writer) : db_(db), conn_(conn), writer_(writer) {}
  void release();
  Db* db_ = nullptr;
  Conn* conn_ = nullptr;
  bool writer_ = false;
};

class Db {
 public:
  static constexpr int kBusyTimeoutMs = 10000;

  // Creates the handle for the file at `path` without opening it.
  static Result<std::shared_ptr<Db>> open(std::string path);

  const std::string& path() const { return path_; }

  // The single writer connection; blocks while another thread holds it. Do not
  // ask for it again while holding it.
  Lease writer();
  // A reader connection from the pool (a new one when none is idle).
  Lease reader();

  // Closes every idle connection; later leases reopen.
  void close();

  // The page caches of the idle connections (a writer in use counts 0).
  struct Memory {
    std::int64_t writerCacheBytes = 0;
    std::int64_t readerCacheBytes = 0;
    int idleReaders = 0;
  };
  Memory memory();
  // Gives back the page caches of the idle readers and, unless another
  // thread holds it, of the writer, which also returns to its steady cache
  // size. Never waits for a connection; answers false when the writer was
  // busy and kept its cache.
  bool releaseMemory();
  // Moves with every row the writer connections change (a count, nothing
  // more: compare it with an earlier answer).
  std::uint64_t writes() const { return writes_.load(std::memory_order_relaxed); }

  // Installs the observer of committed changes (an empty function removes
  // it). Fails, leaving no observer, when the tables are missing.
  Error setChangeObserver(ChangeObserver observer);
  // True once the observer was removed because a new writer connection could
  // not carry the feed: from then on writes go unobserved.
  bool feedLost() const { return feedLost_.load(); }

  explicit Db(std::string path) : path_(std::move(path)) {}
  ~Db();

 private:
  friend class Lease;
  void giveBack(Conn* c, bool writer);
  Error installChangeFeed(Conn& c);

  std::string path_;
  // The writer connection and the change feed: only the thread holding
  // writerMu_ touches them (the feed's triggers run inside its statements).
  std::mutex writerMu_;
  std::unique_ptr<Conn> writerConn_;
  ChangeObserver observer_;
  std::vector<RowChange> changes_;
  std::atomic<bool> feedLost_{false};
  std::atomic<std::uint64_t> writes_{0};
  std::mutex poolMu_;
  std::vector<std::unique_ptr<Conn>> idle_;
  bool closed_ = false;
};

}  // namespace kestrova
