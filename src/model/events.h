// The events the backend sends to the UI: their names, listed once here and
// used by every emit site, and the sink they travel through. The UI's own
// list of these names lives in frontend/src/api.ts.
//
// An event is a name and a payload: a JSON array holding the event's one
// value, or an empty array for an event without one. The shell installs the
// sink; App::emit decides whether an event leaves at all (never in
// command-line mode, never before start-up has stored the context).
#pragma once

#include <array>
#include <functional>
#include <string>

#include "core/json.h"

namespace kestrova {

// Where events go. Called from any thread; the order of one thread's calls is
// the order the UI sees, with no order between threads.
using EventSink = std::function<void(const std::string& name, const ordered_json& payload)>;

namespace events {

// CacheStatusUpdate, after every change of the cache status.
inline constexpr const char* kCacheStatusUpdate = "cacheStatusUpdate";
// No payload; right after kCacheStatusUpdate whenever caching is false.
inline constexpr const char* kCacheLoaded = "cache:loaded";
// ScanProgressUpdate, after every batch a first scan stores.
inline constexpr const char* kScanProgress = "scanProgress";
// ContentProgressUpdate, per file of a search's keyword check.
inline constexpr const char* kContentProgress = "contentProgress";
// {"path", "op"}: a change on disk (watcher) or done by a file operation.
inline constexpr const char* kFsEvent = "fsEvent";
// {"path"}: a file was opened through the program or the local service.
inline constexpr const char* kFileOpened = "fileOpened";
// No payload; the launcher form was shown.
inline constexpr const char* kLauncherOpen = "launcher:open";
// No payload; the launcher form was closed or turned into the full window.
inline constexpr const char* kLauncherClose = "launcher:close";
// No payload; right after kLauncherClose when the full window is restored.
inline constexpr const char* kAppOpenFull = "app:openFull";
// UpdateInfo: a newer release that the user has not skipped is known.
inline constexpr const char* kUpdateAvailable = "update:available";
// A bare string, "downloading", "error" or "ready": an installation's progress.
inline constexpr const char* kUpdateStatus = "update:status";

// Every event name, for checks against the UI's list.
inline constexpr std::array<const char*, 11> kAll = {
    kCacheStatusUpdate, kCacheLoaded,    kScanProgress, kContentProgress,
    kFsEvent,           kFileOpened,     kLauncherOpen, kLauncherClose,
    kAppOpenFull,       kUpdateAvailable, kUpdateStatus,
};

}  // namespace events
}  // namespace kestrova
