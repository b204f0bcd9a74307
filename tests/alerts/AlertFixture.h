// A program folder of its own (QUORVEX_HOME) with a database whose alert catalogs hold hits, the
// mail settings pointed at a test server, and the password in a secret store of the test's own.
#pragma once

#include "platform/SecretStore.h"
#include "store/SessionDM.h"
#include "store/Transaction.h"

#include <QDir>
#include <QSettings>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <memory>

namespace alerttest {

// Each instance owns a temporary program folder and a session over a fresh database inside it.
// addCatalog and setMail then fill that database for a test.
class AlertDatabase
{
public:
    AlertDatabase()
    {
        // QUORVEX_HOME and both user-scope QSettings paths point into the temporary folder before
        // the session is made. Settings and data written by the tests therefore stay out of the
        // user's own.
        qputenv("QUORVEX_HOME", m_home.path().toLocal8Bit());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           m_home.filePath(QStringLiteral("config")));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           m_home.filePath(QStringLiteral("config")));
        session = std::make_unique<quorvex::store::TSessionDM>(
            quorvex::store::TSessionDM::Instance::UserInterface, databaseFile());
        session->setSecretStore(
            quorvex::platform::openSecretStore({m_home.filePath(QStringLiteral("secrets")), false}));
        session->OpenDatabase();
        session->OpenTables();
        // If opening left Options in insert state, the new row is posted so the UPDATE in setMail
        // has a row to change.
        if (session->tbOptions().state() == quorvex::store::Table::State::Insert)
            session->tbOptions().post(); // the new settings row
        // This is the only machine row, and addCatalog picks it by the lowest ID.
        session->ExecSQL(
            QStringLiteral("INSERT INTO Machines (Status, ProviderName, DomainName, MachineName, "
                           "LastUpdateDateTime) VALUES (0, 'Microsoft Windows Network', 'CORP', "
                           "'SERVER1', '2026-12-01 10:00:00')"));
    }

    QString home() const { return m_home.path(); }
    QString databaseFile() const { return m_home.filePath(QStringLiteral("Data/Quorvex.db")); }

    // Adds a catalog with `hits` events of the System log that matched.
    void addCatalog(int id, int hits, const QString &description = QStringLiteral("Auto-Update on 12/1/26"))
    {
        // The catalog row, its events and their alert links are written in one transaction that
        // commits at the end.
        quorvex::store::Transaction t(session->database());
        // The catalog's minute is id mod 60, padded to two digits: id 7 gives 10:07:00, id 67 also
        // gives 10:07:00.
        session->ExecSQL(
            QStringLiteral("INSERT INTO AlertCatalog VALUES (?, ?, ?)"),
            {id, description, QStringLiteral("2026-12-01 10:%1:00").arg(id % 60, 2, 10, QLatin1Char('0'))});
        // Both statements are prepared once and given fresh positional values on each pass of the
        // loop.
        QSqlQuery event(session->database());
        event.prepare(QStringLiteral(
            "INSERT INTO Events (EventLogID, MachineID, GeneratedDate, GeneratedTime, EventID, EventType, "
            "EventCategory, SourceName, ComputerSource, _Message, UserSID, LastUpdateDateTime) VALUES "
            "((SELECT ID FROM EventLogs WHERE LogName = 'System'), (SELECT MIN(ID) FROM Machines), "
            "'2026-12-01', "
            "?, 7036, 1, 'None', 'Service Control Manager', 'SERVER1', ?, 'S-1-5-18', '2026-12-01 "
            "10:00:00')"));
        QSqlQuery hit(session->database());
        hit.prepare(QStringLiteral("INSERT INTO EventAlerts VALUES (?, ?)"));
        for (int i = 0; i < hits; ++i) {
            // The event time comes from the hit index: i = 75 gives 10:01:15, since 75/60 is 1 and
            // 75%60 is 15.
            event.addBindValue(QStringLiteral("10:%1:%2")
                                   .arg(i / 60 % 60, 2, 10, QLatin1Char('0'))
                                   .arg(i % 60, 2, 10, QLatin1Char('0')));
            event.addBindValue(
                QStringLiteral("The Spooler service entered the stopped state (%1 of catalog %2).")
                    .arg(i + 1)
                    .arg(id));
            event.exec();
            // Each hit links the row ID of the event just inserted to the catalog ID.
            hit.addBindValue(event.lastInsertId());
            hit.addBindValue(id);
            hit.exec();
        }
        t.commit();
    }

    // The mail settings of the Options row, pointed at the server.
    void setMail(bool on, quint16 port, int attachmentType, bool authenticate = true,
                 const QString &password = QStringLiteral("secret"), int timeOut = 5)
    {
        // The bound values follow the placeholders in order: on, authenticate, port, timeOut,
        // attachmentType.
        session->ExecSQL(
            QStringLiteral(
                "UPDATE Options SET EmailNewAlerts = ?, EmailNewAlertsSMTPServer = '127.0.0.1', "
                "EmailNewAlertsFrom = 'quorvex@corp.example', EmailNewAlertsRecipient = "
                "'admin@corp.example', EmailNewAlertsUseAuthentication = ?, EmailNewAlertsAuthUserName = "
                "'alerts', EmailNewAlertsPort = ?, EmailNewAlertsTimeOutInSecs = ?, "
                "EmailNewAlertsAttachmentType = ?"),
            {on, authenticate, port, timeOut, attachmentType});
        // The UPDATE goes round the table object, so closing and reopening it loads the new values
        // before the password is stored.
        session->tbOptions().close();
        session->tbOptions().open();
        session->SetEmailAuthPassword(password);
    }

    // Returns the single integer the query yields, for example a COUNT(*) over Events.
    qint64 count(const QString &sql, const QVariantList &params = {})
    {
        return session->QueryInteger(sql, params);
    }

    std::unique_ptr<quorvex::store::TSessionDM> session;

private:
    QTemporaryDir m_home;
};

} // namespace alerttest
