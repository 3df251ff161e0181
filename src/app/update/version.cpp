// The running version, from the build's KESTROVA_VERSION (cmake/Version.cmake).
// Alone in its library, so that a program defining kCurrentVersion itself
// never links this definition.
#include "kestrova_version.h"

namespace kestrova {

extern const char kCurrentVersion[];  // as app/update/release.h declares it
const char kCurrentVersion[] = KESTROVA_VERSION;

}  // namespace kestrova
