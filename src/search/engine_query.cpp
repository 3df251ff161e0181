// The engine's searches: the WHERE filter, the metadata MATCH on the table's
// tokens, the ranking of query_builder.cpp's getScoringSQL term by term, and
// the bounded top-k, over chunks of the table in parallel.
//
// Scores are computed with the same double operations, in the same order, as
// SQLite evaluates the ranking clause, so equal inputs give bit-equal scores:
// twelve terms added left to right, and bm25 as FTS5 computes it (per phrase:
// idf * ((f * (k1 + 1)) / (f + k1 * (1 - b + b * D / avgdl))), the phrase's
// weighted instance count f summed column by column in token order).
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "core/text.h"
#include "search/engine.h"
#include "search/fts_tokens.h"
#include "search/engine_table.h"
#include "search/sql_text.h"

namespace kestrova {

using namespace engine;

namespace engine {
void parallelFor(ThreadPool* pool, unsigned parallelism, std::size_t chunks,
                 const std::function<void(std::size_t)>& fn);
}

namespace {

constexpr std::size_t kMaxTerms = 64;
// SQLite refuses LIKE patterns longer than this; the engine then leaves the
// search to SQLite, which answers its error.
constexpr std::size_t kMaxLikePattern = 50000;

// The bm25 constants and the metadata columns' weights of the ranking.
constexpr double kK1 = 1.2;
constexpr double kB = 0.75;
constexpr double kNameWeight = 10.0, kExtWeight = 2.0, kDirWeight = 0.01, kCategoryWeight = 1.0,
                 kPriorityWeight = 1.0;

// ---- Tokens and terms ----

struct Term {
  std::string text;
  std::uint32_t bit = 0;   // tokenBit of its first character
  std::uint16_t pair = 0;  // pairBit of its first two (0 for a one-character term)
  std::uint16_t tri = 0;   // triBit of its first three (0 for a shorter term)
};

bool startsWith(const char* s, std::size_t n, const std::string& t) {
  return n >= t.size() && std::memcmp(s, t.data(), t.size()) == 0;
}

// Lower-cased ASCII bytes equal to a term (which is lower-case letters and
// digits, so equality also proves the bytes are token characters).
bool startsWithFolded(const char* s, std::size_t n, const std::string& t) {
  if (n < t.size()) return false;
  for (std::size_t k = 0; k < t.size(); ++k) {
    auto c = static_cast<unsigned char>(s[k]);
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
    if (c != static_cast<unsigned char>(t[k])) return false;
  }
  return true;
}

// Calls fn(tokenStart, bytesLeft) for each token of a folded token string.
template <class F>
void eachFoldedToken(std::string_view toks, F&& fn) {
  std::size_t i = 0;
  while (i < toks.size()) {
    std::size_t end = toks.find('\0', i);
    if (end == std::string_view::npos) end = toks.size();
    fn(toks.data() + i, end - i);
    i = end + 1;
  }
}

// isAsciiTokenChar as a table.
struct TokenChars {
  bool is[256] = {};
  constexpr TokenChars() {
    for (int c = 0; c < 256; ++c) is[c] = isAsciiTokenChar(static_cast<unsigned char>(c));
  }
};
constexpr TokenChars kTokenChars;

// Calls fn(tokenStart, bytesLeftInName) for each token start of an ASCII name
// (token bytes are not folded; startsWithFolded folds them).
template <class F>
void eachAsciiToken(std::string_view name, F&& fn) {
  bool in = false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const bool tok = kTokenChars.is[static_cast<unsigned char>(name[i])];
    if (tok && !in) fn(name.data() + i, name.size() - i);
    in = tok;
  }
}

std::uint64_t foldedMask(std::string_view toks, const std::vector<Term>& terms) {
  std::uint64_t m = 0;
  eachFoldedToken(toks, [&](const char* s, std::size_t n) {
    for (std::size_t i = 0; i < terms.size(); ++i)
      if (startsWith(s, n, terms[i].text)) m |= 1ull << i;
  });
  return m;
}

void foldedCounts(std::string_view toks, const std::vector<Term>& terms, std::uint16_t* counts) {
  eachFoldedToken(toks, [&](const char* s, std::size_t n) {
    for (std::size_t i = 0; i < terms.size(); ++i)
      if (startsWith(s, n, terms[i].text)) ++counts[i];
  });
}

// ---- Per-search preparation ----

struct Prepared {
  const Table& t;
  const EngineQuery& q;

  // WHERE f.path LIKE pattern (pattern = root prefix + "%").
  std::string pattern;
  std::string literal;  // the pattern without its final '%' when isPrefix
  bool isPrefix = true;
  std::vector<std::uint8_t> dirWhere;  // 0 no row, 1 every row, 2 look at the row's path
  std::vector<std::uint8_t> dirUnder;  // f.directory LIKE pattern (ranking term 10)
  // Per folder, for baseBound: terms 8 and 10 of its rows, and term 9 of its
  // rows whose name holds no separator (20 where the count is not exact).
  std::vector<double> dirTerms, dirDepth;
  std::vector<std::uint8_t> extOk;     // extension and category filters

  // MATCH terms.
  std::vector<Term> terms;
  std::uint64_t full = 0;
  std::uint32_t anyBits = 0;
  std::vector<std::uint64_t> dirMask, extMask;
  std::vector<std::uint16_t> dirCount, extCount;  // [id * terms + i], for relevance

  Prepared(const Table& table, const EngineQuery& query) : t(table), q(query) {}
};

bool prepareWhere(Prepared& p) {
  const Table& t = p.t;
  p.pattern = p.q.filter.rootPrefix + "%";
  if (p.pattern.size() > kMaxLikePattern) return false;
  p.isPrefix = sqltext::isPrefixPattern(p.pattern);
  const std::size_t nd = t.dirs.size();
  p.dirWhere.assign(nd, 0);
  p.dirUnder.assign(nd, 0);
  if (p.isPrefix) {
    p.literal = p.pattern.substr(0, p.pattern.size() - 1);
    // A folder's text begins with its parent's, so a parent that settled the
    // prefix settles it for its children; only the folders around the root's
    // own level are read whole.
    std::vector<std::uint8_t> headState(nd), fullState(nd);  // Prefix values
    std::string buf;
    for (std::uint32_t d = 0; d < nd; ++d) {
      const std::uint32_t par = t.dirs.parent[d];
      auto settledBy = [&](const std::vector<std::uint8_t>& st) {
        return par != kNone && st[par] != static_cast<std::uint8_t>(sqltext::Prefix::NeedMore);
      };
      if (settledBy(fullState)) {
        fullState[d] = fullState[par];
        headState[d] = fullState[par];
      } else {
        buf.clear();
        t.dirs.appendText(d, buf);
        fullState[d] = static_cast<std::uint8_t>(sqltext::likePrefix(p.literal, buf));
        if (!t.dirs.endsInSlash[d]) buf.push_back('/');
        headState[d] = static_cast<std::uint8_t>(sqltext::likePrefix(p.literal, buf));
      }
      p.dirUnder[d] = fullState[d] == static_cast<std::uint8_t>(sqltext::Prefix::Match);
      switch (static_cast<sqltext::Prefix>(headState[d])) {
        case sqltext::Prefix::Match: p.dirWhere[d] = 1; break;
        case sqltext::Prefix::NoMatch: p.dirWhere[d] = 0; break;
        case sqltext::Prefix::NeedMore: p.dirWhere[d] = 2; break;
      }
    }
  } else {
    // A '%' inside the root: LIKE on every folder and every path.
    std::string buf;
    for (std::uint32_t d = 0; d < nd; ++d) {
      buf.clear();
      t.dirs.appendText(d, buf);
      p.dirUnder[d] = sqltext::like(p.pattern, buf);
      p.dirWhere[d] = 2;
    }
  }

  p.dirTerms.resize(nd);
  p.dirDepth.resize(nd);
  for (std::uint32_t d = 0; d < nd; ++d) {
    p.dirTerms[d] = (t.dirs.noise[d] ? -500000.0 : 0.0) + (p.dirUnder[d] ? 5.0 : 0.0);
    p.dirDepth[d] = t.dirs.sepExact[d]
                        ? 20.0 / static_cast<double>(t.dirs.separators[d] + (t.dirs.endsInSlash[d] ? 0 : 1) + 1)
                        : 20.0;
  }

  const SearchFilter& f = p.q.filter;
  const std::size_t ne = t.exts.size();
  p.extOk.assign(ne, 1);
  if (!f.extension.empty())
    for (std::size_t e = 0; e < ne; ++e) p.extOk[e] = p.extOk[e] && t.exts.text[e] == f.extension;
  if (!f.category.empty()) {
    const auto& list = categoryExtensions(f.category);
    for (std::size_t e = 0; e < ne; ++e)
      p.extOk[e] = p.extOk[e] && std::find(list.begin(), list.end(), t.exts.text[e]) != list.end();
  }
  return true;
}

bool prepareTerms(Prepared& p) {
  const Table& t = p.t;
  if (p.q.match != EngineQuery::Match::Terms) return true;
  if (p.q.terms.empty() || p.q.terms.size() > kMaxTerms) return false;
  for (const auto& s : p.q.terms) {
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    Term term{s, s.empty() ? 0u : tokenBit(at(0)), s.size() < 2 ? std::uint16_t{0} : pairBit(at(0), at(1)),
              s.size() < 3 ? std::uint16_t{0} : triBit(at(0), at(1), at(2))};
    p.terms.push_back(term);
    p.anyBits |= term.bit;
  }
  const std::size_t nt = p.terms.size();
  p.full = nt == 64 ? ~0ull : (1ull << nt) - 1;
  const std::size_t nd = t.dirs.size(), ne = t.exts.size();
  p.dirMask.assign(nd, 0);
  p.extMask.assign(ne, 0);
  const bool counts = p.q.relevance;
  if (counts) {
    p.dirCount.assign(nd * nt, 0);
    p.extCount.assign(ne * nt, 0);
  }
  for (std::uint32_t d = 0; d < nd; ++d) {
    const std::uint32_t par = t.dirs.parent[d];
    // Only a folder with a token that begins like some term is read.
    const bool may = t.dirs.compFirst[d] & p.anyBits;
    std::uint64_t m = par == kNone ? 0 : p.dirMask[par];
    if (may) m |= foldedMask(t.dirs.compTokens[d], p.terms);
    p.dirMask[d] = m;
    if (counts) {
      std::uint16_t* c = &p.dirCount[d * nt];
      if (par != kNone) std::memcpy(c, &p.dirCount[par * nt], nt * sizeof(std::uint16_t));
      if (may) foldedCounts(t.dirs.compTokens[d], p.terms, c);
    }
  }
  for (std::uint32_t e = 0; e < ne; ++e) {
    p.extMask[e] = foldedMask(t.exts.tokens[e], p.terms);
    if (counts) foldedCounts(t.exts.tokens[e], p.terms, &p.extCount[e * nt]);
  }
  return true;
}

// ---- Per-row tests ----

std::string_view rowPath(const Table& t, std::uint32_t s, std::string& buf) {
  if (const Special* sp = t.specialOf(s); sp && sp->path) return *sp->path;
  buf.clear();
  t.dirs.appendText(t.dir[s], buf);
  if (!t.dirs.endsInSlash[t.dir[s]]) buf.push_back('/');
  buf += t.name(s);
  return buf;
}

bool passesWhere(const Prepared& p, std::uint32_t s, std::string& buf) {
  const Table& t = p.t;
  const std::uint8_t f = t.flags[s];
  const SearchFilter& flt = p.q.filter;
  if (flt.kind == SearchFilter::Kind::FoldersOnly && !(f & kDir)) return false;
  if (flt.kind == SearchFilter::Kind::FilesOnly && (f & (kDir | kOddDir))) return false;
  if (!p.extOk[t.ext[s]]) return false;
  const Special* sp = (f & kSpecial) ? t.specialOf(s) : nullptr;
  if (flt.minSize != -1 && ((sp && sp->sizeNull) || t.sizeOf(s) < flt.minSize)) return false;
  if (flt.maxSize != -1 && ((sp && sp->sizeNull) || t.sizeOf(s) > flt.maxSize)) return false;
  if (flt.modifiedAfter != 0 && ((sp && sp->mtimeNull) || t.mtimeOf(s) < flt.modifiedAfter)) return false;
  std::uint8_t w = t.flags[s] & kSpecial && sp && sp->path ? 2 : p.dirWhere[t.dir[s]];
  if (w == 0) return false;
  if (w == 2) {
    std::string_view path = rowPath(t, s, buf);
    bool ok = p.isPrefix ? sqltext::likePrefix(p.literal, path) == sqltext::Prefix::Match
                         : sqltext::like(p.pattern, path);
    if (!ok) return false;
  }
  return true;
}

std::uint64_t nameMask(const Prepared& p, std::uint32_t s) {
  const Table& t = p.t;
  const std::uint32_t sig = t.sig[s];
  if (!(sig & p.anyBits)) return 0;
  const std::uint16_t pair = t.pairSig[s];
  const std::uint16_t tri = t.triSig[s];
  // The terms this name's signatures leave possible.
  std::uint64_t possible = 0;
  for (std::size_t i = 0; i < p.terms.size(); ++i)
    if ((sig & p.terms[i].bit) && (pair & p.terms[i].pair) == p.terms[i].pair && (tri & p.terms[i].tri) == p.terms[i].tri)
      possible |= 1ull << i;
  if (!possible) return 0;
  if (t.flags[s] & kFolded) return foldedMask(t.foldedName(s), p.terms);
  std::uint64_t m = 0;
  const std::string_view name = t.name(s);
  eachAsciiToken(name, [&](const char* at, std::size_t n) {
    for (std::size_t i = 0; i < p.terms.size(); ++i)
      if (((possible >> i) & 1) && startsWithFolded(at, n, p.terms[i].text)) m |= 1ull << i;
  });
  return m;
}

std::uint64_t termMask(const Prepared& p, std::uint32_t s) {
  const Table& t = p.t;
  std::uint64_t m = p.dirMask[t.dir[s]] | p.extMask[t.ext[s]];
  if ((m & p.full) != p.full) m |= nameMask(p, s);
  if (t.flags[s] & kSpecial) {
    const Special* sp = t.specialOf(s);
    if (sp && !sp->categoryTokens.empty()) m |= foldedMask(sp->categoryTokens, p.terms);
    if (sp && !sp->priorityTokens.empty()) m |= foldedMask(sp->priorityTokens, p.terms);
  }
  return m;
}

// The name with '-', '_', ' ' and '.' removed and ASCII letters lowered
// equals `norm` (the ranking's base-name test).
bool strippedEquals(std::string_view s, std::string_view norm) {
  std::size_t j = 0;
  for (char ch : s) {
    if (ch == '-' || ch == '_' || ch == ' ' || ch == '.') continue;
    char c = ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + 32) : ch;
    if (j >= norm.size() || norm[j] != c) return false;
    ++j;
  }
  return j == norm.size();
}

// The name-only retry: the stripped, lowered name contains `norm` (letters
// and digits only, so ASCII case folding is all LIKE adds). Each place where
// the name holds norm's first character is tried in turn, stepping over the
// stripped characters.
bool strippedContains(std::string_view s, std::string_view norm) {
  if (s.size() < norm.size()) return false;
  auto fold = [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + 32) : ch; };
  auto stripped = [](char ch) { return ch == '-' || ch == '_' || ch == ' ' || ch == '.'; };
  const char first = norm[0];
  for (std::size_t i = 0; i + norm.size() <= s.size(); ++i) {
    if (fold(s[i]) != first) continue;
    std::size_t j = 1, k = i + 1;
    while (j < norm.size() && k < s.size()) {
      if (stripped(s[k])) {
        ++k;
        continue;
      }
      if (fold(s[k]) != norm[j]) break;
      ++j;
      ++k;
    }
    if (j == norm.size()) return true;
  }
  return false;
}

// The character of `norm` that names hold least often (by the letters' usual
// frequency), which the name-only retry looks for before it strips a name.
// With `other`, the rarest character besides that one (the first itself
// when norm holds no other).
unsigned char rarestChar(std::string_view norm, unsigned char other = 0) {
  // Digits count as common (dates and numbers fill names); so does 'x'
  // (docx, xlsx, pptx).
  static constexpr std::string_view kByFrequency = "etaoins0123456789rhldcpxumfgwybvkjqz";
  unsigned char best = 0;
  std::size_t rank = 0;
  for (char ch : norm) {
    if (static_cast<unsigned char>(ch) == other) continue;
    const auto at = kByFrequency.find(ch);
    const std::size_t r = at == std::string_view::npos ? 0 : at;
    if (!best || r > rank) rank = r, best = static_cast<unsigned char>(ch);
  }
  return best ? best : other;
}

// Whether `s` may hold `c` (a lower-case ASCII letter or digit) in either
// case; a few other bytes pass too, which the full test then turns down.
bool mayHold(std::string_view s, unsigned char c) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  const std::uint64_t pattern = kOnes * c;
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {  // eight bytes at a time: a zero byte of w marks c
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    w = (w | (kOnes * 0x20)) ^ pattern;
    if ((w - kOnes) & ~w & kHigh) return true;
  }
  for (; i < s.size(); ++i)
    if ((static_cast<unsigned char>(s[i]) | 0x20) == c) return true;
  return false;
}

// LENGTH(path) - LENGTH(path without '/' and '\\'): the separators, counted
// in SQLite's characters (which only differs from a byte count for bytes that
// are not UTF-8).
std::int64_t separatorChars(std::string_view path) {
  std::string stripped;
  stripped.reserve(path.size());
  for (char c : path)
    if (c != '/' && c != '\\') stripped.push_back(c);
  return sqltext::charLength(path) - sqltext::charLength(stripped);
}

bool isNoisePath(std::string_view path) {
  for (std::string_view pat : {"%/__pycache__/%", "%/node_modules/%", "%/.git/%", "%/.venv/%"})
    if (sqltext::like(pat, path)) return true;
  return false;
}

struct Scratch {
  std::string path, norm;
  std::vector<std::uint16_t> counts;
};

// bm25 over the metadata columns, as FTS5 computes it.
double relevance(const Prepared& p, std::uint32_t s, const std::vector<double>& idf, double avgdl,
                 Scratch& x) {
  const Table& t = p.t;
  const std::size_t nt = p.terms.size();
  x.counts.assign(nt, 0);
  if (t.flags[s] & kFolded) {
    foldedCounts(t.foldedName(s), p.terms, x.counts.data());
  } else {
    eachAsciiToken(t.name(s), [&](const char* at, std::size_t n) {
      for (std::size_t i = 0; i < nt; ++i)
        if (startsWithFolded(at, n, p.terms[i].text)) ++x.counts[i];
    });
  }
  const Special* sp = t.specialOf(s);
  const std::uint16_t* dc = &p.dirCount[t.dir[s] * nt];
  const std::uint16_t* ec = &p.extCount[t.ext[s] * nt];
  const double D = static_cast<double>(t.tokensOf(s));
  double score = 0.0;
  for (std::size_t i = 0; i < nt; ++i) {
    double f = 0.0;
    for (int k = 0; k < x.counts[i]; ++k) f += kNameWeight;
    for (int k = 0; k < ec[i]; ++k) f += kExtWeight;
    for (int k = 0; k < dc[i]; ++k) f += kDirWeight;
    if (sp && !sp->categoryTokens.empty()) {
      std::uint16_t c = 0;
      foldedCounts(sp->categoryTokens, {p.terms[i]}, &c);
      for (int k = 0; k < c; ++k) f += kCategoryWeight;
    }
    if (sp && !sp->priorityTokens.empty()) {
      std::uint16_t c = 0;
      foldedCounts(sp->priorityTokens, {p.terms[i]}, &c);
      for (int k = 0; k < c; ++k) f += kPriorityWeight;
    }
    score += idf[i] * ((f * (kK1 + 1.0)) / (f + kK1 * (1 - kB + kB * D / avgdl)));
  }
  return score;
}

// NormalizeFilename(name) into `out`, without allocating once `out` has
// grown: ASCII names are read byte by byte, the others go the long way.
// Answers whether the name is ASCII.
bool normalizeInto(std::string_view name, std::string& out) {
  if (out.size() < name.size()) out.resize(std::max<std::size_t>(name.size(), 256));
  char* w = out.data();
  for (char ch : name) {
    auto b = static_cast<unsigned char>(ch);
    if (b >= 0x80) {
      out = NormalizeFilename(name);
      return false;
    }
    if (b >= 'A' && b <= 'Z') *w++ = static_cast<char>(b + 32);
    else if ((b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')) *w++ = static_cast<char>(b);
  }
  out.resize(static_cast<std::size_t>(w - out.data()));
  return true;
}

// A bound from above of baseScore, read without the name, or +infinity for
// the rows whose normalized name is not NormalizeFilename(name). For the
// others the name tests are settled from the name's `lead` (the first two
// characters of its normalized form) and `normLen` (that form's length),
// with the implications baseScore states (terms 1 and 2 need term 5; term 2
// needs term 4):
// - term 5 (prefix) fails when the lead differs from the normalized query;
// - term 4 (equality) needs normLen to be the query's length;
// - term 1 needs the base name's letters and digits to be the query's: the
//   base drops LENGTH(extension) + 1 characters of the name, so normLen is
//   at most that many above the query's length (equal without extension).
// Terms 3 and 7 to 11 are the row's own; term 9 exact when the separators of
// the path are the folder's and one more (names without separators).
//
// With `nameless`, the caller has seen that the name (ASCII, as normLen is
// known) lacks a character of the normalized query: no name term holds.
double baseBound(const Prepared& p, std::uint32_t s, bool nameless = false) {
  constexpr double kOpen = std::numeric_limits<double>::infinity();
  const Table& t = p.t;
  const std::uint8_t f = t.flags[s];
  if (f & kSpecial) return kOpen;
  // Terms 3 and 8 to 11, the row's own, plus room for the score's rounding
  // (it adds the same terms in another order).
  const auto withOwnTerms = [&](double bound) {
    const std::uint32_t d = t.dir[s];
    if ((f & kDir) || t.exts.launcher[t.ext[s]]) bound += 500000.0;
    bound += p.dirTerms[d] + ((f & kPlainName) ? p.dirDepth[d] : 20.0);
    if (f & kHistory) bound += t.historyPoints.at(t.rowid[s]);
    return bound + 1e-6 + std::abs(bound) * 1e-12;
  };
  if (nameless) return withOwnTerms(0.0);
  const std::string& norm = p.q.norm;
  const std::size_t n = norm.size();
  const std::uint16_t lead = t.lead[s];
  const auto l0 = static_cast<unsigned char>(lead & 0xFF), l1 = static_cast<unsigned char>(lead >> 8);
  bool prefix = true;  // term 5 possible
  if (n > 0) {
    if (l0 == kLeadUnknown) return kOpen;
    prefix = l0 == static_cast<unsigned char>(norm[0]) &&
             (n == 1 || l1 == kLeadUnknown || l1 == static_cast<unsigned char>(norm[1]));
  }
  const bool isDir = f & kDir;
  const std::uint32_t e = t.ext[s];
  const std::uint8_t len = t.normLen[s];
  const bool lenKnown = len != kNormLenUnknown;
  const bool equal = prefix && (!lenKnown || len == n);  // terms 4 and 2 possible
  bool base = prefix && !lenKnown;                       // term 1 possible
  if (prefix && lenKnown) {
    if (isDir || t.exts.text[e].empty()) base = len == n;
    else base = len >= n && static_cast<std::int64_t>(len - n) <= t.exts.charLength[e] + 1;
  }
  double bound = 0.0;
  if (base) bound += 1000000.0;
  if (equal) bound += 900000.0 + 300000.0;
  if (prefix) bound += 100000.0;
  bound += 20000.0 + (isDir ? 10000.0 : 0.0);
  return withOwnTerms(bound);
}

// Terms 1 to 11 of the ranking clause of getScoringSQL for one row, added in
// the clause's order; the score is this plus term 12 (the relevance).
//
// The name tests are taken in the order that lets the cheap ones settle the
// dear ones, for rows whose normalized name is NormalizeFilename(name):
// - term 2 (the name equals the clean query, ASCII letters folded) implies
//   term 4: both sides then normalize alike;
// - term 1 (the base name without '-', '_', ' ', '.' equals the normalized
//   query, which holds only ASCII letters and digits) implies term 5: the
//   base is then ASCII and a leading part of the name, so the normalized name
//   begins with the normalized query.
double baseScore(const Prepared& p, std::uint32_t s, Scratch& x) {
  const Table& t = p.t;
  const std::uint8_t f = t.flags[s];
  const std::string_view name = t.name(s);
  const std::uint32_t e = t.ext[s];
  const std::uint32_t d = t.dir[s];
  const Special* sp = (f & kSpecial) ? t.specialOf(s) : nullptr;
  const std::string& norm = p.q.norm;
  const bool isDir = f & kDir;

  bool c4 = false, c5 = false, c6 = false;
  bool derived = true;  // the normalized name is NormalizeFilename(name)
  bool ascii = false;
  if (sp && sp->normalizedNull) {
    derived = false;  // NULL compares as neither equal nor LIKE
  } else if (sp && sp->normalized) {
    derived = false;
    const std::string& n = *sp->normalized;
    c4 = n == norm;
    c5 = sqltext::likePrefix(norm, n) == sqltext::Prefix::Match;
    c6 = sqltext::like("%" + norm + "%", n);
  } else {
    ascii = normalizeInto(name, x.norm);
    c5 = x.norm.compare(0, norm.size(), norm) == 0;
    c4 = c5 && x.norm.size() == norm.size();
    c6 = c5 || x.norm.find(norm) != std::string::npos;
  }
  bool c1 = false;
  if (c5 || !derived) {
    std::string_view base = name;
    if (!isDir && !t.exts.text[e].empty()) {
      // SUBSTR(filename, 1, LENGTH(filename) - LENGTH(extension) - 1): in
      // an ASCII name characters are bytes.
      const std::int64_t keep = (ascii ? static_cast<std::int64_t>(name.size()) : sqltext::charLength(name)) -
                                t.exts.charLength[e] - 1;
      base = ascii ? name.substr(0, static_cast<std::size_t>(std::clamp<std::int64_t>(keep, 0, name.size())))
                   : sqltext::leadingChars(name, keep);
    }
    c1 = strippedEquals(base, norm);
  }
  const bool c2 = (c4 || !derived) && equalFoldAscii(name, p.q.clean);
  const bool c3 = isDir || t.exts.launcher[e];
  const bool c7 = isDir && c6;

  bool noise;
  std::int64_t seps = -1;
  if (sp && sp->path) {
    noise = isNoisePath(*sp->path);
    seps = separatorChars(*sp->path);
  } else {
    noise = t.dirs.noise[d];
    if (t.dirs.sepExact[d] && (f & kPlainName)) {
      seps = t.dirs.separators[d] + (t.dirs.endsInSlash[d] ? 0 : 1);
    } else if (t.dirs.sepExact[d] && !(name.size() && (static_cast<unsigned char>(name[0]) & 0xC0) == 0x80)) {
      std::int64_t n = t.dirs.separators[d] + (t.dirs.endsInSlash[d] ? 0 : 1);
      bool afterSep = false;
      for (char c : name) {
        const bool sep = c == '/' || c == '\\';
        if (afterSep && (static_cast<unsigned char>(c) & 0xC0) == 0x80) {
          n = -1;
          break;
        }
        n += sep;
        afterSep = sep;
      }
      seps = n;
    }
    if (seps < 0) seps = separatorChars(rowPath(t, s, x.path));
  }
  const double history = (f & kHistory) ? t.historyPoints.at(t.rowid[s]) : 0.0;

  double score = 0.0;
  score += c1 ? 1000000.0 : 0.0;
  score += c2 ? 900000.0 : 0.0;
  score += c3 ? 500000.0 : 0.0;
  score += c4 ? 300000.0 : 0.0;
  score += c5 ? 100000.0 : 0.0;
  score += c6 ? 20000.0 : 0.0;
  score += c7 ? 10000.0 : 0.0;
  score += noise ? -500000.0 : 0.0;
  score += 20.0 / static_cast<double>(seps + 1);
  score += p.dirUnder[d] ? 5.0 : 0.0;
  score += history;
  return score;
}

struct Scored {
  double score;
  std::int64_t rowid;
  std::uint32_t slot;
};
// Better first: higher score, then the lower rowid (any order is right among
// equal scores; this one is stable from run to run).
bool better(const Scored& a, const Scored& b) {
  return a.score > b.score || (a.score == b.score && a.rowid < b.rowid);
}

// Keeps the best `limit` of what it is offered.
struct TopK {
  explicit TopK(std::size_t limit) : limit(limit) {}
  void offer(const Scored& s) {
    if (limit == 0) return;
    if (heap.size() < limit) {
      heap.push_back(s);
      std::push_heap(heap.begin(), heap.end(), better);
    } else if (better(s, heap.front())) {
      std::pop_heap(heap.begin(), heap.end(), better);
      heap.back() = s;
      std::push_heap(heap.begin(), heap.end(), better);
    }
  }
  std::size_t limit;
  std::vector<Scored> heap;  // the worst kept on top
};

constexpr std::size_t kChunkRows = 1 << 15;

// The best lower bound of the cut that any chunk has proved so far: each
// chunk's worst kept score once it holds `limit` rows. Every chunk prunes
// against the highest, so one chunk's good rows spare the others work.
class SharedCut {
 public:
  double get() const { return v_.load(std::memory_order_relaxed); }
  void raise(double x) {
    double cur = v_.load(std::memory_order_relaxed);
    while (x > cur && !v_.compare_exchange_weak(cur, x, std::memory_order_relaxed)) {
    }
  }

 private:
  std::atomic<double> v_{-std::numeric_limits<double>::infinity()};
};

}  // namespace

std::optional<std::vector<EngineRow>> SearchEngine::rank(const EngineQuery& q, std::size_t limit,
                                                        const Context* ctx) {
  std::shared_lock lock(mu_);
  if (!table_ || figures_.loads == 0) return std::nullopt;
  const Table& t = *table_;
  Prepared p(t, q);
  if (!prepareWhere(p) || !prepareTerms(p)) return std::nullopt;
  if (q.match == EngineQuery::Match::Hits && !q.hits) return std::nullopt;

  const bool hitsMode = q.match == EngineQuery::Match::Hits;
  // bm25 needs every term's row count over the whole table before any row's
  // relevance is known; those searches keep their candidates for a second
  // step, the others rank as they go.
  const bool withRelevance = q.relevance && q.match == EngineQuery::Match::Terms;
  const std::size_t units = hitsMode ? q.hits->size() : t.slots();
  const std::size_t chunks = std::max<std::size_t>(1, (units + kChunkRows - 1) / kChunkRows);
  const std::size_t nt = p.terms.size();

  // Step 1: which rows match and pass the filter, and terms 1 to 11 of their
  // score; how many rows hold each term (bm25 counts them over the whole
  // table, whatever the filter).
  struct Candidate {
    double base;
    std::uint32_t slot;
  };
  struct Chunk {
    std::vector<Candidate> candidates;  // with relevance: every candidate
    std::vector<std::int64_t> hits;
  };
  std::vector<Chunk> parts(chunks);
  std::vector<TopK> tops(chunks, TopK(limit));
  // No relevance reaches this (bm25's idf is at most log((N + 0.5) / 0.5)
  // per term; see the bound below).
  const double relevanceCeiling =
      withRelevance ? static_cast<double>(nt) * (kK1 + 1.0) * std::log((static_cast<double>(t.live) + 0.5) / 0.5) + 1.0
                    : (hitsMode ? std::numeric_limits<double>::infinity() : 0.0);
  SharedCut shared;
  const unsigned char rare = q.norm.empty() ? 0 : rarestChar(q.norm);
  const bool nameContains = q.match == EngineQuery::Match::NameContains && rare;
  const unsigned char rare2 = rare ? rarestChar(q.norm, rare) : 0;
  parallelFor(pool_.get(), parallelism_, chunks, [&](std::size_t c) {
    if (ctx && ctx->done()) return;
    Chunk& out = parts[c];
    std::int64_t hits[kMaxTerms] = {};
    Scratch x;
    // The best `limit` scores of terms 1 to 11 in this chunk so far: a row
    // whose bound stays below the worst of them cannot be among the best
    // `limit` of the whole search (each of those rows scores at least that).
    TopK bases(withRelevance ? limit : 0);
    TopK& ranked = withRelevance ? bases : tops[c];
    double cut = -std::numeric_limits<double>::infinity();
    auto kept = [&](TopK& top, const Scored& row) {
      top.offer(row);
      if (&top == &ranked && top.limit > 0 && top.heap.size() == top.limit && top.heap.front().score > cut) {
        cut = top.heap.front().score;
        shared.raise(cut);
      }
    };
    const std::size_t from = c * kChunkRows, to = std::min(units, from + kChunkRows);
    for (std::size_t u = from; u < to; ++u) {
      std::uint32_t s;
      if (hitsMode) {
        s = t.find((*q.hits)[u].first);
        if (s == kNone) continue;
      } else {
        s = static_cast<std::uint32_t>(u);
      }
      if (!(t.flags[s] & kAlive)) continue;
      if (q.match == EngineQuery::Match::Terms) {
        const std::uint64_t m = termMask(p, s);
        for (std::uint64_t b = m & p.full; b; b &= b - 1) ++hits[std::countr_zero(b)];
        if (q.anyTerm ? (m & p.full) == 0 : (m & p.full) != p.full) continue;
      }
      // The cheap bound first: most rows end here once the cut is known. A
      // row it leaves is looked at once more: an ASCII name without the
      // query's rarest character earns no name term.
      const double cutNow = std::max(cut, shared.get());
      const bool haveCut = cutNow > -std::numeric_limits<double>::infinity();
      if (haveCut && baseBound(p, s) + relevanceCeiling < cutNow) continue;
      if (nameContains && (!mayHold(t.name(s), rare) || (rare2 != rare && !mayHold(t.name(s), rare2)))) continue;
      if (haveCut && !nameContains && rare && t.normLen[s] != kNormLenUnknown && !(t.flags[s] & kSpecial) &&
          !mayHold(t.name(s), rare) && baseBound(p, s, true) + relevanceCeiling < cutNow)
        continue;
      if (!passesWhere(p, s, x.path)) continue;
      if (q.match == EngineQuery::Match::NameContains && !strippedContains(t.name(s), q.norm))
        continue;
      const double base = baseScore(p, s, x);
      if (withRelevance) {
        out.candidates.push_back({base, s});
        kept(bases, {base, t.rowid[s], s});
      } else {
        double score = base;
        score += hitsMode ? (*q.hits)[u].second : 0.0;
        kept(tops[c], {score, t.rowid[s], s});
      }
    }
    out.hits.assign(hits, hits + nt);
  });
  if (ctx && ctx->done()) return std::vector<EngineRow>{};

  if (withRelevance && limit > 0) {
    std::vector<double> idf(nt, 0.0);
    const double nRow = static_cast<double>(t.live);
    const double avgdl = t.live > 0 ? static_cast<double>(t.totalTokens) / nRow : 0.0;
    double bound = 0.0;
    for (std::size_t i = 0; i < nt; ++i) {
      std::int64_t nHit = 0;
      for (const auto& c : parts) nHit += c.hits[i];
      double v = std::log((t.live - nHit + 0.5) / (nHit + 0.5));
      idf[i] = v <= 0.0 ? 1e-6 : v;
      bound += idf[i] * (kK1 + 1.0);
    }
    // Each term's share of bm25, f * (k1 + 1) / (f + k1 * (...)), stays below
    // k1 + 1, so the relevance stays below `bound` (widened for rounding).
    // When more than `limit` rows match, the limit-th best of terms 1 to 11
    // bounds the limit-th best score from below (relevance is never
    // negative), and a row that cannot reach it even with the whole bound
    // cannot be among the best `limit`: its relevance is not computed.
    bound = bound * (1.0 + 1e-9) + 1e-9;
    std::size_t n = 0;
    for (const auto& c : parts) n += c.candidates.size();
    double cut = -std::numeric_limits<double>::infinity();
    if (n > limit) {
      std::vector<double> bases;
      bases.reserve(n);
      for (const auto& c : parts)
        for (const auto& cand : c.candidates) bases.push_back(cand.base);
      std::nth_element(bases.begin(), bases.begin() + static_cast<std::ptrdiff_t>(limit - 1), bases.end(),
                       std::greater<double>());
      cut = bases[limit - 1];
    }
    parallelFor(pool_.get(), parallelism_, chunks, [&](std::size_t c) {
      if (ctx && ctx->done()) return;
      Scratch x;
      for (const auto& cand : parts[c].candidates) {
        if (cand.base + bound < cut) continue;
        double score = cand.base;
        score += relevance(p, cand.slot, idf, avgdl, x);
        tops[c].offer({score, t.rowid[cand.slot], cand.slot});
      }
    });
    if (ctx && ctx->done()) return std::vector<EngineRow>{};
  }

  std::vector<Scored> all;
  for (auto& top : tops) all.insert(all.end(), top.heap.begin(), top.heap.end());
  if (all.size() > limit) {
    std::nth_element(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(limit), all.end(), better);
    all.resize(limit);
  }
  std::sort(all.begin(), all.end(), better);
  std::vector<EngineRow> out;
  out.reserve(all.size());
  for (const auto& r : all) out.push_back({r.rowid, t.path(r.slot), (t.flags[r.slot] & kDir) != 0, r.score});
  return out;
}

std::optional<std::int64_t> SearchEngine::count(const EngineQuery& q) {
  std::shared_lock lock(mu_);
  if (!table_ || figures_.loads == 0) return std::nullopt;
  const Table& t = *table_;
  Prepared p(t, q);
  if (!prepareWhere(p) || !prepareTerms(p)) return std::nullopt;
  if (q.match == EngineQuery::Match::NameContains) return std::nullopt;
  if (q.match == EngineQuery::Match::Hits && !q.hits) return std::nullopt;
  const bool hitsMode = q.match == EngineQuery::Match::Hits;
  const std::size_t units = hitsMode ? q.hits->size() : t.slots();
  const std::size_t chunks = std::max<std::size_t>(1, (units + kChunkRows - 1) / kChunkRows);
  std::vector<std::int64_t> counts(chunks, 0);
  parallelFor(pool_.get(), parallelism_, chunks, [&](std::size_t c) {
    std::string buf;
    const std::size_t from = c * kChunkRows, to = std::min(units, from + kChunkRows);
    for (std::size_t u = from; u < to; ++u) {
      std::uint32_t s = hitsMode ? t.find((*q.hits)[u].first) : static_cast<std::uint32_t>(u);
      if (s == kNone || !(t.flags[s] & kAlive)) continue;
      if (q.match == EngineQuery::Match::Terms && (termMask(p, s) & p.full) != p.full) continue;
      if (!passesWhere(p, s, buf)) continue;
      ++counts[c];
    }
  });
  std::int64_t n = 0;
  for (auto c : counts) n += c;
  return n;
}

std::optional<EngineStats> SearchEngine::stats(const std::string& rootPrefix) {
  std::shared_lock lock(mu_);
  if (!table_ || figures_.loads == 0) return std::nullopt;
  const Table& t = *table_;
  EngineStats st;
  if (rootPrefix.empty()) {
    // LIKE '%' takes every row: the counters kept with the table.
    st.total = t.live;
    st.folder = t.folders;
    for (std::size_t e = 0; e < t.exts.size(); ++e)
      if (t.exts.category[e] >= 0) st.category[t.exts.category[e]] += t.exts.files[e];
    return st;
  }
  EngineQuery q;
  q.filter.rootPrefix = rootPrefix;
  Prepared p(t, q);
  if (!prepareWhere(p)) return std::nullopt;
  const std::size_t chunks = std::max<std::size_t>(1, (t.slots() + kChunkRows - 1) / kChunkRows);
  std::vector<EngineStats> parts(chunks);
  parallelFor(pool_.get(), parallelism_, chunks, [&](std::size_t c) {
    std::string buf;
    EngineStats& out = parts[c];
    const std::size_t from = c * kChunkRows, to = std::min(t.slots(), from + kChunkRows);
    for (std::size_t u = from; u < to; ++u) {
      auto s = static_cast<std::uint32_t>(u);
      if (!(t.flags[s] & kAlive) || !passesWhere(p, s, buf)) continue;
      ++out.total;
      const std::uint8_t f = t.flags[s];
      if (f & kDir) ++out.folder;
      else if (!(f & kOddDir) && t.exts.category[t.ext[s]] >= 0) ++out.category[t.exts.category[t.ext[s]]];
    }
  });
  for (const auto& x : parts) {
    st.total += x.total;
    st.folder += x.folder;
    for (int i = 0; i < 5; ++i) st.category[i] += x.category[i];
  }
  return st;
}

}  // namespace kestrova
