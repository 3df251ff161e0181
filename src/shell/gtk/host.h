// The GTK main window behind App's WindowHost. Operations are queued to the
// main thread in call order (MainQueue); the two queries wait for the main
// loop's answer and give a neutral answer (undecorated, 0 x 0) when it does
// not come, for instance while the program is ending.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <functional>
#include <memory>

#include "app/window_host.h"
#include "shell/gtk/main_queue.h"

namespace kestrova::gtkshell {

class GtkWindowHost final : public WindowHost {
 public:
  explicit GtkWindowHost(std::shared_ptr<MainQueue> queue) : queue_(std::move(queue)) {}

  // Main thread: the window to drive, and the widget that takes the focus.
  void attach(GtkWindow* window, GtkWidget* focus, int width, int height);
  void detach();

  bool exists() override;
  void show() override;
  void hide() override;
  void maximise() override;
  void unmaximise() override;
  void unminimise() override;
  void setSize(int width, int height) override;
  void setPosition(int x, int y) override;
  void centre() override;
  void setAlwaysOnTop(bool on) override;
  void setDecorated(bool on) override;
  void present() override;
  bool decorated() override;
  ScreenSize primaryScreenSize() override;
  ScreenSize launcherScreen() override;
  bool onScreen() override;

 private:
  void run(std::function<void(GtkWindow*)> fn);

  std::shared_ptr<MainQueue> queue_;
  std::atomic<bool> alive_{false};
  // Main thread only.
  GtkWindow* window_ = nullptr;
  GtkWidget* focus_ = nullptr;
  int width_ = 0, height_ = 0;  // the size last asked for
};

// The primary monitor (or the first one) of the default display; main thread.
ScreenSize primaryMonitorArea();
// The monitor under the pointer, where the window system tells where the
// pointer is (X11 does; Wayland does not); else the primary one. Main thread.
ScreenSize pointerMonitorArea();

}  // namespace kestrova::gtkshell
