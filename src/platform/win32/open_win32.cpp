// Opening a folder or file in Explorer, and the folder picker's slot.
#include "platform/win32/win.h"

#include <shellapi.h>


#include "core/log.h"
#include "platform/open.h"
#include "platform/win32/shell_win32.h"
#include "platform/win32/spawn_win32.h"
#include "platform/win32/wide.h"

namespace kestrova::platform {

Error OpenPath(const std::string& path) {
  logf("[INFO] Opening path: {}", path);
  auto w = win::toWide(path);
  if (!w.ok()) return w.err;
  return win::spawn(win::windowsProgram(L"explorer.exe"), {w.value}, false);
}

Error OpenAddress(const std::string& url) {
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0)
    return Error::make("not a web address: " + url);
  auto w = win::toWide(url);
  if (!w.ok()) return w.err;
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // NOASYNC keeps the call from returning before the launch is done, so the calling thread may end
  // afterwards; NO_UI leaves failures to the returned error instead of a message box.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = w.value.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) return win::lastError().wrap("open " + url + ": ");
  return {};
}

}  // namespace kestrova::platform
