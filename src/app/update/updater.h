// Self-update: checks for a newer release at start-up and every 12 hours
// (the network at most once per 24 hours, the answer kept in
// update_config.json in the data folder), announces it with
// "update:available" unless the user skipped that version, installs it on
// request ("update:status" downloading / error / ready) and relaunches the
// program. release.h holds the records and the release convention,
// transfer.h the network side, installer.h the swap of the executable.
//
// One Updater lives in the App from Startup on. The App's bound methods
// CheckForUpdates, SkipVersion, InstallUpdate and RestartApp call the methods
// of the same name here; its two tasks (the removal of an executable an
// update left behind, and the update loop) are started by Startup in their
// place of the start-up order and stopped by Shutdown or the destructor.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/update/installer.h"
#include "app/update/release.h"
#include "app/update/transfer.h"
#include "core/context.h"
#include "model/events.h"

namespace kestrova {

class Updater {
 public:
  // `ctx` bounds the network transfers and the tasks (null: never cancelled);
  // `events` gets the update events, from whichever thread runs the method.
  // With `windowless` (browser mode) a relaunch comes back as browser mode.
  explicit Updater(ContextPtr ctx = nullptr, EventSink events = {}, bool windowless = false);
  // Stops the tasks and waits for them.
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // Bound methods. CheckForUpdates answers the failure of a network check
  // (empty when the check ran, whether or not it found a newer release).
  Error CheckForUpdates();
  void SkipVersion(const std::string& version);
  void InstallUpdate();
  // Starts the executable again and ends this process; logs and returns only
  // when that fails.
  void RestartApp();

  // Deletes "<executable>.old" left by an update.
  void cleanupOldVersion();
  // A check at once, then one per period, until `life` ends.
  void runUpdateLoop(const ContextPtr& life, std::chrono::milliseconds period = kUpdateLoopPeriod);

  // The tasks Startup starts: cleanupOldVersion on a thread of its own, and
  // the update loop until ctx ends or stop is called.
  void startCleanup();
  void startUpdateLoop();
  // Ends both tasks and waits for them. Safe to call more than once.
  void stop();

  // update_config.json in the data folder.
  UpdateConfig loadUpdateConfig() const;
  Error saveUpdateConfig(const UpdateConfig& config) const;
  // A copy of the newest known release, taken under its lock.
  std::optional<Release> latestReleaseSnapshot() const;
  // The running executable: /proc/self/exe unless a path was set (tests
  // point it at a copy so the test binary itself is never replaced).
  Result<std::string> executablePath() const;
  void setExecutablePath(std::string path);

 private:
  Error checkForUpdates(const ContextPtr& life);
  void emit(const char* name, ordered_json payload);
  std::string stateFilePath() const;

  // Constant after construction.
  const ContextPtr ctx_;
  const EventSink events_;
  const bool windowless_;

  // State below is protected by mu_, which is also held around every
  // read-change-write of update_config.json.
  mutable std::mutex mu_;
  std::optional<Release> latestRelease_;
  std::string exePathOverride_;

  // The tasks; started and stopped by the owner's thread only.
  std::jthread cleanupTask_;
  std::jthread loopTask_;
};

}  // namespace kestrova
