/*
 * Checks Format against a table of format strings, each paired with its expected text. Every row
 * is formatted while the table is built, so a crash in any row stops the whole test before a
 * single comparison runs. The rows cover signed, unsigned and hex output of 32-bit and 64-bit
 * values, width, precision and left alignment, and arguments that are mismatched or missing.
 */
#include "foundation/Format.h"

#include <gtest/gtest.h>

using quorvex::Format;

TEST(Format, DirectivesAsTheProgramTextsUseThem)
{
    // The format field is kept only to name the failing row; got already holds Format's result
    // when the row is constructed.
    struct Case
    {
        QString format;
        QString expected;
        QString got;
    };
    // The rows show these rules: %f on the integer 3 gives two decimals, "3.00"; a lone trailing %
    // gives an empty result; an unknown directive such as %q is copied through unchanged; and a %s
    // left without an argument turns into nothing, so "a%sb%sc" with one argument becomes "a1bc".
    const Case cases[] = {
        {QStringLiteral("ERROR %d: %s"), QStringLiteral("ERROR 5: Access was denied"),
         Format(QStringLiteral("ERROR %d: %s"), {5, QStringLiteral("Access was denied")})},
        {QStringLiteral("%d"), QStringLiteral("-536739839"),
         Format(QStringLiteral("%d"), {std::int32_t(0xE0020001)})},
        {QStringLiteral("%u"), QStringLiteral("3758227457"), Format(QStringLiteral("%u"), {0xE0020001u})},
        {QStringLiteral("%x"), QStringLiteral("e0020001"), Format(QStringLiteral("%x"), {0xE0020001u})},
        {QStringLiteral("%.8X"), QStringLiteral("0000BEEF"), Format(QStringLiteral("%.8X"), {0xBEEF})},
        // A negative 32-bit value in hex or unsigned shows its 32 bits, a 64-bit one all 64.
        {QStringLiteral("%x"), QStringLiteral("ffffffff"), Format(QStringLiteral("%x"), {-1})},
        {QStringLiteral("%.8X"), QStringLiteral("80004005"),
         Format(QStringLiteral("%.8X"), {std::int32_t(0x80004005)})},
        {QStringLiteral("%u"), QStringLiteral("4294967295"), Format(QStringLiteral("%u"), {-1})},
        {QStringLiteral("%x"), QStringLiteral("ffffffffffffffff"),
         Format(QStringLiteral("%x"), {qint64(-1)})},
        {QStringLiteral("%5d|%-5d|"), QStringLiteral("   42|42   |"),
         Format(QStringLiteral("%5d|%-5d|"), {42, 42})},
        {QStringLiteral("%.3d"), QStringLiteral("-007"), Format(QStringLiteral("%.3d"), {-7})},
        {QStringLiteral("%.2s"), QStringLiteral("ab"), Format(QStringLiteral("%.2s"), {"abc"})},
        {QStringLiteral("%.1f%%"), QStringLiteral("12.5%"), Format(QStringLiteral("%.1f%%"), {12.46})},
        {QStringLiteral("%f"), QStringLiteral("3.00"), Format(QStringLiteral("%f"), {3})},
        // Mismatched or missing arguments never crash: a number for %s, a text for %d, nothing left.
        {QStringLiteral("%s"), QStringLiteral("17"), Format(QStringLiteral("%s"), {17})},
        {QStringLiteral("%d"), QStringLiteral("x"), Format(QStringLiteral("%d"), {"x"})},
        {QStringLiteral("a%sb%sc"), QStringLiteral("a1bc"), Format(QStringLiteral("a%sb%sc"), {"1"})},
        {QStringLiteral("%"), QString(), Format(QStringLiteral("%"), {"x"})},
        {QStringLiteral("%q%s"), QStringLiteral("%qy"), Format(QStringLiteral("%q%s"), {"y"})},
        {QStringLiteral("FORCELOG=%s"), QStringLiteral("FORCELOG=True"),
         Format(QStringLiteral("FORCELOG=%s"), {"True"})},
    };
    // The streamed format string tells which row failed, because several rows share the same
    // expected text.
    for (const Case &c : cases)
        EXPECT_EQ(c.got, c.expected) << "format: " << c.format.toStdString();
}
