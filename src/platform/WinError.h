// Windows error codes and their texts, and the calling thread's "last error".
//
// The layers above speak Windows error codes, as the interfaces they were written against do;
// on Linux the platform layer maps what the system reports (errno, resolver and socket errors)
// onto those codes. The texts are our own, short and true, in the shape Windows gives them
// (a sentence ending in a full stop and a line break). sysErrorMessage() gives the form that
// log lines and dialogs show.
//
// Thread safety: every function may be called from any thread; the last error is per thread.
#pragma once

#include <QString>
#include <cstdint>

namespace quorvex::platform {

using WinError = std::uint32_t;

// The codes the program relies on, named as Windows names them.
inline constexpr WinError ERROR_SUCCESS = 0;
inline constexpr WinError NERR_Success = 0;
inline constexpr WinError ERROR_INVALID_FUNCTION = 1;
inline constexpr WinError ERROR_FILE_NOT_FOUND = 2;
inline constexpr WinError ERROR_PATH_NOT_FOUND = 3;
inline constexpr WinError ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr WinError ERROR_ACCESS_DENIED = 5;
inline constexpr WinError ERROR_INVALID_HANDLE = 6;
inline constexpr WinError ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr WinError ERROR_INVALID_ACCESS = 12;
inline constexpr WinError ERROR_INVALID_DATA = 13;
inline constexpr WinError ERROR_OUTOFMEMORY = 14;
inline constexpr WinError ERROR_NOT_SAME_DEVICE = 17;
inline constexpr WinError ERROR_WRITE_PROTECT = 19;
inline constexpr WinError ERROR_NOT_READY = 21;
inline constexpr WinError ERROR_BAD_COMMAND = 22;
inline constexpr WinError ERROR_WRITE_FAULT = 29;
inline constexpr WinError ERROR_READ_FAULT = 30;
inline constexpr WinError ERROR_GEN_FAILURE = 31;
inline constexpr WinError ERROR_SHARING_VIOLATION = 32;
inline constexpr WinError ERROR_LOCK_VIOLATION = 33;
inline constexpr WinError ERROR_HANDLE_EOF = 38;
inline constexpr WinError ERROR_HANDLE_DISK_FULL = 39;
inline constexpr WinError ERROR_NOT_SUPPORTED = 50;
inline constexpr WinError ERROR_REM_NOT_LIST = 51;
inline constexpr WinError ERROR_BAD_NETPATH = 53;
inline constexpr WinError ERROR_NETWORK_BUSY = 54;
inline constexpr WinError ERROR_UNEXP_NET_ERR = 59;
inline constexpr WinError ERROR_NETNAME_DELETED = 64;
inline constexpr WinError ERROR_NETWORK_ACCESS_DENIED = 65;
inline constexpr WinError ERROR_BAD_NET_NAME = 67;
inline constexpr WinError ERROR_FILE_EXISTS = 80;
inline constexpr WinError ERROR_INVALID_PASSWORD = 86;
inline constexpr WinError ERROR_INVALID_PARAMETER = 87;
inline constexpr WinError ERROR_BROKEN_PIPE = 109;
inline constexpr WinError ERROR_OPEN_FAILED = 110;
inline constexpr WinError ERROR_BUFFER_OVERFLOW = 111;
inline constexpr WinError ERROR_DISK_FULL = 112;
inline constexpr WinError ERROR_CALL_NOT_IMPLEMENTED = 120;
inline constexpr WinError ERROR_SEM_TIMEOUT = 121;
inline constexpr WinError ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr WinError ERROR_INVALID_NAME = 123;
inline constexpr WinError ERROR_MOD_NOT_FOUND = 126;
inline constexpr WinError ERROR_PROC_NOT_FOUND = 127;
inline constexpr WinError ERROR_DIR_NOT_EMPTY = 145;
inline constexpr WinError ERROR_BAD_PATHNAME = 161;
inline constexpr WinError ERROR_BUSY = 170;
inline constexpr WinError ERROR_ALREADY_EXISTS = 183;
inline constexpr WinError ERROR_BAD_EXE_FORMAT = 193;
inline constexpr WinError ERROR_ENVVAR_NOT_FOUND = 203;
inline constexpr WinError ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr WinError ERROR_FILE_TOO_LARGE = 223;
inline constexpr WinError ERROR_MORE_DATA = 234;
inline constexpr WinError ERROR_NO_WORK_DONE = 235;
inline constexpr WinError WAIT_TIMEOUT = 258;
inline constexpr WinError ERROR_NO_MORE_ITEMS = 259;
inline constexpr WinError ERROR_DIRECTORY = 267;
inline constexpr WinError ERROR_NOT_OWNER = 288;
inline constexpr WinError ERROR_PARTIAL_COPY = 299;
inline constexpr WinError ERROR_MR_MID_NOT_FOUND = 317;
inline constexpr WinError ERROR_INVALID_ADDRESS = 487;
inline constexpr WinError ERROR_ARITHMETIC_OVERFLOW = 534;
inline constexpr WinError ERROR_OPERATION_ABORTED = 995;
inline constexpr WinError ERROR_IO_PENDING = 997;
inline constexpr WinError ERROR_NOACCESS = 998;
inline constexpr WinError ERROR_INVALID_FLAGS = 1004;
inline constexpr WinError ERROR_NO_TOKEN = 1008;
inline constexpr WinError ERROR_BADKEY = 1010;
inline constexpr WinError ERROR_CANTOPEN = 1011;
inline constexpr WinError ERROR_CANTREAD = 1012;
inline constexpr WinError ERROR_CANTWRITE = 1013;
inline constexpr WinError ERROR_REGISTRY_CORRUPT = 1015;
inline constexpr WinError ERROR_REGISTRY_IO_FAILED = 1016;
inline constexpr WinError ERROR_KEY_DELETED = 1018;
inline constexpr WinError ERROR_DEPENDENT_SERVICES_RUNNING = 1051;
inline constexpr WinError ERROR_INVALID_SERVICE_CONTROL = 1052;
inline constexpr WinError ERROR_SERVICE_REQUEST_TIMEOUT = 1053;
inline constexpr WinError ERROR_SERVICE_NO_THREAD = 1054;
inline constexpr WinError ERROR_SERVICE_DATABASE_LOCKED = 1055;
inline constexpr WinError ERROR_SERVICE_ALREADY_RUNNING = 1056;
inline constexpr WinError ERROR_INVALID_SERVICE_ACCOUNT = 1057;
inline constexpr WinError ERROR_SERVICE_DISABLED = 1058;
inline constexpr WinError ERROR_CIRCULAR_DEPENDENCY = 1059;
inline constexpr WinError ERROR_SERVICE_DOES_NOT_EXIST = 1060;
inline constexpr WinError ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061;
inline constexpr WinError ERROR_SERVICE_NOT_ACTIVE = 1062;
inline constexpr WinError ERROR_FAILED_SERVICE_CONTROLLER_CONNECT = 1063;
inline constexpr WinError ERROR_EXCEPTION_IN_SERVICE = 1064;
inline constexpr WinError ERROR_SERVICE_SPECIFIC_ERROR = 1066;
inline constexpr WinError ERROR_PROCESS_ABORTED = 1067;
inline constexpr WinError ERROR_SERVICE_DEPENDENCY_FAIL = 1068;
inline constexpr WinError ERROR_SERVICE_LOGON_FAILED = 1069;
inline constexpr WinError ERROR_SERVICE_MARKED_FOR_DELETE = 1072;
inline constexpr WinError ERROR_SERVICE_EXISTS = 1073;
inline constexpr WinError ERROR_SERVICE_NEVER_STARTED = 1077;
inline constexpr WinError ERROR_DUPLICATE_SERVICE_NAME = 1078;
inline constexpr WinError ERROR_SHUTDOWN_IN_PROGRESS = 1115;
inline constexpr WinError ERROR_IO_DEVICE = 1117;
inline constexpr WinError ERROR_NOT_FOUND = 1168;
inline constexpr WinError ERROR_BAD_DEVICE = 1200;
inline constexpr WinError ERROR_CONNECTION_UNAVAIL = 1201;
inline constexpr WinError ERROR_DEVICE_ALREADY_REMEMBERED = 1202;
inline constexpr WinError ERROR_NO_NET_OR_BAD_PATH = 1203;
inline constexpr WinError ERROR_BAD_PROVIDER = 1204;
inline constexpr WinError ERROR_CANNOT_OPEN_PROFILE = 1205;
inline constexpr WinError ERROR_BAD_PROFILE = 1206;
inline constexpr WinError ERROR_NOT_CONTAINER = 1207;
inline constexpr WinError ERROR_EXTENDED_ERROR = 1208;
inline constexpr WinError ERROR_INVALID_GROUPNAME = 1209;
inline constexpr WinError ERROR_INVALID_COMPUTERNAME = 1210;
inline constexpr WinError ERROR_INVALID_DOMAINNAME = 1212;
inline constexpr WinError ERROR_NO_NETWORK = 1222;
inline constexpr WinError ERROR_CANCELLED = 1223;
inline constexpr WinError ERROR_CONNECTION_REFUSED = 1225;
inline constexpr WinError ERROR_NETWORK_UNREACHABLE = 1231;
inline constexpr WinError ERROR_HOST_UNREACHABLE = 1232;
inline constexpr WinError ERROR_PORT_UNREACHABLE = 1234;
inline constexpr WinError ERROR_RETRY = 1237;
inline constexpr WinError ERROR_NOT_AUTHENTICATED = 1244;
inline constexpr WinError ERROR_NOT_LOGGED_ON = 1245;
inline constexpr WinError ERROR_ALREADY_INITIALIZED = 1247;
inline constexpr WinError ERROR_NOT_ALL_ASSIGNED = 1300;
inline constexpr WinError ERROR_PRIVILEGE_NOT_HELD = 1314;
inline constexpr WinError ERROR_NO_SUCH_USER = 1317;
inline constexpr WinError ERROR_NO_SUCH_GROUP = 1319;
inline constexpr WinError ERROR_LOGON_FAILURE = 1326;
inline constexpr WinError ERROR_NONE_MAPPED = 1332;
inline constexpr WinError ERROR_INVALID_SID = 1337;
inline constexpr WinError ERROR_INVALID_SECURITY_DESCR = 1338;
inline constexpr WinError ERROR_NO_SUCH_DOMAIN = 1355;
inline constexpr WinError ERROR_NO_SUCH_ALIAS = 1376;
inline constexpr WinError ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr WinError ERROR_TIMEOUT = 1460;
inline constexpr WinError ERROR_EVENTLOG_FILE_CORRUPT = 1500;
inline constexpr WinError ERROR_EVENTLOG_CANT_START = 1501;
inline constexpr WinError ERROR_LOG_FILE_FULL = 1502;
inline constexpr WinError ERROR_EVENTLOG_FILE_CHANGED = 1503;
inline constexpr WinError ERROR_UNSUPPORTED_TYPE = 1630;
inline constexpr WinError RPC_S_INVALID_BINDING = 1702;
inline constexpr WinError RPC_S_SERVER_UNAVAILABLE = 1722;
inline constexpr WinError RPC_S_SERVER_TOO_BUSY = 1723;
inline constexpr WinError RPC_S_CALL_FAILED = 1726;
inline constexpr WinError RPC_S_CALL_FAILED_DNE = 1727;
inline constexpr WinError EPT_S_NOT_REGISTERED = 1753;
inline constexpr WinError ERROR_TRUSTED_RELATIONSHIP_FAILURE = 1789;
inline constexpr WinError ERROR_INVALID_DATATYPE = 1804;
inline constexpr WinError ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
inline constexpr WinError ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
inline constexpr WinError ERROR_RESOURCE_NAME_NOT_FOUND = 1814;
inline constexpr WinError ERROR_RESOURCE_LANG_NOT_FOUND = 1815;
inline constexpr WinError ERROR_CANT_RESOLVE_FILENAME = 1921;
inline constexpr WinError NERR_ServerNotStarted = 2114;
inline constexpr WinError NERR_BadTransactConfig = 2141;
inline constexpr WinError ERROR_BAD_USERNAME = 2202;
inline constexpr WinError NERR_GroupNotFound = 2220;
inline constexpr WinError NERR_UserNotFound = 2221;
inline constexpr WinError ERROR_NOT_CONNECTED = 2250;
inline constexpr WinError NERR_UseNotFound = 2250;
inline constexpr WinError NERR_NetNameNotFound = 2310;
inline constexpr WinError NERR_InvalidComputer = 2351;
inline constexpr WinError ERROR_OPEN_FILES = 2401;
inline constexpr WinError ERROR_ACTIVE_CONNECTIONS = 2402;
inline constexpr WinError ERROR_DEVICE_IN_USE = 2404;
inline constexpr WinError NERR_DCNotFound = 2453;
inline constexpr WinError ERROR_DS_NOT_INSTALLED = 8200;
inline constexpr WinError WSAEINTR = 10004;
inline constexpr WinError WSAEACCES = 10013;
inline constexpr WinError WSAEFAULT = 10014;
inline constexpr WinError WSAEINVAL = 10022;
inline constexpr WinError WSAEMFILE = 10024;
inline constexpr WinError WSAEWOULDBLOCK = 10035;
inline constexpr WinError WSAEMSGSIZE = 10040;
inline constexpr WinError WSAEPROTONOSUPPORT = 10043;
inline constexpr WinError WSAEAFNOSUPPORT = 10047;
inline constexpr WinError WSAEADDRINUSE = 10048;
inline constexpr WinError WSAEADDRNOTAVAIL = 10049;
inline constexpr WinError WSAENETDOWN = 10050;
inline constexpr WinError WSAENETUNREACH = 10051;
inline constexpr WinError WSAECONNABORTED = 10053;
inline constexpr WinError WSAECONNRESET = 10054;
inline constexpr WinError WSAENOBUFS = 10055;
inline constexpr WinError WSAENOTCONN = 10057;
inline constexpr WinError WSAETIMEDOUT = 10060;
inline constexpr WinError WSAECONNREFUSED = 10061;
inline constexpr WinError WSAEHOSTDOWN = 10064;
inline constexpr WinError WSAEHOSTUNREACH = 10065;
inline constexpr WinError WSASYSNOTREADY = 10091;
inline constexpr WinError WSAVERNOTSUPPORTED = 10092;
inline constexpr WinError WSANOTINITIALISED = 10093;
inline constexpr WinError WSAHOST_NOT_FOUND = 11001;
inline constexpr WinError WSATRY_AGAIN = 11002;
inline constexpr WinError WSANO_RECOVERY = 11003;
inline constexpr WinError WSANO_DATA = 11004;
inline constexpr WinError IP_REQ_TIMED_OUT = 11010;
inline constexpr WinError IP_GENERAL_FAILURE = 11050;

// The message Windows' FormatMessage would give for a code: a sentence with its full stop and a
// trailing CR LF; "Unknown error %d." for a code that has none.
QString systemMessage(WinError code);

// systemMessage() with trailing blanks, line breaks and full stops removed: the form the log
// lines and error dialogs show.
QString sysErrorMessage(WinError code);

// True when the table has a text of its own for the code.
bool hasSystemMessage(WinError code);

// The calling thread's last error, as GetLastError/SetLastError keep it.
WinError lastError();
void setLastError(WinError code);
// The same with a sentence that says which file or computer the code is about and why
// ("machines/SRV1/logs/System.evt: record at offset 0x1a0 runs past the end"), for the network
// folder's errors, which a bare Windows code explains poorly. setLastError(code) clears it.
void setLastError(WinError code, const QString &detail);
QString lastErrorDetail();

// The Windows code that best matches a POSIX errno value (ERROR_GEN_FAILURE when none does).
WinError winErrorFromErrno(int errnoValue);

// Sets the calling thread's last error from errno (or the given value) and returns it.
WinError setLastErrorFromErrno(int errnoValue);
WinError setLastErrorFromErrno();

} // namespace quorvex::platform
