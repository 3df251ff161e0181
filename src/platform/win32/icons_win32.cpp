// Shell icons on Windows: the icon a program carries (ExtractIconExW) or the
// one the shell shows for a file or file type (SHGetFileInfoW), drawn into a
// 32-bit top-down bitmap and written as PNG. A classic icon drawn without
// alpha keeps its transparency through a marker colour that the icon never
// paints over: pixels still holding it after drawing are transparent.
#include "platform/win32/win.h"

#include <objbase.h>
#include <shellapi.h>

#include <cstring>
#include <vector>

#include "core/base64.h"
#include "core/icon_location.h"
#include "platform/icons.h"
#include "platform/win32/icons_win32.h"
#include "platform/win32/png_win32.h"
#include "platform/win32/com.h"
#include "platform/win32/wide.h"

namespace kestrova::platform {

namespace win {

std::vector<std::uint8_t> iconPixelsToRgba(const std::uint8_t* bgra, int size) {
  const size_t n = static_cast<size_t>(size) * static_cast<size_t>(size);
  bool hasAlpha = false;
  // A single non-zero alpha byte decides for the whole bitmap. Without this scan, a classic icon,
  // whose alpha bytes are all 0, would come out fully transparent.
  for (size_t i = 0; i < n && !hasAlpha; ++i) hasAlpha = bgra[i * 4 + 3] != 0;
  std::vector<std::uint8_t> out(n * 4);
  for (size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = bgra + i * 4;
    std::uint8_t* q = out.data() + i * 4;
    if (hasAlpha) {
      // Blue and red change places: the bytes 10, 20, 30, 128 become 30, 20, 10, 128. Pixels still
      // holding the marker have alpha 0 and so stay transparent here too.
      q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = p[3];
    } else if (p[0] == kMarker[0] && p[1] == kMarker[1] && p[2] == kMarker[2] && p[3] == kMarker[3]) {
      q[0] = q[1] = q[2] = q[3] = 0;
    } else {
      q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = 255;
    }
  }
  return out;
}

// Draws the icon scaled to size x size and encodes the result. The icon is only borrowed: callers
// destroy it themselves.
Result<std::string> hIconToPNG(HICON icon, int size) {
  if (!icon) return Error::make("null icon handle");
  ICONINFO ii{};
  if (GetIconInfo(icon, &ii)) {
    if (ii.hbmMask) DeleteObject(ii.hbmMask);
    if (ii.hbmColor) DeleteObject(ii.hbmColor);
  }
  HDC dc = CreateCompatibleDC(nullptr);
  if (!dc) return Error::make("CreateCompatibleDC failed");
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = size;
  bi.bmiHeader.biHeight = -size;  // top-down rows
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  // The pixel memory belongs to the bitmap, so it must be read before DeleteObject. Rows of 32-bit
  // pixels need no padding, which lets the loops treat it as one run of size * size pixels.
  HBITMAP bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bmp || !bits) {
    if (bmp) DeleteObject(bmp);
    DeleteDC(dc);
    return Error::make("CreateDIBSection failed");
  }
  HGDIOBJ old = SelectObject(dc, bmp);
  auto* px = static_cast<std::uint8_t*>(bits);
  const size_t n = static_cast<size_t>(size) * static_cast<size_t>(size);
  // The marker has to fill the bitmap before the drawing, since iconPixelsToRgba finds untouched
  // pixels by it.
  for (size_t i = 0; i < n; ++i) std::memcpy(px + i * 4, kMarker, 4);
  Result<std::string> out;
  if (!DrawIconEx(dc, 0, 0, icon, size, size, 0, nullptr, DI_NORMAL)) {
    out = Error::make("DrawIconEx failed");
  } else {
    // GDI may batch drawing calls; flushing makes sure the icon is in memory before the pixels are
    // read directly.
    GdiFlush();
    std::vector<std::uint8_t> rgba = iconPixelsToRgba(px, size);
    auto png = encodePng(size, size, rgba.data());
    out = png.ok() ? Result<std::string>(std::move(png.value)) : png.err.wrap("png encode: ");
  }
  // A bitmap cannot be deleted properly while it is selected into a device context, so the old one
  // goes back first.
  SelectObject(dc, old);
  DeleteObject(bmp);
  DeleteDC(dc);
  return out;
}

Result<std::string> extractFromExe(const std::string& path, int size) {
  auto w = widePath(path);
  if (!w.ok()) return w.err;
  HICON large = nullptr, small = nullptr;
  // Asks for the first icon of the file only, in its large and small form. Both handles are owned
  // here and are destroyed on every path below.
  UINT n = ExtractIconExW(w.value.c_str(), 0, &large, &small, 1);
  if (n == 0 || n == UINT_MAX) {
    if (large) DestroyIcon(large);
    if (small) DestroyIcon(small);
    return Error::make("ExtractIconEx failed or no icons found");
  }
  Result<std::string> out;
  // The large form is preferred because it loses less when drawn at the requested size; the small
  // one serves only when there is no large one.
  if (HICON icon = large ? large : small) out = hIconToPNG(icon, size);
  else out = Error::make("no valid icon handle");
  if (large) DestroyIcon(large);
  if (small) DestroyIcon(small);
  return out;
}

Result<std::string> extractViaShell(const std::string& path, bool useAttributes) {
  auto w = widePath(path);
  if (!w.ok()) return w.err;
  SHFILEINFOW info{};
  // With SHGFI_USEFILEATTRIBUTES the shell does not touch the file and answers from the name and
  // the given attributes, so the path need not exist. Without it, the real file is looked up.
  UINT flags = SHGFI_ICON | (useAttributes ? SHGFI_USEFILEATTRIBUTES : 0);
  DWORD attrs = useAttributes ? FILE_ATTRIBUTE_NORMAL : 0;
  if (!SHGetFileInfoW(w.value.c_str(), attrs, &info, sizeof info, flags))
    return Error::make("SHGetFileInfo failed for: " + path);
  if (!info.hIcon) return Error::make("null icon handle");
  auto out = hIconToPNG(info.hIcon, kIconSize);
  DestroyIcon(info.hIcon);
  return out;
}

}  // namespace win

namespace {

std::string dataUrl(const std::string& png) { return "data:image/png;base64," + encodeBase64(png); }

// The suffix must be given in lower case, since only the characters of s are folded.
bool endsWithNoCase(const std::string& s, const char* suffix) {
  size_t n = std::strlen(suffix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = s[s.size() - n + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != suffix[i]) return false;
  }
  return true;
}

// The extension of the last path element, without its dot, as written.
std::string extensionAsWritten(const std::string& p) {
  size_t start = p.find_last_of("/\\");
  start = start == std::string::npos ? 0 : start + 1;
  size_t dot = p.rfind('.');
  // A dot before the last separator belongs to a folder: in C:\a.b\file the dot is at 4 and the
  // name starts at 7, so there is no extension.
  if (dot == std::string::npos || dot < start) return "";
  return p.substr(dot + 1);
}

}  // namespace

// Goes from the most specific icon to the most general and returns the first that works; an empty
// string means that none did.
std::string ExtractFileIcon(const std::string& location) {
  std::string p = stripIconIndex(location);
  if (p.empty()) return "";
  win::ShellCall shell;
  if (endsWithNoCase(p, ".exe") || endsWithNoCase(p, ".lnk") || endsWithNoCase(p, ".dll") ||
      endsWithNoCase(p, ".url")) {
    if (auto png = win::extractFromExe(p, kIconSize); png.ok()) return dataUrl(png.value);
  }
  // The file itself is tried first, then its type by name alone, which can still give an icon when
  // the file is gone.
  for (bool attrs : {false, true})
    if (auto png = win::extractViaShell(p, attrs); png.ok()) return dataUrl(png.value);
  std::string ext = extensionAsWritten(p);
  if (!ext.empty()) return ExtractIconForExtension(ext);
  return "";
}

// Unlike ExtractFileIcon, tries the file's own icon whatever the extension, first at kExeIconSize
// and then at kIconSize, before it turns to the shell.
std::string ExtractExeIcon(const std::string& location) {
  std::string p = stripIconIndex(location);
  if (p.empty()) return "";
  win::ShellCall shell;
  for (int size : {kExeIconSize, kIconSize})
    if (auto png = win::extractFromExe(p, size); png.ok()) return dataUrl(png.value);
  for (bool attrs : {false, true})
    if (auto png = win::extractViaShell(p, attrs); png.ok()) return dataUrl(png.value);
  return "";
}

std::string ExtractIconForExtension(const std::string& ext) {
  win::ShellCall shell;
  // The file name is made up, as only its ending matters to the shell here: pdf, passed without a
  // dot, is looked up as file.pdf.
  if (auto png = win::extractViaShell("file." + ext, true); png.ok()) return dataUrl(png.value);
  return "";
}

}  // namespace kestrova::platform
