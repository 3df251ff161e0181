#include <winsock2.h>

#include "platform/net.h"

namespace kestrova::platform {

void AllowAddressReuse(std::intptr_t socket) {
  // Windows binds a port whose old connections linger without any option;
  // SO_REUSEADDR there would let another socket take a live port over, so
  // the port is claimed exclusively instead.
  BOOL yes = TRUE;
  ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
               sizeof yes);
}

void ListenWithFullBacklog(std::intptr_t socket) {
  if (static_cast<SOCKET>(socket) != INVALID_SOCKET) ::listen(static_cast<SOCKET>(socket), SOMAXCONN);
}

}  // namespace kestrova::platform
