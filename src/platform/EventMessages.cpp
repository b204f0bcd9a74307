/*
 * Formats the message and category texts of event records from the message files each source
 * registered in this computer's registry. source() reads a source's key once, loads its files
 * through loadFiles() (or through readPublisher() for a manifest provider), and caches the
 * outcome, failures and their reasons included, in m_sources. message() and category() then format
 * only from those cached modules. message() passes a text it found in a source module on to
 * insertParameters(), which resolves its "%%n" references.
 */
#include "platform/EventMessages.h"

#include "platform/FormatMessage.h"
#include "platform/RegistryService.h"
#include "platform/SystemInfo.h"

namespace quorvex::platform {

namespace {

// Size limit passed to formatMessage for a whole event message with its inserts.
constexpr std::uint32_t kMessageBuffer = 32767;
// Size limit for a category name, which is short.
constexpr std::uint32_t kCategoryBuffer = 256;

} // namespace

EventMessages::EventMessages(const PlatformServices &services)
    : m_services(services)
{}

EventMessages::~EventMessages()
{
    for (const Source &s : std::as_const(m_sources))
        for (const Files *files : {&s.messages, &s.categories, &s.resources})
            for (ModuleHandle m : files->modules)
                m_services.messageFiles->freeLibrary(m);
}

// Any one loaded path makes the result ERROR_SUCCESS even when others failed. Example: "a.dll;
// ;b.dll" with a.dll failing and b.dll loading gives modules {b} and ERROR_SUCCESS. If nothing
// loads and nothing failed, the value held only separators or blanks. If every path failed, the
// error is the last failure's code.
EventMessages::Files EventMessages::loadFiles(const QString &value, const QString &what)
{
    Files files;
    const QStringList paths = value.split(u';', Qt::SkipEmptyParts);
    QStringList failures;
    for (const QString &p : paths) {
        const QString path = p.trimmed();
        if (path.isEmpty())
            continue;
        // Registered paths may hold variables such as %SystemRoot%. They are expanded only when a
        // system service is present, otherwise used as written.
        const QString expanded = m_services.system ? m_services.system->expandEnvironmentStrings(path) : path;
        ModuleHandle module = 0;
        const WinError e = m_services.messageFiles->loadLibraryAsDatafile(expanded, module);
        if (e == ERROR_SUCCESS) {
            files.modules.push_back(module);
        } else {
            files.error = e;
            // A detail naming the file or computer is preferred to the bare text of the code.
            const QString detail = lastErrorDetail();
            failures << QStringLiteral("%1 (%2)").arg(expanded,
                                                      detail.isEmpty() ? sysErrorMessage(e) : detail);
        }
    }
    if (!files.modules.empty()) {
        files.error = ERROR_SUCCESS;
    } else if (failures.isEmpty()) {
        files.error = ERROR_FILE_NOT_FOUND;
        files.reason = QStringLiteral("the source's %1 value is empty").arg(what);
    } else {
        files.reason =
            QStringLiteral("its %1 cannot be loaded: %2").arg(what, failures.join(QStringLiteral("; ")));
    }
    return files;
}

// The key is upper-cased, so "System"/"Foo" and "SYSTEM"/"foo" share one entry. Failed lookups are
// cached too, so an unregistered source is never asked for again during the object's life.
const EventMessages::Source &EventMessages::source(QStringView log, QStringView sourceName)
{
    const QString key = log.toString().toUpper() + u'\\' + sourceName.toString().toUpper();
    if (auto it = m_sources.constFind(key); it != m_sources.cend())
        return *it;

    Source s;
    // Only messages and categories get the error; parameters and resources stay empty with
    // ERROR_SUCCESS.
    auto failBoth = [&s](WinError e, const QString &reason) {
        s.messages.error = s.categories.error = e;
        s.messages.reason = s.categories.reason = reason;
    };
    RegistryApi &registry = *m_services.registry;
    RegHandle root = 0;
    WinError e = registry.connect(u"", RegRoot::LocalMachine, root);
    if (e != ERROR_SUCCESS) {
        failBoth(e, QStringLiteral("this computer's registry cannot be read: %1").arg(sysErrorMessage(e)));
        return *m_sources.insert(key, s);
    }
    RegKeyRef rootRef(registry, root);
    const QString path =
        QStringLiteral("SYSTEM\\CurrentControlSet\\Services\\EventLog\\%1\\%2").arg(log, sourceName);
    RegHandle handle = 0;
    e = registry.openKey(root, path, KEY_READ, handle);
    if (e != ERROR_SUCCESS) {
        failBoth(e, QStringLiteral("source \"%1\" of log %2 is not registered on this computer")
                        .arg(sourceName, log));
        return *m_sources.insert(key, s);
    }
    RegKeyRef keyRef(registry, handle);
    QString value;
    // The first value present wins: EventMessageFile, then ParameterMessageFile as the message
    // file, then ProviderGuid, then a not-found entry.
    if (readString(registry, handle, u"EventMessageFile", value) == ERROR_SUCCESS)
        s.messages = loadFiles(value, QStringLiteral("EventMessageFile"));
    else if (readString(registry, handle, u"ParameterMessageFile", value) == ERROR_SUCCESS)
        s.messages = loadFiles(value, QStringLiteral("ParameterMessageFile"));
    else if (readString(registry, handle, u"ProviderGuid", value) == ERROR_SUCCESS)
        readPublisher(registry, root, value, s);
    else
        s.messages = {
            ERROR_FILE_NOT_FOUND, QStringLiteral("source \"%1\" names no message file").arg(sourceName), {}};
    // ParameterMessageFile is read again on its own for "%%n" texts, whichever branch above ran. A
    // source that has only that value therefore uses it for both roles.
    if (readString(registry, handle, u"ParameterMessageFile", value) == ERROR_SUCCESS)
        s.parameters = loadFiles(value, QStringLiteral("ParameterMessageFile"));
    if (readString(registry, handle, u"CategoryMessageFile", value) == ERROR_SUCCESS)
        s.categories = loadFiles(value, QStringLiteral("CategoryMessageFile"));
    else
        s.categories = {
            ERROR_FILE_NOT_FOUND, QStringLiteral("source \"%1\" names no category file").arg(sourceName), {}};
    return *m_sources.insert(key, s);
}

// The source is marked as a manifest provider even when its publisher cannot be found. Then
// messages carries the error, and message() returns it before any manifest lookup.
void EventMessages::readPublisher(RegistryApi &registry, RegHandle root, const QString &guid, Source &s)
{
    s.manifest = true;
    // An unparsable id gives a null QUuid, which yields ERROR_INVALID_DATA without touching the
    // registry.
    s.provider = QUuid::fromString(guid.trimmed());
    // The key name is rebuilt from the parsed id in braced form, not taken from the raw value.
    const QString name = s.provider.toString(QUuid::WithBraces);
    RegHandle handle = 0;
    const WinError e =
        s.provider.isNull()
            ? ERROR_INVALID_DATA
            : registry.openKey(
                  root,
                  QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WINEVT\\Publishers\\") + name,
                  KEY_READ, handle);
    if (e != ERROR_SUCCESS) {
        s.messages = {
            e, QStringLiteral("publisher %1 is not registered on this computer").arg(guid.trimmed()), {}};
        return;
    }
    RegKeyRef keyRef(registry, handle);
    QString value;
    if (readString(registry, handle, u"MessageFileName", value) == ERROR_SUCCESS)
        s.messages = loadFiles(value, QStringLiteral("MessageFileName"));
    else
        s.messages = {
            ERROR_FILE_NOT_FOUND, QStringLiteral("publisher %1 names no MessageFileName").arg(name), {}};
    if (readString(registry, handle, u"ResourceFileName", value) == ERROR_SUCCESS)
        s.resources = loadFiles(value, QStringLiteral("ResourceFileName"));
    else
        s.resources = {
            ERROR_FILE_NOT_FOUND, QStringLiteral("publisher %1 names no ResourceFileName").arg(name), {}};
}

// Steps: the cached source, an optional manifest mapping of the id, each message module in turn,
// then the system table. Only text from a source module gets its "%%n" references replaced.
WinError EventMessages::message(QStringView log, QStringView sourceName, std::uint32_t eventId,
                                std::span<const QStringView> inserts, QString &text, QString *reason)
{
    text.clear();
    const Source &s = source(log, sourceName);
    // No message module means nothing can be formatted; the cached error and reason explain why.
    if (s.messages.modules.empty()) {
        if (reason)
            *reason = s.messages.reason;
        return s.messages.error;
    }
    // Events of manifest providers carry no qualifiers; their manifest names the message.
    if (s.manifest && (eventId >> 16) == 0) {
        if (s.resources.modules.empty()) {
            if (reason)
                *reason = s.resources.reason;
            return s.resources.error;
        }
        WinError found = ERROR_MR_MID_NOT_FOUND;
        std::uint32_t messageId = 0;
        for (ModuleHandle m : s.resources.modules) {
            found = m_services.messageFiles->manifestMessageId(m, s.provider, std::uint16_t(eventId), -1,
                                                               messageId);
            if (found == ERROR_SUCCESS)
                break;
        }
        if (found != ERROR_SUCCESS) {
            if (reason)
                *reason = QStringLiteral("the manifest of provider \"%1\" has no message for event %2 (%3)")
                              .arg(sourceName)
                              .arg(eventId)
                              .arg(sysErrorMessage(found).trimmed());
            return found;
        }
        eventId = messageId;
    }
    // Without inserts, "%1" and the like stay literal in the text instead of being read from an
    // empty array.
    const std::uint32_t flags =
        inserts.empty() ? FORMAT_MESSAGE_IGNORE_INSERTS : FORMAT_MESSAGE_ARGUMENT_ARRAY;
    // Every file of the source before the system table: small ids are system codes too, and the
    // system's text must not hide the second file's message.
    WinError last = ERROR_MR_MID_NOT_FOUND;
    for (ModuleHandle m : s.messages.modules) {
        FormattedMessage f = m_services.messageFiles->formatMessage(flags | FORMAT_MESSAGE_FROM_HMODULE, m,
                                                                    eventId, 0, inserts, kMessageBuffer);
        // A module that yields an empty text counts as not holding the id, and the next module is
        // tried.
        if (f.ok() && f.count > 0) {
            text = std::move(f.text);
            insertParameters(s, text);
            return ERROR_SUCCESS;
        }
        // Only the last module's error is kept, for the code and reason returned when all fail.
        last = f.error;
    }
    // The system table is tried last, with no module.
    FormattedMessage f = m_services.messageFiles->formatMessage(flags | FORMAT_MESSAGE_FROM_SYSTEM, 0,
                                                                eventId, 0, inserts, kMessageBuffer);
    if (f.ok() && f.count > 0) {
        text = std::move(f.text);
        return ERROR_SUCCESS;
    }
    // The id is shown as eight hex digits, e.g. event 1053 as 0x0000041d.
    if (reason)
        *reason = QStringLiteral("no message file of source \"%1\" has event id 0x%2 (%3)")
                      .arg(sourceName)
                      .arg(eventId, 8, 16, QLatin1Char('0'))
                      .arg(sysErrorMessage(last));
    return last;
}

// One pass over the text: a parameter's own text is not searched again, so nothing can loop.
void EventMessages::insertParameters(const Source &s, QString &text)
{
    // Texts without "%%" are left untouched, with no copy made.
    qsizetype at = text.indexOf(u"%%");
    if (at < 0)
        return;
    QString out;
    out.reserve(text.size());
    qsizetype done = 0;
    for (; at >= 0; at = text.indexOf(u"%%", at)) {
        qsizetype end = at + 2;
        std::uint64_t id = 0;
        // Only ASCII digits count, since isDigit() also accepts other scripts' digits.
        // Accumulation stops once the id passes 32 bits, so it cannot overflow 64.
        while (end < text.size() && text.at(end).isDigit() && text.at(end).unicode() < 128 &&
               id <= 0xFFFFFFFFu) {
            id = id * 10 + std::uint64_t(text.at(end).unicode() - u'0');
            ++end;
        }
        // A bare "%%" or an id over 32 bits is kept verbatim; the search resumes after it.
        if (end == at + 2 || id > 0xFFFFFFFFu) {
            at = end;
            continue;
        }
        FormattedMessage f;
        for (ModuleHandle m : s.parameters.modules) {
            f = m_services.messageFiles->formatMessage(FORMAT_MESSAGE_FROM_HMODULE |
                                                           FORMAT_MESSAGE_IGNORE_INSERTS,
                                                       m, std::uint32_t(id), 0, kMessageBuffer);
            if (f.ok() && f.count > 0)
                break;
        }
        // The system table is used only when the source has no parameter files at all. If it has
        // some and none holds the id, the reference stays as written.
        if (s.parameters.modules.empty())
            f = m_services.messageFiles->formatMessage(FORMAT_MESSAGE_FROM_SYSTEM |
                                                           FORMAT_MESSAGE_IGNORE_INSERTS,
                                                       0, std::uint32_t(id), 0, kMessageBuffer);
        // An unresolved reference stays in the output because done is not advanced past it.
        if (!f.ok() || f.count == 0) {
            at = end;
            continue;
        }
        // Trailing CR, LF and spaces of the parameter text are dropped so it splices into the
        // sentence. Example: "Read\r\n" for "%%1537" becomes "Read".
        qsizetype n = f.text.size();
        while (n > 0 && (f.text.at(n - 1) == u'\r' || f.text.at(n - 1) == u'\n' || f.text.at(n - 1) == u' '))
            --n;
        out += QStringView(text).mid(done, at - done);
        out += QStringView(f.text).left(n);
        done = at = end;
    }
    // done stays 0 only when no reference was replaced, so the original text stands.
    if (done == 0)
        return;
    out += QStringView(text).mid(done);
    text = std::move(out);
}

// Only the first category module is asked. The system table is never used, so a missing category
// gives no unrelated system text.
WinError EventMessages::category(QStringView log, QStringView sourceName, std::uint16_t category,
                                 QString &text, QString *reason)
{
    text.clear();
    const Source &s = source(log, sourceName);
    if (s.categories.modules.empty()) {
        if (reason)
            *reason = s.categories.reason;
        return s.categories.error;
    }
    // The module alone: a category missing from the file is no system code ("2" is not "The
    // file was not found").
    const std::uint32_t flags = FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS;
    FormattedMessage f = m_services.messageFiles->formatMessage(flags, s.categories.modules.front(), category,
                                                                0, kCategoryBuffer);
    if (!f.ok() || f.count == 0) {
        if (reason)
            *reason = QStringLiteral("the category file of source \"%1\" has no category %2 (%3)")
                          .arg(sourceName)
                          .arg(category)
                          .arg(sysErrorMessage(f.error));
        // Formatting that succeeded but gave no text is reported as ERROR_MR_MID_NOT_FOUND.
        return f.ok() ? ERROR_MR_MID_NOT_FOUND : f.error;
    }
    qsizetype n = f.text.size();
    // Control characters, spaces and full stops are stripped from the end in any mix. Example:
    // "Logon/Logoff.\r\n" becomes "Logon/Logoff".
    while (n > 0 && (f.text.at(n - 1).unicode() < 33 || f.text.at(n - 1) == u'.'))
        --n;
    f.text.truncate(n);
    text = std::move(f.text);
    return ERROR_SUCCESS;
}

} // namespace quorvex::platform
