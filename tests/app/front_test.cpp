// The App's search door and cache status, with a recording event sink.
#include <gtest/gtest.h>

#include "app/app.h"
#include "core/log.h"
#include "support/temp_tree.h"

using namespace kestrova;
using kestrova::testing::TempTree;

namespace {
// One event as the sink received it, copied by value so that a test can check name, payload and
// order after the call has returned.
struct Recorded {
  std::string name;
  ordered_json payload;
};

class Front : public ::testing::Test {
 protected:
  // app.ctx stays unset here. Each test that expects events has to store a context first.
  void SetUp() override {
    app.setEventSink([this](const std::string& n, const ordered_json& p) {
      std::lock_guard lock(evMu);
      events.push_back({n, p});
    });
    app.fileCache = Cache::openFile(tree.path("index.db"));
  }
  // Declared before app and so destroyed after it: the folder outlives the index.db that app holds
  // open in it.
  TempTree tree;
  App app;
  std::mutex evMu;
  std::vector<Recorded> events;
};
}  // namespace

TEST_F(Front, EventsWaitForTheContextAndStaySilentOnTheCommandLine) {
  // Sent without a context, this event is dropped and not queued: events is still empty after ctx
  // is set below.
  app.emit("early");
  app.ctx = Context::background();
  app.IsCLI = true;
  app.updateCacheStatus("Cache is up to date.", false);
  EXPECT_TRUE(events.empty());
  // The status itself is kept even when nothing is sent.
  EXPECT_EQ(app.GetCacheStatus().status, "Cache is up to date.");
}

TEST_F(Front, CacheStatusEventsInOrder) {
  EXPECT_EQ(app.GetCacheStatus().status, "");
  EXPECT_FALSE(app.GetCacheStatus().caching);
  app.ctx = Context::background();
  app.updateCacheStatus("Scanning /...", true);
  app.updateCacheStatus("Cache is up to date.", false);
  // Two calls give three events, because an update with caching false is followed by cache:loaded,
  // while one with caching true sends the status alone.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].name, "cacheStatusUpdate");
  EXPECT_EQ(encodeJson(events[0].payload, {.indent = 0}), R"([{"status":"Scanning /...","caching":true}])");
  EXPECT_EQ(events[1].name, "cacheStatusUpdate");
  EXPECT_EQ(events[2].name, "cache:loaded");
  EXPECT_TRUE(events[2].payload.empty());
  auto s = app.GetCacheStatus();
  EXPECT_EQ(s.status, "Cache is up to date.");
  EXPECT_FALSE(s.caching);
}

TEST_F(Front, SearchAlwaysAnswersAListAndReportsProgress) {
  app.ctx = Context::background();
  std::string f = tree.file("d/hit.txt", "alpha beta");
  app.fileCache->AddPaths(tree.path("d"), {{f, false}});
  // A search without matches succeeds with an empty list; it is not an error.
  auto none = app.SearchFiles(tree.path("d"), "nomatchatall", "", false);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none.value.empty());
  // "hit" matches the file name and "beta" its text. One candidate file makes the final progress 1
  // of 1, or 100.
  auto hit = app.SearchFiles(tree.path("d"), "hit", "beta", false);
  ASSERT_TRUE(hit.ok()) << hit.err.str();
  ASSERT_EQ(hit.value.size(), 1u);
  bool sawFinal = false;
  for (const auto& e : events)
    if (e.name == "contentProgress" &&
        encodeJson(e.payload, {.indent = 0}) == R"([{"progress":100,"scanned":1,"total":1}])")
      sawFinal = true;
  EXPECT_TRUE(sawFinal);
}

TEST_F(Front, StopAndClear) {
  LogCapture cap;
  app.StopSearch();  // nothing running: no line, nothing happens
  app.ClearCache("");
  EXPECT_TRUE(cap.lines().empty());

  bool cancelled = false;
  app.cancelSearch = [&] { cancelled = true; };
  app.StopSearch();
  EXPECT_TRUE(cancelled);
  // StopSearch empties the callback after calling it, which brings back the state of the first,
  // silent call.
  EXPECT_FALSE(static_cast<bool>(app.cancelSearch));
  EXPECT_TRUE(cap.contains("[INFO] Stopping active content search"));

  std::string f = tree.file("r/x.txt");
  app.fileCache->AddPaths(tree.path("r"), {{f, false}});
  // Shows that the root was there, so its absence below is the work of ClearCache.
  ASSERT_TRUE(app.fileCache->HasRoot(tree.path("r")));
  app.ClearCache(tree.path("r"));
  EXPECT_FALSE(app.fileCache->HasRoot(tree.path("r")));
  EXPECT_TRUE(cap.contains("[INFO] Cleared cache for root: " + tree.path("r")));
}
