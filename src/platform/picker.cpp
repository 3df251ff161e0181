// The folder dialog's registry: the window installs its dialog, PickDirectory
// runs it. The same on every system.
#include <mutex>

#include "platform/open.h"

namespace kestrova::platform {

namespace {
std::mutex pickerMu;
DirectoryPicker& picker() {
  static DirectoryPicker p;
  return p;
}
}  // namespace

void setDirectoryPicker(DirectoryPicker p) {
  std::lock_guard lock(pickerMu);
  picker() = std::move(p);
}

Result<std::string> PickDirectory() {
  DirectoryPicker p;
  {
    std::lock_guard lock(pickerMu);
    p = picker();
  }
  // The dialog runs without the lock: it waits for the user.
  if (!p) return Error::make(kNoFolderPicker);
  return p();
}

}  // namespace kestrova::platform
