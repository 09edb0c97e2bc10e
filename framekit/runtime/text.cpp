// UTF-8 <-> wide text. wchar_t holds one code point on Linux (32 bits), so the conversion is our
// own and does not depend on the process locale.
#include <cstring>
#include <string>

#include "runtime/runtime.h"

namespace {

// Each decoded code point is stored in a single wchar_t, which only holds when wchar_t has 32
// bits.
static_assert(sizeof(wchar_t) == 4, "one wchar_t per code point");

bool IsContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Decodes strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool DecodeUtf8(const unsigned char* s, size_t n, std::u32string& out) {
    size_t i = 0;
    while (i < n) {
        unsigned char c = s[i];
        char32_t cp;
        size_t extra;
        // Lead bytes 0xC0 and 0xC1 fall to the error branch because they could only start overlong
        // two-byte forms; 0xF4 is the highest lead that can stay within U+10FFFF.
        if (c < 0x80) {
            cp = c;
            extra = 0;
        } else if (c >= 0xC2 && c <= 0xDF) {
            cp = c & 0x1F;
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            cp = c & 0x0F;
            extra = 2;
        } else if (c >= 0xF0 && c <= 0xF4) {
            cp = c & 0x07;
            extra = 3;
        } else {
            return false;
        }
        // Checks that extra bytes remain after the lead without computing i + extra; since i < n
        // this cannot wrap, e.g. a lone 0xE2 as the last byte gives 0 < 2 and fails.
        if (n - i - 1 < extra)
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            if (!IsContinuation(s[i + k]))
                return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Overlong three- and four-byte forms are caught after assembly, e.g. E0 80 80 assembles
        // to 0, below 0x800.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        out.push_back(cp);
        i += extra + 1;
    }
    return true;
}

// Rejects surrogates and values above U+10FFFF, which a 32-bit wchar_t can hold; the last branch
// covers U+10000 to U+10FFFF.
bool EncodeUtf8(const wchar_t* s, std::string& out) {
    for (; *s; ++s) {
        uint32_t cp = static_cast<uint32_t>(*s);
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return true;
}

}  // namespace

extern "C" {

wchar_t* fk_os_utf8_to_wcs(const char* text) {
    std::u32string units;
    if (text) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(text);
        size_t length = strlen(text);
        // A byte-order mark at the start is not part of the text.
        if (length >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
            bytes += 3;
            length -= 3;
        }
        // One malformed sequence empties the whole result rather than leaving a partial one.
        if (!DecodeUtf8(bytes, length, units))
            units.clear();
    }
    // The terminator is always written, so null or invalid input still returns an allocated empty
    // string that goes back through fk_free.
    auto* out = static_cast<wchar_t*>(fk_malloc((units.size() + 1) * sizeof(wchar_t)));
    for (size_t i = 0; i < units.size(); ++i)
        out[i] = static_cast<wchar_t>(units[i]);
    out[units.size()] = 0;
    return out;
}

char* fk_os_wcs_to_utf8(const wchar_t* text) {
    std::string bytes;
    if (text && !EncodeUtf8(text, bytes))
        bytes.clear();
    // size + 1 copies the terminator; a null or unencodable input still comes back as an allocated
    // empty string.
    return static_cast<char*>(fk_memdup(bytes.c_str(), bytes.size() + 1));
}

}  // extern "C"
