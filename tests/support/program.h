// Starting the program (or any helper) from a test, and the settings that keep
// every test on loopback: the local search service on a port the system picks
// and the release check pointed at a loopback port that refuses connections.
// Every test that runs the program, in a child process or in this one, takes
// its environment from here.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/scoped_env.h"

extern char** environ;

namespace kestrova::testing {

// The program under test: KESTROVA_EXE (set by CTest), else the build's.
inline std::string programPath() {
  const char* e = std::getenv("KESTROVA_EXE");
  return e && *e ? e : "build/kestrova";
}

// A loopback port that refuses every connection for the life of this process:
// a socket bound to it that never listens, so nothing else can take it.
inline int refusingPort() {
  static const int port = [] {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 9;
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return static_cast<int>(ntohs(a.sin_port));  // fd stays open on purpose
  }();
  return port;
}

// A TCP connection to a loopback port (an idle client, a raw request), or -1.
inline int connectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

using EnvChanges = std::map<std::string, std::optional<std::string>>;

// The settings every started program gets unless a test names others.
inline EnvChanges loopbackSettings() {
  return {{"KESTROVA_SERVICE_PORT", "0"},
          {"KESTROVA_RELEASES_API", "http://127.0.0.1:" + std::to_string(refusingPort())}};
}

// The same settings for an App started inside the test process.
class ScopedLoopback {
 public:
  ScopedLoopback()
      : port_("KESTROVA_SERVICE_PORT", *loopbackSettings()["KESTROVA_SERVICE_PORT"]),
        api_("KESTROVA_RELEASES_API", *loopbackSettings()["KESTROVA_RELEASES_API"]) {}

 private:
  ScopedEnv port_, api_;
};

// An environment for a child: this process's own (or only PATH when
// `inherit` is false), the loopback settings, then `changes` (nullopt removes
// a variable).
inline std::vector<std::string> childEnv(const EnvChanges& changes, bool inherit = true) {
  std::map<std::string, std::string> env;
  if (inherit) {
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      auto eq = kv.find('=');
      if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
  } else {
    env["PATH"] = "/usr/bin:/bin";
  }
  for (const auto& [k, v] : loopbackSettings()) env[k] = *v;
  for (const auto& [k, v] : changes) {
    if (v) env[k] = *v;
    else env.erase(k);
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

struct ChildIo {
  std::string stdinPath = "/dev/null";
  std::string stdoutPath;  // "" keeps this process's
  std::string stderrPath;  // "" keeps this process's; equal to stdoutPath shares the file
  int stdoutFd = -1;       // a pipe's write end instead of stdoutPath
  std::string cwd;
};

// Starts `argv` (looked up in PATH when it has no slash). The child gets
// SIGTERM when this process dies, so a crashed test leaves nothing running.
inline pid_t spawnChild(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                        const ChildIo& io = {}) {
  std::vector<char*> a, e;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
  e.push_back(nullptr);
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  // Child: only async-signal-safe calls until exec.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != parent) ::_exit(127);
  auto redirect = [](const std::string& path, int target, int flags) {
    if (path.empty()) return;
    int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) ::_exit(126);
    ::dup2(fd, target);
    ::close(fd);
  };
  redirect(io.stdinPath, 0, O_RDONLY);
  if (io.stdoutFd >= 0) ::dup2(io.stdoutFd, 1);
  else redirect(io.stdoutPath, 1, O_WRONLY | O_CREAT | O_TRUNC);
  if (!io.stderrPath.empty() && io.stderrPath == io.stdoutPath) ::dup2(1, 2);
  else redirect(io.stderrPath, 2, O_WRONLY | O_CREAT | O_TRUNC);
  if (!io.cwd.empty() && ::chdir(io.cwd.c_str()) != 0) ::_exit(126);
  ::execvpe(a[0], a.data(), e.data());
  ::_exit(127);
}

// Waits for a child; its exit status (128 + signal when a signal ended it), or
// nothing when it has not ended within `timeout`.
inline std::optional<int> waitChild(pid_t pid, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r < 0 || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

inline std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One run of the program with its standard error in a file. Ending the test
// ends the program: SIGKILL for one still running.
class ProgramRun {
 public:
  ProgramRun(const std::vector<std::string>& args, const EnvChanges& env, const std::string& errPath,
             ChildIo io = {}, bool inherit = false)
      : errPath_(errPath) {
    std::vector<std::string> argv{programPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    io.stderrPath = errPath;
    pid_ = spawnChild(argv, childEnv(env, inherit), io);
  }
  ~ProgramRun() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      waitChild(pid_, std::chrono::seconds(10));
    }
  }
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  pid_t pid() const { return pid_; }
  std::string log() const { return readWhole(errPath_); }
  bool waitLog(const std::string& fragment, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (log().find(fragment) != std::string::npos) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // The exit status, or nothing when the program did not end in time (it is
  // then killed, so a hang is a failure and never a stuck test).
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    if (status_) return status_;
    status_ = waitChild(pid_, timeout);
    if (!status_) {
      ::kill(pid_, SIGKILL);
      waitChild(pid_, std::chrono::seconds(10));
      status_ = -1;
      return std::nullopt;
    }
    return status_;
  }
  void signal(int sig) const {
    if (pid_ > 0 && !status_) ::kill(pid_, sig);
  }

 private:
  pid_t pid_ = -1;
  std::string errPath_;
  std::optional<int> status_;
};

}  // namespace kestrova::testing
