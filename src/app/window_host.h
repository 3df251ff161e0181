// The main window as the backend sees it: the handful of window operations
// the launcher form and the start-up need, and nothing of the toolkit behind
// them. The desktop shell implements it (shell/gtk/window.cpp); tests use a
// recording fake. Every operation may be called from any thread: a toolkit
// that wants its windows touched on one thread queues the work there, in call
// order, and only the queries wait for their answer.
//
// App holds the host in `windowHost`; it is null where there is no window
// (browser mode, command line), and then the launcher methods act as on a
// desktop whose main window cannot be found.
#pragma once

#include "app/launcher.h"

namespace kestrova {

struct ScreenSize {
  int width = 0;
  int height = 0;
  // Where the primary monitor's top-left corner lies on the whole desktop
  // (not always 0,0 with several monitors).
  int originX = 0;
  int originY = 0;
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;

  // False before the window exists and after it has been destroyed.
  virtual bool exists() = 0;

  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void maximise() = 0;
  virtual void unmaximise() = 0;
  virtual void unminimise() = 0;
  virtual void setSize(int width, int height) = 0;
  virtual void setPosition(int x, int y) = 0;
  virtual void centre() = 0;
  virtual void setAlwaysOnTop(bool on) = 0;
  virtual void setDecorated(bool on) = 0;
  // Raises the window and gives it the keyboard focus.
  virtual void present() = 0;

  // Queries: these wait for the window's thread to answer.
  virtual bool decorated() = 0;
  // The primary monitor's size in the window system's coordinates; 0 x 0
  // when it cannot be determined.
  virtual ScreenSize primaryScreenSize() = 0;
  // The monitor the launcher opens on: the one under the pointer where the
  // window system tells, else the primary one.
  virtual ScreenSize launcherScreen() { return primaryScreenSize(); }
  // Whether the window is on screen (mapped); hosts that cannot tell say yes.
  virtual bool onScreen() { return true; }

  // The normal form's style while the launcher form is shown; kept with the
  // window because it describes this window.
  LauncherStyles launcherStyles;
};

}  // namespace kestrova
