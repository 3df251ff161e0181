// Opening paths through GIO: the path becomes a file URI and the desktop's
// default application for it is launched directly, never through a shell.
#include <gio/gio.h>


#include "core/log.h"
#include "platform/open.h"

namespace kestrova::platform {

Error OpenPath(const std::string& path) {
  logf("[INFO] Opening path: {}", path);
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  g_object_unref(file);
  GError* gerr = nullptr;
  gboolean ok = g_app_info_launch_default_for_uri(uri, nullptr, &gerr);
  g_free(uri);
  if (ok) return {};
  std::string msg = gerr && gerr->message ? gerr->message : "could not open " + path;
  if (gerr) g_error_free(gerr);
  return Error::make(msg);
}

Error OpenAddress(const std::string& url) {
  GError* gerr = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &gerr)) return {};
  std::string msg = gerr && gerr->message ? gerr->message : "could not open " + url;
  if (gerr) g_error_free(gerr);
  return Error::make(msg);
}

}  // namespace kestrova::platform
