// Windows pieces of the drive list that tests reach directly.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/error.h"

namespace kestrova::platform::win {

// The drive roots (A:\ to Z:\, in that order) of the letters set in a
// logical-drive mask whose root answers `probe`; each letter that is present
// but does not answer (an empty card reader, a network drive that is gone)
// is logged and left out.
std::vector<std::string> drivesFromMask(unsigned long mask,
                                        const std::function<Error(const std::string&)>& probe);

// The folders of a KESTROVA_ROOTS value: separated by ";" here (a colon is
// part of a drive letter), empty pieces dropped.
std::vector<std::string> splitRoots(const std::string& value);

}  // namespace kestrova::platform::win
