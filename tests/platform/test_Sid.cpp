/*
 * Checks the conversion between SID text and its binary form. Each table row must agree in both
 * directions, and malformed texts and byte strings must be refused. Readable variants must come
 * back in canonical spelling. Bytes are compared as hex strings, so a failing expectation prints
 * them in a form that can be read.
 */
#include "platform/Sid.h"

#include <gtest/gtest.h>

using namespace quorvex::platform;

namespace {

struct SidCase
{
    const char *text;
    const char *hex; // the binary SID
};

class SidRoundTrip : public testing::TestWithParam<SidCase>
{};

TEST_P(SidRoundTrip, TextAndBinaryAgree)
{
    // Both sides come from one table row, so validation, formatting and parsing are each checked
    // against the same pair.
    const QByteArray bytes = QByteArray::fromHex(GetParam().hex);
    const QString text = QString::fromLatin1(GetParam().text);
    EXPECT_TRUE(isValidSid(bytes));
    EXPECT_EQ(sidToString(bytes), text);
    const std::optional<QByteArray> parsed = sidFromString(text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->toHex().toStdString(), bytes.toHex().toStdString());
}

INSTANTIATE_TEST_SUITE_P(
    Table, SidRoundTrip,
    testing::Values(SidCase{"S-1-5-18", "010100000000000512000000"},
                    SidCase{"S-1-5-32-544", "01020000000000052000000020020000"},
                    SidCase{"S-1-5-21-1004336348-1177238915-682003330-1001",
                            "010500000000000515000000dcf4dc3b833d2b46828ba628e9030000"},
                    SidCase{"S-1-0", "0100000000000000"},
                    SidCase{"S-1-4294967295-4294967295", "01010000ffffffffffffffff"},
                    // An authority of 2^32 or more is written in hex, 12 digits.
                    SidCase{"S-1-0x0001000000FF-7", "01010001000000ff07000000"},
                    SidCase{"S-1-0x123456789ABC", "0100123456789abc"},
                    SidCase{
                        "S-1-1-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15",
                        "010f000000000001010000000200000003000000040000000500000006000000070000000800000009"
                        "0000000a0000000b0000000c0000000d0000000e0000000f000000"}));

TEST(Sid, TextsThatAreNotSids)
{
    // The texts cover several ways of being malformed: bad prefix or revision, empty, signed or
    // padded fields, and hex in a subauthority. They also cover a subauthority of 4294967296
    // (2^32), an authority of 281474976710656 (2^48), 13 hex digits, a bare or bad 0x, and sixteen
    // subauthorities against the fifteen the table accepts.
    for (const char *text : {"",
                             "S",
                             "S-1",
                             "S-1-",
                             "S-2-5-18",
                             "X-1-5-18",
                             "S-01-5-18",
                             "S-1-5-",
                             "S-1-5--18",
                             "S-1-5-18-",
                             "S-1-5-18 ",
                             " S-1-5-18",
                             "S-1--5",
                             "S-1-5-+18",
                             "S-1-5-0x12",
                             "S-1-5-4294967296",
                             "S-1-281474976710656",
                             "S-1-0x1234567890ABC",
                             "S-1-0x",
                             "S-1-0xG",
                             "S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16"})
        EXPECT_FALSE(sidFromString(QString::fromLatin1(text)).has_value()) << text;
}

TEST(Sid, LenientButCanonical)
{
    // Readable variants parse; the text written back is the canonical one.
    EXPECT_EQ(sidToString(*sidFromString(u"s-1-5-18")), QStringLiteral("S-1-5-18"));
    // A short hex authority and a leading zero in a subauthority both parse here, although S-01 is
    // refused above; 5 is below 2^32, so it is written back in decimal.
    EXPECT_EQ(sidToString(*sidFromString(u"S-1-0x5-018")), QStringLiteral("S-1-5-18"));
    // 281474976710655 is 2^48 - 1, the largest authority; being 2^32 or more, it comes back as hex
    // with 12 digits.
    EXPECT_EQ(sidToString(*sidFromString(u"S-1-281474976710655")), QStringLiteral("S-1-0xFFFFFFFFFFFF"));
}

TEST(Sid, BinaryThatIsNotASid)
{
    const QByteArray good = QByteArray::fromHex("010100000000000512000000");
    QByteArray revision2 = good;
    revision2[0] = 2;
    // 64 bytes after the header are sixteen subauthorities of four bytes each, one more than the
    // table's longest SID.
    QByteArray sixteen = QByteArray::fromHex("0110000000000005") + QByteArray(64, '\1');
    for (const QByteArray &bad :
         {QByteArray(), good.left(7), good.left(11), good + '\0', revision2, sixteen}) {
        EXPECT_FALSE(isValidSid(bad)) << bad.toHex().constData();
        // An invalid SID formats to an empty string, never a partial text.
        EXPECT_TRUE(sidToString(bad).isEmpty());
    }
}

} // namespace
