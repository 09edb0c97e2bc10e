#include "kxnet/transport.h"

#include <cstdlib>
#include <mutex>

namespace KX_Client::transport {

void initCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string caFile(const std::string &configured)
{
    if (!configured.empty())
        return configured;
    const char *env = std::getenv("KX_CA_FILE");
    return env ? std::string(env) : std::string();
}

void applySecurity(CURL *curl, const std::string &caFile)
{
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
#else
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS, CURLPROTO_HTTP | CURLPROTO_HTTPS);
#endif
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
}

void applyProxy(CURL *curl, const std::string &proxy, bool tunnel)
{
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
    if (tunnel)
        curl_easy_setopt(curl, CURLOPT_HTTPPROXYTUNNEL, 1L);
}

} // namespace KX_Client::transport
