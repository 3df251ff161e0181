// The bound icon methods: the platform's shell icons, handed to the UI as
// they are (a PNG data URL, or "" when there is none).
#include "app/app.h"
#include "platform/icons.h"

namespace kestrova {

std::string App::ExtractFileIcon(const std::string& path) { return platform::ExtractFileIcon(path); }

std::string App::ExtractExeIcon(const std::string& path) { return platform::ExtractExeIcon(path); }

std::string App::ExtractIconForExtension(const std::string& ext) {
  return platform::ExtractIconForExtension(ext);
}

}  // namespace kestrova
