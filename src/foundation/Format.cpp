/*
 * Expands printf-style directives in a format text into a QString, taking the arguments in order.
 * Format scans the text once and parses each directive into a Spec (flag, width, precision, type
 * letter). It passes the Spec and the next argument to render, then pads the result with spaces to
 * the width. render chooses a helper by the type letter: integerText writes integer digits in a
 * base, floatText writes a double, and applyPrecision zero-pads digits. When the argument's kind
 * differs from what the directive asks for, each helper writes the argument in its own form.
 */
#include "foundation/Format.h"

namespace quorvex {

namespace {

// A precision of -1 means no "." was written, and 0 means a "." with no digits. type keeps the
// letter's case, because render tells X from x by it.
struct Spec
{
    bool leftAlign = false;
    int width = 0;
    int precision = -1;
    QChar type;
};

// For a signed value under %u or %x, the value is reinterpreted as unsigned: -1 gives "ffffffff"
// when bits32 is set and sixteen f's when it is not. upper is true only for %X, and it also
// upper-cases a text argument passed through.
QString integerText(const FormatArg::Value &v, int base, bool upper, bool asUnsigned, bool bits32 = false)
{
    QString text;
    if (const auto *s = std::get_if<qint64>(&v)) {
        // Two's complement in the argument's own width, as Delphi: -1 as an int is "ffffffff".
        if ((asUnsigned || base != 10) && bits32)
            text = QString::number(static_cast<quint32>(*s), base);
        else if (asUnsigned || base != 10)
            text = QString::number(static_cast<quint64>(*s), base);
        else
            text = QString::number(*s);
    } else if (const auto *u = std::get_if<quint64>(&v)) {
        // Unsigned arguments never set bits32, so their full 64-bit value is written.
        text = QString::number(*u, base);
    } else if (const auto *d = std::get_if<double>(&v)) {
        text = QString::number(*d, 'g', 15);
    } else {
        text = std::get<QString>(v);
    }
    return upper ? text.toUpper() : text;
}

QString floatText(const FormatArg::Value &v, char format, int precision)
{
    double d = 0;
    if (const auto *x = std::get_if<double>(&v))
        d = *x;
    else if (const auto *s = std::get_if<qint64>(&v))
        d = double(*s);
    else if (const auto *u = std::get_if<quint64>(&v))
        d = double(*u);
    else
        return std::get<QString>(v);
    // Without a precision, %g keeps 15 significant digits and %f/%e keep 2 decimals, so 3.14159
    // under %f gives "3.14".
    if (precision < 0)
        precision = format == 'g' ? 15 : 2;
    return QString::number(d, format, precision);
}

// For example, "-42" with precision 5 becomes "-00042". An unset precision (-1) or 0 leaves the
// digits unchanged.
QString applyPrecision(QString digits, int precision)
{
    // Delphi: for %d/%x the precision is the least number of digits, zero-padded after the sign.
    if (precision <= 0)
        return digits;
    const bool negative = digits.startsWith(u'-');
    QString body = negative ? digits.mid(1) : digits;
    if (body.size() < precision)
        body = QString(precision - body.size(), u'0') + body;
    return negative ? QStringLiteral("-") + body : body;
}

QString render(const Spec &spec, const FormatArg &arg)
{
    const FormatArg::Value &v = arg.value();
    // The letter is lowered so that X shares the x branch; only X can be upper case here, since
    // Format passes no other capital.
    switch (spec.type.toLower().unicode()) {
    case u's': {
        QString text;
        if (const auto *s = std::get_if<QString>(&v))
            text = *s;
        else
            text = integerText(v, 10, false, false);
        // "%.3s" on "abcdef" gives "abc"; a number written as text is cut the same way.
        if (spec.precision >= 0 && text.size() > spec.precision)
            text.truncate(spec.precision);
        return text;
    }
    case u'd':
        // %d does not pass bits32, so a negative value keeps its minus sign.
        return applyPrecision(integerText(v, 10, false, false), spec.precision);
    case u'u':
        return applyPrecision(integerText(v, 10, false, true, arg.bits32()), spec.precision);
    case u'x':
        return applyPrecision(integerText(v, 16, spec.type == u'X', true, arg.bits32()), spec.precision);
    case u'f':
        return floatText(v, 'f', spec.precision);
    case u'e':
        return floatText(v, 'e', spec.precision);
    case u'g':
        return floatText(v, 'g', spec.precision);
    default:
        return {};
    }
}

} // namespace

QString Format(const QString &format, std::initializer_list<FormatArg> args)
{
    QString out;
    out.reserve(format.size() + 16 * qsizetype(args.size()));
    auto next = args.begin();
    const qsizetype n = format.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = format.at(i);
        if (c != u'%') {
            out.append(c);
            ++i;
            continue;
        }
        ++i;
        // "%%" consumes no argument.
        if (i < n && format.at(i) == u'%') {
            out.append(u'%');
            ++i;
            continue;
        }
        Spec spec;
        if (i < n && format.at(i) == u'-') {
            spec.leftAlign = true;
            ++i;
        }
        // The cap keeps the int from overflowing; once it is reached, no further digits are read
        // as part of the width.
        while (i < n && format.at(i).isDigit() && spec.width < 10000)
            spec.width = spec.width * 10 + format.at(i++).digitValue();
        if (i < n && format.at(i) == u'.') {
            ++i;
            spec.precision = 0;
            while (i < n && format.at(i).isDigit() && spec.precision < 10000)
                spec.precision = spec.precision * 10 + format.at(i++).digitValue();
        }
        if (i >= n)
            break; // a directive cut off by the end of the format: nothing to write
        spec.type = format.at(i++);
        // An unknown letter is written back as "%" plus the letter and consumes no argument; any
        // flag, width or precision before it is dropped, so "%5q" gives "%q".
        if (!QStringLiteral("sduxXfeg").contains(spec.type)) {
            // Not a directive we know: keep its text as written.
            out.append(u'%');
            out.append(spec.type);
            continue;
        }
        // When the arguments have run out, the directive writes nothing, not even its width
        // padding.
        if (next == args.end())
            continue;
        QString piece = render(spec, *next);
        ++next;
        // "%5d" with 42 gives "   42" and "%-5d" gives "42   "; a longer piece is never cut.
        if (piece.size() < spec.width) {
            const QString pad(spec.width - piece.size(), u' ');
            piece = spec.leftAlign ? piece + pad : pad + piece;
        }
        out.append(piece);
    }
    return out;
}

} // namespace quorvex
