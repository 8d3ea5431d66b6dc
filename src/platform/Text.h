#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Without leading and trailing blanks and control characters (every code
// of 32 or less), as the system trims names, values and settings.
inline std::string_view trimmed(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
        --e;
    return s.substr(b, e - b);
}

inline std::string trim(std::string_view s) {
    return std::string(trimmed(s));
}

// A count with its word: "1 máquina", "3 máquinas", "0 máquinas".
inline std::string counted(long long n, std::string_view one, std::string_view many) {
    std::string out = std::to_string(n);
    out += ' ';
    out += n == 1 ? one : many;
    return out;
}

// Equal but for the letter case of ASCII letters (names, keywords, types).
inline bool equalsNoCase(std::string_view a, std::string_view b) {
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

// `s` begins with `prefix`, letter case of ASCII letters aside.
inline bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && equalsNoCase(s.substr(0, prefix.size()), prefix);
}

// A whole number as the system reads one: blanks before it, a sign, "$" or
// "x" for hexadecimal, then digits within the 32-bit range. Anything else
// raises "'TEXT' is not a valid integer value".
std::int32_t parseInteger(std::string_view text);

// A message box shows at most this many characters of a message ...
inline constexpr std::size_t kShownMessageChars = 1000;
// ... and offers the whole of it up to this many (so do the tools).
inline constexpr std::size_t kWholeMessageChars = 1 << 20;

// UTF-8 `text` cut to `limit` characters (never inside one), followed by
// the count of those left out; unchanged when it fits.
inline std::string shortenedUtf8(std::string_view text, std::size_t limit) {
    const auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
    std::size_t chars = 0, cut = 0;
    while (cut < text.size() && chars < limit) {
        ++cut;
        while (cut < text.size() && continuation(text[cut]))
            ++cut;
        ++chars;
    }
    if (cut >= text.size())
        return std::string(text);
    std::size_t omitted = 0;
    for (std::size_t i = cut; i < text.size(); ++i)
        omitted += !continuation(text[i]);
    return std::string(text.substr(0, cut)) + "… (" + std::to_string(omitted) +
           " caracteres omitidos)";
}

// `s` as a JSON string literal, quotes included: quote, backslash and the
// control characters escaped, every other byte (UTF-8) as it is.
std::string jsonString(std::string_view s);

// A CSV field (RFC 4180): quoted, with its quotes doubled, when it holds a
// comma, a quote or a line break.
std::string csvField(std::string_view s);

} // namespace platform
