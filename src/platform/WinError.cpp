/*
 * Keeps a compile-time table of Windows error codes with short texts, and looks codes up in it by
 * binary search. The table must stay sorted, and a static_assert enforces that. systemMessage()
 * turns a lookup into a Windows-shaped sentence, and sysErrorMessage() trims that sentence for
 * display. A thread-local last error, with an optional detail sentence, is set directly or from an
 * errno value. The errno path goes through winErrorFromErrno(), so callers on Linux end up holding
 * the same codes the rest of the program checks.
 */
#include "platform/WinError.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>

namespace quorvex::platform {

namespace {

// Pairs a code with its text. Each text views a string literal, which lives for the whole program,
// so an entry's view never dangles.
struct MessageEntry
{
    WinError code;
    std::string_view text;
};

// Our own short texts for the codes the program meets, sorted by code. systemMessage() adds the
// full stop and line break that Windows messages end with.
constexpr std::array kMessages = std::to_array<MessageEntry>({
    {0, "The operation completed"},
    {1, "The function is not valid here"},
    {2, "The file was not found"},
    {3, "The path was not found"},
    {4, "Too many files are open"},
    {5, "Access was denied"},
    {6, "The handle is not valid"},
    {8, "There is not enough memory to do this"},
    {12, "The access code is not valid"},
    {13, "The data is not valid"},
    {14, "There is not enough memory to finish this operation"},
    {17, "A file cannot be moved to another disk drive"},
    {19, "The media is write protected"},
    {21, "The device is not ready"},
    {22, "The device does not know this command"},
    {29, "The device could not be written to"},
    {30, "The device could not be read from"},
    {31, "The operation failed on the device"},
    {32, "Another process is using the file"},
    {33, "Another process has locked a part of the file"},
    {38, "The end of the file was reached"},
    {39, "The disk is full"},
    {50, "This request is not supported"},
    {51, "The remote computer is not listening"},
    {53, "The network path was not found"},
    {54, "The network is busy"},
    {59, "An unexpected network error occurred"},
    {64, "The network name is no longer available"},
    {65, "Network access was denied"},
    {67, "The network name was not found"},
    {80, "The file already exists"},
    {86, "The network password is not correct"},
    {87, "A parameter is not correct"},
    {109, "The pipe has been ended"},
    {110, "The file or device could not be opened"},
    {111, "The file name is too long for the buffer"},
    {112, "There is not enough space on the disk"},
    {120, "This function is not supported on this system"},
    {121, "The semaphore time-out period has expired"},
    {122, "The data area passed to the call is too small"},
    {123, "The file name, folder name or volume label is not valid"},
    {126, "The module was not found"},
    {127, "The procedure was not found"},
    {145, "The folder is not empty"},
    {161, "The path is not valid"},
    {170, "The resource is in use"},
    {183, "The file cannot be created because it already exists"},
    {193, "The file is not a valid program image"},
    {203, "The environment variable was not found"},
    {206, "The file name or extension is too long"},
    {223, "The file is too large"},
    {234, "More data is available"},
    {235, "There was nothing to do"},
    {258, "The wait timed out"},
    {259, "No more data is available"},
    {267, "The folder name is not valid"},
    {288, "The mutex is not owned by the caller"},
    {299, "Only part of the memory could be read or written"},
    {317, "No message text exists for this code"},
    {487, "The address is not valid"},
    {534, "The arithmetic result exceeded 32 bits"},
    {995, "The operation was aborted"},
    {997, "The operation is in progress"},
    {998, "The memory location cannot be accessed"},
    {1004, "The flags are not valid"},
    {1008, "The token does not exist"},
    {1010, "The registry key is not valid"},
    {1011, "The registry key could not be opened"},
    {1012, "The registry key could not be read"},
    {1013, "The registry key could not be written"},
    {1015, "The registry is damaged"},
    {1016, "An I/O operation of the registry failed"},
    {1018, "The registry key has been marked for deletion"},
    {1051, "Other running services depend on this service"},
    {1052, "The control is not valid for this service"},
    {1053, "The service did not answer the start or control request in time"},
    {1054, "No thread could be created for the service"},
    {1055, "The service database is locked"},
    {1056, "The service is already running"},
    {1057, "The account name is not valid or does not exist"},
    {1058, "The service is disabled"},
    {1059, "The service dependencies form a circle"},
    {1060, "The service is not installed"},
    {1061, "The service cannot accept control messages now"},
    {1062, "The service has not been started"},
    {1063, "The service process could not connect to the service controller"},
    {1064, "The service failed while handling a control request"},
    {1066, "The service ended with an error of its own"},
    {1067, "The process ended unexpectedly"},
    {1068, "A service this service depends on failed to start"},
    {1069, "The service could not log on"},
    {1072, "The service has been marked for deletion"},
    {1073, "The service already exists"},
    {1077, "The service has never been started"},
    {1078, "The service name or display name is already in use"},
    {1115, "The system is shutting down"},
    {1117, "An I/O device error kept the request from being done"},
    {1168, "The element was not found"},
    {1200, "The device name is not valid"},
    {1201, "The device is not connected but is remembered"},
    {1202, "The local device name is already remembered for another connection"},
    {1203, "No network provider accepted the network path"},
    {1204, "The network provider name is not valid"},
    {1205, "The network connection profile could not be opened"},
    {1206, "The network connection profile is damaged"},
    {1207, "The resource is not a container"},
    {1208, "A network provider reported an error of its own"},
    {1209, "The group name is not valid"},
    {1210, "The computer name is not valid"},
    {1212, "The domain name is not valid"},
    {1222, "The network is not present or not started"},
    {1223, "The operation was cancelled by the user"},
    {1225, "The remote computer refused the connection"},
    {1231, "The network location cannot be reached"},
    {1232, "The remote host cannot be reached"},
    {1234, "No service is listening on the remote port"},
    {1237, "The operation could not be completed; try again"},
    {1244, "The user has not been authenticated"},
    {1245, "The user is not logged on to the network"},
    {1247, "An attempt was made to initialise again"},
    {1300, "Not all privileges were assigned"},
    {1314, "A required privilege is not held"},
    {1317, "The user does not exist"},
    {1319, "The group does not exist"},
    {1326, "The user name or password is not correct"},
    {1332, "No mapping between account names and security ids was done"},
    {1337, "The security id structure is not valid"},
    {1338, "The security descriptor structure is not valid"},
    {1355, "The domain does not exist or could not be contacted"},
    {1376, "The local group does not exist"},
    {1400, "The window handle is not valid"},
    {1460, "The operation timed out"},
    {1500, "The event log file is damaged"},
    {1501, "The event log service could not open a log file"},
    {1502, "The event log file is full"},
    {1503, "The event log file changed between reads"},
    {1630, "The data is of a type this call does not accept"},
    {1702, "The binding handle is not valid"},
    {1722, "The RPC server is unavailable"},
    {1723, "The RPC server is too busy to finish this operation"},
    {1726, "The remote procedure call failed"},
    {1727, "The remote procedure call failed and did not run"},
    {1753, "The endpoint mapper has no more endpoints"},
    {1789, "The trust between this workstation and the domain failed"},
    {1804, "The data type is not valid"},
    {1812, "The image file holds no resource section"},
    {1813, "The resource type was not found in the image file"},
    {1814, "The resource name was not found in the image file"},
    {1815, "The resource language was not found in the image file"},
    {1921, "The file name cannot be resolved"},
    {2114, "The Server service is not started"},
    {2141, "The server is not set up for transactions"},
    {2202, "The user name or group name is not valid"},
    {2220, "The group name was not found"},
    {2221, "The user name was not found"},
    {2250, "The network connection does not exist"},
    {2310, "The share does not exist"},
    {2351, "The computer name is not valid"},
    {2401, "Files are open on this connection"},
    {2402, "Active connections still exist"},
    {2404, "The device is in use by an active process"},
    {2453, "No domain controller could be found for this domain"},
    {8200, "The directory service is not installed"},
    {10004, "A blocking socket call was interrupted"},
    {10013, "The socket access was denied"},
    {10014, "A socket call was given a bad address"},
    {10022, "A socket argument is not valid"},
    {10024, "Too many sockets are open"},
    {10035, "The socket operation would block"},
    {10040, "The datagram is larger than the buffer"},
    {10043, "The protocol is not supported"},
    {10047, "The address family is not supported"},
    {10048, "The socket address is already in use"},
    {10049, "The requested address is not valid here"},
    {10050, "The network is down"},
    {10051, "The network cannot be reached"},
    {10053, "The software on this computer aborted the connection"},
    {10054, "The remote host reset the connection"},
    {10055, "No buffer space is available for the socket"},
    {10057, "The socket is not connected"},
    {10060, "The connection attempt timed out"},
    {10061, "The remote computer refused the connection"},
    {10064, "The remote host is down"},
    {10065, "There is no route to the remote host"},
    {10091, "The network subsystem is not ready"},
    {10092, "The requested Windows Sockets version is not supported"},
    {10093, "Windows Sockets has not been started"},
    {11001, "No such host is known"},
    {11002, "The host name lookup failed for now; try again later"},
    {11003, "The name server reported an error that cannot be recovered"},
    {11004, "The name is known but has no address of the requested type"},
    {11005, "The destination port cannot be reached"},
    {11006, "No resources are left for the echo request"},
    {11007, "An option of the echo request is not valid"},
    {11008, "A hardware error stopped the echo request"},
    {11009, "The echo packet is too big"},
    {11010, "The echo request timed out"},
    {11011, "The echo request is not valid"},
    {11012, "The route of the echo request is not valid"},
    {11013, "The time to live expired in transit"},
    {11014, "The time to live expired during reassembly"},
    {11015, "A parameter of the echo request is wrong"},
    {11016, "The destination asked to slow down"},
    {11017, "An option of the echo request is too big"},
    {11018, "The destination address is not valid"},
    {11050, "The echo request failed"},
});

// Checks that codes strictly increase from each entry to the next. This one test rejects both
// entries out of order and duplicate codes. For example, placing {5, ...} right after {8, ...}
// fails at that pair because 8 >= 5.
constexpr bool isSorted()
{
    for (std::size_t i = 1; i < kMessages.size(); ++i) {
        if (kMessages[i - 1].code >= kMessages[i].code)
            return false;
    }
    return true;
}
// findMessage() relies on this order for std::lower_bound. A duplicate code would leave the second
// text unreachable. Because the check runs at compile time, a bad edit to the table stops the
// build instead of giving wrong lookups.
static_assert(isSorted(), "kMessages must be sorted by code without duplicates");

// Returns a pointer into the static table, valid for the life of the program, or nullptr when the
// code has no entry.
const MessageEntry *findMessage(WinError code)
{
    // The comparator takes an entry on the left and a bare code on the right, so no MessageEntry
    // needs to be built for the search. The result is the first entry whose code is not less than
    // the one asked for.
    auto it = std::lower_bound(kMessages.begin(), kMessages.end(), code,
                               [](const MessageEntry &e, WinError c) { return e.code < c; });
    // lower_bound lands on the next larger code when the exact one is absent, so equality must be
    // checked as well. For example, code 7 lands on entry 8 and gives nullptr, code 8 finds its
    // own entry, and 20000 runs past the last entry (11050) to end() and gives nullptr.
    return (it != kMessages.end() && it->code == code) ? &*it : nullptr;
}

// Each thread starts with ERROR_SUCCESS and an empty detail. A value set on one thread is never
// seen by another.
thread_local WinError t_lastError = ERROR_SUCCESS;
thread_local QString t_lastErrorDetail;

} // namespace

// True only for codes with an entry in the table. An unknown code still gets a text from
// systemMessage(), but it is the generic "Unknown error" form.
bool hasSystemMessage(WinError code)
{
    return findMessage(code) != nullptr;
}

// Always returns a sentence ending in ".\r\n", whether or not the code is known.
QString systemMessage(WinError code)
{
    // The table texts are plain ASCII, so Latin-1 decoding keeps them unchanged. For example, code
    // 5 gives "Access was denied.\r\n".
    if (const MessageEntry *e = findMessage(code))
        return QString::fromLatin1(e->text.data(), qsizetype(e->text.size())) + QStringLiteral(".\r\n");
    // The code is printed as a signed 32-bit number. Codes above 0x7FFFFFFF therefore show as
    // negative: 0xFFFFFFFF gives "Unknown error -1.\r\n".
    return QStringLiteral("Unknown error %1.\r\n").arg(qint32(code));
}

// Walks back from the end of systemMessage()'s text and drops every trailing character that is a
// full stop or has a value of 32 or less. That covers space, CR, LF and the other control
// characters.
QString sysErrorMessage(WinError code)
{
    QString text = systemMessage(code);
    qsizetype n = text.size();
    // Stops at the first character that is neither. For example, "Access was denied.\r\n" loses
    // "\r", "\n" and "." to become "Access was denied", and "Unknown error 42.\r\n" becomes
    // "Unknown error 42". Full stops inside the sentence are kept.
    while (n > 0) {
        const QChar c = text.at(n - 1);
        if (c.unicode() > 32 && c != u'.')
            break;
        --n;
    }
    // If every character were stripped, n would be 0 and the result empty. This cannot happen for
    // the shown texts, since each one starts with a letter.
    text.truncate(n);
    return text;
}

WinError lastError()
{
    // Returns the value last stored on this thread by either setLastError() overload or
    // setLastErrorFromErrno(). A thread that never set one gets ERROR_SUCCESS.
    return t_lastError;
}

void setLastError(WinError code)
{
    // Setting a code without a detail clears the old detail, so a detail written for an earlier
    // failure never shows up alongside a newer code.
    t_lastError = code;
    t_lastErrorDetail.clear();
}

void setLastError(WinError code, const QString &detail)
{
    // Replaces both the code and the detail together, so the two always describe the same failure.
    t_lastError = code;
    t_lastErrorDetail = detail;
}

QString lastErrorDetail()
{
    // Returns a copy. It is empty unless the most recent store on this thread came from the
    // two-argument setLastError().
    return t_lastErrorDetail;
}

// Several errno values collapse onto one code, so the mapping cannot be reversed. Any value not
// listed here, including negative ones, gives ERROR_GEN_FAILURE.
WinError winErrorFromErrno(int e)
{
    switch (e) {
    // errno 0 maps to ERROR_SUCCESS rather than the default, so a call made when nothing failed
    // records no error.
    case 0:
        return ERROR_SUCCESS;
    case EPERM:
    case EACCES:
    // Trying to open a directory as a file is reported as a denied access.
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case EINVAL:
    case ESPIPE:
        return ERROR_INVALID_PARAMETER;
    case ENFILE:
    case EMFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case EFBIG:
        return ERROR_FILE_TOO_LARGE;
    case ENOSPC:
    // A quota running out is reported the same way as a full disk.
    case EDQUOT:
        return ERROR_DISK_FULL;
    case EROFS:
        return ERROR_WRITE_PROTECT;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    case ELOOP:
        return ERROR_CANT_RESOLVE_FILENAME;
    // A resource that is temporarily unavailable is reported as a lock conflict. Callers that
    // retry on that code should expect it here.
    case EAGAIN:
        return ERROR_LOCK_VIOLATION;
    case EBUSY:
        return ERROR_BUSY;
    case ETXTBSY:
        return ERROR_SHARING_VIOLATION;
    case EXDEV:
        return ERROR_NOT_SAME_DEVICE;
    case EIO:
        return ERROR_IO_DEVICE;
    case ENODEV:
    case ENXIO:
        return ERROR_NOT_READY;
    case EPIPE:
        return ERROR_BROKEN_PIPE;
    case ENOSYS:
        return ERROR_CALL_NOT_IMPLEMENTED;
    case EOPNOTSUPP:
        return ERROR_NOT_SUPPORTED;
    case ECANCELED:
        return ERROR_CANCELLED;
    // An interrupted system call becomes an aborted operation, not a general failure.
    case EINTR:
        return ERROR_OPERATION_ABORTED;
    case ETIMEDOUT:
        return ERROR_TIMEOUT;
    case ECONNREFUSED:
        return ERROR_CONNECTION_REFUSED;
    case EHOSTUNREACH:
        return ERROR_HOST_UNREACHABLE;
    case ENETUNREACH:
        return ERROR_NETWORK_UNREACHABLE;
    case ENETDOWN:
        return ERROR_NO_NETWORK;
    default:
        return ERROR_GEN_FAILURE;
    }
}

// Uses the one-argument setLastError(), so any earlier detail on this thread is cleared. Returns
// the stored code so callers can test it in the same expression.
WinError setLastErrorFromErrno(int errnoValue)
{
    const WinError code = winErrorFromErrno(errnoValue);
    setLastError(code);
    return code;
}

WinError setLastErrorFromErrno()
{
    // Reads errno at the moment of the call. It must run before any other call that could
    // overwrite errno after the failing one.
    return setLastErrorFromErrno(errno);
}

} // namespace quorvex::platform
