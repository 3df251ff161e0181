#include "search/executor.h"

#include <algorithm>
#include <unordered_map>

#include "core/log.h"
#include "core/file_text.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/timefmt.h"
#include "platform/files.h"
#include "search/intent.h"
#include "search/query_builder.h"

namespace kestrova {
namespace {

void bindArgs(Stmt& st, const std::vector<SqlValue>& args) {
  int i = 1;
  for (const auto& a : args) {
    if (const auto* text = std::get_if<std::string>(&a)) st.bind(i++, *text);
    else st.bind(i++, std::get<std::int64_t>(a));
  }
}

// The single number a COUNT query answers.
Result<std::int64_t> countRows(Conn& c, const SqlQuery& q) {
  auto st = c.prepare(q.sql);
  if (st.err) return st.err;
  bindArgs(st.value, q.args);
  auto row = st.value.step();
  if (row.err) return row.err;
  if (!row.value) return Error::make("no row");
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
Error runResultQuery(Conn& c, const SqlQuery& q, std::vector<QueryResultItem>& out,
                     std::unordered_map<std::string, std::string>& snippets, const char* iterLog) {
  auto st = c.prepare(q.sql);
  if (st.err) return st.err;
  bindArgs(st.value, q.args);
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

}  // namespace

std::string GetCategoryStats(Db& db, const std::string& root) {
  const std::string prefix = searchRootPrefix(root);
  auto c = db.reader();
  auto count = [&](const SqlQuery& q) { return countRows(*c, q).value; };  // 0 on failure
  std::int64_t counts[5] = {0, 0, 0, 0, 0};
  const char* order[5] = {"code", "image", "document", "audio", "video"};
  for (int i = 0; i < 5; ++i) counts[i] = count(categoryCountQuery(order[i], prefix));
  std::int64_t folders = count(folderCountQuery(prefix));
  std::int64_t total = count(totalCountQuery(prefix));
  return fmt::format(
      R"({{"total":{},"code":{},"image":{},"document":{},"audio":{},"video":{},"folder":{}}})", total,
      counts[0], counts[1], counts[2], counts[3], counts[4], folders);
}

std::vector<FileInfo> enrichFilePaths(const std::vector<std::string>& paths) {
  std::vector<FileInfo> out;
  out.reserve(paths.size());
  for (const auto& p : paths) {
    auto st = platform::statPath(p);
    if (!st.ok()) continue;
    FileInfo f;
    f.name = baseName(p, kNativeStyle);
    f.path = p;
    f.size = st.value.size;
    f.sizeStr = formatSize(f.size);
    f.modTimeStr = localYmdHm(static_cast<std::time_t>(st.value.modTime));
    f.isDir = st.value.kind == platform::FileKind::Folder;
    f.type = getFileType(p, f.isDir);
    out.push_back(std::move(f));
  }
  return out;
}

namespace {

// Step 1: the slot. Holding it cancels the search that ran before; leaving it
// (on every way out) clears the slot, whichever search's cancel function it
// holds by then.
class SlotHold {
 public:
  SlotHold(SearchSlot slot, const ContextPtr& parent) : slot_(slot) {
    std::lock_guard lock(slot_.mu);
    if (slot_.cancelSearch) slot_.cancelSearch();
    ctx_ = Context::withCancel(parent);
    slot_.searching = true;
    slot_.cancelSearch = [c = ctx_] { c->cancel(); };
  }
  ~SlotHold() {
    std::lock_guard lock(slot_.mu);
    slot_.searching = false;
    slot_.cancelSearch = nullptr;
  }
  SlotHold(const SlotHold&) = delete;
  SlotHold& operator=(const SlotHold&) = delete;

  // This search's own context.
  const ContextPtr& ctx() const { return ctx_; }

 private:
  SearchSlot slot_;
  ContextPtr ctx_;
};

// Step 3: the cards. A statistics question, or a count without any filter,
// answers the statistics card.
bool wantsStatsCard(const QueryIntent& intent) {
  return intent.IsStats || (intent.IsCount && intent.Extension.empty() && intent.Category.empty() &&
                            intent.MinSize == -1 && intent.MaxSize == -1 && intent.ModifiedAfter == 0);
}

FileInfo statsCard(Cache& cache, const std::string& root, const std::string& query) {
  return makeCard("Kestrova Breakdown Statistics", query, 0, GetCategoryStats(cache.GetDB(), root),
                  "Aggregate Card:Stats", "");
}

// What one search asks of the index: its filters and its MATCH value.
struct Plan {
  QueryIntent intent;
  std::string rootPrefix;
  SqlQuery filter;
  std::string match;  // "" for a search without full-text terms
  bool searchContent = false;
};

Plan makePlan(QueryIntent intent, const std::string& root, bool searchContent) {
  Plan p;
  p.rootPrefix = searchRootPrefix(root);
  p.filter = filterClause(intent, p.rootPrefix);
  std::string fts = PrepareSearchQuery(intent.CleanQuery);
  p.match = fts.empty() ? "" : (searchContent ? fts : metadataMatch(fts));
  p.searchContent = searchContent;
  p.intent = std::move(intent);
  return p;
}

Result<FileInfo> countCard(Conn& conn, const Plan& p, const std::string& query) {
  auto count = countRows(conn, countQuery(p.filter, p.match));
  if (count.err) {
    logf("[SEARCH ERROR] Dynamic count failed: {}", count.err.str());
    return count.err;
  }
  const QueryIntent& in = p.intent;
  std::string title;
  if (!in.Extension.empty()) title = fmt::format("Total {} files", asciiUpper(in.Extension));
  else if (!in.Category.empty()) title = fmt::format("Total {} files", capitalize(in.Category));
  else if (in.IsFolder) title = "Total Folders";
  else title = "Total matching files";
  std::string desc = !p.match.empty() ? fmt::format("Matching '{}' with filters", in.CleanQuery)
                                      : fmt::format("Filters applied for query: {}", query);
  return makeCard(title, query, count.value, fmt::format("{} files", count.value), "Aggregate Card:Count",
                  desc);
}

// Step 4: the ranked query with its retries. With full-text terms: the MATCH
// query; when it finds nothing, the same with every AND loosened to OR; when
// that finds nothing either, a match of the stripped name against the
// normalized query. Without terms: the filters alone. Only the first query's
// failure fails the search.
struct Rows {
  std::vector<QueryResultItem> items;
  std::unordered_map<std::string, std::string> snippets;  // path -> snippet
};

Result<Rows> rankedRows(Conn& conn, const Plan& p) {
  Rows rows;
  const std::string& clean = p.intent.CleanQuery;
  if (p.match.empty()) {
    if (auto err = runResultQuery(conn, rankedFilterQuery(p.filter, clean, p.rootPrefix), rows.items,
                                  rows.snippets, "[SEARCH ERROR] Rows iteration error: {}")) {
      logf("[SEARCH ERROR] Dynamic query failed: {}", err.str());
      return err;
    }
    return rows;
  }
  if (auto err = runResultQuery(conn, rankedMatchQuery(p.filter, p.match, p.searchContent, clean, p.rootPrefix),
                                rows.items, rows.snippets, "[SEARCH ERROR] Rows iteration error: {}")) {
    logf("[SEARCH ERROR] Dynamic query failed: {}", err.str());
    return err;
  }
  if (rows.items.empty() && p.match.find(" AND ") != std::string::npos) {
    (void)runResultQuery(conn,
                         rankedMatchQuery(p.filter, loosenMatch(p.match), p.searchContent, clean, p.rootPrefix),
                         rows.items, rows.snippets, "[SEARCH ERROR] Fallback rows iteration error: {}");
  }
  const std::string norm = NormalizeFilename(clean);
  if (rows.items.empty() && !norm.empty()) {
    (void)runResultQuery(conn, rankedNameQuery(p.filter, norm, clean, p.rootPrefix), rows.items,
                         rows.snippets, "[SEARCH ERROR] Stripped fallback rows iteration error: {}");
  }
  return rows;
}

// Step 5: the keyword check. Files are read for the keyword; folders always
// stay, after the files that passed.
Result<std::vector<std::string>> keywordCheck(const ContextPtr& ctx, const Rows& rows,
                                              const std::string& keyword,
                                              const ContentSearchCallback& onProgress) {
  std::vector<std::string> paths;
  if (keyword.empty()) {
    paths.reserve(rows.items.size());
    for (const auto& r : rows.items) paths.push_back(r.Path);
    return paths;
  }
  std::vector<std::string> files, dirs;
  for (const auto& r : rows.items) (r.IsDir ? dirs : files).push_back(r.Path);
  auto found = concurrentContentSearch(ctx, files, lowerUnicode(keyword), onProgress);
  if (found.err) return found.err;
  paths = std::move(found.value);
  paths.insert(paths.end(), dirs.begin(), dirs.end());
  return paths;
}

// Step 6: live data. Size and time come from the disk, not the index; the
// snippets of a content search ride along.
std::vector<FileInfo> withLiveData(const std::vector<std::string>& paths, const Rows& rows) {
  auto infos = enrichFilePaths(paths);
  for (auto& f : infos)
    if (auto it = rows.snippets.find(f.path); it != rows.snippets.end()) f.snippet = it->second;
  return infos;
}

}  // namespace

Result<std::vector<FileInfo>> SearchFromCache(const ContextPtr& ctx, SearchSlot slot, Cache& cache,
                                              const std::string& root, bool searchContent,
                                              const std::string& query, const std::string& keyword,
                                              const ContentSearchCallback& onProgress) {
  SlotHold hold(slot, ctx);                            // 1. the slot
  QueryIntent intent = AnalyzeIntent(query);           // 2. the intent
  if (wantsStatsCard(intent))                          // 3. the cards
    return std::vector<FileInfo>{statsCard(cache, root, query)};
  Plan plan = makePlan(std::move(intent), root, searchContent);

  Rows rows;
  {
    auto conn = cache.GetDB().reader();  // given back before the slow part
    if (plan.intent.IsCount) {
      auto card = countCard(*conn, plan, query);
      if (card.err) return card.err;
      return std::vector<FileInfo>{std::move(card.value)};
    }
    auto ranked = rankedRows(*conn, plan);             // 4. the ranked query and its retries
    if (ranked.err) return ranked.err;
    rows = std::move(ranked.value);
  }
  if (hold.ctx()->done()) return hold.ctx()->err();

  auto paths = keywordCheck(hold.ctx(), rows, keyword, onProgress);  // 5. the keyword check
  if (paths.err) return paths.err;
  return withLiveData(paths.value, rows);              // 6. live data
}

}  // namespace kestrova
