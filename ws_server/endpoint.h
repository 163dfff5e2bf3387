// Which endpoints the client connects to.
#pragma once

#include <string_view>

namespace ws_server {

// Network thread, before connecting: whether the client may connect to this api_url. False,
// with one error line, when it is not a ws:// or wss:// URL with a host; one warning line when
// it is a ws:// URL to a host that is not this machine, since the token would cross the
// network in clear.
bool check_endpoint(std::string_view endpoint);

} // namespace ws_server
