#pragma once
// Stand-in for the Windows query of the current connection's proxy (WinINet per-connection
// options). On Linux the desktop hands the proxy to programs through the environment.

#include <string>

namespace kx::os {

// The proxy for the service's https traffic as "host:port", or "" when none is set.
// Reads https_proxy, HTTPS_PROXY, then http_proxy (the upper-case HTTP_PROXY is skipped, as
// libcurl does, because web servers let clients set it). A value may carry a scheme
// (http:// or https://), credentials and a trailing slash; only host and port are returned,
// the port defaulting to 80 (443 for https://). Other schemes (socks...) are not an HTTP
// proxy and give "".
std::string proxyFromEnvironment();

// The parsing alone, for one variable's value.
std::string proxyHostPort(const std::string &value);

} // namespace kx::os
