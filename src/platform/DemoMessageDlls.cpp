/*
 * Builds one PE image with a message table for each message file path named by the catalog's
 * sources. buildDlls first gathers, per path, the OR of the sources' role bits and a map from
 * message id to text ending in CRLF, and separately collects WEVT providers for sources that carry
 * a provider GUID. It then turns each gathered path into a spec, attaches a manifest when that
 * path is a provider's resource file, and builds the image. Paths come out in std::map key order.
 */
#include "platform/DemoMessageDlls.h"

#include "platform/DemoCatalog.h"
#include "platform/PeMessageTable.h"

#include <QStringList>
#include <QUuid>

#include <map>

namespace quorvex::platform::demo {

namespace {

// "%SystemRoot%\system32\x.dll" → "WINDOWS/system32/x.dll" below the drive C: folder.
QString driveRelative(QStringView windowsPath)
{
    QString p = windowsPath.toString();
    // The "%SystemRoot%\" prefix is 13 characters, which mid(13) drops; a path with neither prefix
    // keeps its text and only has its backslashes turned into slashes.
    if (p.startsWith(u"%SystemRoot%\\", Qt::CaseInsensitive))
        p = QStringLiteral("WINDOWS\\") + p.mid(13);
    else if (p.startsWith(u"C:\\", Qt::CaseInsensitive))
        p = p.mid(3);
    return p.replace(u'\\', u'/');
}

} // namespace

WinError buildDlls(std::vector<MessageDll> &dlls, QString *error)
{
    // Keyed by the path string exactly as the catalog writes it; a second message with the same id
    // in one file replaces the earlier text.
    std::map<QString, std::pair<unsigned, std::map<quint32, QString>>> files;
    std::map<QString, std::vector<WevtProvider>> manifests; // the resource files of manifest providers
    auto add = [&](const char *path, unsigned on, quint32 id, const QString &text) {
        auto &f = files[QString::fromLatin1(path)];
        f.first |= on;
        f.second[id] = text;
    };
    for (const SourceDef &s : sources()) {
        if (s.providerGuid) {
            // One file is the provider's resource and message file: its manifest maps each event
            // to its message id.
            WevtProvider provider;
            provider.guid = QUuid::fromString(QLatin1String(s.providerGuid));
            for (const EventTemplate &t : s.events) {
                // Error events get level 2, warnings 3 and every other type 4.
                const quint8 level = t.type == EVENTLOG_ERROR_TYPE     ? 2
                                     : t.type == EVENTLOG_WARNING_TYPE ? 3
                                                                       : 4;
                // The message id given by manifestMessageId is also the key of the event's text in
                // the message table, so the manifest and the table point at the same message.
                provider.events.push_back(
                    {quint16(t.id), 0, 16, level, 0, 0, 0x8000000000000000ull, manifestMessageId(t.id)});
                add(s.eventFiles, s.registeredOn, manifestMessageId(t.id),
                    QString::fromLatin1(t.text) + QStringLiteral("\r\n"));
            }
            // Providers naming the same file share one manifest for it.
            manifests[QString::fromLatin1(s.eventFiles)].push_back(std::move(provider));
            continue;
        }
        // A non-manifest source may register several message files separated by ';'.
        const QStringList paths = QString::fromLatin1(s.eventFiles).split(u';');
        for (int i = 0; i < paths.size(); ++i) {
            const QByteArray path = paths[i].toLatin1();
            for (const EventTemplate &t : s.events) {
                // With two or more paths, templates marked secondFileOnly are left out of the
                // first file but go into every later one; with a single path they go into it.
                if (i == 0 && paths.size() > 1 && t.secondFileOnly)
                    continue;
                add(path.constData(), s.registeredOn, t.id,
                    QString::fromLatin1(t.text) + QStringLiteral("\r\n"));
            }
        }
        // Category ids start at 1: categories[0] gets id 1, categories[1] id 2.
        for (size_t c = 0; c < s.categories.size(); ++c)
            add(s.categoryFile, s.registeredOn, quint32(c + 1),
                QString::fromLatin1(s.categories[c]) + QStringLiteral("\r\n"));
        for (const auto &[id, text] : s.parameters)
            add(s.parameterFile, s.registeredOn, id, QString::fromLatin1(text) + QStringLiteral("\r\n"));
    }
    for (const auto &[path, content] : files) {
        PeMessageDllSpec spec;
        spec.machine = PeMachine::I386;
        PeMessageLanguage lang;
        for (const auto &[id, text] : content.second)
            lang.messages.push_back({id, text});
        spec.languages.push_back(std::move(lang));
        if (auto m = manifests.find(path); m != manifests.end())
            spec.manifest = buildWevtManifest(m->second);
        MessageDll dll;
        dll.relativePath = driveRelative(path);
        dll.on = content.first;
        QString reason;
        // The first failing file ends the build; images built before it stay in dlls.
        const WinError e = buildMessageDll(spec, dll.image, &reason);
        if (e != ERROR_SUCCESS) {
            if (error)
                *error = QStringLiteral("%1: %2").arg(path, reason);
            return e;
        }
        dlls.push_back(std::move(dll));
    }
    return ERROR_SUCCESS;
}

} // namespace quorvex::platform::demo
