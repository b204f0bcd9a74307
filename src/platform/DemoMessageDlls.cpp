#include "platform/DemoMessageDlls.h"

#include "platform/DemoCatalog.h"
#include "platform/PeMessageTable.h"

#include <QStringList>

#include <map>

namespace quorvex::platform::demo {

namespace {

// "%SystemRoot%\system32\x.dll" → "WINDOWS/system32/x.dll" below the drive C: folder.
QString driveRelative(QStringView windowsPath)
{
    QString p = windowsPath.toString();
    if (p.startsWith(u"%SystemRoot%\\", Qt::CaseInsensitive))
        p = QStringLiteral("WINDOWS\\") + p.mid(13);
    else if (p.startsWith(u"C:\\", Qt::CaseInsensitive))
        p = p.mid(3);
    return p.replace(u'\\', u'/');
}

} // namespace

WinError buildDlls(std::vector<MessageDll> &dlls, QString *error)
{
    std::map<QString, std::pair<unsigned, std::map<quint32, QString>>> files;
    auto add = [&](const char *path, unsigned on, quint32 id, const QString &text) {
        auto &f = files[QString::fromLatin1(path)];
        f.first |= on;
        f.second[id] = text;
    };
    for (const SourceDef &s : sources()) {
        const QStringList paths = QString::fromLatin1(s.eventFiles).split(u';');
        for (int i = 0; i < paths.size(); ++i) {
            const QByteArray path = paths[i].toLatin1();
            for (const EventTemplate &t : s.events) {
                if (i == 0 && paths.size() > 1 && t.secondFileOnly)
                    continue;
                add(path.constData(), s.registeredOn, t.id,
                    QString::fromLatin1(t.text) + QStringLiteral("\r\n"));
            }
        }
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
        MessageDll dll;
        dll.relativePath = driveRelative(path);
        dll.on = content.first;
        QString reason;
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
