/*
 * Splits text into folded tokens by one of two routes. Pure ASCII text goes through a plain loop
 * that needs no lock and no database. A single byte of 0x80 or above sends the whole text to
 * SQLite's unicode61 tokenizer, whose callback appends to the result string. That tokenizer is
 * built on first such use and then shared, so calls to it take turns under a mutex.
 */
#include "search/fts_tokens.h"

#include <sqlite3.h>

#include <mutex>

#include "core/log.h"

namespace kestrova {
namespace {

// SQLite's default full-text tokenizer, reached through the FTS5 API of a
// private in-memory connection. One instance, used under a lock: it keeps a
// scratch buffer of its own.
class Tokenizer {
 public:
  Tokenizer() {
    if (sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) !=
        SQLITE_OK) {
      logf("[SEARCH ERROR] tokenizer: cannot open an in-memory database");
      return;
    }
    fts5_api* api = nullptr;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT fts5(?1)", -1, &st, nullptr) == SQLITE_OK) {
      // SQLite writes the API's address through this bound pointer during the step; the type name
      // must match exactly, or api stays null.
      sqlite3_bind_pointer(st, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
      sqlite3_step(st);
    }
    sqlite3_finalize(st);
    void* userData = nullptr;
    if (!api || api->xFindTokenizer(api, "unicode61", &userData, &tok_) != SQLITE_OK ||
        tok_.xCreate(userData, nullptr, 0, &inst_) != SQLITE_OK) {
      logf("[SEARCH ERROR] tokenizer: the full-text tokenizer is not available");
      inst_ = nullptr;
    }
  }
  ~Tokenizer() {
    if (inst_) tok_.xDelete(inst_);
    if (db_) sqlite3_close_v2(db_);
  }

  bool ok() const { return inst_ != nullptr; }

  std::string tokens(std::string_view text) {
    std::string out;
    if (text.empty()) return out;
    std::lock_guard lock(mu_);
    tok_.xTokenize(inst_, &out, FTS5_TOKENIZE_DOCUMENT, text.data(), static_cast<int>(text.size()),
                   [](void* ctx, int, const char* token, int n, int, int) {
                     auto* o = static_cast<std::string*>(ctx);
                     o->append(token, static_cast<std::size_t>(n));
                     // The terminator keeps neighbouring tokens apart, so "é" followed by "a"
                     // cannot read as one token.
                     o->push_back('\0');
                     return SQLITE_OK;
                   });
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
  fts5_tokenizer tok_{};
  Fts5Tokenizer* inst_ = nullptr;
  std::mutex mu_;
};

Tokenizer& tokenizer() {
  static Tokenizer t;
  return t;
}

}  // namespace

bool isAsciiText(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::string foldedTokens(std::string_view text) {
  if (isAsciiText(text)) {
    std::string out;
    bool in = false;
    for (char ch : text) {
      auto c = static_cast<unsigned char>(ch);
      if (isAsciiTokenChar(c)) {
        out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
        in = true;
      } else if (in) {
        // Only the first separator after a token ends it: "A--b2" gives "a", zero, "b2", zero,
        // with no empty token between.
        out.push_back('\0');
        in = false;
      }
    }
    // A token that runs to the end of the text has met no separator, so it is closed here.
    if (in) out.push_back('\0');
    return out;
  }
  return tokenizer().tokens(text);
}

}  // namespace kestrova
