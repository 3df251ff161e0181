// Shell icons for the UI: the desktop's icon for a file, a program or a file
// type, as "data:image/png;base64,..." of a square PNG with transparency.
// Every entry point answers a text and never fails: "" means no icon could be
// made and the UI draws its own picture instead. Safe from any thread.
//
// Linux reading: the icon is the one the desktop's icon theme draws for the
// file's GIO content type (a folder's is "folder"); a launcher entry
// (*.desktop) stands for a program and gives the icon its Icon key names. A
// path that does not exist still gets its type's icon when its name tells the
// type; a name that tells nothing gets "".
#pragma once

#include <string>

namespace kestrova::platform {

// The size of the icons the UI shows, in pixels.
inline constexpr int kIconSize = 32;
// The size ExtractExeIcon tries first for a program's own icon.
inline constexpr int kExeIconSize = 48;

// `location` is a path, possibly in double quotes, possibly followed by a
// comma and an icon index (see stripIconIndex).
std::string ExtractFileIcon(const std::string& location);
std::string ExtractExeIcon(const std::string& location);
// `ext` without its dot, such as "pdf"; no file is touched.
std::string ExtractIconForExtension(const std::string& ext);

}  // namespace kestrova::platform
