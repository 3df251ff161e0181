// A small PNG encoder for the shell icons: 8-bit RGBA, no interlacing, each
// row with filter type 0, the image data deflated by zlib.
#pragma once

#include <cstdint>
#include <string>

#include "core/error.h"

namespace kestrova::platform::win {

// `rgba` holds width * height pixels, top row first, four bytes each (red,
// green, blue, alpha, not premultiplied). Answers the PNG file's bytes.
Result<std::string> encodePng(int width, int height, const std::uint8_t* rgba);

}  // namespace kestrova::platform::win
