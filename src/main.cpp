// Entry point: "search <root> <query> [keyword]" runs one search without a
// window; every other form runs the window (hidden after start-up with
// "--background" as the first argument).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/app.h"
#include "core/log.h"

using namespace kestrova;

namespace {

int runSearch(int argc, char** argv) {
  if (argc < 4) {
    logf("Usage: {} search <root> <query> [keyword]", argv[0]);
    return 1;
  }
  std::string root = argv[2], query = argv[3], keyword = argc > 4 ? argv[4] : "";
  App app;
  app.IsCLI = true;
  auto ctx = Context::background();
  app.Startup(ctx);
  auto res = app.SearchFiles(root, query, keyword, false);
  int status = 0;
  if (res.err) {
    logf("Error searching files: {}", res.err.str());
    status = 1;
  } else {
    logf("Found {} files.", res.value.size());
  }
  // The background tasks Startup began end with the process: nothing waits
  // for a scan or the service to wind down. SQLite rolls back an unfinished
  // batch at the next open.
  ctx->cancel();
  std::fflush(stderr);
  std::_Exit(status);
}

int runWindow(bool background) {
  // Signals end the program; block them in every thread and take them here.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  App app;
  auto ctx = Context::background();
  app.Startup(ctx);
  (void)background;  // hidden start matters only once there is a window to hide
  logf("[WARN] No window is available in this build; running until a signal ends the program.");
  int sig = 0;
  sigwait(&set, &sig);
  ctx->cancel();
  app.Shutdown();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string first = argc > 1 ? argv[1] : "";
  if (argc > 1 && first == "search") return runSearch(argc, argv);
  return runWindow(first == "--background");
}
