#pragma once
// The transport policy of every libcurl transfer of the program: the service posts (KXNet),
// the upload engine and the object-storage client all set up their handles here, so that what
// the program trusts and where it lets a transfer go can be read and checked in one place.

#include <curl/curl.h>

#include <string>

namespace KX_Client::transport {

// libcurl's global set-up, once per process. Its global set-up is not safe to race with itself
// or with the first easy handle, and its clean-up is never run: the users live on their own
// threads until the program ends.
void initCurl();

// The CA file a transfer trusts: `configured` when it is set, else the file named by the
// environment variable KX_CA_FILE, else "" (the system store). The environment is read here
// and nowhere else, at each call, since a test rig points it at its own CA while the program
// runs.
std::string caFile(const std::string &configured);

// The security settings of one easy handle: only http and https (addresses come from
// configuration and replies, never file:// or the other schemes libcurl knows), no redirects,
// peer and host name verification always on, and the CA file when one is given.
void applySecurity(CURL *curl, const std::string &caFile);

// The proxy of one easy handle. "" means direct and is set as well, so that libcurl does not
// take a proxy from the environment by itself; tunnel asks for CONNECT for plain http too.
void applyProxy(CURL *curl, const std::string &proxy, bool tunnel = false);

} // namespace KX_Client::transport
