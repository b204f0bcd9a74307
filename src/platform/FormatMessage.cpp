/*
 * Formats one message text in a single pass, with FormatMessage's escapes, inserts and printf-like
 * insert formats. format walks the text and writes plain runs, escapes and formatted inserts into
 * a bounded Output. When word wrap is on, wrapLines then rebreaks that text into a second Output
 * held to the caller's real limit. The parsing helpers (readNumber, readSizePrefix,
 * parseInsertFormat, parseInteger) fill an InsertFormat, and putFormatted sends each insert to
 * putString or putInteger. Malformed text or a missing argument returns at once. Overflow is only
 * reported after the whole text has been read, and an empty result is reported last.
 */
#include "platform/FormatMessage.h"

#include <QVarLengthArray>
#include <algorithm>
#include <limits>
#include <optional>

namespace quorvex::platform {

namespace {

using Buffer = QVarLengthArray<char16_t, 1024>;

// Where the formatted text goes. Once the text would pass the limit it stops growing and remembers
// the overflow, so that a hostile width or a thousand reused inserts cannot take the memory, while
// the rest of the text is still read for the errors that take precedence.
class Output
{
public:
    // limit is the most UTF-16 units the buffer may hold; appends past it are dropped.
    explicit Output(qsizetype limit)
        : m_limit(limit)
    {}

    // Each append either fits whole or is dropped and marks the overflow; it is never cut short.
    void append(const char16_t *p, qsizetype n)
    {
        if (room(n))
            m_buf.append(p, n);
    }
    void append(QStringView s) { append(s.utf16(), s.size()); }
    void append(char16_t c)
    {
        if (room(1))
            m_buf.append(c);
    }
    // Zero or negative counts write nothing, so callers may pass a width minus a longer length
    // unchecked.
    void fill(char16_t c, qsizetype n)
    {
        if (n > 0 && room(n)) {
            const qsizetype at = m_buf.size();
            m_buf.resize(at + n);
            std::fill(m_buf.begin() + at, m_buf.end(), c);
        }
    }

    bool overflowed() const { return m_overflow; }
    const Buffer &buffer() const { return m_buf; }

private:
    // Comparing n with the remaining room, rather than adding n to the size, cannot overflow for
    // huge widths. With limit 10 and 8 units held, n = 3 exceeds the room of 2 and overflows. Once
    // set, the overflow stays, so every later append is dropped.
    bool room(qsizetype n)
    {
        if (!m_overflow && n > m_limit - m_buf.size())
            m_overflow = true;
        return !m_overflow;
    }

    Buffer m_buf;
    qsizetype m_limit;
    bool m_overflow = false;
};

// The argument array in either of its public forms, read as views.
struct Arguments
{
    // Exactly one of strings and views is used: strings when set, otherwise views.
    const QString *strings = nullptr;
    const QStringView *views = nullptr;
    qsizetype size = 0;
    // False only when no argument array was given at all, which differs from an empty array.
    bool present = false;

    // The index is not checked here; format checks it against size before each call.
    QStringView at(qsizetype index) const { return strings ? QStringView(strings[index]) : views[index]; }
};

constexpr bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

// A "!flags width .precision size conversion!" format after an insert number.
struct InsertFormat
{
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alternate = false;
    bool zero = false;
    bool widthFromArg = false;
    bool precisionFromArg = false;
    qsizetype width = 0;
    std::optional<qsizetype> precision;
    int bits = 32;
    char16_t conversion = u's';
};

// Reads digits, saturating rather than overflowing: the output limit stops absurd widths.
qsizetype readNumber(const char16_t *&p, const char16_t *end)
{
    // Capping at max/16 leaves room for n * 10 + 9, so a hundred-digit width ends at kMax rather
    // than wrapping to a small or negative number.
    constexpr qsizetype kMax = std::numeric_limits<qsizetype>::max() / 16;
    qsizetype n = 0;
    for (; p < end && isDigit(*p); ++p)
        n = n >= kMax ? kMax : n * 10 + (*p - u'0');
    return n;
}

bool startsWith(const char16_t *p, const char16_t *end, std::u16string_view s)
{
    return end - p >= qsizetype(s.size()) && std::u16string_view(p, s.size()) == s;
}

int readSizePrefix(const char16_t *&p, const char16_t *end)
{
    struct Prefix
    {
        std::u16string_view text;
        int bits;
    };
    // Longer prefixes first, so that "I64" is not read as "I".
    static constexpr Prefix kPrefixes[] = {{u"I64", 64}, {u"I32", 32}, {u"hh", 8}, {u"ll", 64}, {u"h", 16},
                                           {u"l", 32},   {u"w", 32},   {u"I", 64}, {u"L", 64},  {u"j", 64},
                                           {u"z", 64},   {u"t", 64},   {u"q", 64}};
    // The first match wins, so the table's order decides: "hh" before "h" and "ll" before "l".
    // Without any prefix the size is 32 bits.
    for (const Prefix &prefix : kPrefixes) {
        if (startsWith(p, end, prefix.text)) {
            p += prefix.text.size();
            return prefix.bits;
        }
    }
    return 32;
}

// Parses the format that starts after the opening '!'; on success `p` is moved past the closing '!'.
bool parseInsertFormat(const char16_t *&p, const char16_t *end, InsertFormat &fmt)
{
    // Work on a copy so that p only moves on success; on failure the caller treats the '!' as
    // plain text.
    const char16_t *q = p;
    for (; q < end; ++q) {
        if (*q == u'-')
            fmt.left = true;
        else if (*q == u'+')
            fmt.plus = true;
        else if (*q == u' ')
            fmt.space = true;
        else if (*q == u'#')
            fmt.alternate = true;
        else if (*q == u'0')
            fmt.zero = true;
        else
            break;
    }
    if (q < end && *q == u'*') {
        fmt.widthFromArg = true;
        ++q;
    } else {
        fmt.width = readNumber(q, end);
    }
    if (q < end && *q == u'.') {
        ++q;
        if (q < end && *q == u'*') {
            fmt.precisionFromArg = true;
            ++q;
        } else {
            fmt.precision = readNumber(q, end);
        }
    }
    fmt.bits = readSizePrefix(q, end);
    // The conversion must be an ASCII letter directly followed by the closing '!', and the length
    // check makes both characters readable. For example, "08x!" parses and "08!" fails.
    if (end - q < 2 || !((*q >= u'a' && *q <= u'z') || (*q >= u'A' && *q <= u'Z')) || q[1] != u'!')
        return false;
    fmt.conversion = *q;
    p = q + 2;
    return true;
}

// An insertion string read as an integer: [+-] then decimal digits, or 0x and hex digits.
std::optional<std::uint64_t> parseInteger(QStringView s)
{
    const char16_t *p = s.utf16();
    const char16_t *end = p + s.size();
    bool negative = false;
    // A sign is optional; "+" or "-" alone leaves nothing to read and fails below.
    if (p < end && (*p == u'-' || *p == u'+'))
        negative = *p++ == u'-';
    unsigned base = 10;
    // At least one digit must follow "0x", so "0x" by itself stays decimal and fails on the 'x'.
    if (end - p > 2 && p[0] == u'0' && (p[1] == u'x' || p[1] == u'X')) {
        base = 16;
        p += 2;
    }
    if (p == end)
        return std::nullopt;
    std::uint64_t value = 0;
    for (; p < end; ++p) {
        unsigned digit;
        if (isDigit(*p))
            digit = *p - u'0';
        else if (base == 16 && *p >= u'a' && *p <= u'f')
            digit = *p - u'a' + 10;
        else if (base == 16 && *p >= u'A' && *p <= u'F')
            digit = *p - u'A' + 10;
        else
            return std::nullopt;
        // Rejects any value past 64 bits before it wraps; for 18446744073709551615 the last digit
        // 5 just fits.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / base)
            return std::nullopt;
        value = value * base + digit;
    }
    // A negative value comes back in two's complement: "-1" gives all 64 bits set, which
    // putInteger then cuts to the format's size.
    return negative ? 0 - value : value;
}

void putPadded(Output &out, QStringView body, const InsertFormat &fmt)
{
    // A body longer than the width gives a negative pad, which fill ignores.
    const qsizetype pad = fmt.width - body.size();
    if (!fmt.left)
        out.fill(u' ', pad);
    out.append(body);
    if (fmt.left)
        out.fill(u' ', pad);
}

void putString(Output &out, QStringView value, const InsertFormat &fmt)
{
    if (value.isNull())
        value = u"(null)";
    // Precision cuts the string to that many UTF-16 units, e.g. !.3s! of "abcdef" gives "abc".
    if (fmt.precision && *fmt.precision < value.size())
        value = value.first(*fmt.precision);
    putPadded(out, value, fmt);
}

// printf's integer conversions, written out so that no locale and no C runtime differences apply.
void putInteger(Output &out, std::uint64_t raw, const InsertFormat &fmt)
{
    const char16_t conv = fmt.conversion;
    const int bits = conv == u'p' ? 64 : fmt.bits;
    // The mask cuts the value to the format's size. For h (16 bits), "-1" becomes 0xFFFF, and %p
    // always uses all 64 bits.
    const std::uint64_t mask = bits == 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << bits) - 1;
    std::uint64_t magnitude = raw & mask;
    char16_t sign = 0;
    if (conv == u'd' || conv == u'i') {
        // The sign is the top bit of the cut value. For 16-bit %d, 0xFFFF has bit 15 set, so the
        // magnitude becomes (0 - 0xFFFF) & 0xFFFF = 1 and the output is "-1".
        const bool negative = bits < 64 ? (magnitude >> (bits - 1)) & 1 : (raw >> 63) & 1;
        if (negative) {
            magnitude = (0 - magnitude) & mask;
            sign = u'-';
        } else if (fmt.plus) {
            sign = u'+';
        } else if (fmt.space) {
            sign = u' ';
        }
    }
    const unsigned base = (conv == u'x' || conv == u'X' || conv == u'p') ? 16 : conv == u'o' ? 8 : 10;
    // Only %x uses lower case; %X and %p use upper case.
    const char16_t *digitSet = conv == u'x' ? u"0123456789abcdef" : u"0123456789ABCDEF";

    // Digits are written from the end of the array backwards; 24 slots hold the 22 octal digits of
    // the largest 64-bit value.
    char16_t digits[24];
    qsizetype nDigits = 0;
    for (std::uint64_t v = magnitude; v != 0; v /= base)
        digits[sizeof(digits) / sizeof(digits[0]) - 1 - nDigits++] = digitSet[v % base];
    const char16_t *firstDigit = digits + (sizeof(digits) / sizeof(digits[0]) - nDigits);

    // The default precision 1 makes zero print as "0"; an explicit precision of 0 prints nothing
    // for zero, as in printf.
    qsizetype precision = conv == u'p' ? 16 : fmt.precision.value_or(1);
    qsizetype zeros = precision > nDigits ? precision - nDigits : 0;
    std::u16string_view prefix;
    if (fmt.alternate && magnitude != 0 && conv == u'x')
        prefix = u"0x";
    else if (fmt.alternate && magnitude != 0 && conv == u'X')
        prefix = u"0X";
    else if (fmt.alternate && conv == u'o' && zeros == 0 && (nDigits == 0 || *firstDigit != u'0'))
        zeros = 1;

    const qsizetype length = (sign ? 1 : 0) + qsizetype(prefix.size()) + zeros + nDigits;
    const qsizetype pad = fmt.width > length ? fmt.width - length : 0;
    // The '0' flag gives way to '-', to an explicit precision and to %p. For example, !08x! of
    // "255" pads to "000000ff", but !8.2x! gives six spaces then "ff".
    const bool zeroPad = fmt.zero && !fmt.left && !fmt.precision && conv != u'p';
    if (!fmt.left && !zeroPad)
        out.fill(u' ', pad);
    if (sign)
        out.append(sign);
    out.append(prefix.data(), qsizetype(prefix.size()));
    out.fill(u'0', zeros + (zeroPad ? pad : 0));
    out.append(firstDigit, nDigits);
    if (fmt.left)
        out.fill(u' ', pad);
}

void putFormatted(Output &out, QStringView value, const InsertFormat &fmt)
{
    switch (fmt.conversion) {
    case u's':
    case u'S':
    case u'Z':
        putString(out, value, fmt);
        return;
    case u'd':
    case u'i':
    case u'u':
    case u'x':
    case u'X':
    case u'o':
    case u'p':
    case u'c':
    case u'C':
        break;
    default:
        // Conversions that are not handled, such as floating point, insert the string unchanged,
        // with no width or precision.
        out.append(value.isNull() ? QStringView(u"(null)") : value);
        return;
    }
    const std::optional<std::uint64_t> number = value.isNull() ? std::nullopt : parseInteger(value);
    // An argument that does not read as an integer is inserted unchanged and unpadded.
    if (!number) {
        out.append(value.isNull() ? QStringView(u"(null)") : value);
        return;
    }
    if (fmt.conversion == u'c' || fmt.conversion == u'C') {
        // %c takes the low 16 bits as one UTF-16 unit; 0 yields an empty body that is still padded
        // to the width.
        const char16_t unit = char16_t(*number & 0xFFFF);
        putPadded(out, unit ? QStringView(&unit, 1) : QStringView(u""), fmt);
        return;
    }
    putInteger(out, *number, fmt);
}

// A '*' takes its number from an insert; negative widths left-justify, as in printf.
void applyStars(InsertFormat &fmt, const Arguments &args, qsizetype &next)
{
    if (fmt.widthFromArg) {
        // next is the 1-based number of the next insert to read, starting at the insert's own
        // number. In %1!*.*s! the width comes from insert 1, the precision from insert 2, and next
        // ends at 3 for the string.
        const auto w = parseInteger(args.at(next++ - 1));
        const auto width = qint64(w.value_or(0));
        fmt.left = fmt.left || width < 0;
        // The value is taken as signed, so "-5" sets left alignment with width 5. The smallest
        // qint64 has no positive negation and gives width 0.
        fmt.width = width < 0 ? (width == std::numeric_limits<qint64>::min() ? 0 : -width) : width;
    }
    if (fmt.precisionFromArg) {
        const auto precision = qint64(parseInteger(args.at(next++ - 1)).value_or(0));
        // A negative precision is treated as if none was given.
        fmt.precision = precision < 0 ? std::nullopt : std::optional<qsizetype>(precision);
    }
}

// Breaks each line of `in` at the last blank within `width` characters (or inside a word longer
// than the width), writing CR LF for each break.
void wrapLines(const Buffer &in, qsizetype width, Output &out)
{
    const auto isBlank = [](char16_t c) { return c == u' ' || c == u'\t'; };
    const char16_t *p = in.data();
    const char16_t *end = p + in.size();
    while (p < end) {
        const char16_t *lineEnd = p;
        while (lineEnd < end && *lineEnd != u'\r' && *lineEnd != u'\n')
            ++lineEnd;
        const char16_t *start = p;
        // Since the line is longer than width, start + width is still inside the line, so *cut is
        // readable.
        while (lineEnd - start > width) {
            // Example with width 10 and "hello world again": the cut starts at 'd', backs up to
            // the blank after "hello", and writes "hello" and CR LF. The next pass writes "world"
            // and CR LF the same way, and "again" is written last.
            const char16_t *cut = start + width;
            while (cut > start && !isBlank(*cut))
                --cut;
            const char16_t *next;
            if (cut > start) {
                next = cut;
                while (cut > start && isBlank(cut[-1]))
                    --cut;
                while (next < lineEnd && isBlank(*next))
                    ++next;
            } else {
                // A word longer than the width is never split: it gets a line of its own.
                next = start + width;
                while (next < lineEnd && !isBlank(*next))
                    ++next;
                cut = next;
                while (next < lineEnd && isBlank(*next))
                    ++next;
            }
            if (cut == start) {
                // Only blanks before the break: drop them instead of writing an empty line.
                start = next;
                continue;
            }
            out.append(start, cut - start);
            // A break is written only when text follows on this line, so blanks at the end of a
            // line never produce an empty line.
            if (next < lineEnd)
                out.append(u"\r\n", 2);
            start = next;
        }
        out.append(start, lineEnd - start);
        // The line's own break (or breaks) go out unchanged.
        p = lineEnd;
        while (p < end && (*p == u'\r' || *p == u'\n'))
            out.append(*p++);
    }
}

FormattedMessage failure(WinError error)
{
    return FormattedMessage{QString(), error, 0};
}

FormattedMessage format(QStringView text, std::uint32_t flags, const Arguments &args,
                        std::uint32_t bufferSize)
{
    // A zero buffer size means an allocated buffer, as does the flag.
    const bool allocate = bufferSize == 0 || (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER);
    // One character of a given buffer is kept for the NUL, so a buffer size of 1 leaves no room at
    // all.
    const qsizetype limit = allocate ? qsizetype(kFormatMessageAllocateLimit) : qsizetype(bufferSize) - 1;
    const WinError tooLarge = allocate ? ERROR_MORE_DATA : ERROR_INSUFFICIENT_BUFFER;
    const bool ignoreInserts = flags & FORMAT_MESSAGE_IGNORE_INSERTS;
    const unsigned maxWidth = flags & FORMAT_MESSAGE_MAX_WIDTH_MASK;
    // Any nonzero width byte turns plain line breaks into spaces; only widths below 0xFF also
    // wrap.
    const bool plainBreakIsSpace = maxWidth != 0;

    // Wrapping may drop blanks, so a small buffer is checked on the wrapped text only; the text
    // before wrapping is still bounded, to bound the memory.
    const bool wrap = maxWidth != 0 && maxWidth != FORMAT_MESSAGE_MAX_WIDTH_MASK;
    Output out(wrap ? std::max(limit, qsizetype(kFormatMessageAllocateLimit)) : limit);
    const char16_t *p = text.utf16();
    const char16_t *end = p + text.size();
    while (p < end) {
        const char16_t *run = p;
        while (p < end && *p != u'%' && *p != u'\r' && *p != u'\n')
            ++p;
        out.append(run, p - run);
        if (p == end)
            break;
        if (*p != u'%') {
            // LF, CR LF and a lone CR are each one line break.
            if (plainBreakIsSpace)
                out.append(u' ');
            else
                out.append(u"\r\n", 2);
            p += (*p == u'\r' && p + 1 < end && p[1] == u'\n') ? 2 : 1;
            continue;
        }
        // A '%' as the last character of the text is malformed.
        if (p + 1 == end)
            return failure(ERROR_INVALID_PARAMETER);
        const char16_t c = p[1];
        // %0 ends the message right there, without a final line break.
        if (c == u'0')
            break;
        // These escapes apply even with IGNORE_INSERTS, because they are checked first.
        if (c == u'n' || c == u'r' || c == u't') {
            out.append(c == u'n'   ? QStringView(u"\r\n")
                       : c == u'r' ? QStringView(u"\r")
                                   : QStringView(u"\t"));
            p += 2;
            continue;
        }
        if (ignoreInserts) {
            // Under IGNORE_INSERTS every other '%' sequence, including %% and %1, is copied as it
            // stands.
            out.append(p, 2);
            p += 2;
            continue;
        }
        if (!isDigit(c)) {
            // Any other escaped character stands for itself, e.g. %% gives '%' and %! gives '!';
            // only %b becomes a space.
            out.append(c == u'b' ? u' ' : c);
            p += 2;
            continue;
        }

        // An insert: one or two digits, then perhaps a format.
        p += 2;
        qsizetype number = c - u'0';
        // At most two digits are taken, so "%123" is insert 12 followed by the text "3".
        if (p < end && isDigit(*p))
            number = number * 10 + (*p++ - u'0');
        // %0 was handled above, so number is at least 1 and number - 1 indexes the array.
        if (!args.present || number > args.size)
            return failure(ERROR_INVALID_PARAMETER);
        InsertFormat fmt;
        const char16_t *afterFormat = p + 1;
        if (p < end && *p == u'!' && parseInsertFormat(afterFormat, end, fmt)) {
            p = afterFormat;
            qsizetype next = number;
            // The '*' values take the inserts after the number, so all of them must exist before
            // any is read.
            const qsizetype needed = number + (fmt.widthFromArg ? 1 : 0) + (fmt.precisionFromArg ? 1 : 0);
            if (needed > args.size)
                return failure(ERROR_INVALID_PARAMETER);
            applyStars(fmt, args, next);
            putFormatted(out, args.at(next - 1), fmt);
        } else {
            const QStringView value = args.at(number - 1);
            out.append(value.isNull() ? QStringView(u"(null)") : value);
        }
    }

    // Overflow is reported only after the whole text is read, so a malformed text found later
    // still returns ERROR_INVALID_PARAMETER first.
    if (out.overflowed())
        return failure(tooLarge);
    const Buffer *result = &out.buffer();
    // The wrapped text is held to the caller's real limit, while the first pass may have been
    // allowed more.
    Output wrapped(limit);
    if (wrap) {
        wrapLines(out.buffer(), maxWidth, wrapped);
        if (wrapped.overflowed())
            return failure(tooLarge);
        result = &wrapped.buffer();
    }
    if (result->isEmpty())
        return failure(ERROR_NO_WORK_DONE);
    // count is the length without the NUL, matching FormatMessage's return value.
    return FormattedMessage{QString(reinterpret_cast<const QChar *>(result->data()), result->size()),
                            ERROR_SUCCESS, std::uint32_t(result->size())};
}

} // namespace

FormattedMessage formatMessage(QStringView text, std::uint32_t flags, const QStringList *arguments,
                               std::uint32_t bufferSize)
{
    Arguments args;
    // A null list leaves present false, so any insert fails; an empty list is present with size 0.
    if (arguments) {
        args.strings = arguments->constData();
        args.size = arguments->size();
        args.present = true;
    }
    return format(text, flags, args, bufferSize);
}

FormattedMessage formatMessage(QStringView text, std::uint32_t flags, std::span<const QStringView> arguments,
                               std::uint32_t bufferSize)
{
    Arguments args;
    args.views = arguments.data();
    args.size = qsizetype(arguments.size());
    args.present = true;
    return format(text, flags, args, bufferSize);
}

FormattedMessage formatSystemMessage(WinError code, std::uint32_t flags, const QStringList *arguments,
                                     std::uint32_t bufferSize)
{
    // Codes without a system text fail before any formatting, whatever the flags.
    if (!hasSystemMessage(code))
        return failure(ERROR_MR_MID_NOT_FOUND);
    return formatMessage(systemMessage(code), flags, arguments, bufferSize);
}

} // namespace quorvex::platform
