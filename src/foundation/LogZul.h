// The log module shared by every program: the process's log file (the executable's path with
// ".Log"), the line writers that the rest of the program reports through, the process-wide
// record of the last error, and EErrorMessageException, which leaves an "Error" line behind.
//
// A line is: level name, ",", text, then "," and each detail that is not empty, then CR LF.
// Trace lines are written only when the command line holds the switch "-FORCELOG" or
// "/FORCELOG" (any letter case); such a log then begins with "Trace,FORCELOG=True".
//
// Failures of the log file itself throw quorvex::Exception out of the writing call.
//
// Thread safety: every function may be called from any thread; the error record is guarded so
// that its code and text always belong together.
#pragma once

#include "foundation/Exception.h"
#include "foundation/Format.h"
#include "foundation/ZulLog.h"

#include <QString>
#include <cstdint>

namespace quorvex {

enum class TLogLevel {
    Error = 0,
    Info = 1,
    Trace = 2,
    Alert = 3,
};

QString LogLevelName(TLogLevel level);

// Codes of our own for errors without a system code. ZUL_ERROR_TEXT goes with a caller's text
// (RecordErrorText); the others carry the texts of InHouseErrorText().
inline constexpr std::uint32_t ZUL_ERROR_TEXT = 0xE0020001;
inline constexpr std::uint32_t ZUL_ERROR_NO_WINDOWSTATION = 0xE0020002;
inline constexpr std::uint32_t ZUL_ERROR_NO_SHELL_IN_REGISTRY = 0xE0020003;
inline constexpr std::uint32_t ZUL_ERROR_SHELL_NOT_RUNNING = 0xE0020004;
inline constexpr std::uint32_t ZUL_ERROR_INVALID_FILENAME = 0xE0020005;
inline constexpr std::uint32_t ZUL_ERROR_REGISTRY_KEY = 0xE0020006;
inline constexpr std::uint32_t ZUL_ERROR_REGISTRY_VALUE = 0xE0020007;
inline constexpr std::uint32_t ZUL_ERROR_NO_VERSION_RESOURCE = 0xE0020008;
inline constexpr std::uint32_t ZUL_ERROR_MAC_ADDRESS = 0xE0020009;
inline constexpr std::uint32_t ZUL_ERROR_REMOTE_CONNECT = 0xE002000A;
inline constexpr std::uint32_t ZUL_ERROR_NOT_NT = 0xE002000B;
inline constexpr std::uint32_t ZUL_ERROR_INSTALL_SERVICE = 0xE002000C;
inline constexpr std::uint32_t ZUL_ERROR_EXPAND_VARIABLE = 0xE002000D;
inline constexpr std::uint32_t ZUL_ERROR_VARIABLE_FORMAT = 0xE002000E;
inline constexpr std::uint32_t ZUL_ERROR_DELETE_SERVICE = 0xE002000F;

// The text of a code: the in-house text for 0xE0020002..0xE002000F, otherwise the system's.
QString ErrorCodeText(std::uint32_t code);

// The log object of this process, created on first use with the file name LogFileNameFor() of
// the running executable. It lives until the process ends.
TZulLog &ZulLog();

// True when trace lines are wanted; computed once, from the process's command line.
bool ForceLog();

// Writes "Trace,<program> <version> started" (only in a forced log). Returns the log's error text
// when the log beside the program cannot be written, else an empty text: a program reports it
// and stops instead of aborting.
QString LogProgramStart(const QString &program);

void WriteLogLine(TLogLevel level, const QString &text, const QString &detail1 = {},
                  const QString &detail2 = {}, const QString &detail3 = {});

void LogTrace(const QString &text, const QString &detail1 = {}, const QString &detail2 = {});
void LogTraceFmt(const QString &format, std::initializer_list<FormatArg> args, const QString &detail1 = {},
                 const QString &detail2 = {});
void LogTraceIf(bool enabled, const QString &format, std::initializer_list<FormatArg> args,
                const QString &detail1 = {}, const QString &detail2 = {});

void LogError(const QString &text, const QString &detail1 = {}, const QString &detail2 = {});
void LogErrorFmt(const QString &format, std::initializer_list<FormatArg> args, const QString &detail1 = {},
                 const QString &detail2 = {});
// "Error,API Error,<detail1>,<detail2>,<system text of the thread's last error>".
void LogApiError(const QString &detail1 = {}, const QString &detail2 = {});
// "Error,Error,<detail1>,<detail2>,<ThreadLastErrorText>".
void LogLastError(const QString &detail1 = {}, const QString &detail2 = {});

// The process-wide error record.
struct TErrorRecord
{
    std::uint32_t code = 0;
    QString text;
};

inline constexpr qsizetype kLastErrorTextMax = 255;

// Stores a code with its text (code 0 changes nothing); writes "Error,Error,ERROR <code>: <text>"
// when show is true or trace lines are on.
void RecordError(std::uint32_t code, bool show);
void RecordLastOSError(bool show);
// Stores a caller's text with a code; ignored when the code is 0 or the text empty.
void RecordErrorText(const QString &text, bool show, std::uint32_t code = ZUL_ERROR_TEXT);
void RecordErrorTextFmt(const QString &format, std::initializer_list<FormatArg> args,
                        std::uint32_t code = ZUL_ERROR_TEXT, bool show = false);

QString LastErrorText();
std::uint32_t LastErrorCode();
// Code and text read together.
TErrorRecord LastErrorRecord();
// The last record the calling thread made (empty when it made none). A worker reads back its own
// failure with these: the process-wide record may already hold another thread's.
QString ThreadLastErrorText();
TErrorRecord ThreadLastErrorRecord();

// The program's own errors. Constructing one writes "Error,<message>[,<context1>][,<context2>]".
class EErrorMessageException : public Exception
{
public:
    explicit EErrorMessageException(const QString &message, const QString &context1 = {},
                                    const QString &context2 = {});

    const QString &Context1() const noexcept { return m_context1; }
    const QString &Context2() const noexcept { return m_context2; }

private:
    QString m_context1;
    QString m_context2;
};

[[noreturn]] void RaiseError(const QString &message, const QString &context1 = {},
                             const QString &context2 = {});
[[noreturn]] void RaiseErrorFmt(const QString &format, std::initializer_list<FormatArg> args,
                                const QString &context1 = {}, const QString &context2 = {});
// Records the thread's last system error (when there is one) and raises the thread's record.
[[noreturn]] void RaiseLastError(const QString &context1 = {}, const QString &context2 = {});

} // namespace quorvex
