// Window mode: the main window with its web view, GTK 3 + WebKitGTK 4.1.
//
// What it owns and how the pieces meet:
//   - the GTK main loop, on the thread that calls runWindowShell; every GTK and
//     WebKit object is touched there only (MainQueue carries work over);
//   - the window (title, restored size, maximised start, frame, background
//     colour; closing it only hides it) and its WindowHost, which App uses for
//     the launcher form;
//   - the web view, whose page comes from the embedded UI files through the
//     kestrova:// scheme (scheme.h); video, which the view's player cannot
//     read from that scheme, through the loopback media door
//     (shell/media_server.h), whose address the page finds in
//     window.__kestrovaMedia;
//   - the bridge: the page posts {"method","args"} as JSON text to the script
//     message handler "kestrova" and gets a promise; each call runs on a worker
//     thread against the method table, several at once, never on the main
//     thread, and its reply ({"result": V} or {"error": TEXT}) is handed back
//     on the main thread. Events leave through App's event sink and reach the
//     page as window.__kestrovaEvent(name, payloadArray), run on the main thread;
//   - the instance channel (platform/instance.h): "kestrova --toggle" started
//     later asks this window to show or hide its launcher;
//   - drag regions: pressing the main button on an element whose computed
//     style has `--kestrova-drag: drag` moves the window (the launcher has no
//     title bar); controls inside such a region set `--kestrova-drag: no-drag`;
//   - the desktop services that need GTK's thread: shell icons are drawn on
//     the main loop (platform/icons.h), and PickDirectory shows the folder
//     dialog over the window (folder_picker.h);
//   - Startup, run from the start-up hook on a thread of its own while the
//     window and the page load; with `background` the window stays hidden;
//   - Shutdown, once the main loop has ended (SIGINT, SIGTERM or SIGHUP).
//
// Diagnostics, off unless their environment variable is set:
//   KESTROVA_BRIDGE_BENCH=N  after the first page load, the page makes N
//                            trivial calls (GetCacheStatus) one after another
//                            through its bridge and the log gets the round
//                            trip's median ("[BENCH] ...").
//   KESTROVA_BRIDGE_TRACE=1  the page's view of the bridge is mirrored into the
//                            log ("[TRACE] ..."): the answer to every call the
//                            page makes ("call NAME ok RESULT" or "call NAME
//                            failed TEXT") and every event handed to the page
//                            ("event NAME PAYLOAD"), as they go to it. It only
//                            watches: it makes no call of its own.
//   Both switches change nothing the page sees.
#pragma once

#include <string>

#include "app/app.h"
#include "core/error.h"

namespace kestrova::gtkshell {

struct WindowOptions {
  std::string title = "Kestrova Beta";
  int width = 1024;  // restored size
  int height = 768;
  bool maximised = true;
  bool frameless = false;
  bool hideOnClose = true;
  // Background colour, one byte per channel.
  int red = 27, green = 38, blue = 54, alpha = 255;
};

// Runs the window until the application ends; blocks. Fails when the window
// system cannot be reached (no display).
Error runWindowShell(App& app, bool background, const WindowOptions& options = {});

}  // namespace kestrova::gtkshell
