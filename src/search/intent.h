// Query intent analysis: turns typed text such as "go files larger than 1mb"
// or "how many pdf files" into filters and the residue left for full-text
// matching. A pure function of the text and the clock; the patterns are
// compiled once and shared read-only by every thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova {

struct QueryIntent {
  bool IsCount = false;
  std::string Extension;
  std::string Category;  // "image", "code", "document", "audio", "video" or ""
  std::int64_t MinSize = -1;
  std::int64_t MaxSize = -1;
  std::int64_t ModifiedAfter = 0;
  bool IsFolder = false;
  std::string CleanQuery;
  bool IsStats = false;
};

QueryIntent AnalyzeIntent(std::string_view query);
// The same with an explicit "now" in Unix seconds (tests).
QueryIntent AnalyzeIntent(std::string_view query, std::int64_t now);

// The longest leading decimal number of the text ("1.2.3" -> 1.2, "." -> 0).
double parseFloat(std::string_view text);

}  // namespace kestrova
