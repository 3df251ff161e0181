/*
 * Turns the update record into JSON text and back, and reads the two inputs an update depends on:
 * the list of published releases and the checksum text. A release is chosen by parsing its tag,
 * rebuilding the asset name from that version and looking for an asset of exactly that name;
 * compareSemVer then ranks the candidates. The digest lookup matches by asset name as well, so
 * tag, asset name and checksum line must agree. The functions share no mutable state.
 */
#include "app/update/release.h"

#include <algorithm>
#include <cctype>

#include "app/update/semver.h"
#include "core/text.h"
#include "core/timefmt.h"

namespace kestrova {

ordered_json toJson(const UpdateInfo& u) {
  ordered_json j = ordered_json::object();
  j["currentVersion"] = u.currentVersion;
  j["latestVersion"] = u.latestVersion;
  j["notes"] = u.notes;
  return j;
}

namespace {
// Both constants name the same instant and must change together: the encoder writes the text for a
// record without a check time, and the decoder compares with the number to turn it back into an
// unset time.
constexpr const char* kZeroTime = "0001-01-01T00:00:00Z";
constexpr std::int64_t kZeroTimeUnix = -62135596800;  // 0001-01-01T00:00:00Z
}  // namespace

std::string encodeUpdateConfig(const UpdateConfig& c) {
  ordered_json j = ordered_json::object();
  j["last_checked_at"] =
      c.lastCheckedAt ? rfc3339LocalNano(c.lastCheckedAt->first, c.lastCheckedAt->second) : kZeroTime;
  j["skipped_version"] = c.skippedVersion;
  j["cached_latest_version"] = c.cachedLatestVersion;
  j["cached_release_notes"] = c.cachedReleaseNotes;
  j["cached_asset_url"] = c.cachedAssetUrl;
  return encodeJson(j);
}

UpdateConfig decodeUpdateConfig(std::string_view text) {
  json doc = parseJson(text);
  if (doc.is_discarded() || !doc.is_object()) return {};
  UpdateConfig c;
  for (auto [key, field] : {std::pair{"skipped_version", &c.skippedVersion},
                            {"cached_latest_version", &c.cachedLatestVersion},
                            {"cached_release_notes", &c.cachedReleaseNotes},
                            {"cached_asset_url", &c.cachedAssetUrl}}) {
    auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) continue;
    // One field of the wrong type discards the whole record, including fields already read into c,
    // so the caller never gets a half-decoded one. A missing or null key only leaves its default.
    if (!it->is_string()) return {};
    *field = it->get<std::string>();
  }
  if (auto it = doc.find("last_checked_at"); it != doc.end() && !it->is_null()) {
    if (!it->is_string()) return {};
    auto t = parseRfc3339(it->get_ref<const std::string&>());
    if (!t) return {};
    if (t->sec != kZeroTimeUnix || t->nsec != 0) c.lastCheckedAt = std::pair{t->sec, t->nsec};
  }
  return c;
}

std::string platformAssetName(const std::string& version) {
#ifdef _WIN32
  return "kestrova-" + version + "-windows-amd64.zip";
#else
  return "kestrova-" + version + "-linux-x86_64.tar.gz";
#endif
}

std::string executableNameInAsset() {
#ifdef _WIN32
  return "kestrova.exe";
#else
  return "kestrova";
#endif
}

Result<DetectedRelease> pickLatestRelease(const json& releases) {
  if (!releases.is_array()) return Error::make("releases answer is not a JSON array");
  DetectedRelease best;
  std::optional<SemVer> bestVersion;
  for (const auto& r : releases) {
    if (!r.is_object()) continue;
    auto flag = [&](const char* key) {
      auto it = r.find(key);
      return it != r.end() && it->is_boolean() && it->get<bool>();
    };
    if (flag("draft") || flag("prerelease")) continue;
    auto tag = r.find("tag_name");
    if (tag == r.end() || !tag->is_string()) continue;
    auto version = parseSemVerTag(tag->get_ref<const std::string&>());
    if (!version) continue;
    // Built from the parsed version, not the raw tag: "v1.4.0" looks for
    // "kestrova-1.4.0-linux-x86_64.tar.gz" outside Windows. Build metadata is part of str(), so
    // the asset name must carry it too.
    std::string wanted = platformAssetName(version->str());
    std::string assetUrl;
    if (auto assets = r.find("assets"); assets != r.end() && assets->is_array()) {
      for (const auto& a : *assets) {
        if (!a.is_object()) continue;
        auto name = a.find("name");
        auto url = a.find("browser_download_url");
        if (name != a.end() && name->is_string() && *name == wanted && url != a.end() &&
            url->is_string()) {
          assetUrl = url->get<std::string>();
          break;
        }
      }
    }
    if (assetUrl.empty()) continue;
    // Only a strictly higher version replaces the best: of 1.4.0+a and 1.4.0+b, equal in
    // precedence, the one listed first stays.
    if (bestVersion && compareSemVer(*version, *bestVersion) <= 0) continue;
    bestVersion = version;
    best.found = true;
    best.release.version = version->str();
    best.release.assetUrl = assetUrl;
    auto body = r.find("body");
    best.release.notes = body != r.end() && body->is_string() ? body->get<std::string>() : "";
  }
  return best;
}

std::optional<std::string> checksumFor(std::string_view sums, std::string_view assetName) {
  size_t pos = 0;
  while (pos < sums.size()) {
    size_t end = sums.find('\n', pos);
    if (end == std::string_view::npos) end = sums.size();
    std::string_view line = sums.substr(pos, end - pos);
    pos = end + 1;
    // With CRLF line ends the name would otherwise keep the '\r' and match no asset.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // "<64 hex><blank><blank or *><name>"
    if (line.size() < 66 || (line[64] != ' ' && line[64] != '\t')) continue;
    std::string_view hex = line.substr(0, 64);
    if (!std::all_of(hex.begin(), hex.end(), [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)); }))
      continue;
    std::string_view name = line.substr(65);
    if (!name.empty() && (name[0] == '*' || name[0] == ' ')) name.remove_prefix(1);
    if (name != assetName) continue;
    // updateExecutable compares digests as plain strings, so upper-case hex in the file is folded
    // here.
    return asciiLower(hex);
  }
  return std::nullopt;
}

}  // namespace kestrova
