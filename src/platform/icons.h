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
//
// Threads. GTK's objects belong to one thread, so every icon is drawn on one:
// the window's main loop, which the window installs as the icon runner when
// it starts, or, where no window runs (browser mode, command line, tests), a
// thread of the icon service's own, started by the first icon. The callers'
// threads only ask GIO which icon a file has and wait for the picture. Drawn
// pictures are kept by that icon and size (a file type's icon, a folder's, a
// launcher entry's picture), so a grid of a hundred text files draws one.
#pragma once

#include <functional>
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

// Where icons are drawn. `post` queues work to run later on the runner's one
// thread, in order, and answers false when it cannot (the loop is ending);
// work that is queued and then dropped unrun answers "" to its caller.
// `onThread` tells whether the caller is on that thread, where the work runs
// at once instead.
struct IconRunner {
  std::function<bool(std::function<void()> work)> post;
  std::function<bool()> onThread;
};
// Installs the runner (a window's main loop); an empty one goes back to the
// icon service's own thread. Pictures drawn so far stay cached.
void setIconRunner(IconRunner runner);

}  // namespace kestrova::platform
