// The launcher form of the main window: the pure parts that every desktop
// shares. The window is turned into a small borderless box, kept above every
// other window and placed near the top of the primary screen; leaving the
// form puts the frame the window had before back.
//
// The frame is kept in the style words of the Windows window manager (the
// desktop the program was first made for): a style with any caption bit is a
// framed window. Desktops that only know "decorated or not" map their flag
// onto these words (styleForFrame / frameOfStyle), so one piece of
// bookkeeping serves every desktop.
//
// `SetLauncherWindowMode` drives a `WindowHost` (app/window_host.h); the three
// App methods that use it (ShowLauncher, CloseLauncher, OpenFullApp) live in
// launcher.cpp beside it.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "core/error.h"

namespace kestrova {

class WindowHost;

inline constexpr int kLauncherWidth = 760;
inline constexpr int kLauncherHeight = 520;
inline constexpr int kLauncherMinTop = 80;

inline constexpr std::uint32_t kLauncherStyle = 0x96000000u;        // popup, visible, clip siblings/children
inline constexpr std::uint32_t kFallbackNormalStyle = 0x16CF0000u;  // overlapped window, visible, clip
inline constexpr std::uint32_t kCaptionMask = 0x00C00000u;

struct WindowPoint {
  int x = 0;
  int y = 0;
  bool operator==(const WindowPoint&) const = default;
};

// Top-left corner of a width x height launcher on a screenW x screenH screen:
// centred horizontally, a third of the free height from the top but never
// higher than 80 pixels. Integer division truncates toward zero, so a screen
// smaller than the launcher gives a negative x.
WindowPoint launcherPosition(int screenW, int screenH, int width, int height);

struct WindowStyle {
  std::uint32_t style = 0;
  std::uint32_t exStyle = 0;
  bool operator==(const WindowStyle&) const = default;
};

inline bool hasCaption(std::uint32_t style) { return (style & kCaptionMask) != 0; }
inline std::uint32_t styleForFrame(bool decorated) {
  return decorated ? kFallbackNormalStyle : kLauncherStyle;
}
inline bool frameOfStyle(std::uint32_t style) { return hasCaption(style); }

// Remembers the normal form's style while the window shows the launcher form.
// Once saved, a style is only replaced when the launcher form is entered again
// from a framed window, so entering twice in a row keeps the normal form.
// Safe to use from several threads; the last caller wins.
class LauncherStyles {
 public:
  // Entering the launcher form from `current`: saves it when it is framed.
  // Answers the style to set (the launcher style; the extended style stays).
  std::uint32_t enter(WindowStyle current);

  struct Restore {
    std::uint32_t style = 0;    // the saved style, or the fallback normal style
    bool setExStyle = false;    // true when a non-zero extended style was saved
    std::uint32_t exStyle = 0;  // the extended style to set back
  };
  // Leaving the launcher form: what to set back.
  Restore leave() const;

  std::optional<WindowStyle> saved() const;

 private:
  mutable std::mutex mu_;
  std::optional<WindowStyle> saved_;
};

// Turns the window into the launcher form (on) with the given size, or back
// into its normal form (off; width and height are ignored). Fails with "main
// window not found" when there is no window (null host, or a host whose
// window is gone).
Error SetLauncherWindowMode(WindowHost* host, bool on, int width, int height);

}  // namespace kestrova
