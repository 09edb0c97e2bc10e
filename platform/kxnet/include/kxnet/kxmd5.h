#pragma once
// MD5 text digest of the network library; the service signs every request with it and
// compares the result as text, so the letter case (lower) is part of the contract.

#include <cstddef>
#include <string>

namespace kx_crypt {

class MD5 {
public:
    // 32 lower-case hexadecimal characters.
    static std::string md5Data(const std::string &data);
    static std::string md5Data(const void *data, std::size_t size);
};

} // namespace kx_crypt
