// The launcher form: placement arithmetic, the bookkeeping of the normal
// form's style, and ShowLauncher / CloseLauncher / OpenFullApp against a
// recording window (the order of window operations and events is what the UI
// and the user see). The hotkey's failure without an X display is checked
// against the real X11 code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "app/app.h"
#include "app/launcher.h"
#include "app/window_host.h"
#include "core/log.h"
#include "platform/hotkey.h"
#include "support/program.h"
#include "support/temp_tree.h"

using namespace kestrova;

using kestrova::testing::ScopedEnv;

namespace {

// ---- placement --------------------------------------------------------------

TEST(LauncherPosition, CentredAThirdDownButNeverAbove80) {
  struct Case {
    int sw, sh;
    WindowPoint want;
  };
  const Case cases[] = {
      {1920, 1080, {580, 186}},
      {2560, 1440, {900, 306}},
      {1366, 768, {303, 82}},   // just above the floor
      {1280, 760, {260, 80}},   // (760-520)/3 is exactly 80
      {1280, 759, {260, 80}},   // 79 is raised to 80
      {1280, 720, {260, 80}},   // small screen: the floor wins
      {1024, 600, {132, 80}},
      {1921, 1081, {580, 187}},  // odd sizes truncate
      {700, 400, {-30, 80}},     // smaller than the launcher: x < 0, truncated toward zero
      {759, 1080, {0, 186}},     // (759-760)/2 is -0.5 -> 0, not -1
  };
  for (const auto& c : cases) {
    EXPECT_EQ(launcherPosition(c.sw, c.sh, kLauncherWidth, kLauncherHeight), c.want)
        << c.sw << "x" << c.sh;
  }
}

// ---- style bookkeeping ------------------------------------------------------

TEST(LauncherStyles, RemembersTheFramedFormOnlyAndRestoresIt) {
  LauncherStyles book;
  // Nothing saved yet: the fallback normal style, the extended style untouched.
  auto r = book.leave();
  EXPECT_EQ(r.style, kFallbackNormalStyle);
  EXPECT_FALSE(r.setExStyle);

  const WindowStyle framed{0x14CF0000u, 0x00000100u};
  EXPECT_EQ(book.enter(framed), kLauncherStyle);
  // Entering again from the launcher style (no caption bits) keeps the framed one.
  EXPECT_EQ(book.enter({kLauncherStyle, 0x8u}), kLauncherStyle);
  ASSERT_TRUE(book.saved().has_value());
  EXPECT_EQ(*book.saved(), framed);
  r = book.leave();
  EXPECT_EQ(r.style, framed.style);
  EXPECT_TRUE(r.setExStyle);
  EXPECT_EQ(r.exStyle, framed.exStyle);
  // Leaving does not forget: a second leave restores the same form.
  EXPECT_EQ(book.leave().style, framed.style);

  // A later framed window replaces the saved pair; a zero extended style is
  // not set back.
  book.enter({0x00C00000u, 0});
  r = book.leave();
  EXPECT_EQ(r.style, 0x00C00000u);
  EXPECT_FALSE(r.setExStyle);
}

TEST(LauncherStyles, FrameFlagMapsOntoStyleWords) {
  EXPECT_TRUE(frameOfStyle(styleForFrame(true)));
  EXPECT_FALSE(frameOfStyle(styleForFrame(false)));
  EXPECT_TRUE(frameOfStyle(kFallbackNormalStyle));
  EXPECT_FALSE(frameOfStyle(kLauncherStyle));
  EXPECT_TRUE(hasCaption(0x00800000u));  // a border bit alone counts as caption
}

// ---- the three methods against a recording window ---------------------------

// Records every operation (and, through the shared journal, every event) in
// the order it happens; its state follows the operations.
class FakeWindow : public WindowHost {
 public:
  explicit FakeWindow(std::vector<std::string>* journal, std::mutex* mu) : journal_(journal), mu_(mu) {}

  bool alive = true;
  bool isDecorated = true;
  bool visible = false;
  bool maximised = true;
  bool above = false;
  ScreenSize screen{1920, 1080, 0, 0};
  // The monitor under the pointer, when the window system tells.
  std::optional<ScreenSize> pointerScreen;

  bool exists() override { return alive; }
  void show() override { note("show"), visible = true; }
  void hide() override { note("hide"), visible = false; }
  void maximise() override { note("maximise"), maximised = true; }
  void unmaximise() override { note("unmaximise"), maximised = false; }
  void unminimise() override { note("unminimise"); }
  void setSize(int w, int h) override { note("size " + std::to_string(w) + "x" + std::to_string(h)); }
  void setPosition(int x, int y) override {
    note("move " + std::to_string(x) + "," + std::to_string(y));
  }
  void centre() override { note("centre"); }
  void setAlwaysOnTop(bool on) override { note(on ? "above on" : "above off"), above = on; }
  void setDecorated(bool on) override { note(on ? "frame on" : "frame off"), isDecorated = on; }
  void present() override { note("present"); }
  bool decorated() override { return isDecorated; }
  ScreenSize primaryScreenSize() override { return screen; }
  ScreenSize launcherScreen() override { return pointerScreen.value_or(screen); }
  bool onScreen() override { return visible; }

 private:
  void note(const std::string& s) {
    std::lock_guard lock(*mu_);
    journal_->push_back(s);
  }
  std::vector<std::string>* journal_;
  std::mutex* mu_;
};

class LauncherMethods : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::make_shared<FakeWindow>(&journal, &mu);
    app.windowHost = window;
    app.ctx = Context::background();
    app.setEventSink([this](const std::string& name, const ordered_json& payload) {
      std::lock_guard lock(mu);
      journal.push_back("event " + name + " " + payload.dump());
    });
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mu);
    auto out = journal;
    journal.clear();
    return out;
  }
  static long count(const std::vector<std::string>& j, const std::string& s) {
    return std::count(j.begin(), j.end(), s);
  }

  std::mutex mu;
  std::vector<std::string> journal;
  std::shared_ptr<FakeWindow> window;
  App app;
};

TEST_F(LauncherMethods, ShowLauncherRestylesPlacesAndThenAnnounces) {
  app.ShowLauncher();
  const std::vector<std::string> want{"frame off",   "unmaximise", "above on", "size 760x520",
                                      "move 580,186", "show",       "present",  "event launcher:open []"};
  EXPECT_EQ(take(), want);
  EXPECT_FALSE(window->isDecorated);
  EXPECT_TRUE(window->visible);
  EXPECT_TRUE(window->above);
}

TEST_F(LauncherMethods, PlacementFollowsThePrimaryMonitorItsSizeAndOrigin) {
  window->screen = {1280, 720, 1920, 0};  // a second monitor to the right is primary
  app.ShowLauncher();
  EXPECT_EQ(count(take(), "move 2180,80"), 1);
  // Size unknown: centred by the window itself.
  window->screen = {0, 0, 0, 0};
  app.ShowLauncher();
  auto j = take();
  EXPECT_EQ(count(j, "centre"), 1);
  EXPECT_TRUE(std::none_of(j.begin(), j.end(), [](const std::string& s) { return s.rfind("move", 0) == 0; }));
}

TEST_F(LauncherMethods, OpensOnTheMonitorUnderThePointer) {
  window->pointerScreen = ScreenSize{2560, 1440, -2560, 0};  // left of the primary one
  app.ShowLauncher();
  EXPECT_EQ(count(take(), "move -1660,306"), 1);
}

TEST_F(LauncherMethods, ToggleShowsOrHidesByWhatIsOnScreen) {
  EXPECT_EQ(app.ToggleLauncher(), "shown");
  EXPECT_EQ(count(take(), "event launcher:open []"), 1);
  EXPECT_EQ(app.ToggleLauncher(), "hidden");
  EXPECT_EQ(count(take(), "event launcher:close []"), 1);
  EXPECT_FALSE(window->visible);

  // Hidden behind the program's back (the window manager closed it): shown again.
  app.ToggleLauncher();
  window->visible = false;
  EXPECT_EQ(app.ToggleLauncher(), "shown");
  EXPECT_TRUE(window->visible);

  // The full window is no launcher: toggling turns it into one.
  app.OpenFullApp();
  take();
  EXPECT_EQ(app.ToggleLauncher(), "shown");
  EXPECT_EQ(count(take(), "event launcher:open []"), 1);

  App fresh;  // before Startup
  fresh.windowHost = window;
  EXPECT_EQ(fresh.ToggleLauncher(), "not ready");
  EXPECT_TRUE(take().empty());
}

TEST_F(LauncherMethods, ShowTwiceThenOpenFullAppRestoresTheFrame) {
  app.ShowLauncher();
  app.ShowLauncher();  // from the launcher form: the saved frame stays
  EXPECT_EQ(count(take(), "event launcher:open []"), 2);
  ASSERT_TRUE(window->launcherStyles.saved().has_value());
  EXPECT_TRUE(frameOfStyle(window->launcherStyles.saved()->style));

  app.OpenFullApp();
  const std::vector<std::string> want{"frame on",  "above off",  "show",
                                      "present",   "above off",  "unminimise",
                                      "maximise",  "show",       "event launcher:close []",
                                      "event app:openFull []"};
  EXPECT_EQ(take(), want);
  EXPECT_TRUE(window->isDecorated);
  EXPECT_TRUE(window->maximised);
  EXPECT_FALSE(window->above);
}

TEST_F(LauncherMethods, OpenFullAppWithoutALauncherUsesTheNormalFrame) {
  window->isDecorated = false;  // whatever the window had, the full form is framed
  app.OpenFullApp();
  EXPECT_TRUE(window->isDecorated);
  auto j = take();
  EXPECT_EQ(j.back(), "event app:openFull []");
  EXPECT_EQ(j[j.size() - 2], "event launcher:close []");
}

TEST_F(LauncherMethods, CloseLauncherHidesAndAnnouncesOnce) {
  app.ShowLauncher();
  take();
  app.CloseLauncher();
  auto j = take();
  EXPECT_EQ(count(j, "event launcher:close []"), 1);
  EXPECT_EQ(count(j, "event app:openFull []"), 0);
  // Hidden after the frame came back and keep-above went off.
  auto hide = std::find(j.begin(), j.end(), "hide");
  ASSERT_NE(hide, j.end());
  EXPECT_LT(std::find(j.begin(), j.end(), "frame on"), hide);
  EXPECT_LT(std::find(j.begin(), j.end(), "above off"), hide);
  EXPECT_EQ(j.back(), "event launcher:close []");
  EXPECT_FALSE(window->visible);
  EXPECT_FALSE(window->above);
}

TEST_F(LauncherMethods, AVanishedWindowFallsBackToPlainWindowOperations) {
  window->alive = false;
  LogCapture log;
  app.ShowLauncher();
  EXPECT_TRUE(log.contains("[WARN] SetLauncherWindowMode(true) failed: main window not found"));
  const std::vector<std::string> want{"unmaximise", "size 760x520", "centre",
                                      "above on",   "unminimise",   "show",
                                      "event launcher:open []"};
  EXPECT_EQ(take(), want);

  // The other two carry on with the plain operations and log nothing.
  log.clear();
  app.CloseLauncher();
  EXPECT_EQ(take(), (std::vector<std::string>{"above off", "hide", "event launcher:close []"}));
  app.OpenFullApp();
  EXPECT_EQ(take(), (std::vector<std::string>{"above off", "unminimise", "maximise", "show",
                                              "event launcher:close []", "event app:openFull []"}));
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(LauncherMethods, WithoutAWindowOnlyTheEventsRemain) {
  app.windowHost.reset();  // browser mode
  LogCapture log;
  app.ShowLauncher();
  app.OpenFullApp();
  EXPECT_EQ(take(), (std::vector<std::string>{"event launcher:open []", "event launcher:close []",
                                              "event app:openFull []"}));
  EXPECT_TRUE(log.contains("[WARN] SetLauncherWindowMode(true) failed: main window not found"));
}

TEST_F(LauncherMethods, NothingHappensInCommandLineModeOrBeforeStartup) {
  app.IsCLI = true;
  app.ShowLauncher();
  app.CloseLauncher();
  app.OpenFullApp();
  EXPECT_TRUE(take().empty());

  App fresh;  // ctx not stored yet
  fresh.windowHost = window;
  fresh.ShowLauncher();
  fresh.CloseLauncher();
  fresh.OpenFullApp();
  EXPECT_TRUE(take().empty());
}

// ---- the hotkey without a display -------------------------------------------

TEST(LauncherHotkey, NoXDisplayIsReportedAsUnavailable) {
  ScopedEnv display("DISPLAY", std::nullopt);
  bool ran = false;
  Error err = platform::RegisterLauncherHotkey([&] { ran = true; });
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message().rfind("Alt+U is unavailable: ", 0), 0u) << err.message();
  EXPECT_FALSE(ran);

  ScopedEnv bogus("DISPLAY", ":4242");  // no server there
  err = platform::RegisterLauncherHotkey([] {});
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find(":4242"), std::string::npos) << err.message();
}

TEST(LauncherHotkey, StartupWarnsAndRunsOnWithoutADisplay) {
  kestrova::testing::TempTree tree;
  ScopedEnv home("HOME", tree.dir("home"));
  ScopedEnv config("XDG_CONFIG_HOME", tree.dir("config"));
  ScopedEnv roots("KESTROVA_ROOTS", tree.dir("roots"));
  kestrova::testing::ScopedLoopback loopback;
  ScopedEnv display("DISPLAY", std::nullopt);
  ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);

  LogCapture log;
  App app;
  auto ctx = Context::background();
  app.Startup(ctx);
  EXPECT_TRUE(app.ready());
  auto lines = log.lines();
  auto warn = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.rfind("[WARN] Global shortcut Alt+U is unavailable: Alt+U is unavailable: ", 0) == 0;
  });
  EXPECT_NE(warn, lines.end());
  // It comes after the start-up's completion line, as the order of the steps says.
  auto done = std::find(lines.begin(), lines.end(), "[INFO] Application startup complete.");
  EXPECT_LT(done, warn);
  ctx->cancel();
  app.Shutdown();
}

}  // namespace
