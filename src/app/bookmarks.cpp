// Bookmarks storage and directory browsing. The bookmark value belongs to the
// UI: it is stored whole in bookmarks.json and handed back without being
// looked into. Browsing reads the disk, never the index.
#include "app/app.h"
#include "app/history.h"
#include "core/paths.h"
#include "core/timefmt.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/open.h"
#include "platform/platform.h"

namespace kestrova {
namespace {

constexpr const char* kBookmarksFile = "bookmarks.json";

// The stored form holds every number as a 64-bit float, so what is written is
// what a float reads back as (1734567890123 stays exact; 2^53 + 1 does not).
// Answers false for a value that JSON cannot carry.
bool toStoredForm(const json& in, json* out) {
  switch (in.type()) {
    case json::value_t::number_integer:
      *out = static_cast<double>(in.get<std::int64_t>());
      return true;
    case json::value_t::number_unsigned:
      *out = static_cast<double>(in.get<std::uint64_t>());
      return true;
    case json::value_t::array: {
      *out = json::array();
      for (const auto& e : in) {
        json v;
        if (!toStoredForm(e, &v)) return false;
        out->push_back(std::move(v));
      }
      return true;
    }
    case json::value_t::object: {
      *out = json::object();
      for (auto it = in.begin(); it != in.end(); ++it) {
        json v;
        if (!toStoredForm(it.value(), &v)) return false;
        (*out)[it.key()] = std::move(v);
      }
      return true;
    }
    case json::value_t::discarded:
    case json::value_t::binary:
      return false;
    default:
      *out = in;
      return true;
  }
}

}  // namespace

Result<json> App::GetBookmarks() {
  std::string file = joinPath(getDataDir(), kBookmarksFile);
  platform::ReadResult read;
  {
    std::lock_guard lock(bookmarksMu_);
    read = platform::readFile(file);
  }
  if (read.missing) return json(nullptr);
  if (read.err) return read.err;
  return parseJsonReporting(read.data);
}

Error App::SaveBookmarks(const json& bookmarks) {
  json stored;
  if (!toStoredForm(bookmarks, &stored)) return Error::make("bookmarks are not a JSON value");
  std::string text = encodeJson(stored);
  std::string file = joinPath(getDataDir(), kBookmarksFile);
  std::lock_guard lock(bookmarksMu_);
  return platform::writeFileAtomic(file, text, 0644);
}

Result<std::string> App::HomeDir() {
  std::string home = platform::HomeDir();
  if (home.empty()) return Error::make("$HOME is not defined");
  return home;
}

Result<std::vector<std::string>> App::GetDrives() { return platform::GetDrives(); }

Result<std::vector<DirEntry>> App::GetFileTree() {
  auto home = HomeDir();
  if (home.err) return home.err;
  auto drives = GetDrives();
  if (drives.err) return drives.err;
  std::vector<DirEntry> out;
  out.push_back(DirEntry{"Home", true, 0, "", home.value});
  for (const auto& root : drives.value) out.push_back(DirEntry{root, true, 0, "", root});
  return out;
}

Result<std::vector<DirEntry>> App::ListDirectory(const std::string& path) {
  auto names = platform::listFolderNames(path);
  if (names.err) return names.err;
  std::vector<DirEntry> out;
  out.reserve(names.value.size());
  for (const auto& name : names.value) {
    std::string full = childPath(path, name);
    auto st = platform::statEntry(full);
    if (!st.ok()) continue;
    out.push_back(DirEntry{name, st.value.kind == platform::FileKind::Folder, st.value.size,
                           rfc3339Local(static_cast<std::time_t>(st.value.modTime)), full});
  }
  return out;
}

Result<std::string> App::PickDirectory() { return platform::PickDirectory(); }

Error App::OpenPath(const std::string& path) { return platform::OpenPath(path); }

}  // namespace kestrova
