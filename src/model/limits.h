// Limits on what a caller may hand the backend, the same at every door (the
// UI bridge, the local search service, the command line).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"

namespace kestrova {

// Query text longer than this is refused before any work: a real query is a
// few words, and the intent analysis and the SQL grow with the text.
inline constexpr std::size_t kMaxQueryBytes = 4096;

// An error naming the limit when `query` exceeds it, else no error.
inline Error checkQueryLength(std::string_view query) {
  if (query.size() <= kMaxQueryBytes) return {};
  return Error::make("the query is too long: at most " + std::to_string(kMaxQueryBytes) + " bytes");
}

}  // namespace kestrova
