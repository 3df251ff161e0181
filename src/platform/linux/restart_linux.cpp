/*
 * Locates the running binary and launches programs as detached processes. RestartApp passes its
 * path and arguments to SpawnDetached and exits only once the spawn has succeeded; on an error the
 * current process keeps running and the caller gets the reason. The path is the caller's to
 * supply, for instance from ExecutablePath.
 */
#include "platform/restart.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <vector>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "platform/files.h"

extern char** environ;

namespace kestrova::platform {

Result<std::string> ExecutablePath() {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return Error::make("readlink /proc/self/exe: " + errnoText(errno));
  // readlink cuts a long path silently, so a completely full buffer counts as truncated: 4095
  // bytes is the longest path accepted.
  if (static_cast<size_t>(n) >= buf.size()) return Error::make("readlink /proc/self/exe: path too long");
  buf.resize(static_cast<size_t>(n));
  // Linux adds this suffix once the running binary has been unlinked; "/opt/app (deleted)" is cut
  // from 18 characters to 8.
  constexpr std::string_view kDeleted = " (deleted)";
  if (buf.size() > kDeleted.size() && std::string_view(buf).ends_with(kDeleted))
    buf.resize(buf.size() - kDeleted.size());
  return buf;
}

Error SpawnDetached(const std::string& path, const std::vector<std::string>& args) {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  if (int rc = posix_spawnattr_init(&attr)) return Error::make("posix_spawnattr_init: " + errnoText(rc));
  if (int rc = posix_spawn_file_actions_init(&actions)) {
    posix_spawnattr_destroy(&attr);
    return Error::make("posix_spawn_file_actions_init: " + errnoText(rc));
  }
  // The caller may block signals to take them with sigwait; the new process
  // starts with none blocked and default handlers.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigfillset(&defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

  // argv[0] is the path, so args must not repeat it. The pointers borrow from both parameters,
  // which outlive the spawn call.
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Error::make("start " + path + ": " + errnoText(rc));
  // The child is not waited for: it outlives this process, and init reaps it.
  return {};
}

Error RestartApp(const std::string& exePath, const std::vector<std::string>& args) {
  if (exePath.empty()) return Error::make("executable path is empty");
  if (auto err = SpawnDetached(exePath, args)) return err;
  // _exit skips the stdio flush, exit handlers and static destructors, so buffered output must be
  // written here.
  std::fflush(nullptr);
  ::_exit(0);
}

}  // namespace kestrova::platform
