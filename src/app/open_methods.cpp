// The bound shell actions: each checks its arguments and hands over to the
// platform action of the same name. Start at login is registered here too,
// as the window-mode step of Startup.
#include "app/app.h"
#include "platform/shell_services.h"

namespace kestrova {

Error App::OpenFileDefault(const std::string& path) {
  if (path.empty()) return Error::make("path is required");
  return platform::OpenFileDefault(path);
}

Error App::OpenFileWithDialog(const std::string& path) {
  if (path.empty()) return Error::make("path is required");
  return platform::OpenFileWithDialog(path);
}

Error App::OpenFileWithApp(const std::string& appPath, const std::string& filePath) {
  if (appPath.empty() || filePath.empty()) return Error::make("appPath and filePath are required");
  return platform::OpenFileWithApp(appPath, filePath);
}

Error App::ShowFileInFolder(const std::string& path) {
  if (path.empty()) return Error::make("path is required");
  return platform::ShowFileInFolder(path);
}

Error App::registerLaunchAtLogin() { return platform::EnableLaunchAtLogin(); }

}  // namespace kestrova
