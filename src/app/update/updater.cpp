/*
 * Drives self-update: finds out whether a newer release exists, remembers the answer in a state
 * file, and on request has the executable replaced and relaunched. A check reads the state file
 * first and asks the releases API only when the last recorded check is too old. A release worth
 * announcing is stored in latestRelease_, from which InstallUpdate takes the download address, so
 * an install does nothing until a check has found one. One mutex guards that release, the path
 * override and changes to the state file, but it is free during transfers and while events are
 * emitted.
 */
#include "app/update/updater.h"

#include <chrono>

#include "app/update/semver.h"
#include "core/log.h"
#include "core/paths.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/restart.h"

namespace kestrova {

Updater::Updater(ContextPtr ctx, EventSink events, bool windowless)
    : ctx_(std::move(ctx)), events_(std::move(events)), windowless_(windowless) {}

Updater::~Updater() { stop(); }

void Updater::emit(const char* name, ordered_json payload) {
  if (events_) events_(name, payload);
}

std::string Updater::stateFilePath() const { return joinPath(platform::DataDir(), kUpdateConfigFile); }

UpdateConfig Updater::loadUpdateConfig() const {
  auto r = platform::readFile(stateFilePath());
  // An unreadable state file gives an empty record without a lastCheckedAt, so the next check goes
  // to the network.
  if (r.err) return {};
  return decodeUpdateConfig(r.data);
}

Error Updater::saveUpdateConfig(const UpdateConfig& config) const {
  return platform::writeFileAtomic(stateFilePath(), encodeUpdateConfig(config), 0644);
}

std::optional<Release> Updater::latestReleaseSnapshot() const {
  std::lock_guard lock(mu_);
  return latestRelease_;
}

Result<std::string> Updater::executablePath() const {
  {
    std::lock_guard lock(mu_);
    if (!exePathOverride_.empty()) return exePathOverride_;
  }
  return platform::ExecutablePath();
}

void Updater::setExecutablePath(std::string path) {
  std::lock_guard lock(mu_);
  exePathOverride_ = std::move(path);
}

Error Updater::CheckForUpdates() { return checkForUpdates(ctx_); }

namespace {

std::pair<std::int64_t, std::int64_t> nowSecNsec() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return {ns / 1000000000, ns % 1000000000};
}

// Less than 24 hours ago, or in the future.
bool checkedRecently(const std::pair<std::int64_t, std::int64_t>& at) {
  auto now = nowSecNsec();
  // Taken in 128 bits because a stored date two thousand years away is about 6.3e19 nanoseconds,
  // beyond the 9.2e18 a 64-bit integer holds.
  __int128 diff = (static_cast<__int128>(now.first) - at.first) * 1000000000 + (now.second - at.second);
  return diff < static_cast<__int128>(std::chrono::nanoseconds(kUpdateCheckInterval).count());
}

}  // namespace

Error Updater::checkForUpdates(const ContextPtr& life) {
  auto current = parseSemVer(kCurrentVersion);
  if (!current) {
    std::string text = std::string("invalid semantic version: ") + kCurrentVersion;
    logf("[ERROR] Could not parse current version: {}", text);
    return Error::make(std::move(text));
  }
  std::optional<UpdateInfo> announce;
  bool network = false;
  {
    std::lock_guard lock(mu_);
    UpdateConfig state = loadUpdateConfig();
    if (state.lastCheckedAt && checkedRecently(*state.lastCheckedAt)) {
      logf("[INFO] Skipping update network check; checked less than 24 hours ago.");
      auto cached = state.cachedLatestVersion.empty() ? std::nullopt : parseSemVer(state.cachedLatestVersion);
      if (cached && compareSemVer(*cached, *current) > 0) {
        if (state.cachedLatestVersion == state.skippedVersion) {
          logf("[INFO] Latest version {} is skipped. Not notifying.\n", state.cachedLatestVersion);
          return {};
        }
        logf("[INFO] Using cached update info for version: {}\n", state.cachedLatestVersion);
        latestRelease_ = Release{state.cachedLatestVersion, state.cachedAssetUrl, state.cachedReleaseNotes};
        announce = UpdateInfo{kCurrentVersion, state.cachedLatestVersion, state.cachedReleaseNotes};
      } else {
        logf("[INFO] Cached status: Application is up to date.");
      }
    } else {
      network = true;
    }
  }

  if (network) {
    logf("[INFO] Performing network update check via GitHub Releases API...");
    auto found = detectLatestRelease(releasesApiBase(), kReleaseRepository, life.get());
    if (found.err) {
      logf("[ERROR] Could not detect latest release: {}", found.err.str());
      // lastCheckedAt stays as it was, so the next check asks the network again instead of waiting
      // out the 24 hours.
      return found.err;
    }
    std::optional<SemVer> version =
        found.value.found ? parseSemVer(found.value.release.version) : std::nullopt;
    std::lock_guard lock(mu_);
    // Loaded afresh: mu_ was free during the transfer, and SkipVersion may have saved a new
    // skippedVersion meanwhile, which writing back an earlier copy would undo.
    UpdateConfig state = loadUpdateConfig();
    state.lastCheckedAt = nowSecNsec();
    if (!version || compareSemVer(*version, *current) <= 0) {
      logf("[INFO] Application is up to date.");
      state.cachedLatestVersion.clear();
      state.cachedReleaseNotes.clear();
      state.cachedAssetUrl.clear();
      (void)saveUpdateConfig(state);  // a failed save only means the next check asks the network
      return {};
    }
    const Release& rel = found.value.release;
    logf("[INFO] New version available: {}", rel.version);
    // Set before the skip test, so InstallUpdate can still install a release that is not
    // announced.
    latestRelease_ = rel;
    state.cachedLatestVersion = rel.version;
    state.cachedReleaseNotes = rel.notes;
    state.cachedAssetUrl = rel.assetUrl;
    (void)saveUpdateConfig(state);  // a failed save only means the next check asks the network
    if (rel.version == state.skippedVersion) {
      logf("[INFO] New version {} is skipped by user. Not notifying.\n", rel.version);
      return {};
    }
    announce = UpdateInfo{kCurrentVersion, rel.version, rel.notes};
  }
  // Emitted after mu_ is released, so a handler that calls back into a method locking it does not
  // deadlock.
  if (announce) emit(events::kUpdateAvailable, ordered_json::array({toJson(*announce)}));
  return {};
}

void Updater::SkipVersion(const std::string& version) {
  logf("[INFO] Skipping version: {}\n", version);
  std::lock_guard lock(mu_);
  UpdateConfig state = loadUpdateConfig();
  state.skippedVersion = version;
  (void)saveUpdateConfig(state);
}

void Updater::InstallUpdate() {
  // A copy, so a check that replaces latestRelease_ during the long download cannot change the
  // address midway.
  auto rel = latestReleaseSnapshot();
  if (!rel) return;
  emit(events::kUpdateStatus, ordered_json::array({"downloading"}));
  auto exe = executablePath();
  if (exe.err) {
    logf("[ERROR] Could not get executable path: {}", exe.err.str());
    emit(events::kUpdateStatus, ordered_json::array({"error"}));
    return;
  }
  logf("[INFO] Updating to {}...", rel->version);
  if (auto err = updateExecutable(rel->assetUrl, exe.value, ctx_.get())) {
    logf("[ERROR] Update failed: {}", err.str());
    emit(events::kUpdateStatus, ordered_json::array({"error"}));
    return;
  }
  emit(events::kUpdateStatus, ordered_json::array({"ready"}));
}

void Updater::RestartApp() {
  logf("[INFO] Relaunching application...");
  auto exe = executablePath();
  // Browser mode comes back as browser mode: without a display the window
  // form could not start, and the page would lose its server for good.
  std::vector<std::string> args;
  if (windowless_) args.push_back("--serve");
  Error err = exe.err ? exe.err : platform::RestartApp(exe.value, args);
  if (err) logf("[ERROR] Restart failed: {}", err.str());
}

void Updater::cleanupOldVersion() {
  auto exe = executablePath();
  if (exe.err) return;
  std::string old = exe.value + ".old";
  if (!platform::statPath(old, platform::Links::NoFollow).ok()) return;
  logf("[INFO] Cleaning up old executable: {}", old);
  (void)platform::removeFile(old);
}

void Updater::runUpdateLoop(const ContextPtr& life, std::chrono::milliseconds period) {
  if (!life) return;
  // A failed check is logged; the next tick tries again.
  (void)checkForUpdates(life);
  Ticker ticker(period);
  while (ticker.next(*life)) (void)checkForUpdates(life);
}

void Updater::startCleanup() {
  cleanupTask_ = std::jthread([this] { cleanupOldVersion(); });
}

void Updater::startUpdateLoop() {
  loopTask_ = std::jthread([this](std::stop_token stop) {
    auto life = Context::withCancel(ctx_);
    // Turns the thread's stop request into a cancel of life, which is what the transfer and the
    // ticker watch. Without it the join in stop could wait for a whole period.
    std::stop_callback onStop(stop, [life] { life->cancel(); });
    runUpdateLoop(life);
  });
}

void Updater::stop() {
  for (std::jthread* t : {&loopTask_, &cleanupTask_}) {
    // The clean-up task takes no stop token, so join simply waits for it to finish. A task that
    // never started or was already joined is not joinable, so a second call does nothing.
    t->request_stop();
    if (t->joinable()) t->join();
  }
}

}  // namespace kestrova
