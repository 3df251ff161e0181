// Releases of this program: the running version, what a published release
// must carry to be offered, the record of an update check kept in
// update_config.json, and the pure steps of finding and checking a release
// (picking the highest offered one from the releases API's answer, reading a
// checksum file). No network and no disk here: transfer.h fetches, installer.h
// installs, updater.h drives them.
//
// Release convention (what a published release must carry for this program to
// offer and install it):
// - a tag whose text, after any prefix before the first digit ("v1.4.0"), is a
//   Semantic Versioning 2.0.0 version;
// - one asset per platform named after that version:
//     kestrova-<version>-linux-x86_64.tar.gz   (gzip tar)
//     kestrova-<version>-windows-amd64.zip     (zip)
//   holding the executable ("kestrova", "kestrova.exe") at any depth;
// - an asset "SHA256SUMS" in the same release, one "<sha256 hex>  <asset name>"
//   line per asset (the output of sha256sum).
// Drafts, pre-releases and releases without this platform's asset are never
// offered; among the rest the highest version wins.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"
#include "core/json.h"

namespace kestrova {

// The running version: the build's KESTROVA_VERSION (see cmake/Version.cmake),
// "1.2.3-beta" unless a release was built with its own.
extern const char kCurrentVersion[];
inline constexpr const char* kReleaseRepository = "torvenik/Kestrova";
inline constexpr const char* kUpdateConfigFile = "update_config.json";
inline constexpr const char* kDefaultReleasesApi = "https://api.github.com";
inline constexpr const char* kChecksumAssetName = "SHA256SUMS";
inline constexpr std::chrono::hours kUpdateCheckInterval{24};
inline constexpr std::chrono::milliseconds kUpdateLoopPeriod{std::chrono::hours(12)};

// Download limits.
inline constexpr std::size_t kMaxApiResponse = 8u << 20;
inline constexpr std::size_t kMaxChecksumFile = 64u << 10;
inline constexpr std::size_t kMaxAssetSize = 512u << 20;
inline constexpr long kConnectTimeoutSeconds = 15;
inline constexpr long kApiTimeoutSeconds = 60;
// A download slower than 1 KiB/s for this long is abandoned.
inline constexpr long kStallSeconds = 60;

// A newer release that InstallUpdate can install.
struct Release {
  std::string version;   // without a leading "v"
  std::string assetUrl;  // this platform's asset
  std::string notes;
  bool operator==(const Release&) const = default;
};

// Payload of "update:available".
struct UpdateInfo {
  std::string currentVersion;
  std::string latestVersion;
  std::string notes;
};
ordered_json toJson(const UpdateInfo& u);

// The record of update_config.json.
struct UpdateConfig {
  // Seconds and nanoseconds since 1970 of the last successful network check;
  // nothing for the zero time (never checked).
  std::optional<std::pair<std::int64_t, std::int64_t>> lastCheckedAt;
  std::string skippedVersion;
  std::string cachedLatestVersion;
  std::string cachedReleaseNotes;
  std::string cachedAssetUrl;
  bool operator==(const UpdateConfig&) const = default;
};

// Two-space JSON in the file's key order; the time in RFC 3339 with the local
// offset and a fraction only when it is not zero, the zero time as
// 0001-01-01T00:00:00Z.
std::string encodeUpdateConfig(const UpdateConfig& c);
// The empty state for anything that is not a valid record.
UpdateConfig decodeUpdateConfig(std::string_view text);

// This platform's asset name for a version.
std::string platformAssetName(const std::string& version);
// The name of the executable inside an asset.
std::string executableNameInAsset();

// The answer of a detection.
struct DetectedRelease {
  bool found = false;
  Release release;
};

// Picks the highest offered release from a releases API answer (an array of
// release objects).
Result<DetectedRelease> pickLatestRelease(const json& releases);

// The expected hex digest (lower case) of `assetName` in a SHA256SUMS text.
std::optional<std::string> checksumFor(std::string_view sums, std::string_view assetName);

}  // namespace kestrova
