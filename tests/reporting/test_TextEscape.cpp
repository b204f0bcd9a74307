/*
 * Checks the escaping applied before text reaches a terminal, a CSV file or JSON. terminalSafe
 * works on a QString. encodeUtf16 writes UTF-8 from raw UTF-16 bytes into a caller's buffer sized
 * with maxEncodedSize and returns the end pointer. The first test requires the two to agree for
 * terminals. Each Escape mode is then pinned on one text, and malformed UTF-16 is shown to turn
 * into replacement characters.
 */
#include "reporting/TextEscape.h"

#include <gtest/gtest.h>

using namespace quorvex::reporting;

// Texts an attacker can put into an event (a user name of a failed logon, say) to drive the
// terminal of whoever lists the events.
TEST(TextEscape, HostileTextsReachTheTerminalOnlyEscaped)
{
    struct Case
    {
        const char *what;
        QString text;
        QString shown;
    };
    const Case cases[] = {
        {"window title (OSC 0)", QStringLiteral("\x1b]0;owned\x07user"),
         QStringLiteral("\\u001b]0;owned\\u0007user")},
        {"clear screen (CSI 2J)", QStringLiteral("\x1b[2J\x1b[H"), QStringLiteral("\\u001b[2J\\u001b[H")},
        {"hyperlink (OSC 8)", QStringLiteral("\x1b]8;;http://x.example/\x1b\\link\x1b]8;;\x1b\\"),
         QStringLiteral("\\u001b]8;;http://x.example/\\u001b\\link\\u001b]8;;\\u001b\\")},
        {"C1 CSI", QStringLiteral("\u009b31mred"), QStringLiteral("\\u009b31mred")},
        {"DEL and NEL", QStringLiteral("a\u007fb\u0085c"), QStringLiteral("a\\u007fb\\u0085c")},
        {"right-to-left override", QStringLiteral("evil\u202Etxt.exe"), QStringLiteral("evil\\u202etxt.exe")},
        {"isolates and marks", QStringLiteral("\u2066a\u2069\u200E\u200F\u061C"),
         QStringLiteral("\\u2066a\\u2069\\u200e\\u200f\\u061c")},
        {"line breaks and tabs", QStringLiteral("one\r\ntwo\tthree"), QStringLiteral("one\\r\\ntwo\\tthree")},
        {"ordinary text stays",
         QStringLiteral("C:\\WINDOWS\\x.dll \u00e4\u20ac \u05e9\u05dc\u05d5\u05dd \U0001F600"),
         QStringLiteral("C:\\WINDOWS\\x.dll \u00e4\u20ac \u05e9\u05dc\u05d5\u05dd \U0001F600")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(terminalSafe(c.text), c.shown) << c.what;
        // The UTF-8 encoder gives the same for a terminal.
        QByteArray out(qsizetype(maxEncodedSize(utf16Bytes(c.text).size())), '\0');
        const char *end = encodeUtf16(utf16Bytes(c.text), Escape::Terminal, out.data());
        EXPECT_EQ(QString::fromUtf8(out.constData(), end - out.constData()), c.shown) << c.what;
    }
}

TEST(TextEscape, EncodingKeepsDataForFilesAndEscapesJsonLosslessly)
{
    const QString text = QStringLiteral("\"q\" \\ \x1b[2J\u202e\u00e4\U0001F600\t");
    auto encode = [&](Escape e) {
        // maxEncodedSize bounds the output for the input's byte count, and the returned pointer
        // marks how much of that buffer was used.
        QByteArray out(qsizetype(maxEncodedSize(utf16Bytes(text).size())), '\0');
        return QByteArray(out.constData(), encodeUtf16(utf16Bytes(text), e, out.data()) - out.constData());
    };
    // Csv only doubles quotes and keeps the rest raw. CsvTerminal adds the terminal escapes but
    // leaves the backslash single. Json escapes quotes and backslashes. JsonInCsv applies the JSON
    // escaping and then doubles each quote, so " becomes \"". Non-ASCII letters and emoji stay
    // UTF-8 in all four.
    EXPECT_EQ(encode(Escape::Csv),
              QByteArray("\"\"q\"\" \\ \x1b[2J") + QStringLiteral("\u202e\u00e4\U0001F600").toUtf8() + "\t");
    EXPECT_EQ(encode(Escape::CsvTerminal), QByteArray("\"\"q\"\" \\ \\u001b[2J\\u202e") +
                                               QStringLiteral("\u00e4\U0001F600").toUtf8() + "\\t");
    EXPECT_EQ(encode(Escape::Json), QByteArray("\\\"q\\\" \\\\ \\u001b[2J\\u202e") +
                                        QStringLiteral("\u00e4\U0001F600").toUtf8() + "\\t");
    EXPECT_EQ(encode(Escape::JsonInCsv), QByteArray("\\\"\"q\\\"\" \\\\ \\u001b[2J\\u202e") +
                                             QStringLiteral("\u00e4\U0001F600").toUtf8() + "\\t");
}

TEST(TextEscape, BrokenUtf16BecomesReplacementCharacters)
{
    // A lone high surrogate, a lone low one, and an odd last byte (ignored).
    const QByteArray utf16("\x3d\xd8"
                           "a\x00"
                           "\x00\xdc"
                           "b",
                           7);
    QByteArray out(32, '\0');
    // The bytes are little-endian UTF-16. 0xD83D without a following low surrogate and the lone
    // 0xDC00 each give U+FFFD, and the single trailing byte is dropped; 32 bytes is ample for the
    // three characters written.
    const char *end = encodeUtf16(utf16, Escape::Json, out.data());
    EXPECT_EQ(QString::fromUtf8(out.constData(), end - out.constData()), QStringLiteral("\ufffda\ufffd"));
}
