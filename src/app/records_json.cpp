// JSON forms of the App's own bridge records, keys in their fixed order.
#include "app/app.h"

namespace kestrova {

ordered_json toJson(const DirEntry& e) {
  ordered_json j;
  j["name"] = e.name;
  j["isDir"] = e.isDir;
  j["size"] = e.size;
  j["modTime"] = e.modTime;
  j["path"] = e.path;
  return j;
}

}  // namespace kestrova
