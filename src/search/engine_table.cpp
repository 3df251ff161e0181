/*
 * Holds file rows in memory as parallel columns, one slot per row, with slots sorted by row id.
 * Folder texts and extensions are interned to small ids, name bytes share one buffer, and values
 * that do not fit the narrow columns go to side maps keyed by row id. A write goes through put,
 * which finds or opens a slot, clears the old contents and fills in the new ones. Removal just
 * marks a slot dead and counts its name bytes as garbage, until compaction closes the gaps. Slot
 * numbers are therefore good only until the next insertion or compaction, while row ids stay
 * valid.
 */
#include "search/engine_table.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "core/text.h"
#include "search/fts_tokens.h"
#include "search/query_builder.h"
#include "search/sql_text.h"

namespace kestrova::engine {

// The index here is the number kept in Exts::category, so the order matters to whoever reads that
// column.
const char* const kCategories[kCategoryCount] = {"code", "image", "document", "audio", "video"};

namespace {

// The tool and build folders the ranking pushes down, as the ranking's LIKE
// patterns on the path.
constexpr std::string_view kNoisePatterns[] = {"%/__pycache__/%", "%/node_modules/%", "%/.git/%",
                                               "%/.venv/%"};

// The text must end in a slash for the innermost folder to count: "/a/.git" matches no pattern,
// "/a/.git/" does.
bool isNoise(std::string_view pathHead) {
  for (auto p : kNoisePatterns)
    if (sqltext::like(p, pathHead)) return true;
  return false;
}

std::uint16_t countSeparators(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += (c == '/' || c == '\\');
  // Capped at 65535 so that the narrowing cast cannot wrap to a small count.
  return static_cast<std::uint16_t>(std::min<std::size_t>(n, 0xFFFF));
}

}  // namespace

// Looks for a separator directly followed by a UTF-8 continuation byte (10xxxxxx). Valid UTF-8
// never has that pair, so a hit means malformed text, where counting bytes and counting characters
// can disagree.
bool separatorBeforeContinuation(std::string_view s) {
  for (std::size_t i = 1; i < s.size(); ++i)
    if ((s[i - 1] == '/' || s[i - 1] == '\\') && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) return true;
  return false;
}

namespace {

// The signature of an ASCII name, read off its bytes.
Signature asciiNameSignature(std::string_view name) {
  Signature sig;
  for (std::size_t i = 0; i < name.size(); ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    // Goes on only at the first character of a token, one whose left neighbour is not a token
    // character. "My-file" stops at m and f: first gets both, pair gets "my" and "fi", and tri
    // gets "fil" alone, because "my" ends at the dash.
    if (!isAsciiTokenChar(c) || (i > 0 && isAsciiTokenChar(static_cast<unsigned char>(name[i - 1])))) continue;
    auto lower = [](unsigned char b) { return static_cast<unsigned char>(b >= 'A' && b <= 'Z' ? b + 32 : b); };
    sig.first |= tokenBit(lower(c));
    if (i + 1 < name.size() && isAsciiTokenChar(static_cast<unsigned char>(name[i + 1]))) {
      const auto c1 = lower(static_cast<unsigned char>(name[i + 1]));
      sig.pair |= pairBit(lower(c), c1);
      if (i + 2 < name.size() && isAsciiTokenChar(static_cast<unsigned char>(name[i + 2])))
        sig.tri |= triBit(lower(c), c1, lower(static_cast<unsigned char>(name[i + 2])));
    }
  }
  return sig;
}

// Closes the gaps in place and keeps the order: {7, 8, 9} with alive {1, 0, 1} becomes {7, 9}. The
// write index never passes the read index, so no value is overwritten before it is read. `alive`
// must cover the whole of v.
template <class V>
void eraseAt(V& v, std::size_t keepFrom, const std::vector<std::uint8_t>& alive) {
  std::size_t w = 0;
  for (std::size_t r = keepFrom; r < v.size(); ++r)
    if (alive[r]) v[w++] = v[r];
  v.resize(w);
  v.shrink_to_fit();
}

}  // namespace

// Reads tokens separated by NUL bytes. A token's first byte counts whatever it is, but pairs and
// triples need folded letters or digits all through. "abc\0d" yields first a and d, pair "ab" and
// triple "abc"; the lone d adds no pair.
Signature tokenSignature(std::string_view folded) {
  Signature sig;
  bool start = true;
  for (std::size_t i = 0; i < folded.size(); ++i) {
    const auto c = static_cast<unsigned char>(folded[i]);
    if (start && c != '\0') {
      sig.first |= tokenBit(c);
      if (i + 1 < folded.size() && isFoldedAlnum(c) && isFoldedAlnum(static_cast<unsigned char>(folded[i + 1]))) {
        const auto c1 = static_cast<unsigned char>(folded[i + 1]);
        sig.pair |= pairBit(c, c1);
        if (i + 2 < folded.size() && isFoldedAlnum(static_cast<unsigned char>(folded[i + 2])))
          sig.tri |= triBit(c, c1, static_cast<unsigned char>(folded[i + 2]));
      }
    }
    start = c == '\0';
  }
  return sig;
}

// Packs the first two ASCII letters or digits, lower-cased, with the first in the low byte:
// "R-2.txt" gives 'r' and '2', so 0x3272. A name with fewer keeps kLeadEnd in the unused places.
std::uint16_t leadKey(std::string_view name) {
  std::uint8_t got[2] = {kLeadEnd, kLeadEnd};
  std::size_t n = 0;
  for (std::size_t i = 0; i < name.size() && n < 2; ++i) {
    auto b = static_cast<unsigned char>(name[i]);
    if (b >= 0x80) {
      // From the first non-ASCII byte on, the remaining places are unknown, since what that byte
      // folds to is not worked out here. A place already found stays valid.
      got[n] = kLeadUnknown;
      if (n == 0) got[1] = kLeadUnknown;
      break;
    }
    if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + 32);
    if ((b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')) got[n++] = b;
  }
  return static_cast<std::uint16_t>(got[0] | (got[1] << 8));
}

// Counts the ASCII token characters of the name. kNormLenUnknown stands both for a name with
// non-ASCII bytes and for a count too large to store, so it must not be compared as a length.
std::uint8_t normLength(std::string_view name) {
  std::size_t n = 0;
  for (char ch : name) {
    const auto b = static_cast<unsigned char>(ch);
    if (b >= 0x80) return kNormLenUnknown;
    n += isAsciiTokenChar(b);
  }
  return n < kNormLenUnknown ? static_cast<std::uint8_t>(n) : kNormLenUnknown;
}

// ---- Arena ----

std::string_view Arena::add(std::string_view s) {
  if (s.empty()) return {};
  // A long string gets a block of its own, so it neither has to fit a shared block nor forces the
  // open one to be abandoned.
  if (s.size() > kBlock / 4) {
    auto block = std::make_unique<char[]>(s.size());
    std::memcpy(block.get(), s.data(), s.size());
    std::string_view out(block.get(), s.size());
    big_ += s.size();
    blocks_.push_front(std::move(block));  // the open block stays at the back
    return out;
  }
  // Strings here are at most a quarter block, so less than a quarter is left unused when a block
  // is closed. Filled blocks are not reallocated, which keeps the views handed out earlier valid.
  if (used_ + s.size() > kBlock) {
    blocks_.push_back(std::make_unique<char[]>(kBlock));
    used_ = 0;
  }
  char* at = blocks_.back().get() + used_;
  std::memcpy(at, s.data(), s.size());
  used_ += s.size();
  return {at, s.size()};
}

// ---- Dirs ----

std::size_t DirKeyHash::operator()(const DirKey& k) const noexcept {
  // The parent id is mixed in because the same component under two parents makes two different
  // folders.
  return std::hash<std::string_view>()(k.comp) * 31 + k.parent;
}

// Returns the id of a folder and adds those of its ancestors that are new. "/usr/lib" gives the
// ends 8, 4 and 0, hence the pieces "", "/usr" and "/lib", with the empty piece as root.
std::uint32_t Dirs::intern(std::string_view text) {
  // The nested folders the text names, longest first: each drops its last
  // component ("/" and one element) until a root is left.
  std::uint32_t ends[64];
  std::vector<std::uint32_t> more;  // past 64 levels
  std::size_t n = 0;
  auto push = [&](std::uint32_t e) {
    if (n < 64) ends[n] = e;
    else more.push_back(e);
    ++n;
  };
  auto at = [&](std::size_t i) { return i < 64 ? ends[i] : more[i - 64]; };
  std::string_view s = text;
  push(static_cast<std::uint32_t>(text.size()));
  for (;;) {
    auto p = s.rfind('/');
    // A trailing slash stops the split, so "/" and "C:/" stay whole as roots.
    if (p == std::string_view::npos || p + 1 == s.size()) break;
    push(static_cast<std::uint32_t>(p));
    s = s.substr(0, p);
  }
  std::uint32_t id = kNone;
  // Runs from the root to the full text, so `id` is the parent of the piece at hand and the
  // parent's columns exist before the child reads them.
  for (std::size_t i = n; i-- > 0;) {
    const std::size_t end = at(i);
    const std::size_t begin = i + 1 < n ? at(i + 1) : 0;
    std::string_view piece = text.substr(begin, end - begin);
    auto it = ids_.find(DirKey{id, piece});
    if (it != ids_.end()) {
      id = it->second;
      continue;
    }
    const std::uint32_t parentId = id;
    // The key and `comp` must view the arena's copy, because `text` belongs to the caller and may
    // be gone after the call.
    std::string_view stored = arena_.add(piece);
    id = static_cast<std::uint32_t>(parent.size());
    parent.push_back(parentId);
    comp.push_back(stored);
    length.push_back(static_cast<std::uint32_t>(end));
    separators.push_back(parentId == kNone ? countSeparators(piece)
                                           : static_cast<std::uint16_t>(separators[parentId] + countSeparators(piece)));
    const std::string_view whole = text.substr(0, end);
    const bool slash = !whole.empty() && whole.back() == '/';
    endsInSlash.push_back(slash);
    // The added slash lets a noise folder itself match, not just the folders below it.
    std::string head(whole);
    if (!slash) head.push_back('/');
    noise.push_back(isNoise(head));
    // Each piece below the root begins with its own slash, so a separator and the byte after it
    // are never split between two pieces. Checking piece by piece therefore misses nothing.
    sepExact.push_back((parentId == kNone || sepExact[parentId]) && !separatorBeforeContinuation(piece));
    compTokens.push_back(foldedTokens(piece));
    compFirst.push_back(tokenSignature(compTokens.back()).first);
    ids_.emplace(DirKey{parentId, stored}, id);
  }
  return id;
}

// Parent links lead from the folder to its root, so the ids are gathered first and the components
// appended in reverse. length[d] is the length of the whole text, not of the last component.
void Dirs::appendText(std::uint32_t d, std::string& out) const {
  std::uint32_t chain[64];
  std::vector<std::uint32_t> more;
  std::size_t n = 0;
  for (std::uint32_t x = d; x != kNone; x = parent[x]) {
    if (n < 64) chain[n] = x;
    else more.push_back(x);
    ++n;
  }
  out.reserve(out.size() + length[d]);
  for (std::size_t i = n; i-- > 0;) out += comp[i < 64 ? chain[i] : more[i - 64]];
}

std::string Dirs::text(std::uint32_t d) const {
  std::string out;
  appendText(d, out);
  return out;
}

// ---- Exts ----

std::uint32_t Exts::intern(std::string_view e) {
  auto it = ids_.find(std::string(e));
  if (it != ids_.end()) return it->second;
  // The id is the index into all the columns below, so each of them has to grow by one entry here.
  auto id = static_cast<std::uint32_t>(text.size());
  text.emplace_back(e);
  tokens.push_back(foldedTokens(e));
  charLength.push_back(sqltext::charLength(e));
  launcher.push_back(e == "exe" || e == "lnk" || e == "url" || e == "app");
  // The first category that lists the extension wins, and -1 means none does.
  std::int8_t cat = -1;
  for (int c = 0; c < kCategoryCount && cat < 0; ++c)
    for (const auto& x : categoryExtensions(kCategories[c]))
      if (x == e) cat = static_cast<std::int8_t>(c);
  category.push_back(cat);
  // Counts live rows that are plain files; Table::fill and Table::unfill keep it up to date.
  files.push_back(0);
  ids_.emplace(std::string(e), id);
  return id;
}

// ---- Table ----

std::uint32_t Table::find(std::int64_t id) const {
  // Binary search over ascending row ids. Dead slots keep their id, so a removed row is still
  // found until compaction, and callers must look at kAlive where it matters.
  auto it = std::lower_bound(rowid.begin(), rowid.end(), id);
  if (it == rowid.end() || *it != id) return kNone;
  return static_cast<std::uint32_t>(it - rowid.begin());
}

const Special* Table::specialOf(std::uint32_t s) const {
  // The flag spares ordinary rows the map lookup.
  if (!(flags[s] & kSpecial)) return nullptr;
  auto it = special.find(rowid[s]);
  return it == special.end() ? nullptr : &it->second;
}

std::string Table::path(std::uint32_t s) const {
  // A path that is not simply folder, slash and name was stored whole by fill, and takes
  // precedence.
  if (const Special* sp = specialOf(s); sp && sp->path) return *sp->path;
  std::string out;
  dirs.appendText(dir[s], out);
  if (!dirs.endsInSlash[dir[s]]) out.push_back('/');
  out += name(s);
  return out;
}

std::string_view Table::foldedName(std::uint32_t s) const {
  if (!(flags[s] & kFolded)) return {};
  // The layout in `names` is name, 4-byte length, folded tokens. A 5-byte name at offset 100 has
  // its length at 105 and its tokens from 109. The length may be unaligned, hence memcpy. The view
  // lasts until `names` is changed.
  const char* at = names.data() + nameOff[s] + nameLen[s];
  std::uint32_t n;
  std::memcpy(&n, at, 4);
  return {at + 4, n};
}

std::size_t Table::storedBytes(std::uint32_t s) const {
  return nameLen[s] + (flags[s] & kFolded ? 4 + foldedName(s).size() : 0);
}

// These are the per-row columns. insertSlot, shrinkToFit and compactIfNeeded go through the same
// set, and a column left out of insertSlot or compactIfNeeded would no longer line up with the
// slots.
void Table::reserve(std::size_t rows) {
  rowid.reserve(rows);
  dir.reserve(rows);
  nameOff.reserve(rows);
  nameLen.reserve(rows);
  ext.reserve(rows);
  flags.reserve(rows);
  size.reserve(rows);
  mtime.reserve(rows);
  sig.reserve(rows);
  pairSig.reserve(rows);
  triSig.reserve(rows);
  lead.reserve(rows);
  normLen.reserve(rows);
  tokens.reserve(rows);
}

void Table::shrinkToFit() {
  // A little room stays, so that the next new rows (the watcher's) do not
  // double a column at once.
  auto fit = [](auto& v) {
    // With 1600 elements, up to 100 spare places are left alone. Beyond that the column is rebuilt
    // with room for 1600 + 50 + 16 = 1666, which a second call then leaves as it is.
    if (v.capacity() - v.size() <= v.size() / 16) return;
    std::remove_reference_t<decltype(v)> fresh;
    fresh.reserve(v.size() + v.size() / 32 + 16);
    fresh.insert(fresh.end(), std::make_move_iterator(v.begin()), std::make_move_iterator(v.end()));
    v.swap(fresh);
  };
  fit(rowid);
  fit(dir);
  fit(nameOff);
  fit(nameLen);
  fit(ext);
  fit(flags);
  fit(size);
  fit(mtime);
  fit(sig);
  fit(pairSig);
  fit(triSig);
  fit(lead);
  fit(normLen);
  fit(tokens);
  fit(names);
  fit(dirs.parent);
  fit(dirs.comp);
  fit(dirs.length);
  fit(dirs.separators);
  fit(dirs.endsInSlash);
  fit(dirs.noise);
  fit(dirs.sepExact);
  fit(dirs.compTokens);
  fit(dirs.compFirst);
}

// The id must not be present yet. A new highest id is appended; a lower one shifts all later slots
// up by one, so slot numbers held from before go stale. The zero flags keep the slot dead until
// fill.
std::uint32_t Table::insertSlot(std::int64_t id) {
  std::size_t at = rowid.size();
  if (!rowid.empty() && id < rowid.back())
    at = static_cast<std::size_t>(std::lower_bound(rowid.begin(), rowid.end(), id) - rowid.begin());
  auto ins = [at](auto& v, auto value) { v.insert(v.begin() + static_cast<std::ptrdiff_t>(at), value); };
  ins(rowid, id);
  ins(dir, 0u);
  ins(nameOff, 0u);
  ins(nameLen, std::uint16_t{0});
  ins(ext, 0u);
  ins(flags, std::uint8_t{0});
  ins(size, std::uint32_t{0});
  ins(mtime, std::int32_t{0});
  ins(sig, 0u);
  ins(pairSig, std::uint16_t{0});
  ins(triSig, std::uint16_t{0});
  ins(lead, std::uint16_t{0});
  ins(normLen, std::uint8_t{0});
  ins(tokens, std::uint16_t{0});
  return static_cast<std::uint32_t>(at);
}

// Expects a dead slot. On a live one the counters would count the row twice and the old name bytes
// would never reach `garbage`.
void Table::fill(std::uint32_t s, const RowData& r) {
  const std::uint32_t d = dirs.intern(r.directory);
  dir[s] = d;
  nameOff[s] = static_cast<std::uint32_t>(names.size());
  // nameLen has 16 bits, so a longer name is cut at 65535 bytes. Such a row fails the `joins` test
  // below and keeps its full path in `special`.
  const std::size_t nameBytes = std::min<std::size_t>(r.filename.size(), 0xFFFF);
  names.insert(names.end(), r.filename.begin(), r.filename.begin() + static_cast<std::ptrdiff_t>(nameBytes));
  nameLen[s] = static_cast<std::uint16_t>(nameBytes);
  ext[s] = exts.intern(r.extension);
  std::uint8_t f = kAlive;
  // One value out of range moves all three to `wide`. A size of 5000000000 exceeds 4294967295, so
  // the modification time and token count go along and the columns hold 0.
  if (r.size < 0 || r.size > 0xFFFFFFFFll || r.mtime < INT32_MIN || r.mtime > INT32_MAX || r.tokens > 0xFFFF) {
    f |= kWide;
    wide[r.id] = Wide{r.size, r.mtime, r.tokens};
    size[s] = 0;
    mtime[s] = 0;
    tokens[s] = 0;
  } else {
    size[s] = static_cast<std::uint32_t>(r.size);
    mtime[s] = static_cast<std::int32_t>(r.mtime);
    tokens[s] = static_cast<std::uint16_t>(r.tokens);
  }
  // Values other than 0 and 1 get their own flag and are counted neither as folders nor as files.
  if (r.isDir == 1) f |= kDir;
  else if (r.isDir != 0) f |= kOddDir;

  Special sp;
  bool isSpecial = false;
  const bool slash = dirs.endsInSlash[d];
  // The path is dropped if it can be rebuilt: "/usr/lib" and "a.so" give 8 + 1 + 4 = 13 bytes.
  // Comparing sizes first keeps the character access and the later comparisons within the path.
  const std::size_t joined = r.directory.size() + (slash ? 0 : 1) + r.filename.size();
  const bool joins = nameBytes == r.filename.size() && r.path.size() == joined &&
                     r.path.compare(0, r.directory.size(), r.directory) == 0 &&
                     (slash || r.path[r.directory.size()] == '/') &&
                     r.path.compare(joined - r.filename.size(), r.filename.size(), r.filename) == 0;
  if (!joins) {
    sp.path = r.path;
    isSpecial = true;
  }
  if (r.normalizedNull) {
    sp.normalizedNull = true;
    // The normalized name is kept only where it differs from what NormalizeFilename yields, so for
    // most names it costs nothing.
    isSpecial = true;
  } else if (r.normalized != NormalizeFilename(r.filename)) {
    sp.normalized = r.normalized;
    isSpecial = true;
  }
  if (r.sizeNull || r.mtimeNull) {
    sp.sizeNull = r.sizeNull;
    sp.mtimeNull = r.mtimeNull;
    isSpecial = true;
  }
  if (!r.category.empty() || !r.priority.empty()) {
    sp.categoryTokens = foldedTokens(r.category);
    sp.priorityTokens = foldedTokens(r.priority);
    isSpecial = true;
  }
  if (isSpecial) {
    f |= kSpecial;
    special[r.id] = std::move(sp);
  }
  lead[s] = leadKey(std::string_view(r.filename.data(), nameBytes));
  normLen[s] = normLength(std::string_view(r.filename.data(), nameBytes));
  if (isAsciiText(r.filename)) {
    const Signature g = asciiNameSignature(r.filename);
    sig[s] = g.first;
    pairSig[s] = g.pair;
    triSig[s] = g.tri;
  } else {
    // Tokens of a non-ASCII name are stored, since they cannot be read off its bytes. ASCII names
    // store none, and foldedName returns an empty view for them.
    std::string toks = foldedTokens(r.filename);
    const Signature g = tokenSignature(toks);
    sig[s] = g.first;
    pairSig[s] = g.pair;
    triSig[s] = g.tri;
    // The folded tokens follow the name in `names`, after their length.
    const auto n = static_cast<std::uint32_t>(toks.size());
    char len[4];
    std::memcpy(len, &n, 4);
    // Must follow the name bytes directly. Anything else appended to `names` in between would
    // break the layout foldedName relies on.
    names.insert(names.end(), len, len + 4);
    names.insert(names.end(), toks.begin(), toks.end());
    f |= kFolded;
  }
  // `history` is keyed by path and does not depend on rows, so points set before the row arrived,
  // or kept after its removal, are picked up here.
  if (!history.empty()) {
    if (auto it = history.find(r.path); it != history.end()) {
      f |= kHistory;
      historyPoints[r.id] = it->second;
    }
  }
  {
    // A plain name adds no separators to the path, and the slash before it is not followed by a
    // continuation byte.
    const std::string_view name(r.filename.data(), nameBytes);
    if (name.find_first_of("/\\") == std::string_view::npos &&
        !(!name.empty() && (static_cast<unsigned char>(name[0]) & 0xC0) == 0x80))
      f |= kPlainName;
  }
  flags[s] = f;

  ++live;
  if (f & kDir) ++folders;
  if (!(f & (kDir | kOddDir))) ++exts.files[ext[s]];
  totalTokens += r.tokens;
}

// Does nothing on a dead slot, so removing twice does not upset the counters. The row id stays in
// place to keep the column sorted for find.
void Table::unfill(std::uint32_t s) {
  const std::uint8_t f = flags[s];
  if (!(f & kAlive)) return;
  const std::int64_t id = rowid[s];
  --live;
  if (f & kDir) --folders;
  if (!(f & (kDir | kOddDir))) --exts.files[ext[s]];
  // Has to come before the erasure from `wide`, where the count of a wide row is kept.
  totalTokens -= tokensOf(s);
  if (f & kSpecial) special.erase(id);
  if (f & kWide) wide.erase(id);
  if (f & kHistory) historyPoints.erase(id);
  // storedBytes reads the flags, so they are cleared last.
  garbage += storedBytes(s);
  flags[s] = 0;
}

namespace {
// NormalizeFilename(name) == norm for an ASCII name, without building it.
bool asciiNormalizedEquals(std::string_view name, std::string_view norm) {
  // `j` is the next unmatched byte of norm. "Ab-1" equals "ab1": the dash is skipped and the
  // capital lowered. Left-over bytes in norm make the two unequal.
  std::size_t j = 0;
  for (char ch : name) {
    auto b = static_cast<unsigned char>(ch);
    if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + 32);
    else if (!((b >= 'a' && b <= 'z') || (b >= '0' && b <= '9'))) continue;
    if (j >= norm.size() || static_cast<unsigned char>(norm[j]) != b) return false;
    ++j;
  }
  return j == norm.size();
}
}  // namespace

// Tells whether writing r would leave the stored row as it is. The cheap comparisons come first
// and the texts that have to be built or folded come later.
bool Table::sameAs(std::uint32_t s, const RowData& r, std::string& buf) const {
  const std::uint8_t f = flags[s];
  if (!(f & kAlive) || rowid[s] != r.id) return false;
  // A name over 65535 bytes was cut when stored, so it is reported as different.
  if (r.filename.size() > 0xFFFF || name(s) != r.filename || exts.text[ext[s]] != r.extension) return false;
  if (static_cast<bool>(f & kDir) != (r.isDir == 1) || static_cast<bool>(f & kOddDir) != (r.isDir != 0 && r.isDir != 1))
    return false;
  if (sizeOf(s) != r.size || mtimeOf(s) != r.mtime || tokensOf(s) != r.tokens) return false;
  // `buf` keeps the text of the folder compared last ("<id>\0<text>"): rows
  // in id order mostly come folder by folder.
  const std::uint32_t d = dir[s];
  // An empty buffer fails the size test and is loaded on first use. Reuse is sound because folder
  // ids are only ever added within one table, so a buffer must not be shared between tables.
  if (buf.size() < 4 || std::memcmp(buf.data(), &d, 4) != 0) {
    buf.assign(reinterpret_cast<const char*>(&d), 4);
    dirs.appendText(d, buf);
  }
  const std::string_view dirText = std::string_view(buf).substr(4);
  if (dirText != r.directory) return false;
  const Special* sp = specialOf(s);
  if (sp && sp->path) {
    if (*sp->path != r.path) return false;
  } else {
    // The same join as in path(), compared part by part without building the string.
    const std::size_t sep = dirs.endsInSlash[d] ? 0 : 1;
    if (r.path.size() != dirText.size() + sep + nameLen[s] || r.path.compare(0, dirText.size(), dirText) != 0 ||
        (sep && r.path[dirText.size()] != '/') || r.path.compare(dirText.size() + sep, nameLen[s], name(s)) != 0)
      return false;
  }
  if ((sp && sp->sizeNull) != r.sizeNull || (sp && sp->mtimeNull) != r.mtimeNull) return false;
  // Mirrors fill: the normalized name is null, stored because it differs, or absent because it can
  // be derived. In the last case it is derived again for the comparison.
  if (r.normalizedNull) {
    if (!(sp && sp->normalizedNull)) return false;
  } else if (sp && sp->normalizedNull) {
    return false;
  } else if (sp && sp->normalized) {
    if (*sp->normalized != r.normalized) return false;
  } else if (!isAsciiText(r.filename) ? r.normalized != NormalizeFilename(r.filename)
                                       : !asciiNormalizedEquals(r.filename, r.normalized)) {
    return false;
  }
  // Only folded tokens were kept, so two texts that fold to the same tokens count as equal.
  if (r.category.empty() && r.priority.empty())
    return !sp || (sp->categoryTokens.empty() && sp->priorityTokens.empty());
  return sp && sp->categoryTokens == foldedTokens(r.category) && sp->priorityTokens == foldedTokens(r.priority);
}

void Table::put(const RowData& r) {
  std::uint32_t s = find(r.id);
  // A removed id that comes back reuses its dead slot, and no column has to shift.
  if (s == kNone) s = insertSlot(r.id);
  else unfill(s);
  fill(s, r);
}

void Table::remove(std::int64_t id) {
  std::uint32_t s = find(id);
  if (s != kNone) unfill(s);
}

std::uint32_t Table::findByPath(const std::string& p) const {
  // Paths stored whole may not end in the row's name, so they are searched first. unfill erases
  // the entries of removed rows, so a hit is a live row.
  for (const auto& [id, sp] : special)
    if (sp.path && *sp.path == p) return find(id);
  const auto slash = p.rfind('/');
  const std::string_view last = slash == std::string::npos ? std::string_view(p) : std::string_view(p).substr(slash + 1);
  for (std::uint32_t s = 0; s < slots(); ++s) {
    // Length and name bytes weed out nearly all slots before path() has to build a string. The
    // scan is linear in the number of slots.
    if (nameLen[s] != last.size() || !(flags[s] & kAlive)) continue;
    if (std::memcmp(names.data() + nameOff[s], last.data(), last.size()) != 0) continue;
    if ((flags[s] & kSpecial) && specialOf(s)->path) continue;
    if (path(s) == p) return s;
  }
  return kNone;
}

void Table::setHistory(const std::string& p, std::optional<double> points) {
  // Recorded even if no row has this path yet; fill applies it when the row comes.
  if (points) history[p] = *points;
  else history.erase(p);
  std::uint32_t s = findByPath(p);
  if (s == kNone) return;
  if (points) {
    flags[s] |= kHistory;
    historyPoints[rowid[s]] = *points;
  } else {
    flags[s] &= static_cast<std::uint8_t>(~kHistory);
    historyPoints.erase(rowid[s]);
  }
}

void Table::compactIfNeeded() {
  const std::size_t dead = slots() - static_cast<std::size_t>(live);
  // Both limits must be passed: of 20000 slots more than 5000 must be dead, while of 10000 it
  // takes 4097, not 2501. Either kind of waste triggers the full compaction.
  const bool slotsPiled = dead > 4096 && dead * 4 > slots();
  const bool namesPiled = garbage > (1u << 20) && garbage * 2 > names.size();
  if (!slotsPiled && !namesPiled) return;
  std::vector<std::uint8_t> alive(slots());
  // A copy is needed because `flags` is itself compacted below.
  for (std::size_t s = 0; s < slots(); ++s) alive[s] = flags[s] & kAlive;
  std::vector<char> fresh;
  fresh.reserve(names.size() - std::min(garbage, names.size()));
  for (std::size_t s = 0; s < slots(); ++s) {
    if (!alive[s]) continue;
    const auto off = static_cast<std::uint32_t>(fresh.size());
    // storedBytes finds the token length through the old nameOff and the old `names`, so the
    // offset is replaced after the copy and the buffers are swapped after the loop.
    fresh.insert(fresh.end(), names.begin() + nameOff[s], names.begin() + nameOff[s] + storedBytes(s));
    nameOff[s] = off;
  }
  names.swap(fresh);
  names.shrink_to_fit();
  garbage = 0;
  // Slots are renumbered here. The side maps need no change, as they are keyed by row id.
  eraseAt(rowid, 0, alive);
  eraseAt(dir, 0, alive);
  eraseAt(nameOff, 0, alive);
  eraseAt(nameLen, 0, alive);
  eraseAt(ext, 0, alive);
  eraseAt(size, 0, alive);
  eraseAt(mtime, 0, alive);
  eraseAt(sig, 0, alive);
  eraseAt(pairSig, 0, alive);
  eraseAt(triSig, 0, alive);
  eraseAt(lead, 0, alive);
  eraseAt(normLen, 0, alive);
  eraseAt(tokens, 0, alive);
  eraseAt(flags, 0, alive);
}

}  // namespace kestrova::engine
