// The keyword check over real files in a temporary folder: which files are
// read, how lines are matched, progress reports and cancellation.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "support/temp_tree.h"
#include "core/context.h"
#include "search/content_search.h"

namespace kestrova {
namespace {

using TempDir = testing::TempTree;


using Call = std::tuple<double, std::int64_t, int>;

// Records every progress report; reports arrive from several threads.
struct Recorder {
  // Guards calls while a search runs. The tests read calls without it once the search has
  // returned, so they rely on no report arriving after that.
  std::mutex mu;
  std::vector<Call> calls;
  ContentSearchCallback callback() {
    // The lambda keeps a pointer to this Recorder, so the Recorder must outlive the search it is
    // passed to.
    return [this](double p, std::int64_t s, int t) {
      std::lock_guard<std::mutex> lock(mu);
      calls.emplace_back(p, s, t);
    };
  }
};

// 1,048,576 bytes. The long-line cases sit on both sides of it: a line of kMiB - 1 bytes before
// its newline is still searched, one of kMiB + 1 is an error.
constexpr size_t kMiB = 1 << 20;

TEST(SearchFileContent, MatchesLinesOfTextFilesOnly) {
  TempDir dir;
  // The folder's name ends in .txt, so its extension alone cannot rule it out.
  ASSERT_EQ(mkdir(dir.path("folder.txt").c_str(), 0755), 0);
  struct Case {
    const char* name;
    std::string path;
    std::string keyword;
    bool match;
    bool err;
  };
  // No case here expects an error: a folder, a missing file or an unlisted extension is simply no
  // match. Keywords are given in lower case while the text may hold capitals. The "b\r" case would
  // match "ab\r\n" if only the newline were cut from the line.
  const std::vector<Case> cases = {
      {"capitals in the file", dir.file("a.txt", "one\nTHE NEEDLE HERE\n"), "needle", true, false},
      {"non-ASCII capitals", dir.file("b.md", "Ärger und Öl\n"), "ärger", true, false},
      {"last line without newline", dir.file("c.log", "x\r\nfind me"), "find me", true, false},
      {"CRLF line end is not text", dir.file("d.csv", "ab\r\ncd\r\n"), "b\r", false, false},
      {"keyword across a line break", dir.file("e.txt", "nee\ndle\n"), "needle", false, false},
      {"upper-case extension", dir.file("NOTES.TXT", "needle"), "needle", true, false},
      {"extension not in the list", dir.file("f.pdf", "needle\n"), "needle", false, false},
      {"no extension", dir.file("Makefile", "needle\n"), "needle", false, false},
      {"a folder with a text extension", dir.path("folder.txt"), "needle", false, false},
      {"a file deleted since indexing", dir.path("gone.txt"), "needle", false, false},
      {"empty file", dir.file("g.txt", ""), "needle", false, false},
  };
  for (const Case& c : cases) {
    Result<bool> r = searchFileContent(c.path, c.keyword);
    // The value is checked for failed results too, so an error must come with false.
    EXPECT_EQ(r.value, c.match) << c.name;
    EXPECT_EQ(!r.ok(), c.err) << c.name << ": " << r.err.str();
  }
}

TEST(SearchFileContent, LinesOfAMebibyteOrMoreStopTheReading) {
  TempDir dir;
  const std::string tail = "needle";
  struct Case {
    const char* name;
    std::string content;
    bool match;
    bool err;
  };
  // The x padding is sized so that padding plus keyword gives the wanted line length: kMiB - 1 - 6
  // + 6 bytes in the first two cases. A match before the long line wins without an error, because
  // reading ends at the first hit. In the last case the keyword starts 3 bytes before the 3 MiB
  // mark, so "nee" and "dle" fall on either side of it.
  const std::vector<Case> cases = {
      {"just fits with its newline", std::string(kMiB - 1 - tail.size(), 'x') + tail + "\n", true,
       false},
      {"just fits at the end of the file", std::string(kMiB - 1 - tail.size(), 'x') + tail, true,
       false},
      {"match only inside a long line", std::string(kMiB + 1 - tail.size(), 'x') + tail + "\n",
       false, true},
      {"match after a long line", "short\n" + std::string(2 * kMiB, 'x') + "\n" + tail + "\n",
       false, true},
      {"match before a long line", tail + "\n" + std::string(2 * kMiB, 'x') + "\n", true, false},
      {"match across buffer refills", std::string(3 * kMiB - 3, '\n') + tail, true, false},
  };
  for (const Case& c : cases) {
    Result<bool> r = searchFileContent(dir.file("long.txt", c.content), "needle");
    EXPECT_EQ(r.value, c.match) << c.name;
    EXPECT_EQ(!r.ok(), c.err) << c.name << ": " << r.err.str();
  }
}

TEST(ConcurrentContentSearch, NoCandidatesMeansNoWorkAndNoReport) {
  Recorder rec;
  auto r = concurrentContentSearch(Context::background(), {}, "x", rec.callback());
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.value.empty());
  // An empty list does not even get the closing 100 percent report.
  EXPECT_TRUE(rec.calls.empty());
}

TEST(ConcurrentContentSearch, ReportsEveryFileThenAFinalHundred) {
  TempDir dir;
  std::vector<std::string> paths;
  for (int i = 0; i < 10; ++i) paths.push_back(dir.file("f" + std::to_string(i) + ".bin", "kw\n"));
  Recorder rec;
  auto r = concurrentContentSearch(Context::background(), paths, "kw", rec.callback());
  ASSERT_TRUE(r.ok()) << r.err.str();
  EXPECT_TRUE(r.value.empty());  // none is of a text type, though all hold the keyword

  // Ten reports for the files plus the closing one. Files skipped for their type count as progress
  // too.
  ASSERT_EQ(rec.calls.size(), 11u);
  EXPECT_EQ(rec.calls.back(), Call(100.0, 10, 10));
  std::vector<Call> perFile(rec.calls.begin(), rec.calls.end() - 1);
  // Workers may report out of order. Tuples compare by percentage first, so after sorting the
  // third entry must be (30.0, 3, 10).
  std::sort(perFile.begin(), perFile.end());
  for (int s = 1; s <= 10; ++s) {
    EXPECT_DOUBLE_EQ(std::get<0>(perFile[s - 1]), s * 10.0);
    EXPECT_EQ(std::get<1>(perFile[s - 1]), s);
    EXPECT_EQ(std::get<2>(perFile[s - 1]), 10);
  }
}

TEST(ConcurrentContentSearch, KeepsExactlyTheMatchingFiles) {
  TempDir dir;
  std::vector<std::string> paths, want;
  for (int i = 0; i < 40; ++i) {
    // Hits are 0, 3, ... 39, which makes 14 of the 40 files.
    bool hit = i % 3 == 0;
    std::string p = dir.file("f" + std::to_string(i) + ".txt",
                              hit ? "line\nsome Keyword here\n" : "line\nnothing\n");
    paths.push_back(p);
    if (hit) want.push_back(p);
  }
  // These three must neither be kept nor fail the whole search, although the long line in huge.txt
  // is an error when that file is searched alone.
  paths.push_back(dir.path("deleted.txt"));
  paths.push_back(dir.file("other.pdf", "keyword\n"));
  paths.push_back(dir.file("huge.txt", std::string(kMiB + 10, 'k') + "keyword\n"));

  auto r = concurrentContentSearch(Context::background(), paths, "keyword", nullptr);
  ASSERT_TRUE(r.ok()) << r.err.str();
  std::vector<std::string> got = r.value;
  // Results come in no fixed order. The expected list needs sorting as well, since "f12.txt" sorts
  // before "f3.txt".
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

TEST(ConcurrentContentSearch, CancellationStopsBeforeTheRestAndReportsIt) {
  // The first report cancels. Reports are serialised here, so every worker
  // sees the cancellation before taking another file: at most one file per
  // worker is handled, far fewer than given.
  const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  TempDir dir;
  std::vector<std::string> paths;
  // With 8 workers this makes 40 files, of which at most 8 may be reported.
  for (unsigned i = 0; i < 4 * workers + 8; ++i)
    paths.push_back(dir.file("f" + std::to_string(i) + ".txt", "keyword\n"));

  auto ctx = Context::withCancel(Context::background());
  std::mutex mu;
  std::vector<Call> calls;
  auto r = concurrentContentSearch(ctx, paths, "keyword", [&](double p, std::int64_t s, int t) {
    std::lock_guard<std::mutex> lock(mu);
    calls.emplace_back(p, s, t);
    // Cancelling while the lock is held means a report waiting for it returns only after the
    // context is cancelled.
    ctx->cancel();
  });

  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.err.message(), "context canceled");
  // Every file holds the keyword, so hits found before the cancellation must be dropped, not
  // returned as a partial list.
  EXPECT_TRUE(r.value.empty());
  ASSERT_FALSE(calls.empty());
  EXPECT_LE(calls.size(), workers);
  // A cancelled search must not send the closing 100 percent report.
  for (const Call& c : calls) EXPECT_LT(std::get<0>(c), 100.0);
}

TEST(ConcurrentContentSearch, AlreadyCancelledReadsNothing) {
  TempDir dir;
  auto ctx = Context::withCancel(Context::background());
  ctx->cancel();
  Recorder rec;
  // The file would match, so the empty list of reports shows that cancellation is checked before
  // the first file is handled.
  auto r = concurrentContentSearch(ctx, {dir.file("a.txt", "kw")}, "kw", rec.callback());
  EXPECT_EQ(r.err.message(), "context canceled");
  EXPECT_TRUE(rec.calls.empty());
}

}  // namespace
}  // namespace kestrova
