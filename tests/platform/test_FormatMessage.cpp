/*
 * Tests formatMessage, which expands message texts with %-inserts, escapes, line-break rules and
 * width limits under FormatMessage-style flags. A table of cases runs as one parameterised test
 * that checks text, error and count. Every case with an argument array runs a second time with
 * string views, and both forms must agree. Separate tests cover the limit on allocated results,
 * null and sliced views, and formatSystemMessage.
 */
#include "platform/FormatMessage.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

using namespace quorvex::platform;

namespace {

// The flags the event reader passes, with and without inserts.
constexpr std::uint32_t kArray =
    FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY;
// The same source and argument flags, with inserts left unexpanded.
constexpr std::uint32_t kIgnore = kArray | FORMAT_MESSAGE_IGNORE_INSERTS;
// Width 0xFF gives one line: each ordinary line break becomes one blank while %n still breaks, so
// "hi\r\nthere\n" gives "hi there ".
constexpr std::uint32_t kOneLine = kArray | FORMAT_MESSAGE_MAX_WIDTH_MASK;

// nullptr in an argument list stands for a NULL string argument.
using Args = std::vector<const char16_t *>;
// Marks a case with no argument array at all, as distinct from Args{}, an array with no entries.
constexpr std::nullopt_t kNoArgs = std::nullopt;

// One row of the table: text, flags, optional arguments and buffer size in; the expected text and
// error out. The expected count is derived from the text.
struct Case
{
    const char *name;
    std::u16string_view text;
    std::uint32_t flags;
    std::optional<Args> args;
    std::uint32_t bufferSize; // 0: allocated buffer
    std::u16string_view expected;
    // 0 for success; for any other value the count must be 0.
    WinError error;
};

// A failing case is printed by its name alone.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

// Names become test names, so each must be unique and made of letters only. For example, %10 reads
// two digits and with ten arguments gives j, while %100 is insert 10 followed by a literal 0.
// 'zeroPadded' turns the string 31 into 0000001F, because numeric formats first parse the string
// argument.
const Case kCases[] = {
    // Plain text, empty results, %0.
    {"plain", u"test", kArray, kNoArgs, 0, u"test", 0},
    {"empty", u"", kArray, kNoArgs, 0, u"", ERROR_NO_WORK_DONE},
    {"stopAtStartIsEmpty", u"%0test", kArray, kNoArgs, 0, u"", ERROR_NO_WORK_DONE},
    {"stopMidway", u"test%0test", kArray, kNoArgs, 0, u"test", 0},
    {"stopBeforeFinalBreak", u"Failure in %1 (code %2!08X!).%0\r\n", kArray, Args{u"disk", u"31"}, 0,
     u"Failure in disk (code 0000001F).", 0},

    // Inserts: reuse, reordering, two digits, no re-reading of inserted text.
    {"reuseAndReorder", u"%1%3%2%1", kArray, Args{u"t", u"s", u"e"}, 0, u"test", 0},
    {"twoDigitInsert", u"%10", kArray, Args{u"a", u"b", u"c", u"d", u"e", u"f", u"g", u"h", u"i", u"j"}, 0,
     u"j", 0},
    {"threeDigitsAreInsertThenDigit", u"%100", kArray,
     Args{u"a", u"b", u"c", u"d", u"e", u"f", u"g", u"h", u"i", u"j"}, 0, u"j0", 0},
    {"tenIsNotOneThenZero", u"%10", kArray, Args{u"a"}, 0, u"", ERROR_INVALID_PARAMETER},
    {"insertTextIsNotReprocessed", u"%1", kArray, Args{u"%2 %n\n"}, 0, u"%2 %n\n", 0},
    {"nullArgument", u"<%1>", kArray, Args{nullptr}, 0, u"<(null)>", 0},
    {"nullArgumentWithPrecision", u"%1!.3s!", kArray, Args{nullptr}, 0, u"(nu", 0},
    {"argumentsWithoutInsertsAreFine", u"plain", kArray, kNoArgs, 0, u"plain", 0},

    // String formats.
    {"leftJustified", u"%1!-5s!|", kArray, Args{u"ab"}, 0, u"ab   |", 0},
    {"rightJustified", u"%1!5s!|", kArray, Args{u"ab"}, 0, u"   ab|", 0},
    {"precisionCuts", u"%1!5.1s!|", kArray, Args{u"ab"}, 0, u"    a|", 0},
    {"widthNarrowerThanText", u"%1!1s!", kArray, Args{u"abc"}, 0, u"abc", 0},
    {"starWidthAndPrecision", u"%1!*.*s!|%4", kArray, Args{u"5", u"2", u"abcdef", u"z"}, 0, u"   ab|z", 0},
    {"negativeStarWidthLeftJustifies", u"%1!*s!|", kArray, Args{u"-3", u"a"}, 0, u"a  |", 0},
    {"starNeedsItsInsert", u"%1!*s!", kArray, Args{u"3"}, 0, u"", ERROR_INVALID_PARAMETER},
    {"unfinishedFormatIsText", u"%1!s", kArray, Args{u"x"}, 0, u"x!s", 0},
    {"malformedFormatIsText", u"%1!abc!", kArray, Args{u"x"}, 0, u"x!abc!", 0},

    // Numeric formats over string arguments.
    {"decimal", u"%1!d!%2!d!%3!d!", kArray, Args{u"1", u"2", u"3"}, 0, u"123", 0},
    {"width", u"%1!4d!|%1!-4d!|", kArray, Args{u"1"}, 0, u"   1|1   |", 0},
    {"hexUpper", u"%1!4X!", kArray, Args{u"427"}, 0, u" 1AB", 0},
    {"hexFromHexString", u"%1!x!", kArray, Args{u"0x1F"}, 0, u"1f", 0},
    {"zeroPadded", u"%1!08X!|%2!05d!", kArray, Args{u"31", u"-42"}, 0, u"0000001F|-0042", 0},
    {"precisionDigits", u"%1!4.2u!|[%2!.0d!]", kArray, Args{u"3", u"0"}, 0, u"  03|[]", 0},
    {"signs", u"%1!+d!|%2! d!|%3!d!", kArray, Args{u"5", u"6", u"-5"}, 0, u"+5| 6|-5", 0},
    {"unsignedCutTo32Bits", u"%1!u!|%1!I64u!", kArray, Args{u"-1"}, 0, u"4294967295|18446744073709551615", 0},
    {"shortSize", u"%1!hd!", kArray, Args{u"65535"}, 0, u"-1", 0},
    {"alternateForms", u"%1!#x!|%1!#o!|%2!#x!", kArray, Args{u"8", u"0"}, 0, u"0x8|010|0", 0},
    {"pointer", u"%1!p!", kArray, Args{u"31"}, 0, u"000000000000001F", 0},
    {"character", u"%1!c!%2!c!", kArray, Args{u"65", u"x"}, 0, u"Ax", 0},
    {"notANumberIsInsertedUnchanged", u"%1!5d!|%2!d!", kArray, Args{u"abc", u"12x"}, 0, u"abc|12x", 0},
    {"numberTooBigForSixtyFourBits", u"%1!d!", kArray, Args{u"99999999999999999999"}, 0,
     u"99999999999999999999", 0},
    {"floatingIsInsertedUnchanged", u"%1!5.1f!", kArray, Args{u"2.25"}, 0, u"2.25", 0},

    // Escapes.
    {"escapes", u"%%%.%!% %b%q", kArray, kNoArgs, 0, u"%.!  q", 0},
    {"breaksAndTab", u"%n%r%t", kArray, kNoArgs, 0, u"\r\n\r\t", 0},
    {"trailingBlanksKept", u"% %   ", kArray, kNoArgs, 0, u"    ", 0},

    // Line breaks.
    {"lfBecomesCrLf", u"a\nb", kArray, kNoArgs, 0, u"a\r\nb", 0},
    {"loneCrBecomesCrLf", u"a\rb", kArray, kNoArgs, 0, u"a\r\nb", 0},
    {"crLfStaysOneBreak", u"a\r\nb", kArray, kNoArgs, 0, u"a\r\nb", 0},
    {"crCrLfIsTwoBreaks", u"\r\r\n", kArray, kNoArgs, 0, u"\r\n\r\n", 0},
    {"hardBreakBeforeLineEndIsTwoBreaks", u"abc%n\r\n", kArray, kNoArgs, 0, u"abc\r\n\r\n", 0},
    {"messageTableText", u"Service %1 started with %2!d! workers.%n\r\nLiteral percent: %%; a dot %.\r\n",
     kArray, Args{u"Spooler", u"4"}, 0,
     u"Service Spooler started with 4 workers.\r\n\r\nLiteral percent: %; a dot .\r\n", 0},

    // Max width 0xFF: one line, except for %n.
    {"oneLine", u"hi\r\nthere\n", kOneLine, kNoArgs, 0, u"hi there ", 0},
    {"oneLineKeepsHardBreaks", u"a%nb\r\n", kOneLine, kNoArgs, 0, u"a\r\nb ", 0},
    {"oneLineCrCrLf", u"\r\r\n", kOneLine, kNoArgs, 0, u"  ", 0},
    {"oneLineLeavesInsertsAlone", u"%1", kOneLine, Args{u"a\nb"}, 0, u"a\nb", 0},

    // Word wrap at a width of 1..254.
    {"wrapAtLastBlank", u"The quick brown fox jumps", kArray | 10, kNoArgs, 0,
     u"The quick\r\nbrown fox\r\njumps", 0},
    {"wrapBlankAtWidth", u"abcde fgh", kArray | 5, kNoArgs, 0, u"abcde\r\nfgh", 0},
    {"wrapKeepsLongWordsWhole", u"ab abcdefghijklm cd", kArray | 5, kNoArgs, 0, u"ab\r\nabcdefghijklm\r\ncd",
     0},
    {"wrapDropsBlanksAtBreaks", u"Hello   world\r\n", kArray | 5, kNoArgs, 0, u"Hello\r\nworld", 0},
    {"wrapRestartsAfterHardBreak", u"aaaa%nbbbb cc", kArray | 6, kNoArgs, 0, u"aaaa\r\nbbbb\r\ncc", 0},
    {"wrapJoinsPlainLines", u"ab\r\ncd", kArray | 10, kNoArgs, 0, u"ab cd", 0},

    // IGNORE_INSERTS: only %0 %n %r %t and line breaks are processed.
    {"ignoreKeepsInserts", u"test%1%2!*.*s!%99 %1!d!", kIgnore, kNoArgs, 0, u"test%1%2!*.*s!%99 %1!d!", 0},
    {"ignoreKeepsEscapes", u"%%% %.%!%b", kIgnore, kNoArgs, 0, u"%%% %.%!%b", 0},
    {"ignoreStillBreaks", u"%n%r%t\r\r\n", kIgnore, kNoArgs, 0, u"\r\n\r\t\r\n\r\n", 0},
    {"ignoreStillStops", u"test%0%1", kIgnore, kNoArgs, 0, u"test", 0},
    {"ignoreEmptyResult", u"%0test", kIgnore, kNoArgs, 0, u"", ERROR_NO_WORK_DONE},
    {"ignoreNeedsNoArguments", u"%1", kIgnore, Args{}, 0, u"%1", 0},

    // Errors.
    {"lonePercent", u"%", kArray, kNoArgs, 0, u"", ERROR_INVALID_PARAMETER},
    {"trailingPercent", u"test%", kArray, kNoArgs, 0, u"", ERROR_INVALID_PARAMETER},
    {"trailingPercentIgnoringInserts", u"test%", kIgnore, kNoArgs, 0, u"", ERROR_INVALID_PARAMETER},
    {"trailingPercentAfterStop", u"test%0%", kArray, kNoArgs, 0, u"test", 0},
    {"insertWithoutArguments", u"%1", kArray, kNoArgs, 0, u"", ERROR_INVALID_PARAMETER},
    {"insertWithEmptyArray", u"%1", kArray, Args{}, 0, u"", ERROR_INVALID_PARAMETER},
    {"insertBeyondArray", u"%1 %3", kArray, Args{u"a", u"b"}, 0, u"", ERROR_INVALID_PARAMETER},

    // Buffer sizes: the text and its NUL must fit; 0 allocates (128 KB at most).
    {"bufferOneShort", u"test", kArray, kNoArgs, 4, u"", ERROR_INSUFFICIENT_BUFFER},
    {"bufferJustFits", u"test", kArray, kNoArgs, 5, u"test", 0},
    {"emptyBeforeBufferCheck", u"%0", kArray, kNoArgs, 1, u"", ERROR_NO_WORK_DONE},
    {"allocatedTooLarge", u"%1!70000s!", kArray, Args{u"x"}, 0, u"", ERROR_MORE_DATA},
    {"allocateFlagWinsOverSize", u"%1!70000s!", kArray | FORMAT_MESSAGE_ALLOCATE_BUFFER, Args{u"x"}, 100000,
     u"", ERROR_MORE_DATA},
    {"bufferTooSmallForWidth", u"%1!70000s!", kArray, Args{u"x"}, 100, u"", ERROR_INSUFFICIENT_BUFFER},
    {"malformedBeforeTooLarge", u"%1!70000s!%", kArray, Args{u"x"}, 100, u"", ERROR_INVALID_PARAMETER},
};

// Binds the table rows to GetParam; it adds nothing of its own.
class FormatMessageCase : public testing::TestWithParam<Case>
{};

TEST_P(FormatMessageCase, GivesTextErrorAndCount)
{
    const Case &c = GetParam();
    std::optional<QStringList> list;
    // A null pointer in Args becomes a null QString, which the formatter prints as (null).
    if (c.args) {
        list.emplace();
        for (const char16_t *a : *c.args)
            list->append(a ? QString::fromUtf16(a) : QString());
    }
    // A null pointer stands for no array, kept apart from an empty one; a buffer size of 0 selects
    // the allocated-buffer rules.
    const FormattedMessage r = formatMessage(c.text, c.flags, list ? &*list : nullptr, c.bufferSize);
    // Compared as UTF-8 so that a failure shows the text, with its line breaks escaped.
    EXPECT_EQ(r.text.toStdString(), QStringView(c.expected).toString().toStdString());
    EXPECT_EQ(r.error, c.error);
    // The count is the result's length in UTF-16 units without the NUL: 'bufferJustFits' needs 5
    // units for "test" and its NUL and reports 4.
    EXPECT_EQ(r.count, c.error ? 0u : std::uint32_t(c.expected.size()));

    // The views form gives the same answer whenever an array is present.
    if (list) {
        // Views taken from the list, so a null QString gives a null view and both forms see the
        // same arguments.
        const std::vector<QStringView> views(list->cbegin(), list->cend());
        const FormattedMessage v = formatMessage(c.text, c.flags, views, c.bufferSize);
        EXPECT_EQ(v.text, r.text);
        EXPECT_EQ(v.error, r.error);
    }
}

// Each case's name becomes the name of its test.
INSTANTIATE_TEST_SUITE_P(Rules, FormatMessageCase, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case> &p) { return std::string(p.param.name); });

// Width 65536 on a one-character argument gives exactly kFormatMessageAllocateLimit UTF-16 units,
// 128 KB, and is accepted; 65537 is refused with ERROR_MORE_DATA.
TEST(FormatMessage, AllocatedResultMayReachButNotPass128KB)
{
    const QStringList args{QStringLiteral("x")};
    const FormattedMessage atLimit = formatMessage(u"%1!65536s!", kArray, &args);
    EXPECT_EQ(atLimit.error, ERROR_SUCCESS);
    EXPECT_EQ(atLimit.count, kFormatMessageAllocateLimit);
    EXPECT_EQ(formatMessage(u"%1!65537s!", kArray, &args).error, ERROR_MORE_DATA);
    // A caller's buffer has no such limit.
    EXPECT_EQ(formatMessage(u"%1!65537s!", kArray, &args, 65538).count, 65537u);
}

// Views may slice a single string and may be null; a null view prints as (null), just like a null
// string in the list form.
TEST(FormatMessage, ViewsMayBeNullAndPointIntoRecords)
{
    const QString record = QStringLiteral("alphabeta");
    const QStringView views[] = {QStringView(record).first(5), QStringView(), QStringView(record).sliced(5)};
    EXPECT_EQ(formatMessage(u"%3-%1-%2", kArray, views).text, QStringLiteral("beta-alpha-(null)"));
}

// System texts follow the same rules. Under the one-line flag the final CRLF becomes a blank, and
// a 5-unit buffer cannot hold the text and its NUL.
TEST(FormatMessage, SystemMessagesUseTheSameRules)
{
    EXPECT_EQ(formatSystemMessage(ERROR_ACCESS_DENIED, kArray).text,
              QStringLiteral("Access was denied.\r\n"));
    EXPECT_EQ(formatSystemMessage(ERROR_ACCESS_DENIED, kOneLine).text, QStringLiteral("Access was denied. "));
    EXPECT_EQ(formatSystemMessage(ERROR_ACCESS_DENIED, kArray, nullptr, 5).error, ERROR_INSUFFICIENT_BUFFER);
    // The count equals the raw system text's length, since formatting leaves this message's length
    // unchanged.
    EXPECT_EQ(formatSystemMessage(ERROR_NO_WORK_DONE, kArray).count,
              systemMessage(ERROR_NO_WORK_DONE).size());

    // A code with no system text gives ERROR_MR_MID_NOT_FOUND with empty text and a count of 0.
    const FormattedMessage unknown = formatSystemMessage(4242, kArray);
    EXPECT_EQ(unknown.error, ERROR_MR_MID_NOT_FOUND);
    EXPECT_TRUE(unknown.text.isEmpty());
    EXPECT_EQ(unknown.count, 0u);
}

} // namespace
