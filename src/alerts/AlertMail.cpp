/*
 * Builds the alert mail of one catalog from the settings and the event database, then sends it.
 * alertMailRequest reads the settings row and the stored password into an AlertMailRequest.
 * AlertMailJob::run then calls BuildAttachment to empty and refill the attachment folder,
 * ZipAttachments to pack that folder into the archive, and SendMailTo to send it, checking for
 * cancellation between steps. MailCatalogAlerts runs the whole chain in place and turns a failed
 * outcome into a raised error.
 */
#include "alerts/AlertMail.h"

#include "reporting/RowExport.h"

#include "foundation/LogZul.h"
#include "reporting/ZulPpReport.h"
#include "store/DatabaseLocation.h"
#include "store/Options.h"
#include "store/PasswordScramble.h"
#include "store/SessionDM.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <zip.h>

#include <memory>

namespace quorvex::alerts {

namespace {

struct ZipCloser
{
    // zip_discard closes without writing, so an archive still owned here when an error is raised
    // is dropped rather than written half-made.
    void operator()(zip_t *archive) const { zip_discard(archive); }
};

} // namespace

QString attachmentFolder()
{
    return store::homeFolder() + QStringLiteral("Attachments");
}

QString alertsArchivePath()
{
    return store::homeFolder() + QStringLiteral("Alerts.zip");
}

QString alertEventsSql()
{
    return QStringLiteral(
        "SELECT Events.ID, Machines.MachineName, EventLogs.LogName AS EventLogName, Events.GeneratedDate, "
        "Events.GeneratedTime, Events.EventID, Events.EventType, Events.EventCategory, Events.SourceName, "
        "Events.ComputerSource, Events._Message AS Message, Events.UserSID "
        "FROM EventAlerts, Events, Machines, EventLogs "
        "WHERE EventAlerts.AlertCatalogID = ? AND Events.ID = EventAlerts.EventRowID "
        "AND Machines.ID = Events.MachineID AND EventLogs.ID = Events.EventLogID");
}

reporting::EventData alertEventData(const QString &databaseFile, int catalogId)
{
    return {databaseFile, alertEventsSql(), {catalogId}};
}

void exportAlertRows(int attachmentType, const reporting::EventData &events, const QString &fileName)
{
    // The alert list window's grid: its visible columns, grouped by computer.
    using Column = reporting::ExportColumn;
    using Kind = Column::Kind;
    reporting::ExportSource source;
    source.databaseFile = events.databaseFile;
    source.sql = events.sql;
    source.params = events.params;
    source.groupField = QStringLiteral("MachineName");
    source.groupCaption = QStringLiteral("Machine");
    source.columns = {
        {QStringLiteral("EventLogName"), QStringLiteral("Event Log"), 120, Qt::AlignLeft, Kind::Text},
        {QStringLiteral("GeneratedDate"), QStringLiteral("Date"), 80, Qt::AlignLeft, Kind::Text},
        {QStringLiteral("GeneratedTime"), QStringLiteral("Time"), 70, Qt::AlignLeft, Kind::Text},
        {QStringLiteral("EventID"), QStringLiteral("Event ID"), 64, Qt::AlignRight, Kind::Number},
        {QStringLiteral("EventType"), QStringLiteral("Type"), 124, Qt::AlignLeft, Kind::EventType},
        {QStringLiteral("EventCategory"), QStringLiteral("Category"), 100, Qt::AlignLeft, Kind::Text},
        {QStringLiteral("SourceName"), QStringLiteral("Source"), 120, Qt::AlignLeft, Kind::Text},
        {QStringLiteral("ComputerSource"), QStringLiteral("Computer Source"), 120, Qt::AlignLeft, Kind::Text},
        {QStringLiteral("Message"), QStringLiteral("Message"), 320, Qt::AlignLeft, Kind::Memo},
        {QStringLiteral("UserSID"), QStringLiteral("User SID"), 160, Qt::AlignLeft, Kind::Text},
    };
    source.sorts = {{QStringLiteral("GeneratedDate"), false, false},
                    {QStringLiteral("GeneratedTime"), false, false}};
    // Attachment type 6 exports XML; every other value reaching here, 7 from BuildAttachment,
    // exports an Excel workbook.
    reporting::exportRows(
        source, attachmentType == 6 ? reporting::ExportFormat::Xml : reporting::ExportFormat::Xlsx, fileName);
}

bool BuildAttachment(int attachmentType, const QString &folder, const reporting::EventData &events)
{
    QDir dir(folder);
    // A link in the folder's place is removed, never followed: its target is not ours to empty.
    if (QFileInfo(folder).isSymLink())
        QFile::remove(folder);
    // Removing the whole tree clears the files of the previous mailing, so the archive holds only
    // what this call writes.
    if (dir.exists() && !dir.removeRecursively())
        RaiseError(QStringLiteral("The attachment folder %1 cannot be emptied: check that its files are not "
                                  "in use and that you may change it.")
                       .arg(QDir::toNativeSeparators(folder)));
    if (!QDir().mkpath(folder))
        RaiseError(QStringLiteral("The attachment folder %1 cannot be created: check that you may write "
                                  "in %2.")
                       .arg(QDir::toNativeSeparators(folder),
                            QDir::toNativeSeparators(QFileInfo(folder).absolutePath())));
    const QString base = dir.absoluteFilePath(QStringLiteral("Alerts"));
    if (attachmentType >= 1 && attachmentType <= 5) {
        // A report of its own, so that a window printing the program's reports meanwhile is not
        // disturbed (the mail may build on a worker thread).
        reporting::TZulPpReport report(reporting::ReportLayout::rbAdvEventData, events);
        report.setTitle(QStringLiteral("Event Data Report"));
        // Types 1 to 5 map to export kinds 0 to 4: type 3, for instance, exports kind 2 under the
        // extension that kind reports.
        const int kind = attachmentType - 1;
        reporting::exportDM().ExportToFile(kind, report,
                                           base + reporting::TPsRBExportDM::ExportExtension(kind));
        return true;
    }
    if (attachmentType == 6) {
        exportAlertRows(6, events, base + QStringLiteral(".xml"));
        return true;
    }
    if (attachmentType == 7) {
        exportAlertRows(7, events, base + QStringLiteral(".xlsx"));
        return true;
    }
    // Type 0 and any unknown type make no file and return false; the job then sends the mail
    // without an archive.
    return false;
}

void ZipAttachments(const QString &folder, const QString &archive)
{
    // A leftover archive is removed first, so a failed open cannot leave the previous mailing's
    // file under this name.
    QFile::remove(archive);
    int code = 0;
    std::unique_ptr<zip_t, ZipCloser> zip(
        zip_open(QFile::encodeName(archive).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code));
    // zip_open reports its failure only as a code, which is turned into text through a zip_error_t
    // before raising.
    if (!zip) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const QString reason = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        RaiseError(QStringLiteral("The archive %1 cannot be created: %2.")
                       .arg(QDir::toNativeSeparators(archive), reason));
    }
    // Only the files written there: a link would put whatever it points at into the mail.
    const QFileInfoList files =
        QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo &file : files) {
        zip_source_t *source =
            zip_source_file(zip.get(), QFile::encodeName(file.absoluteFilePath()).constData(), 0, -1);
        // Stored by its bare name: a second file of that name replaces the first.
        if (!source || zip_file_add(zip.get(), file.fileName().toUtf8().constData(), source,
                                    ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
            const QString reason = QString::fromUtf8(zip_strerror(zip.get()));
            // zip_file_add takes ownership of the source only when it succeeds, so a refused
            // source is freed here; a null one was never made.
            if (source)
                zip_source_free(source);
            RaiseError(QStringLiteral("%1 cannot be put into the archive %2: %3.")
                           .arg(QDir::toNativeSeparators(file.absoluteFilePath()),
                                QDir::toNativeSeparators(archive), reason));
        }
    }
    // The archive is written (under a temporary name, then renamed) when it is closed.
    if (zip_close(zip.get()) != 0) {
        const QString reason = QString::fromUtf8(zip_strerror(zip.get()));
        RaiseError(QStringLiteral("The archive %1 cannot be written: %2.")
                       .arg(QDir::toNativeSeparators(archive), reason));
    }
    (void)zip.release();
}

AlertMailRequest::~AlertMailRequest()
{
    // The clear password is overwritten in place whenever a request is destroyed, and every copy
    // runs this destructor too.
    settings.Password.fill(u'\0');
}

AlertMailRequest alertMailRequest(store::TSessionDM &session, int catalogId)
{
    const store::OptionValues options = store::readOptions(session.tbOptions());
    AlertMailRequest request;
    request.host = options.emailNewAlertsSMTPServer.trimmed();
    request.sender = options.emailNewAlertsFrom.trimmed();
    request.recipient = options.emailNewAlertsRecipient.trimmed();
    request.settings.UseAuthentication = options.emailNewAlertsUseAuthentication;
    request.settings.UserName = options.emailNewAlertsAuthUserName;
    // Out-of-range settings are clamped before narrowing: a port of 70000 becomes 65535 and a
    // negative one becomes 0, which planSmtp treats as unset and replaces with its default.
    request.settings.Port = quint16(qBound(0, options.emailNewAlertsPort, 65535));
    request.settings.TimeOut = quint16(qBound(0, options.emailNewAlertsTimeOutInSecs, 65535));
    request.attachmentType = options.emailNewAlertsAttachmentType;
    request.events = alertEventData(session.connection().databaseFile(), catalogId);
    request.attachmentFolder = attachmentFolder();
    request.archive = alertsArchivePath();
    // The stored password is read only when authentication is on; both the scrambled and the
    // unscrambled byte copies are wiped as soon as the clear text is in the request.
    if (options.emailNewAlertsUseAuthentication) {
        QByteArray scrambled;
        if (!session.EmailAuthPassword(scrambled))
            RaiseError(ThreadLastErrorText());
        QByteArray typed = store::ScramblePassword(scrambled, store::scramblePasswordKey());
        store::wipeBytes(scrambled);
        request.settings.Password = QString::fromUtf8(typed);
        store::wipeBytes(typed);
    }
    return request;
}

AlertMailJob::AlertMailJob(AlertMailRequest request)
    : m_request(std::move(request))
{}

AlertMailJob::Outcome AlertMailJob::run()
{
    const AlertMailRequest &r = m_request;
    bool archived = false;
    // Removes the archive on every exit from run, whether by return or by exception, but only once
    // zipping has begun; a mailing that made no archive deletes nothing.
    struct RemoveArchive
    {
        const QString &archive;
        bool &made;
        ~RemoveArchive()
        {
            if (made)
                QFile::remove(archive);
        }
    } removeArchive{r.archive, archived};
    auto step = [this](Step s) {
        if (onStep)
            onStep(s);
    };
    try {
        // Cancellation is polled before building, zipping and sending. A cancel that arrives while
        // a step runs waits for that step to finish, and one during sending does not change the
        // outcome.
        if (m_cancelled)
            return Outcome::Cancelled;
        step(Step::BuildingAttachment);
        const bool produced = BuildAttachment(r.attachmentType, r.attachmentFolder, r.events);
        if (m_cancelled)
            return Outcome::Cancelled;
        if (produced) {
            step(Step::Zipping);
            // Set before zipping, so that an archive partly written by a failing ZipAttachments is
            // removed too.
            archived = true;
            ZipAttachments(r.attachmentFolder, r.archive);
        }
        if (m_cancelled)
            return Outcome::Cancelled;
        step(Step::Sending);
        // Recorded before the send, so it reflects whether an archive was passed even when the
        // send then fails.
        m_attached = archived;
        // The reply-to address is empty, so no Reply-To header is written; a failed send leaves
        // its reason in the thread's error text, which is read just below.
        if (!SendMailTo(r.host, r.sender, QString(), &r.settings, archived ? r.archive : QString(), nullptr,
                        QString::fromLatin1(kAlertMailSubject), r.recipient)) {
            m_error = ThreadLastErrorText();
            m_sendingFailed = true;
            return Outcome::Failed;
        }
        return Outcome::Sent;
    } catch (const std::exception &error) {
        // Export and archive failures arrive here as exceptions and become a Failed outcome with
        // sendingFailed left false.
        m_error = QString::fromUtf8(error.what());
        return Outcome::Failed;
    }
}

bool MailCatalogAlerts(store::TSessionDM &session, int catalogId)
{
    // Nothing is read or built while mailing of new alerts is switched off.
    if (!store::readOptions(session.tbOptions()).emailNewAlerts)
        return false;
    AlertMailJob job(alertMailRequest(session, catalogId));
    // Sent and Cancelled both count as done; only Failed raises.
    if (job.run() != AlertMailJob::Outcome::Failed)
        return true;
    // An SMTP failure raises the fixed message with the reason as its context; any other failure
    // raises the reason alone.
    if (job.sendingFailed())
        RaiseError(QString::fromLatin1(kUnableToSendEmail), job.error());
    RaiseError(job.error());
    return true;
}

} // namespace quorvex::alerts
