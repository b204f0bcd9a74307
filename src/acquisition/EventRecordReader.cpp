/*
 * Reads the raw records of an event log through the platform event-log service and turns each into
 * the nine delivered fields, and clears logs with an optional backup. ReadRawEventLogRecords opens
 * the log, fetches forward sequential batches into a stack buffer, splits each batch by the
 * records' length prefixes and hands every parsed record to a sink. ReadEventLogRecords puts an
 * EventRecordDecoder behind that sink, created on the first record. The decoder's Data caches each
 * source's registry entries, each loaded message file and the last name bytes and UTC offset, so
 * records that repeat them cost little. Failures are recorded through RecordError and
 * RecordErrorText, not thrown.
 */
#include "acquisition/EventRecordReader.h"

#include "foundation/EventType.h"

#include "foundation/LogZul.h"
#include "platform/EventLogService.h"
#include "platform/MessageFiles.h"
#include "platform/NetworkFolder.h"
#include "platform/Platform.h"
#include "platform/RegistryService.h"
#include "platform/Sid.h"
#include "platform/SystemInfo.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QUuid>
#include <QtEndian>

#include <array>
#include <cstring>
#include <vector>

namespace quorvex::acquisition {

namespace pf = quorvex::platform;

namespace {

// Largest text, in characters, asked of formatMessage for an event's message; category texts get
// the smaller limit below.
constexpr std::uint32_t kMessageBufferChars = 32767;
constexpr std::uint32_t kCategoryBufferChars = 256;
// The insertion list: 99 strings at most, then the null entry that ends it.
constexpr int kInsertionSlots = 100;

// Registry path of one source's key: %1 is the log, %2 the source; the function-local static is
// built once and reused by every decoder.
const QString &sourceKeyFormat()
{
    static const QString format = QStringLiteral("SYSTEM\\CurrentControlSet\\Services\\EventLog\\%1\\%2");
    return format;
}

// With insertions, each is appended after one space until the first null view, so " a b" for
// "a","b"; without, the thread's last error text is quoted, which message() records just before
// each call here. The explanatory paragraph follows in both cases.
QString fallbackText(bool hasInsertions, std::span<const QStringView> insertions)
{
    QString text;
    if (hasInsertions) {
        for (QStringView s : insertions) {
            // Empty insertions are stored as views of u"" (not null), so only the unused slots
            // after the list stop this loop.
            if (s.isNull())
                break;
            text += u' ';
            text += s;
        }
    } else {
        text = QStringLiteral("No argument data was found for this event, the error given was: \"%1\"")
                   .arg(ThreadLastErrorText());
    }
    text += QStringLiteral("\r\n\r\n"
                           "The above event information was found without corresponding data from a Message "
                           "Table.\r\n"
                           "Either some registry entries are missing or the file with the message table no "
                           "longer exists.\r\n"
                           "The above information may still help you in resolving the issue");
    return text;
}

// Sets one NAME=VALUE entry: a name already listed (any letter case) gets the new value.
void setEnvironmentEntry(QStringList &list, const QString &name, const QString &value)
{
    // Only the part before the first '=' is compared; a match keeps its position but takes the new
    // name's spelling, so "Path=x" followed by setting "PATH" gives "PATH=<new value>".
    for (QString &entry : list) {
        const qsizetype eq = entry.indexOf(u'=');
        if (QStringView(entry).left(eq).compare(name, Qt::CaseInsensitive) == 0) {
            entry = name + u'=' + value;
            return;
        }
    }
    list << name + u'=' + value;
}

// Adds the string values of one registry key of this computer, each overriding an entry of the
// same name; any failure to reach the key adds nothing and records nothing.
void addRegistryEnvironment(QStringList &list, pf::RegRoot root, const QString &path)
{
    const pf::PlatformServices &services = pf::platform();
    if (!services.registry)
        return;
    pf::RegistryApi &registry = *services.registry;
    pf::RegHandle rootKey = 0;
    if (registry.connect(u"", root, rootKey) != pf::ERROR_SUCCESS)
        return;
    const pf::RegKeyRef rootRef(registry, rootKey);
    pf::RegHandle key = 0;
    if (registry.openKey(rootKey, path, pf::KEY_READ, key) != pf::ERROR_SUCCESS)
        return;
    const pf::RegKeyRef keyRef(registry, key);
    QString name;
    std::uint32_t type = 0;
    QByteArray data;
    // Enumeration ends at the first non-success result of enumValue, whether that is the end of
    // the values or an error.
    for (std::uint32_t i = 0; registry.enumValue(key, i, name, &type, &data) == pf::ERROR_SUCCESS; ++i) {
        // Only REG_SZ and REG_EXPAND_SZ values are environment entries; both are passed through
        // expandEnvironmentStrings when the system service exists, else kept as read.
        if (type != pf::REG_SZ && type != pf::REG_EXPAND_SZ)
            continue;
        const QString raw = pf::regStringFromData(data);
        setEnvironmentEntry(list, name,
                            services.system ? services.system->expandEnvironmentStrings(raw) : raw);
    }
}

// The value of the first entry whose name matches in any letter case; entries without '=' are
// skipped, and no match gives nullopt so callers can tell it from an empty value.
std::optional<QString> environmentValue(const QStringList &list, QStringView name)
{
    for (const QString &entry : list) {
        const qsizetype eq = entry.indexOf(u'=');
        if (eq >= 0 && QStringView(entry).left(eq).compare(name, Qt::CaseInsensitive) == 0)
            return entry.mid(eq + 1);
    }
    return std::nullopt;
}

// A backup path as this process sees it: a drive path is a file of this computer's drives (or
// of the computer a \\NAME\C$ path names), anything else a file of this machine.
QString localFileOf(const QString &windowsPath)
{
    // A path that is not a drive path is returned unchanged.
    const auto drive = pf::splitDrivePath(windowsPath);
    if (!drive)
        return windowsPath;
    const auto &network = pf::platform().network;
    // Without a network service, or below when the machine is unknown, the result is empty, which
    // ClearEventLogWithBackup takes as no file to remove.
    if (!network)
        return {};
    // An empty server part (a plain "C:\..." path) means the local machine.
    const auto machine = network->machine(drive->server.isEmpty() ? network->localMachine() : drive->server);
    return machine ? network->drivePath(*machine, windowsPath) : QString();
}

// Closes an event log handle on every way out of a read.
struct LogHandleCloser
{
    pf::EventLogApi &api;
    pf::EventLogHandle handle;
    ~LogHandleCloser() { api.close(handle); }
};

// The system message for the code, followed by ": " and the detail only when there is one.
QString withDetail(pf::WinError code, const QString &detail)
{
    return detail.isEmpty() ? pf::sysErrorMessage(code)
                            : pf::sysErrorMessage(code) + QStringLiteral(": ") + detail;
}

} // namespace

// Empty stays empty, which callers pass on as a null view meaning the local computer; a name
// already starting with two backslashes is kept, any other gets them prefixed, so "HOST" becomes
// "\\HOST".
QString EventLogMachineName(const QString &machineName)
{
    if (machineName.isEmpty() || machineName.startsWith(QLatin1String("\\\\")))
        return machineName;
    return QStringLiteral("\\\\") + machineName;
}

QString EventTypeName(int value)
{
    return eventTypeText(value);
}

// A binary SID is a revision byte, a sub-authority count byte, six authority bytes, then that many
// 32-bit little-endian sub-authorities; for 01 01 00 00 00 00 00 05 12 00 00 00 the text is
// "S-1-5-18".
QString SidToText(QByteArrayView sid)
{
    const auto *b = reinterpret_cast<const uchar *>(sid.data());
    // Fewer than 8 bytes, another revision or too many sub-authorities records an error and yields
    // an empty text.
    if (sid.size() < 8 || b[0] != pf::SID_REVISION || b[1] > pf::SID_MAX_SUB_AUTHORITIES) {
        RecordErrorText(QStringLiteral("Invalid SID Structure"), false, ZUL_ERROR_TEXT);
        return {};
    }
    // The authority is 48 bits big-endian; the text takes its low 32 bits.
    const quint32 authority = qFromBigEndian<quint32>(b + 4);
    QString text = QStringLiteral("S-%1-%2").arg(b[0]).arg(authority);
    for (int i = 0; i < b[1]; ++i) {
        const qsizetype at = 8 + 4 * qsizetype(i);
        // A sub-authority that would run past the data stops the text there: the part built so far
        // is returned with ERROR_INVALID_SID recorded.
        if (at + 4 > sid.size()) {
            pf::setLastError(pf::ERROR_INVALID_SID);
            RecordLastOSError(false);
            break;
        }
        text += u'-';
        text += QString::number(qFromLittleEndian<quint32>(b + at));
    }
    return text;
}

// Starts with seven standard variables as this process expands them and LOGONSERVER from the
// computer name, then adds the machine's and the current user's registry environment in that
// order, so a user value replaces a machine value of the same name.
QStringList BuildEnvironmentList()
{
    const pf::PlatformServices &services = pf::platform();
    QStringList list;
    if (services.system) {
        static const char *const names[] = {"SystemDrive",        "SystemRoot",   "ALLUSERSPROFILE",
                                            "CommonProgramFiles", "COMPUTERNAME", "ProgramFiles",
                                            "USERPROFILE"};
        for (const char *n : names) {
            const QString name = QString::fromLatin1(n);
            list << name + u'=' + services.system->expandEnvironmentStrings(u'%' + name + u'%');
        }
        const QString computer = services.system->computerName();
        if (!computer.isEmpty())
            list << QStringLiteral("LOGONSERVER=\\\\") + computer;
    }
    addRegistryEnvironment(
        list, pf::RegRoot::LocalMachine,
        QStringLiteral("SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment"));
    addRegistryEnvironment(list, pf::RegRoot::CurrentUser, QStringLiteral("Environment"));
    return list;
}

// Only the first %NAME% pair is looked up; every occurrence of that name, in any letter case, is
// replaced in the trimmed path, and other variables stay as written. " %SystemRoot%\x.dll" with
// SystemRoot=C:\Windows gives "C:\Windows\x.dll".
QString ExpandPathWithEnvironment(const QString &path, const QStringList &environment)
{
    if (!path.contains(u'%'))
        return path;
    QString trimmed = path.trimmed();
    const qsizetype open = trimmed.indexOf(u'%');
    const qsizetype close = trimmed.indexOf(u'%', open + 1);
    // No closing '%', an empty name ("%%") or, below, an unknown name returns the path untouched
    // and untrimmed.
    if (close < 0 || close == open + 1)
        return path;
    const QString name = trimmed.mid(open + 1, close - open - 1);
    const std::optional<QString> value = environmentValue(environment, name);
    if (!value)
        return path;
    trimmed.replace(u'%' + name + u'%', *value, Qt::CaseInsensitive);
    return trimmed;
}

// ---------------------------------------------------------------------------------------------

struct EventRecordDecoder::Data
{
    // The result of loading one file as a data module; a failure is cached too, so a missing file
    // is tried once per decoder.
    struct Module
    {
        pf::WinError error = pf::ERROR_SUCCESS;
        pf::ModuleHandle handle = 0;
    };
    // What the registry says about one source; read on its first record.
    struct Source
    {
        // The result of opening the source's key, or the root's failure when the root could not be
        // reached; every later lookup for the source depends on it being success.
        pf::WinError keyError = pf::ERROR_SUCCESS;
        bool hasMessageValue = false; // EventMessageFile, else ParameterMessageFile
        QStringList messagePaths;     // split, trimmed, expanded
        bool hasCategoryFile = false;
        QString categoryPath; // expanded
        QHash<std::uint16_t, QString> categories;
        // A manifest provider: a key with ProviderGuid instead of message files, whose texts
        // come through its registration under WINEVT\Publishers.
        bool manifest = false;
        QUuid providerGuid;
        pf::WinError publisherError = pf::ERROR_SUCCESS;
        QString resourcePath;        // ResourceFileName, expanded: the WEVT_TEMPLATE resource
        QString manifestMessagePath; // MessageFileName, expanded
    };

    // The log whose Services\EventLog subkey holds the sources.
    QString log;
    QStringList environment;
    // The platform services taken at construction; the registry and message-file services are used
    // through this member only.
    pf::PlatformServices services;
    // HKEY_LOCAL_MACHINE of this computer, set only when rootError is success.
    pf::RegKeyRef root;
    pf::WinError rootError = pf::ERROR_SUCCESS;
    // Keyed by the exact source name and file path; QHash compares case-sensitively, so names
    // differing only in case are looked up separately.
    QHash<QString, Source> sources;
    QHash<QString, Module> modules;

    // Per-record scratch, reused.
    QString strings;
    // Slots past the record's strings stay null, and decode fills at most 99, so the last slot is
    // always the null entry ending the list.
    std::array<QStringView, kInsertionSlots> insertions{};
    QByteArray lastSourceBytes, lastComputerBytes;
    QString lastSource, lastComputer;
    // -1 matches no record time, so the first record always asks for its offset.
    qint64 lastSeconds = -1;
    int lastOffset = 0;

    // Only modules that loaded are freed; failed entries hold no handle.
    ~Data()
    {
        if (services.messageFiles)
            for (const Module &m : std::as_const(modules))
                if (m.error == pf::ERROR_SUCCESS)
                    services.messageFiles->freeLibrary(m.handle);
    }

    // The returned reference points into the modules hash and stays valid only until the next
    // insertion, so callers use a module's handle before loading another path.
    const Module &module(const QString &path)
    {
        auto it = modules.find(path);
        if (it != modules.end())
            return *it;
        Module m;
        if (!services.messageFiles)
            m.error = pf::ERROR_MOD_NOT_FOUND;
        else
            m.error = services.messageFiles->loadLibraryAsDatafile(path, m.handle);
        return *modules.insert(path, m);
    }

    // The first record of a source reads its key: EventMessageFile is preferred,
    // ParameterMessageFile read only when it is missing, and the paths are split on ';', trimmed,
    // stripped of empties and expanded. The registry service is reached only when rootError is
    // success, which the constructor sets only when that service exists.
    Source &source(const QString &name)
    {
        auto it = sources.find(name);
        if (it != sources.end())
            return *it;
        Source s;
        pf::RegHandle key = 0;
        if (rootError != pf::ERROR_SUCCESS)
            s.keyError = rootError;
        else
            s.keyError =
                services.registry->openKey(root.get(), sourceKeyFormat().arg(log, name), pf::KEY_READ, key);
        if (s.keyError == pf::ERROR_SUCCESS) {
            const pf::RegKeyRef keyRef(*services.registry, key);
            QString value;
            if (pf::readString(*services.registry, key, u"EventMessageFile", value) == pf::ERROR_SUCCESS) {
                s.hasMessageValue = true;
            } else if (pf::readString(*services.registry, key, u"ParameterMessageFile", value) ==
                       pf::ERROR_SUCCESS) {
                s.hasMessageValue = true;
            }
            if (s.hasMessageValue) {
                for (const QString &part : value.split(u';')) {
                    const QString path = part.trimmed();
                    if (!path.isEmpty())
                        s.messagePaths << ExpandPathWithEnvironment(path, environment);
                }
            }
            QString guid;
            // ProviderGuid is consulted only when the source has neither message-file value.
            if (!s.hasMessageValue &&
                pf::readString(*services.registry, key, u"ProviderGuid", guid) == pf::ERROR_SUCCESS) {
                s.manifest = true;
                readPublisher(s, guid);
            }
            QString category;
            // CategoryMessageFile is read independently of the message values, for message-file
            // and manifest sources alike.
            if (pf::readString(*services.registry, key, u"CategoryMessageFile", category) ==
                pf::ERROR_SUCCESS) {
                s.hasCategoryFile = true;
                s.categoryPath = ExpandPathWithEnvironment(category, environment);
            }
        }
        return *sources.insert(name, s);
    }

    // The registration of a manifest provider: WINEVT\Publishers\{guid} with its resource
    // and message files.
    void readPublisher(Source &s, const QString &guid)
    {
        // A GUID text that QUuid cannot parse yields a null UUID and ERROR_INVALID_DATA, so no
        // publisher key is opened.
        s.providerGuid = QUuid::fromString(guid.trimmed());
        if (s.providerGuid.isNull()) {
            s.publisherError = pf::ERROR_INVALID_DATA;
            return;
        }
        pf::RegHandle key = 0;
        s.publisherError = services.registry->openKey(
            root.get(),
            QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WINEVT\\Publishers\\") +
                s.providerGuid.toString(QUuid::WithBraces),
            pf::KEY_READ, key);
        if (s.publisherError != pf::ERROR_SUCCESS)
            return;
        const pf::RegKeyRef keyRef(*services.registry, key);
        QString value;
        // A missing value leaves its path empty, which manifestMessage then reports as an
        // unregistered file.
        if (pf::readString(*services.registry, key, u"ResourceFileName", value) == pf::ERROR_SUCCESS)
            s.resourcePath = ExpandPathWithEnvironment(value.trimmed(), environment);
        if (pf::readString(*services.registry, key, u"MessageFileName", value) == pf::ERROR_SUCCESS)
            s.manifestMessagePath = ExpandPathWithEnvironment(value.trimmed(), environment);
    }

    // The text of an event of a manifest provider: its manifest gives the message id, its
    // message file the text. False (the reason recorded) when either is missing.
    bool manifestMessage(Source &s, const QString &sourceName, std::uint32_t eventId, bool hasInsertions,
                         std::span<const QStringView> args, QString &out)
    {
        if (s.publisherError != pf::ERROR_SUCCESS) {
            // A publisher key that does not exist is reported as ERROR_BADKEY; other open failures
            // keep their own code.
            RecordError(s.publisherError == pf::ERROR_FILE_NOT_FOUND ? pf::ERROR_BADKEY : s.publisherError,
                        false);
            return false;
        }
        if (s.resourcePath.isEmpty() || s.manifestMessagePath.isEmpty()) {
            RecordErrorText(QStringLiteral("The publisher ") + s.providerGuid.toString(QUuid::WithBraces) +
                                QStringLiteral(" registers no 'ResourceFileName' or 'MessageFileName'."),
                            false, ZUL_ERROR_TEXT);
            return false;
        }
        // The resource module is used for the id lookup before the message module is loaded, since
        // loading may invalidate this reference.
        const Module &resource = module(s.resourcePath);
        if (resource.error != pf::ERROR_SUCCESS) {
            RecordError(resource.error, false);
            return false;
        }
        std::uint32_t messageId = 0;
        const pf::WinError found = services.messageFiles->manifestMessageId(
            resource.handle, s.providerGuid, std::uint16_t(eventId), -1, messageId);
        if (found == pf::ERROR_SUCCESS) {
            const Module &messages = module(s.manifestMessagePath);
            if (messages.error != pf::ERROR_SUCCESS) {
                RecordError(messages.error, false);
                return false;
            }
            // With insertions the strings go in as an argument array; without, insert sequences
            // are left as written.
            const std::uint32_t flags =
                pf::FORMAT_MESSAGE_FROM_HMODULE | pf::FORMAT_MESSAGE_FROM_SYSTEM |
                (hasInsertions ? pf::FORMAT_MESSAGE_ARGUMENT_ARRAY : pf::FORMAT_MESSAGE_IGNORE_INSERTS);
            pf::FormattedMessage f =
                hasInsertions ? services.messageFiles->formatMessage(flags, messages.handle, messageId, 0,
                                                                     args, kMessageBufferChars)
                              : services.messageFiles->formatMessage(flags, messages.handle, messageId, 0,
                                                                     kMessageBufferChars);
            // A count of zero means the file produced no text for that id; this and a failed id
            // lookup both fall through to the recorded "cannot be found" text.
            if (f.count > 0) {
                out = std::move(f.text);
                return true;
            }
        }
        RecordErrorText(QStringLiteral("The description for Event ID ( ") +
                            QString::number(std::int32_t(eventId)) + QStringLiteral(" ) in Source ( ") +
                            sourceName +
                            QStringLiteral(" ) cannot be found. The computer may not have the necessary "
                                           "registry information or message DLL files to display messages."),
                        false, ZUL_ERROR_TEXT);
        return false;
    }

    // Returns "None" for a source whose key failed, one without a category file, or category 0;
    // each other number is looked up once and its text, or "None" when the file or number fails,
    // cached in the source.
    QString category(Source &s, std::uint16_t number)
    {
        // Category 0 means "no category": the system table would turn it into the text of error 0.
        if (s.keyError != pf::ERROR_SUCCESS || !s.hasCategoryFile || number == 0)
            return QStringLiteral("None");
        if (auto it = s.categories.constFind(number); it != s.categories.cend())
            return *it;
        QString text = QStringLiteral("None");
        const Module &m = module(s.categoryPath);
        if (m.error == pf::ERROR_SUCCESS) {
            pf::FormattedMessage f = services.messageFiles->formatMessage(
                pf::FORMAT_MESSAGE_FROM_HMODULE | pf::FORMAT_MESSAGE_FROM_SYSTEM |
                    pf::FORMAT_MESSAGE_IGNORE_INSERTS,
                m.handle, number, 0, kCategoryBufferChars);
            if (f.count > 0) {
                qsizetype n = f.text.size();
                // Trailing characters below 33 (spaces, CR, LF and other controls) and dots are
                // cut, so "Logon/Logoff.\r\n" becomes "Logon/Logoff".
                while (n > 0 && (f.text.at(n - 1).unicode() < 33 || f.text.at(n - 1) == u'.'))
                    --n;
                f.text.truncate(n);
                text = std::move(f.text);
            }
        }
        s.categories.insert(number, text);
        return text;
    }

    // Chooses the text in order: a failed source key gives the fallback; a manifest source with an
    // id whose upper 16 bits are zero goes through its publisher; otherwise each message file is
    // tried in order and the first that formats the id wins, every failing file recording its
    // reason. When none yields text the fallback is used.
    void message(Source &s, const QString &sourceName, std::uint32_t eventId, bool hasInsertions,
                 QString &out)
    {
        // The span covers all slots; the null entries after the record's strings mark the end for
        // fallbackText.
        const std::span<const QStringView> args(insertions.data(), insertions.size());
        if (s.keyError != pf::ERROR_SUCCESS) {
            RecordError(s.keyError == pf::ERROR_FILE_NOT_FOUND ? pf::ERROR_BADKEY : s.keyError, false);
            out = fallbackText(hasInsertions, args);
            return;
        }
        // Events of manifest providers carry no qualifiers in their id.
        if (s.manifest && (eventId >> 16) == 0) {
            if (!manifestMessage(s, sourceName, eventId, hasInsertions, args, out))
                out = fallbackText(hasInsertions, args);
            return;
        }
        // A manifest source whose id carries qualifiers, such as 0x40000064, reaches here, since
        // manifest sources never have a message value, and gets the fallback.
        if (!s.hasMessageValue) {
            RecordErrorText(
                QStringLiteral("Neither 'EventMessageFile' or 'ParameterMessageFile' values where found."),
                false, ZUL_ERROR_TEXT);
            out = fallbackText(hasInsertions, args);
            return;
        }
        if (s.messagePaths.isEmpty()) {
            RecordErrorText(
                QStringLiteral("No data found in either 'EventMessageFile' or 'ParameterMessageFile' "
                               "registry values."),
                false, ZUL_ERROR_TEXT);
            out = fallbackText(hasInsertions, args);
            return;
        }
        const std::uint32_t flags =
            pf::FORMAT_MESSAGE_FROM_HMODULE | pf::FORMAT_MESSAGE_FROM_SYSTEM |
            (hasInsertions ? pf::FORMAT_MESSAGE_ARGUMENT_ARRAY : pf::FORMAT_MESSAGE_IGNORE_INSERTS);
        for (const QString &path : std::as_const(s.messagePaths)) {
            const Module &m = module(path);
            if (m.error != pf::ERROR_SUCCESS) {
                RecordError(m.error, false);
                continue;
            }
            pf::FormattedMessage f =
                hasInsertions
                    ? services.messageFiles->formatMessage(flags, m.handle, eventId, 0, args,
                                                           kMessageBufferChars)
                    : services.messageFiles->formatMessage(flags, m.handle, eventId, 0, kMessageBufferChars);
            if (f.count > 0) {
                out = std::move(f.text);
                return;
            }
            // "The description for Event ID ( %d ) in Source ( %s ) cannot be found…", put together
            // directly: it is recorded for every record of such a source.
            RecordErrorText(
                QStringLiteral("The description for Event ID ( ") + QString::number(std::int32_t(eventId)) +
                    QStringLiteral(" ) in Source ( ") + sourceName +
                    QStringLiteral(" ) cannot be found. The computer may not have the necessary "
                                   "registry information or message DLL files to display messages."),
                false, ZUL_ERROR_TEXT);
        }
        out = fallbackText(hasInsertions, args);
    }

    // A name field of the record, reusing the previous text when the bytes are the same (records
    // of one log mostly share a handful of sources and computers).
    static const QString &name(QByteArrayView utf16, QByteArray &lastBytes, QString &last)
    {
        // On a change the UTF-16 bytes are copied into a new string of half as many characters, so
        // an odd last byte is dropped; an unchanged field returns the previous string without
        // copying.
        if (utf16 != QByteArrayView(lastBytes)) {
            lastBytes = utf16.toByteArray();
            last = QString(utf16.size() / 2, Qt::Uninitialized);
            std::memcpy(last.data(), utf16.data(), size_t(last.size()) * 2);
        }
        return last;
    }

    // The record's instant with the offset in force at it: date() and time() give the local
    // clock, and comparing with a local date-time compares instants. (A Qt::LocalTime value would
    // ask the C library's mktime, which looks at the zone file on the disk, for every record.)
    QDateTime localTime(std::uint32_t utcSeconds)
    {
        // The offset is asked only when the second differs from the previous record's, so a run of
        // records in one second costs one lookup; without a system service the offset is 0.
        if (qint64(utcSeconds) != lastSeconds) {
            lastSeconds = utcSeconds;
            lastOffset = services.system ? services.system->utcOffsetSecondsAt(utcSeconds) : 0;
        }
        return QDateTime::fromSecsSinceEpoch(qint64(utcSeconds), Qt::OffsetFromUTC, lastOffset);
    }
};

// The environment is built once per decoder, before any path is expanded; when there is no
// registry, or HKEY_LOCAL_MACHINE cannot be reached, rootError makes every source carry that
// failure as its key error.
EventRecordDecoder::EventRecordDecoder(const QString &logName)
    : d(std::make_unique<Data>())
{
    d->log = logName;
    d->services = pf::platform();
    d->environment = BuildEnvironmentList();
    if (!d->services.registry) {
        d->rootError = pf::ERROR_FILE_NOT_FOUND;
    } else {
        pf::RegHandle root = 0;
        d->rootError = d->services.registry->connect(u"", pf::RegRoot::LocalMachine, root);
        if (d->rootError == pf::ERROR_SUCCESS)
            d->root.reset(*d->services.registry, root);
    }
}

EventRecordDecoder::~EventRecordDecoder() = default;

const QStringList &EventRecordDecoder::environmentList() const
{
    return d->environment;
}

QString EventRecordDecoder::expandPath(const QString &path) const
{
    return ExpandPathWithEnvironment(path, d->environment);
}

// Fills every field for one record; the views in the insertion list point into d->strings and are
// valid only until the next decode.
void EventRecordDecoder::decode(const pf::EvtRecordView &record, EventRecordFields &out)
{
    out.RecordNumber = record.recordNumber;
    // The delivered EventID keeps the low 16 bits, while message() looks up the full id with its
    // qualifiers: 0x40000064 is delivered as 100.
    out.EventID = std::uint16_t(record.eventId & 0xFFFF);
    out.TimeGenerated = d->localTime(record.timeGenerated);
    out.EventType = record.eventType;
    out.SourceName = Data::name(record.sourceName, d->lastSourceBytes, d->lastSource);
    out.ComputerName = Data::name(record.computerName, d->lastComputerBytes, d->lastComputer);

    // The insertion strings, copied once into aligned storage and viewed from there.
    d->insertions.fill(QStringView());
    const bool hasInsertions = record.numStrings > 0;
    if (hasInsertions) {
        d->strings.resize(record.strings.size() / 2);
        std::memcpy(d->strings.data(), record.strings.data(), size_t(d->strings.size()) * 2);
        const QChar *p = d->strings.constData();
        const QChar *end = p + d->strings.size();
        // Stops at the record's string count, at 99 entries or at the end of the data; each string
        // ends at a null character or the data's end, so "ab\0\0cd\0" with count 3 gives "ab", ""
        // and "cd".
        for (int i = 0; i < record.numStrings && i < kInsertionSlots - 1 && p < end; ++i) {
            const QChar *q = p;
            while (q < end && !q->isNull())
                ++q;
            // An empty string is still an entry of the list, not its end.
            d->insertions[size_t(i)] = q == p ? QStringView(u"") : QStringView(p, q - p);
            // This may step one past the end; the loop condition then ends the walk.
            p = q + 1;
        }
    }

    Data::Source &source = d->source(out.SourceName);
    out.Category = d->category(source, record.eventCategory);
    d->message(source, out.SourceName, record.eventId, hasInsertions, out.Message);
    // A record without a SID gives an empty text and records nothing.
    out.UserSid = record.sid.isEmpty() ? QString() : SidToText(record.sid);
}

// ---------------------------------------------------------------------------------------------

bool ReadRawEventLogRecords(const QString &machineName, const QString &logName,
                            const std::function<void(const pf::EvtRecordView &)> &sink,
                            EventLogReadSummary *summary)
{
    // Results go to the caller's summary when given, else to a local one, and are reset first.
    // False only when there is no event-log service or opening the log or its oldest number fails;
    // a read that stops early still returns true, with endCode and endReason set.
    EventLogReadSummary local;
    EventLogReadSummary &result = summary ? *summary : local;
    result = {};
    const std::shared_ptr<pf::EventLogApi> api = pf::platform().eventLog;
    if (!api) {
        RecordError(pf::ERROR_NOT_SUPPORTED, false);
        return false;
    }
    const QString server = EventLogMachineName(machineName);
    pf::EventLogHandle handle = 0;
    pf::WinError e = api->open(server.isEmpty() ? QStringView() : QStringView(server), logName, handle);
    if (e != pf::ERROR_SUCCESS) {
        RecordError(e, false);
        return false;
    }
    // Closed on every way out, also when the consumer throws (a database failure of the caller).
    const LogHandleCloser closer{*api, handle};
    // Used only in the texts below: the Nth record read is taken as number oldest + N, so with
    // oldest 500 and three records read the damaged one is "the record after record 502".
    std::uint32_t oldest = 0;
    e = api->oldestRecord(handle, oldest);
    if (e != pf::ERROR_SUCCESS) {
        RecordError(e, false);
        return false;
    }

    alignas(8) std::array<char, kEventLogReadBuffer> buffer;
    bool anyRead = false;
    QString detail;
    pf::EvtRecordView view;
    for (;;) {
        std::uint32_t got = 0, needed = 0;
        // Each sequential forward call continues after the last record delivered, so the loop ends
        // only on an error code, ERROR_HANDLE_EOF being the normal one.
        e = api->read(handle, pf::EVENTLOG_SEQUENTIAL_READ | pf::EVENTLOG_FORWARDS_READ, 0, buffer.data(),
                      kEventLogReadBuffer, got, needed);
        if (e != pf::ERROR_SUCCESS) {
            detail = pf::lastErrorDetail();
            // A record larger than the buffer stops the read; the records before it have already
            // gone to the sink.
            if (e == pf::ERROR_INSUFFICIENT_BUFFER)
                detail =
                    QStringLiteral("record %1 of log %2 has %3 bytes, more than the %4-byte read buffer; "
                                   "the records from it on are not read")
                        .arg(result.records + oldest)
                        .arg(logName)
                        .arg(needed)
                        .arg(kEventLogReadBuffer);
            break;
        }
        // Zero bytes, or more than the buffer can hold, is treated as a corrupt file rather than
        // parsed.
        if (got == 0 || got > kEventLogReadBuffer) {
            e = pf::ERROR_EVENTLOG_FILE_CORRUPT;
            detail = QStringLiteral("the event log service handed out %1 bytes").arg(got);
            break;
        }
        anyRead = true;
        bool damaged = false;
        // Walks the batch by each record's length prefix; fewer than 4 bytes left leaves length 0,
        // below the minimum, so it counts as damaged.
        for (std::uint32_t at = 0; at < got;) {
            QString why;
            std::uint32_t length = 0;
            if (got - at >= 4)
                std::memcpy(&length, buffer.data() + at, 4);
            length = qFromLittleEndian(length);
            // A length below the minimum record size or past the bytes left, or a record the
            // parser rejects, ends the whole read with the records before it kept.
            if (length < pf::kEvtMinRecordSize || length > got - at)
                why = QStringLiteral("a record length of %1 bytes does not fit the %2 bytes read")
                          .arg(length)
                          .arg(got - at);
            else if (view.parse(QByteArrayView(buffer.data() + at, length), &why) == pf::ERROR_SUCCESS) {
                sink(view);
                ++result.records;
                at += length;
                continue;
            }
            detail = result.records ? QStringLiteral("log %1, the record after record %2: %3")
                                          .arg(logName)
                                          .arg(oldest + result.records - 1)
                                          .arg(why)
                                    : QStringLiteral("log %1, its first record: %2").arg(logName, why);
            damaged = true;
            break;
        }
        if (damaged) {
            e = pf::ERROR_EVENTLOG_FILE_CORRUPT;
            break;
        }
    }
    // Ending with ERROR_HANDLE_EOF leaves endCode unset; an empty log records that code as an
    // error, yet still returns true.
    if (e != pf::ERROR_HANDLE_EOF) {
        result.endCode = e;
        result.endReason = withDetail(e, detail);
        RecordErrorText(result.endReason, false, e);
    } else if (!anyRead) {
        RecordError(e, false);
    }
    return true;
}

bool ReadEventLogRecords(const QString &machineName, const QString &logName,
                         const EventRecordConsumer &consumer, EventLogReadSummary *summary)
{
    // Created on the first record only, so an empty or unreadable log builds no environment and
    // opens no registry; the fields are reused for every record.
    std::unique_ptr<EventRecordDecoder> decoder;
    EventRecordFields fields;
    return ReadRawEventLogRecords(
        machineName, logName,
        [&](const pf::EvtRecordView &record) {
            if (!decoder)
                decoder = std::make_unique<EventRecordDecoder>(logName);
            decoder->decode(record, fields);
            // Without a consumer the records are still decoded, and the summary still counts them.
            if (consumer)
                consumer(fields.RecordNumber, fields.EventID, fields.TimeGenerated, fields.EventType,
                         fields.Category, fields.SourceName, fields.ComputerName, fields.Message,
                         fields.UserSid);
        },
        summary);
}

// Opens the log, removes an existing file at the backup path as this process sees it, then clears
// with that backup; the handle is closed on both results, and a failed clear is recorded and
// returns false.
bool ClearEventLogWithBackup(const QString &machineName, const QString &logName,
                             const QString &backupFileName)
{
    const std::shared_ptr<pf::EventLogApi> api = pf::platform().eventLog;
    if (!api) {
        RecordError(pf::ERROR_NOT_SUPPORTED, false);
        return false;
    }
    const QString server = EventLogMachineName(machineName);
    pf::EventLogHandle handle = 0;
    pf::WinError e = api->open(server.isEmpty() ? QStringView() : QStringView(server), logName, handle);
    if (e != pf::ERROR_SUCCESS) {
        RecordError(e, false);
        return false;
    }
    if (!backupFileName.isEmpty()) {
        const QString file = localFileOf(backupFileName);
        // An empty local path (no network service, unknown machine) skips the removal while the
        // clear still goes ahead.
        if (!file.isEmpty() && QFileInfo::exists(file))
            QFile::remove(file);
    }
    e = api->clear(handle, backupFileName);
    if (e != pf::ERROR_SUCCESS)
        RecordError(e, false);
    api->close(handle);
    return e == pf::ERROR_SUCCESS;
}

} // namespace quorvex::acquisition
