// Shell icons from the GTK icon theme. GIO names the icon of a file (from its
// content type, or a folder's own) on the caller's thread; the theme finds and
// draws it at the wanted size, and gdk-pixbuf writes the PNG, on the icon
// runner's thread (icons.h), because GTK's objects are not thread-safe and the
// window's main loop uses GTK at the same time.
//
// The theme is our own GtkIconTheme, not the screen's: it needs no display
// (browser mode and tests run without one). Each runner thread makes its own,
// so a theme is only ever touched by the thread that made it. Its theme name
// is the desktop's icon-theme setting where one is stored, else Adwaita; the
// theme's own fall-backs end in hicolor.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "core/base64.h"
#include "core/error.h"
#include "core/icon_location.h"
#include "platform/icons.h"

namespace kestrova::platform {
namespace {

constexpr const char* kFallbackTheme = "Adwaita";

std::string takeError(GError* gerr, const std::string& fallback) {
  std::string msg = gerr && gerr->message ? gerr->message : fallback;
  if (gerr) g_error_free(gerr);
  return msg;
}

// The icon theme the desktop settings name, if the schema that holds it is
// installed (asking GSettings for a missing schema would abort).
std::string desktopIconTheme() {
  std::string name;
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return name;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
  if (!schema) return name;
  if (g_settings_schema_has_key(schema, "icon-theme")) {
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    char* value = g_settings_get_string(settings, "icon-theme");
    if (value) name = value;
    g_free(value);
    g_object_unref(settings);
  }
  g_settings_schema_unref(schema);
  return name;
}

// The runner thread's own theme, made on first use and kept for the life of
// the thread.
GtkIconTheme* iconTheme() {
  thread_local GtkIconTheme* theme = [] {
    GtkIconTheme* t = gtk_icon_theme_new();
    std::string name = desktopIconTheme();
    gtk_icon_theme_set_custom_theme(t, name.empty() ? kFallbackTheme : name.c_str());
    return t;
  }();
  return theme;
}

struct PixbufRef {
  GdkPixbuf* p = nullptr;
  explicit PixbufRef(GdkPixbuf* pb = nullptr) : p(pb) {}
  ~PixbufRef() {
    if (p) g_object_unref(p);
  }
  PixbufRef(const PixbufRef&) = delete;
  PixbufRef& operator=(const PixbufRef&) = delete;
  void reset(GdkPixbuf* pb) {
    if (p) g_object_unref(p);
    p = pb;
  }
};

// Draws `icon` as a size x size PNG with alpha, on the runner's thread only.
// A picture that is not square keeps its proportions and is centred on a
// transparent square.
Result<std::string> renderIcon(GIcon* icon, int size) {
  PixbufRef drawn;
  {
    GtkIconInfo* info = gtk_icon_theme_lookup_by_gicon(iconTheme(), icon, size, GTK_ICON_LOOKUP_FORCE_SIZE);
    if (!info) return Error::make("the icon theme has no such icon");
    GError* gerr = nullptr;
    drawn.reset(gtk_icon_info_load_icon(info, &gerr));
    g_object_unref(info);
    if (!drawn.p) return Error::make(takeError(gerr, "the icon could not be drawn"));
  }
  if (!gdk_pixbuf_get_has_alpha(drawn.p)) drawn.reset(gdk_pixbuf_add_alpha(drawn.p, FALSE, 0, 0, 0));
  int w = gdk_pixbuf_get_width(drawn.p), h = gdk_pixbuf_get_height(drawn.p);
  if (w != size || h != size) {
    if (w > size || h > size) {
      double f = static_cast<double>(size) / std::max(w, h);
      w = std::max(1, static_cast<int>(w * f + 0.5));
      h = std::max(1, static_cast<int>(h * f + 0.5));
      drawn.reset(gdk_pixbuf_scale_simple(drawn.p, w, h, GDK_INTERP_BILINEAR));
    }
    PixbufRef canvas(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size));
    gdk_pixbuf_fill(canvas.p, 0);
    gdk_pixbuf_copy_area(drawn.p, 0, 0, w, h, canvas.p, (size - w) / 2, (size - h) / 2);
    drawn.reset(canvas.p);
    canvas.p = nullptr;
  }
  gchar* buf = nullptr;
  gsize len = 0;
  GError* gerr = nullptr;
  if (!gdk_pixbuf_save_to_buffer(drawn.p, &buf, &len, "png", &gerr, nullptr))
    return Error::make("PNG encoding failed: " + takeError(gerr, "unknown error"));
  std::string png(buf, len);
  g_free(buf);
  return png;
}

// ---- where icons are drawn ----------------------------------------------------

// The icon service's own thread, for processes without a window. Started by
// the first icon and kept until the process ends (it holds no resource that
// needs a goodbye), so it is never joined.
class OwnIconThread {
 public:
  static OwnIconThread& get() {
    static auto* t = new OwnIconThread();
    return *t;
  }
  bool post(std::function<void()> work) {
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(work));
    }
    cv_.notify_one();
    return true;
  }
  bool onThread() const { return std::this_thread::get_id() == id_; }

 private:
  OwnIconThread() {
    std::thread t([this] {
      for (;;) {
        std::function<void()> work;
        {
          std::unique_lock lock(mu_);
          cv_.wait(lock, [&] { return !queue_.empty(); });
          work = std::move(queue_.front());
          queue_.pop_front();
        }
        work();
      }
    });
    id_ = t.get_id();
    t.detach();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::thread::id id_;
};

std::mutex runnerMu;
IconRunner& installedRunner() {  // with runnerMu held
  static IconRunner r;
  return r;
}

IconRunner currentRunner() {
  {
    std::lock_guard lock(runnerMu);
    if (installedRunner().post) return installedRunner();
  }
  return IconRunner{[](std::function<void()> w) { return OwnIconThread::get().post(std::move(w)); },
                    [] { return OwnIconThread::get().onThread(); }};
}

// How long a caller waits for a busy runner before it answers "no icon".
constexpr auto kDrawTimeout = std::chrono::seconds(10);
// Pictures kept at most; past this the finished ones are dropped and drawn
// again when asked.
constexpr std::size_t kMaxCachedIcons = 2048;

// What one drawing gave: the PNG bytes, "" where the theme has no such icon;
// `ran` is false for a drawing the runner dropped unrun (its loop ended).
struct Drawing {
  bool ran = false;
  std::string png;
};

// Drawings by icon and size. A picture being drawn is already here, so
// callers who ask for it meanwhile wait for the same drawing.
std::mutex drawnMu;
std::unordered_map<std::string, std::shared_future<Drawing>>& drawn() {  // with drawnMu held
  static auto* m = new std::unordered_map<std::string, std::shared_future<Drawing>>();
  return *m;
}

// One drawing handed to the runner; dropped unrun, it still answers.
struct DrawJob {
  GIcon* icon;
  int size;
  std::promise<Drawing> result;
  bool answered = false;
  DrawJob(GIcon* i, int s) : icon(G_ICON(g_object_ref(i))), size(s) {}
  ~DrawJob() {
    if (!answered) result.set_value(Drawing{});
    g_object_unref(icon);
  }
  DrawJob(const DrawJob&) = delete;
  DrawJob& operator=(const DrawJob&) = delete;
  void run() {
    auto png = renderIcon(icon, size);
    result.set_value(Drawing{true, png.ok() ? png.value : std::string()});
    answered = true;
  }
};

void forget(const std::string& key) {
  std::lock_guard lock(drawnMu);
  drawn().erase(key);
}

// The picture of `icon` at `size` as PNG bytes: from the cache, or drawn on
// the runner's thread while this one waits.
Result<std::string> drawIcon(GIcon* icon, int size) {
  char* name = g_icon_to_string(icon);
  // An icon without a text form (none of the kinds GIO gives for files) is
  // drawn every time, under a key no other icon has.
  std::string key = std::to_string(size) + "@" + (name ? name : "");
  g_free(name);
  IconRunner runner = currentRunner();
  if (runner.onThread && runner.onThread()) return renderIcon(icon, size);

  std::shared_future<Drawing> answer;
  std::shared_ptr<DrawJob> job;
  {
    std::lock_guard lock(drawnMu);
    auto& cache = drawn();
    auto it = key.back() == '@' ? cache.end() : cache.find(key);
    if (it != cache.end()) {
      answer = it->second;
    } else {
      job = std::make_shared<DrawJob>(icon, size);
      answer = job->result.get_future().share();
      if (key.back() != '@') {
        if (cache.size() >= kMaxCachedIcons)
          std::erase_if(cache, [](const auto& kv) {
            return kv.second.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
          });
        cache.emplace(key, answer);
      }
    }
  }
  if (job) {
    bool queued = runner.post([job] { job->run(); });
    job.reset();  // the runner's copy is the only one now
    if (!queued) {
      forget(key);
      return Error::make("icons cannot be drawn now");
    }
  }
  if (answer.wait_for(kDrawTimeout) != std::future_status::ready)
    return Error::make("the icon was not drawn in time");
  const Drawing& d = answer.get();
  if (!d.ran) {
    forget(key);  // tried again next time
    return Error::make("icons cannot be drawn now");
  }
  // An icon the theme lacks stays cached as "": it will lack it next time too.
  if (d.png.empty()) return Error::make("the icon theme has no such icon");
  return d.png;
}

std::string dataUrl(const std::string& png) { return "data:image/png;base64," + encodeBase64(png); }

bool endsWithNoCase(const std::string& s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i)
    if (g_ascii_tolower(s[s.size() - suffix.size() + i]) != suffix[i]) return false;
  return true;
}

// A program's own icon: what the Icon key of its launcher entry names, an
// absolute picture file or a theme icon name (a legacy picture extension on
// the name is dropped, as launchers do).
Result<std::string> extractFromEntry(const std::string& path, int size) {
  if (!endsWithNoCase(path, ".desktop")) return Error::make("not a launcher entry");
  GKeyFile* kf = g_key_file_new();
  GError* gerr = nullptr;
  char* value = nullptr;
  if (g_key_file_load_from_file(kf, path.c_str(), G_KEY_FILE_NONE, &gerr))
    value = g_key_file_get_string(kf, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_ICON, &gerr);
  g_key_file_free(kf);
  if (!value) return Error::make(takeError(gerr, "no icon in the entry"));
  std::string name = value;
  g_free(value);
  if (name.empty()) return Error::make("no icon in the entry");
  GIcon* icon = nullptr;
  if (name.front() == '/') {
    GFile* f = g_file_new_for_path(name.c_str());
    icon = g_file_icon_new(f);
    g_object_unref(f);
  } else {
    for (std::string_view ext : {".png", ".svg", ".xpm"})
      if (endsWithNoCase(name, ext)) name.resize(name.size() - ext.size());
    icon = g_themed_icon_new(name.c_str());
  }
  auto png = drawIcon(icon, size);
  g_object_unref(icon);
  return png;
}

// The icon the desktop shows for the path: from the file itself, or with
// `byNameOnly` from the type its name tells (nothing on disk is read then).
Result<std::string> extractViaShell(const std::string& path, bool byNameOnly) {
  GIcon* icon = nullptr;
  if (!byNameOnly) {
    GFile* file = g_file_new_for_path(path.c_str());
    GError* gerr = nullptr;
    GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_ICON, G_FILE_QUERY_INFO_NONE,
                                        nullptr, &gerr);
    g_object_unref(file);
    if (!info) return Error::make(takeError(gerr, "cannot read " + path));
    icon = g_file_info_get_icon(info);
    if (icon) g_object_ref(icon);
    g_object_unref(info);
    if (!icon) return Error::make("no icon for " + path);
  } else {
    char* base = g_path_get_basename(path.c_str());
    gboolean uncertain = FALSE;
    char* type = g_content_type_guess(base, nullptr, 0, &uncertain);
    g_free(base);
    // An uncertain guess from a name is the "unknown binary" type: the name
    // told nothing, and a generic picture would say no more than the UI's own.
    bool known = type && !uncertain;
    if (known) icon = g_content_type_get_icon(type);
    g_free(type);
    if (!icon) return Error::make("no file type is known for " + path);
  }
  auto png = drawIcon(icon, kIconSize);
  g_object_unref(icon);
  return png;
}

}  // namespace

std::string ExtractFileIcon(const std::string& location) {
  std::string p = stripIconIndex(location);
  if (p.empty()) return "";
  if (auto r = extractFromEntry(p, kIconSize); r.ok()) return dataUrl(r.value);
  for (bool byName : {false, true})
    if (auto r = extractViaShell(p, byName); r.ok()) return dataUrl(r.value);
  std::string ext = iconExtension(p, PathStyle::Posix);
  if (!ext.empty()) return ExtractIconForExtension(ext);
  return "";
}

std::string ExtractExeIcon(const std::string& location) {
  std::string p = stripIconIndex(location);
  if (p.empty()) return "";
  for (int size : {kExeIconSize, kIconSize})
    if (auto r = extractFromEntry(p, size); r.ok()) return dataUrl(r.value);
  for (bool byName : {false, true})
    if (auto r = extractViaShell(p, byName); r.ok()) return dataUrl(r.value);
  return "";
}

std::string ExtractIconForExtension(const std::string& ext) {
  if (auto r = extractViaShell("file." + ext, true); r.ok()) return dataUrl(r.value);
  return "";
}

void setIconRunner(IconRunner runner) {
  std::lock_guard lock(runnerMu);
  installedRunner() = std::move(runner);
}

}  // namespace kestrova::platform
