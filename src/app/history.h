// The record of the recently opened list (recently_opened.json) with its
// strict decoder. The texts of the lists (formatFileSize, getFileTypeStr) are
// core/file_text's and the RFC 3339 reading core/timefmt's; both come with
// this header.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/file_text.h"
#include "core/paths.h"
#include "core/timefmt.h"

namespace kestrova {

inline constexpr const char* kRecentlyOpenedFile = "recently_opened.json";
inline constexpr std::size_t kRecentlyOpenedMax = 100;

// One element of recently_opened.json.
struct RecentlyOpenedRecord {
  std::string path;
  std::string name;
  std::string openedAt;
  std::string type;
  std::string sizeStr;
  bool isDir = false;
  std::int64_t size = 0;
};
ordered_json toJson(const RecentlyOpenedRecord& r);

// Decodes the file's text: an array of objects; missing keys and nulls keep
// their zero value, unknown keys are ignored, a key of the wrong type fails.
Result<std::vector<RecentlyOpenedRecord>> decodeRecentlyOpened(std::string_view text);

}  // namespace kestrova
