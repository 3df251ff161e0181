// The hotkey thread of Windows, for tests: a WM_HOTKEY posted to it with the
// launcher's identifier is a press of Alt+U.
#pragma once

#include "platform/win32/win.h"

namespace kestrova::platform::win {

// The application-defined identifier of the Alt+U registration.
inline constexpr int kLauncherHotkeyId = 0x4B55;

// The thread that registered Alt+U; 0 before a registration succeeded.
DWORD launcherHotkeyThread();

}  // namespace kestrova::platform::win
