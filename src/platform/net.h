// Socket options of the local services (the search service and browser
// mode), on the listening socket their HTTP library opened.
#pragma once

#include <cstdint>

namespace kestrova::platform {

// Lets a restarted service bind its port while connections of the previous
// one linger; never lets a second live service share the port.
void AllowAddressReuse(std::intptr_t socket);

// Listens again with the system's largest backlog, so a burst of new
// connections does not overflow a small one.
void ListenWithFullBacklog(std::intptr_t socket);

}  // namespace kestrova::platform
