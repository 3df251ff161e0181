// How a program that serves until it is told to stop (browser mode) hears the
// stop, and the random bytes of its secrets.
//
// Linux: SIGINT, SIGTERM and SIGHUP are written into a pipe by their handler
// and read by the main thread; threads started while a StopSignalsDeferred
// lives leave the signals to the main thread (libraries may start threads
// that do not block them, and waiting with sigwait alone would let such a
// thread take the signal and die of it). SIGPIPE is ignored.
// Windows: Ctrl+C, Ctrl+Break, closing the console, log-off and shut-down
// (the console control events) set an event the main thread waits on.
#pragma once

#include <cstddef>

#include "core/error.h"

namespace kestrova::platform {

// Installs the stop handlers once, before the serving threads start.
Error InstallStopSignals();

// While it lives, threads started by this thread do not take stop signals.
class StopSignalsDeferred {
 public:
  StopSignalsDeferred();
  ~StopSignalsDeferred();
  StopSignalsDeferred(const StopSignalsDeferred&) = delete;
  StopSignalsDeferred& operator=(const StopSignalsDeferred&) = delete;
  // Lets this thread take them again (the destructor does too).
  void release();

 private:
  unsigned char saved_[256];  // the previous signal mask where there is one
  bool active_ = false;
};

// Blocks until a stop arrives; answers its number (the signal, or the console
// event + 1000 on Windows), 0 when waiting failed.
int WaitForStopSignal();

// `n` bytes from the system's cryptographic random source.
Error RandomBytes(unsigned char* out, std::size_t n);

}  // namespace kestrova::platform
