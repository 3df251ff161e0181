// Shared pieces of the index store tests: a temporary folder that removes
// itself, a store opened on a real file inside it, and small helpers that read
// and write the database directly so a test can see (or arrange) exactly what
// is stored.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "index/cache.h"

namespace kestrova::testing {

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/kestrova-index-XXXXXX";
    char* p = ::mkdtemp(tmpl);
    if (!p) ADD_FAILURE() << "mkdtemp failed";
    path_ = p ? p : "";
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// Creates a file of `size` bytes (and its missing parent folders).
inline void writeFile(const std::string& path, std::size_t size) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << std::string(size, 'x');
  ASSERT_TRUE(f.good()) << path;
}

inline void makeDir(const std::string& path) { std::filesystem::create_directories(path); }

inline void setMtime(const std::string& path, std::int64_t sec) {
  struct timespec times[2] = {{static_cast<time_t>(sec), 0}, {static_cast<time_t>(sec), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

inline struct stat statOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

// Runs SQL on the store's writer connection (setup and sabotage only).
inline void execSql(Cache& c, const std::string& sql) {
  auto w = c.GetDB().writer();
  auto err = w->exec(sql);
  ASSERT_TRUE(err.ok()) << sql << ": " << err.str();
}

// The text of every column of every result row, on a reader connection.
template <class... A>
std::vector<std::vector<std::string>> query(Cache& c, const std::string& sql, A&&... args) {
  auto r = c.GetDB().reader();
  auto st = r->prepare(sql);
  EXPECT_TRUE(st.ok()) << sql << ": " << st.err.str();
  if (!st.ok()) return {};
  st.value.bindAll(std::forward<A>(args)...);
  std::vector<std::vector<std::string>> out;
  for (;;) {
    auto row = st.value.step();
    EXPECT_TRUE(row.ok()) << sql << ": " << row.err.str();
    if (!row.ok() || !row.value) break;
    std::vector<std::string> cols;
    for (int i = 0; i < st.value.columnCount(); ++i) cols.push_back(st.value.getText(i));
    out.push_back(std::move(cols));
  }
  return out;
}

template <class... A>
std::int64_t scalar(Cache& c, const std::string& sql, A&&... args) {
  auto rows = query(c, sql, std::forward<A>(args)...);
  EXPECT_EQ(rows.size(), 1u) << sql;
  return rows.empty() ? -999 : std::stoll(rows[0][0]);
}

inline std::int64_t countRows(Cache& c, const std::string& table) {
  return scalar(c, "SELECT count(*) FROM " + table);
}

struct FileRow {
  std::int64_t id = 0;
  std::string path, filename, extension, directory;
  std::int64_t fileSize = 0, modifiedAt = 0, isDir = 0;
  std::string content;
  std::int64_t contentIndexedAt = 0;
  std::string normalizedFilename;
};

inline std::optional<FileRow> rowOf(Cache& c, const std::string& path) {
  auto rows = query(c,
                    "SELECT id, path, filename, extension, directory, file_size, modified_at, "
                    "is_dir, content, content_indexed_at, normalized_filename FROM files "
                    "WHERE path = ?",
                    path);
  if (rows.empty()) return std::nullopt;
  const auto& r = rows[0];
  return FileRow{std::stoll(r[0]), r[1], r[2], r[3], r[4], std::stoll(r[5]),
                 std::stoll(r[6]), std::stoll(r[7]), r[8], std::stoll(r[9]), r[10]};
}

// Row ids that the full-text index finds for a MATCH expression, ascending.
inline std::vector<std::int64_t> match(Cache& c, const std::string& expr) {
  std::vector<std::int64_t> ids;
  for (auto& r : query(c, "SELECT rowid FROM context_search WHERE context_search MATCH ? "
                          "ORDER BY rowid",
                       expr))
    ids.push_back(std::stoll(r[0]));
  return ids;
}

// A store opened on <tmp>/context.db, closed before the folder goes away.
class IndexTest : public ::testing::Test {
 protected:
  void SetUp() override { cache = Cache::openFile(dbPath()); }
  void TearDown() override {
    if (cache) cache->Close();
  }
  std::string dbPath() const { return tmp / "context.db"; }

  TempDir tmp;
  std::shared_ptr<Cache> cache;
};

}  // namespace kestrova::testing
