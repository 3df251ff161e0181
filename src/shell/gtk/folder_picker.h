// The folder chooser of window mode: a GTK folder dialog over the main window,
// shown on the main thread for a caller on another thread (a bridge call),
// which waits until the user has chosen. The window installs it as the
// platform's directory picker while it runs (platform/open.h); without a window
// there is none and PickDirectory answers platform::kNoFolderPicker.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "shell/gtk/main_queue.h"

namespace kestrova::gtkshell {

class FolderPicker : public std::enable_shared_from_this<FolderPicker> {
 public:
  static std::shared_ptr<FolderPicker> create(std::shared_ptr<MainQueue> queue);

  // Main thread: the window the dialog belongs to (null for none). A hidden
  // window is not used as the parent, so the dialog still shows.
  void setParent(GtkWindow* parent);

  // Any thread but the main one: shows the dialog titled
  // platform::kPickDirectoryTitle, with no preset folder and no filters, and
  // waits for the user. Answers the chosen folder, "" when the dialog was
  // cancelled or closed, or kNoFolderPicker once the window is ending.
  Result<std::string> pick();

  // Main thread, at shutdown: closes every open dialog (its caller gets "")
  // and refuses later picks.
  void cancelAll();

  struct Request;

 private:
  explicit FolderPicker(std::shared_ptr<MainQueue> queue) : queue_(std::move(queue)) {}
  void show(const std::shared_ptr<Request>& req);  // main thread

  std::shared_ptr<MainQueue> queue_;
  // Main thread only.
  GtkWindow* parent_ = nullptr;
  std::vector<GtkWidget*> open_;
  bool closed_ = false;
};

}  // namespace kestrova::gtkshell
