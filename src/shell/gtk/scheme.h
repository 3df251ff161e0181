// The window's own address space. The page is served from one host of a
// custom URI scheme, kestrova://app/, so every file it loads shares one origin:
//   kestrova://app/<path>                  the embedded UI files ("/" is index.html)
//   kestrova://app/bridge/file?path=ABS    a regular local file from disk (images,
//                                          PDFs), with byte ranges for seeking;
//                                          shell/local_file.h's rules, as in
//                                          browser mode
// The second route is the window's answer to `kestrova.fileUrl()` of the page's
// bridge module (a relative /bridge/file address); the page never loads
// file:// addresses. Other hosts of the scheme answer 404. Video does not come
// this way: the view's player reads no custom scheme (shell/media_server.h).
#pragma once

#include <webkit2/webkit2.h>

namespace kestrova::gtkshell {

inline constexpr const char* kScheme = "kestrova";
inline constexpr const char* kStartUri = "kestrova://app/index.html";
inline constexpr const char* kOriginPrefix = "kestrova://app/";

// Registers the scheme on `ctx` (as a secure, CORS-enabled scheme).
void registerAppScheme(WebKitWebContext* ctx);

}  // namespace kestrova::gtkshell
