// Helpers of the store tests: temporary Data folders, raw connections for building old or odd
// databases, and snapshots of a folder to show that a failed start changed nothing.
#pragma once

#include "MessageIndexCheck.h"

#include <QAtomicInteger>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <gtest/gtest.h>

namespace storetest {

// Turns a QString into a UTF-8 std::string so gtest can compare it with EXPECT_EQ and print it
// readably in failure messages.
inline std::string s(const QString &text)
{
    return text.toStdString();
}

// A raw connection to a database file, for building fixtures and reading results as SQL sees them.
class RawDb
{
public:
    // Each RawDb takes a connection name of its own, "raw-0", "raw-1" and so on, from a
    // process-wide counter. Several raw connections can then be open at once beside the program's
    // own, because QSqlDatabase::addDatabase with a name already in use replaces that connection.
    explicit RawDb(const QString &file)
        : m_name(QStringLiteral("raw-%1").arg(serial().fetchAndAddRelaxed(1)))
    {
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        m_db.setDatabaseName(file);
        // A failed open is only recorded as a test failure. The object is still built, and each
        // later query on it fails and reports its own error.
        EXPECT_TRUE(m_db.open()) << s(m_db.lastError().text());
    }
    // The steps run in this order because QSqlDatabase::removeDatabase warns, and stops queries on
    // the connection, while any QSqlDatabase handle to it is still alive. So m_db is closed and
    // then emptied first.
    ~RawDb()
    {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
    }
    // Copies are deleted because two objects holding the same connection name would each remove
    // that connection when destroyed.
    RawDb(const RawDb &) = delete;
    RawDb &operator=(const RawDb &) = delete;

    QSqlDatabase &db() { return m_db; }

    // The error text is replaced on every call, successful or not, so lastError() and execAll only
    // ever describe the latest statement.
    bool exec(const QString &sql)
    {
        QSqlQuery q(m_db);
        const bool ok = q.exec(sql);
        m_lastError = q.lastError().text();
        return ok;
    }
    // Statements run in list order. The ASSERT returns from execAll at the first failure, so later
    // statements are skipped and the message names the failing SQL. The calling test itself
    // carries on.
    void execAll(const QStringList &statements)
    {
        for (const QString &sql : statements)
            ASSERT_TRUE(exec(sql)) << s(sql) << ": " << s(m_lastError);
    }
    // The first column of every row.
    QStringList column(const QString &sql)
    {
        QSqlQuery q(m_db);
        EXPECT_TRUE(q.exec(sql)) << s(sql) << ": " << s(q.lastError().text());
        QStringList out;
        while (q.next())
            out << q.value(0).toString();
        return out;
    }
    // Tells "no row" apart from a row whose first value is NULL or empty, because the missing case
    // returns the marker text "<no row>".
    QString value(const QString &sql)
    {
        const QStringList values = column(sql);
        return values.isEmpty() ? QStringLiteral("<no row>") : values.first();
    }
    // The program's tables: every table except SQLite's and our own ("_…").
    QStringList programTables()
    {
        return column(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                                     "'sqlite%' AND substr(name, 1, 1) <> '_' ORDER BY name"));
    }
    const QString &lastError() const { return m_lastError; }

private:
    // The counter is a function-local static, so it is zero on first use. fetchAndAddRelaxed hands
    // back the old value, which makes the first name "raw-0". A relaxed order is enough because
    // only uniqueness matters.
    static QAtomicInteger<quint64> &serial()
    {
        static QAtomicInteger<quint64> counter;
        return counter;
    }
    QString m_name;
    QSqlDatabase m_db;
    QString m_lastError;
};

// Every file below a folder with a hash of its contents and its permissions.
inline QMap<QString, QByteArray> snapshot(const QString &folder)
{
    // Each key is a path relative to the folder, and each value is the permission bits, a colon,
    // and, for readable regular files, the SHA-256 of the contents in hex. Comparing two snapshots
    // therefore catches entries that were added, removed, rewritten or re-permissioned. Hidden and
    // System bring in dotfiles and entries such as -wal or -shm. The folder itself is not listed.
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        QByteArray entry = QByteArray::number(int(info.permissions())) + ':';
        QFile f(path);
        // The isFile check comes first, so open is never tried on a folder. A file that cannot be
        // read is recorded by its permissions alone.
        if (info.isFile() && f.open(QIODevice::ReadOnly))
            entry += QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex();
        files.insert(QDir(folder).relativeFilePath(path), entry);
    }
    return files;
}

// The schema as the first release of the store wrote it (version 2, none of our revisions): the
// eleven tables, the descriptions and the full-text index kept by a trigger per row.
inline QStringList revisionZeroSchema()
{
    // Meant for RawDb::execAll, which runs the statements in list order. Each index follows its
    // table, and the full-text table and its triggers follow events. The index uses external
    // content: it keeps no copy of the messages and reads them from events by ID. For that reason
    // the delete and update triggers pass the old message with the 'delete' command, so its words
    // can be taken out. The update trigger fires only when ID or _Message changes.
    return {
        QStringLiteral("CREATE TABLE _TableDescriptions (TableName TEXT PRIMARY KEY COLLATE NOCASE, "
                       "Description TEXT NOT NULL)"),
        QStringLiteral("CREATE TABLE alertcatalog (ID INTEGER NOT NULL, Description TEXT, LastRunDateTime "
                       "TEXT, PRIMARY KEY (ID))"),
        QStringLiteral("CREATE TABLE control (LastAlertCatalogID INTEGER NOT NULL DEFAULT 1, LastDbVersion "
                       "INTEGER NOT NULL DEFAULT 2, PRIMARY KEY (LastAlertCatalogID))"),
        QStringLiteral(
            "CREATE TABLE eventalertcriteria (ID INTEGER PRIMARY KEY AUTOINCREMENT, AlertName TEXT "
            "NOT NULL, EventIDfrom INTEGER, EventIDto INTEGER, EventType INTEGER, EventCategory "
            "TEXT, SourceName TEXT, ComputerSource TEXT, MessageSearchType INTEGER, _Message "
            "TEXT, UserID TEXT, LastUpdateDateTime TEXT NOT NULL)"),
        QStringLiteral("CREATE TABLE eventalertcriteria2eventlogs (EventLogID INTEGER NOT NULL, "
                       "EventAlertCriteriaID INTEGER NOT NULL, PRIMARY KEY (EventLogID, "
                       "EventAlertCriteriaID))"),
        QStringLiteral("CREATE INDEX IDX_EventAlertCriteria2EventLogs1 ON eventalertcriteria2eventlogs "
                       "(EventAlertCriteriaID)"),
        QStringLiteral("CREATE TABLE eventalerts (EventRowID INTEGER NOT NULL, AlertCatalogID INTEGER NOT "
                       "NULL, PRIMARY KEY (EventRowID, AlertCatalogID))"),
        QStringLiteral("CREATE INDEX IDX_EventAlerts1 ON eventalerts (AlertCatalogID)"),
        QStringLiteral("CREATE TABLE eventlogs (ID INTEGER PRIMARY KEY AUTOINCREMENT, SortOrder INTEGER NOT "
                       "NULL, isActive INTEGER NOT NULL, LogName TEXT NOT NULL)"),
        QStringLiteral("CREATE UNIQUE INDEX IDX_EventLogsLogName ON eventlogs (LogName COLLATE NOCASE)"),
        QStringLiteral("CREATE TABLE events (ID INTEGER PRIMARY KEY AUTOINCREMENT, EventLogID INTEGER NOT "
                       "NULL, MachineID INTEGER NOT NULL, GeneratedDate TEXT NOT NULL, GeneratedTime TEXT "
                       "NOT NULL, EventID INTEGER NOT NULL, EventType INTEGER NOT NULL, EventCategory TEXT, "
                       "SourceName TEXT, ComputerSource TEXT, _Message TEXT, UserSID TEXT, "
                       "LastUpdateDateTime TEXT NOT NULL)"),
        QStringLiteral("CREATE INDEX IDX_Events1 ON events (EventLogID)"),
        QStringLiteral("CREATE INDEX IDX_Events2 ON events (MachineID)"),
        QStringLiteral("CREATE TABLE filters (ID INTEGER PRIMARY KEY AUTOINCREMENT, Description TEXT NOT "
                       "NULL, SQLText TEXT NOT NULL, DiagramProperties TEXT)"),
        QStringLiteral(
            "CREATE TABLE machines (ID INTEGER PRIMARY KEY AUTOINCREMENT, Status INTEGER NOT NULL, "
            "AutoUpdate INTEGER, ProviderName TEXT NOT NULL, DomainName TEXT NOT NULL, "
            "MachineName TEXT NOT NULL, Description TEXT, LastScanDate TEXT, "
            "LastUpdateDateTime TEXT NOT NULL)"),
        QStringLiteral("CREATE TABLE oldestrecord2machines2eventlogs (EventLogID INTEGER NOT NULL, MachineID "
                       "INTEGER NOT NULL, OldestEventGenDateTime TEXT, PRIMARY KEY (EventLogID, "
                       "MachineID))"),
        QStringLiteral("CREATE INDEX IDX_OldestRecord2Machines2EventLogs1 ON oldestrecord2machines2eventlogs "
                       "(MachineID)"),
        QStringLiteral("CREATE TABLE options (AutoUpdateUpdateActive INTEGER, AutoUpdateUpdateInterval "
                       "INTEGER, AutoUpdateUpdateFreqency INTEGER, AutoUpdateFetchActive INTEGER, "
                       "AutoUpdateFetchInterval INTEGER, AutoUpdateFetchFrequency INTEGER, "
                       "AutoUpdateFetchProvider TEXT, AutoUpdateFetchDomain TEXT, UseDCOMSvc INTEGER, "
                       "UninstallDCOMSvcOnDisconnect INTEGER, RemoveDCOMSvcOnUninstall INTEGER, "
                       "ClearEventLogAfterRead INTEGER, BackupEventLogBeforeClear INTEGER, BackupFolder "
                       "TEXT, PingTimeOut INTEGER, DisplayNewAlerts INTEGER, EmailNewAlerts INTEGER, "
                       "EmailNewAlertsSMTPServer TEXT, EmailNewAlertsFrom TEXT, EmailNewAlertsRecipient "
                       "TEXT, EmailNewAlertsAttachmentType INTEGER, EmailNewAlertsUseAuthentication "
                       "INTEGER, EmailNewAlertsAuthUserName TEXT, EmailNewAlertsAuthPassword TEXT, "
                       "EmailNewAlertsPort INTEGER DEFAULT 25, EmailNewAlertsTimeOutInSecs INTEGER "
                       "DEFAULT 5)"),
        QStringLiteral("CREATE VIRTUAL TABLE _EventsMessageIndex USING fts5(_Message, content='events', "
                       "content_rowid='ID')"),
        QStringLiteral("CREATE TRIGGER _EventsMessageIndex_ai AFTER INSERT ON events BEGIN INSERT INTO "
                       "_EventsMessageIndex(rowid, _Message) VALUES (new.ID, new._Message); END"),
        QStringLiteral("CREATE TRIGGER _EventsMessageIndex_ad AFTER DELETE ON events BEGIN INSERT INTO "
                       "_EventsMessageIndex(_EventsMessageIndex, rowid, _Message) VALUES ('delete', "
                       "old.ID, old._Message); END"),
        QStringLiteral("CREATE TRIGGER _EventsMessageIndex_au AFTER UPDATE OF ID, _Message ON events BEGIN "
                       "INSERT INTO _EventsMessageIndex(_EventsMessageIndex, rowid, _Message) VALUES "
                       "('delete', old.ID, old._Message); INSERT INTO _EventsMessageIndex(rowid, _Message) "
                       "VALUES (new.ID, new._Message); END"),
        QStringLiteral("INSERT INTO _TableDescriptions VALUES ('Machines', 'Cascading Deletes -> "
                       "OldestRecord2Machines2EventLogs' || char(13, 10) || 'Cascading Deletes-> Events')"),
    };
}

// The parent folders are created first, so a fixture file can be placed in a folder that does not
// yet exist. WriteOnly truncates an existing file. If open fails, the ASSERT returns before
// anything is written.
inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << s(path);
    f.write(bytes);
}

} // namespace storetest
