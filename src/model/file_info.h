// Records that cross the UI bridge, with their JSON forms. Every key is always
// present and keys keep the order given here.
#pragma once

#include <cstdint>
#include <string>

#include "core/json.h"

namespace kestrova {

struct FileInfo {
  std::string name;
  std::string path;
  std::int64_t size = 0;
  std::string sizeStr;
  std::string modTimeStr;
  std::string type;
  bool isDir = false;
  std::string icon;
  std::string snippet;
};

inline ordered_json toJson(const FileInfo& f) {
  ordered_json j = ordered_json::object();
  j["name"] = f.name;
  j["path"] = f.path;
  j["size"] = f.size;
  j["sizeStr"] = f.sizeStr;
  j["modTimeStr"] = f.modTimeStr;
  j["type"] = f.type;
  j["isDir"] = f.isDir;
  j["icon"] = f.icon;
  j["snippet"] = f.snippet;
  return j;
}

}  // namespace kestrova
