#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <ostream>
#include <string>
#include <tuple>

#include "search/intent.h"

namespace kestrova {

bool operator==(const QueryIntent& a, const QueryIntent& b) {
  auto t = [](const QueryIntent& q) {
    return std::tie(q.IsCount, q.Extension, q.Category, q.MinSize, q.MaxSize, q.ModifiedAfter,
                    q.IsFolder, q.CleanQuery, q.IsStats);
  };
  return t(a) == t(b);
}

void PrintTo(const QueryIntent& q, std::ostream* os) {
  *os << "{IsCount=" << q.IsCount << " Extension=\"" << q.Extension << "\" Category=\""
      << q.Category << "\" MinSize=" << q.MinSize << " MaxSize=" << q.MaxSize
      << " ModifiedAfter=" << q.ModifiedAfter << " IsFolder=" << q.IsFolder << " CleanQuery=\""
      << q.CleanQuery << "\" IsStats=" << q.IsStats << "}";
}

}  // namespace kestrova

using kestrova::AnalyzeIntent;
using kestrova::QueryIntent;

namespace {

constexpr std::int64_t kNow = 1700000000;
constexpr std::int64_t kMiB = 1024 * 1024;

// The expected record: fields not set keep their "absent" values.
struct Want : QueryIntent {
  Want& count() { IsCount = true; return *this; }
  Want& stats() { IsStats = true; return *this; }
  Want& folder() { IsFolder = true; return *this; }
  Want& ext(const char* e) { Extension = e; return *this; }
  Want& cat(const char* c) { Category = c; return *this; }
  Want& min(std::int64_t n) { MinSize = n; return *this; }
  Want& max(std::int64_t n) { MaxSize = n; return *this; }
  Want& after(std::int64_t t) { ModifiedAfter = t; return *this; }
  Want& clean(const char* c) { CleanQuery = c; return *this; }
};

struct IntentCase {
  const char* query;
  QueryIntent want;
};

void PrintTo(const IntentCase& c, std::ostream* os) { *os << '"' << c.query << '"'; }

// One row per way the analysis can go wrong; the whole record is compared.
const IntentCase kIntentCases[] = {
    // Blank input: every field absent.
    {"", Want()},
    {" \t \n ", Want()},

    // Mode words. A statistics word directly followed by a dot and an
    // extension is a file name; category keywords are whole words.
    {"summary.docx", Want().clean("summary.docx")},
    {"summary .docx", Want().clean(".docx").stats()},
    {"summary. notes", Want().clean(". notes").stats()},
    {"Statistics", Want().stats()},
    {"number of project folders", Want().count().folder().clean("project")},
    {"docker notes", Want().clean("docker notes")},
    {"barcode", Want().clean("barcode")},
    {"my soundtrack", Want().clean("my soundtrack")},
    {"my sound track", Want().cat("audio").clean("my sound track")},
    {"bar-code", Want().cat("code").clean("bar-")},
    // The first matching rule wins: "image" (rule 1) before "video" (rule 5).
    {"video thumbnails images", Want().cat("image").clean("thumbnails")},

    // The word in front of "files".
    // A stop word in front of "files" is no extension.
    {"show all files", Want().clean("show all")},
    {"how many files", Want().count()},
    {"list the files", Want().clean("list the")},
    {"how many pdf files", Want().count().ext("pdf")},
    {"go files larger than 1mb", Want().ext("go").min(kMiB)},
    {"stats of MP3 Files", Want().ext("mp3").clean("of").stats()},
    {"music files", Want().cat("audio")},
    {"holidaypics files", Want().clean("holidaypics")},  // nine letters: no extension
    {"old docs files", Want().cat("document").clean("old")},
    // Only the leftmost "<word> files" counts, even when its word is a kind.
    {"csv files and xml files", Want().ext("csv").clean("and xml")},
    {"music files and wav files", Want().cat("audio").clean("and wav")},

    // Alias words and the extension's removal are whole words only.
    {"python notes happy", Want().ext("py").clean("notes happy")},
    {"context", Want().clean("context")},
    {"my text notes", Want().ext("txt").clean("my  notes")},
    {"pythonic python notes", Want().ext("py").clean("pythonic  notes")},
    {"python files", Want().ext("py")},
    {"javascript tutorial", Want().ext("js").clean("tutorial")},
    {"Report.PDF Final", Want().ext("pdf").clean("Report Final")},
    // Longer alias words are tried first; every alias word is removed.
    {"golang Rust notes", Want().ext("go").clean("notes")},

    // Size bounds: units, the 5000 rule, 0 as a bound, both bounds, letter case.
    {"> 2 gb", Want().min(2 * 1024 * kMiB)},
    {"< 500kb", Want().max(500 * 1024)},
    {"larger than 0", Want().min(0)},
    {"larger than 10", Want().min(10 * kMiB)},
    {"larger than 10b", Want().min(10 * kMiB)},
    {"larger than 4999", Want().min(4999 * kMiB)},
    {"larger than 5000", Want().min(5000)},
    {"more than 1.5gb", Want().min(1610612736)},
    {"greater than 2.5", Want().min(2621440)},
    {"fewer than 0.7kb", Want().max(716)},  // 716.8 truncated
    {"larger than 1mb smaller than 5mb", Want().min(kMiB).max(5 * kMiB)},
    {"Budget Larger Than 5 MB q3", Want().min(5 * kMiB).clean("Budget  q3")},
    {"backup bigger than 5mb", Want().clean("backup bigger than 5mb")},

    // Modified-after periods.
    {"images modified today", Want().cat("image").after(kNow - 86400)},
    {"Created Today", Want().after(kNow - 86400)},
    {"notes changed yesterday", Want().after(kNow - 172800).clean("notes")},
    {"notes created yesterday", Want().clean("notes")},
    {"modified this week", Want().after(kNow - 604800)},
    {"plans this week", Want().after(kNow - 604800).clean("plans this week")},
    {"changed last month", Want().after(kNow - 2592000)},
    {"in the last 7 days", Want().after(kNow - 604800)},
    {"in the last 30 days", Want().after(kNow - 2592000)},
    {"in the last 3 days report", Want().clean("report")},
    {"In The Last 12 Hours log", Want().clean("log")},
};

class IntentTable : public testing::TestWithParam<IntentCase> {};

TEST_P(IntentTable, AnalyzesQuery) {
  const auto& c = GetParam();
  EXPECT_EQ(AnalyzeIntent(c.query, kNow), c.want) << "query: \"" << c.query << "\"";
}

INSTANTIATE_TEST_SUITE_P(Cases, IntentTable, testing::ValuesIn(kIntentCases));

TEST(Intent, WithoutNowUsesTheSystemClock) {
  auto unixNow = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  std::int64_t before = unixNow();
  auto got = AnalyzeIntent("modified today");
  std::int64_t after = unixNow();
  EXPECT_GE(got.ModifiedAfter, before - 86400);
  EXPECT_LE(got.ModifiedAfter, after - 86400);
}

TEST(Intent, AbsurdSizeSaturatesInsteadOfWrapping) {
  auto got = AnalyzeIntent("larger than 99999999999999999999 gb", kNow);
  EXPECT_EQ(got.MinSize, std::numeric_limits<std::int64_t>::max());
}

struct FloatCase {
  const char* text;
  double want;
};

TEST(ParseFloat, ReadsTheLongestLeadingDecimal) {
  const FloatCase cases[] = {
      {"1.5", 1.5}, {"1.2.3", 1.2}, {".", 0},     {"", 0},       {"10", 10},
      {".5", 0.5},  {"5.", 5},      {"..5", 0},   {"12abc", 12}, {"abc", 0},
      {"-3", 0},    {"2e3", 2},     {"007.25", 7.25},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(kestrova::parseFloat(c.text), c.want) << c.text;
}

}  // namespace
