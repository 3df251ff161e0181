// The method table over a started App on a temporary home: argument checks
// that keep the method from running, error delivery, the JSON shape of
// results, and calls that arrive before start-up has finished.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.h"
#include "core/log.h"
#include "shell/method_table.h"
#include "support/program.h"
#include "support/temp_tree.h"

using namespace kestrova;
using kestrova::testing::TempTree;
using namespace std::chrono_literals;

namespace {

// Asks access() with F_OK, which follows symbolic links, so a dangling link counts as absent, and
// so does a path whose folder cannot be searched.
bool exists(const std::string& p) { return ::access(p.c_str(), F_OK) == 0; }

std::string slurpFile(const std::string& p) { return kestrova::testing::readWhole(p); }

// Parses a JSON literal written in a test. A typo is reported here with its text, so it is not
// mistaken for a refused call. EXPECT is used because ASSERT returns without a value and does not
// compile in a function that returns one.
json args(const std::string& text) {
  json v = parseJson(text);
  EXPECT_FALSE(v.is_discarded()) << text;
  return v;
}

// A private home, index and drive list; the local service on a free port and
// the release check pointed at a closed loopback port.
class Sandbox : public ::testing::Test {
 protected:
  // The members are built before this body runs, so app already exists when the variables are set.
  // What matters is that they are in place before start() calls Startup. They belong to the whole
  // process and are not restored here.
  Sandbox() {
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", tree.dir("config").c_str(), 1);
    ::setenv("KESTROVA_ROOTS", roots.c_str(), 1);
  }
  // The body runs while every member of Sandbox is still alive, so the event sink can still use mu
  // and events during Shutdown. The table of a Started test is a member of the derived class and
  // is already gone by then.
  ~Sandbox() override {
    ctx->cancel();
    if (started) app.Shutdown();
  }
  // The sink and the windowless flag are set before Startup, so events sent during start-up are
  // recorded too.
  void start() {
    app.windowless = true;
    // Keeps the name and drops the payload. The lock pairs with the one in sawEvent, so an event
    // may arrive on another thread while the test reads the list.
    app.setEventSink([this](const std::string& name, const ordered_json&) {
      std::lock_guard lock(mu);
      events.push_back(name);
    });
    app.Startup(ctx);
    started = true;
  }
  // Looks at what has arrived so far and does not wait. A test can rely on it just for events sent
  // before the call it made has returned.
  bool sawEvent(const std::string& name) {
    std::lock_guard lock(mu);
    return std::find(events.begin(), events.end(), name) != events.end();
  }

  // Declaration order matters from here on: home and roots are made by tree, so tree must come
  // first. Destruction runs the other way, so app is gone before tree and loopback.
  kestrova::testing::ScopedLoopback loopback;
  TempTree tree;
  std::string home = tree.dir("home");
  std::string roots = tree.dir("roots");
  ContextPtr ctx = Context::background();
  App app;
  // Set once Startup has returned. It keeps the destructor from shutting down an App that a plain
  // Sandbox test has not started.
  bool started = false;
  std::mutex mu;
  std::vector<std::string> events;
};

// The table is built together with the fixture, over an App that is not yet running; SetUp starts
// the App afterwards, before the test body.
class Started : public Sandbox {
 protected:
  void SetUp() override { start(); }
  MethodTable table{app};
};

}  // namespace

// Compares vectors, so order and duplicates count as well as spelling. The expected list is in
// byte order: "GetRecentFiles" comes before "GetRecentlyOpenedFiles" because a capital F sorts
// before a small l.
TEST(MethodTableNames, EveryBoundMethodOfTheUiIsPresentUnderItsExactName) {
  App app;  // never started: building the table touches nothing
  MethodTable table(app);
  std::vector<std::string> expected = {
      "CheckForUpdates", "ClearCache", "CloseLauncher", "CopyFile", "CopyFileWith", "DeleteFile",
      "ExtractExeIcon", "ExtractFileIcon", "ExtractIconForExtension", "ForceRescan", "GetBookmarks",
      "GetCacheStatus", "GetDrives", "GetFilePreview", "GetFileTree", "GetRecentFiles",
      "GetRecentlyOpenedFiles", "HomeDir", "InstallUpdate", "ListDirectory", "MoveFile", "MoveFileWith",
      "OpenFileDefault", "OpenFileWithApp", "OpenFileWithDialog", "OpenFullApp", "OpenPath", "PickDirectory",
      "RenameFile", "RenameFileWith", "RestartApp",
      "SaveBookmarks", "SearchFiles", "ShowFileInFolder", "ShowLauncher", "SkipVersion", "StopSearch",
      "TrackFileOpened"};
  EXPECT_EQ(table.names(), expected);
}

TEST_F(Started, BadCallsFailWithATextAndTheMethodNeverRuns) {
  // Real files, so a method that ran in spite of its bad arguments would leave a visible change on
  // disk.
  std::string from = tree.file("roots/from.txt", "payload");
  std::string victim = tree.file("roots/victim.txt", "keep me");
  std::string to = tree.path("roots/renamed.txt");
  struct Case {
    std::string method, args, error;
  };
  // Each error is a fragment to be found in the message. 4294967296 is 2^32, which would become 0
  // if cut to 32 bits, so it has to be refused, not narrowed. The TrackFileOpened row passes one
  // argument that is itself an array: the count is right and the type check must catch it. Paths
  // are pasted into the JSON unescaped, so they must hold no quote or backslash.
  const std::vector<Case> cases = {
      {"GetRecentFiles", R"(["5"])", "GetRecentFiles: argument 1 (limit) must be an integer, got a string"},
      {"GetRecentFiles", "[5.5]", "argument 1 (limit) must be an integer"},
      {"GetRecentFiles", "[4294967296]", "argument 1 (limit) must be an integer"},
      {"GetRecentFiles", "[true]", "must be an integer, got a bool"},
      {"GetRecentFiles", "[]", "GetRecentFiles expects 1 argument (limit), got 0"},
      {"SearchFiles", R"(["", "q", "", "true"])", "argument 4 (searchContent) must be a bool, got a string"},
      {"SearchFiles", R"(["", "q", ""])", "expects 4 arguments (root, query, keyword, searchContent), got 3"},
      {"RenameFile", R"([")" + from + R"(", 5])", "RenameFile: argument 2 (to) must be a string, got an integer"},
      {"RenameFile", R"([null, ")" + to + R"("])", "argument 1 (from) must be a string, got null"},
      {"DeleteFile", R"([")" + victim + R"(", "extra"])", "DeleteFile expects 1 argument (path), got 2"},
      {"MoveFile", R"([")" + victim + R"("])", "MoveFile expects 2 arguments (from, to), got 1"},
      {"TrackFileOpened", R"([[")" + victim + R"("]])", "argument 1 (path) must be a string, got an array"},
      {"SaveBookmarks", "[]", "SaveBookmarks expects 1 argument (bookmarks), got 0"},
      {"SaveBookmarks", R"([{"a":1}, {}])", "got 2"},
      {"OpenFileWithApp", R"(["/bin/true"])", "expects 2 arguments (appPath, filePath), got 1"},
      {"StopSearch", "[0]", "StopSearch expects 0 arguments, got 1"},
      {"searchFiles", R"(["", "q", "", false])", "unknown method: searchFiles"},
      {"", "[]", "unknown method: "},
      {"HomeDir", "{}", "HomeDir: the arguments must be a JSON array"},
  };
  // Created after start-up and kept to the end of the test: the loop must leave no entry line in
  // it, and the good call at the end must.
  LogCapture log;
  for (const auto& c : cases) {
    CallOutcome out = table.call(c.method, args(c.args));
    EXPECT_FALSE(out.ok) << c.method << " " << c.args;
    EXPECT_NE(out.error.find(c.error), std::string::npos) << c.method << " " << c.args << ": " << out.error;
    EXPECT_TRUE(out.result.is_null()) << c.method;
  }
  // Nothing ran: every method involved logs on entry or leaves a file behind.
  EXPECT_TRUE(exists(from));
  EXPECT_FALSE(exists(to));
  EXPECT_TRUE(exists(victim));
  EXPECT_FALSE(exists(home + "/.kestrova/bookmarks.json"));
  EXPECT_FALSE(exists(home + "/.kestrova/recently_opened.json"));
  // Must stand before the good call below, whose own log line "RenameFile called by frontend"
  // contains this fragment.
  EXPECT_FALSE(log.contains("called by frontend"));
  EXPECT_FALSE(log.contains("TrackFileOpened"));

  // The same method with good arguments does run, so the checks above could fail.
  CallOutcome good = table.call("RenameFile", json::array({from, to}));
  ASSERT_TRUE(good.ok) << good.error;
  EXPECT_EQ(good.result, "File renamed successfully");
  EXPECT_FALSE(exists(from));
  EXPECT_TRUE(exists(to));
  EXPECT_TRUE(log.contains("RenameFile called by frontend"));
}

// Shows the two ways a failure reaches the caller: OpenFileDefault and ListDirectory give a failed
// call with an error, while the file operations give a successful call whose result is the
// failure's text.
TEST_F(Started, MethodErrorsBecomeFailedCallsAndFileOperationsAlwaysAnswerText) {
  CallOutcome open = table.call("OpenFileDefault", json::array({""}));
  EXPECT_FALSE(open.ok);
  EXPECT_EQ(open.error, "path is required");

  std::string missing = tree.path("roots/no/such/folder");
  CallOutcome list = table.call("ListDirectory", json::array({missing}));
  EXPECT_FALSE(list.ok);
  EXPECT_EQ(list.error, "open " + missing + ": No such file or directory");
  EXPECT_TRUE(list.result.is_null());

  // A file operation is a successful call whose text tells the outcome, and
  // the files on disk show it.
  std::string gone = tree.path("roots/missing.txt");
  std::string locked = tree.file("roots/locked.txt", "stays");
  // Removing a file needs write permission on its folder, not on the file, so a plain unlink would
  // succeed here. The refusal expected below has to come from a check made by DeleteFile.
  ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
  std::string doomed = tree.file("roots/doomed.txt", "bye");
  std::string a = tree.file("roots/a.txt", "alpha"), b = tree.path("roots/b.txt");
  std::string copy = tree.path("roots/sub/copy.txt"), moved = tree.path("roots/moved.txt");
  struct Case {
    std::string method;
    json args;
    std::string text;
  };
  // The rows run in order and build on each other: a.txt becomes b.txt, b.txt is copied to
  // sub/copy.txt, and that copy is moved to moved.txt. The last row renames a missing file, so it
  // must not create its target.
  const std::vector<Case> cases = {
      {"DeleteFile", json::array({gone}), "file does not exist"},
      {"DeleteFile", json::array({""}), "invalid file path"},
      {"DeleteFile", json::array({locked}), "cannot delete system or read-only file"},
      {"DeleteFile", json::array({doomed}), "File deleted successfully"},
      {"RenameFile", json::array({a, b}), "File renamed successfully"},
      {"CopyFile", json::array({b, copy}), "File copied successfully"},
      {"MoveFile", json::array({copy, moved}), "File moved successfully"},
      {"RenameFile", json::array({gone, b + ".x"}), "rename " + gone + " " + b + ".x: No such file or directory"},
  };
  for (const auto& c : cases) {
    CallOutcome out = table.call(c.method, c.args);
    // Stops at the first failed call, because later rows need the files that earlier ones made.
    ASSERT_TRUE(out.ok) << c.method << ": " << out.error;
    EXPECT_EQ(out.result, c.text) << c.method << " " << c.args.dump();
  }
  EXPECT_FALSE(exists(gone));
  EXPECT_EQ(slurpFile(locked), "stays");
  EXPECT_FALSE(exists(doomed));
  EXPECT_FALSE(exists(a));
  // The text "alpha" followed the chain of rows, so it must now be in b.txt and moved.txt, with
  // a.txt and the copy gone.
  EXPECT_EQ(slurpFile(b), "alpha");
  EXPECT_FALSE(exists(copy));
  EXPECT_EQ(slurpFile(moved), "alpha");
  EXPECT_FALSE(exists(b + ".x"));

  // The forms with a choice for a taken name answer an object.
  auto compact = [](const ordered_json& v) { return json::parse(encodeJson(v, JsonStyle{.indent = 0})); };
  // The target b.txt exists. With "ask" the call still succeeds, but the record reports the
  // conflict and an empty path, leaving the choice to the caller.
  CallOutcome refused = table.call("CopyFileWith", json::array({moved, b, "ask"}));
  ASSERT_TRUE(refused.ok) << refused.error;
  // Going through text turns the ordered record into a plain json value, so the order of keys
  // plays no part in this comparison.
  EXPECT_EQ(compact(refused.result),
            json({{"message", "open " + b + ": File exists"}, {"path", ""}, {"conflict", true}}));
  // With "keepBoth" the copy gets a free name, the number going before the extension: b.txt gives
  // "b (2).txt", and the result's path names it.
  CallOutcome both = table.call("CopyFileWith", json::array({moved, b, "keepBoth"}));
  ASSERT_TRUE(both.ok) << both.error;
  std::string second = tree.path("roots/b (2).txt");
  EXPECT_EQ(compact(both.result),
            json({{"message", "File copied successfully"}, {"path", second}, {"conflict", false}}));
  EXPECT_EQ(slurpFile(b), "alpha");
  EXPECT_EQ(slurpFile(second), "alpha");
}

TEST_F(Started, ListsAreArraysEvenWhenEmptyAndMethodsWithoutValueAnswerNull) {
  std::string empty = tree.dir("roots/empty");
  // Compares the encoded text, where an empty list "[]" and a missing value "null" cannot be
  // confused.
  auto compact = [](const ordered_json& v) { return encodeJson(v, JsonStyle{.indent = 0}); };

  CallOutcome search = table.call("SearchFiles", json::array({empty, "zzqqnomatch", "", false}));
  ASSERT_TRUE(search.ok) << search.error;
  EXPECT_EQ(compact(search.result), "[]");
  CallOutcome listing = table.call("ListDirectory", json::array({empty}));
  ASSERT_TRUE(listing.ok) << listing.error;
  EXPECT_EQ(compact(listing.result), "[]");
  CallOutcome opened = table.call("GetRecentlyOpenedFiles", args("[10.0]"));  // integral float is an integer
  ASSERT_TRUE(opened.ok) << opened.error;
  EXPECT_EQ(compact(opened.result), "[]");

  for (const auto& [method, a] : std::vector<std::pair<std::string, std::string>>{
           {"StopSearch", "[]"}, {"ClearCache", R"([""])"}, {"SkipVersion", R"(["9.9.9"])"}}) {
    CallOutcome out = table.call(method, args(a));
    ASSERT_TRUE(out.ok) << method << ": " << out.error;
    EXPECT_TRUE(out.result.is_null()) << method << ": " << compact(out.result);
  }

  std::string file = tree.file("roots/seen.txt", "abc");
  CallOutcome track = table.call("TrackFileOpened", json::array({file}));
  ASSERT_TRUE(track.ok) << track.error;
  EXPECT_TRUE(track.result.is_null());
  // There is no wait here, so the event has to be delivered before TrackFileOpened returns.
  EXPECT_TRUE(sawEvent("fileOpened"));
  CallOutcome recent = table.call("GetRecentlyOpenedFiles", args("[10]"));
  ASSERT_TRUE(recent.ok);
  // Stops the test if the list is empty, since the next line reads its first element.
  ASSERT_EQ(recent.result.size(), 1u);
  EXPECT_EQ(recent.result[0]["path"], file);

  // Records keep their key order.
  CallOutcome status = table.call("GetCacheStatus", json::array());
  ASSERT_TRUE(status.ok);
  std::vector<std::string> keys;
  // An ordered_json is walked in insertion order. Sorted keys would give "caching" before
  // "status", so the expected order shows that the record was not sorted.
  for (const auto& item : status.result.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "caching"}));

  // The bookmarks value is any JSON and comes back as stored; null before the first save.
  EXPECT_TRUE(table.call("GetBookmarks", json::array()).result.is_null());
  // Mixes an integer, a boolean, null and a fraction in one array, so a store that converted or
  // dropped a kind of value would show.
  json marks = args(R"({"groups":[{"name":"Work","items":["/a",1,true,null,2.5]}],"v":2})");
  // json::array makes the object the single argument of the call; passed bare, it would be refused
  // as not being an array.
  CallOutcome save = table.call("SaveBookmarks", json::array({marks}));
  ASSERT_TRUE(save.ok) << save.error;
  EXPECT_TRUE(save.result.is_null());
  CallOutcome back = table.call("GetBookmarks", json::array());
  ASSERT_TRUE(back.ok) << back.error;
  EXPECT_EQ(json(back.result), marks);
}

// The App is not started, so these rows cover what can be answered without it. The 50 ms limit
// keeps the one row that waits for start-up short.
TEST(CallBodies, MalformedBodiesAreRefusedAndRepliesHaveOneKey) {
  App app;
  MethodTable table(app, 50ms);
  struct Case {
    std::string body;
    // True when the body itself is refused, and the reply is then the bare reason. False when the
    // body is a valid call, even one that fails: its reply is JSON with an "error" key.
    bool bad;
    std::string reply;  // exact reply, or the reason for a refused body
  };
  // The first oversized body is one byte past the limit. The 70 brackets lie inside the args array
  // and the outer object, 72 levels against the 64 allowed. The 8 MiB of brackets break both
  // limits and get the size message, so size is checked first. The last row leaves out "args",
  // which counts as no arguments.
  const std::vector<Case> cases = {
      {"not json", true, "the body must be a JSON object"},
      {R"(["HomeDir"])", true, "the body must be a JSON object"},
      {R"({"args":[]})", true, R"("method" must be a string)"},
      {R"({"method":7,"args":[]})", true, R"("method" must be a string)"},
      {R"({"method":"HomeDir","args":{}})", true, R"("args" must be an array)"},
      {R"({"method":"Nope","args":[]})", false, R"({"error":"unknown method: Nope"})"},
      {R"({"method":"GetRecentFiles","args":["x"]})", false,
       R"({"error":"GetRecentFiles: argument 1 (limit) must be an integer, got a string"})"},
      // Too large or too deep is refused before parsing.
      {std::string(kMaxCallBody + 1, ' '), true, "the request body is larger than 4 MiB"},
      {R"({"method":"HomeDir","args":[)" + std::string(70, '[') + std::string(70, ']') + "]}", true,
       "the request body nests deeper than 64 levels"},
      {R"({"method":"HomeDir","args":[)" + std::string(8u << 20, '[') + "]}", true,
       "the request body is larger than 4 MiB"},
      // Brackets inside strings are text, not nesting.
      {R"({"method":"Nope","args":[")" + std::string(100, '[') + R"(]"]})", false,
       R"({"error":"unknown method: Nope"})"},
      // Well formed, but this App never starts: the call gives up after the timeout.
      {R"({"method":"HomeDir"})", false, R"({"error":"HomeDir cannot run yet: start-up has not finished"})"},
  };
  for (const auto& c : cases) {
    // Reset for each row, so a true left by the row before cannot pass for this one's answer.
    bool bad = false;
    std::string reply = handleCallBody(table, c.body, &bad);
    EXPECT_EQ(bad, c.bad) << c.body;
    EXPECT_EQ(reply, c.reply) << c.body;
  }
}

// Uses Sandbox and not Started, because the test itself decides when start-up happens.
TEST_F(Sandbox, ACallBeforeStartupWaitsForItInsteadOfTouchingMissingParts) {
  MethodTable table(app);
  // Without the wait this search would meet a missing index and fail.
  auto pending = std::async(std::launch::async, [&] {
    // Runs on another thread because the call blocks until start() below. The future from
    // std::async joins in its destructor, before table is destroyed, so the references captured
    // here stay valid if the test ends early.
    return table.call("SearchFiles", json::array({roots, "anything", "", false}));
  });
  // A timeout means the call is still waiting; an early failure would have made the future ready.
  EXPECT_EQ(pending.wait_for(300ms), std::future_status::timeout);
  // Argument checks do not wait for start-up.
  auto t0 = std::chrono::steady_clock::now();
  // One argument where four are needed. A quick refusal also shows that the call waiting on the
  // other thread does not hold this one up.
  CallOutcome bad = table.call("SearchFiles", json::array({roots}));
  EXPECT_FALSE(bad.ok);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 200ms);

  start();
  // Checked before get(), which would otherwise block without a limit.
  ASSERT_EQ(pending.wait_for(30s), std::future_status::ready);
  CallOutcome out = pending.get();
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_TRUE(out.result.is_array());
}

TEST(NotStarted, ACallGivesUpCleanlyWhenStartupNeverFinishes) {
  App app;
  MethodTable table(app, 150ms);
  auto t0 = std::chrono::steady_clock::now();
  // The arguments are valid on purpose: a bad call would be refused at once and never reach the
  // wait.
  CallOutcome out = table.call("TrackFileOpened", json::array({"/tmp/x"}));
  // The lower bound shows that the call used its full 150 ms before giving up.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 150ms);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.error, "TrackFileOpened cannot run yet: start-up has not finished");
}
