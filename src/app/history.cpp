// Recent files and open tracking. Recently modified files come from the index,
// or from the disk when the index has none yet; recently opened files live in
// recently_opened.json in the data folder and as open counts in user_history.
// The texts of the lists are core/file_text's, the SQL is the index's
// (index/history.cpp).
#include "app/history.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/app.h"
#include "core/log.h"
#include "core/text.h"
#include "core/timefmt.h"
#include "platform/files.h"
#include "platform/folders.h"

namespace kestrova {

// ---------------------------------------------------------------------------
// JSON helpers

ordered_json toJson(const RecentlyOpenedRecord& r) {
  // The keys go out in this order, as ordered_json keeps insertion order. decodeRecentlyOpened
  // looks up the same seven names, so a key renamed on one side only would quietly load as its
  // zero value.
  ordered_json j = ordered_json::object();
  j["path"] = r.path;
  j["name"] = r.name;
  j["openedAt"] = r.openedAt;
  j["type"] = r.type;
  j["sizeStr"] = r.sizeStr;
  j["isDir"] = r.isDir;
  j["size"] = r.size;
  return j;
}

// Decoding is all or nothing: the first bad element ends it with an error naming its index, and no
// records come back. A document that is just `null` counts as an empty list.
Result<std::vector<RecentlyOpenedRecord>> decodeRecentlyOpened(std::string_view text) {
  auto parsed = parseJsonReporting(text);
  if (parsed.err) return parsed.err;
  const json& doc = parsed.value;
  std::vector<RecentlyOpenedRecord> out;
  if (doc.is_null()) return out;
  if (!doc.is_array()) return Error::make("recently opened list is not a JSON array");
  out.reserve(doc.size());
  for (size_t i = 0; i < doc.size(); ++i) {
    const json& e = doc[i];
    RecentlyOpenedRecord r;
    // A null element becomes a blank record instead of being skipped, so `[null]` decodes to one
    // record with an empty path.
    if (e.is_null()) {
      out.push_back(std::move(r));
      continue;
    }
    if (!e.is_object()) return Error::make(fmt::format("element {} is not an object", i));
    auto wrong = [&](const char* key, const char* kind) {
      return Error::make(fmt::format("element {}: \"{}\" is not {}", i, key, kind));
    };
    for (auto [key, field] : {std::pair{"path", &r.path}, {"name", &r.name},
                              {"openedAt", &r.openedAt}, {"type", &r.type},
                              {"sizeStr", &r.sizeStr}}) {
      auto it = e.find(key);
      if (it == e.end() || it->is_null()) continue;
      if (!it->is_string()) return wrong(key, "a string");
      *field = it->get_ref<const std::string&>();
    }
    if (auto it = e.find("isDir"); it != e.end() && !it->is_null()) {
      if (!it->is_boolean()) return wrong("isDir", "a boolean");
      r.isDir = it->get<bool>();
    }
    if (auto it = e.find("size"); it != e.end() && !it->is_null()) {
      // The parser stores non-negative integers as unsigned and negative ones as signed, and
      // is_number_integer is true for both. So -5 takes this branch, 5 takes the next, and
      // 9223372036854775808 (one above the int64 maximum) or 1.5 ends in the error.
      if (it->is_number_integer() && !it->is_number_unsigned()) {
        r.size = it->get<std::int64_t>();
      } else if (it->is_number_unsigned() &&
                 it->get<std::uint64_t>() <=
                     static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        r.size = static_cast<std::int64_t>(it->get<std::uint64_t>());
      } else {
        return wrong("size", "a 64-bit integer");
      }
    }
    out.push_back(std::move(r));
  }
  return out;
}

// ---------------------------------------------------------------------------
// App methods

namespace {

// Without a cache the answer is empty, which GetRecentFiles treats like an index that has no rows
// yet: it goes on to the disk scan.
std::vector<FileInfo> recentFromIndex(Cache* cache, const std::vector<std::string>& folders,
                                      int limit) {
  std::vector<FileInfo> out;
  if (!cache) return out;
  for (const auto& row : cache->RecentlyModifiedFiles(folders, limit)) {
    FileInfo f;
    f.path = row.path;
    f.name = row.filename;
    f.size = row.size;
    f.sizeStr = formatFileSize(f.size);
    f.modTimeStr = localYmdHm(static_cast<std::time_t>(row.modifiedAt));
    f.type = getFileTypeStr(f.name, false);
    f.isDir = false;
    out.push_back(std::move(f));
  }
  return out;
}

// The direct entries of one folder, files and folders; nothing when the
// folder cannot be read.
std::vector<FileInfo> recentFromFolder(const std::string& dir) {
  std::vector<FileInfo> out;
  auto names = platform::listFolderNames(dir);
  if (names.err) return out;
  for (const auto& name : names.value) {
    std::string path = childPath(dir, name);
    auto st = platform::statEntry(path);
    // An entry that cannot be examined, for example one deleted since the listing, is left out and
    // the rest of the folder still counts.
    if (!st.ok()) continue;
    FileInfo f;
    f.name = name;
    f.path = path;
    f.isDir = st.value.kind == platform::FileKind::Folder;
    // A folder's own size says nothing about its contents: 0, as for an
    // opened folder.
    f.size = f.isDir ? 0 : st.value.size;
    f.sizeStr = formatFileSize(f.size);
    f.modTimeStr = localYmdHm(static_cast<std::time_t>(st.value.modTime));
    f.type = getFileTypeStr(name, f.isDir);
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace

// The index is asked first and its rows are returned in the order they came. Only when it gives
// none are the user folders listed directly, one level deep, then sorted and cut here. Without a
// home directory there are no folders to ask about, so the list is empty.
std::vector<FileInfo> App::GetRecentFiles(int limit) {
  logf("[INFO] GetRecentFiles called with limit={}\n", limit);
  std::string home = platform::HomeDir();
  if (home.empty()) {
    logf("[ERROR] Failed to get home directory: {}\n", "$HOME is not defined");
    return {};
  }
  std::vector<std::string> folders = platform::UserFolders(home);

  std::vector<FileInfo> rows = recentFromIndex(fileCache.get(), folders, limit);
  if (!rows.empty()) {
    logf("[INFO] Returning {} recent files from SQLite cache\n", rows.size());
    return rows;
  }

  logf("[INFO] SQLite recent files cache empty, falling back to concurrent manual disk scan...");
  // Two user folders can be the same directory; scanned twice, its entries would appear twice in
  // the list. The quadratic search keeps the first occurrence and the order.
  std::vector<std::string> distinct;
  for (const auto& f : folders)
    if (std::find(distinct.begin(), distinct.end(), f) == distinct.end()) distinct.push_back(f);

  std::mutex listMu;
  std::vector<FileInfo> all;
  // The slow folder listing runs before the lock is taken, so the threads wait for each other only
  // while moving their finished entries into `all`.
  auto scan = [&](const std::string& dir) {
    auto entries = recentFromFolder(dir);
    std::lock_guard lock(listMu);
    for (auto& e : entries) all.push_back(std::move(e));
  };
  {
    // The tasks use `scan`, `all`, `listMu` and the strings in `distinct` by reference. This inner
    // scope makes every jthread join before `all` is sorted without the lock, and `distinct` must
    // not change while they run.
    std::vector<std::jthread> tasks;
    for (const auto& dir : distinct) {
      try {
        tasks.emplace_back(scan, std::cref(dir));
      } catch (const std::system_error&) {
        scan(dir);  // no thread to be had: list it here
      }
    }
  }  // joins all tasks

  // Newest minute first; the texts sort like the times they show.
  std::sort(all.begin(), all.end(), [](const FileInfo& a, const FileInfo& b) {
    // Times shown to the minute often tie, and the threads finish in varying order; the path as
    // second key gives the same list on each call.
    if (a.modTimeStr != b.modTimeStr) return a.modTimeStr > b.modTimeStr;
    return a.path < b.path;
  });
  // A negative limit means no cut, while 0 gives an empty list.
  if (limit >= 0 && all.size() > static_cast<size_t>(limit)) all.resize(static_cast<size_t>(limit));
  return all;
}

std::vector<FileInfo> App::GetRecentlyOpenedFiles(int limit) {
  logf("[INFO] GetRecentlyOpenedFiles called with limit={}\n", limit);
  std::string file = joinPath(getDataDir(), kRecentlyOpenedFile);
  platform::ReadResult read;
  {
    // The lock covers just the read, so it cannot fall in the middle of recordOpened's update;
    // decoding and sorting work on the private copy.
    std::lock_guard lock(recentlyOpenedMu_);
    read = platform::readFile(file);
  }
  // No file simply means nothing has been recorded yet, so this is not logged as an error.
  if (read.missing) return {};
  if (read.err) {
    logf("[ERROR] Failed to read recently opened files: {}\n", read.err.str());
    return {};
  }
  auto records = decodeRecentlyOpened(read.data);
  if (records.err) {
    logf("[ERROR] Failed to parse recently opened files: {}\n", records.err.str());
    return {};
  }
  // The pointers refer to elements of records.value, which must stay alive and unresized until the
  // output is built.
  std::vector<std::pair<UnixTime, const RecentlyOpenedRecord*>> order;
  order.reserve(records.value.size());
  for (const auto& r : records.value) {
    auto t = parseRfc3339(r.openedAt);
    // An openedAt that does not parse gets the smallest possible time, so the record sorts to the
    // end instead of being dropped. Equal times keep their order in the file through the stable
    // sort.
    order.emplace_back(t ? *t : UnixTime{std::numeric_limits<std::int64_t>::min(), 0}, &r);
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });

  std::vector<FileInfo> out;
  out.reserve(order.size());
  for (const auto& [t, r] : order) {
    FileInfo f;
    f.name = r->name;
    f.path = r->path;
    f.size = r->size;
    f.sizeStr = r->sizeStr;
    // The first 16 characters run to the minute: "2024-05-01T10:20:30Z" becomes
    // "2024-05-01T10:20". A shorter text is taken whole.
    f.modTimeStr = r->openedAt.substr(0, 16);
    f.type = r->type;
    f.isDir = r->isDir;
    out.push_back(std::move(f));
  }
  if (limit >= 0 && out.size() > static_cast<size_t>(limit)) out.resize(static_cast<size_t>(limit));
  logf("[INFO] Returning {} recently opened files\n", out.size());
  return out;
}

// The two records are independent: a failed open count is logged and the list is still updated.
// The caller sees only the error of recordOpened.
Error App::TrackFileOpened(const std::string& path) {
  logf("[INFO] TrackFileOpened: {}\n", path);
  if (auto histErr = countOpen(path))
    logf("[ERROR] Failed to update user_history for {}: {}\n", path, histErr.str());
  return recordOpened(path);
}

// The open count that the ranking reads.
Error App::countOpen(const std::string& path) {
  if (!fileCache) return Error::make("the index is not open yet");
  return fileCache->CountOpen(path);
}

// The recently opened list and the "fileOpened" event.
Error App::recordOpened(const std::string& path) {
  std::string file = joinPath(getDataDir(), kRecentlyOpenedFile);
  {
    // The lock spans reading, changing and writing the file. Two opens at once would otherwise
    // both start from the same old list, and the later write would lose the other's entry.
    std::lock_guard lock(recentlyOpenedMu_);
    std::vector<RecentlyOpenedRecord> list;
    // A file that is missing or does not decode leaves the list empty, and recording goes on from
    // there.
    if (auto read = platform::readFile(file); !read.err) {
      if (auto records = decodeRecentlyOpened(read.data); records.ok())
        list = std::move(records.value);
    }

    auto st = platform::statPath(path);
    // A failed stat does not stop the recording: the path is entered as a file of size 0 with the
    // text "0 B".
    if (!st.ok()) logf("[WARN] Could not stat file {}: {}\n", path, st.err.wrap("stat " + path + ": ").str());
    bool isDir = st.ok() && st.value.kind == platform::FileKind::Folder;
    std::int64_t size = 0;
    std::string sizeStr = "0 B";
    if (st.ok() && !isDir) {
      size = st.value.size;
      sizeStr = formatFileSize(size);
    }
    std::string openedAt = ts();

    // Each open looks for its path first, so reopening a file adds no second entry. It just renews
    // openedAt, the time GetRecentlyOpenedFiles sorts by.
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const RecentlyOpenedRecord& r) { return r.path == path; });
    if (it != list.end()) {
      it->openedAt = openedAt;
    } else {
      RecentlyOpenedRecord r;
      r.path = path;
      r.name = baseName(path, kNativeStyle);
      r.openedAt = openedAt;
      r.type = getFileTypeStr(path, isDir);
      r.sizeStr = sizeStr;
      r.isDir = isDir;
      r.size = size;
      list.insert(list.begin(), std::move(r));
      if (list.size() > kRecentlyOpenedMax) list.resize(kRecentlyOpenedMax);
    }

    ordered_json doc = ordered_json::array();
    for (const auto& r : list) doc.push_back(toJson(r));
    // When the write fails the function returns here, so no "fileOpened" event announces an open
    // that was not recorded.
    if (auto err = platform::writeFileAtomic(file, encodeJson(doc), 0644)) {
      logf("[ERROR] Failed to write recently opened files: {}\n", err.str());
      return err;
    }
  }

  // The lock has been released by now, so anything the event sets off can read the list again
  // without waiting on this call. The event carries one argument, an object with the path.
  ordered_json payload = ordered_json::object();
  payload["path"] = path;
  ordered_json args = ordered_json::array();
  args.push_back(std::move(payload));
  emit(events::kFileOpened, std::move(args));
  return {};
}

}  // namespace kestrova
