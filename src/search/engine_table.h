// The engine's copy of the index: one compact entry per row of `files`, the
// folders and extensions those rows name (each stored once), and the open
// counts of `user_history`. Private to the engine (search/engine.h); the
// engine's lock guards every field.
//
// Invariants:
// - Row slots are in rowid order, so a rowid is found by binary search. A
//   removed row stays as a dead slot until compaction rebuilds the columns.
// - A row's path is its folder's text, "/" and its name, except the rows whose
//   stored path is not that join (drive roots, paths with "//"): those keep
//   their path in `special`. Likewise the stored normalized name is
//   NormalizeFilename(name) except where `special` says otherwise.
// - A folder is its parent's text followed by one component that starts with
//   "/" (folders without a "/" past their first byte, or ending in "/", are
//   roots), so a folder's text always begins with its parent's text and
//   parents come before their children in id order.
// - Tokens are the full-text table's (search/fts_tokens.h): a name's tokens
//   are read off its bytes when it is ASCII, else kept in `folded`.
// - `tokens` of a row is the full-text table's own size of the row (all six
//   columns, content included), read from its size table, so that relevance
//   is computed with the same numbers SQLite's bm25 uses.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kestrova::engine {

inline constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// One row of `files` as read from the index.
struct RowData {
  std::int64_t id = 0;
  std::string path, filename, extension, directory, category, priority, normalized;
  bool normalizedNull = false;
  bool sizeNull = false, mtimeNull = false;
  std::int64_t size = 0, mtime = 0, isDir = 0;
  std::uint32_t tokens = 0;  // the full-text size of the row
};

// One row of `user_history`.
struct HistoryData {
  std::int64_t rowid = 0;
  std::string path;
  double points = 0;  // access_count * 5.0 (0 for a NULL count)
};

// Row flags.
enum : std::uint8_t {
  kAlive = 1,
  kDir = 2,       // is_dir = 1
  kOddDir = 4,    // is_dir is neither 0 nor 1: neither a file nor a folder to the filters
  kHistory = 8,   // user_history has the row's path
  kFolded = 16,   // the name is not ASCII: its folded tokens follow it in `names`
  kSpecial = 32,  // see `special`
  kWide = 64,     // size, time or full-text size do not fit their columns: see `wide`
  kPlainName = 128,  // the name holds no '/' or '\\' and does not begin with a byte 0x80-0xBF
};

// What a few rows carry beyond the compact columns.
struct Special {
  std::optional<std::string> path;        // the stored path, when it is not folder + "/" + name
  std::optional<std::string> normalized;  // the stored normalized name, when it is not derived
  bool normalizedNull = false;
  bool sizeNull = false, mtimeNull = false;
  std::string categoryTokens, priorityTokens;  // folded tokens; "" for the usual empty columns
};

// The values of a row whose size, time or full-text size do not fit the
// narrow columns (sizes of 4 GiB and more or below 0, times outside 32 bits,
// more than 65,535 tokens).
struct Wide {
  std::int64_t size = 0, mtime = 0;
  std::uint32_t tokens = 0;
};

// Append-only text storage whose pieces never move.
class Arena {
 public:
  std::string_view add(std::string_view s);
  std::size_t bytes() const { return blocks_.size() * kBlock + big_; }

 private:
  static constexpr std::size_t kBlock = 1 << 16;
  std::deque<std::unique_ptr<char[]>> blocks_;
  std::size_t used_ = kBlock;
  std::size_t big_ = 0;
};

struct DirKey {
  std::uint32_t parent;
  std::string_view comp;
  bool operator==(const DirKey&) const = default;
};
struct DirKeyHash {
  std::size_t operator()(const DirKey& k) const noexcept;
};

class Dirs {
 public:
  // The id of a folder text, added when new.
  std::uint32_t intern(std::string_view text);
  std::size_t size() const { return parent.size(); }
  // The folder's whole text.
  std::string text(std::uint32_t d) const;
  void appendText(std::uint32_t d, std::string& out) const;

  std::vector<std::uint32_t> parent;       // kNone for a root
  std::vector<std::string_view> comp;      // the root's text, or "/" and one element
  std::vector<std::uint32_t> length;       // bytes of the whole text
  std::vector<std::uint16_t> separators;   // '/' and '\' in the whole text
  std::vector<std::uint8_t> endsInSlash;   // the text ends in "/": a child's path adds none
  std::vector<std::uint8_t> noise;         // its rows' paths lie in a tool or build folder
  // No '/' or '\\' of the whole text is followed by a byte 0x80-0xBF, so
  // LENGTH(path) - LENGTH(path without separators) is the separator count
  // (a continuation byte after a removed separator would join the
  // character before it and change SQLite's count).
  std::vector<std::uint8_t> sepExact;
  std::vector<std::string> compTokens;     // folded tokens of comp
  std::vector<std::uint32_t> compFirst;    // tokenBit of the first letter of each token of comp

 private:
  Arena arena_;
  std::unordered_map<DirKey, std::uint32_t, DirKeyHash> ids_;
};

struct Exts {
  std::uint32_t intern(std::string_view ext);
  std::size_t size() const { return text.size(); }

  std::vector<std::string> text;
  std::vector<std::string> tokens;      // folded
  std::vector<std::int64_t> charLength; // LENGTH(extension)
  std::vector<std::uint8_t> launcher;   // exe, lnk, url, app
  std::vector<std::int8_t> category;    // index into kCategories, -1 for none
  std::vector<std::int64_t> files;      // live rows with this extension and is_dir = 0

 private:
  std::unordered_map<std::string, std::uint32_t> ids_;
};

// The categories of the statistics card, in its order, and their extensions.
inline constexpr int kCategoryCount = 5;
extern const char* const kCategories[kCategoryCount];  // code, image, document, audio, video

class Table {
 public:
  std::size_t slots() const { return rowid.size(); }
  // The slot of a rowid, or kNone.
  std::uint32_t find(std::int64_t id) const;

  // Whether the row in slot `s` holds what storing `r` would give it (the
  // open counts aside). `buf` is scratch space kept from call to call.
  bool sameAs(std::uint32_t s, const RowData& r, std::string& buf) const;

  // Stores a row (new or changed); removes one.
  void put(const RowData& r);
  void remove(std::int64_t id);
  // Sets or clears the history points of the row with `path`, if any.
  void setHistory(const std::string& path, std::optional<double> points);
  // Rebuilds the columns without dead slots when they have piled up.
  void compactIfNeeded();
  void reserve(std::size_t rows);
  // Gives back what the columns hold beyond their rows and a few percent (a
  // table that grew row by row, as during a first scan, holds up to twice
  // its rows).
  void shrinkToFit();

  std::string_view name(std::uint32_t s) const { return {names.data() + nameOff[s], nameLen[s]}; }
  const Special* specialOf(std::uint32_t s) const;
  std::string path(std::uint32_t s) const;
  // The folded tokens of the name ("tok\0tok\0..."), kept in `names` after
  // the name for rows with kFolded.
  std::string_view foldedName(std::uint32_t s) const;
  // The bytes a row holds in `names`.
  std::size_t storedBytes(std::uint32_t s) const;
  std::int64_t sizeOf(std::uint32_t s) const { return flags[s] & kWide ? wide.at(rowid[s]).size : size[s]; }
  std::int64_t mtimeOf(std::uint32_t s) const { return flags[s] & kWide ? wide.at(rowid[s]).mtime : mtime[s]; }
  std::uint32_t tokensOf(std::uint32_t s) const { return flags[s] & kWide ? wide.at(rowid[s]).tokens : tokens[s]; }

  // Columns, one entry per slot.
  std::vector<std::int64_t> rowid;
  std::vector<std::uint32_t> dir;
  std::vector<std::uint32_t> nameOff;
  std::vector<std::uint16_t> nameLen;
  std::vector<std::uint32_t> ext;
  std::vector<std::uint8_t> flags;
  std::vector<std::uint32_t> size;    // file_size (see kWide)
  std::vector<std::int32_t> mtime;    // modified_at (see kWide)
  std::vector<std::uint32_t> sig;     // first letters of the name's tokens (tokenBit)
  std::vector<std::uint16_t> pairSig; // first two letters of the name's tokens (pairBit)
  std::vector<std::uint16_t> triSig;  // first three letters of the name's tokens (triBit)
  // The first two characters of NormalizeFilename(name) as far as the name's
  // leading ASCII bytes tell them (leadKey): the ranking's name-prefix test
  // is settled from it without reading the name.
  std::vector<std::uint16_t> lead;
  // The length of NormalizeFilename(name) (its ASCII letters and digits) up
  // to 254, or kNormLenUnknown for a name with a byte above ASCII or longer.
  std::vector<std::uint8_t> normLen;
  std::vector<std::uint16_t> tokens;  // the row's full-text size (see kWide)
  std::vector<char> names;

  std::unordered_map<std::int64_t, Special> special;
  std::unordered_map<std::int64_t, Wide> wide;
  std::unordered_map<std::int64_t, double> historyPoints;  // rows with kHistory

  Dirs dirs;
  Exts exts;

  // user_history: path -> points, and rowid -> path.
  std::unordered_map<std::string, double> history;
  std::unordered_map<std::int64_t, std::string> historyRow;

  std::int64_t live = 0;           // rows
  std::int64_t folders = 0;        // rows with is_dir = 1
  std::uint64_t totalTokens = 0;   // sum of `tokens` over live rows
  std::size_t garbage = 0;         // name bytes of removed or rewritten rows

 private:
  void fill(std::uint32_t s, const RowData& r);
  void unfill(std::uint32_t s);
  std::uint32_t insertSlot(std::int64_t id);
  std::uint32_t findByPath(const std::string& path) const;
};

// A bit per first character of a token: letters a-z, digits folded into six
// bits. Tokens that begin with a byte above ASCII set none (no query term
// can be a prefix of them).
constexpr std::uint32_t tokenBit(unsigned char c) {
  if (c >= 'a' && c <= 'z') return 1u << (c - 'a');
  if (c >= '0' && c <= '9') return 1u << (26 + (c - '0') % 6);
  return 0;
}
// A bit per first two characters of a token, both lower-case ASCII letters
// or digits (the only characters query terms hold): a term of two or more
// characters can only be a prefix of tokens that set its bit.
constexpr std::uint16_t pairBit(unsigned char a, unsigned char b) {
  return static_cast<std::uint16_t>(1u << (((a * 31u + b) * 2654435761u) >> 28));
}
constexpr bool isFoldedAlnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
// A bit per first three characters of a token, all three lower-case ASCII
// letters or digits: a term of three or more characters can only be a prefix
// of tokens that set its bit.
constexpr std::uint16_t triBit(unsigned char a, unsigned char b, unsigned char c) {
  return static_cast<std::uint16_t>(1u << (((a * 961u + b * 31u + c) * 2654435761u) >> 28));
}
struct Signature {
  std::uint32_t first = 0;
  std::uint16_t pair = 0;
  std::uint16_t tri = 0;
};
// The `lead` of a name: two bytes, the first two characters of its
// normalized form, each a lower-case ASCII letter or digit, kLeadEnd where
// the normalized form is shorter, or kLeadUnknown from the first byte above
// ASCII on (NormalizeFilename turns a few such characters into letters).
inline constexpr std::uint8_t kLeadEnd = 0, kLeadUnknown = 0xFF;
std::uint16_t leadKey(std::string_view name);
inline constexpr std::uint8_t kNormLenUnknown = 0xFF;
std::uint8_t normLength(std::string_view name);
Signature tokenSignature(std::string_view foldedTokens);
// A '/' or '\\' in `s` directly followed by a UTF-8 continuation byte.
bool separatorBeforeContinuation(std::string_view s);

}  // namespace kestrova::engine
