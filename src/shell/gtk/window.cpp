#include "shell/gtk/window.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/log.h"
#include "core/thread_pool.h"
#include "platform/instance.h"
#include "platform/icons.h"
#include "platform/open.h"
#include "shell/gtk/folder_picker.h"
#include "shell/gtk/host.h"
#include "shell/gtk/main_queue.h"
#include "shell/gtk/scheme.h"
#include "shell/media_server.h"
#include "shell/method_table.h"

namespace kestrova::gtkshell {
namespace {

constexpr int kCallWorkers = 8;
constexpr const char* kCallHandler = "kestrova";
constexpr const char* kDragHandler = "kestrovaDrag";

// Drag regions: a press of the main button on an element whose computed
// style sets the custom property --kestrova-drag to "drag" lets the window
// manager move the window (the borderless launcher has no title bar of its
// own). The property is inherited, so controls inside such a region set it to
// "no-drag".
constexpr const char* kDragScript = R"JS((() => {
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    if (getComputedStyle(e.target).getPropertyValue('--kestrova-drag').trim() !== 'drag') return;
    e.preventDefault();
    window.webkit.messageHandlers.kestrovaDrag.postMessage('');
  }, true);
})();)JS";

// Milliseconds since this process was started by the kernel (the start time
// in /proc/self/stat, in clock ticks since boot); -1 when unknown.
double msSinceProcessStart() {
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string f;
  // Field 22 overall is the 20th after the command name.
  for (int i = 0; i < 20 && (fields >> f); ++i) {
  }
  double ticks = std::strtod(f.c_str(), nullptr);
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  double nowMs = now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
  return nowMs - ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// What the event sink may reach after the shell is gone: only this, checked on
// the main thread.
struct PageRef {
  WebKitWebView* view = nullptr;
};

struct Shell {
  Shell(App& a, bool bg) : app(a), table(a), background(bg) {}

  App& app;
  MethodTable table;
  bool background;
  std::shared_ptr<MainQueue> queue;
  std::shared_ptr<GtkWindowHost> host;
  std::shared_ptr<FolderPicker> picker;
  std::shared_ptr<PageRef> page = std::make_shared<PageRef>();
  // Runs the bridge calls: several at once, never on the main thread.
  ThreadPool pool{kCallWorkers};
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  GMainLoop* loop = nullptr;
  bool hideOnClose = true;
  bool loadedOnce = false;
  gint64 lastCrashReload = 0;
  int benchCalls = 0;
  bool benchRunning = false;
  std::vector<gint64> benchArrivals;  // monotonic microseconds of the timed calls
  // KESTROVA_BRIDGE_TRACE: every call's answer and every event is logged as
  // it goes to the page. It only watches; the page is as without it.
  bool trace = false;
  // Video reaches the web view's player through this loopback door (the
  // player cannot read the kestrova:// scheme); null when it did not start.
  std::unique_ptr<MediaServer> media;
};

std::string compact(const ordered_json& v) { return encodeJson(v, JsonStyle{.indent = 0}); }

// ---- calls from the page ----------------------------------------------------

// The trace line of a call's answer: "call NAME ok RESULT" or "call NAME
// failed TEXT", RESULT as compact JSON.
std::string traceOfCall(const std::string& body, const std::string& reply) {
  json call = parseJson(body);
  std::string method = call.is_object() && call.contains("method") && call["method"].is_string()
                           ? call["method"].get<std::string>()
                           : "(malformed)";
  json answer = parseJson(reply);
  if (answer.is_object() && answer.contains("error"))
    return "call " + method + " failed " +
           (answer["error"].is_string() ? answer["error"].get<std::string>() : answer["error"].dump());
  ordered_json result = answer.is_object() && answer.contains("result") ? ordered_json(answer["result"]) : ordered_json();
  return "call " + method + " ok " + encodeJson(result, JsonStyle{.indent = 0});
}

// `trace`, when not empty, is logged as the answer goes back to the page.
void replyOnMain(Shell* sh, WebKitScriptMessageReply* reply, JSCContext* jctx, std::string text,
                 std::string trace = {}) {
  sh->queue->post([reply, jctx, text = std::move(text), trace = std::move(trace)] {
    if (!trace.empty()) logf("[TRACE] {}", trace);
    JSCValue* v = jsc_value_new_string(jctx, text.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
    g_object_unref(jctx);
    webkit_script_message_reply_unref(reply);
  });
}

gboolean onCall(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                gpointer data) {
  auto* sh = static_cast<Shell*>(data);
  std::string body;
  char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
  if (text) {
    body = text;
    g_free(text);
  }
  if (sh->benchRunning && body.find("\"bench\":true") != std::string::npos)
    sh->benchArrivals.push_back(g_get_monotonic_time());
  webkit_script_message_reply_ref(reply);
  auto* jctx = static_cast<JSCContext*>(g_object_ref(jsc_value_get_context(value)));
  bool queued = sh->pool.submit([sh, reply, jctx, body = std::move(body)] {
    bool bad = false;
    std::string out = handleCallBody(sh->table, body, &bad);
    if (bad) out = compact(ordered_json{{"error", "bad call: " + out}});
    std::string trace = sh->trace ? traceOfCall(body, out) : std::string();
    replyOnMain(sh, reply, jctx, std::move(out), std::move(trace));
  });
  if (!queued) replyOnMain(sh, reply, jctx, compact(ordered_json{{"error", "the program is ending"}}));
  return TRUE;
}

// ---- events to the page -----------------------------------------------------

void installEventSink(Shell* sh) {
  std::shared_ptr<MainQueue> queue = sh->queue;
  std::shared_ptr<PageRef> page = sh->page;
  const bool trace = sh->trace;
  sh->app.setEventSink([queue, page, trace](const std::string& name, const ordered_json& payload) {
    // The JSON encoder escapes <, >, & and the two JavaScript line separators,
    // so the text is safe inside a script.
    std::string args = compact(payload.is_array() ? payload : ordered_json::array({payload}));
    std::string script =
        "window.__kestrovaEvent && window.__kestrovaEvent(" + compact(ordered_json(name)) + ", " + args + ");";
    std::string line = trace ? "event " + name + " " + args : std::string();
    queue->post([page, script = std::move(script), line = std::move(line)] {
      if (!page->view) return;
      if (!line.empty()) logf("[TRACE] {}", line);
      webkit_web_view_evaluate_javascript(page->view, script.c_str(), static_cast<gssize>(script.size()),
                                          nullptr, nullptr, nullptr, nullptr, nullptr);
    });
  });
}

// ---- diagnostics ------------------------------------------------------------

// Runs an async function body in the page; `done` gets its text answer (or
// the failure as "script failed: ...").
void runAsyncScript(Shell* sh, const std::string& body, std::function<void(const std::string&)> done) {
  auto* c = new std::function<void(const std::string&)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      sh->view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* obj, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::function<void(const std::string&)>> c(
            static_cast<std::function<void(const std::string&)>*>(data));
        GError* err = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(obj), res, &err);
        std::string text;
        if (!v) {
          text = std::string("script failed: ") + (err ? err->message : "unknown");
          if (err) g_error_free(err);
        } else {
          if (jsc_value_is_string(v)) {
            char* t = jsc_value_to_string(v);
            text = t ? t : "";
            g_free(t);
          }
          g_object_unref(v);
        }
        (*c)(text);
      },
      c);
}

// The page makes the calls one after another, each posted as soon as the
// previous answer has arrived, so the time between two arrivals here is one
// whole round trip as the page sees it (measured with this process's clock;
// the page's own clock is coarsened to a millisecond).
void startBench(Shell* sh) {
  std::string n = std::to_string(sh->benchCalls);
  std::string body = R"JS(
    const post = (body) => Promise.resolve(window.webkit.messageHandlers.kestrova.postMessage(body));
    const ask = JSON.stringify({method: 'GetCacheStatus', args: []});
    await post(ask);  // waits for the start-up to finish
    const timed = JSON.stringify({method: 'GetCacheStatus', args: [], bench: true});
    const n = )JS" + n + R"JS(;
    for (let i = 0; i <= n; i++) {
      const r = JSON.parse(await post(timed));
      if (!r || !Object.prototype.hasOwnProperty.call(r, 'result')) return 'call failed: ' + JSON.stringify(r);
    }
    return 'done';
  )JS";
  sh->benchArrivals.clear();
  sh->benchArrivals.reserve(static_cast<size_t>(sh->benchCalls) + 1);
  sh->benchRunning = true;
  runAsyncScript(sh, body, [sh](const std::string& answer) {
    sh->benchRunning = false;
    auto& a = sh->benchArrivals;
    if (answer != "done" || a.size() < 2) {
      logf("[BENCH] bridge benchmark failed: {}", answer);
      return;
    }
    std::vector<double> trips;
    for (size_t i = 1; i < a.size(); ++i) trips.push_back((a[i] - a[i - 1]) / 1000.0);
    double mean = (a.back() - a.front()) / 1000.0 / static_cast<double>(trips.size());
    std::sort(trips.begin(), trips.end());
    logf("[BENCH] bridge round trip (window, GetCacheStatus) over {} calls: median {:.3f} ms, "
         "p90 {:.3f} ms, mean {:.3f} ms",
         trips.size(), trips[trips.size() / 2], trips[trips.size() * 9 / 10], mean);
  });
}

// ---- the page ---------------------------------------------------------------

void onDragMessage(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
  auto* sh = static_cast<Shell*>(data);
  GdkDisplay* display = gtk_widget_get_display(sh->window);
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(sh->window), GDK_BUTTON_PRIMARY, x, y, gtk_get_current_event_time());
}


void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* sh = static_cast<Shell*>(data);
  if (event != WEBKIT_LOAD_FINISHED) return;
  if (!sh->loadedOnce) {
    sh->loadedOnce = true;
    logf("[INFO] Window page loaded {:.0f} ms after process start.", msSinceProcessStart());
  }
  if (sh->benchCalls > 0) {
    startBench(sh);
    sh->benchCalls = 0;  // once per run
  }
}

gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  logf("[WARN] The window could not load {}: {}", uri ? uri : "", error ? error->message : "");
  return FALSE;
}

void onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                            gpointer data) {
  auto* sh = static_cast<Shell*>(data);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "ran out of memory";
  // One reload per ten seconds, so a page that always crashes does not spin.
  gint64 now = g_get_monotonic_time();
  if (now - sh->lastCrashReload < 10 * G_USEC_PER_SEC) {
    logf("[ERROR] The page's process {} again; not reloading.", why);
    return;
  }
  sh->lastCrashReload = now;
  logf("[WARN] The page's process {}; reloading the page.", why);
  webkit_web_view_reload(view);
}

// The page stays on its own origin; web addresses open in the user's browser.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer data) {
  auto* sh = static_cast<Shell*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  std::string uri = webkit_uri_request_get_uri(req);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri.rfind(kOriginPrefix, 0) == 0)
    return FALSE;  // our own pages: the default (use)
  // The preview's PDF frame: its data address and the web view's own viewer,
  // which that frame then loads.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (uri.rfind("data:application/pdf", 0) == 0 || uri.rfind("webkit-pdfjs-viewer:", 0) == 0))
    return FALSE;
  webkit_policy_decision_ignore(decision);
  if (uri.rfind("https://", 0) == 0 || uri.rfind("http://", 0) == 0 || uri.rfind("mailto:", 0) == 0) {
    GError* err = nullptr;
    if (!gtk_show_uri_on_window(GTK_WINDOW(sh->window), uri.c_str(), GDK_CURRENT_TIME, &err)) {
      logf("[WARN] Could not open {}: {}", uri, err ? err->message : "");
      if (err) g_error_free(err);
    }
  }
  return TRUE;
}

gboolean onDelete(GtkWidget* w, GdkEvent*, gpointer data) {
  auto* sh = static_cast<Shell*>(data);
  if (!sh->hideOnClose) return FALSE;
  gtk_widget_hide(w);
  return TRUE;  // closing only hides; the program keeps running
}

gboolean onSignal(gpointer data) {
  auto* sh = static_cast<Shell*>(data);
  g_main_loop_quit(sh->loop);
  return G_SOURCE_CONTINUE;
}

int envInt(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : 0;
}

void buildWindow(Shell* sh, const WindowOptions& o) {
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), o.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(win), o.width, o.height);
  gtk_window_set_decorated(GTK_WINDOW(win), !o.frameless);
  if (o.maximised) gtk_window_maximize(GTK_WINDOW(win));
  sh->hideOnClose = o.hideOnClose;

  std::string css = "window { background-color: rgba(" + std::to_string(o.red) + "," +
                    std::to_string(o.green) + "," + std::to_string(o.blue) + "," +
                    std::to_string(o.alpha / 255.0) + "); }";
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(win), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);

  WebKitWebContext* context = webkit_web_context_get_default();
  registerAppScheme(context);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // Signals first, then the names, so that no message arrives unheard.
  g_signal_connect(ucm, (std::string("script-message-with-reply-received::") + kCallHandler).c_str(),
                   G_CALLBACK(onCall), sh);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kCallHandler, nullptr);
  g_signal_connect(ucm, (std::string("script-message-received::") + kDragHandler).c_str(),
                   G_CALLBACK(onDragMessage), sh);
  webkit_user_content_manager_register_script_message_handler(ucm, kDragHandler);
  {
    WebKitUserScript* script = webkit_user_script_new(kDragScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                      nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
  }
  if (sh->media) {
    // The page's bridge reads the media door's address from here.
    std::string js = "window.__kestrovaMedia = " + compact(ordered_json(sh->media->base())) + ";";
    WebKitUserScript* script = webkit_user_script_new(js.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                      nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
  }
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);
  GdkRGBA bg{o.red / 255.0, o.green / 255.0, o.blue / 255.0, o.alpha / 255.0};
  webkit_web_view_set_background_color(view, &bg);
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), sh);
  g_signal_connect(view, "load-failed", G_CALLBACK(onLoadFailed), sh);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), sh);
  g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), sh);
  g_signal_connect(win, "delete-event", G_CALLBACK(onDelete), sh);

  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  sh->window = win;
  sh->view = view;
  sh->page->view = view;
  sh->host->attach(GTK_WINDOW(win), GTK_WIDGET(view), o.width, o.height);
  sh->picker->setParent(GTK_WINDOW(win));
  webkit_web_view_load_uri(view, kStartUri);
}

}  // namespace

Error runWindowShell(App& app, bool background, const WindowOptions& options) {
  g_set_prgname("kestrova");
  gdk_set_program_class("Kestrova");
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* d = std::getenv("DISPLAY");
    return Error::make(d && *d ? "cannot open display " + std::string(d)
                               : std::string("cannot open display: no display is set (DISPLAY or WAYLAND_DISPLAY)"));
  }

  // Left behind on purpose when a call is still running at the end (see below).
  auto* sh = new Shell(app, background);
  sh->queue = MainQueue::create();
  sh->host = std::make_shared<GtkWindowHost>(sh->queue);
  sh->picker = FolderPicker::create(sh->queue);
  sh->benchCalls = envInt("KESTROVA_BRIDGE_BENCH");
  sh->trace = envInt("KESTROVA_BRIDGE_TRACE") > 0;
  sh->loop = g_main_loop_new(nullptr, FALSE);

  app.windowHost = sh->host;
  installEventSink(sh);
  // Icons are drawn with GTK, so on this thread, between the window's own work.
  std::shared_ptr<MainQueue> queue = sh->queue;
  platform::setIconRunner({[queue](std::function<void()> work) {
                             if (queue->closed()) return false;
                             queue->post(std::move(work));
                             return true;
                           },
                           [queue] { return queue->onMainThread(); }});
  std::shared_ptr<FolderPicker> picker = sh->picker;
  platform::setDirectoryPicker([picker] { return picker->pick(); });
  if (auto media = MediaServer::Start(); media.err)
    logf("[WARN] Videos will not play in the preview: {}", media.err.str());
  else
    sh->media = std::move(media.value);
  buildWindow(sh, options);
  // Hidden start: the window is made but never mapped, so it does not flash
  // up before the start-up hides it; the page loads all the same.
  if (background) gtk_widget_realize(sh->window);
  else gtk_widget_show(sh->window);

  guint sigs[] = {g_unix_signal_add(SIGINT, onSignal, sh), g_unix_signal_add(SIGTERM, onSignal, sh),
                  g_unix_signal_add(SIGHUP, onSignal, sh)};

  // Later starts with "--toggle" reach this window here. A second window on
  // the same data folder runs on without it; the requests go to the first.
  std::unique_ptr<platform::InstanceChannel> channel;
  {
    auto listening = platform::InstanceChannel::Listen(
        platform::InstanceSocketPath(app.getDataDir()), [&app](const std::string& request) -> std::string {
          if (request == "toggle") return app.ToggleLauncher();
          return "unknown request";
        });
    if (listening.err) logf("[WARN] \"kestrova --toggle\" will not reach this window: {}", listening.err.str());
    else channel = std::move(listening.value);
  }

  // The start-up hook, on a thread of its own while the window and the page load.
  ContextPtr ctx = Context::background();
  std::shared_ptr<GtkWindowHost> host = sh->host;
  std::thread startup([&app, ctx, host, background] {
    app.Startup(ctx);
    if (background) host->hide();
  });

  g_main_loop_run(sh->loop);

  for (guint id : sigs) g_source_remove(id);
  channel.reset();
  // From here on the launcher methods find no window.
  sh->host->detach();
  startup.join();
  ctx->cancel();
  // An open folder dialog answers "cancelled", so its call can end.
  platform::setDirectoryPicker({});
  sh->picker->cancelAll();
  // A running call may be waiting for the main thread (a dialog): keep the
  // loop turning while the calls finish.
  bool callsDone = sh->pool.stop(ThreadPool::Queued::Drop, std::chrono::seconds(3), [] {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  });
  sh->queue->close();
  sh->media.reset();
  platform::setIconRunner({});
  sh->page->view = nullptr;
  sh->picker->setParent(nullptr);
  gtk_widget_destroy(sh->window);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  app.Shutdown();
  g_main_loop_unref(sh->loop);
  if (callsDone) delete sh;
  else logf("[WARN] A UI call was still running at shutdown.");
  return {};
}

}  // namespace kestrova::gtkshell
