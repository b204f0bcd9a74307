/*
 * Implements the shared log front end over a single TZulLog and a two-level last-error record.
 * Every line writer builds "level,text[,details]" with composeLine and hands it to
 * ZulLog().WriteLine. ForceLog is called first, so the announcement line of a forced log comes
 * before any other line. The Record functions turn a code into text and store it in both the
 * calling thread's record and the mutex-guarded process-wide one. They write an error line when
 * asked to or when tracing is forced. EErrorMessageException logs its message while it is
 * constructed, so each Raise function leaves a line behind before it throws.
 */
#include "foundation/LogZul.h"

#include "foundation/Version.h"
#include "platform/Process.h"
#include "platform/WinError.h"

#include <array>
#include <mutex>

namespace quorvex {

namespace {

namespace pf = quorvex::platform;

// Indexed by code minus ZUL_ERROR_NO_WINDOWSTATION, so the order must follow the constants. Its 14
// entries cover that constant through ZUL_ERROR_DELETE_SERVICE.
constexpr std::array<const char *, 14> kInHouseTexts = {
    "No Interactive WindowStation available",            // 0xE0020002
    "No Shell exists in registry",                       // 0xE0020003
    "The Shell is not running on this system",           // 0xE0020004
    "The Filename contains invalid characters",          // 0xE0020005
    "The Registry Key cannot be read or does not exist", // 0xE0020006
    "The Registry Value does not exist",                 // 0xE0020007
    "The File does not contain a version resource",      // 0xE0020008
    "MAC Address entry not found ",                      // 0xE0020009
    "Unable to create connect to remote machine",        // 0xE002000A
    "Remote Machine must be of Windows NT/W2K/XP type",  // 0xE002000B
    "Unable to Install the selected Service",            // 0xE002000C
    "Unable to Expand a System Variable",                // 0xE002000D
    "Invalid Variable format, missing token",            // 0xE002000E
    "Unable to Delete Service",                          // 0xE002000F
};

std::mutex g_recordMutex;
TErrorRecord g_record; // guarded by g_recordMutex
// The last record this thread made: what a caller reads back right after its own failing call,
// whatever another thread recorded meanwhile.
thread_local TErrorRecord t_record;

// Cuts to the record's width without leaving half of a surrogate pair behind.
QString cutToRecordWidth(const QString &text)
{
    // For a 300-character text whose 255th character is a high surrogate, only 254 characters are
    // kept.
    if (text.size() <= kLastErrorTextMax)
        return text;
    qsizetype n = kLastErrorTextMax;
    if (text.at(n - 1).isHighSurrogate())
        --n;
    return text.left(n);
}

// The thread's record needs no lock; the shared one is written under the mutex so that its code
// and text change together.
void storeRecord(std::uint32_t code, const QString &text)
{
    const QString cut = cutToRecordWidth(text);
    t_record.code = code;
    t_record.text = cut;
    std::lock_guard guard(g_recordMutex);
    g_record.code = code;
    g_record.text = cut;
}

QString composeLine(TLogLevel level, const QString &text, const QString &d1, const QString &d2,
                    const QString &d3)
{
    QString line = LogLevelName(level);
    line += u',';
    line += text;
    // Empty details are skipped rather than left as ",,": text "X" with detail1 empty and detail2
    // "b" gives "Error,X,b".
    for (const QString *d : {&d1, &d2, &d3}) {
        if (!d->isEmpty()) {
            line += u',';
            line += *d;
        }
    }
    return line;
}

bool commandLineAsksForceLog()
{
    // A program, never a library, here: only the switch decides.
    for (const QString &arg : pf::processArguments()) {
        // "-forcelog" and "/ForceLog" both match; a bare "FORCELOG", or "-" alone, does not.
        if (arg.size() > 1 && (arg.at(0) == u'-' || arg.at(0) == u'/') &&
            QStringView(arg).mid(1).compare(u"FORCELOG", Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

void writeRecordLine(std::uint32_t code, const QString &text)
{
    // The cast makes in-house codes print as negative numbers: 0xE0020001 is written as "ERROR
    // -536739839: ...".
    WriteLogLine(TLogLevel::Error, QStringLiteral("Error"),
                 Format(QStringLiteral("ERROR %d: %s"), {static_cast<std::int32_t>(code), text}));
}

} // namespace

QString LogLevelName(TLogLevel level)
{
    switch (level) {
    case TLogLevel::Error:
        return QStringLiteral("Error");
    case TLogLevel::Info:
        return QStringLiteral("Info");
    case TLogLevel::Trace:
        return QStringLiteral("Trace");
    case TLogLevel::Alert:
        return QStringLiteral("Alert");
    }
    // Reached only for a value outside the four named levels.
    return {};
}

QString ErrorCodeText(std::uint32_t code)
{
    if (code >= ZUL_ERROR_NO_WINDOWSTATION && code <= ZUL_ERROR_DELETE_SERVICE)
        return QString::fromLatin1(kInHouseTexts[code - ZUL_ERROR_NO_WINDOWSTATION]);
    return pf::sysErrorMessage(code);
}

TZulLog &ZulLog()
{
    // Never destroyed: threads may still write while static objects are torn down at exit, and
    // every line is already on the disk.
    static TZulLog *const log = new TZulLog(LogFileNameFor(pf::executablePath()));
    return *log;
}

bool ForceLog()
{
    // A function-local static is initialised once, even under concurrent first calls, so the
    // command line is read only once.
    static const bool value = commandLineAsksForceLog();
    static std::once_flag announced;
    // The announcement goes straight to the file: it must be the first line of a forced log,
    // and WriteLogLine itself comes through here.
    std::call_once(announced, [] {
        if (value)
            ZulLog().WriteLine(composeLine(TLogLevel::Trace, QStringLiteral("FORCELOG=True"), {}, {}, {}));
    });
    return value;
}

QString LogProgramStart(const QString &program)
{
    // Without the switch, LogTraceFmt writes nothing and so cannot fail here. With it, a log file
    // that cannot be opened or written throws an Exception, and its message is returned.
    try {
        LogTraceFmt(QStringLiteral("%s %s started"), {program, kVersion});
    } catch (const Exception &e) {
        return e.message();
    }
    return {};
}

void WriteLogLine(TLogLevel level, const QString &text, const QString &detail1, const QString &detail2,
                  const QString &detail3)
{
    // Called for every level, so a forced log gets its announcement before its first line of any
    // kind.
    ForceLog();
    ZulLog().WriteLine(composeLine(level, text, detail1, detail2, detail3));
}

void LogTrace(const QString &text, const QString &detail1, const QString &detail2)
{
    if (ForceLog())
        WriteLogLine(TLogLevel::Trace, text, detail1, detail2);
}

void LogTraceFmt(const QString &format, std::initializer_list<FormatArg> args, const QString &detail1,
                 const QString &detail2)
{
    if (ForceLog())
        WriteLogLine(TLogLevel::Trace, Format(format, args), detail1, detail2);
}

void LogTraceIf(bool enabled, const QString &format, std::initializer_list<FormatArg> args,
                const QString &detail1, const QString &detail2)
{
    if (enabled)
        LogTraceFmt(format, args, detail1, detail2);
}

void LogError(const QString &text, const QString &detail1, const QString &detail2)
{
    WriteLogLine(TLogLevel::Error, text, detail1, detail2);
}

void LogErrorFmt(const QString &format, std::initializer_list<FormatArg> args, const QString &detail1,
                 const QString &detail2)
{
    LogError(Format(format, args), detail1, detail2);
}

void LogApiError(const QString &detail1, const QString &detail2)
{
    // The system error is read before any logging work runs.
    const QString systemText = pf::sysErrorMessage(pf::lastError());
    WriteLogLine(TLogLevel::Error, QStringLiteral("API Error"), detail1, detail2, systemText);
}

void LogLastError(const QString &detail1, const QString &detail2)
{
    // Uses the calling thread's record, not the process-wide one another thread may have
    // overwritten.
    WriteLogLine(TLogLevel::Error, QStringLiteral("Error"), detail1, detail2, ThreadLastErrorText());
}

void RecordError(std::uint32_t code, bool show)
{
    if (code == 0)
        return;
    const QString text = ErrorCodeText(code);
    storeRecord(code, text);
    // The record is stored before the line is written, so it remains even when writing throws.
    if (ForceLog() || show)
        writeRecordLine(code, text);
}

void RecordLastOSError(bool show)
{
    RecordError(pf::lastError(), show);
}

void RecordErrorText(const QString &text, bool show, std::uint32_t code)
{
    if (code == 0 || text.isEmpty())
        return;
    storeRecord(code, text);
    if (ForceLog() || show)
        writeRecordLine(code, text);
}

void RecordErrorTextFmt(const QString &format, std::initializer_list<FormatArg> args, std::uint32_t code,
                        bool show)
{
    // The argument order changes here: this function takes the code before show, while
    // RecordErrorText takes show before the code.
    RecordErrorText(Format(format, args), show, code);
}

QString LastErrorText()
{
    std::lock_guard guard(g_recordMutex);
    return g_record.text;
}

std::uint32_t LastErrorCode()
{
    std::lock_guard guard(g_recordMutex);
    return g_record.code;
}

TErrorRecord LastErrorRecord()
{
    std::lock_guard guard(g_recordMutex);
    // Copied under the lock, so the code and text returned always belong to the same record.
    return g_record;
}

QString ThreadLastErrorText()
{
    // No lock is needed: only the calling thread writes its thread_local record.
    return t_record.text;
}

TErrorRecord ThreadLastErrorRecord()
{
    return t_record;
}

EErrorMessageException::EErrorMessageException(const QString &message, const QString &context1,
                                               const QString &context2)
    : Exception(message)
    , m_context1(context1)
    , m_context2(context2)
{
    // The message is logged before the exception leaves the constructor.
    try {
        LogError(message, context1, context2);
    } catch (...) {
        // A log that cannot be written must not replace the error being raised.
    }
}

void RaiseError(const QString &message, const QString &context1, const QString &context2)
{
    throw EErrorMessageException(message, context1, context2);
}

void RaiseErrorFmt(const QString &format, std::initializer_list<FormatArg> args, const QString &context1,
                   const QString &context2)
{
    throw EErrorMessageException(Format(format, args), context1, context2);
}

void RaiseLastError(const QString &context1, const QString &context2)
{
    // Without a current system error, the exception carries whatever the thread recorded before,
    // which is empty if it recorded nothing.
    if (pf::lastError() != 0)
        RecordLastOSError(false);
    throw EErrorMessageException(ThreadLastErrorText(), context1, context2);
}

} // namespace quorvex
