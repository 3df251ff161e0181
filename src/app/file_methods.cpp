// The bound file operations: each hands the UI's paths to the file-operation
// handler with the index root of the path it writes, answers one line of text
// (success or the error's message; the call itself never fails) and, after a
// successful action, tells the UI which folders changed through "fsEvent".
// The plain rename, copy and move refuse an existing destination; their
// "...With" forms take the UI's choice for it.
#include "app/app.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/timefmt.h"
#include "ops/file_ops.h"
#include "platform/platform.h"

namespace kestrova {
namespace {

constexpr const char* kNotReady = "file operations are not available yet: start-up is still running";

std::string indexRoot(const std::string& path) {
  auto drives = platform::GetDrives();
  return getRoot(path, kNativeStyle, drives.ok() ? drives.value : std::vector<std::string>{});
}

void emitFsEvent(App& app, const char* op, const std::string& path) {
  logf("[{}] [APP] Emitting fsEvent: op={}, path={}", ts(), op, path);
  ordered_json ev;
  ev["op"] = op;
  ev["path"] = path;
  app.emit(events::kFsEvent, ordered_json::array({ev}));
}

// The UI's words for what to do with an existing destination.
Result<OnConflict> conflictChoice(const std::string& text) {
  if (text == "ask") return OnConflict::Refuse;
  if (text == "replace") return OnConflict::Replace;
  if (text == "keepBoth") return OnConflict::KeepBoth;
  return Error::make("unknown choice for an existing destination: \"" + text +
                     "\" (expected \"ask\", \"replace\" or \"keepBoth\")");
}

// One call of a bound file operation after its first log line: `run` does the
// work and answers the handler's outcome (the path written), `events` emits
// the fsEvents for that path after a success. Before start-up has created the
// handler the call answers an error text and touches nothing.
template <class Run, class Events>
FileActionResult fileMethod(App& app, const char* name, const char* successText, Run run, Events events) {
  std::shared_ptr<FileOperationHandler> ops = app.fileOps;
  Result<std::string> done = ops ? run(*ops) : Result<std::string>(Error::make(kNotReady));
  if (!done.ok()) {
    logf("[{}] [APP] ERROR in {} operation: {}", ts(), name, done.err.str());
    return {done.err.message(), "", done.err.isAlreadyExists()};
  }
  events(done.value);
  logf("[{}] [APP] {} successful for: {}", ts(), name, done.value);
  return {successText, done.value, false};
}

// Rename, copy and move share their shape: the handler's step, the path whose
// index root the rows are written under (a rename's source, a copy's or
// move's destination), and the events (a move and a rename also remove the
// source).
using Step = Result<std::string> (FileOperationHandler::*)(const std::string&, const std::string&,
                                                           const std::string&, OnConflict);

FileActionResult transfer(App& app, const char* name, const char* successText, Step step,
                          const std::string& rootPath, bool removesSource, const std::string& from,
                          const std::string& to, const std::string& choice) {
  auto onConflict = conflictChoice(choice);
  if (!onConflict.ok()) {
    logf("[{}] [APP] ERROR in {} operation: {}", ts(), name, onConflict.err.str());
    return {onConflict.err.message(), "", false};
  }
  const std::string root = indexRoot(rootPath);
  return fileMethod(
      app, name, successText, [&](FileOperationHandler& h) { return (h.*step)(root, from, to, onConflict.value); },
      [&](const std::string& written) {
        if (removesSource) emitFsEvent(app, "REMOVE", from);
        emitFsEvent(app, "CREATE", written);
      });
}

void logCall(const char* name, const std::string& from, const std::string& to, const std::string& choice) {
  if (choice == "ask")
    logf("[{}] [APP] {} called by frontend from '{}' to '{}'", ts(), name, from, to);
  else
    logf("[{}] [APP] {} called by frontend from '{}' to '{}' (existing destination: {})", ts(), name, from, to,
         choice);
}

}  // namespace

ordered_json toJson(const FileActionResult& r) {
  ordered_json j;
  j["message"] = r.message;
  j["path"] = r.path;
  j["conflict"] = r.conflict;
  return j;
}

std::string App::DeleteFile(const std::string& path) {
  logf("[{}] [APP] DeleteFile called by frontend for path: {}", ts(), path);
  return fileMethod(
             *this, "DeleteFile", "File deleted successfully",
             [&](FileOperationHandler& h) -> Result<std::string> {
               if (Error err = h.DeleteFile(indexRoot(path), path)) return err;
               return path;
             },
             [&](const std::string&) { emitFsEvent(*this, "REMOVE", path); })
      .message;
}

FileActionResult App::RenameFileWith(const std::string& from, const std::string& to, const std::string& onConflict) {
  logCall("RenameFile", from, to, onConflict);
  return transfer(*this, "RenameFile", "File renamed successfully", &FileOperationHandler::RenameFile, from, true,
                  from, to, onConflict);
}

FileActionResult App::CopyFileWith(const std::string& from, const std::string& to, const std::string& onConflict) {
  logCall("CopyFile", from, to, onConflict);
  return transfer(*this, "CopyFile", "File copied successfully", &FileOperationHandler::CopyFile, to, false, from,
                  to, onConflict);
}

FileActionResult App::MoveFileWith(const std::string& from, const std::string& to, const std::string& onConflict) {
  logCall("MoveFile", from, to, onConflict);
  return transfer(*this, "MoveFile", "File moved successfully", &FileOperationHandler::MoveFile, to, true, from,
                  to, onConflict);
}

std::string App::RenameFile(const std::string& from, const std::string& to) {
  return RenameFileWith(from, to, "ask").message;
}

std::string App::CopyFile(const std::string& from, const std::string& to) {
  return CopyFileWith(from, to, "ask").message;
}

std::string App::MoveFile(const std::string& from, const std::string& to) {
  return MoveFileWith(from, to, "ask").message;
}

}  // namespace kestrova
