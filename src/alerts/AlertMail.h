// The alert mail of one alert catalog, without any window: the catalog's events as the alert list
// shows them, the attachment built from them in the attachment folder, the archive of that folder,
// and the mail that carries it. The window (TEventAlertsForm) runs the job on a worker thread
// behind its wait window; quorvex-cli runs it in place.
//
// Files: the attachment folder "Attachments" and the archive "Alerts.zip" lie in the program
// folder (store::homeFolder(), which QUORVEX_HOME moves for read-only installs). The folder is
// emptied at the start of each mailing and keeps its files until the next; the archive is deleted
// when the mailing ends, however it ends.
//
// Attachment types: 0 none; 1 to 5 the grouped event report as text, PDF, HTML, RTF or JPEG
// (Alerts.txt … Alerts.jpeg, a JPEG export writing one file a page); 6 and 7 the rows as XML and
// Excel workbook (Alerts.xml, Alerts.xlsx); any other number none.
//
// Thread safety: AlertMailRequest is made on the thread of the caller's session (it reads the
// settings and the password); an AlertMailJob runs on any one thread, its cancel() may be called
// from any other. Reports need a QGuiApplication (fonts).
#pragma once

#include "alerts/SMTPMailZul.h"
#include "reporting/EventReport.h"

#include <QString>

#include <atomic>
#include <functional>

namespace quorvex::store {
class TSessionDM;
}

namespace quorvex::alerts {

inline constexpr char kUnableToSendEmail[] = "Unable to send the email";
inline constexpr char kAlertMailSubject[] = "New Alert Events";

// "<program folder>/Attachments" and "<program folder>/Alerts.zip".
QString attachmentFolder();
QString alertsArchivePath();

// The statement that lists the events of an alert catalog (the event list columns, one "?" for
// the catalog ID) and the event data of one catalog for the report.
QString alertEventsSql();
reporting::EventData alertEventData(const QString &databaseFile, int catalogId);

// Empties the folder (its files, then the folder) and creates it again, then writes the file of
// the attachment type into it. Whether a file was made; raises when the folder cannot be made
// or the export fails, saying what and where.
bool BuildAttachment(int attachmentType, const QString &folder, const reporting::EventData &events);

// Writes every file of the folder into a new archive, stored without folder names (a second file
// of the same name replaces the first). Raises when the archive cannot be written; nothing is
// left under its name then.
void ZipAttachments(const QString &folder, const QString &archive);

// What one mailing needs, read from the settings row and the secret store.
struct AlertMailRequest
{
    QString host;
    QString sender;
    QString recipient;
    TMailSettings settings; // the password in clear, wiped with the request
    int attachmentType = 0;
    reporting::EventData events;
    QString attachmentFolder;
    QString archive;

    AlertMailRequest() = default;
    AlertMailRequest(const AlertMailRequest &) = default;
    AlertMailRequest &operator=(const AlertMailRequest &) = default;
    ~AlertMailRequest();
};

// The request for a catalog from the session's settings. Raises when the password cannot be
// read from the secret store.
AlertMailRequest alertMailRequest(store::TSessionDM &session, int catalogId);

class AlertMailJob
{
public:
    enum class Step {
        BuildingAttachment,
        Zipping,
        Sending,
    };
    enum class Outcome {
        Sent,
        Cancelled,
        Failed,
    };

    explicit AlertMailJob(AlertMailRequest request);

    // Told of each step as it starts, on the job's thread.
    std::function<void(Step)> onStep;

    // Asks the job to stop before its next step (build, zip, send); from any thread.
    void cancel() { m_cancelled = true; }

    // Builds, zips and sends; deletes the archive whatever happens. Failed: error() says why
    // (an export or archive failure, or why the SMTP exchange failed).
    Outcome run();
    const QString &error() const { return m_error; }
    // Whether the failure was the SMTP exchange (and not the attachment).
    bool sendingFailed() const { return m_sendingFailed; }
    // Whether the mail left with an attachment.
    bool attached() const { return m_attached; }

private:
    AlertMailRequest m_request;
    std::atomic<bool> m_cancelled{false};
    QString m_error;
    bool m_attached = false;
    bool m_sendingFailed = false;
};

// Mails a catalog's alerts now, in place (quorvex-cli); false (nothing done) while EmailNewAlerts is off.
// Raises EErrorMessageException "Unable to send the email" (the reason as its first context,
// which the log line carries) when the SMTP exchange failed, or the attachment's error.
bool MailCatalogAlerts(store::TSessionDM &session, int catalogId);

// The grid's XML (6) and Excel workbook (7) export of all rows of the events, grouped by computer.
void exportAlertRows(int attachmentType, const reporting::EventData &events, const QString &fileName);

} // namespace quorvex::alerts
