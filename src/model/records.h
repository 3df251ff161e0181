// Status and progress records sent to the UI as event payloads.
#pragma once

#include <cstdint>
#include <string>

#include "core/json.h"

namespace kestrova {

struct CacheStatusUpdate {
  std::string status;
  bool caching = false;
};

inline ordered_json toJson(const CacheStatusUpdate& c) {
  ordered_json j = ordered_json::object();
  j["status"] = c.status;
  j["caching"] = c.caching;
  return j;
}

// Payload of "scanProgress": the running file count of the drive being scanned.
struct ScanProgressUpdate {
  std::int64_t filesFound = 0;
  std::string currentRoot;
};

inline ordered_json toJson(const ScanProgressUpdate& s) {
  ordered_json j = ordered_json::object();
  j["filesFound"] = s.filesFound;
  j["currentRoot"] = s.currentRoot;
  return j;
}

struct ContentProgressUpdate {
  double progress = 0;
  std::int64_t scanned = 0;
  int total = 0;
};

inline ordered_json toJson(const ContentProgressUpdate& c) {
  ordered_json j = ordered_json::object();
  j["progress"] = c.progress;
  j["scanned"] = c.scanned;
  j["total"] = c.total;
  return j;
}

}  // namespace kestrova
