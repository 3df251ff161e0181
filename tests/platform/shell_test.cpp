// Shell actions against a real, private desktop: a temporary HOME whose XDG
// folders register recorder programs as the default handlers for text/plain
// and for folders, and a private session bus with no file manager on it. The
// recorders write the arguments they get, NUL-separated, to a file, so a
// test sees exactly what a launched program received.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "core/log.h"
#include "platform/shell_services.h"
#include "support/temp_tree.h"

using namespace kestrova;
using namespace std::chrono_literals;

namespace {

// A file name that a command interpreter would split, chain or expand.
const std::string kNastyName = "a b & c ^ d ; $(touch pwned) `touch pwned2` 'q' \"x\" | e > f.txt";

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// Starts a helper program that dies with this process; answers its pid and the
// first line it writes to the descriptor given as "{fd}" in its arguments.
pid_t startHelper(std::vector<std::string> args, std::string* firstLine) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  for (auto& a : args)
    if (size_t at = a.find("{fd}"); at != std::string::npos) a.replace(at, 4, std::to_string(fds[1]));
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    close(fds[0]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  std::string line;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  close(fds[0]);
  *firstLine = line;
  return pid;
}

// The private desktop, set up once per process before any GIO call.
class Desktop : public ::testing::Environment {
 public:
  static Desktop* instance;
  kestrova::testing::TempTree tree;
  std::string bin, fileRecord, dirRecord, busAddress;
  pid_t bus = -1;

  void SetUp() override {
    instance = this;
    bin = tree.dir("bin");
    fileRecord = tree.path("file.args");
    dirRecord = tree.path("dir.args");
    writeRecorder(bin + "/record-file", fileRecord);
    writeRecorder(bin + "/record-dir", dirRecord);
    tree.file("data/applications/kestrova-test-file.desktop",
              "[Desktop Entry]\nType=Application\nName=File Recorder\nExec=" + bin +
                  "/record-file %f\nMimeType=text/plain;\n");
    tree.file("data/applications/kestrova-test-dir.desktop",
              "[Desktop Entry]\nType=Application\nName=Folder Recorder\nExec=" + bin +
                  "/record-dir %f\nMimeType=inode/directory;\nNoDisplay=true\n");
    tree.file("config/mimeapps.list",
              "[Default Applications]\ntext/plain=kestrova-test-file.desktop\n"
              "inode/directory=kestrova-test-dir.desktop\n"
              "[Added Associations]\ntext/plain=kestrova-test-file.desktop;\n");
    setenv("HOME", tree.dir("home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", tree.path("config").c_str(), 1);
    setenv("XDG_DATA_HOME", tree.path("data").c_str(), 1);
    setenv("XDG_DATA_DIRS", "/usr/share", 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus on the private one

    // A bus that knows no services at all, so nothing is activated behind
    // the tests' backs.
    tree.file("bus.conf",
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig><type>session</type><listen>unix:dir=" + tree.root() + "</listen>\n"
              "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
              "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    bus = startHelper({"dbus-daemon", "--config-file=" + tree.path("bus.conf"), "--nofork",
                       "--print-address={fd}"},
                      &busAddress);
    ASSERT_FALSE(busAddress.empty()) << "dbus-daemon did not start (package dbus-daemon)";
    setenv("DBUS_SESSION_BUS_ADDRESS", busAddress.c_str(), 1);
  }

  void TearDown() override {
    if (bus > 0) {
      kill(bus, SIGTERM);
      waitpid(bus, nullptr, 0);
    }
  }

  // The recorder keeps its last call in `out` (replaced whole) and every call
  // in `out`.all (appended).
  static void writeRecorder(const std::string& path, const std::string& out) {
    std::ofstream(path) << "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" << out << ".tmp'$$ && cat '" << out
                        << ".tmp'$$ >> '" << out << ".all' && mv '" << out << ".tmp'$$ '" << out << "'\n";
    chmod(path.c_str(), 0755);
  }
};
Desktop* Desktop::instance = nullptr;
const auto* kDesktop = ::testing::AddGlobalTestEnvironment(new Desktop);

Desktop& desk() { return *Desktop::instance; }

// The arguments a recorder got, once it has written them (empty on timeout).
std::vector<std::string> recorded(const std::string& file, std::chrono::milliseconds wait = 10s) {
  auto end = std::chrono::steady_clock::now() + wait;
  while (!exists(file) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
  std::vector<std::string> args;
  std::string data = slurp(file), cur;
  for (char c : data) {
    if (c == '\0') {
      args.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  return args;
}

// Whether any process is running the program at `path` now.
bool running(const std::string& path) {
  DIR* d = opendir("/proc");
  bool found = false;
  while (dirent* e = readdir(d)) {
    std::string cmdline = slurp(std::string("/proc/") + e->d_name + "/cmdline");
    if (cmdline.find(path) != std::string::npos) found = true;
  }
  closedir(d);
  return found;
}

// Child processes of this one besides the bus, in any state: a started
// program that ended but was never reaped stays here as a zombie.
int strayChildren() {
  int n = 0;
  DIR* d = opendir("/proc");
  while (dirent* e = readdir(d)) {
    std::string stat = slurp(std::string("/proc/") + e->d_name + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid() &&
        std::atoi(e->d_name) != desk().bus)
      ++n;
  }
  closedir(d);
  return n;
}

class Shell : public ::testing::Test {
 protected:
  kestrova::testing::TempTree t;
  void SetUp() override {
    for (const auto& f : {desk().fileRecord, desk().dirRecord}) {
      unlink(f.c_str());
      unlink((f + ".all").c_str());
    }
    // Anything a command interpreter ran from the name would land here.
    ASSERT_EQ(chdir(t.root().c_str()), 0);
  }
  void TearDown() override { (void)!chdir(desk().tree.root().c_str()); }
  void expectNothingRan() {
    EXPECT_FALSE(exists(t.path("pwned")));
    EXPECT_FALSE(exists(t.path("pwned2")));
    EXPECT_FALSE(exists(t.path("e")));
  }
};

TEST_F(Shell, DefaultHandlerGetsTheNameAsOneExactArgument) {
  std::string file = t.file(kNastyName, "plain text\n");
  ASSERT_TRUE(platform::OpenFileDefault(file).ok());
  EXPECT_EQ(recorded(desk().fileRecord), std::vector<std::string>{file});
  expectNothingRan();

  // A folder goes to the folder handler the same way.
  std::string dir = t.dir("x $(touch pwned) & y");
  ASSERT_TRUE(platform::OpenFileDefault(dir).ok());
  EXPECT_EQ(recorded(desk().dirRecord), std::vector<std::string>{dir});
  expectNothingRan();
}

TEST_F(Shell, NamedProgramGetsThePathAsItsOnlyArgumentAndIsReaped) {
  std::string file = t.file(kNastyName);
  ASSERT_TRUE(platform::OpenFileWithApp(desk().bin + "/record-file", file).ok());
  EXPECT_EQ(recorded(desk().fileRecord), std::vector<std::string>{file});
  expectNothingRan();

  // A bare program name is found in PATH.
  unlink(desk().fileRecord.c_str());
  std::string oldPath = std::getenv("PATH");
  setenv("PATH", (desk().bin + ":" + oldPath).c_str(), 1);
  Error err = platform::OpenFileWithApp("record-file", file);
  setenv("PATH", oldPath.c_str(), 1);
  ASSERT_TRUE(err.ok()) << err.str();
  EXPECT_EQ(recorded(desk().fileRecord), std::vector<std::string>{file});

  auto end = std::chrono::steady_clock::now() + 5s;
  while (strayChildren() > 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(strayChildren(), 0);
}

TEST_F(Shell, ProgramThatCannotStartIsTheError) {
  std::string file = t.file("a.txt");
  Error err = platform::OpenFileWithApp(t.path("no-such-program"), file);
  ASSERT_TRUE(err);
  EXPECT_NE(err.str().find("No such file or directory"), std::string::npos) << err.str();
  EXPECT_TRUE(platform::OpenFileWithApp("kestrova-no-such-program-anywhere", file));
  EXPECT_EQ(platform::OpenFileWithApp("", file).str(), "application path and file path cannot be empty");
  EXPECT_EQ(platform::OpenFileWithApp("/bin/true", "").str(), "application path and file path cannot be empty");
}

TEST_F(Shell, AppMethodsCheckTheirArgumentsBeforeAnythingRuns) {
  App app;
  EXPECT_EQ(app.OpenFileDefault("").str(), "path is required");
  EXPECT_EQ(app.OpenFileWithDialog("").str(), "path is required");
  EXPECT_EQ(app.ShowFileInFolder("").str(), "path is required");
  EXPECT_EQ(app.OpenFileWithApp("", "/x").str(), "appPath and filePath are required");
  EXPECT_EQ(app.OpenFileWithApp(desk().bin + "/record-file", "").str(), "appPath and filePath are required");

  // With arguments they hand over.
  std::string file = t.file("note.txt");
  ASSERT_TRUE(app.OpenFileWithApp(desk().bin + "/record-file", file).ok());
  EXPECT_EQ(recorded(desk().fileRecord), std::vector<std::string>{file});
}

// org.freedesktop.FileManager1 on the private bus, answering ShowItems and
// recording what it was asked.
class FakeFileManager {
 public:
  FakeFileManager() {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return started_; });
  }
  ~FakeFileManager() {
    g_main_loop_quit(loop_);
    thread_.join();
  }
  bool owned() const { return owned_; }
  std::vector<std::string> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  void run() {
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    loop_ = g_main_loop_new(ctx, FALSE);
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        desk().busAddress.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
        "<arg type='as' name='uris' direction='in'/><arg type='s' name='startupId' direction='in'/>"
        "</method></interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
           GDBusMethodInvocation* inv, gpointer self) {
          auto* fm = static_cast<FakeFileManager*>(self);
          GVariantIter* it = nullptr;
          const char* startup = nullptr;
          g_variant_get(params, "(as&s)", &it, &startup);
          std::lock_guard lock(fm->mu_);
          const char* uri;
          while (g_variant_iter_next(it, "&s", &uri)) fm->calls_.push_back(std::string(method) + " " + uri);
          g_variant_iter_free(it);
          g_dbus_method_invocation_return_value(inv, nullptr);
        },
        nullptr, nullptr, {}};
    if (conn) {
      g_dbus_connection_register_object(conn, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable,
                                        this, nullptr, nullptr);
      GVariant* r = g_dbus_connection_call_sync(
          conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (r) {
        guint32 code = 0;
        g_variant_get(r, "(u)", &code);
        owned_ = code == 1;
        g_variant_unref(r);
      }
    }
    {
      std::lock_guard lock(mu_);
      started_ = true;
    }
    cv_.notify_all();
    g_main_loop_run(loop_);
    if (conn) {
      g_dbus_connection_close_sync(conn, nullptr, nullptr);
      g_object_unref(conn);
    }
    g_dbus_node_info_unref(node);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  bool started_ = false;
  bool owned_ = false;
  std::vector<std::string> calls_;
};

TEST_F(Shell, RevealAsksTheFileManagerForTheFileUri) {
  std::string file = t.file(kNastyName);
  FakeFileManager fm;
  ASSERT_TRUE(fm.owned());
  LogCapture cap;
  ASSERT_TRUE(platform::ShowFileInFolder(file).ok());
  char* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  EXPECT_EQ(fm.calls(), std::vector<std::string>{std::string("ShowItems ") + uri});
  g_free(uri);
  EXPECT_TRUE(cap.contains("[INFO] Revealing file in folder: " + file));
  // The file manager answered, so no folder was opened besides. Anything the
  // reveal launched was started before it returned; a folder opened after it
  // through the same handler, and no handler left running, close the window.
  std::string mark = t.dir("sentinel");
  ASSERT_TRUE(platform::OpenFileDefault(mark).ok());
  EXPECT_EQ(recorded(desk().dirRecord), std::vector<std::string>{mark});
  auto end = std::chrono::steady_clock::now() + 10s;
  while (running(desk().bin + "/record-dir") && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(running(desk().bin + "/record-dir"));
  EXPECT_EQ(slurp(desk().dirRecord + ".all"), mark + std::string(1, '\0'));
}

TEST_F(Shell, RevealWithoutAFileManagerOpensTheParentFolder) {
  std::string dir = t.dir("in $(touch pwned) here");
  std::string file = t.file("in $(touch pwned) here/" + kNastyName);
  LogCapture cap;
  ASSERT_TRUE(platform::ShowFileInFolder(file).ok());
  EXPECT_EQ(recorded(desk().dirRecord), std::vector<std::string>{dir});
  EXPECT_TRUE(cap.contains("[INFO] Revealing file in folder: " + file));
  expectNothingRan();

  // A folder written with a trailing slash is revealed in its own parent.
  unlink(desk().dirRecord.c_str());
  ASSERT_TRUE(platform::ShowFileInFolder(dir + "/").ok());
  EXPECT_EQ(recorded(desk().dirRecord), std::vector<std::string>{t.root()});
}

TEST(LaunchAtLogin, EntryRunsTheExecutableWhateverItsPathHolds) {
  EXPECT_EQ(platform::runKeyValue("C:\\Program Files\\Kestrova\\kestrova.exe"),
            "\"C:\\Program Files\\Kestrova\\kestrova.exe\" --background");
  EXPECT_NE(platform::autostartEntry("/opt/Kestrova App/kestrova")
                .find("\nExec=\"/opt/Kestrova App/kestrova\" --background\n"),
            std::string::npos);

  // Inside the quotes '"', '$', '`' and '\' carry a backslash, and the key
  // file's own escaping doubles every backslash again. (GLib's launcher also
  // takes '$' and '`' bare, so only the text shows that strict readers get
  // them escaped.)
  EXPECT_NE(platform::autostartEntry("/o/a\"b$c`d\\e").find("\nExec=\"/o/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e\" --background\n"),
            std::string::npos);
  // "%" is doubled so no field code is read into the path.
  EXPECT_NE(platform::autostartEntry("/opt/50%f/kestrova").find("Exec=\"/opt/50%%f/kestrova\" --background"),
            std::string::npos);

  // Launch the entry the way the session starts autostart entries, for a
  // program in a folder whose name holds the characters the entry escapes.
  // ("%" stays out: GLib checks that the program exists before it undoes
  // "%%", so it refuses such an entry whatever its form.)
  kestrova::testing::TempTree t;
  std::string dir = t.path("q\" $HOME `id` \\x 'y'\tz\nw");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  std::string exe = dir + "/kestrova";
  Desktop::writeRecorder(exe, t.path("args"));
  std::string entry = platform::autostartEntry(exe);
  GKeyFile* kf = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_data(kf, entry.data(), entry.size(), G_KEY_FILE_NONE, nullptr));
  GDesktopAppInfo* info = g_desktop_app_info_new_from_keyfile(kf);
  g_key_file_free(kf);
  ASSERT_NE(info, nullptr);
  GError* gerr = nullptr;
  ASSERT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &gerr)) << (gerr ? gerr->message : "");
  g_object_unref(info);
  EXPECT_EQ(recorded(t.path("args")), std::vector<std::string>{"--background"});
}

TEST(LaunchAtLogin, DevelopmentBuildsAreSkippedAndTheEntryIsRewrittenAlike) {
  kestrova::testing::TempTree t;
  t.file("build/CMakeCache.txt");
  std::string devExe = t.file("build/kestrova"), devTest = t.file("build/tests/shell_test");
  std::string installed = t.file("opt/kestrova/kestrova");
  EXPECT_TRUE(platform::isDevelopmentBuild(devExe));
  EXPECT_TRUE(platform::isDevelopmentBuild(devTest));
  EXPECT_FALSE(platform::isDevelopmentBuild(installed));

  std::string config = t.path("config");
  std::string entry = config + "/autostart/kestrova.desktop";
  ASSERT_TRUE(platform::writeAutostartEntry(devExe, config).ok());
  EXPECT_FALSE(exists(entry));
  ASSERT_TRUE(platform::writeAutostartEntry(installed, config).ok());
  EXPECT_EQ(slurp(entry), platform::autostartEntry(installed));
  ASSERT_TRUE(platform::writeAutostartEntry(installed, config).ok());
  EXPECT_EQ(slurp(entry), platform::autostartEntry(installed));
  struct stat st {};
  ASSERT_EQ(stat(entry.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // This test program lives in a build folder, so the real call writes nothing.
  ASSERT_TRUE(platform::EnableLaunchAtLogin().ok());
  EXPECT_FALSE(exists(std::string(std::getenv("XDG_CONFIG_HOME")) + "/autostart/kestrova.desktop"));
}

// Without a GTK main loop (browser mode, command line) there is no chooser.
// Kept before the chooser test below, which brings GTK up in this process.
TEST_F(Shell, ChooserWithoutTheWindowIsAnError) {
  std::string file = t.file("a.txt");
  EXPECT_EQ(platform::OpenFileWithDialog(file).str(), platform::kNoChooserError);
  EXPECT_EQ(App().OpenFileWithDialog(file).str(), platform::kNoChooserError);
}

// The chooser on a real display (Xvfb): the call returns once the dialog is
// up, and the program picked in it gets the path as one argument.
TEST_F(Shell, ChooserLaunchesThePickedProgramWithThePath) {
  std::string display;
  pid_t xvfb = startHelper({"Xvfb", "-displayfd", "{fd}", "-nolisten", "tcp", "-screen", "0", "800x600x24"},
                           &display);
  ASSERT_FALSE(display.empty()) << "Xvfb did not start (package xvfb)";
  setenv("DISPLAY", (":" + display).c_str(), 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  std::string file = t.file(kNastyName, "text\n");

  // The UI's call arrives on a worker thread while the main loop runs.
  struct Call {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::string file;
    Error result = Error::make("not called");
    std::thread caller;
  } call;
  call.file = file;
  auto quit = [](gpointer c) {
    g_main_loop_quit(static_cast<Call*>(c)->loop);
    return G_SOURCE_REMOVE;
  };
  g_idle_add(
      [](gpointer c) {
        auto* call = static_cast<Call*>(c);
        call->caller = std::thread([call] {
          call->result = platform::OpenFileWithDialog(call->file);
          g_main_context_invoke(nullptr, [](gpointer c) {
            g_main_loop_quit(static_cast<Call*>(c)->loop);
            return G_SOURCE_REMOVE;
          }, call);
        });
        return G_SOURCE_REMOVE;
      },
      &call);
  guint guard = g_timeout_add_seconds(20, quit, &call);
  g_main_loop_run(call.loop);
  call.caller.join();
  Error callResult = call.result;
  ASSERT_TRUE(callResult.ok()) << callResult.str();

  // Find the dialog and pick the program it offers first (the registered
  // default handler for text files: the recorder).
  GtkWidget* dialog = nullptr;
  GAppInfo* offered = nullptr;
  auto until = std::chrono::steady_clock::now() + 10s;
  while (!offered && std::chrono::steady_clock::now() < until) {
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next)
      if (GTK_IS_APP_CHOOSER_DIALOG(l->data)) dialog = GTK_WIDGET(l->data);
    g_list_free(all);
    if (dialog) offered = gtk_app_chooser_get_app_info(GTK_APP_CHOOSER(dialog));
    if (!offered) std::this_thread::sleep_for(20ms);
  }
  ASSERT_NE(dialog, nullptr);
  ASSERT_NE(offered, nullptr);
  EXPECT_STREQ(g_app_info_get_id(offered), "kestrova-test-file.desktop");
  g_object_unref(offered);
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  EXPECT_EQ(recorded(desk().fileRecord), std::vector<std::string>{file});
  expectNothingRan();

  g_source_remove(guard);
  g_main_loop_unref(call.loop);
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
}

}  // namespace
