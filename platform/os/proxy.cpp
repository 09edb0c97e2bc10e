/*
 * Turns proxy environment values into "host:port". proxyHostPort trims the value and drops an http
 * or https scheme. It then drops everything after the authority, along with any credentials. Next
 * it splits the host from the port, keeping a bracketed IPv6 host with its brackets, and defaults
 * and range-checks the port. proxyFromEnvironment parses only the first non-empty variable of its
 * fixed list.
 */
#include "os/proxy.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace kx::os {

namespace {

std::string trimmed(const std::string &s)
{
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return std::string();
    const auto e = s.find_last_not_of(" \t\r\n");
    // Example: "  h:8080\n" gives b = 2 and e = 7, so substr(2, 6) is "h:8080".
    return s.substr(b, e - b + 1);
}

bool allDigits(const std::string &s)
{
    // An empty string fails here too, but proxyHostPort has already replaced an empty port with
    // the default.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

} // namespace

std::string proxyHostPort(const std::string &value)
{
    std::string v = trimmed(value);
    if (v.empty())
        return std::string();

    std::string defaultPort = "80";
    const auto schemeEnd = v.find("://");
    if (schemeEnd != std::string::npos) {
        std::string scheme = v.substr(0, schemeEnd);
        std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (scheme == "https")
            defaultPort = "443";
        else if (scheme != "http")
            return std::string();
        v = v.substr(schemeEnd + 3);
    }
    // Everything from the first '/', '?' or '#' on is not part of the authority.
    v = v.substr(0, v.find_first_of("/?#"));
    // Credentials are left out: the Windows setting this stands in for never holds any.
    const auto at = v.rfind('@');
    // rfind takes the last '@', so a password that itself holds '@' is dropped together with the
    // user name.
    if (at != std::string::npos)
        v = v.substr(at + 1);
    if (v.empty())
        return std::string();

    std::string host;
    std::string port;
    // Example: "[::1]:3128" gives host "[::1]" and port "3128"; "[::1]x" is refused.
    if (v.front() == '[') { // [IPv6]:port
        const auto close = v.find(']');
        if (close == std::string::npos)
            return std::string();
        host = v.substr(0, close + 1);
        const std::string rest = v.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return std::string();
            port = rest.substr(1);
        }
    } else {
        const auto colon = v.find(':');
        // A second colon stays in the port: "h:1:2" gives port "1:2", which the digit check
        // refuses.
        host = v.substr(0, colon);
        if (colon != std::string::npos)
            port = v.substr(colon + 1);
    }
    if (host.empty() || host == "[]")
        return std::string();
    if (port.empty())
        port = defaultPort;
    // Allowing at most five digits keeps stoi within int range before the range check. "99999" is
    // refused as above 65535, and "0" as below 1.
    if (!allDigits(port) || port.size() > 5 || std::stoi(port) < 1 || std::stoi(port) > 65535)
        return std::string();
    return host + ":" + port;
}

std::string proxyFromEnvironment()
{
    for (const char *name : {"https_proxy", "HTTPS_PROXY", "http_proxy"}) {
        const char *value = std::getenv(name);
        // The first set, non-empty variable decides even when its value parses to "". A socks
        // https_proxy therefore hides a usable http_proxy.
        if (value && *value)
            return proxyHostPort(value);
    }
    return std::string();
}

} // namespace kx::os
