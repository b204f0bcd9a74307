/*
 * Tests the Windows error helpers. Each code the program relies on must have its own system
 * message, and messages are trimmed for display. Unknown codes fall back to a numbered text, errno
 * values translate to Windows codes, and the last-error value is kept per calling thread.
 */
#include "platform/WinError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

using namespace quorvex::platform;

TEST(WinError, EveryCodeTheProgramUsesHasATextOfItsOwn)
{
    // The list includes 0, so even success must have a message of its own.
    const WinError codes[] = {0,    2,    3,    5,     6,     38,    53,    87,    122,  183,
                              193,  234,  259,  1008,  1010,  1203,  1208,  1222,  1232, 1245,
                              1500, 1722, 1813, 11001, 11002, 11003, 11004, 11010, 11050};
    for (WinError code : codes) {
        SCOPED_TRACE(code);
        EXPECT_TRUE(hasSystemMessage(code));
        // The raw message keeps the system's full stop and CRLF ending; sysErrorMessage is the
        // trimmed form.
        EXPECT_TRUE(systemMessage(code).endsWith(QStringLiteral(".\r\n")));
        EXPECT_FALSE(sysErrorMessage(code).isEmpty());
    }
}

TEST(WinError, SystemErrorTextDropsTrailingBlanksLineBreaksAndFullStops)
{
    EXPECT_EQ(systemMessage(ERROR_ACCESS_DENIED), QStringLiteral("Access was denied.\r\n"));
    EXPECT_EQ(sysErrorMessage(ERROR_ACCESS_DENIED), QStringLiteral("Access was denied"));
    EXPECT_EQ(sysErrorMessage(ERROR_CANNOT_OPEN_PROFILE),
              QStringLiteral("The network connection profile could not be opened"));
}

TEST(WinError, UnknownCodesAreNamedByNumber)
{
    EXPECT_FALSE(hasSystemMessage(4242));
    EXPECT_EQ(sysErrorMessage(4242), QStringLiteral("Unknown error 4242"));
    // Codes with the high bit set read as Windows' signed HRESULT-style numbers.
    EXPECT_EQ(sysErrorMessage(0xE0020001), QStringLiteral("Unknown error -536739839"));
}

TEST(WinError, ErrnoValuesMapToTheWindowsCodeOfTheSameFailure)
{
    const std::pair<int, WinError> cases[] = {
        {0, ERROR_SUCCESS},
        {ENOENT, ERROR_FILE_NOT_FOUND},
        {ENOTDIR, ERROR_PATH_NOT_FOUND},
        {EACCES, ERROR_ACCESS_DENIED},
        {EISDIR, ERROR_ACCESS_DENIED},
        {ENOSPC, ERROR_DISK_FULL},
        {EROFS, ERROR_WRITE_PROTECT},
        {EEXIST, ERROR_FILE_EXISTS},
        {EINVAL, ERROR_INVALID_PARAMETER},
        {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
        {EHOSTUNREACH, ERROR_HOST_UNREACHABLE},
        {-1, ERROR_GEN_FAILURE},
    };
    // The -1 entry shows that an errno with no mapping falls back to ERROR_GEN_FAILURE. EISDIR
    // shares ERROR_ACCESS_DENIED with EACCES.
    for (auto [e, code] : cases) {
        SCOPED_TRACE(e);
        EXPECT_EQ(winErrorFromErrno(e), code);
    }
}

TEST(WinError, LastErrorBelongsToTheCallingThread)
{
    setLastError(ERROR_BAD_NETPATH);
    // This starts non-zero, so the later check proves the new thread really read ERROR_SUCCESS and
    // did not just leave the variable untouched.
    WinError seenByOther = 1;
    std::thread other([&] {
        seenByOther = lastError();
        // A value set in the other thread must not change what the main thread reads after the
        // join.
        setLastErrorFromErrno(ENOENT);
    });
    other.join();
    EXPECT_EQ(seenByOther, ERROR_SUCCESS);
    EXPECT_EQ(lastError(), ERROR_BAD_NETPATH);
}
