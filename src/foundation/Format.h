// Format: the "%s"/"%d" formatting that the program's texts are written in ("ERROR %d: %s",
// "LogZul CreateFile, Error: %s"), type-safe and never crashing on a mismatched argument.
//
// Directives: "%" ["-"] [width] ["." precision] type, with the types
//   s  text (precision = most characters taken)   d  signed integer (precision = least digits)
//   u  unsigned integer   x X  hexadecimal   f  fixed-point (precision = decimals, default 2)
//   e  scientific   g  shortest   %%  one "%".
// A directive without a matching argument yields nothing; an argument of another kind than the
// directive asks for is written in its natural form. Arguments beyond the directives are ignored.
//
// Thread safety: pure function.
#pragma once

#include <QString>
#include <concepts>
#include <initializer_list>
#include <variant>

namespace quorvex {

class FormatArg
{
public:
    FormatArg(const QString &text)
        : m_value(text)
    {}
    FormatArg(QStringView text)
        : m_value(text.toString())
    {}
    FormatArg(const char *utf8)
        : m_value(QString::fromUtf8(utf8))
    {}
    template <std::signed_integral T>
    FormatArg(T v)
        : m_value(static_cast<qint64>(v))
        , m_bits32(sizeof(T) <= 4)
    {}
    template <std::unsigned_integral T>
    FormatArg(T v)
        : m_value(static_cast<quint64>(v))
    {}
    FormatArg(bool v) = delete; // ambiguous in a text; pass a word or a number
    FormatArg(double v)
        : m_value(v)
    {}

    using Value = std::variant<QString, qint64, quint64, double>;
    const Value &value() const { return m_value; }
    // A signed value of at most 32 bits: %x and %u show a negative one in 32 bits, as Delphi does.
    bool bits32() const { return m_bits32; }

private:
    Value m_value;
    bool m_bits32 = false;
};

QString Format(const QString &format, std::initializer_list<FormatArg> args);

} // namespace quorvex
