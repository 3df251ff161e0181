// The steps of the Windows icon extraction, for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"
#include "platform/win32/win.h"

namespace kestrova::platform::win {

// Every pixel of the bitmap holds these bytes (blue 1, green 2, red 3, alpha
// 0) before the icon is drawn.
inline constexpr std::uint8_t kMarker[4] = {1, 2, 3, 0};

// A drawn size x size bitmap (blue, green, red, alpha) as RGBA: copied as it
// is when any pixel has alpha; otherwise the marker becomes transparent black
// and every other pixel opaque.
std::vector<std::uint8_t> iconPixelsToRgba(const std::uint8_t* bgra, int size);

Result<std::string> hIconToPNG(HICON icon, int size);
Result<std::string> extractFromExe(const std::string& path, int size);
Result<std::string> extractViaShell(const std::string& path, bool useAttributes);

}  // namespace kestrova::platform::win
