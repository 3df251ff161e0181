// Semantic Versioning 2.0.0: parsing and precedence. The updater compares the
// running version with release tags through these rules, so "1.2.3-beta" is
// older than "1.2.3", "1.0.0-alpha.2" older than "1.0.0-alpha.10" (numeric
// identifiers compare as numbers) and "1.0.0-alpha.1" older than
// "1.0.0-alpha.beta" (numbers before words). Build metadata ("+build.7") is
// kept in the text but never takes part in precedence.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers, in order
  std::vector<std::string> build;  // build metadata identifiers, in order

  // "major.minor.patch[-pre][+build]", without a leading "v".
  std::string str() const;
};

// Parses a strict SemVer 2.0.0 text (no "v", no blanks, no leading zeros in
// numbers). Nothing when the text is not a version.
std::optional<SemVer> parseSemVer(std::string_view text);

// Parses a release tag: everything before the first digit ("v", "release-")
// is dropped, the rest must be a strict version.
std::optional<SemVer> parseSemVerTag(std::string_view tag);

// Precedence: negative when a < b, 0 when equal in precedence, positive when a > b.
int compareSemVer(const SemVer& a, const SemVer& b);

}  // namespace kestrova
