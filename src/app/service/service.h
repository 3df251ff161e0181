// The local search service: HTTP/1.1 on 127.0.0.1 through which other programs
// on this machine search the index ("/api/search") and report files they
// opened ("/api/track"). protocol.h holds the wire rules.
//
// The App creates one service at start-up with a backend of its own methods
// and runs it as a task (`start`) for as long as its context lives; Shutdown
// stops it before the index closes. Each request is answered by
// `handleSearch` / `handleTrack`, which know nothing of HTTP beyond the method
// and the body, so they are tested without a socket; `serve` is the HTTP
// server around them (http_server.cpp).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/service/protocol.h"
#include "core/context.h"
#include "core/error.h"
#include "model/file_info.h"

namespace kestrova {

class LocalSearchService {
 public:
  // What the service asks of the application, from its worker threads, any
  // number at once.
  struct Backend {
    // A search under `root` without content search, on the request's own
    // context: no other request and no search of the UI cancels it.
    std::function<Result<std::vector<FileInfo>>(const ContextPtr& ctx, const std::string& root,
                                                const std::string& query, const std::string& keyword)>
        search;
    // Counts an open in user_history; its failure is the request's answer.
    std::function<Error(const std::string& path)> countOpen;
    // Records the open in the recently opened list and emits "fileOpened"; a
    // failure there is logged and does not change the answer.
    std::function<Error(const std::string& path)> recordOpened;
  };

  explicit LocalSearchService(Backend backend);
  // Stops the task and waits for it.
  ~LocalSearchService();
  LocalSearchService(const LocalSearchService&) = delete;
  LocalSearchService& operator=(const LocalSearchService&) = delete;

  // `ctx` is the request's own context (a fresh one when null).
  DaemonReply handleSearch(std::string_view method, std::string_view body, const ContextPtr& ctx = nullptr);
  DaemonReply handleTrack(std::string_view method, std::string_view body);

  // Serves until `life` ends or the port cannot be bound; `onListening` gets
  // the bound port once requests are accepted. Blocks.
  void serve(const ContextPtr& life, const DaemonOptions& options,
             std::function<void(int port)> onListening = {});

  // serve on a task of its own until `ctx` ends or stop is called.
  void start(ContextPtr ctx, DaemonOptions options);
  // Ends the task: the service answers what it is answering first, at most
  // about 2 seconds. Safe to call more than once.
  void stop();

 private:
  // Constant after construction.
  const Backend backend_;
  // Started and stopped by the owner's thread only.
  std::jthread task_;
};

}  // namespace kestrova
