// The window mode end to end: the real program under a private X server
// (Xvfb) with a session bus of its own (dbus-run-session), observed from the
// outside the way a user's desktop sees it: window properties with xdotool,
// xprop and xwininfo, keys through the X test extension, pixels read back.
// What the page sees is mirrored into the program's log by its trace switch
// (KESTROVA_BRIDGE_TRACE=1), which only watches: every answer going back to a
// call the page made, and every event going to the page, show there. The page
// is driven as a user drives it: keys, and clicks on the elements the web
// view's accessibility tree names (AT-SPI on the program's own session bus).
//
// In this process, on the same X server: the GTK window host driven by the
// launcher methods from other threads (the full form's frame coming back,
// which the UI triggers with a key of its own), and the kestrova:// scheme
// against a WebKit view of its own (embedded files, the local-file route and
// byte ranges).
//
// Needs Xvfb, xdotool, xprop, xwininfo, import and convert (ImageMagick),
// dbus-run-session and Python's GObject bindings with the AT-SPI typelib; the
// tests that need an X server are skipped when Xvfb cannot start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/window_host.h"
#include "platform/open.h"
#include "shell/gtk/folder_picker.h"
#include "shell/gtk/host.h"
#include "shell/gtk/main_queue.h"
#include "shell/gtk/scheme.h"
#include "shell/local_file.h"
#include "support/documents.h"
#include "support/program.h"
#include "support/temp_tree.h"

// Last: Xlib's macros (None, Status, Bool) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

extern char** environ;

using namespace std::chrono_literals;
using kestrova::testing::TempTree;
namespace fs = std::filesystem;

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool waitUntil(const std::function<bool()>& ok, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (ok()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
}

// Waits for a child; its exit status, or nothing when it did not end in time.
std::optional<int> waitExit(pid_t pid, std::chrono::milliseconds timeout) {
  std::optional<int> out;
  waitUntil(
      [&] {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) out = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return r != 0;
      },
      timeout);
  return out;
}

// The environment of this process with some variables replaced (nullopt removes).
std::vector<std::string> environWith(const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    if (!changes.count(kv.substr(0, kv.find('=')))) env.push_back(kv);
  }
  for (const auto& [k, v] : changes)
    if (v) env.push_back(k + "=" + *v);
  return env;
}

// Starts a program with stdout and stderr going to `logPath` (or inherited).
// The child gets SIGTERM when this process dies, so a crashed test leaves no
// X server or program behind.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& logPath = "") {
  std::vector<char*> a, e;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
  e.push_back(nullptr);
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid != 0) return pid;
  // Child: only async-signal-safe calls until exec.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(127);
  if (!logPath.empty()) {
    int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
      close(fd);
    }
  }
  execvpe(a[0], a.data(), e.data());
  _exit(127);
}

// ---- the private X server ---------------------------------------------------

struct XServer {
  pid_t pid = -1;
  std::string display;  // ":N"
  std::string failure;
};

XServer& xserver() {
  static XServer x;
  return x;
}

// Output of a command run against the private display, trailing blanks cut.
std::string sh(const std::string& cmd) {
  std::string full = "DISPLAY=" + xserver().display + " " + cmd + " 2>/dev/null";
  std::string out;
  if (FILE* p = popen(full.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

class XEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    XServer& x = xserver();
    int fds[2];
    if (pipe(fds) != 0) {
      x.failure = "no pipe";
      return;
    }
    // Xvfb picks a free display itself and writes its number to the pipe.
    std::vector<std::string> argv{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                  "1920x1080x24", "-nolisten", "tcp", "-noreset"};
    x.pid = spawn(argv, environWith({}), "/dev/null");
    close(fds[1]);
    if (x.pid < 0) {
      close(fds[0]);
      x.failure = "Xvfb could not be started (is the xvfb package installed?)";
      return;
    }
    std::string number;
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    waitUntil(
        [&] {
          char buf[32];
          ssize_t n = read(fds[0], buf, sizeof buf);
          if (n > 0) number.append(buf, static_cast<size_t>(n));
          return number.find('\n') != std::string::npos || n == 0;
        },
        10s);
    close(fds[0]);
    while (!number.empty() && number.back() == '\n') number.pop_back();
    if (number.empty()) {
      x.failure = "Xvfb did not report a display";
      stop();
      return;
    }
    x.display = ":" + number;
  }
  void TearDown() override { stop(); }

 private:
  void stop() {
    XServer& x = xserver();
    if (x.pid > 0) {
      kill(x.pid, SIGTERM);
      if (!waitExit(x.pid, 5s)) {
        kill(x.pid, SIGKILL);
        waitExit(x.pid, 5s);
      }
      x.pid = -1;
    }
  }
};

[[maybe_unused]] const auto* const kXEnv = ::testing::AddGlobalTestEnvironment(new XEnvironment);

#define REQUIRE_X()                                                                 \
  do {                                                                              \
    if (xserver().display.empty()) GTEST_SKIP() << "no X server: " << xserver().failure; \
  } while (0)

// ---- reading the window from the outside ------------------------------------

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

std::optional<Geometry> geometryOf(const std::string& win) {
  std::istringstream in(sh("xdotool getwindowgeometry --shell " + win));
  std::map<std::string, int> v;
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq != std::string::npos) v[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
  }
  if (!v.count("WIDTH")) return std::nullopt;
  return Geometry{v["X"], v["Y"], v["WIDTH"], v["HEIGHT"]};
}

std::string mapState(const std::string& win) {
  std::string info = sh("xwininfo -id " + win);
  auto p = info.find("Map State: ");
  if (p == std::string::npos) return "";
  return info.substr(p + 11, info.find('\n', p) - p - 11);
}

// The frame flag as the window manager reads it: no Motif hints, or hints
// whose decorations field is not zero.
bool framed(const std::string& win) {
  std::string hints = sh("xprop -id " + win + " _MOTIF_WM_HINTS");
  auto eq = hints.find(" = ");
  if (eq == std::string::npos) return true;
  std::vector<unsigned long> fields;
  std::istringstream in(hints.substr(eq + 3));
  std::string f;
  while (std::getline(in, f, ',')) fields.push_back(std::strtoul(f.c_str(), nullptr, 16));
  bool decorationsSet = fields.size() > 2 && (fields[0] & 0x2);
  return !decorationsSet || fields[2] != 0;
}

// One pixel of a viewable window, as 0xRRGGBB, read back from the server.
std::optional<unsigned> pixelAt(const std::string& win, int x, int y) {
  Display* d = XOpenDisplay(xserver().display.c_str());
  if (!d) return std::nullopt;
  std::optional<unsigned> out;
  XImage* img = XGetImage(d, std::strtoul(win.c_str(), nullptr, 10), x, y, 1, 1, AllPlanes, ZPixmap);
  if (img) {
    unsigned long p = XGetPixel(img, 0, 0);
    auto channel = [&](unsigned long mask) {
      int shift = 0;
      while (mask && !(mask & 1)) mask >>= 1, ++shift;
      return static_cast<unsigned>((p >> shift) & 0xff);
    };
    out = (channel(img->red_mask) << 16) | (channel(img->green_mask) << 8) | channel(img->blue_mask);
    XDestroyImage(img);
  }
  XCloseDisplay(d);
  return out;
}

// 760 x 520 at (580, 186): the launcher on a 1920 x 1080 screen.
bool isLauncherGeometry(const std::optional<Geometry>& g) {
  return g && g->width == 760 && g->height == 520 && g->x == 580 && g->y == 186;
}

std::string describe(const std::optional<Geometry>& g) {
  if (!g) return "no geometry";
  return std::to_string(g->width) + "x" + std::to_string(g->height) + " at " + std::to_string(g->x) +
         "," + std::to_string(g->y);
}

// How many different colours a coarse grid over the window shows.
size_t distinctColours(const std::string& win) {
  std::optional<Geometry> g = geometryOf(win);
  if (!g) return 0;
  std::vector<unsigned> seen;
  for (int gy = 1; gy < 8; ++gy)
    for (int gx = 1; gx < 8; ++gx)
      if (auto p = pixelAt(win, g->width * gx / 8, g->height * gy / 8))
        if (std::find(seen.begin(), seen.end(), *p) == seen.end()) seen.push_back(*p);
  return seen.size();
}

// What a window manager sends when the user clicks the close button.
void requestClose(const std::string& win) {
  Display* d = XOpenDisplay(xserver().display.c_str());
  ASSERT_NE(d, nullptr);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = std::strtoul(win.c_str(), nullptr, 10);
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, ev.xclient.window, False, NoEventMask, &ev);
  XSync(d, False);
  XCloseDisplay(d);
}

std::string artifactsDir() {
  const char* exe = std::getenv("KESTROVA_EXE");
  fs::path dir = fs::path(exe && *exe ? exe : "build/kestrova").parent_path() / "artifacts";
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir.string();
}

// ---- one running program ----------------------------------------------------

class Program {
 public:
  Program(const TempTree& tree, const std::string& name, std::vector<std::string> args = {},
          std::map<std::string, std::optional<std::string>> env = {}) {
    const char* exe = std::getenv("KESTROVA_EXE");
    exe_ = exe ? exe : "";
    log_ = tree.path(name + ".log");
    bus_ = tree.path(name + ".bus");
    std::string home = tree.dir(name + "/home");
    kestrova::testing::EnvChanges base{
        {"DISPLAY", xserver().display},
        {"WAYLAND_DISPLAY", std::nullopt},
        {"XDG_SESSION_TYPE", std::nullopt},
        {"HOME", home},
        {"XDG_CONFIG_HOME", home + "/.config"},
        {"XDG_DATA_HOME", home + "/.local/share"},
        {"XDG_CACHE_HOME", home + "/.cache"},
        {"KESTROVA_ROOTS", tree.dir("roots")},
        {"KESTROVA_BRIDGE_TRACE", "1"},
        {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
        {"NO_AT_BRIDGE", "1"},
    };
    for (auto& [k, v] : env) base[k] = v;
    // The session bus's address is written down, so the tests can reach the
    // program's accessibility tree on it.
    std::vector<std::string> argv{"dbus-run-session", "--", "sh", "-c",
                                  "printf %s \"$DBUS_SESSION_BUS_ADDRESS\" > \"$0\"; exec \"$@\"",
                                  bus_, exe_};
    argv.insert(argv.end(), args.begin(), args.end());
    kestrova::testing::ChildIo io;
    io.stdoutPath = io.stderrPath = log_;
    session_ = kestrova::testing::spawnChild(argv, kestrova::testing::childEnv(base), io);
  }
  ~Program() { stop(); }

  bool started() const { return session_ > 0 && !exe_.empty(); }
  std::string log() const { return readFile(log_); }
  std::string busAddress() const { return readFile(bus_); }
  bool waitLog(const std::string& fragment, std::chrono::milliseconds timeout = 20s) const {
    return waitUntil([&] { return log().find(fragment) != std::string::npos; }, timeout);
  }
  // A traced line that starts with `head` and holds `part`.
  bool waitTrace(const std::string& head, const std::string& part, std::chrono::milliseconds timeout = 20s) const {
    return waitUntil([&] { return traced(head, part); }, timeout);
  }
  bool traced(const std::string& head, const std::string& part) const {
    std::istringstream in(log());
    for (std::string line; std::getline(in, line);) {
      auto at = line.find("[TRACE] " + head);
      if (at != std::string::npos && line.find(part, at) != std::string::npos) return true;
    }
    return false;
  }

  // The program itself (dbus-run-session's child).
  pid_t pid() const {
    std::string kids = readFile("/proc/" + std::to_string(session_) + "/task/" +
                                std::to_string(session_) + "/children");
    std::istringstream in(kids);
    std::error_code ec;
    fs::path want = fs::canonical(exe_, ec);
    for (pid_t p; in >> p;)
      if (fs::read_symlink("/proc/" + std::to_string(p) + "/exe", ec) == want) return p;
    return -1;
  }

  // Its main window (mapped or not), once it exists.
  std::string waitWindow(std::chrono::milliseconds timeout = 20s) const {
    std::string win;
    waitUntil(
        [&] {
          pid_t p = pid();
          if (p > 0) win = sh("xdotool search --all --pid " + std::to_string(p) + " --name '^Kestrova Beta$'");
          win = win.substr(0, win.find('\n'));
          return !win.empty();
        },
        timeout);
    return win;
  }

  // SIGTERM to the program; its exit status (through dbus-run-session).
  std::optional<int> stop() {
    if (session_ <= 0) return std::nullopt;
    if (pid_t p = pid(); p > 0) kill(p, SIGTERM);
    auto status = waitExit(session_, 15s);
    if (!status) {
      kill(session_, SIGKILL);
      waitExit(session_, 5s);
    }
    session_ = -1;
    return status;
  }

 private:
  std::string exe_, log_, bus_;
  pid_t session_ = -1;
};

// Every MapNotify of one window from the moment it is made: a window that was
// put on screen, however briefly, is seen here.
class MapWatch {
 public:
  explicit MapWatch(const std::string& win) : d_(XOpenDisplay(xserver().display.c_str())) {
    win_ = std::strtoul(win.c_str(), nullptr, 10);
    if (d_) {
      XSelectInput(d_, win_, StructureNotifyMask);
      XSync(d_, False);
    }
  }
  ~MapWatch() {
    if (d_) XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr; }
  // Whether the window was mapped up to now: XSync makes the server handle
  // everything sent before, so every event up to this point is in the queue.
  bool mappedSoFar() {
    XSync(d_, False);
    XEvent ev;
    while (XCheckTypedWindowEvent(d_, win_, MapNotify, &ev)) mapped_ = true;
    return mapped_;
  }

 private:
  Display* d_;
  ::Window win_ = 0;
  bool mapped_ = false;
};

// The page's elements through the accessibility tree the web view publishes
// on the program's session bus: focus an entry by its name, press a button by
// its name, click an element by its text, answer where a frame lies on screen.
constexpr const char* kUiScript = R"PY(
import subprocess, sys, time
import gi
gi.require_version('Atspi', '2.0')
from gi.repository import Atspi

def text(a):
    try:
        return Atspi.Text.get_text(a, 0, Atspi.Text.get_character_count(a))
    except Exception:
        return ''

def find(pred, timeout=15):
    end = time.time() + timeout
    while time.time() < end:
        desk = Atspi.get_desktop(0)
        stack = [desk.get_child_at_index(i) for i in range(desk.get_child_count())]
        while stack:
            a = stack.pop()
            if a is None:
                continue
            try:
                if pred(a):
                    return a
                stack.extend(a.get_child_at_index(i) for i in range(a.get_child_count()))
            except Exception:
                pass
        time.sleep(0.2)
    sys.exit('not found')

def extents(a):
    e = Atspi.Component.get_extents(a, Atspi.CoordType.SCREEN)
    return e.x, e.y, e.width, e.height

cmd, arg = sys.argv[1], sys.argv[2]
if cmd == 'type':
    e = find(lambda a: a.get_role_name() == 'entry' and a.get_name() == arg)
    Atspi.Component.grab_focus(e)
    time.sleep(0.2)
    subprocess.run(['xdotool', 'key', 'ctrl+a'], check=True)
    subprocess.run(['xdotool', 'type', '--delay', '20', sys.argv[3]], check=True)
    subprocess.run(['xdotool', 'key', 'Return'], check=True)
elif cmd == 'press':
    b = find(lambda a: a.get_name() == arg and a.get_role_name() in ('push button', 'toggle button'))
    Atspi.Action.do_action(b, 0)
elif cmd == 'switch-on':
    b = find(lambda a: a.get_name() == arg and a.get_role_name() == 'toggle button')
    if not b.get_state_set().contains(Atspi.StateType.PRESSED):
        Atspi.Action.do_action(b, 0)
elif cmd == 'click':
    x, y, w, h = extents(find(lambda a: a.get_role_name() == 'section' and text(a) == arg))
    subprocess.run(['xdotool', 'mousemove', str(x + w // 2), str(y + h // 2), 'click', '1'], check=True)
elif cmd == 'where':
    print(*extents(find(lambda a: a.get_role_name() == sys.argv[3] and a.get_name() == arg)))
print('ok')
)PY";

class Page {
 public:
  Page(const TempTree& tree, const Program& app) : app_(app), script_(tree.file("ui.py", kUiScript)) {}
  // Runs one command; its output, or nothing when it failed.
  std::optional<std::string> run(const std::vector<std::string>& args) const {
    std::string cmd = "DBUS_SESSION_BUS_ADDRESS='" + app_.busAddress() + "' /usr/bin/python3 '" + script_ + "'";
    for (const auto& a : args) cmd += " '" + a + "'";
    std::string out = sh(cmd);
    if (out.size() < 2 || out.compare(out.size() - 2, 2, "ok") != 0) return std::nullopt;
    return out.substr(0, out.size() - 2);
  }

 private:
  const Program& app_;
  std::string script_;
};

// ---- fixtures the preview draws ------------------------------------------------

// A one-page PDF whose page is one solid colour (r, g, b from 0 to 1).
std::string solidPdf(double r, double g, double b) {
  char fill[64];
  std::snprintf(fill, sizeof fill, "%.2f %.2f %.2f rg 0 0 300 200 re f\n", r, g, b);
  const std::string content = fill;
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R /Resources << >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
  };
  return kestrova::testing::pdfFromObjects(objects);
}

// A Motion-JPEG AVI that shows `jpeg` (width x height) for `frames` frames at
// 10 per second.
std::string mjpegAvi(const std::string& jpeg, std::uint32_t width, std::uint32_t height, std::uint32_t frames) {
  auto u32 = [](std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [](std::uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
  auto chunk = [&](const std::string& id, const std::string& data) {
    return id + u32(static_cast<std::uint32_t>(data.size())) + data + (data.size() % 2 ? std::string(1, '\0') : "");
  };
  auto list = [&](const std::string& kind, const std::string& data) { return chunk("LIST", kind + data); };
  const std::uint32_t size = static_cast<std::uint32_t>(jpeg.size()), fps = 10;
  std::string avih = u32(1000000 / fps) + u32(size * fps) + u32(0) + u32(0x10) + u32(frames) + u32(0) + u32(1) +
                     u32(size) + u32(width) + u32(height) + std::string(16, '\0');
  std::string strh = "vidsMJPG" + u32(0) + u16(0) + u16(0) + u32(0) + u32(1) + u32(fps) + u32(0) + u32(frames) +
                     u32(size) + u32(0xFFFFFFFF) + u32(0) + u16(0) + u16(0) + u16(static_cast<std::uint16_t>(width)) +
                     u16(static_cast<std::uint16_t>(height));
  std::string strf = u32(40) + u32(width) + u32(height) + u16(1) + u16(24) + "MJPG" + u32(width * height * 3) +
                     std::string(16, '\0');
  std::string movi, index;
  for (std::uint32_t i = 0; i < frames; ++i) {
    index += "00dc" + u32(0x10) + u32(static_cast<std::uint32_t>(4 + movi.size())) + u32(size);
    movi += chunk("00dc", jpeg);
  }
  std::string body = "AVI " +
                     list("hdrl", chunk("avih", avih) + list("strl", chunk("strh", strh) + chunk("strf", strf))) +
                     list("movi", movi) + chunk("idx1", index);
  return "RIFF" + u32(static_cast<std::uint32_t>(body.size())) + body;
}

// The share of points, on a grid over a rectangle of the screen, whose colour
// lies within `tolerance` of 0xRRGGBB in every channel.
double colourShare(int x, int y, int w, int h, unsigned rgb, int tolerance) {
  Display* d = XOpenDisplay(xserver().display.c_str());
  if (!d || w <= 0 || h <= 0) {
    if (d) XCloseDisplay(d);
    return 0;
  }
  int hits = 0, points = 0;
  if (XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, w, h, AllPlanes, ZPixmap)) {
    auto channel = [](unsigned long p, unsigned long mask) {
      int shift = 0;
      while (mask && !(mask & 1)) mask >>= 1, ++shift;
      return static_cast<int>((p >> shift) & 0xff);
    };
    for (int gy = 1; gy < 20; ++gy)
      for (int gx = 1; gx < 20; ++gx) {
        unsigned long p = XGetPixel(img, w * gx / 20, h * gy / 20);
        ++points;
        hits += std::abs(channel(p, img->red_mask) - static_cast<int>(rgb >> 16)) <= tolerance &&
                std::abs(channel(p, img->green_mask) - static_cast<int>((rgb >> 8) & 0xff)) <= tolerance &&
                std::abs(channel(p, img->blue_mask) - static_cast<int>(rgb & 0xff)) <= tolerance;
      }
    XDestroyImage(img);
  }
  XCloseDisplay(d);
  return points ? static_cast<double>(hits) / points : 0;
}

// The share of `rgb` in the element the page names `name` with AT-SPI role
// `role`, as drawn on screen now.
double shareIn(const Page& page, const std::string& name, const std::string& role, unsigned rgb) {
  auto where = page.run({"where", name, role});
  if (!where) return 0;
  int x = 0, y = 0, w = 0, h = 0;
  std::istringstream(*where) >> x >> y >> w >> h;
  return colourShare(x, y, w, h, rgb, 12);
}

class WindowMode : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_X();
    ASSERT_TRUE(std::getenv("KESTROVA_EXE")) << "KESTROVA_EXE must name the program";
    tree.file("roots/notes.txt", "hello");
  }
  TempTree tree;
};

TEST_F(WindowMode, WindowAppearsTheBridgeWorksAltUShowsTheLauncherAndEscHidesIt) {
  Program app(tree, "shown");
  ASSERT_TRUE(app.started());
  std::string win = app.waitWindow();
  ASSERT_FALSE(win.empty()) << app.log();
  ASSERT_TRUE(waitUntil([&] { return mapState(win) == "IsViewable"; }, 10s)) << app.log();

  // The window's options as the window manager sees them.
  EXPECT_EQ(sh("xdotool getwindowname " + win), "Kestrova Beta");
  EXPECT_NE(sh("xprop -id " + win + " _NET_WM_STATE").find("_NET_WM_STATE_MAXIMIZED_HORZ"),
            std::string::npos);
  EXPECT_TRUE(framed(win));

  // The page's own bridge module calls the backend as it starts and gets the
  // answers back.
  const std::string roots = tree.path("roots");
  ASSERT_TRUE(app.waitTrace("call GetDrives ok ", "[\"" + roots + "\"]")) << app.log();
  ASSERT_TRUE(app.waitTrace("call GetRecentlyOpenedFiles ok ", "[]")) << app.log();
  EXPECT_NE(app.log().find("[INFO] Window page loaded "), std::string::npos);
  // The trace only watches: nothing calls a method the page never calls.
  EXPECT_FALSE(app.traced("call NoSuchMethod", ""));

  // The page is drawn: the window is not one flat colour.
  EXPECT_TRUE(waitUntil([&] { return distinctColours(win) > 1; }, 10s));
  std::string shot = artifactsDir() + "/window.png";
  sh("import -window " + win + " " + shot);
  EXPECT_EQ(readFile(shot).substr(1, 3), "PNG") << shot;

  // Alt+U: the borderless 760 x 520 launcher at the formula's place on a
  // 1920 x 1080 screen, and the page hears "launcher:open".
  sh("xdotool key alt+u");
  ASSERT_TRUE(app.waitLog("[TRACE] event launcher:open []")) << app.log();
  std::optional<Geometry> g;
  ASSERT_TRUE(waitUntil([&] { g = geometryOf(win); return isLauncherGeometry(g); }, 10s)) << describe(g);
  EXPECT_FALSE(framed(win));
  sh("import -window " + win + " " + artifactsDir() + "/launcher.png");

  // Typed into the launcher: the page searches through its bridge module and
  // gets the file back. The view takes keys once it has focused its input,
  // which can lag on a loaded machine: type again only while nothing came.
  const std::string notes = roots + "/notes.txt";
  bool found = false;
  for (int attempt = 0; attempt < 5 && !found; ++attempt) {
    sh("xdotool key ctrl+a type notes");
    found = app.waitTrace("call SearchFiles ok ", "\"path\":\"" + notes + "\"", 3s);
  }
  ASSERT_TRUE(found) << app.log();
  // On a loaded machine the keys come slower than the launcher's pause in
  // typing, so a search for a part of the word ("n") can be the one that
  // found the file: wait until the last search sent has answered (no new one
  // for a while) and holds the file, before the file goes.
  auto searchLines = [&] {
    std::vector<std::string> out;
    std::istringstream in(app.log());
    for (std::string line; std::getline(in, line);)
      if (line.find("[TRACE] call SearchFiles ") != std::string::npos) out.push_back(line);
    return out;
  };
  size_t seen = 0;
  bool settled = waitUntil(
      [&] {
        auto lines = searchLines();
        if (lines.size() != seen) {
          seen = lines.size();
          std::this_thread::sleep_for(1500ms);
          return false;
        }
        return !lines.empty() && lines.back().find("\"path\":\"" + notes + "\"") != std::string::npos;
      },
      20s);
  ASSERT_TRUE(settled) << app.log();
  // Enter on a file that is gone by now: the failure's text comes back to the
  // page, which keeps the launcher open and tracks nothing.
  ASSERT_EQ(::unlink(notes.c_str()), 0);
  sh("xdotool key Return");
  ASSERT_TRUE(app.waitTrace("call OpenFileDefault failed ", notes)) << app.log();
  EXPECT_EQ(mapState(win), "IsViewable");

  // Esc in the launcher view: the UI calls CloseLauncher, the window goes
  // away and the page hears "launcher:close" once.
  // The view takes the key once it has rendered and focused its input, which
  // can lag behind the window's new form on a loaded machine: press again
  // only while the window is still up.
  bool hidden = false;
  for (int attempt = 0; attempt < 5 && !hidden; ++attempt) {
    sh("xdotool key Escape");
    hidden = waitUntil([&] { return mapState(win) == "IsUnMapped"; }, 3s);
  }
  ASSERT_TRUE(hidden) << app.log();
  ASSERT_TRUE(app.waitLog("[TRACE] event launcher:close []")) << app.log();
  std::string log = app.log();
  EXPECT_EQ(log.find("[TRACE] call TrackFileOpened"), std::string::npos) << log;
  EXPECT_EQ(log.find("[TRACE] event launcher:close []"), log.rfind("[TRACE] event launcher:close []"));
  EXPECT_EQ(log.find("[TRACE] event app:openFull []"), std::string::npos);

  // Alt+U from hidden brings the launcher back.
  sh("xdotool key alt+u");
  ASSERT_TRUE(waitUntil([&] { return mapState(win) == "IsViewable"; }, 10s)) << app.log();
  EXPECT_TRUE(waitUntil([&] { return isLauncherGeometry(geometryOf(win)); }, 10s));

  // Closing the window only hides it; the program and the hotkey live on:
  // the same window comes back on Alt+U after the close was handled.
  requestClose(win);
  ASSERT_TRUE(waitUntil([&] { return mapState(win) == "IsUnMapped"; }, 10s));
  sh("xdotool key alt+u");
  EXPECT_TRUE(waitUntil([&] { return mapState(win) == "IsViewable"; }, 10s));
  EXPECT_GT(app.pid(), 0);
  EXPECT_EQ(app.log().find("[INFO] Application shutdown complete."), std::string::npos);

  EXPECT_EQ(app.stop(), 0);
  log = app.log();
  EXPECT_NE(log.find("[INFO] Application shutdown complete."), std::string::npos) << log;
  EXPECT_EQ(log.find("Global shortcut Alt+U is unavailable"), std::string::npos) << log;
}

TEST_F(WindowMode, BackgroundStartStaysHiddenUntilAltUAndASecondCopyRunsWithoutTheKey) {
  // A second argument after "--background" changes nothing.
  Program app(tree, "background", {"--background", "more"});
  ASSERT_TRUE(app.started());
  std::string win = app.waitWindow();
  ASSERT_FALSE(win.empty()) << app.log();
  MapWatch maps(win);
  ASSERT_TRUE(maps.ok());
  ASSERT_TRUE(app.waitLog("[INFO] Application startup complete.")) << app.log();
  // The page has loaded and its first calls were answered on the window's
  // main loop, after start-up hid the window: it was never on screen.
  ASSERT_TRUE(app.waitTrace("call GetRecentlyOpenedFiles ok ", "[]")) << app.log();
  EXPECT_FALSE(maps.mappedSoFar());
  EXPECT_EQ(mapState(win), "IsUnMapped");

  // A second copy on the same desktop runs on without the hotkey. Arguments
  // that are no known form (here "--background" out of first place) run the
  // window, shown.
  Program second(tree, "second", {"other", "--background"});
  ASSERT_TRUE(second.waitLog("[WARN] Global shortcut Alt+U is unavailable: Alt+U is unavailable: "))
      << second.log();
  std::string secondWin = second.waitWindow();
  EXPECT_TRUE(waitUntil([&] { return mapState(secondWin) == "IsViewable"; }, 10s)) << second.log();
  EXPECT_EQ(second.stop(), 0);
  EXPECT_NE(second.log().find("[INFO] Application shutdown complete."), std::string::npos);

  sh("xdotool key alt+u");
  ASSERT_TRUE(waitUntil([&] { return mapState(win) == "IsViewable"; }, 10s)) << app.log();
  std::optional<Geometry> g;
  EXPECT_TRUE(waitUntil([&] { g = geometryOf(win); return isLauncherGeometry(g); }, 10s)) << describe(g);
  // Made topmost and restored from maximised before it was first mapped, so
  // the window's initial state says so.
  std::string state = sh("xprop -id " + win + " _NET_WM_STATE");
  EXPECT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;
  EXPECT_EQ(state.find("_NET_WM_STATE_MAXIMIZED"), std::string::npos) << state;
  EXPECT_FALSE(framed(win));
  EXPECT_TRUE(app.waitLog("[TRACE] event launcher:open []"));
  EXPECT_EQ(app.stop(), 0);
}

// `kestrova --toggle` started beside the running window, the way a desktop's
// own keyboard shortcut starts it; its exit status and log.
std::pair<std::optional<int>, std::string> runToggle(const TempTree& tree, const std::string& home) {
  const std::string log = tree.path("toggle-command.log");
  pid_t pid = spawn({std::getenv("KESTROVA_EXE"), "--toggle"},
                    environWith({{"DISPLAY", xserver().display}, {"HOME", home}, {"XDG_CONFIG_HOME", home + "/.config"}}),
                    log);
  auto status = waitExit(pid, 10s);
  if (!status) kill(pid, SIGKILL);
  return {status, readFile(log)};
}

TEST_F(WindowMode, ToggleFromTheCommandLineShowsAndHidesTheLauncherAndWaylandSessionsAreToldAboutIt) {
  // A Wayland session (here only said so by XDG_SESSION_TYPE; the X server
  // still takes the grab) gets the warning that names the command.
  Program app(tree, "toggle", {"--background"}, {{"XDG_SESSION_TYPE", "wayland"}});
  ASSERT_TRUE(app.started());
  std::string win = app.waitWindow();
  ASSERT_FALSE(win.empty()) << app.log();
  ASSERT_TRUE(app.waitTrace("call GetRecentlyOpenedFiles ok ", "[]")) << app.log();
  ASSERT_TRUE(app.waitLog("[INFO] Application startup complete.")) << app.log();
  EXPECT_NE(app.log().find("[WARN] Alt+U cannot be grabbed in a Wayland session"), std::string::npos) << app.log();
  EXPECT_NE(app.log().find("\"kestrova --toggle\""), std::string::npos);
  const std::string home = tree.path("toggle/home");

  auto [shown, shownLog] = runToggle(tree, home);
  EXPECT_EQ(shown, 0) << shownLog;
  EXPECT_NE(shownLog.find("[INFO] Launcher shown."), std::string::npos) << shownLog;
  ASSERT_TRUE(waitUntil([&] { return mapState(win) == "IsViewable"; }, 10s)) << app.log();
  std::optional<Geometry> g;
  EXPECT_TRUE(waitUntil([&] { g = geometryOf(win); return isLauncherGeometry(g); }, 10s)) << describe(g);
  EXPECT_TRUE(app.waitLog("[TRACE] event launcher:open []")) << app.log();

  auto [hidden, hiddenLog] = runToggle(tree, home);
  EXPECT_EQ(hidden, 0) << hiddenLog;
  EXPECT_NE(hiddenLog.find("[INFO] Launcher hidden."), std::string::npos) << hiddenLog;
  EXPECT_TRUE(waitUntil([&] { return mapState(win) == "IsUnMapped"; }, 10s)) << app.log();
  EXPECT_TRUE(app.waitLog("[TRACE] event launcher:close []")) << app.log();

  // Closed by the window manager instead: the next toggle shows it again.
  runToggle(tree, home);
  ASSERT_TRUE(waitUntil([&] { return mapState(win) == "IsViewable"; }, 10s)) << app.log();
  requestClose(win);
  ASSERT_TRUE(waitUntil([&] { return mapState(win) == "IsUnMapped"; }, 10s));
  auto [again, againLog] = runToggle(tree, home);
  EXPECT_NE(againLog.find("[INFO] Launcher shown."), std::string::npos) << againLog;
  EXPECT_TRUE(waitUntil([&] { return mapState(win) == "IsViewable"; }, 10s)) << app.log();

  EXPECT_EQ(app.stop(), 0);
  // Once the window has ended, nothing answers.
  auto [none, noneLog] = runToggle(tree, home);
  EXPECT_EQ(none, 1) << noneLog;
  EXPECT_NE(noneLog.find("no Kestrova window is running"), std::string::npos) << noneLog;
}

// The preview pane of the full window, driven as a user drives it: a search in
// the dashboard's bar, the preview switched on, a click on the result.
class WindowPreview : public WindowMode {
 protected:
  // Starts the program with its accessibility tree published, searches for
  // `query` and selects the result named `name`.
  void selectResult(Program& app, const Page& page, const std::string& query, const std::string& name) {
    ASSERT_TRUE(app.started());
    std::string win = app.waitWindow();
    ASSERT_FALSE(win.empty()) << app.log();
    ASSERT_TRUE(waitUntil([&] { return mapState(win) == "IsViewable"; }, 10s)) << app.log();
    ASSERT_TRUE(app.waitLog("[TRACE] event cache:loaded []")) << app.log();
    ASSERT_TRUE(page.run({"type", "Enter the file name", query})) << "no search bar in the page";
    ASSERT_TRUE(app.waitTrace("call SearchFiles ok ", "\"name\":\"" + name + "\"")) << app.log();
    ASSERT_TRUE(page.run({"switch-on", "Toggle Preview"})) << "no preview switch in the page";
    ASSERT_TRUE(page.run({"click", name})) << "no result named " << name;
  }
};

TEST_F(WindowPreview, APdfShowsItsPageInThePane) {
  const std::string pdf = tree.file("roots/greenpage.pdf", solidPdf(0.07, 0.67, 0.2));
  Program app(tree, "pdf", {}, {{"NO_AT_BRIDGE", std::nullopt}});
  Page page(tree, app);
  selectResult(app, page, "greenpage", "greenpage.pdf");
  ASSERT_TRUE(app.waitTrace("call GetFilePreview ok ", "\"content\":\"data:application/pdf;base64,")) << app.log();
  // The web view's own PDF viewer draws the page in the preview's frame.
  double share = 0;
  bool drawn = waitUntil([&] { return (share = shareIn(page, "greenpage.pdf", "document web", 0x12AB33)) > 0.3; }, 20s);
  sh("import -window root " + artifactsDir() + "/preview-pdf.png");
  EXPECT_TRUE(drawn) << "the PDF frame shows " << share * 100 << "% of the page's colour";
}

// The web view's player reads only http(s), blob and file addresses: video
// comes through the window's loopback media door.
TEST_F(WindowPreview, AVideoShowsItsFirstFrameInThePane) {
  const std::string jpeg = tree.path("frame.jpg");
  ASSERT_EQ(std::system(("convert -size 160x120 xc:'#2040E0' -quality 95 '" + jpeg + "'").c_str()), 0);
  tree.file("roots/bluevideo.avi", mjpegAvi(readFile(jpeg), 160, 120, 10));
  Program app(tree, "video", {}, {{"NO_AT_BRIDGE", std::nullopt}});
  Page page(tree, app);
  selectResult(app, page, "bluevideo", "bluevideo.avi");
  ASSERT_TRUE(app.waitTrace("call GetFilePreview ok ", "\"type\":\"video\"")) << app.log();
  double share = 0;
  bool drawn = waitUntil([&] { return (share = shareIn(page, "bluevideo.avi", "video", 0x2040E0)) > 0.3; }, 20s);
  sh("import -window root " + artifactsDir() + "/preview-video.png");
  EXPECT_TRUE(drawn) << "the preview shows " << share * 100 << "% of the video's colour";
}

TEST(WindowModeWithoutDisplay, FailsWithErrorAndStatus1) {
  TempTree tree;
  const char* exe = std::getenv("KESTROVA_EXE");
  ASSERT_TRUE(exe);
  std::string log = tree.path("out.log");
  pid_t pid = spawn({exe},
                    kestrova::testing::childEnv({{"DISPLAY", std::nullopt},
                                                 {"WAYLAND_DISPLAY", std::nullopt},
                                                 {"HOME", tree.dir("home")},
                                                 {"XDG_CONFIG_HOME", tree.dir("config")},
                                                 {"KESTROVA_ROOTS", tree.dir("roots")}}),
                    log);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(waitExit(pid, 20s), 1);
  std::string out = readFile(log);
  EXPECT_NE(out.find(" Error: cannot open display"), std::string::npos) << out;
  EXPECT_EQ(out.find("[INFO] Application startup complete."), std::string::npos) << out;
}

// ---- GTK in this process ----------------------------------------------------

// GTK on the private display, started once for the tests that need it.
bool gtkReady() {
  static const bool ok = [] {
    if (xserver().display.empty()) return false;
    setenv("DISPLAY", xserver().display.c_str(), 1);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    // The file chooser stores its settings; these tests keep them in memory.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    return gtk_init_check(nullptr, nullptr) != FALSE;
  }();
  return ok;
}

void pump() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

bool waitPumping(const std::function<bool()>& ok, std::chrono::milliseconds timeout = 10s) {
  return waitUntil([&] { pump(); return ok(); }, timeout);
}

// Runs `fn` on a thread of its own (as the hotkey and the bridge calls do)
// while this, the main thread, keeps the main loop turning.
void offMainThread(const std::function<void()>& fn) {
  std::atomic<bool> done{false};
  std::thread t([&] { fn(); done = true; });
  waitPumping([&] { return done.load(); }, 20s);
  t.join();
}

// The real GTK window behind App's WindowHost, on the private X server,
// driven by the launcher methods from other threads.
TEST(GtkWindowHostTest, LauncherFormOnARealWindowFromOtherThreads) {
  REQUIRE_X();
  ASSERT_TRUE(gtkReady());
  auto queue = kestrova::gtkshell::MainQueue::create();
  auto host = std::make_shared<kestrova::gtkshell::GtkWindowHost>(queue);
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(w), 1024, 768);
  host->attach(GTK_WINDOW(w), nullptr, 1024, 768);
  gtk_widget_show(w);
  std::string xid = std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(w)));
  ASSERT_TRUE(waitPumping([&] { return mapState(xid) == "IsViewable"; }));
  EXPECT_TRUE(framed(xid));

  kestrova::App app;
  app.ctx = kestrova::Context::background();
  app.windowHost = host;
  std::mutex mu;
  std::vector<std::string> events;
  app.setEventSink([&](const std::string& name, const kestrova::ordered_json&) {
    std::lock_guard lock(mu);
    events.push_back(name);
  });

  offMainThread([&] { app.ShowLauncher(); });
  std::optional<Geometry> g;
  EXPECT_TRUE(waitPumping([&] { g = geometryOf(xid); return isLauncherGeometry(g); })) << describe(g);
  EXPECT_FALSE(framed(xid));

  // Twice, then the full form: the frame comes back.
  offMainThread([&] { app.ShowLauncher(); });
  offMainThread([&] { app.OpenFullApp(); });
  EXPECT_TRUE(waitPumping([&] { return framed(xid); }));
  EXPECT_EQ(mapState(xid), "IsViewable");

  offMainThread([&] { app.ShowLauncher(); });
  offMainThread([&] { app.CloseLauncher(); });
  EXPECT_TRUE(waitPumping([&] { return mapState(xid) == "IsUnMapped"; }));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(events, (std::vector<std::string>{"launcher:open", "launcher:open", "launcher:close",
                                                "app:openFull", "launcher:open", "launcher:close"}));
  }

  // Once the main loop is gone the window counts as missing and the queries
  // answer at once instead of waiting for it.
  queue->close();
  EXPECT_FALSE(host->exists());
  auto t0 = std::chrono::steady_clock::now();
  std::thread([&] { EXPECT_EQ(host->primaryScreenSize().width, 0); }).join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  gtk_widget_destroy(w);
  pump();
}

// The folder dialog that PickDirectory shows in window mode, answered the way a
// user would, while the call waits on another thread.
TEST(FolderPickerTest, AnswersTheChosenFolderCancelledAndEnding) {
  REQUIRE_X();
  ASSERT_TRUE(gtkReady());
  TempTree tree;
  const std::string chosen = tree.dir("photos");
  auto queue = kestrova::gtkshell::MainQueue::create();
  auto picker = kestrova::gtkshell::FolderPicker::create(queue);
  kestrova::platform::setDirectoryPicker([picker] { return picker->pick(); });
  kestrova::App app;

  // The open folder dialog, once it is up.
  auto openDialog = []() -> GtkWidget* {
    GtkWidget* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next)
      if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
        found = GTK_WIDGET(l->data);
    g_list_free(all);
    return found;
  };
  // Calls PickDirectory on a thread of its own; `answer` runs on this, the
  // main thread, with the dialog once it shows.
  auto pickWith = [&](const std::function<void(GtkWidget*)>& answer) {
    std::optional<kestrova::Result<std::string>> got;
    std::atomic<bool> done{false};
    std::thread caller([&] {
      got = app.PickDirectory();
      done = true;
    });
    GtkWidget* dialog = nullptr;
    EXPECT_TRUE(waitPumping([&] { return (dialog = openDialog()) != nullptr || done; }));
    if (dialog) answer(dialog);
    EXPECT_TRUE(waitPumping([&] { return done.load(); }));
    caller.join();
    pump();
    return got.value_or(kestrova::Result<std::string>(kestrova::Error::make("no answer")));
  };

  auto picked = pickWith([&](GtkWidget* d) {
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(d)), "Select a folder to search in");
    EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(d)), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(d), chosen.c_str());
    EXPECT_TRUE(waitPumping([&] {
      char* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
      bool there = f && chosen == f;
      g_free(f);
      return there;
    }));
    gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
  });
  ASSERT_TRUE(picked.ok()) << picked.err.str();
  EXPECT_EQ(picked.value, chosen);
  EXPECT_EQ(openDialog(), nullptr);

  auto cancelled = pickWith([](GtkWidget* d) { gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL); });
  ASSERT_TRUE(cancelled.ok()) << cancelled.err.str();
  EXPECT_EQ(cancelled.value, "");

  // The window ends while the dialog is open: the call ends as cancelled, and
  // later calls get the no-dialog error at once.
  auto ended = pickWith([&](GtkWidget*) { picker->cancelAll(); });
  ASSERT_TRUE(ended.ok()) << ended.err.str();
  EXPECT_EQ(ended.value, "");
  EXPECT_EQ(openDialog(), nullptr);
  auto after = pickWith([](GtkWidget*) { ADD_FAILURE() << "a dialog showed after the end"; });
  EXPECT_EQ(after.err.str(), kestrova::platform::kNoFolderPicker);

  kestrova::platform::setDirectoryPicker(nullptr);
  EXPECT_EQ(app.PickDirectory().err.str(), kestrova::platform::kNoFolderPicker);
}

// ---- the kestrova:// scheme, in this process --------------------------------

TEST(ByteRanges, ParsedAgainstTheFileSize) {
  using kestrova::parseRange;
  bool bad = false;
  struct Case {
    const char* header;
    std::uint64_t size;
    bool ok;
    std::uint64_t first, last;
    bool unsatisfiable;
  };
  const Case cases[] = {
      {"bytes=0-99", 1000, true, 0, 99, false},
      {"bytes=10-", 1000, true, 10, 999, false},
      {"bytes=900-5000", 1000, true, 900, 999, false},  // clipped to the end
      {"bytes=-100", 1000, true, 900, 999, false},
      {"bytes=-5000", 1000, true, 0, 999, false},
      {"bytes=1000-", 1000, false, 0, 0, true},
      {"bytes=-0", 1000, false, 0, 0, true},
      {"bytes=0-", 0, false, 0, 0, true},
      {"bytes=5-2", 1000, false, 0, 0, false},
      {"bytes=0-1,5-6", 1000, false, 0, 0, false},  // several ranges: whole file
      {"items=0-1", 1000, false, 0, 0, false},
      {"bytes=a-b", 1000, false, 0, 0, false},
  };
  for (const auto& c : cases) {
    auto r = parseRange(c.header, c.size, &bad);
    EXPECT_EQ(r.has_value(), c.ok) << c.header;
    EXPECT_EQ(bad, c.unsatisfiable) << c.header;
    if (r && c.ok) {
      EXPECT_EQ(r->first, c.first) << c.header;
      EXPECT_EQ(r->last, c.last) << c.header;
    }
  }
}

// Loads one address in a WebKit view with the scheme registered and answers
// the main resource's status, body and a response header.
struct Fetched {
  guint status = 0;
  std::string body;
  std::string contentType;
  std::string contentRange;
};

class SchemeFetch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!gtkReady()) return;
    context_ = webkit_web_context_new();
    kestrova::gtkshell::registerAppScheme(context_);
  }
  void SetUp() override {
    REQUIRE_X();
    ASSERT_NE(context_, nullptr) << "GTK could not start on " << xserver().display;
  }

  // Loads `uri` in a fresh view; with `script`, then runs it in the page (an
  // async function body answering text) and keeps its answer as the body.
  static Fetched load(const std::string& uri, const std::string& script = "") {
    struct State {
      GMainLoop* loop;
      bool done;
      std::string answer;
    } st{g_main_loop_new(nullptr, FALSE), false, {}};
    auto* view = WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, nullptr)));
    auto onLoad = +[](WebKitWebView*, WebKitLoadEvent e, gpointer data) {
      auto* s = static_cast<State*>(data);
      if (e == WEBKIT_LOAD_FINISHED) {
        s->done = true;
        g_main_loop_quit(s->loop);
      }
    };
    g_signal_connect(view, "load-changed", G_CALLBACK(onLoad), &st);
    webkit_web_view_load_uri(view, uri.c_str());
    auto quitLater = [&] {
      return g_timeout_add_seconds(
          15, +[](gpointer l) { g_main_loop_quit(static_cast<GMainLoop*>(l)); return G_SOURCE_REMOVE; }, st.loop);
    };
    guint timer = quitLater();
    g_main_loop_run(st.loop);
    if (st.done) g_source_remove(timer);

    Fetched f;
    if (!script.empty()) {
      st.done = false;
      timer = quitLater();
      webkit_web_view_call_async_javascript_function(
          view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
          +[](GObject* o, GAsyncResult* r, gpointer p) {
            auto* s = static_cast<State*>(p);
            if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(o), r, nullptr)) {
              char* t = jsc_value_to_string(v);
              s->answer = t ? t : "";
              g_free(t);
              g_object_unref(v);
            }
            s->done = true;
            g_main_loop_quit(s->loop);
          },
          &st);
      g_main_loop_run(st.loop);
      if (st.done) g_source_remove(timer);
      f.body = st.answer;
    } else if (WebKitWebResource* res = webkit_web_view_get_main_resource(view)) {
      if (WebKitURIResponse* resp = webkit_web_resource_get_response(res)) {
        f.status = webkit_uri_response_get_status_code(resp);
        if (const char* m = webkit_uri_response_get_mime_type(resp)) f.contentType = m;
      }
      webkit_web_resource_get_data(
          res, nullptr,
          +[](GObject* o, GAsyncResult* r, gpointer p) {
            auto* s = static_cast<State*>(p);
            gsize n = 0;
            guchar* bytes = webkit_web_resource_get_data_finish(WEBKIT_WEB_RESOURCE(o), r, &n, nullptr);
            if (bytes) s->answer.assign(reinterpret_cast<char*>(bytes), n);
            g_free(bytes);
            g_main_loop_quit(s->loop);
          },
          &st);
      g_main_loop_run(st.loop);
      f.body = st.answer;
    }
    gtk_widget_destroy(GTK_WIDGET(view));
    g_object_unref(view);
    g_main_loop_unref(st.loop);
    return f;
  }

  // fetch() from the page itself, the way the UI loads local media: relative
  // addresses on the page's own origin, each optionally with a Range; all in
  // one page, one after another.
  struct Request {
    std::string address;
    std::string range;
  };
  static std::vector<Fetched> pageFetch(const std::vector<Request>& requests) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& r : requests) list.push_back({{"address", r.address}, {"range", r.range}});
    std::string script = "const out = [];\n"
                         "for (const q of " + list.dump() + ") {\n"
                         "  const r = await fetch(q.address, {headers: q.range ? {Range: q.range} : {}});\n"
                         "  out.push({status: r.status, type: r.headers.get('Content-Type') || '',\n"
                         "            range: r.headers.get('Content-Range') || '', body: await r.text()});\n"
                         "}\n"
                         "return JSON.stringify(out);";
    Fetched raw = load("kestrova://app/", script);
    std::vector<Fetched> out(requests.size());
    auto j = nlohmann::json::parse(raw.body, nullptr, false);
    if (!j.is_array() || j.size() != requests.size()) {
      ADD_FAILURE() << "unreadable answer from the page: " << raw.body;
      return out;
    }
    for (size_t i = 0; i < out.size(); ++i) {
      out[i].status = j[i]["status"].get<guint>();
      out[i].contentType = j[i]["type"].get<std::string>();
      out[i].contentRange = j[i]["range"].get<std::string>();
      out[i].body = j[i]["body"].get<std::string>();
    }
    return out;
  }

  static std::string fileUri(const std::string& path) {
    char* q = g_uri_escape_string(path.c_str(), nullptr, FALSE);
    std::string u = std::string("/bridge/file?path=") + q;
    g_free(q);
    return u;
  }

  static inline WebKitWebContext* context_ = nullptr;
};

TEST_F(SchemeFetch, ServesTheEmbeddedPageAndNothingElseOfTheScheme) {
  Fetched index = load("kestrova://app/");
  EXPECT_EQ(index.status, 200u);
  EXPECT_EQ(index.contentType, "text/html");
  EXPECT_EQ(index.body.rfind("<!doctype html>", 0), 0u) << index.body.substr(0, 200);
  EXPECT_EQ(load("kestrova://app/index.html").body, index.body);

  EXPECT_EQ(load("kestrova://app/no/such/file.js").status, 404u);
  EXPECT_EQ(load("kestrova://elsewhere/index.html").status, 404u);
}

TEST_F(SchemeFetch, ServesRegularLocalFilesWithRangesAndRefusesTheRest) {
  TempTree tree;
  std::string body;
  for (int i = 0; i < 5000; ++i) body += static_cast<char>('a' + i % 26);
  // A name that needs escaping on its way through the address.
  std::string path = tree.file("media/clip & one #1.txt", body);

  std::string fifo = tree.path("media/pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);

  auto t0 = std::chrono::steady_clock::now();
  auto got = pageFetch({
      {fileUri(path), ""},
      {fileUri(path), "bytes=100-199"},
      {fileUri(path), "bytes=4990-"},
      {fileUri(path), "bytes=6000-"},
      {fileUri(tree.dir("media")), ""},              // a folder
      {fileUri(tree.path("media/missing.txt")), ""},
      {fileUri("media/clip.txt"), ""},                // not absolute
      {"/bridge/file", ""},                           // no path at all
      {fileUri(fifo), ""},                            // would block a reader forever
  });
  ASSERT_EQ(got.size(), 9u);
  EXPECT_EQ(got[0].status, 200u);
  EXPECT_EQ(got[0].body, body);
  EXPECT_EQ(got[0].contentType, "text/plain; charset=utf-8");

  EXPECT_EQ(got[1].status, 206u);
  EXPECT_EQ(got[1].body, body.substr(100, 100));
  EXPECT_EQ(got[1].contentRange, "bytes 100-199/5000");

  EXPECT_EQ(got[2].status, 206u);
  EXPECT_EQ(got[2].body, body.substr(4990));
  EXPECT_EQ(got[2].contentRange, "bytes 4990-4999/5000");

  EXPECT_EQ(got[3].status, 416u);
  EXPECT_EQ(got[3].contentRange, "bytes */5000");
  EXPECT_EQ(got[4].status, 404u);
  EXPECT_EQ(got[5].status, 404u);
  EXPECT_EQ(got[6].status, 400u);
  EXPECT_EQ(got[7].status, 400u);
  EXPECT_EQ(got[8].status, 404u);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 15s);
}

}  // namespace
