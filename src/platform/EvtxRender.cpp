/*
 * Turns the binary XML of EVTX event records into text. Helpers format typed substitution values,
 * UTF-16 and timestamps as UTF-8. A per-chunk parser tokenizes a record's fragments into flat Op
 * vectors, and an emitter instantiates templates with their values and drives a Sink. Names and
 * template definitions are cached by their chunk offset, so EvtxChunkParser::reset must be given a
 * chunk before decode is called on any record in it. XmlSink writes indented XML, FieldSink picks
 * out the classic fields into EvtxEventFields, and TeeSink feeds both from one walk. Damage
 * anywhere is thrown as Damage, and decode turns it into false plus a sentence naming it.
 */
#include "platform/EvtxRender.h"

#include "platform/Sid.h"

#include <QtEndian>

#include <charconv>
#include <cstdio>
#include <cstring>

namespace quorvex::platform {

namespace {

// Little-endian reads that check nothing themselves; the callers establish beforehand, through
// need, a size test or the chunk bounds, that the bytes lie inside the chunk or value.
quint16 rd16(const uchar *p)
{
    return qFromLittleEndian<quint16>(p);
}
quint32 rd32(const uchar *p)
{
    return qFromLittleEndian<quint32>(p);
}
quint64 rd64(const uchar *p)
{
    return qFromLittleEndian<quint64>(p);
}

// Deep enough for any real record (about ten levels), small enough for the stack.
constexpr int kMaxDepth = 64;

const char kHexUpper[] = "0123456789ABCDEF";

// Encodes one code point as UTF-8 in one to four bytes, chosen by its range. For example, U+00E9
// gives 0xC0 | (0xE9 >> 6) = 0xC3 and then 0x80 | (0xE9 & 0x3F) = 0xA9.
void appendCodePoint(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// One ASCII character, escaped for XML when asked. Control characters other than tab and line
// breaks are not allowed in XML at all, not even as references: they become U+FFFD.
void appendAsciiEscaped(std::string &out, char c, int escape)
{
    // escape 0 copies the character as is. 1 escapes &, < and > for element text. 2 also escapes
    // the double quote, as attribute values written between double quotes need. The
    // control-character rule applies at levels 1 and 2 only.
    if (escape) {
        switch (c) {
        case '&':
            out += "&amp;";
            return;
        case '<':
            out += "&lt;";
            return;
        case '>':
            out += "&gt;";
            return;
        case '"':
            if (escape == 2) {
                out += "&quot;";
                return;
            }
            break;
        default:
            if (uchar(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                out += "\xEF\xBF\xBD";
                return;
            }
        }
    }
    out += c;
}

// 24 bytes hold any 64-bit value: at most 20 digits, or 19 digits and a sign for the signed
// version below.
void appendUnsigned(std::string &out, quint64 v)
{
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void appendSigned(std::string &out, qint64 v)
{
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// std::to_chars writes lowercase digits without padding, so 255 becomes 0xff and 0 becomes 0x0.
void appendHex(std::string &out, quint64 v)
{
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, 16);
    out += "0x";
    out.append(buf, r.ptr);
}

// Digits are gathered lowest first into buf and written back reversed after the zero padding. A
// value wider than width is written whole, never cut: v = 7 with width 2 gives 07, and v = 12345
// with width 4 gives 12345.
void appendPadded(std::string &out, unsigned v, int width)
{
    char buf[12];
    int n = 0;
    do {
        buf[n++] = char('0' + v % 10);
        v /= 10;
    } while (v && n < 11);
    for (int i = n; i < width; ++i)
        out += '0';
    while (n)
        out += buf[--n];
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civilFromDays(qint64 z, qint64 &y, unsigned &m, unsigned &d)
{
    // Shifts the count to start at 0000-03-01 so that a leap day falls at the end of the year,
    // then splits it into 400-year eras of 146097 days. Tracing day 0: z = 719468, era 4, day of
    // era 135080, year of era 369, day of year 306, mp 10. That is day 1 of month 1, and year 1600
    // + 369 + 1 = 1970.
    z += 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = qint64(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

qint64 daysFromCivil(qint64 y, unsigned m, unsigned d)
{
    // The inverse of civilFromDays, using the same March-based year. 1970-01-01 gives year 1969,
    // era 4, day of era 135080, and 4 * 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + qint64(doe) - 719468;
}

constexpr quint64 kFiletimeUnixEpoch = 116444736000000000ull; // 1970-01-01 in 100 ns since 1601

void appendFiletime(std::string &out, quint64 ft)
{
    // Splits the FILETIME into whole seconds and 100 ns ticks, then moves the seconds to 1970 and
    // into days plus seconds of day. The fraction gets the seven tick digits plus 00, nine digits
    // in all: kFiletimeUnixEpoch + 1 prints 1970-01-01T00:00:00.000000100Z, and 0 prints
    // 1601-01-01T00:00:00.000000000Z.
    const quint64 secs = ft / 10000000ull;
    const unsigned ticks = unsigned(ft % 10000000ull);
    const qint64 unixSecs = qint64(secs) - qint64(kFiletimeUnixEpoch / 10000000ull);
    qint64 days = unixSecs / 86400;
    qint64 rem = unixSecs % 86400;
    // Division truncates toward zero, so a time before 1970 leaves a negative remainder. Borrowing
    // one day keeps rem in 0..86399, so -1 second becomes day -1 at second 86399.
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    qint64 y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    appendPadded(out, unsigned(y), 4);
    out += '-';
    appendPadded(out, m, 2);
    out += '-';
    appendPadded(out, d, 2);
    out += 'T';
    appendPadded(out, unsigned(rem / 3600), 2);
    out += ':';
    appendPadded(out, unsigned(rem / 60 % 60), 2);
    out += ':';
    appendPadded(out, unsigned(rem % 60), 2);
    out += '.';
    appendPadded(out, ticks, 7);
    out += "00Z";
}

void appendSystemtime(std::string &out, const uchar *p)
{
    // A SYSTEMTIME is eight little-endian 16-bit fields. The one at offset 4 is the weekday, which
    // the text leaves out, and milliseconds take three digits.
    appendPadded(out, rd16(p), 4);
    out += '-';
    appendPadded(out, rd16(p + 2), 2);
    out += '-';
    appendPadded(out, rd16(p + 6), 2);
    out += 'T';
    appendPadded(out, rd16(p + 8), 2);
    out += ':';
    appendPadded(out, rd16(p + 10), 2);
    out += ':';
    appendPadded(out, rd16(p + 12), 2);
    out += '.';
    appendPadded(out, rd16(p + 14), 3);
    out += 'Z';
}

void appendGuid(std::string &out, const uchar *p)
{
    // The first three fields are little-endian integers. The last eight bytes are written in their
    // stored order, with a dash after the second, all in uppercase inside braces: stored bytes 33
    // 22 11 00 begin the text with {00112233-.
    auto hexBytes = [&](quint64 v, int digits) {
        for (int i = digits - 1; i >= 0; --i)
            out += kHexUpper[(v >> (4 * i)) & 0xF];
    };
    out += '{';
    hexBytes(rd32(p), 8);
    out += '-';
    hexBytes(rd16(p + 4), 4);
    out += '-';
    hexBytes(rd16(p + 6), 4);
    out += '-';
    for (int i = 8; i < 16; ++i) {
        if (i == 10)
            out += '-';
        out += kHexUpper[p[i] >> 4];
        out += kHexUpper[p[i] & 0xF];
    }
    out += '}';
}

// A binary SID's length within size bytes, or 0 when it is not one.
quint32 sidLength(const uchar *p, quint32 size)
{
    if (size < 8)
        return 0;
    // p[1] is the count of sub-authorities. An 8-byte head (revision, count and a 6-byte
    // authority) is followed by 4 bytes for each, so a count of 5 needs 28 bytes. Bytes beyond n
    // are not part of the SID.
    const quint32 n = 8 + 4u * p[1];
    return n <= size ? n : 0;
}

void appendSid(std::string &out, const uchar *p, quint32 size)
{
    // A value that is not a SID is written as hex. The authority is a 48-bit big-endian number,
    // written in decimal below 2^32 and as 12 hex digits above. Sub-authorities are little-endian.
    // Bytes 01 01 00 00 00 00 00 05 12 00 00 00 give S-1-5-18.
    if (!sidLength(p, size)) {
        for (quint32 i = 0; i < size; ++i) {
            out += kHexUpper[p[i] >> 4];
            out += kHexUpper[p[i] & 0xF];
        }
        return;
    }
    quint64 auth = 0;
    for (int i = 2; i < 8; ++i)
        auth = (auth << 8) | p[i];
    out += "S-";
    appendUnsigned(out, p[0]);
    out += '-';
    if (auth < (1ull << 32)) {
        appendUnsigned(out, auth);
    } else {
        out += "0x";
        for (int i = 11; i >= 0; --i)
            out += kHexUpper[(auth >> (4 * i)) & 0xF];
    }
    for (int i = 0; i < p[1]; ++i) {
        out += '-';
        appendUnsigned(out, rd32(p + 8 + 4 * i));
    }
}

// Windows-1252 for 0x80–0x9F; Latin-1 elsewhere.
const char16_t kCp1252High[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                  0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

void appendAnsi(std::string &out, const uchar *p, quint32 size, int escape)
{
    // Trailing NUL bytes are dropped. Bytes below 0x80 go through the ASCII escaping, 0x80 to 0x9F
    // through the table, and 0xA0 to 0xFF stand for the code point of the same number, so 0xE9
    // becomes U+00E9.
    while (size && p[size - 1] == 0)
        --size;
    for (quint32 i = 0; i < size; ++i) {
        const uchar c = p[i];
        if (c < 0x80)
            appendAsciiEscaped(out, char(c), escape);
        else
            appendCodePoint(out, c < 0xA0 ? char32_t(kCp1252High[c - 0x80]) : char32_t(c));
    }
}

int fixedWidth(quint8 base, quint32 size)
{
    // The bytes one item of a fixed-size type takes. The types of variable size (strings, binary,
    // SID, null, BinXml and unknown ones) give 0, which callers read as having no fixed width.
    switch (base) {
    case EvtxType::Int8:
    case EvtxType::UInt8:
        return 1;
    case EvtxType::Int16:
    case EvtxType::UInt16:
        return 2;
    case EvtxType::Int32:
    case EvtxType::UInt32:
    case EvtxType::Real32:
    case EvtxType::HexInt32:
    case EvtxType::Bool:
        return 4;
    case EvtxType::Int64:
    case EvtxType::UInt64:
    case EvtxType::Real64:
    case EvtxType::HexInt64:
    case EvtxType::FileTime:
        return 8;
    case EvtxType::Guid:
    case EvtxType::SysTime:
        return 16;
    case EvtxType::SizeT: // its width is the writer's pointer size, which the file does not say
        // A 16-byte SizeT array is read as two 8-byte items, and a 12-byte one as three 4-byte
        // items. A 4-byte scalar is 4 wide.
        return size % 8 == 0 ? 8 : 4;
    default:
        return 0;
    }
}

void appendScalar(std::string &out, quint8 type, const uchar *p, quint32 size, int escape)
{
    // A fixed-size type shorter than its width is shown as hex rather than read past its end: a
    // UInt32 given the 2 bytes AB CD prints ABCD.
    const int width = fixedWidth(type, size);
    if (width && size < quint32(width)) {
        // A fixed-size value too short for its type: shown as its bytes.
        for (quint32 i = 0; i < size; ++i) {
            out += kHexUpper[p[i] >> 4];
            out += kHexUpper[p[i] & 0xF];
        }
        return;
    }
    switch (type) {
    case EvtxType::Null:
        return;
    case EvtxType::String: {
        // size / 2 drops an odd trailing byte, and the loop trims trailing NUL units, so a stored
        // terminator does not become U+FFFD or a NUL byte in the text.
        std::size_t units = size / 2;
        while (units && p[2 * units - 2] == 0 && p[2 * units - 1] == 0)
            --units;
        appendUtf16AsUtf8(out, p, units, escape);
        return;
    }
    case EvtxType::AnsiString:
        appendAnsi(out, p, size, escape);
        return;
    case EvtxType::Int8:
        appendSigned(out, qint8(p[0]));
        return;
    case EvtxType::UInt8:
        appendUnsigned(out, p[0]);
        return;
    case EvtxType::Int16:
        appendSigned(out, qint16(rd16(p)));
        return;
    case EvtxType::UInt16:
        appendUnsigned(out, rd16(p));
        return;
    case EvtxType::Int32:
        appendSigned(out, qint32(rd32(p)));
        return;
    case EvtxType::UInt32:
        appendUnsigned(out, rd32(p));
        return;
    case EvtxType::Int64:
        appendSigned(out, qint64(rd64(p)));
        return;
    case EvtxType::UInt64:
        appendUnsigned(out, rd64(p));
        return;
    case EvtxType::Real32: {
        float f;
        std::memcpy(&f, p, 4);
        char buf[64];
        // std::to_chars without a precision writes the shortest form that reads back as the same
        // value.
        const auto r = std::to_chars(buf, buf + sizeof buf, f);
        out.append(buf, r.ptr);
        return;
    }
    case EvtxType::Real64: {
        double f;
        std::memcpy(&f, p, 8);
        char buf[64];
        const auto r = std::to_chars(buf, buf + sizeof buf, f);
        out.append(buf, r.ptr);
        return;
    }
    case EvtxType::Bool:
        // Any nonzero 32-bit value is true.
        out += rd32(p) ? "true" : "false";
        return;
    case EvtxType::Guid:
        appendGuid(out, p);
        return;
    case EvtxType::SizeT:
        appendHex(out, width == 8 ? rd64(p) : rd32(p));
        return;
    case EvtxType::HexInt32:
        appendHex(out, rd32(p));
        return;
    case EvtxType::HexInt64:
        appendHex(out, rd64(p));
        return;
    case EvtxType::FileTime:
        appendFiletime(out, rd64(p));
        return;
    case EvtxType::SysTime:
        appendSystemtime(out, p);
        return;
    case EvtxType::Sid:
        appendSid(out, p, size);
        return;
    // Binary and any type not handled above are written as two uppercase hex digits per byte.
    default: // Binary and anything unknown: its bytes in hex
        out.reserve(out.size() + 2 * size);
        for (quint32 i = 0; i < size; ++i) {
            out += kHexUpper[p[i] >> 4];
            out += kHexUpper[p[i] & 0xF];
        }
        return;
    }
}

// Calls f(pointer, size) for each item of an array value.
template <typename F> void forEachItem(quint8 type, const uchar *p, quint32 size, F &&f)
{
    // The array flag is dropped to find the item type. UTF-16 strings end at each NUL unit and
    // ANSI strings at each NUL byte, so two NULs in a row give an empty item and an unterminated
    // tail still counts. SIDs lie back to back until one does not parse. Fixed types are cut into
    // strides, and a partial last item is dropped. Bytes 41 00 00 00 42 00 00 00 as a String array
    // give the items A and B; 5 bytes of UInt16 give two items.
    const quint8 base = type & 0x7F;
    if (base == EvtxType::String) {
        quint32 start = 0;
        for (quint32 i = 0; i + 1 < size; i += 2) {
            if (p[i] == 0 && p[i + 1] == 0) {
                f(p + start, i - start);
                start = i + 2;
            }
        }
        // & ~1u keeps the tail's byte count even, dropping an odd last byte.
        if (start + 1 < size)
            f(p + start, (size - start) & ~1u);
        return;
    }
    if (base == EvtxType::AnsiString) {
        quint32 start = 0;
        for (quint32 i = 0; i < size; ++i) {
            if (p[i] == 0) {
                f(p + start, i - start);
                start = i + 1;
            }
        }
        if (start < size)
            f(p + start, size - start);
        return;
    }
    if (base == EvtxType::Sid) {
        quint32 at = 0;
        while (at < size) {
            // A SID that does not fit the remaining bytes stops the walk; the items before it have
            // already been passed to f.
            const quint32 n = sidLength(p + at, size - at);
            if (!n)
                return;
            f(p + at, n);
            at += n;
        }
        return;
    }
    const int width = fixedWidth(base, size);
    if (!width)
        return;
    // The test at + width <= size stops before a partial item.
    for (quint32 at = 0; at + quint32(width) <= size; at += quint32(width))
        f(p + at, quint32(width));
}

} // namespace

// Decodes little-endian UTF-16 units, pairing surrogates and turning a lone one into U+FFFD, and
// escapes at the same levels as appendAsciiEscaped. buf is flushed whenever fewer than 8 bytes
// remain, which covers the most one unit can add: six bytes for &quot; or four for a paired
// character.
void appendUtf16AsUtf8(std::string &out, const uchar *p, std::size_t units, int escape)
{
    // Through a small buffer: appending character by character costs more than the decoding.
    char buf[512];
    std::size_t n = 0;
    auto put = [&](const char *text, std::size_t size) {
        std::memcpy(buf + n, text, size);
        n += size;
    };
    for (std::size_t i = 0; i < units; ++i) {
        if (n > sizeof buf - 8) {
            out.append(buf, n);
            n = 0;
        }
        char32_t c = rd16(p + 2 * i);
        if (c < 0x80) {
            if (escape && (c < 0x20 || c == '&' || c == '<' || c == '>' || c == '"')) {
                switch (c) {
                case '&':
                    put("&amp;", 5);
                    break;
                case '<':
                    put("&lt;", 4);
                    break;
                case '>':
                    put("&gt;", 4);
                    break;
                case '"':
                    if (escape == 2)
                        put("&quot;", 6);
                    else
                        buf[n++] = '"';
                    break;
                default:
                    if (c == '\t' || c == '\n' || c == '\r')
                        buf[n++] = char(c);
                    else
                        put("\xEF\xBF\xBD", 3);
                }
            } else {
                buf[n++] = char(c);
            }
            continue;
        }
        // A high surrogate followed by a low one forms one code point and consumes both units:
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high surrogate at the end,
        // or before anything else, becomes U+FFFD, and the next unit is decoded on its own.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units) {
            const char32_t lo = rd16(p + 2 * i + 2);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
                ++i;
            } else {
                c = 0xFFFD;
            }
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // A low surrogate with no high one before it.
            c = 0xFFFD;
        }
        if (c < 0x800) {
            buf[n++] = char(0xC0 | (c >> 6));
            buf[n++] = char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            buf[n++] = char(0xE0 | (c >> 12));
            buf[n++] = char(0x80 | ((c >> 6) & 0x3F));
            buf[n++] = char(0x80 | (c & 0x3F));
        } else {
            buf[n++] = char(0xF0 | (c >> 18));
            buf[n++] = char(0x80 | ((c >> 12) & 0x3F));
            buf[n++] = char(0x80 | ((c >> 6) & 0x3F));
            buf[n++] = char(0x80 | (c & 0x3F));
        }
    }
    out.append(buf, n);
}

void appendEvtxValueText(std::string &out, quint8 type, const uchar *data, quint32 size, int escape)
{
    // An array type (flag 0x80 on a nonzero base) is written as its items joined by ", ", each
    // formatted as a scalar of the base type. A UInt16 array of bytes 01 00 02 00 gives 1, 2. The
    // bare flag 0x80 falls to the scalar path, where an unknown type prints as hex.
    if ((type & EvtxType::Array) && type != EvtxType::Array) {
        bool first = true;
        forEachItem(type, data, size, [&](const uchar *p, quint32 n) {
            if (!first)
                out += ", ";
            first = false;
            appendScalar(out, type & 0x7F, p, n, escape);
        });
        return;
    }
    appendScalar(out, type, data, size, escape);
}

QString evtxValueText(quint8 type, const uchar *data, quint32 size)
{
    // Formats into a UTF-8 std::string, at the escape level the declaration gives by default, and
    // converts to QString once.
    std::string s;
    appendEvtxValueText(s, type, data, size);
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

std::string evtxFiletimeText(quint64 filetime)
{
    std::string s;
    appendFiletime(s, filetime);
    return s;
}

// ---- the parser

namespace {

// Element and attribute names the classic fields are taken from.
enum Tag : quint8 {
    TagOther,
    TagEvent,
    TagSystem,
    TagProvider,
    TagEventID,
    TagVersion,
    TagLevel,
    TagTask,
    TagOpcode,
    TagKeywords,
    TagTimeCreated,
    TagEventRecordID,
    TagExecution,
    TagChannel,
    TagComputer,
    TagSecurity,
    TagEventData,
    TagUserData,
    TagData,
    TagBinary,
    TagName,
    TagGuid,
    TagEventSourceName,
    TagQualifiers,
    TagSystemTime,
    TagUserID,
    TagProcessID,
    TagThreadID,
    TagXmlns,
};

struct KnownTag
{
    const char *text;
    Tag tag;
};
// nameIndex matches names against this table by exact, case-sensitive comparison of the decoded
// UTF-8 text. Any other name is TagOther, except that names starting with xmlns: are tagged
// TagXmlns as well.
const KnownTag kTags[] = {
    {"Event", TagEvent},
    {"System", TagSystem},
    {"Provider", TagProvider},
    {"EventID", TagEventID},
    {"Version", TagVersion},
    {"Level", TagLevel},
    {"Task", TagTask},
    {"Opcode", TagOpcode},
    {"Keywords", TagKeywords},
    {"TimeCreated", TagTimeCreated},
    {"EventRecordID", TagEventRecordID},
    {"Execution", TagExecution},
    {"Channel", TagChannel},
    {"Computer", TagComputer},
    {"Security", TagSecurity},
    {"EventData", TagEventData},
    {"UserData", TagUserData},
    {"Data", TagData},
    {"Binary", TagBinary},
    {"Name", TagName},
    {"Guid", TagGuid},
    {"EventSourceName", TagEventSourceName},
    {"Qualifiers", TagQualifiers},
    {"SystemTime", TagSystemTime},
    {"UserID", TagUserID},
    {"ProcessID", TagProcessID},
    {"ThreadID", TagThreadID},
    {"xmlns", TagXmlns},
};

// The text lives in the shared nameText arena and is addressed by offset, not by pointer, because
// the arena grows as names are added and may move.
struct Name
{
    quint32 textBegin = 0; // in the name arena, UTF-8
    quint32 textSize = 0;
    Tag tag = TagOther;
};

enum OpKind : quint8 {
    OpElement,
    OpAttribute,
    OpText,
    OpSub,
    OpCharRef,
    OpEntity,
    OpCData,
    OpPI,
    OpTemplate
};

// One parsed token. Element: name, index = dependency id, a = index past its subtree,
// b = number of attributes (their ops follow it, then its content). Attribute: name, a = index
// past its value parts. Text/CData: a = chunk offset, b = characters. Sub: index, type, optional.
// CharRef: index = the character. Entity: name. PI: name = target, a/b = data. Template:
// a = template slot, b = chunk offset of its value count.
struct Op
{
    OpKind kind;
    quint8 type = 0;
    bool optional = false;
    // 0xFFFF means the element has no dependency id: elements outside a template never read one,
    // and emitElement skips the null test for them.
    quint16 index = 0xFFFF;
    quint32 name = 0;
    quint32 a = 0;
    quint32 b = 0;
};

struct Template
{
    // parsing is set while the definition's own fragment is being parsed, so a template reached
    // again from inside itself is caught instead of recursing without end. end lets an instance
    // skip a definition stored inline after it.
    bool parsing = false;
    quint32 end = 0; // chunk offset just past the definition
    std::vector<Op> ops;
};

struct Value
{
    // One substitution value of a template instance: its type from the descriptor, and the chunk
    // offset and size of its bytes.
    quint8 type;
    quint32 offset;
    quint32 size;
};

struct Values
{
    // Indexed by a substitution's index. n = 0 outside any template, where every substitution
    // counts as absent and writes nothing.
    const Value *v = nullptr;
    quint32 n = 0;
    bool templated = false; // inside a template instance: the substitution rules apply
};

// A piece of text handed to a sink: literal UTF-16 text, a typed value, a character or entity
// reference, CDATA or a processing instruction.
struct Piece
{
    OpKind kind; // OpText, OpSub (a value), OpCharRef, OpEntity, OpCData, OpPI
    quint8 type = 0;
    // data points into the chunk, so a Piece is only good while that chunk is the parser's current
    // one.
    const uchar *data = nullptr;
    quint32 size = 0; // bytes for values, characters for text
    quint32 name = 0;
    quint16 character = 0;
};

struct Damage
{
    // what is a static sentence. at is a chunk offset, 0 when none is known, in which case decode
    // adds no offset to the text.
    const char *what;
    quint32 at;
};

[[noreturn]] void damaged(const char *what, quint32 at)
{
    // Parsing and emitting unwind through this exception to decode, which catches it. templateSlot
    // catches it only to drop its cache entry, then throws it on.
    throw Damage{what, at};
}

// Receives a record as a stream of calls. First startElement, then every attribute of that
// element, each given all its value parts at once. Then come content pieces and nested elements in
// document order, and finally endElement.
class Sink
{
public:
    virtual ~Sink() = default;
    virtual void startElement(quint32 name) = 0;
    virtual void attribute(quint32 name, const Piece *pieces, std::size_t count) = 0;
    virtual void content(const Piece &piece) = 0;
    virtual void endElement() = 0;
};

} // namespace

// The state of one chunk: c is its 64 KiB base, and the name and template caches hold what the
// chunk's records have defined so far. It also keeps per-depth scratch vectors that survive from
// chunk to chunk, so decoding allocates little.
struct EvtxChunkParser::Impl
{
    const uchar *c = nullptr;

    // One entry per chunk offset, -1 when no name was read there, which makes a lookup
    // constant-time. nameOffsets lists the entries set, so reset clears only those rather than all
    // 65536.
    std::vector<qint32> nameAt = std::vector<qint32>(kEvtxChunkSize, -1);
    std::vector<quint32> nameOffsets;
    std::vector<Name> names;
    std::string nameText;

    std::vector<qint32> templateAt = std::vector<qint32>(kEvtxChunkSize, -1);
    std::vector<quint32> templateOffsets;
    // Template objects are kept across chunks and reused, with templateCount counting those in use
    // for this chunk. They sit behind unique_ptr because templateSlot holds a reference to one
    // while parsing its body, and that parse may add templates and grow this vector.
    std::vector<std::unique_ptr<Template>> templates;
    std::size_t templateCount = 0;

    // One op vector and one value vector per nesting depth, so a nested BinXml fragment or
    // template instance never overwrites the ops or values of a level still being emitted. The
    // depth checks keep every index used at or below kMaxDepth.
    std::vector<std::vector<Op>> opStack = std::vector<std::vector<Op>>(kMaxDepth + 2);
    std::vector<std::vector<Value>> valueStack = std::vector<std::vector<Value>>(kMaxDepth + 2);
    // Reused for each attribute; its contents are only valid during the sink.attribute call.
    std::vector<Piece> attrPieces;

    void reset(const uchar *chunk)
    {
        // Names and templates are keyed by offsets into the previous chunk, so they must be
        // dropped before any record of the new chunk is decoded. Template objects and their op
        // vectors stay allocated.
        c = chunk;
        for (quint32 off : nameOffsets)
            nameAt[off] = -1;
        nameOffsets.clear();
        names.clear();
        nameText.clear();
        for (quint32 off : templateOffsets)
            templateAt[off] = -1;
        templateOffsets.clear();
        templateCount = 0;
    }

    std::string_view nameView(quint32 i) const
    {
        return std::string_view(nameText.data() + names[i].textBegin, names[i].textSize);
    }

    static void need(quint64 p, quint64 n, quint64 end, const char *what)
    {
        // The sum is 64-bit, so a large n cannot wrap around and pass the test. p is passed on as
        // the place of the damage.
        if (p + n > end)
            damaged(what, quint32(p));
    }

    quint32 nameIndex(quint32 off)
    {
        // A name entry has its UTF-16 character count at offset 6 and its characters from offset
        // 8, followed by a 2-byte terminator. This test keeps the count readable. off = 0xFFF6 is
        // the last offset allowed: its count sits at 0xFFFC and, with no characters, its
        // terminator at 0xFFFE.
        if (off > kEvtxChunkSize - 10)
            damaged("a name lies outside the chunk", off);
        const qint32 known = nameAt[off];
        // A name is decoded once per chunk, however many records refer to it.
        if (known >= 0)
            return quint32(known);
        const quint32 chars = rd16(c + off + 6);
        if (quint64(off) + 8 + 2ull * chars + 2 > kEvtxChunkSize)
            damaged("a name runs past the end of the chunk", off);
        Name n;
        n.textBegin = quint32(nameText.size());
        appendUtf16AsUtf8(nameText, c + off + 8, chars);
        n.textSize = quint32(nameText.size()) - n.textBegin;
        const std::string_view text(nameText.data() + n.textBegin, n.textSize);
        for (const KnownTag &t : kTags) {
            if (text == t.text) {
                n.tag = t.tag;
                break;
            }
        }
        // Prefixed namespace declarations count as TagXmlns too, so FieldSink can leave them out
        // of the UserData strings.
        if (n.tag == TagOther && text.substr(0, 6) == "xmlns:")
            n.tag = TagXmlns;
        names.push_back(n);
        nameAt[off] = qint32(names.size() - 1);
        nameOffsets.push_back(off);
        return quint32(names.size() - 1);
    }

    // A name reference at p; a name stored right after it is skipped.
    quint32 nameRef(quint32 &p, quint32 end)
    {
        // Returns the name's index and moves p past the 4-byte reference. When the referenced
        // offset equals the position right after the reference, the name is stored inline, and p
        // also skips its 8-byte head, 2 bytes per character and the 2-byte terminator. A reference
        // at 0x300 holding 0x304, naming a 5-character name, ends at 0x304 + 20 = 0x318.
        need(p, 4, end, "a name reference runs past the end of the record");
        const quint32 off = rd32(c + p);
        p += 4;
        const quint32 index = nameIndex(off);
        if (off == p) {
            const quint64 skip = 8 + 2ull * rd16(c + off + 6) + 2;
            need(p, skip, end, "a name runs past the end of the record");
            p += quint32(skip);
        }
        return index;
    }

    quint32 parseFragment(quint32 p, quint32 end, bool inTemplate, std::vector<Op> &ops, int depth)
    {
        // Tokens: 0x00 ends the fragment and is consumed; 0x0F is a 4-byte fragment header and is
        // skipped; 0x0C is a template instance; 0x01 or 0x41 is an element; 0x0A is a processing
        // instruction. Anything else is damage. Reaching end without a 0x00 returns end.
        if (depth > kMaxDepth)
            damaged("the binary XML is nested too deeply", p);
        while (p < end) {
            const uchar tok = c[p];
            if (tok == 0x00)
                return p + 1;
            if (tok == 0x0F) {
                need(p, 4, end, "a fragment header runs past the end of the record");
                p += 4;
            } else if (tok == 0x0C) {
                p = parseTemplateInstance(p, end, ops, depth + 1);
            } else if ((tok & 0xBF) == 0x01) {
                p = parseElement(p, end, inTemplate, ops, depth + 1);
            } else if (tok == 0x0A) {
                p = parsePI(p, end, ops);
            } else {
                damaged("an unexpected token stands in the binary XML", p);
            }
        }
        return p;
    }

    quint32 parsePI(quint32 p, quint32 end, std::vector<Op> &ops)
    {
        // Skips the 0x0A token and reads the target name. When a 0x0B token follows, it also reads
        // the character count and the UTF-16 data, whose chunk offset and length the Op keeps.
        ++p;
        Op op{OpPI};
        op.name = nameRef(p, end);
        if (p < end && c[p] == 0x0B) {
            need(p, 3, end, "a processing instruction runs past the end of the record");
            const quint32 chars = rd16(c + p + 1);
            need(p, 3 + 2ull * chars, end, "a processing instruction runs past the end of the record");
            op.a = p + 3;
            op.b = chars;
            p += 3 + 2 * chars;
        }
        ops.push_back(op);
        return p;
    }

    // Layout: the token, a 2-byte dependency id (in templates only), a 4-byte size, the name, an
    // optional attribute list, then 0x03 for an empty element or 0x02 followed by content up to
    // 0x04.
    quint32 parseElement(quint32 p, quint32 end, bool inTemplate, std::vector<Op> &ops, int depth)
    {
        if (depth > kMaxDepth)
            damaged("the binary XML is nested too deeply", p);
        const uchar tok = c[p++];
        Op el{OpElement};
        if (inTemplate) {
            need(p, 2, end, "an element runs past the end of the record");
            el.index = rd16(c + p);
            p += 2;
        }
        need(p, 4, end, "an element runs past the end of the record");
        p += 4; // its size: the tokens say where it ends
        el.name = nameRef(p, end);
        // The element is pushed first and later filled in through its index at, not through a
        // reference, because the recursive calls push more ops and may move the vector.
        const std::size_t at = ops.size();
        ops.push_back(el);
        quint32 attributes = 0;
        if (tok & 0x40) {
            need(p, 4, end, "an attribute list runs past the end of the record");
            // listEnd is computed in 64 bits and checked against end. Attributes are read while
            // the tokens are 0x06 or 0x46 and lie before listEnd, and p continues from where the
            // last attribute stopped.
            const quint64 listEnd = quint64(p) + 4 + rd32(c + p);
            p += 4;
            if (listEnd > end)
                damaged("an attribute list runs past the end of the record", p);
            while (p < listEnd && (c[p] & 0xBF) == 0x06) {
                ++p;
                Op attr{OpAttribute};
                attr.name = nameRef(p, end);
                const std::size_t ai = ops.size();
                ops.push_back(attr);
                p = parseCharData(p, end, true, ops);
                // The attribute's a points past its value parts, which is where the next attribute
                // begins; emitElement and emitAttributes step through the attributes by it.
                ops[ai].a = quint32(ops.size());
                ++attributes;
            }
        }
        ops[at].b = attributes;
        need(p, 1, end, "an element is not closed");
        const uchar close = c[p++];
        if (close == 0x03) {
            // An empty element's subtree is just its own op and its attributes, so a is the
            // current size.
            ops[at].a = quint32(ops.size());
            return p;
        }
        if (close != 0x02)
            damaged("an element start is not closed", p - 1);
        for (;;) {
            need(p, 1, end, "an element is not closed");
            const uchar t = c[p];
            const uchar base = t & 0xBF;
            if (t == 0x04) {
                ++p;
                break;
            }
            if (base == 0x01)
                p = parseElement(p, end, inTemplate, ops, depth + 1);
            else if (t == 0x0A)
                p = parsePI(p, end, ops);
            else if (t == 0x0C)
                p = parseTemplateInstance(p, end, ops, depth + 1);
            else if (base == 0x05 || base == 0x07 || base == 0x08 || base == 0x09 || t == 0x0D || t == 0x0E)
                p = parseCharData(p, end, false, ops);
            else
                damaged("an unexpected token stands in an element's content", p);
        }
        ops[at].a = quint32(ops.size());
        return p;
    }

    quint32 parseCharData(quint32 p, quint32 end, bool attribute, std::vector<Op> &ops)
    {
        // Collects a run of character tokens and returns at the first other token, leaving that
        // token to the caller. In an attribute value, a CDATA token ends the run.
        while (p < end) {
            const uchar t = c[p];
            const uchar base = t & 0xBF;
            if (base == 0x05) {
                need(p, 4, end, "a text runs past the end of the record");
                // A text token must carry the UTF-16 string type in its second byte; its character
                // count at offset 2 is then checked against end.
                if (c[p + 1] != EvtxType::String)
                    damaged("a text is not a string", p);
                const quint32 chars = rd16(c + p + 2);
                need(p, 4 + 2ull * chars, end, "a text runs past the end of the record");
                Op op{OpText};
                op.a = p + 4;
                op.b = chars;
                ops.push_back(op);
                p += 4 + 2 * chars;
            } else if (t == 0x0D || t == 0x0E) {
                need(p, 4, end, "a substitution runs past the end of the record");
                Op op{OpSub};
                // A substitution token holds a 2-byte value index, then the expected type. 0x0E
                // marks it optional, so an element or attribute holding it is dropped when the
                // value is null.
                op.index = rd16(c + p + 1);
                op.type = c[p + 3];
                op.optional = t == 0x0E;
                ops.push_back(op);
                p += 4;
            } else if (base == 0x08) {
                need(p, 3, end, "a character reference runs past the end of the record");
                Op op{OpCharRef};
                op.index = rd16(c + p + 1);
                ops.push_back(op);
                p += 3;
            } else if (base == 0x09) {
                ++p;
                Op op{OpEntity};
                op.name = nameRef(p, end);
                ops.push_back(op);
            } else if (base == 0x07 && !attribute) {
                need(p, 3, end, "a CDATA section runs past the end of the record");
                const quint32 chars = rd16(c + p + 1);
                need(p, 3 + 2ull * chars, end, "a CDATA section runs past the end of the record");
                Op op{OpCData};
                op.a = p + 3;
                op.b = chars;
                ops.push_back(op);
                p += 3 + 2 * chars;
            } else {
                break;
            }
        }
        return p;
    }

    quint32 templateSlot(quint32 defOff, int depth)
    {
        // The definition has its body size at offset 20 and its body from offset 24; this test
        // keeps the size readable.
        if (quint64(defOff) + 24 > kEvtxChunkSize)
            damaged("a template definition lies outside the chunk", defOff);
        const qint32 known = templateAt[defOff];
        if (known >= 0) {
            // A cached definition that is still being parsed has reached itself, and continuing
            // would recurse without end.
            if (templates[std::size_t(known)]->parsing)
                damaged("a template refers to itself", defOff);
            return quint32(known);
        }
        const quint32 size = rd32(c + defOff + 20);
        const quint64 body = quint64(defOff) + 24;
        if (body + size > kEvtxChunkSize)
            damaged("a template definition runs past the end of the chunk", defOff);
        // Slots are handed out in order within the chunk. Template objects from earlier chunks are
        // reused, with their ops cleared.
        if (templateCount == templates.size())
            templates.push_back(std::make_unique<Template>());
        const std::size_t slot = templateCount++;
        Template &t = *templates[slot];
        t.ops.clear();
        t.parsing = true;
        t.end = quint32(body + size);
        templateAt[defOff] = qint32(slot);
        templateOffsets.push_back(defOff);
        try {
            parseFragment(quint32(body), quint32(body + size), true, t.ops, depth + 1);
        } catch (...) {
            // nothing of a damaged template stays cached
            templateAt[defOff] = -1;
            t.parsing = false;
            // Only the last slot handed out can be given back without disturbing the slots after
            // it.
            if (slot + 1 == templateCount)
                --templateCount;
            throw;
        }
        t.parsing = false;
        return quint32(slot);
    }

    quint32 parseTemplateInstance(quint32 p, quint32 end, std::vector<Op> &ops, int depth)
    {
        if (depth > kMaxDepth)
            damaged("the binary XML is nested too deeply", p);
        // Instance layout: a 10-byte head with the definition offset at byte 6, then the
        // definition itself when stored inline, a 4-byte value count, count descriptors of 4 bytes
        // (a 2-byte size, then the type at byte 2), and finally the value bytes.
        need(p, 10, end, "a template instance runs past the end of the record");
        const quint32 defOff = rd32(c + p + 6);
        p += 10;
        const quint32 slot = templateSlot(defOff, depth);
        if (defOff == p) {
            // For an inline definition, p jumps to the definition's end. templateSlot checked that
            // end only against the chunk, hence the test against the record's end here.
            p = templates[slot]->end;
            if (p > end)
                damaged("a template definition runs past the end of the record", defOff);
        }
        need(p, 4, end, "the substitution values run past the end of the record");
        const quint32 count = rd32(c + p);
        Op op{OpTemplate};
        op.a = slot;
        op.b = p;
        p += 4;
        // 4ull * count keeps a huge count from wrapping. Example: count 2 with sizes 8 and 4 needs
        // 8 descriptor bytes and then 12 value bytes, so the instance ends 24 bytes after the
        // count's offset.
        need(p, 4ull * count, end, "the substitution value list runs past the end of the record");
        quint64 total = 0;
        for (quint32 i = 0; i < count; ++i)
            total += rd16(c + p + 4 * i);
        p += 4 * count;
        need(p, total, end, "the substitution values run past the end of the record");
        // The values are not decoded now. The Op keeps the count's offset, and emitTemplate reads
        // the descriptors again when it instantiates the template.
        ops.push_back(op);
        return quint32(p + total);
    }

    // ---- instantiation

    void emit(const std::vector<Op> &ops, std::size_t i, std::size_t end, Values vals, Sink &sink, int depth)
    {
        // Emits the ops in [i, end): an element together with its subtree in one step, other
        // content one op at a time. An attribute op met here is skipped whole by its a.
        while (i < end) {
            const Op &op = ops[i];
            if (op.kind == OpElement) {
                i = emitElement(ops, i, vals, sink, depth + 1);
            } else if (op.kind == OpAttribute) {
                i = op.a;
            } else {
                emitContent(op, vals, sink, depth);
                ++i;
            }
        }
    }

    void emitTemplate(const Op &op, Sink &sink, int depth)
    {
        // Reads the descriptors that parseTemplateInstance checked, builds the value list in this
        // depth's vector, and emits the definition's ops with the substitution rules on.
        if (depth > kMaxDepth)
            damaged("the binary XML is nested too deeply", op.b);
        const quint32 count = rd32(c + op.b);
        std::vector<Value> &vs = valueStack[std::size_t(depth)];
        vs.resize(count);
        quint32 at = op.b + 4 + 4 * count;
        for (quint32 k = 0; k < count; ++k) {
            const uchar *spec = c + op.b + 4 + 4 * k;
            // A descriptor holds the size in its first 2 bytes and the type in its third. The
            // values follow the descriptors back to back, so their offsets are running sums.
            vs[k] = Value{spec[2], at, rd16(spec)};
            at += rd16(spec);
        }
        const Template &t = *templates[op.a];
        emit(t.ops, 0, t.ops.size(), Values{vs.data(), count, true}, sink, depth + 1);
    }

    bool isNullAt(Values vals, quint16 index) const
    {
        // An index past the instance's values counts as null.
        return index >= vals.n || vals.v[index].type == EvtxType::Null;
    }

    std::size_t emitElement(const std::vector<Op> &ops, std::size_t i, Values vals, Sink &sink, int depth)
    {
        // The damage is reported at offset 0, since an Op does not keep its chunk position.
        if (depth > kMaxDepth)
            damaged("the binary XML is nested too deeply", 0);
        const Op &el = ops[i];
        const std::size_t endI = el.a;
        std::size_t first = i + 1;
        // Each attribute's a points to the next attribute, so after el.b steps first is the
        // element's first content op.
        for (quint32 k = 0; k < el.b; ++k)
            first = ops[first].a;
        if (vals.templated) {
            // Inside a template, an element whose dependency id names a Null value is left out
            // together with its subtree.
            if (el.index != 0xFFFF && el.index < vals.n && vals.v[el.index].type == EvtxType::Null)
                return endI;
            // An optional substitution that is null or missing directly in this element's content
            // drops the element too. The loop jumps over child subtrees, so only direct content is
            // tested.
            for (std::size_t k = first; k < endI; k = ops[k].kind == OpElement ? ops[k].a : k + 1) {
                if (ops[k].kind == OpSub && ops[k].optional && isNullAt(vals, ops[k].index))
                    return endI;
            }
            // When the content is exactly one substitution whose value is an array, the element is
            // written once per item with the same attributes. For example, <Data>%1</Data> with a
            // UInt32 array of three values gives three Data elements.
            if (first + 1 == endI && ops[first].kind == OpSub && ops[first].index < vals.n) {
                const Value &v = vals.v[ops[first].index];
                if ((v.type & EvtxType::Array) && v.type != EvtxType::Array) {
                    // an element whose content is one array stands once per item
                    forEachItem(v.type, c + v.offset, v.size, [&](const uchar *p, quint32 n) {
                        sink.startElement(el.name);
                        emitAttributes(ops, i + 1, el.b, vals, sink);
                        Piece piece{OpSub, quint8(v.type & 0x7F), p, n};
                        sink.content(piece);
                        sink.endElement();
                    });
                    return endI;
                }
            }
        }
        sink.startElement(el.name);
        emitAttributes(ops, i + 1, el.b, vals, sink);
        for (std::size_t k = first; k < endI;) {
            const Op &op = ops[k];
            if (op.kind == OpElement) {
                k = emitElement(ops, k, vals, sink, depth + 1);
            } else {
                emitContent(op, vals, sink, depth);
                ++k;
            }
        }
        sink.endElement();
        return endI;
    }

    void emitAttributes(const std::vector<Op> &ops, std::size_t at, quint32 count, Values vals, Sink &sink)
    {
        // Builds each attribute's value parts. An optional substitution that is null or missing
        // drops the whole attribute, while a missing, Null or BinXml value just adds nothing.
        for (quint32 k = 0; k < count; ++k) {
            const Op &attr = ops[at];
            const std::size_t partsEnd = attr.a;
            bool dropped = false;
            attrPieces.clear();
            for (std::size_t j = at + 1; j < partsEnd; ++j) {
                const Op &part = ops[j];
                if (part.kind == OpSub) {
                    if (part.optional && isNullAt(vals, part.index)) {
                        dropped = true;
                        break;
                    }
                    if (part.index >= vals.n)
                        continue;
                    const Value &v = vals.v[part.index];
                    if (v.type == EvtxType::BinXml || v.type == EvtxType::Null)
                        continue;
                    attrPieces.push_back(Piece{OpSub, v.type, c + v.offset, v.size});
                } else {
                    attrPieces.push_back(pieceOf(part));
                }
            }
            if (!dropped)
                sink.attribute(attr.name, attrPieces.data(), attrPieces.size());
            at = partsEnd;
        }
    }

    Piece pieceOf(const Op &op) const
    {
        // A substitution op gets only its kind here: substitutions need the instance's values, so
        // the callers build their pieces.
        Piece p{op.kind};
        switch (op.kind) {
        case OpText:
        case OpCData:
            p.data = c + op.a;
            p.size = op.b;
            break;
        case OpCharRef:
            p.character = op.index;
            break;
        case OpEntity:
            p.name = op.name;
            break;
        case OpPI:
            p.name = op.name;
            p.data = c + op.a;
            p.size = op.b;
            break;
        default:
            break;
        }
        return p;
    }

    void emitContent(const Op &op, Values vals, Sink &sink, int depth)
    {
        // A nested template instance starts a new value scope one level deeper.
        if (op.kind == OpTemplate) {
            emitTemplate(op, sink, depth + 1);
            return;
        }
        if (op.kind != OpSub) {
            sink.content(pieceOf(op));
            return;
        }
        // A missing or Null value writes nothing.
        if (op.index >= vals.n)
            return;
        const Value &v = vals.v[op.index];
        if (v.type == EvtxType::Null)
            return;
        // A BinXml value is a fragment of its own. It is parsed now into the next depth's op
        // vector and emitted with no values; its own template instances bring their values.
        if (v.type == EvtxType::BinXml) {
            if (depth + 1 > kMaxDepth)
                damaged("the binary XML is nested too deeply", v.offset);
            std::vector<Op> &ops = opStack[std::size_t(depth + 1)];
            ops.clear();
            parseFragment(v.offset, v.offset + v.size, false, ops, depth + 1);
            emit(ops, 0, ops.size(), Values{}, sink, depth + 1);
            return;
        }
        sink.content(Piece{OpSub, v.type, c + v.offset, v.size});
    }

    // ---- pieces as text

    void appendPiece(std::string &out, const Piece &p, int escape) const
    {
        // escape 0, used by FieldSink, gives plain text: a character reference becomes its
        // character, the five predefined entities become their characters, other entities stay as
        // &name;, CDATA is its bare text and a processing instruction writes nothing. Levels 1 and
        // 2, used by XmlSink, keep references as &#n; and &name;, wrap CDATA and write
        // instructions as <?target data?>.
        switch (p.kind) {
        case OpText:
            appendUtf16AsUtf8(out, p.data, p.size, escape);
            break;
        case OpSub:
            appendEvtxValueText(out, p.type, p.data, p.size, escape);
            break;
        case OpCharRef:
            if (escape) {
                out += "&#";
                appendUnsigned(out, p.character);
                out += ';';
            } else {
                appendCodePoint(out, p.character);
            }
            break;
        case OpEntity: {
            const std::string_view n = nameView(p.name);
            if (escape) {
                out += '&';
                out += n;
                out += ';';
            } else if (n == "amp") {
                out += '&';
            } else if (n == "lt") {
                out += '<';
            } else if (n == "gt") {
                out += '>';
            } else if (n == "quot") {
                out += '"';
            } else if (n == "apos") {
                out += '\'';
            } else {
                out += '&';
                out += n;
                out += ';';
            }
            break;
        }
        case OpCData:
            if (escape)
                out += "<![CDATA[";
            appendUtf16AsUtf8(out, p.data, p.size);
            if (escape)
                out += "]]>";
            break;
        case OpPI:
            if (escape) {
                out += "<?";
                out += nameView(p.name);
                out += ' ';
                appendUtf16AsUtf8(out, p.data, p.size);
                out += "?>";
            }
            break;
        default:
            break;
        }
    }
};

namespace {

// Writes XML: no declaration, two spaces per level, text content inline, <x/> when empty.
class XmlSink final : public Sink
{
public:
    // Each open element has a Frame whose state records what follows its start tag, which decides
    // between <x/>, inline text and children on their own lines. Text is escaped at level 1 and
    // attribute values at level 2. A nested <A><B/></A> comes out as <A>, a newline, two spaces
    // and <B/>, then a newline and </A>.
    XmlSink(const EvtxChunkParser::Impl &parser, std::string &out)
        : m_parser(parser)
        , m_out(out)
    {}

    void startElement(quint32 name) override
    {
        // A child closes its parent's start tag if it is still open and puts the parent in the
        // children state, so the parent's end tag goes on its own line.
        if (!m_stack.empty()) {
            Frame &f = m_stack.back();
            if (f.state == 0)
                m_out += '>';
            f.state = 2;
        }
        // Only the first element of the output gets no line break before it.
        if (!m_out.empty()) {
            m_out += '\n';
            m_out.append(2 * m_stack.size(), ' ');
        }
        m_out += '<';
        m_out += m_parser.nameView(name);
        m_stack.push_back(Frame{name, 0});
    }

    void attribute(quint32 name, const Piece *pieces, std::size_t count) override
    {
        const std::size_t mark = m_out.size();
        m_out += ' ';
        m_out += m_parser.nameView(name);
        m_out += "=\"";
        const std::size_t value = m_out.size();
        for (std::size_t i = 0; i < count; ++i)
            m_parser.appendPiece(m_out, pieces[i], 2);
        // An attribute whose parts produced no text is cut back to mark, leaving the start tag as
        // it was.
        if (m_out.size() == value)
            m_out.resize(mark); // an empty attribute is not written
        else
            m_out += '"';
    }

    void content(const Piece &piece) override
    {
        // Content outside any element is appended as is, with no line break.
        if (m_stack.empty()) {
            m_parser.appendPiece(m_out, piece, 1);
            return;
        }
        Frame &f = m_stack.back();
        const std::size_t mark = m_out.size();
        if (f.state == 0)
            m_out += '>';
        else if (f.state == 2) {
            m_out += '\n';
            m_out.append(2 * m_stack.size(), ' ');
        }
        const std::size_t text = m_out.size();
        m_parser.appendPiece(m_out, piece, 1);
        // A piece that wrote nothing also takes back the > or line break written for it, so an
        // element whose only value is an empty string stays <x/>.
        if (m_out.size() == text)
            m_out.resize(mark);
        else if (f.state == 0)
            f.state = 1;
    }

    void endElement() override
    {
        const Frame f = m_stack.back();
        m_stack.pop_back();
        // State 0 means nothing followed the start tag, so the element is closed as empty. In
        // state 2 the end tag goes on a new line at the element's own indentation, which is the
        // stack size after the pop.
        if (f.state == 0) {
            m_out += "/>";
            return;
        }
        if (f.state == 2) {
            m_out += '\n';
            m_out.append(2 * m_stack.size(), ' ');
        }
        m_out += "</";
        m_out += m_parser.nameView(f.name);
        m_out += '>';
    }

private:
    struct Frame
    {
        quint32 name;
        int state; // 0 start tag open, 1 text written, 2 child elements written
    };
    const EvtxChunkParser::Impl &m_parser;
    std::string &m_out;
    std::vector<Frame> m_stack;
};

bool isInteger(quint8 type)
{
    // The types that numeric fields read as integers directly: Int8 through UInt64, the two hex
    // types and SizeT. Reals and text go through parseNumber.
    return (type >= EvtxType::Int8 && type <= EvtxType::UInt64) || type == EvtxType::HexInt32 ||
           type == EvtxType::HexInt64 || type == EvtxType::SizeT;
}

quint64 integerOf(quint8 type, const uchar *p, quint32 size)
{
    // Returns the raw bits, zero-extended even for signed types, so an Int8 of 0xFF gives 255. A
    // value shorter than its type gives 0.
    switch (type) {
    case EvtxType::Int8:
    case EvtxType::UInt8:
        return size >= 1 ? p[0] : 0;
    case EvtxType::Int16:
    case EvtxType::UInt16:
        return size >= 2 ? rd16(p) : 0;
    case EvtxType::Int32:
    case EvtxType::UInt32:
    case EvtxType::HexInt32:
        return size >= 4 ? rd32(p) : 0;
    case EvtxType::SizeT:
        return size >= 8 ? rd64(p) : size >= 4 ? rd32(p) : 0;
    default:
        return size >= 8 ? rd64(p) : 0;
    }
}

quint64 parseNumber(std::string_view s)
{
    // Skips leading whitespace and reads decimal, or hex after a 0x prefix. from_chars stops at
    // the first character it cannot use and leaves v at 0 when nothing parses or the value
    // overflows: " 0x10" gives 16, "4624" gives 4624 and "-1" gives 0.
    while (!s.empty() && (s.front() == ' ' || s.front() == '\n' || s.front() == '\t' || s.front() == '\r'))
        s.remove_prefix(1);
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        base = 16;
    }
    quint64 v = 0;
    std::from_chars(s.data(), s.data() + s.size(), v, base);
    return v;
}

// "2024-01-02T03:04:05.1234567Z" (any number of fraction digits) to a FILETIME; 0 when unreadable.
quint64 parseIsoTime(std::string_view s)
{
    // Reads six fixed-width digit fields, stepping one character past each for its separator,
    // which is not compared. Fraction digits are read only when a '.' comes right after the
    // seconds. The first seven are kept and padded to seven, so ".5" gives 5000000 ticks, and
    // 1970-01-01T00:00:00.5Z gives kFiletimeUnixEpoch + 5000000.
    int f[6] = {};
    const int lens[6] = {4, 2, 2, 2, 2, 2};
    std::size_t at = 0;
    for (int i = 0; i < 6; ++i) {
        if (at + lens[i] > s.size())
            return 0;
        for (int k = 0; k < lens[i]; ++k) {
            const char ch = s[at + k];
            if (ch < '0' || ch > '9')
                return 0;
            f[i] = f[i] * 10 + (ch - '0');
        }
        at += lens[i] + 1;
    }
    quint64 ticks = 0;
    // After the loop, at is one past the seconds' separator, so at - 1 is the character right
    // after the seconds.
    if (at - 1 < s.size() && s[at - 1] == '.') {
        int digits = 0;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
            if (digits < 7) {
                ticks = ticks * 10 + quint64(s[at] - '0');
                ++digits;
            }
            ++at;
        }
        while (digits++ < 7)
            ticks *= 10;
    }
    const qint64 days = daysFromCivil(f[0], unsigned(f[1]), unsigned(f[2]));
    const qint64 secs = days * 86400 + f[3] * 3600 + f[4] * 60 + f[5];
    const qint64 ft = secs * 10000000 + qint64(kFiletimeUnixEpoch) + qint64(ticks);
    // A time at or before 1601-01-01 gives 0.
    return ft > 0 ? quint64(ft) : 0;
}

// Picks the classic fields out of a record as it is instantiated.
class FieldSink final : public Sink
{
public:
    // Frames follow the open elements, and each frame's Mode says what its element's text becomes.
    // Content pieces of elements with a mode pile up in m_pieces and are turned into fields at
    // endElement. Insertion strings reuse the QStrings already in m_f.strings, and the destructor
    // cuts that list to the count this record filled.
    FieldSink(const EvtxChunkParser::Impl &parser, EvtxEventFields &fields)
        : m_parser(parser)
        , m_f(fields)
    {}
    // The strings of this record only: the ones a longer record left behind go.
    ~FieldSink() override { m_f.strings.resize(m_strings); }

    void startElement(quint32 name) override
    {
        const Tag tag = m_parser.names[name].tag;
        const std::size_t depth = m_stack.size();
        if (!m_stack.empty())
            m_stack.back().hasChildren = true;
        Frame f{tag, Mode::None, false, false, m_pieces.size()};
        // depth is the number of open ancestors, so 2 means a grandchild of the root, such as
        // Event/System/EventID. Data and Binary count only as children of a second-level
        // EventData. Anything deeper under UserData is UserData, and UserData's direct children
        // are UserDataTop.
        if (depth == 2 && parentTag(0) == TagEvent && parentTag(1) == TagSystem)
            f.mode = Mode::System;
        else if (depth == 2 && parentTag(1) == TagEventData && (tag == TagData || tag == TagBinary))
            f.mode = tag == TagData ? Mode::Data : Mode::Binary;
        else if (depth >= 3 && m_stack[1].tag == TagUserData)
            f.mode = Mode::UserData;
        else if (depth == 2 && parentTag(1) == TagUserData)
            f.mode = Mode::UserDataTop;
        // A root whose direct child is UserData marks the record's strings as coming from there.
        if (depth == 1 && tag == TagUserData)
            m_f.userData = true;
        m_stack.push_back(f);
    }

    void attribute(quint32 name, const Piece *pieces, std::size_t count) override
    {
        if (m_stack.empty())
            return;
        Frame &f = m_stack.back();
        f.hasAttributes = true;
        const Tag tag = m_parser.names[name].tag;
        // System attributes fill the fields chosen by element and attribute name.
        if (f.mode == Mode::System) {
            switch (f.tag) {
            case TagProvider:
                if (tag == TagName)
                    assignText(m_f.providerName, pieces, count);
                else if (tag == TagGuid)
                    assignText(m_f.providerGuid, pieces, count);
                else if (tag == TagEventSourceName)
                    assignText(m_f.eventSourceName, pieces, count);
                break;
            case TagEventID:
                if (tag == TagQualifiers) {
                    m_f.hasQualifiers = true;
                    m_f.qualifiers = quint16(number(pieces, count));
                }
                break;
            case TagTimeCreated:
                if (tag == TagSystemTime) {
                    // A FILETIME value is taken as is; any other form is read as ISO text.
                    if (count == 1 && pieces[0].kind == OpSub && pieces[0].type == EvtxType::FileTime &&
                        pieces[0].size >= 8) {
                        m_f.timeCreated = rd64(pieces[0].data);
                    } else {
                        m_text.clear();
                        appendText(pieces, count);
                        m_f.timeCreated = parseIsoTime(m_text);
                    }
                }
                break;
            case TagExecution:
                if (tag == TagProcessID)
                    m_f.processId = quint32(number(pieces, count));
                else if (tag == TagThreadID)
                    m_f.threadId = quint32(number(pieces, count));
                break;
            case TagSecurity:
                if (tag == TagUserID) {
                    // A binary SID value is copied. Otherwise the text is parsed, and userSid is
                    // set only when that gives a SID.
                    if (count == 1 && pieces[0].kind == OpSub && pieces[0].type == EvtxType::Sid) {
                        m_f.userSid.resize(qsizetype(pieces[0].size));
                        std::memcpy(m_f.userSid.data(), pieces[0].data, pieces[0].size);
                    } else if (const auto sid = sidFromString(text(pieces, count))) {
                        m_f.userSid = *sid;
                    }
                }
                break;
            default:
                break;
            }
        } else if ((f.mode == Mode::UserData || f.mode == Mode::UserDataTop) && tag != TagXmlns) {
            assignText(nextString(), pieces, count);
        }
    }

    void content(const Piece &piece) override
    {
        // Only elements with a mode keep their content. The pieces point into the chunk and are
        // used before decode returns.
        if (!m_stack.empty() && m_stack.back().mode != Mode::None)
            m_pieces.push_back(piece);
    }

    void endElement() override
    {
        const Frame f = m_stack.back();
        m_stack.pop_back();
        // This element's pieces are those added since its frame opened. Each child cuts m_pieces
        // back at its own end, so only the element's direct content remains.
        const Piece *pieces = m_pieces.data() + f.pieces;
        const std::size_t count = m_pieces.size() - f.pieces;
        switch (f.mode) {
        case Mode::System:
            system(f.tag, pieces, count);
            break;
        case Mode::Data:
            assignText(nextString(), pieces, count);
            break;
        case Mode::Binary:
            // A Binary value is copied; text is read as hex digits.
            if (count == 1 && pieces[0].kind == OpSub && pieces[0].type == EvtxType::Binary)
                m_f.binary =
                    QByteArray(reinterpret_cast<const char *>(pieces[0].data), qsizetype(pieces[0].size));
            else
                m_f.binary = QByteArray::fromHex(text(pieces, count).toLatin1());
            break;
        // For example, below the first level under UserData, <A x="1"/> gives one string 1, <B/>
        // gives an empty string, and <C><D>2</D></C> gives only D's 2.
        case Mode::UserData:
            // a leaf's text; a leaf that has only attributes gave them already
            if (!f.hasChildren && !(f.hasAttributes && count == 0))
                assignText(nextString(), pieces, count);
            break;
        default:
            break;
        }
        m_pieces.resize(f.pieces);
    }

private:
    enum class Mode : quint8 {
        None,
        System,
        Data,
        Binary,
        UserDataTop,
        UserData
    };
    struct Frame
    {
        Tag tag;
        Mode mode;
        bool hasChildren;
        bool hasAttributes;
        std::size_t pieces;
    };

    // Level 0 is the root; a level that is not open reads as TagOther.
    Tag parentTag(std::size_t level) const { return level < m_stack.size() ? m_stack[level].tag : TagOther; }

    void appendText(const Piece *pieces, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i)
            m_parser.appendPiece(m_text, pieces[i], 0);
    }

    // Sets a text field, reusing its storage: most records fill the same fields again.
    void assignText(QString &to, const Piece *pieces, std::size_t count)
    {
        // A single String value, the common case, is copied straight from UTF-16 into to's
        // storage, with trailing NULs trimmed and bytes swapped on big-endian hosts. resize keeps
        // the capacity, so a field filled again by the next record need not reallocate. Anything
        // else goes through plain text in m_text.
        if (count == 1 && pieces[0].kind == OpSub && pieces[0].type == EvtxType::String) {
            // the common case: one string value, straight from UTF-16
            qsizetype units = qsizetype(pieces[0].size / 2);
            const uchar *p = pieces[0].data;
            while (units && p[2 * units - 2] == 0 && p[2 * units - 1] == 0)
                --units;
            to.resize(units);
            std::memcpy(to.data(), p, std::size_t(units) * 2);
            if constexpr (Q_BYTE_ORDER == Q_BIG_ENDIAN) {
                for (QChar &ch : to)
                    ch = QChar(qFromLittleEndian<quint16>(&ch));
            }
            return;
        }
        m_text.clear();
        appendText(pieces, count);
        to = QString::fromUtf8(m_text.data(), qsizetype(m_text.size()));
    }

    QString text(const Piece *pieces, std::size_t count)
    {
        QString s;
        assignText(s, pieces, count);
        return s;
    }

    // The next insertion string, reusing the one a previous record left there.
    QString &nextString()
    {
        // m_strings counts this record's strings. Entries a previous record left behind are
        // overwritten in place before new ones are added.
        if (m_strings < m_f.strings.size())
            return m_f.strings[m_strings++];
        ++m_strings;
        m_f.strings.emplace_back();
        return m_f.strings.back();
    }

    quint64 number(const Piece *pieces, std::size_t count)
    {
        // A single integer value is read directly; anything else is read as text through
        // parseNumber.
        if (count == 1 && pieces[0].kind == OpSub && isInteger(pieces[0].type))
            return integerOf(pieces[0].type, pieces[0].data, pieces[0].size);
        m_text.clear();
        appendText(pieces, count);
        return parseNumber(m_text);
    }

    void system(Tag tag, const Piece *pieces, std::size_t count)
    {
        switch (tag) {
        case TagEventID:
            // The cast keeps the low 16 bits, so an EventID of 70000 gives 4464.
            m_f.eventId = quint16(number(pieces, count));
            break;
        case TagVersion:
            m_f.version = quint8(number(pieces, count));
            break;
        case TagLevel:
            m_f.level = quint8(number(pieces, count));
            break;
        case TagTask:
            m_f.task = quint16(number(pieces, count));
            break;
        case TagOpcode:
            m_f.opcode = quint8(number(pieces, count));
            break;
        case TagKeywords:
            m_f.keywords = number(pieces, count);
            break;
        case TagChannel:
            assignText(m_f.channel, pieces, count);
            break;
        case TagComputer:
            assignText(m_f.computer, pieces, count);
            break;
        default:
            break;
        }
    }

    const EvtxChunkParser::Impl &m_parser;
    EvtxEventFields &m_f;
    qsizetype m_strings = 0;
    std::vector<Frame> m_stack;
    std::vector<Piece> m_pieces;
    std::string m_text;
};

// Forwards each call to the first sink and then the second with the same pieces, so fields and XML
// come from one emission.
class TeeSink final : public Sink
{
public:
    TeeSink(Sink &a, Sink &b)
        : m_a(a)
        , m_b(b)
    {}
    void startElement(quint32 name) override
    {
        m_a.startElement(name);
        m_b.startElement(name);
    }
    void attribute(quint32 name, const Piece *pieces, std::size_t count) override
    {
        m_a.attribute(name, pieces, count);
        m_b.attribute(name, pieces, count);
    }
    void content(const Piece &piece) override
    {
        m_a.content(piece);
        m_b.content(piece);
    }
    void endElement() override
    {
        m_a.endElement();
        m_b.endElement();
    }

private:
    Sink &m_a;
    Sink &m_b;
};

} // namespace

// Impl allocates its two offset tables of 65536 entries once; reset only clears the entries a
// chunk set in them.
EvtxChunkParser::EvtxChunkParser()
    : d(std::make_unique<Impl>())
{}

EvtxChunkParser::~EvtxChunkParser() = default;

void EvtxChunkParser::reset(const uchar *chunk)
{
    d->reset(chunk);
}

// Parses the fragment in [begin, end) into the depth-0 op vector, then emits it once to the sinks
// that the non-null outputs ask for. With both null it only parses, which still finds damage. The
// XML is appended to *xml. Damage met during emission leaves the fields and XML written so far,
// and FieldSink's destructor still trims the strings as the exception leaves its scope. why gets
// the sentence, plus the chunk offset in lowercase hex when it is not 0, such as " (chunk offset
// 0x1a4)".
bool EvtxChunkParser::decode(quint32 begin, quint32 end, EvtxEventFields *fields, std::string *xml,
                             QString &why)
{
    try {
        std::vector<Op> &ops = d->opStack[0];
        ops.clear();
        d->parseFragment(begin, end, false, ops, 0);
        if (fields && xml) {
            FieldSink f(*d, *fields);
            XmlSink x(*d, *xml);
            TeeSink both(f, x);
            d->emit(ops, 0, ops.size(), Values{}, both, 0);
        } else if (fields) {
            FieldSink f(*d, *fields);
            d->emit(ops, 0, ops.size(), Values{}, f, 0);
        } else if (xml) {
            XmlSink x(*d, *xml);
            d->emit(ops, 0, ops.size(), Values{}, x, 0);
        }
        return true;
    } catch (const Damage &e) {
        why = QString::fromLatin1(e.what);
        if (e.at)
            why += QStringLiteral(" (chunk offset 0x%1)").arg(e.at, 0, 16);
        return false;
    }
}

} // namespace quorvex::platform
