#include "search/executor.h"

#include <algorithm>
#include <optional>
#include <thread>
#include <unordered_map>

#include "core/log.h"
#include "core/file_text.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/timefmt.h"
#include "platform/files.h"
#include "search/engine.h"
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

// The statistics card's JSON text.
std::string statsJson(std::int64_t total, const std::int64_t category[5], std::int64_t folders) {
  return fmt::format(
      R"({{"total":{},"code":{},"image":{},"document":{},"audio":{},"video":{},"folder":{}}})", total,
      category[0], category[1], category[2], category[3], category[4], folders);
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
  return statsJson(total, counts, folders);
}

std::vector<FileInfo> enrichFilePaths(const std::vector<std::string>& paths) {
  // Asking the file system is most of the time a long list takes: it is
  // shared out over the processors in contiguous parts, in order.
  std::vector<std::optional<FileInfo>> found(paths.size());
  auto part = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      const std::string& p = paths[i];
      auto st = platform::statBrief(p);
      if (!st.ok()) continue;
      FileInfo f;
      f.name = baseName(p, kNativeStyle);
      f.path = p;
      f.size = st.value.size;
      f.sizeStr = formatSize(f.size);
      f.modTimeStr = localYmdHm(static_cast<std::time_t>(st.value.modTime));
      f.isDir = st.value.kind == platform::FileKind::Folder;
      f.type = getFileType(p, f.isDir);
      found[i] = std::move(f);
    }
  };
  constexpr std::size_t kPerThread = 200;
  const std::size_t threads =
      std::clamp<std::size_t>(paths.size() / kPerThread, 1, std::max(1u, std::thread::hardware_concurrency()));
  {
    std::vector<std::jthread> helpers;
    for (std::size_t k = 1; k < threads; ++k)
      helpers.emplace_back(part, k * paths.size() / threads, (k + 1) * paths.size() / threads);
    part(0, paths.size() / threads);
  }
  std::vector<FileInfo> out;
  out.reserve(paths.size());
  for (auto& f : found)
    if (f) out.push_back(std::move(*f));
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

FileInfo statsCard(Cache& cache, SearchEngine* engine, const std::string& root, const std::string& query) {
  std::string text;
  if (engine) {
    if (auto st = engine->stats(searchRootPrefix(root))) text = statsJson(st->total, st->category, st->folder);
  }
  if (text.empty()) text = GetCategoryStats(cache.GetDB(), root);
  return makeCard("Kestrova Breakdown Statistics", query, 0, text, "Aggregate Card:Stats", "");
}

// What one search asks of the index: its filters and its MATCH value.
struct Plan {
  QueryIntent intent;
  std::string rootPrefix;
  SearchFilter filter;
  SqlQuery where;
  std::vector<std::string> terms;
  std::string match;  // "" for a search without full-text terms
  std::string norm;   // NormalizeFilename of the clean query
  bool searchContent = false;
};

Plan makePlan(QueryIntent intent, const std::string& root, bool searchContent) {
  Plan p;
  p.rootPrefix = searchRootPrefix(root);
  p.filter = searchFilter(intent, p.rootPrefix);
  p.where = filterClause(p.filter);
  p.terms = searchTerms(intent.CleanQuery);
  std::string fts = PrepareSearchQuery(intent.CleanQuery);
  p.match = fts.empty() ? "" : (searchContent ? fts : metadataMatch(fts));
  p.norm = NormalizeFilename(intent.CleanQuery);
  p.searchContent = searchContent;
  p.intent = std::move(intent);
  return p;
}

EngineQuery engineQuery(const Plan& p) {
  EngineQuery q;
  q.filter = p.filter;
  q.clean = p.intent.CleanQuery;
  q.norm = p.norm;
  return q;
}

std::string formatCount(const Plan& p, const std::string& query, std::int64_t count, FileInfo& card) {
  const QueryIntent& in = p.intent;
  std::string title;
  if (!in.Extension.empty()) title = fmt::format("Total {} files", asciiUpper(in.Extension));
  else if (!in.Category.empty()) title = fmt::format("Total {} files", capitalize(in.Category));
  else if (in.IsFolder) title = "Total Folders";
  else title = "Total matching files";
  std::string desc = !p.match.empty() ? fmt::format("Matching '{}' with filters", in.CleanQuery)
                                      : fmt::format("Filters applied for query: {}", query);
  card = makeCard(title, query, count, fmt::format("{} files", count), "Aggregate Card:Count", desc);
  return {};
}

Result<FileInfo> countCard(Conn& conn, SearchEngine* engine, const Plan& p, const std::string& query) {
  std::optional<std::int64_t> n;
  // A content search's count is one MATCH for SQLite (see rankedRowsEngine).
  if (engine && !(p.searchContent && !p.match.empty())) {
    EngineQuery q = engineQuery(p);
    if (!p.match.empty()) {
      q.match = EngineQuery::Match::Terms;
      q.terms = p.terms;
    }
    n = engine->count(q);
  }
  if (!n) {
    auto count = countRows(conn, countQuery(p.where, p.match));
    if (count.err) {
      logf("[SEARCH ERROR] Dynamic count failed: {}", count.err.str());
      return count.err;
    }
    n = count.value;
  }
  FileInfo card;
  formatCount(p, query, *n, card);
  return card;
}

// Step 4: the ranked query with its retries. With full-text terms: the MATCH
// query; when it finds nothing, the same with every AND loosened to OR; when
// that finds nothing either, a match of the stripped name against the
// normalized query. Without terms: the filters alone. Only the first query's
// failure fails the search.
struct Rows {
  RankedRows::Step step = RankedRows::Step::Filters;  // the statement that answered (or was tried last)
  std::vector<QueryResultItem> items;
  std::vector<double> scores;  // the engine's, one per item; none from SQLite
  std::unordered_map<std::string, std::string> snippets;  // path -> snippet
};

// The reference: the ranked SQL run by SQLite.
Result<Rows> rankedRowsSql(Conn& conn, const Plan& p) {
  Rows rows;
  const std::string& clean = p.intent.CleanQuery;
  if (p.match.empty()) {
    if (auto err = runResultQuery(conn, rankedFilterQuery(p.where, clean, p.rootPrefix), rows.items,
                                  rows.snippets, "[SEARCH ERROR] Rows iteration error: {}")) {
      logf("[SEARCH ERROR] Dynamic query failed: {}", err.str());
      return err;
    }
    return rows;
  }
  rows.step = RankedRows::Step::Match;
  if (auto err = runResultQuery(conn, rankedMatchQuery(p.where, p.match, p.searchContent, clean, p.rootPrefix),
                                rows.items, rows.snippets, "[SEARCH ERROR] Rows iteration error: {}")) {
    logf("[SEARCH ERROR] Dynamic query failed: {}", err.str());
    return err;
  }
  if (rows.items.empty() && p.match.find(" AND ") != std::string::npos) {
    rows.step = RankedRows::Step::Loosened;
    (void)runResultQuery(conn,
                         rankedMatchQuery(p.where, loosenMatch(p.match), p.searchContent, clean, p.rootPrefix),
                         rows.items, rows.snippets, "[SEARCH ERROR] Fallback rows iteration error: {}");
  }
  if (rows.items.empty() && !p.norm.empty()) {
    rows.step = RankedRows::Step::NameOnly;
    (void)runResultQuery(conn, rankedNameQuery(p.where, p.norm, clean, p.rootPrefix), rows.items,
                         rows.snippets, "[SEARCH ERROR] Stripped fallback rows iteration error: {}");
  }
  return rows;
}

// The same answer from the engine; nullopt when it leaves the search to SQLite.
std::optional<Rows> rankedRowsEngine(SearchEngine& engine, const Plan& p, const Context* ctx) {
  Rows rows;
  auto take = [&](const std::vector<EngineRow>& found) {
    for (const auto& r : found) {
      rows.items.push_back({r.path, r.isDir, ""});
      rows.scores.push_back(r.score);
    }
  };
  EngineQuery q = engineQuery(p);
  const std::size_t limit = static_cast<std::size_t>(kMaxResults);
  if (p.match.empty()) {
    auto found = engine.rank(q, limit, ctx);
    if (!found) return std::nullopt;
    take(*found);
    return rows;
  }
  // Content searches stay with SQLite: their rows, relevance and snippets
  // all come from the full-text index, and handing its rows over to the
  // engine measured slower than SQLite's own ranking of them.
  if (p.searchContent) return std::nullopt;
  rows.step = RankedRows::Step::Match;
  {
    q.match = EngineQuery::Match::Terms;
    q.terms = p.terms;
    q.relevance = true;
    auto found = engine.rank(q, limit, ctx);
    if (!found) return std::nullopt;
    if (found->empty() && p.terms.size() > 1) {
      rows.step = RankedRows::Step::Loosened;
      q.anyTerm = true;
      found = engine.rank(q, limit, ctx);
      if (!found) return std::nullopt;
    }
    take(*found);
  }
  if (rows.items.empty() && !p.norm.empty()) {
    rows.step = RankedRows::Step::NameOnly;
    q.match = EngineQuery::Match::NameContains;
    q.relevance = false;
    q.hits = nullptr;
    auto found = engine.rank(q, limit, ctx);
    if (!found) return std::nullopt;
    take(*found);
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

namespace {

// Steps 2 to 4: a card, or the ranked rows.
struct Answer {
  std::optional<FileInfo> card;
  Rows rows;
};

Result<Answer> answer(const ContextPtr& ctx, Cache& cache, SearchEngine* engine, const SearchRequest& r) {
  if (auto err = checkQueryLength(r.query)) return err;
  if (engine && !engine->ready()) engine = nullptr;
  Answer a;
  QueryIntent intent = AnalyzeIntent(r.query);  // 2. the intent
  if (wantsStatsCard(intent)) {                 // 3. the cards
    a.card = statsCard(cache, engine, r.root, r.query);
    return a;
  }
  Plan plan = makePlan(std::move(intent), r.root, r.searchContent);
  auto conn = cache.GetDB().reader();
  if (plan.intent.IsCount) {
    auto card = countCard(*conn, engine, plan, r.query);
    if (card.err) return card.err;
    a.card = std::move(card.value);
    return a;
  }
  std::optional<Rows> fromEngine;  // 4. the ranked rows and their retries
  if (engine) fromEngine = rankedRowsEngine(*engine, plan, ctx.get());
  if (fromEngine) {
    a.rows = std::move(*fromEngine);
  } else {
    auto ranked = rankedRowsSql(*conn, plan);
    if (ranked.err) return ranked.err;
    a.rows = std::move(ranked.value);
  }
  return a;
}

}  // namespace

Result<RankedRows> rankedRows(Cache& cache, SearchEngine* engine, const SearchRequest& request) {
  auto a = answer(Context::background(), cache, engine, request);
  if (a.err) return a.err;
  RankedRows out;
  out.step = a.value.rows.step;
  for (const auto& item : a.value.rows.items) out.paths.push_back(item.Path);
  out.scores = a.value.rows.scores;
  if (a.value.card) out.card = a.value.card->sizeStr + " | " + a.value.card->name + " | " + a.value.card->icon;
  return out;
}

Result<std::vector<FileInfo>> runSearch(const ContextPtr& ctx, Cache& cache, SearchEngine* engine,
                                        const SearchRequest& r, const ContentSearchCallback& onProgress) {
  auto a = answer(ctx, cache, engine, r);
  if (a.err) return a.err;
  if (a.value.card) return std::vector<FileInfo>{std::move(*a.value.card)};
  if (ctx->done()) return ctx->err();
  const Rows& rows = a.value.rows;
  auto paths = keywordCheck(ctx, rows, r.keyword, onProgress);  // 5. the keyword check
  if (paths.err) return paths.err;
  return withLiveData(paths.value, rows);  // 6. live data
}

Result<std::vector<FileInfo>> SearchFromCache(const ContextPtr& ctx, SearchSlot slot, Cache& cache,
                                              const std::string& root, bool searchContent,
                                              const std::string& query, const std::string& keyword,
                                              const ContentSearchCallback& onProgress, SearchEngine* engine) {
  // Refused before it can cancel the running search.
  if (auto err = checkQueryLength(query)) return err;
  SlotHold hold(slot, ctx);  // 1. the slot
  return runSearch(hold.ctx(), cache, engine, SearchRequest{root, query, keyword, searchContent}, onProgress);
}

}  // namespace kestrova
