/*
 * Converts text between single-byte Windows-1252 and UTF-8. Both directions share one 32-entry
 * table for codes 0x80 to 0x9F, and every other code equals its character number. Decoding widens
 * each byte into one to three UTF-8 bytes. Encoding parses UTF-8 and looks each character back up,
 * writing '?' where that fails.
 */
#include "Cp1252.h"

#include <array>
#include <cstdint>

namespace platform {
namespace {

// Entry i is the character of code 0x80 + i; cp1252Code searches it linearly and returns 0x80 plus
// the index found.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Three bytes are enough, since every decoded character fits in 16 bits: 0x20AC becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t u) {
    if (u < 0x80) {
        out += static_cast<char>(u);
    } else if (u < 0x800) {
        out += static_cast<char>(0xC0 | (u >> 6));
        out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (u >> 12));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    }
}

} // namespace

std::string cp1252ToUtf8(std::string_view bytes) {
    std::string out;
    // An eighth extra for multi-byte characters is only a guess; more output just reallocates.
    out.reserve(bytes.size() + bytes.size() / 8);
    for (char ch : bytes)
        appendUtf8(out, cp1252Char(static_cast<unsigned char>(ch)));
    return out;
}

std::string utf8ToCp1252(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    const std::size_t n = utf8.size();
    while (i < n) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        char32_t u = 0;
        std::size_t len = 0;
        if (b < 0x80) {
            u = b;
            len = 1;
        } else if ((b & 0xE0) == 0xC0) {
            u = b & 0x1F;
            len = 2;
        } else if ((b & 0xF0) == 0xE0) {
            u = b & 0x0F;
            len = 3;
        } else if ((b & 0xF8) == 0xF0) {
            u = b & 0x07;
            len = 4;
        }
        // An unknown lead byte or a sequence running past the end fails; only one byte is then
        // consumed, so each bad byte yields one '?'.
        bool ok = len != 0 && i + len <= n;
        for (std::size_t k = 1; ok && k < len; ++k) {
            const auto c = static_cast<unsigned char>(utf8[i + k]);
            if ((c & 0xC0) != 0x80)
                ok = false;
            else
                u = (u << 6) | (c & 0x3F);
        }
        if (!ok) {
            out += '?';
            ++i;
            continue;
        }
        // A well-formed four-byte character also ends here and becomes '?'.
        const int code = cp1252Code(u);
        out += code < 0 ? '?' : static_cast<char>(code);
        i += len;
    }
    return out;
}

char16_t cp1252Char(unsigned char code) {
    // For example code 0x80 gives kHigh[0], 0x20AC.
    if (code >= 0x80 && code < 0xA0)
        return kHigh[code - 0x80];
    return code;
}

int cp1252Code(char32_t u) {
    // Characters 0x80 to 0x9F come back only through the table, which also holds the five control
    // characters.
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF))
        return static_cast<int>(u);
    for (std::size_t i = 0; i < kHigh.size(); ++i)
        if (kHigh[i] == u)
            return static_cast<int>(0x80 + i);
    return -1;
}

} // namespace platform
