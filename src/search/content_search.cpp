#include "search/content_search.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_set>

#include "core/text.h"
#include "platform/files.h"

namespace kestrova {

namespace {

// The longest line the check reads. The line together with its newline must
// fit this buffer; a longer one stops the reading of that file.
constexpr size_t kLineBuffer = 1 << 20;

// Extensions (lower case, with the dot) of the files whose text is read; every
// other file counts as not holding the keyword.
const std::unordered_set<std::string>& textExtensions() {
  static const std::unordered_set<std::string> exts = {
      ".txt", ".md", ".log",  ".json", ".xml", ".html", ".css", ".js",   ".ts",  ".tsx", ".jsx",
      ".go",  ".py", ".java", ".c",    ".cpp", ".h",    ".sh",  ".yaml", ".yml", ".csv"};
  return exts;
}

// The extension of the lower-cased path: from the last dot of the last path
// element on, dot included; "" when that element has no dot.
std::string lowerExtension(std::string_view path) {
  size_t slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return lowerUnicode(name.substr(dot));
}

bool lineHolds(std::string_view line, const std::string& keywordLower, std::string& scratch) {
  // Most lines are ASCII; those are lower-cased into a reused buffer. Only a
  // line with other bytes takes the Unicode path, whose result may differ in
  // length from its input.
  bool ascii = true;
  for (char c : line)
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) {
    scratch.assign(line);
    for (char& c : scratch) c = asciiLower(c);
  } else {
    scratch = lowerUnicode(line);
  }
  return scratch.find(keywordLower) != std::string::npos;
}

// The check itself, reading through a caller-owned buffer of kLineBuffer bytes
// so that a worker reuses one buffer for all of its files.
Result<bool> searchFileContentWith(const std::string& path, const std::string& keywordLower,
                                   char* buf) {
  // The extension is looked at first: it needs no system call, and the
  // outcome for any other file is "no match" either way.
  if (!textExtensions().count(lowerExtension(path))) return false;
  // A path that is gone, a folder, or anything else but a regular file holds
  // no text for us. The open does not wait, so a named pipe cannot hold the
  // worker; the kind is looked at on the open file.
  auto file = platform::File::openRead(path);
  if (!file.ok()) return false;
  auto st = file.value.stat();
  if (!st.ok() || st.value.kind != platform::FileKind::File) return false;

  std::string scratch;
  auto matches = [&](size_t from, size_t to) {
    std::string_view line(buf + from, to - from);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return lineHolds(line, keywordLower, scratch);
  };

  size_t start = 0;  // first byte of the current line
  size_t end = 0;    // end of the bytes read so far
  size_t scan = 0;   // where the search for the next newline resumes
  for (;;) {
    while (scan < end) {
      const void* nl = std::memchr(buf + scan, '\n', end - scan);
      if (!nl) {
        scan = end;
        break;
      }
      size_t pos = static_cast<size_t>(static_cast<const char*>(nl) - buf);
      if (matches(start, pos)) return true;
      start = scan = pos + 1;
    }
    if (start > 0) {
      std::memmove(buf, buf + start, end - start);
      end -= start;
      scan -= start;
      start = 0;
    }
    if (end == kLineBuffer)
      return {false, Error::make(fmt::format(
                         "read {}: line too long (1 MiB at most, newline included)", path))};
    auto n = file.value.read(buf + end, kLineBuffer - end);
    if (!n.ok()) return {false, n.err.wrap(fmt::format("read {}: ", path))};
    if (n.value == 0) break;
    end += n.value;
  }
  // The last line has no newline after it.
  if (end > start && matches(start, end)) return true;
  return false;
}

}  // namespace

Result<bool> searchFileContent(const std::string& path, const std::string& keywordLower) {
  try {
    auto buf = std::unique_ptr<char[]>(new char[kLineBuffer]);
    return searchFileContentWith(path, keywordLower, buf.get());
  } catch (const std::exception& e) {
    return {false, Error::make(fmt::format("read {}: {}", path, e.what()))};
  }
}

Result<std::vector<std::string>> concurrentContentSearch(const ContextPtr& ctx,
                                                         const std::vector<std::string>& paths,
                                                         const std::string& keywordLower,
                                                         const ContentSearchCallback& onProgress) {
  if (paths.empty()) return std::vector<std::string>{};

  const int total = static_cast<int>(paths.size());
  // All paths are known before any worker starts, so the queue is the list
  // itself and a shared cursor: a worker that finds it past the end is done.
  std::atomic<size_t> next{0};
  std::atomic<std::int64_t> handled{0};
  std::mutex mu;
  std::vector<std::string> matches;

  auto report = [&](double progress, std::int64_t scanned) {
    if (!onProgress) return;
    try {
      onProgress(progress, scanned, total);
    } catch (...) {
      // A progress sink that throws must not take a worker thread (and with
      // it the process) down; the check goes on without that report.
    }
  };

  auto worker = [&] {
    std::unique_ptr<char[]> buf;
    try {
      buf = std::unique_ptr<char[]>(new char[kLineBuffer]);
    } catch (...) {
    }
    for (;;) {
      size_t i = next.fetch_add(1);
      if (i >= paths.size()) return;
      // Cancellation is looked at once per file; a file being read is finished.
      if (ctx && ctx->done()) return;
      try {
        Result<bool> r = buf ? searchFileContentWith(paths[i], keywordLower, buf.get())
                             : searchFileContent(paths[i], keywordLower);
        if (r.ok() && r.value) {
          std::lock_guard<std::mutex> lock(mu);
          matches.push_back(paths[i]);
        }
      } catch (...) {
        // A fault that aborts the check of one file counts as no match.
      }
      std::int64_t s = handled.fetch_add(1) + 1;
      report(static_cast<double>(s) / total * 100, s);
    }
  };

  unsigned hw = std::thread::hardware_concurrency();
  size_t want = std::min<size_t>(std::max(hw, 1u), paths.size());
  std::vector<std::thread> workers;
  workers.reserve(want);
  for (size_t k = 0; k < want; ++k) {
    try {
      workers.emplace_back(worker);
    } catch (...) {
      break;  // the system is out of threads; the ones running drain the queue
    }
  }
  if (workers.empty()) worker();
  for (auto& t : workers) t.join();

  if (ctx && ctx->done()) return ctx->err();
  report(100, handled.load());
  return matches;
}

}  // namespace kestrova
