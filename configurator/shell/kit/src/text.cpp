/*
 * Converts between single-byte text and QString through one table for bytes 0x80 to 0x9F, with "?"
 * for characters that have no byte.
 */
#include "kit/text.h"

#include <array>

namespace tunedeck::kit {

namespace {

// The code points of bytes 0x80..0x9F; the rest are the same number as the byte.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Searches the table backwards: 0x0192 sits at index 3 and gives byte 0x83.
char toByte(char16_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
    for (size_t i = 0; i < kHigh.size(); ++i)
        if (kHigh[i] == c) return static_cast<char>(0x80 + i);
    return '?';
}

} // namespace

QString fromCp1252(std::string_view bytes) {
    QString text;
    text.resize(static_cast<qsizetype>(bytes.size()));
    QChar* out = text.data();
    // The loop variable is unsigned so that bytes from 0x80 up do not turn negative and miss the
    // table. Each byte gives one QChar, which is why the size can be set beforehand.
    for (unsigned char b : bytes) *out++ = QChar(b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : char16_t(b));
    return text;
}

std::string toCp1252(const QString& text) {
    std::string bytes;
    bytes.reserve(static_cast<size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            // One character outside the basic plane: one "?".
            ++i;
            bytes += '?';
            continue;
        }
        // A surrogate without its partner ends here and becomes "?" too.
        bytes += toByte(c.unicode());
    }
    return bytes;
}

} // namespace tunedeck::kit
