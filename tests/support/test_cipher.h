#pragma once
// The service's side of the body cipher: AES-256-GCM, key = SHA-256 of the key text, a random
// 12-byte nonce, text form = base64(nonce | cipher text | 16-byte tag). The client's bridge
// library does the same on its side; the two must agree byte for byte.

#include <string>

namespace kxtest {

// "" only when OpenSSL fails.
std::string encryptText(const std::string &plain, const std::string &keyText);

// False on bad base64, a short text, a wrong key or any tampering; *plain is left alone then.
bool decryptText(const std::string &text, const std::string &keyText, std::string *plain);

// Standard base64 with padding; decoding rejects anything else (other characters, wrong
// padding, line breaks).
std::string base64Encode(const std::string &bytes);
bool base64Decode(const std::string &text, std::string *bytes);

} // namespace kxtest
