// The message and category texts of event records, from the message files their sources
// registered on this computer: the lookup an event viewer makes. It answers through the
// platform services (registry, this computer's environment, message files), so a network
// folder's computer formats with its own DLLs.
//
// Each source's key is read and its message files are loaded once, on the source's first
// record; the modules stay loaded until the object goes. Texts that cannot be found give an
// error code and a reason, never a made-up text: the caller decides what to show.
//
// Thread safety: one object per thread.
#pragma once

#include "platform/MessageFiles.h"
#include "platform/Platform.h"
#include "platform/RegistryService.h"
#include "platform/WinError.h"

#include <QHash>
#include <QString>
#include <QStringView>
#include <QUuid>
#include <span>
#include <vector>

namespace quorvex::platform {

class EventMessages
{
public:
    explicit EventMessages(const PlatformServices &services);
    ~EventMessages();
    EventMessages(const EventMessages &) = delete;
    EventMessages &operator=(const EventMessages &) = delete;

    // The message of event `eventId` (all 32 bits) of a source of a log, with the record's
    // inserts: from the first of the source's EventMessageFile paths (ParameterMessageFile when
    // it has none) that holds the id. A manifest provider's (its key holds ProviderGuid) comes
    // from its registration under WINEVT\Publishers: the message id its resource file's manifest
    // gives the event, in its message file. ERROR_SUCCESS, or the code why not with *reason saying it
    // ("source Foo of log System is not registered on this computer"). Each "%%n" in the text
    // becomes text n of the source's ParameterMessageFile (the system table's when it has none).
    WinError message(QStringView log, QStringView source, std::uint32_t eventId,
                     std::span<const QStringView> inserts, QString &text, QString *reason = nullptr);
    // The category's name from the source's CategoryMessageFile, without trailing blanks, line
    // breaks and full stops.
    WinError category(QStringView log, QStringView source, std::uint16_t category, QString &text,
                      QString *reason = nullptr);

private:
    struct Files
    {
        WinError error = ERROR_SUCCESS;
        QString reason;
        std::vector<ModuleHandle> modules;
    };
    struct Source
    {
        Files messages; // of a manifest provider: its MessageFileName
        Files categories;
        Files parameters; // ParameterMessageFile: the texts of "%%n" in a message
        // A manifest provider (ProviderGuid instead of message files): the WEVT_TEMPLATE of its
        // ResourceFileName maps its event ids to message ids.
        bool manifest = false;
        QUuid provider;
        Files resources;
    };
    void readPublisher(RegistryApi &registry, RegHandle root, const QString &guid, Source &s);
    const Source &source(QStringView log, QStringView sourceName);
    Files loadFiles(const QString &value, const QString &what);
    void insertParameters(const Source &s, QString &text);

    PlatformServices m_services;
    QHash<QString, Source> m_sources;
};

} // namespace quorvex::platform
