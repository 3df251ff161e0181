#include "platform/win32/win.h"

#include <bcrypt.h>

#include <atomic>

#include "platform/stop.h"
#include "platform/win32/wide.h"

namespace kestrova::platform {

namespace {

HANDLE gStopEvent = nullptr;
std::atomic<int> gStopCode{0};

BOOL WINAPI onConsoleEvent(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      gStopCode = static_cast<int>(type) + 1000;
      SetEvent(gStopEvent);
      // For the close, log-off and shut-down events the process ends once
      // this returns: give the main thread time to stop the server first.
      if (type >= CTRL_CLOSE_EVENT) Sleep(5000);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

Error InstallStopSignals() {
  if (gStopEvent) return {};
  gStopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!gStopEvent) return win::lastError().wrap("cannot create the stop event: ");
  if (!SetConsoleCtrlHandler(onConsoleEvent, TRUE))
    return win::lastError().wrap("cannot install the console handler: ");
  return {};
}

// Console events arrive on a thread of their own: nothing to defer.
StopSignalsDeferred::StopSignalsDeferred() {}
StopSignalsDeferred::~StopSignalsDeferred() {}
void StopSignalsDeferred::release() {}

int WaitForStopSignal() {
  if (!gStopEvent || WaitForSingleObject(gStopEvent, INFINITE) != WAIT_OBJECT_0) return 0;
  return gStopCode.load();
}

Error RandomBytes(unsigned char* out, std::size_t n) {
  while (n > 0) {
    ULONG chunk = static_cast<ULONG>(n > 0x10000000 ? 0x10000000 : n);
    NTSTATUS st = BCryptGenRandom(nullptr, out, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (st < 0) return Error::make("cannot read random bytes: BCryptGenRandom failed");
    out += chunk;
    n -= chunk;
  }
  return {};
}

}  // namespace kestrova::platform
