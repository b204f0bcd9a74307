/*
 * Turns UTF-16 text into UTF-8 for a terminal, a CSV field or a JSON string. encodeUtf16 reads the
 * bytes one code unit at a time, joins surrogate pairs and hands each code point to encodeOne.
 * encodeOne picks the quoting and escaping of its Escape form and writes through visible and utf8.
 * terminalSafe does the terminal escaping on a QString instead, while utf16Bytes and
 * csvNeedsQuotes serve writers that pass QString text on as bytes.
 */
#include "reporting/TextEscape.h"

#include <QtEndian>

namespace quorvex::reporting {

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "QString's UTF-16 is read as UTF-16LE");

namespace {

const char kHexDigits[] = "0123456789abcdef";

// "\n", "\r", "\t", or "\u" and four hex digits.
char *visible(char32_t c, char *out)
{
    *out++ = '\\';
    switch (c) {
    case u'\n':
        *out++ = 'n';
        return out;
    case u'\r':
        *out++ = 'r';
        return out;
    case u'\t':
        *out++ = 't';
        return out;
    default:
        break;
    }
    *out++ = 'u';
    for (int shift = 12; shift >= 0; shift -= 4)
        *out++ = kHexDigits[(c >> shift) & 0xF];
    return out;
}

char *utf8(char32_t c, char *out)
{
    if (c < 0x80) {
        *out++ = char(c);
    } else if (c < 0x800) {
        *out++ = char(0xC0 | c >> 6);
        *out++ = char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out++ = char(0xE0 | c >> 12);
        *out++ = char(0x80 | ((c >> 6) & 0x3F));
        *out++ = char(0x80 | (c & 0x3F));
    } else {
        *out++ = char(0xF0 | c >> 18);
        *out++ = char(0x80 | ((c >> 12) & 0x3F));
        *out++ = char(0x80 | ((c >> 6) & 0x3F));
        *out++ = char(0x80 | (c & 0x3F));
    }
    return out;
}

// One code unit (or pair) in the form `escape` asks for.
char *encodeOne(char32_t c, Escape escape, char *out)
{
    switch (escape) {
    case Escape::Terminal:
        return isTerminalUnsafe(c) ? visible(c, out) : utf8(c, out);
    case Escape::Csv:
        if (c == u'"')
            *out++ = '"';
        return utf8(c, out);
    case Escape::CsvTerminal:
        if (c == u'"')
            *out++ = '"';
        return isTerminalUnsafe(c) ? visible(c, out) : utf8(c, out);
    case Escape::Json:
    case Escape::JsonInCsv:
        // In a JSON string inside a CSV field a quote becomes a backslash and two quotes, so the
        // CSV reader undoes the doubling and the JSON reader then sees \".
        if (c == u'"' || c == u'\\') {
            *out++ = '\\';
            if (c == u'"' && escape == Escape::JsonInCsv)
                *out++ = '"';
            *out++ = char(c);
            return out;
        }
        return isTerminalUnsafe(c) ? visible(c, out) : utf8(c, out);
    }
    return out;
}

} // namespace

QString terminalSafe(QStringView text)
{
    qsizetype i = 0;
    // Most texts have nothing to escape and are returned as a plain copy without building a new
    // string.
    while (i < text.size() && !isTerminalUnsafe(text[i].unicode()))
        ++i;
    if (i == text.size())
        return text.toString();
    QString safe = text.left(i).toString();
    safe.reserve(text.size() + 16);
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (!isTerminalUnsafe(c)) {
            safe += QChar(c);
            continue;
        }
        char buf[6];
        const char *end = visible(c, buf);
        safe += QLatin1String(buf, end - buf);
    }
    return safe;
}

char *encodeUtf16(QByteArrayView utf16le, Escape escape, char *out)
{
    const auto *p = reinterpret_cast<const uchar *>(utf16le.data());
    const qsizetype n = utf16le.size() / 2;
    for (qsizetype i = 0; i < n; ++i) {
        // The bytes are combined by hand, low byte first, so the data need not be aligned to two
        // bytes.
        char32_t c = char32_t(p[2 * i]) | char32_t(p[2 * i + 1]) << 8;
        if (c < 0x80 && c >= 0x20 && c != u'"' && c != u'\\' && c != 0x7F) {
            *out++ = char(c); // the common case, the same in every form
            continue;
        }
        if (c >= 0xD800 && c <= 0xDFFF) {
            char32_t low = 0;
            if (c < 0xDC00 && i + 1 < n)
                low = char32_t(p[2 * i + 2]) | char32_t(p[2 * i + 3]) << 8;
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // A high surrogate followed by a low one joins into one code point: D83D DE00
                // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A low surrogate alone, or a high
                // one at the end or before anything else, gives U+FFFD.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            } else {
                c = 0xFFFD;
            }
        }
        out = encodeOne(c, escape, out);
    }
    return out;
}

QByteArrayView utf16Bytes(QStringView text)
{
    return QByteArrayView(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
}

bool csvNeedsQuotes(QByteArrayView utf16le)
{
    const auto *p = reinterpret_cast<const uchar *>(utf16le.data());
    // Only code units whose high byte is zero can be a comma, quote or line break; an odd last
    // byte is never read.
    for (qsizetype i = 0; i + 1 < utf16le.size(); i += 2) {
        if (p[i + 1] != 0)
            continue;
        const uchar c = p[i];
        if (c == ',' || c == '"' || c == '\n' || c == '\r')
            return true;
    }
    return false;
}

} // namespace quorvex::reporting
