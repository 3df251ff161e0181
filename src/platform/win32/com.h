// COM for the calling thread, for as long as the object lives: the shell's
// icons and verbs use COM objects, and each call brings its own apartment when
// the thread has none yet.
#pragma once

#include "platform/win32/win.h"

#include <objbase.h>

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

}  // namespace kestrova::platform::win
