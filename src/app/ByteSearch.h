#pragma once

#include <QByteArray>
#include <QString>

namespace app {

// Log text is Windows-1252 bytes, any byte allowed.
// Bytes to UTF-16; a NUL shows as the visible symbol for NUL, so a binary
// byte never ends the text early.
QString decodeLogText(const char* data, qsizetype n);
// UTF-16 to bytes; false when a character has no byte.
bool encodeLogText(const QString& text, QByteArray* out);

// A text looked for in log bytes, with or without regard to case, at about
// the speed of memory.
class ByteSearch {
public:
    // False when the text is empty or has a character Windows-1252 lacks
    // (then it is nowhere).
    bool set(const QString& text, bool caseSensitive);
    // The text's length in bytes.
    qint64 length() const { return bytes_.size(); }
    // The first occurrence in [hay, hay + n), or nullptr.
    const char* in(const char* hay, qint64 n) const;
    // Whether the text starts at hay (which has length() bytes).
    bool at(const char* hay) const;

private:
    QByteArray bytes_; // folded to lower case when case does not matter
    bool caseSensitive_ = true;
    // The first and last bytes in both of their cases.
    char first_[2] = {0, 0};
    char last_[2] = {0, 0};
};

} // namespace app
