/*
 * Tests the process-wide log reached through ZulLog() and the error record kept beside it. The
 * tests cover how lines are shaped, trace lines gated by the FORCELOG switch, recording the last
 * error's code and text, exceptions that write their own line, failures of the log itself, and how
 * TZulLog opens a file. The fixture points the shared log at a temporary file for each test and
 * clears the name afterwards. The error record is not reset between tests, so tests that read it
 * record a pair of their own first.
 */
#include "foundation/LogZul.h"
#include "platform/WinError.h"

#include "TestFiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace quorvex;
using quorvex::test::readFile;
using quorvex::test::readLogLines;
using quorvex::test::writeFile;

namespace {

// Points the process's log at a file of its own for the test.
class LogZulTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_logPath = m_dir.filePath(QStringLiteral("test.Log"));
        // ZulLog() is shared by the whole process, so every test must redirect it before writing
        // anything.
        ZulLog().SetFileName(m_logPath);
    }
    // After this, any write without a new SetFileName throws "No log file name specified.", as the
    // last part of the unwritable-folder test shows.
    void TearDown() override { ZulLog().SetFileName(QString()); }

    QStringList lines() const { return readLogLines(m_logPath); }

    QTemporaryDir m_dir;
    QString m_logPath;
};

} // namespace

TEST_F(LogZulTest, LinesHoldLevelTextAndOnlyTheDetailsThatAreNotEmpty)
{
    // An empty detail is left out entirely rather than written as an empty column, so "x", empty,
    // "y" gives "Error,x,y".
    WriteLogLine(TLogLevel::Error, QStringLiteral("x"), QString(), QStringLiteral("y"));
    WriteLogLine(TLogLevel::Info, QStringLiteral("t"), QStringLiteral("a"), QStringLiteral("b"),
                 QStringLiteral("c"));
    WriteLogLine(TLogLevel::Alert, QStringLiteral("only text"));
    // WriteLogLine writes a Trace line even without the switch; the FORCELOG gating seen in the
    // next test belongs to LogTrace, LogTraceFmt and LogTraceIf.
    WriteLogLine(TLogLevel::Trace, QStringLiteral("t"), {}, {}, QStringLiteral("third"));
    LogError(QStringLiteral("e"), QStringLiteral("d1"));
    // The argument order is format, arguments, then details; the empty first detail is dropped,
    // giving "Error,part of 3,d2".
    LogErrorFmt(QStringLiteral("%s of %d"), {"part", 3}, QString(), QStringLiteral("d2"));

    EXPECT_EQ(lines(), (QStringList{
                           QStringLiteral("Error,x,y"),
                           QStringLiteral("Info,t,a,b,c"),
                           QStringLiteral("Alert,only text"),
                           QStringLiteral("Trace,t,third"),
                           QStringLiteral("Error,e,d1"),
                           QStringLiteral("Error,part of 3,d2"),
                       }));
    // Exactly CR LF after each line, nothing else.
    EXPECT_TRUE(readFile(m_logPath).startsWith("Error,x,y\r\nInfo,"));
}

TEST_F(LogZulTest, TraceLinesNeedTheSwitchButErrorsAreAlwaysWritten)
{
    ASSERT_FALSE(ForceLog()); // the test runner has no FORCELOG switch
    LogTrace(QStringLiteral("hidden"));
    LogTraceFmt(QStringLiteral("hidden %d"), {1});
    // Even a true condition does not write a line while the switch is off.
    LogTraceIf(true, QStringLiteral("hidden %d"), {2});
    EXPECT_FALSE(QFile::exists(m_logPath)) << "no line, no file";
    LogError(QStringLiteral("shown"));
    EXPECT_EQ(lines(), QStringList{QStringLiteral("Error,shown")});
}

TEST_F(LogZulTest, ApiAndLastErrorLinesCarryTheirTexts)
{
    // An API error line has the form "API Error", the API name, the detail, and the text of the
    // error set here.
    platform::setLastError(platform::ERROR_BAD_NETPATH);
    LogApiError(QStringLiteral("RegConnectRegistry"), QStringLiteral("\\\\PC1"));
    // With false the text is only recorded, with no line. LogLastError then writes that recorded
    // text, not the text of the OS error set at the start of this test.
    RecordErrorText(QStringLiteral("custom failure"), false);
    LogLastError(QStringLiteral("ctx"));
    EXPECT_EQ(lines(),
              (QStringList{
                  QStringLiteral("Error,API Error,RegConnectRegistry,\\\\PC1,The network path was not found"),
                  QStringLiteral("Error,Error,ctx,custom failure"),
              }));
}

TEST_F(LogZulTest, RecordedErrorsKeepCodeAndTextAndWriteALineWhenShown)
{
    RecordError(platform::ERROR_ACCESS_DENIED, false);
    EXPECT_EQ(LastErrorCode(), 5u);
    EXPECT_EQ(LastErrorText(), QStringLiteral("Access was denied"));
    // A record made without showing it writes nothing and does not create the file.
    EXPECT_FALSE(QFile::exists(m_logPath));

    // A shown record writes "Error,Error,ERROR <code>: <text>", with the code printed signed; this
    // code appears as -536739833.
    RecordError(ZUL_ERROR_REGISTRY_VALUE, true);
    EXPECT_EQ(LastErrorText(), QStringLiteral("The Registry Value does not exist"));
    RecordError(ZUL_ERROR_MAC_ADDRESS, false);
    EXPECT_EQ(LastErrorText(), QStringLiteral("MAC Address entry not found ")); // its blank stays
    RecordErrorText(QStringLiteral("Request timed out"), true, ZUL_ERROR_TEXT);
    // The arguments are format, arguments, code and show; the expanded text becomes the record's
    // text.
    RecordErrorTextFmt(QStringLiteral("step %d failed"), {7}, 1232, true);
    EXPECT_EQ(LastErrorRecord().code, 1232u);
    EXPECT_EQ(LastErrorRecord().text, QStringLiteral("step 7 failed"));

    EXPECT_EQ(lines(), (QStringList{
                           QStringLiteral("Error,Error,ERROR -536739833: The Registry Value does not exist"),
                           QStringLiteral("Error,Error,ERROR -536739839: Request timed out"),
                           QStringLiteral("Error,Error,ERROR 1232: step 7 failed"),
                       }));
}

TEST_F(LogZulTest, CodeZeroEmptyTextsAndLongTextsFollowTheRecordRules)
{
    RecordErrorText(QStringLiteral("kept"), false, 42);
    // Code 0, text with code 0, an empty text, and an OS last error of 0 each leave the record at
    // 42/"kept" and write nothing.
    RecordError(0, true);
    RecordErrorText(QStringLiteral("ignored"), true, 0);
    RecordErrorText(QString(), true, 77);
    platform::setLastError(0);
    RecordLastOSError(true);
    EXPECT_EQ(LastErrorRecord().code, 42u);
    EXPECT_EQ(LastErrorRecord().text, QStringLiteral("kept"));
    EXPECT_FALSE(QFile::exists(m_logPath)) << "nothing was recorded, so nothing was shown";

    RecordErrorText(QString(300, u'a'), false, 9);
    // Recorded texts are cut to 255 UTF-16 units; 300 'a' keep 255.
    EXPECT_EQ(LastErrorText(), QString(255, u'a'));

    // A cut never leaves half of a character that takes two UTF-16 units.
    const QString face = QString::fromUtf8("\xF0\x9F\x98\x80");
    // The face takes units 254 and 255, so a cut at 255 would split it; the whole character is
    // dropped instead, leaving 254 'b'.
    RecordErrorText(QString(254, u'b') + face + QStringLiteral("tail"), false, 9);
    EXPECT_EQ(LastErrorText(), QString(254, u'b'));
}

TEST_F(LogZulTest, ConcurrentRecordersNeverTearTheCodeTextPair)
{
    // A pair of the test's own first, whatever an earlier test of this process left behind.
    RecordErrorText(QStringLiteral("text of 1"), false, 1);
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> writers;
    for (std::uint32_t t = 1; t <= 4; ++t) {
        writers.emplace_back([t, &stop] {
            for (std::uint32_t i = 0; !stop; ++i) {
                // For example, t = 2 and i = 5 give code 200006 and the text "text of 200006".
                // Each thread's codes fall in its own range and are never 0, so a read that pairs
                // one write's code with another write's text is caught.
                const std::uint32_t code = t * 100000 + (i % 1000) + 1;
                RecordErrorText(QStringLiteral("text of %1").arg(code), false, code);
            }
        });
    }
    for (int i = 0; i < 200000; ++i) {
        const TErrorRecord r = LastErrorRecord();
        // A code of 0 is skipped as no record at all.
        if (r.code != 0 && r.text != QStringLiteral("text of %1").arg(r.code))
            ++torn;
    }
    stop = true;
    for (auto &w : writers)
        w.join();
    EXPECT_EQ(torn.load(), 0);
}

TEST_F(LogZulTest, EveryErrorMessageExceptionLeavesItsErrorLine)
{
    // RaiseError both throws and writes an Error line, which is the first line expected at the end
    // of this test.
    EXPECT_THROW(RaiseError(QStringLiteral("StoreKind not yet supported")), EErrorMessageException);
    try {
        RaiseErrorFmt(QStringLiteral("Computer %s failed"), {"PC7"}, QStringLiteral("c1"),
                      QStringLiteral("c2"));
    } catch (const EErrorMessageException &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Computer PC7 failed"));
        EXPECT_EQ(e.Context1(), QStringLiteral("c1"));
        EXPECT_EQ(e.Context2(), QStringLiteral("c2"));
        EXPECT_STREQ(e.what(), "Computer PC7 failed");
    }
    // Merely constructing the exception writes its line; the empty first context is dropped,
    // giving "...,v3".
    EErrorMessageException constructedOnly(QStringLiteral("UNSUPPORTED DATABASE VERSION"), QString(),
                                           QStringLiteral("v3"));

    platform::setLastError(platform::ERROR_NO_NETWORK);
    try {
        // The message is the OS error's text, the context is the API name, and the code is
        // recorded as well, as checked just below.
        RaiseLastError(QStringLiteral("WNetOpenEnum"));
    } catch (const EErrorMessageException &e) {
        EXPECT_EQ(e.message(), QStringLiteral("The network is not present or not started"));
    }
    EXPECT_EQ(LastErrorCode(), platform::ERROR_NO_NETWORK);

    EXPECT_EQ(lines(), (QStringList{
                           QStringLiteral("Error,StoreKind not yet supported"),
                           QStringLiteral("Error,Computer PC7 failed,c1,c2"),
                           QStringLiteral("Error,UNSUPPORTED DATABASE VERSION,v3"),
                           QStringLiteral("Error,The network is not present or not started,WNetOpenEnum"),
                       }));
}

TEST_F(LogZulTest, AnUnwritableLogFolderRaisesTheLogsOwnErrorAndNothingElseChanges)
{
    // This pair must survive the failures below unchanged, as checked after RaiseError.
    RecordErrorText(QStringLiteral("before"), false, 11);
    // Root may write anywhere, so make the folder impossible rather than forbidden: its parent
    // is a plain file.
    const QString blocker = m_dir.filePath(QStringLiteral("not-a-folder"));
    writeFile(blocker, "x");
    // The path runs through a plain file, so creating the folder fails even for a user who may
    // write anywhere.
    ZulLog().SetFileName(blocker + QStringLiteral("/sub/app.Log"));
    try {
        LogError(QStringLiteral("lost"));
        FAIL() << "expected the log's own error";
    } catch (const Exception &e) {
        EXPECT_EQ(e.message(), QStringLiteral("LogZul CreateFile, Error: The path was not found"));
    }
    ZulLog().SetFileName(m_dir.filePath(QStringLiteral("missing/app.Log")));
    // A folder that does not exist is not created; the write throws here too.
    EXPECT_THROW(LogError(QStringLiteral("lost")), Exception);

    // The error being raised is still the one the caller sees.
    try {
        // While the log cannot be written, RaiseError still throws its own exception with the real
        // message, not the log's error.
        RaiseError(QStringLiteral("the real error"));
    } catch (const EErrorMessageException &e) {
        EXPECT_EQ(e.message(), QStringLiteral("the real error"));
    }
    EXPECT_EQ(LastErrorText(), QStringLiteral("before"));

    ZulLog().SetFileName(m_logPath);
    LogError(QStringLiteral("after"));
    // Only "after" is in the file; the lines lost while the log was broken were never written
    // anywhere.
    EXPECT_EQ(lines(), QStringList{QStringLiteral("Error,after")});

    ZulLog().SetFileName(QString());
    try {
        LogError(QStringLiteral("nowhere"));
        FAIL() << "expected an error for the empty name";
    } catch (const Exception &e) {
        EXPECT_EQ(e.message(), QStringLiteral("No log file name specified."));
    }
}

TEST(ZulLog, CreateNewTruncatesWhatAnEarlierRunLeftAndAppendKeepsIt)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.Log"));
    writeFile(path, "Error,old line\r\n");
    {
        // Append mode keeps what was already in the file; leaving the scope closes the log.
        TZulLog log(path, TZulLog::TOpenMode::Append);
        log.WriteLine(QStringLiteral("Error,appended"));
    }
    EXPECT_EQ(readLogLines(path),
              (QStringList{QStringLiteral("Error,old line"), QStringLiteral("Error,appended")}));

    // The default mode truncates the file, but only at the first write, since the constructor does
    // not open it.
    TZulLog log(path);
    EXPECT_FALSE(log.IsOpen()) << "the file is opened by the first write";
    log.WriteLine(QStringLiteral("Error,new run"));
    EXPECT_TRUE(log.IsOpen());
    log.Close();
    // A write after Close opens the file again.
    log.WriteLine(QStringLiteral("Error,reopened"));
    // Reopening within the run appends only if another opening is still alive; here none is,
    // so a close and reopen truncates like a new run does.
    EXPECT_EQ(readLogLines(path), QStringList{QStringLiteral("Error,reopened")});
}

TEST(ZulLog, ASecondOpeningOfALiveLogJoinsItInsteadOfTruncating)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("shared.Log"));
    TZulLog first(path);
    // Both objects are opened on one path; the second joins the first instead of truncating, and
    // the lines appear in call order.
    TZulLog second(path);
    first.WriteLine(QStringLiteral("Error,first"));
    second.WriteLine(QStringLiteral("Error,second"));
    first.WriteLine(QStringLiteral("Error,first again"));
    EXPECT_EQ(readLogLines(path), (QStringList{QStringLiteral("Error,first"), QStringLiteral("Error,second"),
                                               QStringLiteral("Error,first again")}));
}

TEST(ZulLog, TheLogFileLiesBesideTheExecutableWithTheExtensionLog)
{
    // Only the extension of the file name itself is replaced (".exe" becomes ".Log"), or ".Log" is
    // added when there is none; the dot in the folder "q.d" is left alone.
    EXPECT_EQ(LogFileNameFor(QStringLiteral("/opt/q/quorvex")), QStringLiteral("/opt/q/quorvex.Log"));
    EXPECT_EQ(LogFileNameFor(QStringLiteral("/opt/q/QuorvexAgent.exe")),
              QStringLiteral("/opt/q/QuorvexAgent.Log"));
    EXPECT_EQ(LogFileNameFor(QStringLiteral("/opt/q.d/quorvex-cli")),
              QStringLiteral("/opt/q.d/quorvex-cli.Log"));
}
