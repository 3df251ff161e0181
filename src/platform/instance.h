// Requests from later starts of the program to the window already running:
// `kestrova --toggle` asks the running window to show or hide its launcher,
// which is how a desktop that lets no program grab a key for itself (a
// Wayland session) reaches the launcher: the user binds the command to a key
// in the desktop's own keyboard settings.
//
// The running window listens on a Unix socket in its per-user data folder, so
// the channel belongs to one user and one data folder (tests with a home of
// their own each get their own). The socket file is readable and writable by
// its owner only, and every connection's peer is checked to be the same user,
// so no other account can drive the window. A request is one line of text and
// so is its answer.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/error.h"

namespace kestrova::platform {

// The socket of the window using the data folder `dataDir`.
std::string InstanceSocketPath(const std::string& dataDir);

class InstanceChannel {
 public:
  // Answers one request (its line without the newline) with one line of text.
  // Runs on the channel's own thread, one request after another.
  using Handler = std::function<std::string(const std::string& request)>;

  // Listens at `socketPath`. Fails when a live program already listens there
  // (its requests keep going to it), when the path is taken by something
  // that is not a socket (which is left alone), or when the socket cannot be
  // made. A socket left behind by a program that ended is replaced.
  static Result<std::unique_ptr<InstanceChannel>> Listen(const std::string& socketPath, Handler handler);

  // Stops listening and removes the socket file.
  ~InstanceChannel();
  InstanceChannel(const InstanceChannel&) = delete;
  InstanceChannel& operator=(const InstanceChannel&) = delete;

  struct Impl;

 private:
  explicit InstanceChannel(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Sends `request` to the program listening at `socketPath` and returns its
// answer line. Fails with a NotFound error when no program listens there, and
// with an error when none answers within `timeoutMs`.
Result<std::string> AskRunningInstance(const std::string& socketPath, const std::string& request,
                                       int timeoutMs = 5000);

}  // namespace kestrova::platform
