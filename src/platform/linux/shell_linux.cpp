// Shell actions on a Linux desktop: GIO for default handlers, GTK for the
// application chooser, posix_spawn for a named program, GDBus for the file
// manager, an XDG autostart entry for start at login. No path ever passes
// through a command interpreter.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "core/log.h"
#include "platform/folders.h"
#include "platform/open.h"
#include "platform/shell_services.h"

extern char** environ;

namespace kestrova::platform {
namespace {

Error takeError(GError* gerr, const std::string& fallback) {
  std::string msg = gerr && gerr->message ? gerr->message : fallback;
  if (gerr) g_error_free(gerr);
  return Error::make(msg);
}

std::string fileUri(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  std::string out = uri ? uri : "";
  g_free(uri);
  g_object_unref(file);
  return out;
}

// ---- the application chooser ----------------------------------------------

// One chooser request between the calling thread and the GTK main loop. The
// caller waits only until the dialog is up (or refused), the way starting the
// chooser program would answer: what the user then picks is launched from the
// dialog's response, and a failure there is logged.
struct ChooserRequest {
  std::string path;
  std::mutex mu;
  std::condition_variable cv;
  bool answered = false;
  bool abandoned = false;  // the caller stopped waiting; do nothing
  Error err;
};

GtkWindow* visibleToplevel() {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    GtkWindow* w = GTK_WINDOW(l->data);
    if (!gtk_widget_get_visible(GTK_WIDGET(w))) continue;
    if (!found || gtk_window_is_active(w)) found = w;
  }
  g_list_free(all);
  return found;
}

void onChooserResponse(GtkDialog* dialog, gint response, gpointer data) {
  GFile* file = G_FILE(data);
  if (response == GTK_RESPONSE_OK) {
    GAppInfo* app = gtk_app_chooser_get_app_info(GTK_APP_CHOOSER(dialog));
    if (app) {
      GdkAppLaunchContext* lc =
          gdk_display_get_app_launch_context(gtk_widget_get_display(GTK_WIDGET(dialog)));
      GList files = {file, nullptr, nullptr};
      GError* gerr = nullptr;
      if (!g_app_info_launch(app, &files, G_APP_LAUNCH_CONTEXT(lc), &gerr)) {
        char* p = g_file_get_path(file);
        logf("[ERROR] Could not open {} with {}: {}", p ? p : "", g_app_info_get_name(app),
             takeError(gerr, "launch failed").str());
        g_free(p);
      }
      g_object_unref(lc);
      g_object_unref(app);
    }
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// On the GTK main thread: shows the chooser for the path, or says why not.
Error showChooser(const std::string& path) {
  if (!gdk_display_get_default()) return Error::make(kNoChooserError);
  GFile* file = g_file_new_for_path(path.c_str());
  GtkWidget* dialog = gtk_app_chooser_dialog_new(visibleToplevel(), GTK_DIALOG_DESTROY_WITH_PARENT, file);
  // The dialog's response handler owns the file from here on.
  g_signal_connect_data(dialog, "response", G_CALLBACK(onChooserResponse), file,
                        [](gpointer f, GClosure*) { g_object_unref(f); }, GConnectFlags(0));
  gtk_window_present(GTK_WINDOW(dialog));
  return {};
}

gboolean runChooserRequest(gpointer data) {
  auto req = *static_cast<std::shared_ptr<ChooserRequest>*>(data);
  {
    std::lock_guard lock(req->mu);
    if (req->abandoned) return G_SOURCE_REMOVE;
  }
  Error err = showChooser(req->path);
  {
    std::lock_guard lock(req->mu);
    req->err = std::move(err);
    req->answered = true;
  }
  req->cv.notify_all();
  return G_SOURCE_REMOVE;
}

// How long a caller waits for a busy main loop to take the request.
constexpr auto kChooserStartTimeout = std::chrono::seconds(10);

// ---- starting a program -----------------------------------------------------

// Starts argv[0] with argv, detached: its own session, default signal
// dispositions, an empty signal mask and none of our descriptors beyond the
// standard three (an inherited listening socket would outlive us in the child).
// A small thread reaps it when it ends, so no zombie stays behind.
Error spawnDetached(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif

  pid_t pid = 0;
  const std::string& program = args.front();
  int rc = program.find('/') != std::string::npos
               ? posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ)
               : posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Error::make("could not start " + program + ": " + errnoText(rc));

  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

// ---- revealing --------------------------------------------------------------

constexpr int kFileManagerTimeoutMs = 5000;

Error showItemsOverDBus(const std::string& path) {
  GError* gerr = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &gerr);
  if (!bus) return takeError(gerr, "no session bus");
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  std::string uri = fileUri(path);
  g_variant_builder_add(&uris, "s", uri.c_str());
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kFileManagerTimeoutMs, nullptr, &gerr);
  g_object_unref(bus);
  if (!reply) return takeError(gerr, "ShowItems failed");
  g_variant_unref(reply);
  return {};
}

// The folder that holds `path` (made absolute first); "/" for the root.
std::string parentFolder(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GFile* parent = g_file_get_parent(file);
  char* p = g_file_get_path(parent ? parent : file);
  std::string out = p ? p : "/";
  g_free(p);
  if (parent) g_object_unref(parent);
  g_object_unref(file);
  return out;
}

// ---- start at login ---------------------------------------------------------

// The Exec value for one program argument: quoted with the desktop-entry
// quoting rule (backslash before '"', '`', '$', '\'), '%' doubled so it is no
// field code, then the string escapes of the key file ('\' doubled, control
// characters as \n, \t, \r) applied over that.
std::string execQuoted(const std::string& arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string userConfigDir() {
  std::string dir = ConfigDir();
  return dir.empty() ? std::string("./.config") : dir;
}

}  // namespace

Error OpenFileDefault(const std::string& path) {
  // The URI names the file; GIO hands it to the handler as one argument.
  std::string uri = fileUri(path);
  GError* gerr = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &gerr)) return {};
  return takeError(gerr, "could not open " + path);
}

Error OpenFileWithDialog(const std::string& path) {
  GMainContext* main = g_main_context_default();
  // On the loop's own thread the dialog is shown right here.
  if (g_main_context_is_owner(main)) return showChooser(path);
  // A context nobody owns has no loop running: no window, no chooser.
  if (g_main_context_acquire(main)) {
    g_main_context_release(main);
    return Error::make(kNoChooserError);
  }
  auto req = std::make_shared<ChooserRequest>();
  req->path = path;
  g_main_context_invoke_full(main, G_PRIORITY_DEFAULT, runChooserRequest,
                             new std::shared_ptr<ChooserRequest>(req),
                             [](gpointer p) { delete static_cast<std::shared_ptr<ChooserRequest>*>(p); });
  std::unique_lock lock(req->mu);
  if (!req->cv.wait_for(lock, kChooserStartTimeout, [&] { return req->answered; })) {
    req->abandoned = true;
    return Error::make("the application chooser did not start: the window is not responding");
  }
  return req->err;
}

Error OpenFileWithApp(const std::string& appPath, const std::string& filePath) {
  if (appPath.empty() || filePath.empty())
    return Error::make("application path and file path cannot be empty");
  return spawnDetached({appPath, filePath});
}

Error ShowFileInFolder(const std::string& path) {
  logf("[INFO] Revealing file in folder: {}", path);
  Error err = showItemsOverDBus(path);
  if (!err) return {};
  logf("[INFO] No file manager revealed the file ({}); opening its folder", err.str());
  return OpenPath(parentFolder(path));
}

std::string autostartEntry(const std::string& exe) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Kestrova\n"
         "Exec=" + execQuoted(exe) + " --background\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool isDevelopmentBuild(const std::string& exe) {
  std::string dir = exe;
  struct stat st {};
  for (;;) {
    size_t slash = dir.rfind('/');
    if (slash == std::string::npos) return false;
    dir.resize(slash);
    if (stat((dir + "/CMakeCache.txt").c_str(), &st) == 0) return true;
    if (dir.empty()) return false;
  }
}

Error writeAutostartEntry(const std::string& exe, const std::string& configDir) {
  if (isDevelopmentBuild(exe)) return {};
  std::string dir = configDir + "/autostart";
  if (Error err = makeDirs(dir, 0755)) return err;
  return writeFileAtomic(dir + "/kestrova.desktop", autostartEntry(exe), 0644);
}

Error EnableLaunchAtLogin() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return Error::make("cannot find the program's own path: " + errnoText(errno));
  return writeAutostartEntry(std::string(buf, static_cast<size_t>(n)), userConfigDir());
}

}  // namespace kestrova::platform
