#include "search/executor.h"

#include <sys/stat.h>

#include <algorithm>
#include <unordered_map>

#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/timefmt.h"
#include "search/intent.h"
#include "search/query_builder.h"

namespace kestrova {
namespace {

const std::vector<std::pair<std::string, std::vector<std::string>>>& categoryTable() {
  static const std::vector<std::pair<std::string, std::vector<std::string>>> table = {
      {"code", {"go", "py", "js", "ts", "jsx", "tsx", "html", "css", "rs", "cpp", "c", "h", "cs",
                "java", "php", "rb", "sh", "bat", "ps1", "sql", "yaml", "yml", "json", "md"}},
      {"image", {"png", "jpg", "jpeg", "gif", "svg", "bmp", "webp", "ico"}},
      {"document", {"pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "txt", "rtf", "odt", "ods",
                    "odp"}},
      {"audio", {"mp3", "wav", "ogg", "m4a", "flac", "aac"}},
      {"video", {"mp4", "mkv", "avi", "mov", "wmv", "flv", "webm"}},
  };
  return table;
}

std::string placeholders(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += i ? ",?" : "?";
  return s;
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// The root as a path prefix: "all" and "all drives" mean the whole index.
std::string rootPrefix(const std::string& root) {
  std::string slash = toSlash(root, kNativeStyle);
  std::string low = asciiLower(slash);
  if (low == "all" || low == "all drives") return {};
  return slash;
}

// A bound value: text or integer.
struct Arg {
  bool isText;
  std::string text;
  std::int64_t num = 0;
};
Arg textArg(std::string s) { return {true, std::move(s), 0}; }
Arg numArg(std::int64_t n) { return {false, {}, n}; }

void bindArgs(Stmt& st, const std::vector<Arg>& args) {
  int i = 1;
  for (const auto& a : args) {
    if (a.isText) st.bind(i++, a.text);
    else st.bind(i++, a.num);
  }
}

std::int64_t countQuery(Conn& c, const std::string& sql, const std::vector<Arg>& args, Error* err) {
  auto st = c.prepare(sql);
  if (st.err) {
    if (err) *err = st.err;
    return 0;
  }
  bindArgs(st.value, args);
  auto row = st.value.step();
  if (row.err || !row.value) {
    if (err) *err = row.err ? row.err : Error::make("no row");
    return 0;
  }
  return st.value.getInt(0);
}

struct QueryResultItem {
  std::string Path;
  bool IsDir = false;
  std::string Snippet;
};

// Runs a result query; rows go to `out`, snippets into `snippets`. Answers the
// error of preparing or starting it; an error that ends the iteration is
// logged with `iterLog` and the rows read so far stay.
Error runResultQuery(Conn& c, const std::string& sql, const std::vector<Arg>& args,
                     std::vector<QueryResultItem>& out,
                     std::unordered_map<std::string, std::string>& snippets,
                     const char* iterLog) {
  auto st = c.prepare(sql);
  if (st.err) return st.err;
  bindArgs(st.value, args);
  bool first = true;
  for (;;) {
    auto row = st.value.step();
    if (row.err) {
      // A failure on the first step is a failure to run the query.
      if (first) return row.err;
      logf(fmt::runtime(iterLog), row.err.str());
      break;
    }
    first = false;
    if (!row.value) break;
    if (st.value.isNull(0)) continue;
    QueryResultItem item;
    item.Path = st.value.getText(0);
    item.IsDir = st.value.getInt(1) == 1;
    item.Snippet = st.value.getText(2);
    if (!item.Snippet.empty()) snippets[item.Path] = item.Snippet;
    out.push_back(std::move(item));
  }
  return {};
}

FileInfo makeCard(const std::string& name, const std::string& query, std::int64_t size,
                  const std::string& sizeStr, const std::string& type, const std::string& icon) {
  FileInfo f;
  f.name = name;
  f.path = "query:" + query;
  f.size = size;
  f.sizeStr = sizeStr;
  f.modTimeStr = localYmdHm(std::time(nullptr));
  f.type = type;
  f.icon = icon;
  return f;
}

std::string upperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

}  // namespace

const std::vector<std::string>& categoryExtensions(const std::string& category) {
  static const std::vector<std::string> none;
  for (const auto& [name, exts] : categoryTable())
    if (name == category) return exts;
  return none;
}

std::string formatSize(std::int64_t n) {
  if (n >= 1073741824) return fmt::format("{:.2f} GB", static_cast<double>(n) / 1073741824);
  if (n >= 1048576) return fmt::format("{:.2f} MB", static_cast<double>(n) / 1048576);
  if (n < 1024) return fmt::format("{} Bytes", n);
  return fmt::format("{:.2f} KB", static_cast<double>(n) / 1024);
}

std::string getFileType(const std::string& path, bool isDir) {
  if (isDir) return "Folder";
  std::string ext;
  for (size_t i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    if (c == '/' || c == '\\') break;
    if (c == '.') {
      ext = lowerUnicode(std::string_view(path).substr(i - 1));
      break;
    }
  }
  static const std::vector<std::pair<std::vector<std::string>, std::string>> kinds = {
      {{".go", ".js", ".py", ".css", ".java", ".html"}, "Source Code File"},
      {{".md", ".txt"}, "Text Document"},
      {{".pdf"}, "PDF Document"},
      {{".png", ".jpg", ".jpeg", ".gif"}, "Image"},
      {{".exe", ".msi"}, "Application"},
      {{".doc", ".docx"}, "Word Document"},
  };
  for (const auto& [exts, type] : kinds)
    if (std::find(exts.begin(), exts.end(), ext) != exts.end()) return type;
  if (ext.empty()) return "File";
  return upperAscii(ext.substr(1)) + " File";
}

std::string capitalize(const std::string& s) {
  if (s.empty()) return s;
  char32_t cp;
  size_t n = decodeUtf8(s, 0, &cp);
  if (n == 0) return s;
  std::string up;
  appendUtf8(up, upperRune(cp));
  return up + s.substr(n);
}

std::string GetCategoryStats(Db& db, const std::string& root) {
  std::string pattern = rootPrefix(root) + "%";
  auto c = db.reader();
  std::int64_t counts[5] = {0, 0, 0, 0, 0};
  const char* order[5] = {"code", "image", "document", "audio", "video"};
  for (int i = 0; i < 5; ++i) {
    const auto& exts = categoryExtensions(order[i]);
    std::vector<Arg> args{textArg(pattern)};
    for (const auto& e : exts) args.push_back(textArg(e));
    counts[i] = countQuery(*c,
                           "SELECT COUNT(*) FROM files WHERE path LIKE ? AND is_dir = 0 AND extension IN (" +
                               placeholders(exts.size()) + ")",
                           args, nullptr);
  }
  std::int64_t folders =
      countQuery(*c, "SELECT COUNT(*) FROM files WHERE path LIKE ? AND is_dir = 1", {textArg(pattern)}, nullptr);
  std::int64_t total =
      countQuery(*c, "SELECT COUNT(*) FROM files WHERE path LIKE ?", {textArg(pattern)}, nullptr);
  return fmt::format(
      R"({{"total":{},"code":{},"image":{},"document":{},"audio":{},"video":{},"folder":{}}})", total,
      counts[0], counts[1], counts[2], counts[3], counts[4], folders);
}

std::vector<FileInfo> enrichFilePaths(const std::vector<std::string>& paths) {
  std::vector<FileInfo> out;
  out.reserve(paths.size());
  for (const auto& p : paths) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) continue;
    FileInfo f;
    f.name = baseName(p, kNativeStyle);
    f.path = p;
    f.size = static_cast<std::int64_t>(st.st_size);
    f.sizeStr = formatSize(f.size);
    f.modTimeStr = localYmdHm(st.st_mtime);
    f.isDir = S_ISDIR(st.st_mode);
    f.type = getFileType(p, f.isDir);
    out.push_back(std::move(f));
  }
  return out;
}

Result<std::vector<FileInfo>> SearchFromCache(const ContextPtr& ctx, SearchSlot slot, Cache& cache,
                                              const std::string& root, bool searchContent,
                                              const std::string& query, const std::string& keyword,
                                              const ContentSearchCallback& onProgress) {
  ContextPtr sctx;
  {
    std::lock_guard lock(slot.mu);
    if (slot.cancelSearch) slot.cancelSearch();
    sctx = Context::withCancel(ctx);
    slot.searching = true;
    slot.cancelSearch = [sctx] { sctx->cancel(); };
  }
  struct ExitProtocol {
    SearchSlot& s;
    ~ExitProtocol() {
      std::lock_guard lock(s.mu);
      s.searching = false;
      s.cancelSearch = nullptr;
    }
  } exitProtocol{slot};

  QueryIntent intent = AnalyzeIntent(query);

  // Statistics card.
  if (intent.IsStats || (intent.IsCount && intent.Extension.empty() && intent.Category.empty() &&
                         intent.MinSize == -1 && intent.MaxSize == -1 && intent.ModifiedAfter == 0)) {
    std::string stats = GetCategoryStats(cache.GetDB(), root);
    return std::vector<FileInfo>{
        makeCard("Kestrova Breakdown Statistics", query, 0, stats, "Aggregate Card:Stats", "")};
  }

  std::string prefix = rootPrefix(root);
  std::vector<std::string> conds{"f.path LIKE ?"};
  std::vector<Arg> args{textArg(prefix + "%")};
  if (intent.IsFolder) {
    conds.push_back("f.is_dir = 1");
  } else if (!intent.Extension.empty() || !intent.Category.empty() || intent.MinSize != -1 ||
             intent.MaxSize != -1) {
    conds.push_back("f.is_dir = 0");
  }
  if (!intent.Extension.empty()) {
    conds.push_back("f.extension = ?");
    args.push_back(textArg(intent.Extension));
  }
  if (!intent.Category.empty()) {
    const auto& exts = categoryExtensions(intent.Category);
    conds.push_back("f.extension IN (" + placeholders(exts.size()) + ")");
    for (const auto& e : exts) args.push_back(textArg(e));
  }
  if (intent.MinSize != -1) {
    conds.push_back("f.file_size >= ?");
    args.push_back(numArg(intent.MinSize));
  }
  if (intent.MaxSize != -1) {
    conds.push_back("f.file_size <= ?");
    args.push_back(numArg(intent.MaxSize));
  }
  if (intent.ModifiedAfter != 0) {
    conds.push_back("f.modified_at >= ?");
    args.push_back(numArg(intent.ModifiedAfter));
  }
  std::string where;
  for (size_t i = 0; i < conds.size(); ++i) where += (i ? " AND " : "") + conds[i];

  std::string fts = PrepareSearchQuery(intent.CleanQuery);
  std::string match = fts.empty() ? "" : (searchContent ? fts : metadataMatch(fts));

  auto conn = cache.GetDB().reader();

  // Count card.
  if (intent.IsCount) {
    Error err;
    std::int64_t count;
    if (!match.empty()) {
      auto a = args;
      a.push_back(textArg(match));
      count = countQuery(*conn,
                         "SELECT COUNT(*) FROM files f JOIN context_search cs ON f.id = cs.rowid WHERE " +
                             where + " AND context_search MATCH ?",
                         a, &err);
    } else {
      count = countQuery(*conn, "SELECT COUNT(*) FROM files f WHERE " + where, args, &err);
    }
    if (err) {
      logf("[SEARCH ERROR] Dynamic count failed: {}", err.str());
      return err;
    }
    std::string title;
    if (!intent.Extension.empty()) title = fmt::format("Total {} files", upperAscii(intent.Extension));
    else if (!intent.Category.empty()) title = fmt::format("Total {} files", capitalize(intent.Category));
    else if (intent.IsFolder) title = "Total Folders";
    else title = "Total matching files";
    std::string desc = !match.empty()
                           ? fmt::format("Matching '{}' with filters", intent.CleanQuery)
                           : fmt::format("Filters applied for query: {}", query);
    return std::vector<FileInfo>{makeCard(title, query, count, fmt::format("{} files", count),
                                          "Aggregate Card:Count", desc)};
  }

  // Result rows.
  std::string norm = NormalizeFilename(intent.CleanQuery);
  std::vector<Arg> rank{textArg(norm), textArg(intent.CleanQuery), textArg(norm), textArg(norm),
                        textArg(norm),  textArg(norm),             textArg(prefix + "%")};
  std::vector<QueryResultItem> rows;
  std::unordered_map<std::string, std::string> snippets;

  if (!match.empty()) {
    std::string select = searchContent
                             ? "f.path, f.is_dir, snippet(context_search, 5, '<mark>', '</mark>', '...', 15)"
                             : "f.path, f.is_dir, ''";
    std::string sql = "SELECT " + select +
                      " FROM files f JOIN context_search cs ON f.id = cs.rowid LEFT JOIN user_history h ON "
                      "f.path = h.file_path WHERE " +
                      where + " AND context_search MATCH ? " + getScoringSQL(searchContent, true) +
                      " LIMIT 1000;";
    auto withMatch = [&](const std::string& m) {
      auto a = args;
      a.push_back(textArg(m));
      a.insert(a.end(), rank.begin(), rank.end());
      return a;
    };
    if (auto err = runResultQuery(*conn, sql, withMatch(match), rows, snippets,
                                  "[SEARCH ERROR] Rows iteration error: {}")) {
      logf("[SEARCH ERROR] Dynamic query failed: {}", err.str());
      return err;
    }
    if (rows.empty() && match.find(" AND ") != std::string::npos) {
      (void)runResultQuery(*conn, sql, withMatch(loosenMatch(match)), rows, snippets,
                           "[SEARCH ERROR] Fallback rows iteration error: {}");
    }
    if (rows.empty() && !norm.empty()) {
      std::string nameSql =
          "SELECT f.path, f.is_dir, '' FROM files f LEFT JOIN user_history h ON f.path = h.file_path WHERE " +
          where +
          " AND REPLACE(REPLACE(REPLACE(REPLACE(LOWER(f.filename), '-', ''), '_', ''), ' ', ''), '.', '') "
          "LIKE '%%' || ? || '%%' " +
          getScoringSQL(false, false) + " LIMIT 1000;";
      auto a = args;
      a.push_back(textArg(norm));
      a.insert(a.end(), rank.begin(), rank.end());
      (void)runResultQuery(*conn, nameSql, a, rows, snippets,
                           "[SEARCH ERROR] Stripped fallback rows iteration error: {}");
    }
  } else {
    std::string sql =
        "SELECT f.path, f.is_dir, '' FROM files f LEFT JOIN user_history h ON f.path = h.file_path WHERE " +
        where + " " + getScoringSQL(false, false) + " LIMIT 1000;";
    auto a = args;
    a.insert(a.end(), rank.begin(), rank.end());
    if (auto err = runResultQuery(*conn, sql, a, rows, snippets, "[SEARCH ERROR] Rows iteration error: {}")) {
      logf("[SEARCH ERROR] Dynamic query failed: {}", err.str());
      return err;
    }
  }
  conn = Lease();  // hand the connection back before the slow part

  if (sctx->done()) return sctx->err();

  std::vector<std::string> paths;
  if (!keyword.empty()) {
    std::vector<std::string> files, dirs;
    for (const auto& r : rows) (r.IsDir ? dirs : files).push_back(r.Path);
    auto found = concurrentContentSearch(sctx, files, lowerUnicode(keyword), onProgress);
    if (found.err) return found.err;
    paths = std::move(found.value);
    paths.insert(paths.end(), dirs.begin(), dirs.end());
  } else {
    paths.reserve(rows.size());
    for (const auto& r : rows) paths.push_back(r.Path);
  }

  auto infos = enrichFilePaths(paths);
  for (auto& f : infos)
    if (auto it = snippets.find(f.path); it != snippets.end()) f.snippet = it->second;
  return infos;
}

}  // namespace kestrova
