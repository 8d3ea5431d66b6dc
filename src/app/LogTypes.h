#pragma once

#include <QtGlobal>

#include <compare>

namespace app {

// A place in a log of one kind that does not mix with another by mistake: a
// line number is never taken for a byte offset, nor a byte offset for a
// column. Steps and distances are plain numbers.
template <class Kind> class Place {
public:
    constexpr Place() = default;
    constexpr explicit Place(qint64 value) : value_(value) {}
    // The place that means "none" (before the first).
    static constexpr Place none() { return Place(-1); }

    constexpr qint64 get() const { return value_; }
    constexpr bool valid() const { return value_ >= 0; }

    friend constexpr auto operator<=>(Place, Place) = default;

    constexpr Place& operator+=(qint64 n) {
        value_ += n;
        return *this;
    }
    constexpr Place& operator-=(qint64 n) {
        value_ -= n;
        return *this;
    }
    constexpr Place& operator++() { return *this += 1; }
    constexpr Place& operator--() { return *this -= 1; }
    friend constexpr Place operator+(Place p, qint64 n) { return p += n; }
    friend constexpr Place operator-(Place p, qint64 n) { return p -= n; }
    // How far apart two places are.
    friend constexpr qint64 operator-(Place a, Place b) { return a.value_ - b.value_; }

private:
    qint64 value_ = 0;
};

// The number of a line of a log, from 0.
using LineNumber = Place<struct LineNumberKind>;
// The place of a byte in a log file, from 0.
using FileOffset = Place<struct FileOffsetKind>;

} // namespace app
