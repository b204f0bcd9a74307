// Fuzzes message formatting. Input: a mode byte, a width byte, a 16-bit buffer size (0 = allocated
// buffer), then UTF-8 pieces separated by 0x01: the message text first, then up to 9 insertion
// strings (a piece that is just 0x02 is a NULL string).
#include "FuzzSeeds.h"
#include "platform/FormatMessage.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace quorvex::platform;

namespace {

constexpr std::uint8_t kIgnoreInserts = 0x01;
constexpr std::uint8_t kNoArguments = 0x02;
constexpr std::uint8_t kAllocateFlag = 0x04;
constexpr std::uint8_t kUseWidth = 0x08;

QByteArray encode(std::uint8_t mode, std::uint8_t width, std::uint16_t bufferSize, const QByteArray &text,
                  const QList<QByteArray> &args)
{
    QByteArray bytes;
    bytes.append(char(mode))
        .append(char(width))
        .append(char(bufferSize & 0xFF))
        .append(char(bufferSize >> 8));
    bytes.append(text);
    for (const QByteArray &a : args)
        bytes.append('\x01').append(a);
    return bytes;
}

void check(bool condition)
{
    if (!condition)
        std::abort();
}

bool sameResult(const FormattedMessage &a, const FormattedMessage &b)
{
    return a.text == b.text && a.error == b.error && a.count == b.count;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // With QUORVEX_FUZZ_SEEDS=DIR, write valid inputs into DIR and exit.
    return quorvex::fuzz::writeSeedsIfAsked([](const QString &dir) {
        using quorvex::fuzz::writeSeed;
        writeSeed(dir, QStringLiteral("service.seed"),
                  encode(0, 0, 0, "Service %1 started with %2!d! workers.%n\r\nPercent %%, dot %.\r\n",
                         {"Spooler", "4"}));
        writeSeed(dir, QStringLiteral("reorder.seed"),
                  encode(0, 0, 64, "%1%3%2%1 %10 %1!-5s!|%0\r\n", {"t", "s", "e"}));
        writeSeed(
            dir, QStringLiteral("formats.seed"),
            encode(0, 0, 0, "%1!08X! %2!*.*s! %5!#o! %1!c! %6", {"31", "7", "3", "abcdef", "8", "\x02"}));
        writeSeed(dir, QStringLiteral("ignore.seed"),
                  encode(kIgnoreInserts | kNoArguments, 0, 0, "%1!d! %% %. %! % %b%n%r%t\r\r\n%0x", {}));
        writeSeed(dir, QStringLiteral("wrap.seed"),
                  encode(kUseWidth, 12, 0, "The quick brown fox%njumps over\r\nthe lazy dog %1\n",
                         {"abcdefghijklmnopq"}));
        writeSeed(dir, QStringLiteral("oneline.seed"), encode(kUseWidth, 0xFF, 40, "a\r\nb%nc\rd\n", {}));
    });
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 4)
        return 0;
    const std::uint8_t mode = data[0];
    const std::uint8_t width = (mode & kUseWidth) ? data[1] : 0;
    const std::uint32_t bufferSize = data[2] | (std::uint32_t(data[3]) << 8);
    const QList<QByteArray> pieces =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data + 4), qsizetype(size - 4)).split('\x01');

    const QString text = QString::fromUtf8(pieces.front());
    QStringList args;
    for (qsizetype i = 1; i < pieces.size() && i <= 9; ++i)
        args.append(pieces[i] == "\x02" ? QString() : QString::fromUtf8(pieces[i]));
    const bool haveArgs = !(mode & kNoArguments);
    const bool ignore = mode & kIgnoreInserts;
    const std::uint32_t flags = FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM |
                                FORMAT_MESSAGE_ARGUMENT_ARRAY | (ignore ? FORMAT_MESSAGE_IGNORE_INSERTS : 0) |
                                ((mode & kAllocateFlag) ? FORMAT_MESSAGE_ALLOCATE_BUFFER : 0) | width;

    const FormattedMessage r = formatMessage(text, flags, haveArgs ? &args : nullptr, bufferSize);
    if (r.ok()) {
        check(r.count == std::uint32_t(r.text.size()) && r.count > 0);
        const bool allocated = bufferSize == 0 || (mode & kAllocateFlag);
        check(allocated ? r.count <= kFormatMessageAllocateLimit : r.count < bufferSize);
    } else {
        check(r.text.isEmpty() && r.count == 0);
        check(r.error == ERROR_INVALID_PARAMETER || r.error == ERROR_INSUFFICIENT_BUFFER ||
              r.error == ERROR_MORE_DATA || r.error == ERROR_NO_WORK_DONE);
    }

    // Without inserts the text can only grow by turning lone CRs and LFs into CR LF.
    if (ignore && r.ok() && (width == 0 || width == FORMAT_MESSAGE_MAX_WIDTH_MASK))
        check(r.text.size() <= 2 * text.size());
    if (ignore)
        check(r.error != ERROR_INVALID_PARAMETER || text.endsWith(u'%'));

    // Wrapping leaves no line longer than the width, unless the line is one word too long to split
    // (with the blanks that may lead it).
    if (r.ok() && width != 0 && width != FORMAT_MESSAGE_MAX_WIDTH_MASK) {
        qsizetype line = 0;
        bool wordSeen = false;
        bool blankAfterWord = false;
        for (QChar c : r.text) {
            if (c == u'\r' || c == u'\n') {
                line = 0;
                wordSeen = blankAfterWord = false;
                continue;
            }
            ++line;
            const bool blank = c == u' ' || c == u'\t';
            blankAfterWord = blankAfterWord || (blank && wordSeen);
            wordSeen = wordSeen || !blank;
            check(line <= width || !blankAfterWord);
        }
    }

    // The views form agrees with the list form.
    if (haveArgs) {
        const std::vector<QStringView> views(args.cbegin(), args.cend());
        check(sameResult(formatMessage(text, flags, views, bufferSize), r));
    }

    // A caller's buffer changes only whether the result fits, never the result itself.
    if (bufferSize != 0 && !(mode & kAllocateFlag)) {
        const FormattedMessage allocated = formatMessage(text, flags, haveArgs ? &args : nullptr, 0);
        if (allocated.ok() && allocated.count < bufferSize)
            check(sameResult(allocated, r));
        else if (allocated.ok())
            check(r.error == ERROR_INSUFFICIENT_BUFFER);
    }
    return 0;
}
