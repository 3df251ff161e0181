// Query intent analysis: turns typed text such as "go files larger than 1mb"
// or "how many pdf files" into filters and the residue left for full-text
// matching. A pure function of the text and the clock; the patterns are
// compiled once and shared read-only by every thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova {

// What a query asks for. "No bound" has one spelling per field, and the
// executor tests exactly these: -1 for the sizes (0 is a real bound, "larger
// than 0"), 0 for the time (a real bound is always a recent time), "" for the
// texts.
struct QueryIntent {
  bool IsCount = false;           // "how many ...": a count card
  std::string Extension;          // lower case, no dot; "" for none
  std::string Category;           // "image", "code", "document", "audio", "video" or ""
  std::int64_t MinSize = -1;      // bytes, inclusive; -1 for no lower bound
  std::int64_t MaxSize = -1;      // bytes, inclusive; -1 for no upper bound
  std::int64_t ModifiedAfter = 0; // seconds since 1970, inclusive; 0 for no bound
  bool IsFolder = false;          // folders only
  std::string CleanQuery;         // the words left for full-text matching, as typed
  bool IsStats = false;           // "stats", "breakdown": the statistics card
};

QueryIntent AnalyzeIntent(std::string_view query);
// The same with an explicit "now" in Unix seconds (tests).
QueryIntent AnalyzeIntent(std::string_view query, std::int64_t now);

// The longest leading decimal number of the text ("1.2.3" -> 1.2, "." -> 0).
double parseFloat(std::string_view text);

}  // namespace kestrova
