// The global launcher hotkey, Alt+U. It is grabbed for the whole desktop on a
// thread of its own, with a window-system connection of its own, and the
// thread lives until the process ends; each press runs the action on that
// thread, one press after another.
//
// On X11 the key is grabbed on the root window together with its NumLock and
// CapsLock variants (a passive grab is matched against the exact modifier
// state). Where no X server can be reached (a Wayland-only session, a
// terminal) registration fails and the program runs on without the hotkey.
#pragma once

#include <functional>

#include "core/error.h"

namespace kestrova::platform {

// Starts the hotkey thread and returns once it has answered: no error when
// the key is grabbed, else "Alt+U is unavailable: <reason>" (the key taken by
// another program, no display) and the thread has ended.
Error RegisterLauncherHotkey(std::function<void()> action);

// Whether the desktop session is a Wayland one (WAYLAND_DISPLAY is set, or
// XDG_SESSION_TYPE says "wayland"). There a program cannot grab a key for the
// whole desktop: a grab through the X compatibility server only sees keys
// while one of its own windows has the focus.
bool IsWaylandSession();

}  // namespace kestrova::platform
