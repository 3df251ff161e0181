// COM for the calling thread, for as long as the object lives: the shell's
// icons and verbs use COM objects, and each call brings its own apartment when
// the thread has none yet.
#pragma once

#include "platform/win32/win.h"

#include <objbase.h>

#include <mutex>

namespace kestrova::platform::win {

class ComApartment {
 public:
  ComApartment() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComApartment() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  HRESULT hr_;
};

// One call into the shell (icons, verbs), in its own apartment, and never two
// at once in the process. The shell's first use loads and sets up a chain of
// system libraries; under Wine two threads doing that together deadlock on the
// loader lock (one holds it while it waits for the other), and from then on
// no thread of the process can start or end, so every later request hangs.
// Once the shell is loaded a call takes milliseconds, so waiting costs little.
class ShellCall {
 public:
  ShellCall() : lock_(mutex()) {}

 private:
  static std::recursive_mutex& mutex() {
    static std::recursive_mutex mu;  // a call may make another (icon by file, then by type)
    return mu;
  }
  std::lock_guard<std::recursive_mutex> lock_;  // taken before the apartment, given back after it
  ComApartment com_;
};

}  // namespace kestrova::platform::win
