// The window's media door on loopback.
//
// The web view hands a video's address straight to its media framework, which
// reads only http(s), blob and file addresses, never the window's own
// kestrova:// scheme (shell/gtk/scheme.h). So the window also serves local
// files on 127.0.0.1, on a port the system picks, under a random token:
//   GET http://127.0.0.1:PORT/media?token=TOKEN&path=ABS
// answered by the local-file route's rules (shell/local_file.h: regular files
// only, one byte range for seeking). A request without the right token
// answers 403, any other address 404. The page learns the address at start
// (the window gives it as window.__kestrovaMedia) and uses it for video only;
// everything else keeps coming through the scheme.
#pragma once

#include <memory>
#include <string>

#include "core/error.h"

namespace kestrova {

class MediaServer {
 public:
  // Listens and serves on a thread of its own; answers once requests are accepted.
  static Result<std::unique_ptr<MediaServer>> Start();
  // Stops accepting and waits for the server thread.
  ~MediaServer();

  // "http://127.0.0.1:PORT/media?token=TOKEN&path=": the page appends the
  // percent-encoded absolute path.
  std::string base() const;
  int port() const;

  struct Impl;
  explicit MediaServer(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrova
