// The bound file operations: each hands the UI's paths to the file-operation
// handler with the index root of the path it writes, answers one line of text
// (success or the error's message; the call itself never fails) and, after a
// successful action, tells the UI which folders changed through "fsEvent".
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

// One call of a bound file operation after its first log line: `run` does the
// work and answers the handler's error, `events` emits the fsEvents after a
// success. Before start-up has created the handler the call answers an error
// text and touches nothing.
template <class Run, class Events>
std::string fileMethod(App& app, const char* name, const std::string& successPath,
                       const char* successText, Run run, Events events) {
  std::shared_ptr<FileOperationHandler> ops = app.fileOps;
  Error err = ops ? run(*ops) : Error::make(kNotReady);
  if (err) {
    logf("[{}] [APP] ERROR in {} operation: {}", ts(), name, err.str());
    return err.message();
  }
  events();
  logf("[{}] [APP] {} successful for: {}", ts(), name, successPath);
  return successText;
}

}  // namespace

std::string App::DeleteFile(const std::string& path) {
  logf("[{}] [APP] DeleteFile called by frontend for path: {}", ts(), path);
  return fileMethod(
      *this, "DeleteFile", path, "File deleted successfully",
      [&](FileOperationHandler& h) { return h.DeleteFile(indexRoot(path), path); },
      [&] { emitFsEvent(*this, "REMOVE", path); });
}

std::string App::RenameFile(const std::string& from, const std::string& to) {
  logf("[{}] [APP] RenameFile called by frontend from '{}' to '{}'", ts(), from, to);
  return fileMethod(
      *this, "RenameFile", to, "File renamed successfully",
      [&](FileOperationHandler& h) { return h.RenameFile(indexRoot(from), from, to); },
      [&] {
        emitFsEvent(*this, "REMOVE", from);
        emitFsEvent(*this, "CREATE", to);
      });
}

std::string App::CopyFile(const std::string& from, const std::string& to) {
  logf("[{}] [APP] CopyFile called by frontend from '{}' to '{}'", ts(), from, to);
  return fileMethod(
      *this, "CopyFile", to, "File copied successfully",
      [&](FileOperationHandler& h) { return h.CopyFile(indexRoot(to), from, to); },
      [&] { emitFsEvent(*this, "CREATE", to); });
}

std::string App::MoveFile(const std::string& from, const std::string& to) {
  logf("[{}] [APP] MoveFile called by frontend from '{}' to '{}'", ts(), from, to);
  return fileMethod(
      *this, "MoveFile", to, "File moved successfully",
      [&](FileOperationHandler& h) { return h.MoveFile(indexRoot(to), from, to); },
      [&] {
        emitFsEvent(*this, "REMOVE", from);
        emitFsEvent(*this, "CREATE", to);
      });
}

}  // namespace kestrova
