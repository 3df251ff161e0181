// Records that cross the UI bridge, with their JSON forms. Every key is always
// present and keys keep the order given here.
#pragma once

#include <cstdint>
#include <string>

#include "core/json.h"

namespace kestrova {

// One result row: a file or folder of a search or a recent list. A search may
// instead answer a single summary card in the same record; the UI tells it by
// `type` and reads the fields as the card column says.
//
//   field       file or folder                      card
//   name        the last path element               the card's title ("Total PDF files")
//   path        the full path                       "query:" and the query as typed
//   size        bytes                               Stats: 0; Count: the count
//   sizeStr     the size as text                    Stats: the JSON text of the
//                                                   category counts; Count:
//                                                   "<count> files"
//   modTimeStr  "YYYY-MM-DD HH:MM", local           the time the card was made
//   type        "PDF Document", "Folder"...         "Aggregate Card:Stats" or
//                                                   "Aggregate Card:Count"
//   isDir       folder or not                       false
//   icon        "" (the UI picks one)               Count: a description of the
//                                                   filters; Stats: ""
//   snippet     highlighted text of a content hit   ""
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
