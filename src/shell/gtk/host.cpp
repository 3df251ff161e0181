/*
 * Turns window operations called from any thread into tasks on the GTK main thread, and answers
 * queries about the window and the monitors. Each operation becomes a closure in the shared
 * MainQueue, which gets the window stored by attach() or does nothing once detach() has cleared
 * it. Queries take the same queue and wait, so they see the operations posted before them. Of the
 * window's state only alive_ is read on other threads; the pointers and the size stay on the main
 * thread.
 */
#include "shell/gtk/host.h"

#include <gdk/gdkx.h>

namespace kestrova::gtkshell {

namespace {

// Without a monitor the size stays at its default, which centre() takes as unknown and then leaves
// the window where it is.
ScreenSize areaOf(GdkMonitor* m) {
  ScreenSize s;
  if (!m) return s;
  GdkRectangle r;
  gdk_monitor_get_geometry(m, &r);
  s.width = r.width;
  s.height = r.height;
  s.originX = r.x;
  s.originY = r.y;
  return s;
}

GdkMonitor* primaryMonitor(GdkDisplay* d) {
  // A display may have no primary monitor set; monitor 0 then stands in, and null is left for a
  // display with no monitors.
  GdkMonitor* m = gdk_display_get_primary_monitor(d);
  if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
  return m;
}

}  // namespace

ScreenSize primaryMonitorArea() {
  GdkDisplay* d = gdk_display_get_default();
  return d ? areaOf(primaryMonitor(d)) : ScreenSize{};
}

ScreenSize pointerMonitorArea() {
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return {};
  // Only X11 reports the pointer's place on the whole desktop.
  if (GDK_IS_X11_DISPLAY(d)) {
    GdkSeat* seat = gdk_display_get_default_seat(d);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer) {
      int x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      if (GdkMonitor* m = gdk_display_get_monitor_at_point(d, x, y)) return areaOf(m);
    }
  }
  return areaOf(primaryMonitor(d));
}

void GtkWindowHost::attach(GtkWindow* window, GtkWidget* focus, int width, int height) {
  window_ = window;
  focus_ = focus;
  width_ = width;
  height_ = height;
  alive_ = true;
}

void GtkWindowHost::detach() {
  alive_ = false;
  window_ = nullptr;
  focus_ = nullptr;
}

bool GtkWindowHost::exists() { return alive_ && !queue_->closed(); }

// window_ is tested when the task runs, not when it is posted, so work still queued at detach()
// does nothing. The task holds a bare this, so the host must outlive its queued work.
void GtkWindowHost::run(std::function<void(GtkWindow*)> fn) {
  queue_->post([this, fn = std::move(fn)] {
    if (window_) fn(window_);
  });
}

void GtkWindowHost::show() {
  run([](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); });
}

void GtkWindowHost::hide() {
  run([](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
}

void GtkWindowHost::maximise() { run(gtk_window_maximize); }
void GtkWindowHost::unmaximise() { run(gtk_window_unmaximize); }
void GtkWindowHost::unminimise() { run(gtk_window_deiconify); }

void GtkWindowHost::setSize(int width, int height) {
  // The size is stored inside the task, so a centre() posted later computes with the new size.
  run([this, width, height](GtkWindow* w) {
    width_ = width;
    height_ = height;
    gtk_window_resize(w, width, height);
  });
}

void GtkWindowHost::setPosition(int x, int y) {
  run([x, y](GtkWindow* w) { gtk_window_move(w, x, y); });
}

void GtkWindowHost::centre() {
  run([this](GtkWindow* w) {
    ScreenSize s = primaryMonitorArea();
    if (s.width <= 0 || s.height <= 0) return;
    // The origin counts with several monitors: an 800 x 600 window on a 1920 x 1080 monitor at
    // (1920, 0) goes to x = 1920 + 560 = 2480, y = 240.
    gtk_window_move(w, s.originX + (s.width - width_) / 2, s.originY + (s.height - height_) / 2);
  });
}

void GtkWindowHost::setAlwaysOnTop(bool on) {
  run([on](GtkWindow* w) { gtk_window_set_keep_above(w, on); });
}

void GtkWindowHost::setDecorated(bool on) {
  run([on](GtkWindow* w) { gtk_window_set_decorated(w, on); });
}

void GtkWindowHost::present() {
  run([this](GtkWindow* w) {
    // A time stamp from the server makes the window manager treat this as a
    // request of the user's (the hotkey), not as focus stealing.
    guint32 when = GDK_CURRENT_TIME;
    // There is no GdkWindow before the widget is realized; GDK_CURRENT_TIME is then kept, as it is
    // off X11.
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
    if (gw && GDK_IS_X11_WINDOW(gw)) when = gdk_x11_get_server_time(gw);
    gtk_window_present_with_time(w, when);
    if (focus_) gtk_widget_grab_focus(focus_);
  });
}

bool GtkWindowHost::decorated() {
  auto v = queue_->ask<bool>([this] { return window_ ? gtk_window_get_decorated(window_) != FALSE : false; });
  return v.value_or(false);
}

ScreenSize GtkWindowHost::primaryScreenSize() {
  return queue_->ask<ScreenSize>([] { return primaryMonitorArea(); }).value_or(ScreenSize{});
}

ScreenSize GtkWindowHost::launcherScreen() {
  return queue_->ask<ScreenSize>([] { return pointerMonitorArea(); }).value_or(ScreenSize{});
}

bool GtkWindowHost::onScreen() {
  auto v = queue_->ask<bool>([this] { return window_ ? gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE : false; });
  return v.value_or(false);
}

}  // namespace kestrova::gtkshell
