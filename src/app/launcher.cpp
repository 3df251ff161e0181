/*
 * Switches the one main window between its normal form and the launcher form, and tells the UI
 * about each change by events. The App methods go through SetLauncherWindowMode, which drives the
 * window host and leaves the memory of the earlier frame to the host's LauncherStyles.
 * launcherShown_ holds the form last asked for, and ToggleLauncher checks it against the screen.
 * The hotkey enters through ShowLauncher from a thread that can outlive the App.
 */
#include "app/launcher.h"

#include <memory>
#include <mutex>

#include "app/app.h"
#include "app/window_host.h"
#include "core/log.h"
#include "platform/hotkey.h"

namespace kestrova {

// On a 1920 x 1080 screen a 760 x 520 launcher lands at x = 1160 / 2 = 580 and y = 560 / 3 = 186.
// On a screen 600 high, y would be 80 / 3 = 26 and is raised to 80.
WindowPoint launcherPosition(int screenW, int screenH, int width, int height) {
  WindowPoint p;
  p.x = (screenW - width) / 2;
  p.y = (screenH - height) / 3;
  if (p.y < kLauncherMinTop) p.y = kLauncherMinTop;
  return p;
}

std::uint32_t LauncherStyles::enter(WindowStyle current) {
  // kLauncherStyle has no caption bit, so entering again from the launcher form skips the save.
  if (hasCaption(current.style)) {
    std::lock_guard lock(mu_);
    saved_ = current;
  }
  return kLauncherStyle;
}

// The saved style is not cleared, so leaving twice gives the same answer. Leaving without an
// earlier save gives the framed fallback.
LauncherStyles::Restore LauncherStyles::leave() const {
  std::lock_guard lock(mu_);
  Restore r;
  r.style = saved_ ? saved_->style : kFallbackNormalStyle;
  if (saved_ && saved_->exStyle != 0) {
    r.setExStyle = true;
    r.exStyle = saved_->exStyle;
  }
  return r;
}

std::optional<WindowStyle> LauncherStyles::saved() const {
  std::lock_guard lock(mu_);
  return saved_;
}

Error SetLauncherWindowMode(WindowHost* host, bool on, int width, int height) {
  if (!host || !host->exists()) return Error::make("main window not found");
  if (on) {
    // This desktop's frame has no extended style of its own; keep-above is
    // set apart below.
    std::uint32_t style = host->launcherStyles.enter({styleForFrame(host->decorated()), 0});
    host->setDecorated(frameOfStyle(style));
    // A maximised window ignores a new size and position.
    host->unmaximise();
    host->setAlwaysOnTop(true);
    host->setSize(width, height);
    ScreenSize screen = host->launcherScreen();
    // An unknown screen size comes as zero or less and leaves no basis for a position, so the
    // window is centred instead.
    if (screen.width > 0 && screen.height > 0) {
      WindowPoint p = launcherPosition(screen.width, screen.height, width, height);
      // launcherPosition counts from the screen's own corner; the origin shifts that for a screen
      // that does not start at 0,0.
      host->setPosition(screen.originX + p.x, screen.originY + p.y);
    } else {
      host->centre();
    }
    host->show();
    host->present();
  } else {
    LauncherStyles::Restore r = host->launcherStyles.leave();
    host->setDecorated(frameOfStyle(r.style));
    host->setAlwaysOnTop(false);
    host->show();
    host->present();
  }
  return {};
}

void App::ShowLauncher() {
  if (!ctx || IsCLI) return;
  if (auto err = SetLauncherWindowMode(windowHost.get(), true, kLauncherWidth, kLauncherHeight)) {
    logf("[WARN] SetLauncherWindowMode(true) failed: {}", err.str());
    if (auto w = windowHost) {
      w->unmaximise();
      w->setSize(kLauncherWidth, kLauncherHeight);
      w->centre();
      w->setAlwaysOnTop(true);
      w->unminimise();
      w->show();
    }
  }
  launcherShown_ = true;
  emit(events::kLauncherOpen);
}

// Leaving the launcher form also shows the window, so hide has to come after it.
void App::CloseLauncher() {
  if (!ctx || IsCLI) return;
  (void)SetLauncherWindowMode(windowHost.get(), false, 0, 0);
  if (auto w = windowHost) {
    w->setAlwaysOnTop(false);
    w->hide();
  }
  launcherShown_ = false;
  emit(events::kLauncherClose);
}

void App::OpenFullApp() {
  if (!ctx || IsCLI) return;
  (void)SetLauncherWindowMode(windowHost.get(), false, 0, 0);
  if (auto w = windowHost) {
    w->setAlwaysOnTop(false);
    w->unminimise();
    w->maximise();
    w->show();
  }
  launcherShown_ = false;
  emit(events::kLauncherClose);
  emit(events::kAppOpenFull);
}

std::string App::ToggleLauncher() {
  if (!ctx || IsCLI) return "not ready";
  // A launcher that the window manager closed is no longer on screen: show it.
  auto w = windowHost;
  // Without a window host the flag alone decides.
  if (launcherShown_ && (!w || w->onScreen())) {
    CloseLauncher();
    return "hidden";
  }
  ShowLauncher();
  return "shown";
}

Error App::registerHotkey() {
  // The hotkey thread lives until the process ends, the App only until the
  // entry point returns: the end of ctx cuts the thread's way in.
  struct Target {
    std::mutex mu;
    App* app = nullptr;
  };
  auto target = std::make_shared<Target>();
  target->app = this;
  if (ctx) {
    ctx->addHook([target] {
      std::lock_guard lock(target->mu);
      target->app = nullptr;
    });
  }
  return platform::RegisterLauncherHotkey([target] {
    // The lock is held for the whole of ShowLauncher, so the hook at the end of ctx waits for a
    // running call before it clears the pointer. ShowLauncher must therefore not end ctx itself:
    // the hook would wait for this same mutex.
    std::lock_guard lock(target->mu);
    if (target->app) target->app->ShowLauncher();
  });
}

}  // namespace kestrova
