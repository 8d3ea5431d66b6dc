/*
 * Parses whole numbers and quotes strings for CSV and JSON output. parseInteger reads the text
 * once, accumulating into a 64-bit value with a range check at each digit. The two quoting
 * functions copy byte by byte, adding escapes.
 */
#include "Text.h"

#include "platform/Error.h"

#include <cstdio>

namespace platform {

std::int32_t parseInteger(std::string_view text) {
    // The lambda builds the error without throwing it, so each failure site throws its own copy.
    const auto invalid = [&] {
        std::string message = "'";
        message.append(text);
        message += "' is not a valid integer value";
        return Error(message);
    };
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < n && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    int base = 10;
    if (i < n && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        base = 16;
        ++i;
    }
    // Empty text, or only blanks, a sign or a prefix, fails here; trailing blanks fail as
    // non-digits.
    if (i >= n)
        throw invalid();
    long long value = 0;
    for (; i < n; ++i) {
        const char c = text[i];
        const int digit = c >= '0' && c <= '9'                 ? c - '0'
                          : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                               : -1;
        if (digit < 0)
            throw invalid();
        value = value * base + digit;
        if (value > 2147483648LL)
            throw invalid();
    }
    if (negative)
        value = -value;
    if (value > 2147483647LL)
        throw invalid();
    return static_cast<std::int32_t>(value);
}

std::string csvField(std::string_view s) {
    // With a quote: a"b becomes "a""b".
    if (s.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(s);
    std::string out = "\"";
    for (const char c : s) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string jsonString(std::string_view s) {
    std::string out = "\"";
    for (const unsigned char c : s) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

} // namespace platform
