// Base64 with the standard alphabet ("+", "/", "=" padding) into caller buffers.
#include <cstring>

#include "framekit.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The six-bit value of an alphabet character, or -1.
int SextetOf(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

}  // namespace

extern "C" {

int fk_base64_encode(const uint8_t* data, uint32_t length, char* out) {
    char* p = out;
    uint32_t i = 0;
    for (; i + 3 <= length; i += 3) {
        uint32_t group = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
        *p++ = kAlphabet[(group >> 18) & 63];
        *p++ = kAlphabet[(group >> 12) & 63];
        *p++ = kAlphabet[(group >> 6) & 63];
        *p++ = kAlphabet[group & 63];
    }
    if (length - i == 1) {
        uint32_t group = uint32_t{data[i]} << 16;
        *p++ = kAlphabet[(group >> 18) & 63];
        *p++ = kAlphabet[(group >> 12) & 63];
        *p++ = '=';
        *p++ = '=';
    } else if (length - i == 2) {
        uint32_t group = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8);
        *p++ = kAlphabet[(group >> 18) & 63];
        *p++ = kAlphabet[(group >> 12) & 63];
        *p++ = kAlphabet[(group >> 6) & 63];
        *p++ = '=';
    }
    *p = 0;
    return static_cast<int>(p - out);
}

int fk_base64_decode(const char* text, uint32_t length, uint8_t* out) {
    if (length % 4 != 0)
        return 0;
    uint32_t bits = 0;
    int pending = 0;  // bits gathered towards the next byte
    int count = 0;
    for (uint32_t i = 0; i < length; ++i) {
        char c = text[i];
        // Padding ends the text; a group cut short by it yields the bytes completed so far.
        if (c == '=')
            break;
        int sextet = SextetOf(c);
        if (sextet < 0)
            return 0;
        bits = (bits << 6) | static_cast<uint32_t>(sextet);
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            out[count++] = static_cast<uint8_t>(bits >> pending);
            bits &= (1u << pending) - 1;
        }
    }
    return count;
}

}  // extern "C"
