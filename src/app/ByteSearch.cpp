#include "ByteSearch.h"

#include "platform/Cp1252.h"

#include <array>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace app {
namespace {

const std::array<char16_t, 256>& table() {
    static const std::array<char16_t, 256> t = [] {
        std::array<char16_t, 256> a{};
        for (int i = 0; i < 256; ++i)
            a[static_cast<std::size_t>(i)] = platform::cp1252Char(static_cast<unsigned char>(i));
        a[0] = 0x2400;
        return a;
    }();
    return t;
}

// Windows-1252 bytes folded to lower case, for searches that ignore case.
const std::array<unsigned char, 256>& folded() {
    static const std::array<unsigned char, 256> f = [] {
        std::array<unsigned char, 256> a{};
        for (int i = 0; i < 256; ++i)
            a[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i);
        for (int i = 'A'; i <= 'Z'; ++i)
            a[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i + 32);
        for (int i = 0xC0; i <= 0xDE; ++i)
            if (i != 0xD7)
                a[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i + 32);
        a[0x8A] = 0x9A; // S caron
        a[0x8C] = 0x9C; // OE
        a[0x8E] = 0x9E; // Z caron
        a[0x9F] = 0xFF; // Y diaeresis
        return a;
    }();
    return f;
}

// The other case of a folded byte (itself when it has none).
char otherCase(char c) {
    const auto& f = folded();
    for (int b = 0; b < 256; ++b)
        if (b != static_cast<unsigned char>(c) &&
            f[static_cast<std::size_t>(b)] == static_cast<unsigned char>(c))
            return static_cast<char>(b);
    return c;
}

// The first place in hay, among the 16 the mask marks as having the first and
// last bytes, where the whole text is. Out of line: it is rarely called.
[[gnu::noinline]] const char* confirm(const char* hay, unsigned mask, const ByteSearch& text) {
    for (; mask != 0; mask &= mask - 1) {
        const char* at = hay + __builtin_ctz(mask);
        if (text.at(at))
            return at;
    }
    return nullptr;
}

} // namespace

QString decodeLogText(const char* data, qsizetype n) {
    const auto& t = table();
    QString out(n, Qt::Uninitialized);
    char16_t* dst = reinterpret_cast<char16_t*>(out.data());
    for (qsizetype i = 0; i < n; ++i)
        dst[i] = t[static_cast<unsigned char>(data[i])];
    return out;
}

bool encodeLogText(const QString& text, QByteArray* out) {
    out->clear();
    out->reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // NUL is shown as the symbol for NUL; a real NUL was never shown.
        const int byte = u == 0x2400 ? 0 : u == 0 ? -1 : platform::cp1252Code(u);
        if (byte < 0)
            return false;
        out->append(static_cast<char>(byte));
    }
    return true;
}

bool ByteSearch::set(const QString& text, bool caseSensitive) {
    caseSensitive_ = caseSensitive;
    if (!encodeLogText(text, &bytes_) || bytes_.isEmpty()) {
        bytes_.clear();
        return false;
    }
    if (!caseSensitive) {
        const auto& f = folded();
        for (char& c : bytes_)
            c = static_cast<char>(f[static_cast<unsigned char>(c)]);
    }
    first_[0] = bytes_.front();
    last_[0] = bytes_.back();
    first_[1] = caseSensitive ? first_[0] : otherCase(first_[0]);
    last_[1] = caseSensitive ? last_[0] : otherCase(last_[0]);
    return true;
}

bool ByteSearch::at(const char* hay) const {
    const qint64 k = bytes_.size();
    if (caseSensitive_)
        return std::memcmp(hay, bytes_.constData(), static_cast<std::size_t>(k)) == 0;
    const auto& f = folded();
    for (qint64 j = 0; j < k; ++j)
        if (f[static_cast<unsigned char>(hay[j])] != static_cast<unsigned char>(bytes_[j]))
            return false;
    return true;
}

// Places whose first and last bytes both match are compared whole, 64 places
// at a time: in log text the pair is rare, so this runs at about the speed
// of memory, whether case matters or not.
const char* ByteSearch::in(const char* hay, qint64 n) const {
    const qint64 k = bytes_.size();
    if (k == 0)
        return nullptr;
    qint64 i = 0;
#ifdef __SSE2__
    const __m128i first0 = _mm_set1_epi8(first_[0]);
    const __m128i first1 = _mm_set1_epi8(first_[1]);
    const __m128i last0 = _mm_set1_epi8(last_[0]);
    const __m128i last1 = _mm_set1_epi8(last_[1]);
    const auto candidates = [&](qint64 j) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + j));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + j + k - 1));
        return _mm_and_si128(_mm_or_si128(_mm_cmpeq_epi8(a, first0), _mm_cmpeq_epi8(a, first1)),
                             _mm_or_si128(_mm_cmpeq_epi8(b, last0), _mm_cmpeq_epi8(b, last1)));
    };
    for (; i + k - 1 + 64 <= n; i += 64) {
        const __m128i m0 = candidates(i);
        const __m128i m1 = candidates(i + 16);
        const __m128i m2 = candidates(i + 32);
        const __m128i m3 = candidates(i + 48);
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(m0, m1), _mm_or_si128(m2, m3))) == 0)
            continue;
        const __m128i parts[4] = {m0, m1, m2, m3};
        for (int q = 0; q < 4; ++q)
            if (const char* hit = confirm(
                    hay + i + 16 * q, static_cast<unsigned>(_mm_movemask_epi8(parts[q])), *this))
                return hit;
    }
#endif
    for (; i + k <= n; ++i)
        if (at(hay + i))
            return hay + i;
    return nullptr;
}

} // namespace app
