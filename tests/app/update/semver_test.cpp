// Semantic Versioning 2.0.0: what parses, and precedence as one table.
#include <gtest/gtest.h>

#include "app/update/semver.h"
#include "app/update/updater.h"

using namespace kestrova;

namespace {

int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

TEST(SemVer, PrecedenceTable) {
  struct Case {
    const char* a;
    const char* b;
    int want;  // sign of compare(a, b)
  };
  const Case cases[] = {
      // The running version against releases.
      {"1.2.3-beta", "1.2.3", -1},
      {"1.2.2", "1.2.3-beta", -1},
      {"1.2.3-beta", "1.2.3-beta", 0},
      {"1.2.3-beta", "1.2.3-beta.1", -1},
      {"1.2.3-beta", "1.2.3-alpha", 1},
      // Core numbers compare as numbers, not text.
      {"1.9.0", "1.10.0", -1},
      {"2.0.0", "1.99.99", 1},
      {"0.0.10", "0.0.9", 1},
      // The chain of the standard's own example, link by link.
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},  // numeric below alphanumeric
      {"1.0.0-alpha.beta", "1.0.0-beta", -1},
      {"1.0.0-beta", "1.0.0-beta.2", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},      // numerically, not "11" < "2"
      {"1.0.0-beta.11", "1.0.0-rc.1", -1},
      {"1.0.0-rc.1", "1.0.0", -1},
      // Identifier details.
      {"1.0.0-1", "1.0.0-a", -1},
      {"1.0.0-Z", "1.0.0-a", -1},                 // ASCII order: upper case first
      {"1.0.0-a-b", "1.0.0-a", 1},
      {"1.0.0-alpha.10", "1.0.0-alpha.9a", -1},   // "9a" is alphanumeric
      {"1.0.0-99999999999999999999", "1.0.0-9999999999999999999", 1},  // beyond 64 bits
      // Build metadata never counts.
      {"1.0.0+build.1", "1.0.0+build.2", 0},
      {"1.0.0-alpha+x", "1.0.0-alpha", 0},
      {"1.0.0+zzz", "1.0.1", -1},
  };
  for (const auto& c : cases) {
    auto a = parseSemVer(c.a);
    auto b = parseSemVer(c.b);
    ASSERT_TRUE(a && b) << c.a << " / " << c.b;
    EXPECT_EQ(sign(compareSemVer(*a, *b)), c.want) << c.a << " vs " << c.b;
    EXPECT_EQ(sign(compareSemVer(*b, *a)), -c.want) << c.b << " vs " << c.a;
  }
}

TEST(SemVer, ParsingIsStrictAndRoundTrips) {
  for (const char* ok : {"1.2.3", "0.0.0", "1.2.3-beta", "1.2.3-0", "1.2.3-x.7.z.92",
                         "1.2.3+001", "1.0.0-alpha+001", "1.0.0-rc.1+build.1-x", "10.20.30"}) {
    auto v = parseSemVer(ok);
    ASSERT_TRUE(v) << ok;
    EXPECT_EQ(v->str(), ok);
  }
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "v1.2.3", " 1.2.3", "1.2.3 ", "01.2.3",
                          "1.02.3", "1.2.03", "1.2.3-01", "1.2.3-", "1.2.3-a..b", "1.2.3+",
                          "1.2.3+a..b", "1.2.3-beta!", "1.2.-3", "18446744073709551616.0.0",
                          "1.2.3-é"}) {
    EXPECT_FALSE(parseSemVer(bad)) << bad;
  }
  auto big = parseSemVer("18446744073709551615.0.0");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->major, 18446744073709551615ull);
}

TEST(SemVer, TagsDropTheirPrefix) {
  EXPECT_EQ(parseSemVerTag("v1.4.0")->str(), "1.4.0");
  EXPECT_EQ(parseSemVerTag("release-2.0.0-rc.1+b7")->str(), "2.0.0-rc.1+b7");
  EXPECT_EQ(parseSemVerTag("1.2.3")->str(), "1.2.3");
  EXPECT_FALSE(parseSemVerTag("latest"));
  EXPECT_FALSE(parseSemVerTag("v1.4"));
  // The running version itself parses (the update check stops if it does not).
  EXPECT_TRUE(parseSemVer(kCurrentVersion));
}

}  // namespace
