// The handlers of the local search service and its task.
#include "app/service/service.h"

#include "model/limits.h"
#include "search/executor.h"

namespace kestrova {

LocalSearchService::LocalSearchService(Backend backend) : backend_(std::move(backend)) {}

LocalSearchService::~LocalSearchService() { stop(); }

DaemonReply LocalSearchService::handleSearch(std::string_view method, std::string_view body,
                                             const ContextPtr& ctx) {
  if (method == "OPTIONS") return DaemonReply::empty();
  if (method != "POST") return DaemonReply::error(405, "Method not allowed");
  std::string query, activeCwd, keyword;
  if (auto err = decodeDaemonBody(body, {{"query", &query}, {"activeCwd", &activeCwd}, {"keyword", &keyword}}))
    return DaemonReply::error(400, err.message());
  if (auto err = checkQueryLength(query)) return DaemonReply::error(400, err.message());
  auto found = backend_.search(ctx ? ctx : Context::background(), activeCwd, query, keyword);
  if (found.err) return DaemonReply::error(500, found.err.message());
  ordered_json results = ordered_json::array();
  for (const auto& f : found.value) {
    ordered_json r = ordered_json::object();
    r["path"] = f.path;
    r["filename"] = f.name;
    r["category"] = "";
    r["priority"] = "";
    r["size"] = f.size;
    r["sizeStr"] = f.sizeStr;
    r["type"] = f.type;
    r["isDir"] = f.isDir;
    results.push_back(std::move(r));
  }
  ordered_json out = ordered_json::object();
  out["results"] = std::move(results);
  out["status"] = "success";
  return DaemonReply::json(encodeJson(out, {.indent = 0}) + "\n");
}

DaemonReply LocalSearchService::handleTrack(std::string_view method, std::string_view body) {
  if (method == "OPTIONS") return DaemonReply::empty();
  if (method != "POST") return DaemonReply::error(405, "Method not allowed");
  std::string filePath;
  if (auto err = decodeDaemonBody(body, {{"filePath", &filePath}}))
    return DaemonReply::error(400, err.message());
  if (filePath.empty()) return DaemonReply::error(400, "filePath is required");
  // Counts the open in user_history (its failure is the answer), then records
  // it in the recently opened list and emits "fileOpened"; a failure there is
  // logged and does not change the answer.
  if (auto err = backend_.countOpen(filePath)) return DaemonReply::error(500, err.message());
  (void)backend_.recordOpened(filePath);
  return DaemonReply::json("{\"status\":\"success\"}\n");
}

}  // namespace kestrova
