// Alt+U on X11: a passive key grab on the root window, held by a thread with
// its own display connection so that it never shares Xlib state with the
// toolkit's connection.
//
// A grab that another client already holds is refused with BadAccess, and the
// refusal only arrives once the request has reached the server, hence the
// XSync. The error is caught with a hook on this connection alone
// (XESetWireToError) instead of the process-wide Xlib error handler, which
// the toolkit swaps in and out on its own thread.
#include "platform/hotkey.h"

#include "platform/folders.h"

#include <cstdlib>
#include <future>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

// Xlibint.h (for the per-connection error hook) defines min and max macros;
// it comes after every standard header and the macros go at once.
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/Xproto.h>
#include <X11/keysym.h>
#undef min
#undef max

namespace kestrova::platform {
namespace {

// BadAccess answers to our grabs, per connection; written by the hook while
// XSync runs on the hotkey thread, read by the same thread afterwards.
thread_local int tGrabRefusals = 0;

Bool onWireError(Display*, XErrorEvent* he, xError*) {
  if (he->error_code == BadAccess && he->request_code == X_GrabKey) {
    ++tGrabRefusals;
    return False;  // handled here; the process-wide handler never sees it
  }
  return True;  // everything else takes the usual road
}

// The modifier bit that carries a given key (Alt_L, Num_Lock), or 0.
unsigned maskOfKey(Display* dpy, KeySym sym) {
  KeyCode code = XKeysymToKeycode(dpy, sym);
  if (code == 0) return 0;
  XModifierKeymap* map = XGetModifierMapping(dpy);
  if (!map) return 0;
  unsigned mask = 0;
  for (int mod = 0; mod < 8 && !mask; ++mod) {
    for (int k = 0; k < map->max_keypermod; ++k) {
      if (map->modifiermap[mod * map->max_keypermod + k] == code) {
        mask = 1u << mod;
        break;
      }
    }
  }
  XFreeModifiermap(map);
  return mask;
}

void hotkeyThread(std::function<void()> action, std::promise<Error> answer) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    const char* name = std::getenv("DISPLAY");
    answer.set_value(Error::make(
        name && *name ? "Alt+U is unavailable: cannot open X display \"" + std::string(name) + "\""
                      : std::string("Alt+U is unavailable: no X display (DISPLAY is not set)")));
    return;
  }
  XESetWireToError(dpy, BadAccess, onWireError);

  const Window root = DefaultRootWindow(dpy);
  const KeyCode key = XKeysymToKeycode(dpy, XK_u);
  unsigned alt = maskOfKey(dpy, XK_Alt_L);
  if (!alt) alt = maskOfKey(dpy, XK_Alt_R);
  if (!alt) alt = Mod1Mask;
  const unsigned numLock = maskOfKey(dpy, XK_Num_Lock);
  if (key == 0) {
    XCloseDisplay(dpy);
    answer.set_value(Error::make("Alt+U is unavailable: the keyboard has no U key"));
    return;
  }

  // A passive grab matches the exact modifier state, so the lock keys each
  // need a variant of their own.
  std::vector<unsigned> variants{alt, alt | LockMask};
  if (numLock && numLock != alt) {
    variants.push_back(alt | numLock);
    variants.push_back(alt | numLock | LockMask);
  }
  tGrabRefusals = 0;
  for (unsigned mods : variants) XGrabKey(dpy, key, mods, root, False, GrabModeAsync, GrabModeAsync);
  XSync(dpy, False);
  if (tGrabRefusals > 0) {
    for (unsigned mods : variants) XUngrabKey(dpy, key, mods, root);
    XSync(dpy, False);
    XCloseDisplay(dpy);
    answer.set_value(
        Error::make("Alt+U is unavailable: the key combination is already grabbed by another program"));
    return;
  }
  answer.set_value(Error{});

  // Only our grabs deliver key events to this connection; the lock bits vary.
  const unsigned relevant = alt | ShiftMask | ControlMask | Mod4Mask;
  for (;;) {
    XEvent ev;
    if (XNextEvent(dpy, &ev) != 0) break;
    if (ev.type == KeyPress && ev.xkey.keycode == key && (ev.xkey.state & relevant) == alt) action();
  }
  for (unsigned mods : variants) XUngrabKey(dpy, key, mods, root);
  XCloseDisplay(dpy);
}

}  // namespace

bool IsWaylandSession() {
  auto display = GetEnv("WAYLAND_DISPLAY");
  auto type = GetEnv("XDG_SESSION_TYPE");
  return (display && !display->empty()) || (type && *type == "wayland");
}

Error RegisterLauncherHotkey(std::function<void()> action) {
  std::promise<Error> answer;
  auto answered = answer.get_future();
  try {
    std::thread(hotkeyThread, std::move(action), std::move(answer)).detach();
  } catch (const std::system_error& e) {
    return Error::make(std::string("Alt+U is unavailable: ") + e.what());
  }
  return answered.get();
}

}  // namespace kestrova::platform
