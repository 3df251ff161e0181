// Alt+U on Windows: RegisterHotKey without a window, so its WM_HOTKEY
// messages go to the queue of the thread that registered it; that thread
// lives for the rest of the process and runs the action on each press.
#include <atomic>
#include <future>
#include <thread>

#include "platform/hotkey.h"
#include "platform/win32/hotkey_win32.h"
#include "platform/win32/wide.h"

namespace kestrova::platform {

namespace {
std::atomic<DWORD> g_hotkeyThread{0};
}  // namespace

DWORD win::launcherHotkeyThread() { return g_hotkeyThread.load(); }

// Windows has no such sessions: RegisterHotKey reaches the whole desktop.
bool IsWaylandSession() { return false; }

Error RegisterLauncherHotkey(std::function<void()> action) {
  std::promise<Error> answer;
  std::future<Error> registered = answer.get_future();
  std::thread([action = std::move(action), answer = std::move(answer)]() mutable {
    // A message queue of its own before anything may be posted to it.
    MSG msg;
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    if (!RegisterHotKey(nullptr, win::kLauncherHotkeyId, MOD_ALT, 0x55)) {
      answer.set_value(win::lastError().wrap("Alt+U is unavailable: "));
      return;
    }
    g_hotkeyThread = GetCurrentThreadId();
    answer.set_value(Error());
    for (;;) {
      BOOL got = GetMessageW(&msg, nullptr, 0, 0);
      if (got == 0 || got == -1) break;
      if (msg.message == WM_HOTKEY && msg.wParam == static_cast<WPARAM>(win::kLauncherHotkeyId)) action();
    }
    UnregisterHotKey(nullptr, win::kLauncherHotkeyId);
    g_hotkeyThread = 0;
  }).detach();
  return registered.get();
}

}  // namespace kestrova::platform
