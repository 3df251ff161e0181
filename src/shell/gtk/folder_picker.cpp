#include "shell/gtk/folder_picker.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "platform/open.h"

namespace kestrova::gtkshell {

// One pick between the caller and the main thread. Answered exactly once:
// by the dialog's response, its destruction, or, for work the queue dropped
// unrun, by the last reference going away.
struct FolderPicker::Request {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  Result<std::string> answer{std::string()};

  void finish(Result<std::string> a) {
    {
      std::lock_guard lock(mu);
      if (done) return;
      answer = std::move(a);
      done = true;
    }
    cv.notify_all();
  }
};

namespace {

// Keeps the request answered even when the main loop never runs the work.
struct Holder {
  std::shared_ptr<FolderPicker::Request> req;
  ~Holder() {
    if (req) req->finish(Error::make(platform::kNoFolderPicker));
  }
};

struct DialogData {
  std::shared_ptr<FolderPicker::Request> req;
  std::weak_ptr<FolderPicker> picker;
};

}  // namespace

std::shared_ptr<FolderPicker> FolderPicker::create(std::shared_ptr<MainQueue> queue) {
  return std::shared_ptr<FolderPicker>(new FolderPicker(std::move(queue)));
}

void FolderPicker::setParent(GtkWindow* parent) { parent_ = parent; }

Result<std::string> FolderPicker::pick() {
  if (queue_->onMainThread())
    return Error::make("the folder chooser cannot wait on the window's own thread");
  if (queue_->closed()) return Error::make(platform::kNoFolderPicker);
  auto req = std::make_shared<Request>();
  auto holder = std::make_shared<Holder>();
  holder->req = req;
  std::weak_ptr<FolderPicker> self = weak_from_this();
  queue_->post([self, holder] {
    auto picker = self.lock();
    if (!picker) return;  // the holder answers
    picker->show(holder->req);
    holder->req = nullptr;  // the dialog answers from here on
  });
  holder.reset();
  std::unique_lock lock(req->mu);
  req->cv.wait(lock, [&] { return req->done; });
  return req->answer;
}

void FolderPicker::show(const std::shared_ptr<Request>& req) {
  if (closed_) {
    req->finish(Error::make(platform::kNoFolderPicker));
    return;
  }
  GtkWindow* parent = parent_ && gtk_widget_get_visible(GTK_WIDGET(parent_)) ? parent_ : nullptr;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(platform::kPickDirectoryTitle, parent,
                                                  GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
                                                  GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  auto* data = new DialogData{req, weak_from_this()};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
                     auto* dd = static_cast<DialogData*>(p);
                     std::string chosen;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
                       if (name) chosen = name;
                       g_free(name);
                     }
                     dd->req->finish(chosen);
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   data);
  // Closed any other way (its parent destroyed, cancelAll): cancelled.
  g_signal_connect_data(
      dialog, "destroy", G_CALLBACK(+[](GtkWidget* d, gpointer p) {
        auto* dd = static_cast<DialogData*>(p);
        dd->req->finish(std::string());
        if (auto picker = dd->picker.lock()) std::erase(picker->open_, d);
      }),
      data, [](gpointer p, GClosure*) { delete static_cast<DialogData*>(p); }, GConnectFlags(0));
  open_.push_back(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

void FolderPicker::cancelAll() {
  closed_ = true;
  // Destroying a dialog removes it from open_.
  while (!open_.empty()) gtk_widget_destroy(open_.back());
}

}  // namespace kestrova::gtkshell
