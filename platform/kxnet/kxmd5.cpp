#include "kxnet/kxmd5.h"

#include <openssl/evp.h>

namespace kx_crypt {

std::string MD5::md5Data(const std::string &data)
{
    return md5Data(data.data(), data.size());
}

std::string MD5::md5Data(const void *data, std::size_t size)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // EVP_Digest, because OpenSSL 3 deprecates the direct MD5 calls.
    if (EVP_Digest(data, size, digest, &len, EVP_md5(), nullptr) != 1)
        return std::string();
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 0x0f]);
    }
    return out;
}

} // namespace kx_crypt
