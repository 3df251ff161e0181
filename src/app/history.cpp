// Recent files and open tracking. Recently modified files come from the index,
// or from the disk when the index has none yet; recently opened files live in
// recently_opened.json in the data folder and as open counts in user_history.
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
// Size and type texts

std::string formatFileSize(std::int64_t size) {
  constexpr std::int64_t unit = 1024;
  if (size < unit) return fmt::format("{} B", size);
  std::int64_t div = unit;
  int exp = 0;
  for (std::int64_t n = size / unit; n >= unit; n /= unit) {
    div *= unit;
    ++exp;
  }
  return fmt::format("{:.1f} {}", static_cast<double>(size) / static_cast<double>(div),
                     "KMGTPE"[exp]);
}

std::string getFileTypeStr(std::string_view nameOrPath, bool isDir, PathStyle style) {
  if (isDir) return "Folder";
  size_t start = 0;
  for (size_t i = nameOrPath.size(); i > 0; --i) {
    if (isSeparator(nameOrPath[i - 1], style)) {
      start = i;
      break;
    }
  }
  std::string_view last = nameOrPath.substr(start);
  size_t dot = last.rfind('.');
  // "name." has a dot but nothing after it: no extension.
  if (dot == std::string_view::npos || dot + 1 == last.size()) return "File";
  std::string_view ext = last.substr(dot + 1);
  std::string upper;
  for (size_t i = 0; i < ext.size();) {
    char32_t cp = 0;
    size_t n = decodeUtf8(ext, i, &cp);
    if (n == 0) {  // not UTF-8: the byte stays as it is
      upper.push_back(ext[i]);
      ++i;
      continue;
    }
    appendUtf8(upper, upperRune(cp));
    i += n;
  }
  return upper + " File";
}

// ---------------------------------------------------------------------------
// JSON helpers

Result<json> parseJsonReporting(std::string_view text) {
  try {
    return json::parse(text.begin(), text.end());
  } catch (const json::exception& e) {
    // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
    std::string msg = e.what();
    if (!msg.empty() && msg[0] == '[') {
      auto close = msg.find("] ");
      if (close != std::string::npos) msg.erase(0, close + 2);
    }
    return Error::make(msg);
  } catch (const std::exception& e) {
    return Error::make(e.what());
  }
}

ordered_json toJson(const RecentlyOpenedRecord& r) {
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
// RFC 3339

namespace {

bool digits(std::string_view s, size_t pos, size_t n, int* out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

int daysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

}  // namespace

std::optional<UnixTime> parseRfc3339(std::string_view s) {
  int y, mo, d, h, mi, se;
  if (!digits(s, 0, 4, &y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, &mo) ||
      s[7] != '-' || !digits(s, 8, 2, &d) || s[10] != 'T' || !digits(s, 11, 2, &h) ||
      s[13] != ':' || !digits(s, 14, 2, &mi) || s[16] != ':' || !digits(s, 17, 2, &se))
    return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || d > daysInMonth(y, mo) || h > 23 || mi > 59 || se > 59)
    return std::nullopt;
  size_t i = 19;
  std::int64_t nsec = 0;
  if (i < s.size() && s[i] == '.') {
    size_t start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return std::nullopt;
    std::int64_t scale = 100000000;
    for (size_t k = start; k < i && scale > 0; ++k, scale /= 10) nsec += (s[k] - '0') * scale;
  }
  if (i >= s.size()) return std::nullopt;
  std::int64_t offset = 0;
  if (s[i] == 'Z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    int oh, om;
    if (!digits(s, i + 1, 2, &oh) || i + 3 >= s.size() || s[i + 3] != ':' ||
        !digits(s, i + 4, 2, &om) || oh > 23 || om > 59)
      return std::nullopt;
    offset = (oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  std::int64_t sec = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 +
                     h * 3600 + mi * 60 + se - offset;
  return UnixTime{sec, nsec};
}

// ---------------------------------------------------------------------------
// Folder reading

Result<std::vector<std::string>> readDirNames(const std::string& dir) {
  auto entries = platform::listFolder(dir);
  if (!entries.ok()) return entries.err;
  std::vector<std::string> names;
  names.reserve(entries.value.size());
  for (auto& e : entries.value) names.push_back(std::move(e.name));
  std::sort(names.begin(), names.end());
  return names;
}

Result<platform::FileStat> entryDetails(const std::string& path) {
  auto st = platform::statPath(path);
  if (st.ok()) return st;
  return platform::statPath(path, platform::Links::NoFollow);
}

std::string entryPath(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// ---------------------------------------------------------------------------
// App methods

namespace {

std::vector<FileInfo> recentFromIndex(Cache* cache, const std::vector<std::string>& folders,
                                      int limit) {
  std::vector<FileInfo> out;
  if (!cache) return out;
  auto conn = cache->GetDB().reader();
  auto st = conn->prepare(
      "SELECT path, filename, file_size, modified_at, is_dir "
      "FROM files "
      "WHERE is_dir = 0 "
      "AND (directory = ? OR directory = ? OR directory = ?) "
      "AND modified_at > 0 "
      "ORDER BY modified_at DESC "
      "LIMIT ?");
  if (!st.ok()) return out;
  st.value.bindAll(folders[0], folders[1], folders[2], limit);
  for (;;) {
    auto row = st.value.step();
    if (!row.ok() || !row.value) break;
    const Stmt& r = st.value;
    if (r.columnType(0) != SQLITE_TEXT || r.columnType(1) != SQLITE_TEXT ||
        r.columnType(2) != SQLITE_INTEGER || r.columnType(3) != SQLITE_INTEGER)
      continue;  // a row that cannot be read is skipped
    FileInfo f;
    f.path = r.getText(0);
    f.name = r.getText(1);
    f.size = r.getInt(2);
    f.sizeStr = formatFileSize(f.size);
    f.modTimeStr = localYmdHm(static_cast<std::time_t>(r.getInt(3)));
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
  auto names = readDirNames(dir);
  if (names.err) return out;
  for (const auto& name : names.value) {
    std::string path = entryPath(dir, name);
    auto st = entryDetails(path);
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
  std::vector<std::string> distinct;
  for (const auto& f : folders)
    if (std::find(distinct.begin(), distinct.end(), f) == distinct.end()) distinct.push_back(f);

  std::mutex listMu;
  std::vector<FileInfo> all;
  auto scan = [&](const std::string& dir) {
    auto entries = recentFromFolder(dir);
    std::lock_guard lock(listMu);
    for (auto& e : entries) all.push_back(std::move(e));
  };
  {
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
    if (a.modTimeStr != b.modTimeStr) return a.modTimeStr > b.modTimeStr;
    return a.path < b.path;
  });
  if (limit >= 0 && all.size() > static_cast<size_t>(limit)) all.resize(static_cast<size_t>(limit));
  return all;
}

std::vector<FileInfo> App::GetRecentlyOpenedFiles(int limit) {
  logf("[INFO] GetRecentlyOpenedFiles called with limit={}\n", limit);
  std::string file = joinPath(getDataDir(), kRecentlyOpenedFile);
  platform::ReadResult read;
  {
    std::lock_guard lock(recentlyOpenedMu_);
    read = platform::readFile(file);
  }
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
  std::vector<std::pair<UnixTime, const RecentlyOpenedRecord*>> order;
  order.reserve(records.value.size());
  for (const auto& r : records.value) {
    auto t = parseRfc3339(r.openedAt);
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
    f.modTimeStr = r->openedAt.substr(0, 16);
    f.type = r->type;
    f.isDir = r->isDir;
    out.push_back(std::move(f));
  }
  if (limit >= 0 && out.size() > static_cast<size_t>(limit)) out.resize(static_cast<size_t>(limit));
  logf("[INFO] Returning {} recently opened files\n", out.size());
  return out;
}

Error App::TrackFileOpened(const std::string& path) {
  logf("[INFO] TrackFileOpened: {}\n", path);
  if (auto histErr = countOpen(path))
    logf("[ERROR] Failed to update user_history for {}: {}\n", path, histErr.str());
  return recordOpened(path);
}

// The open count that the ranking reads. One statement: no lock of ours.
Error App::countOpen(const std::string& path) {
  if (!fileCache) return Error::make("the index is not open yet");
  auto conn = fileCache->GetDB().writer();
  auto st = conn->prepare(
      "INSERT INTO user_history (file_path, access_count, last_accessed_at) "
      "VALUES (?, 1, ?) "
      "ON CONFLICT(file_path) DO UPDATE SET "
      "access_count = access_count + 1, "
      "last_accessed_at = excluded.last_accessed_at");
  if (!st.ok()) return st.err;
  return st.value.bindAll(path, nowUnix()).run();
}

// The recently opened list and the "fileOpened" event.
Error App::recordOpened(const std::string& path) {
  std::string file = joinPath(getDataDir(), kRecentlyOpenedFile);
  {
    std::lock_guard lock(recentlyOpenedMu_);
    std::vector<RecentlyOpenedRecord> list;
    if (auto read = platform::readFile(file); !read.err) {
      if (auto records = decodeRecentlyOpened(read.data); records.ok())
        list = std::move(records.value);
    }

    auto st = platform::statPath(path);
    if (!st.ok()) logf("[WARN] Could not stat file {}: {}\n", path, st.err.wrap("stat " + path + ": ").str());
    bool isDir = st.ok() && st.value.kind == platform::FileKind::Folder;
    std::int64_t size = 0;
    std::string sizeStr = "0 B";
    if (st.ok() && !isDir) {
      size = st.value.size;
      sizeStr = formatFileSize(size);
    }
    std::string openedAt = ts();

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
    if (auto err = platform::writeFileAtomic(file, encodeJson(doc), 0644)) {
      logf("[ERROR] Failed to write recently opened files: {}\n", err.str());
      return err;
    }
  }

  ordered_json payload = ordered_json::object();
  payload["path"] = path;
  ordered_json args = ordered_json::array();
  args.push_back(std::move(payload));
  emit(events::kFileOpened, std::move(args));
  return {};
}

}  // namespace kestrova
