/*
 * Two socket calls whose failures are not reported to the caller.
 */
#include "platform/net.h"

#include <sys/socket.h>

namespace kestrova::platform {

void AllowAddressReuse(std::intptr_t socket) {
  int yes = 1;
  ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
}

void ListenWithFullBacklog(std::intptr_t socket) {
  // On a socket already listening, this changes its backlog.
  if (socket >= 0) ::listen(static_cast<int>(socket), SOMAXCONN);
}

}  // namespace kestrova::platform
