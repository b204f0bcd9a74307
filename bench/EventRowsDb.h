// A flat table of N events as the event grid's query returns them, for the benchmarks of what
// reads those rows (report, row export): 40 computers, 3 logs, messages of one to four lines.
#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>

#include <algorithm>
#include <cstdio>

namespace benchrows {

// Twelve columns in the order of the positional INSERT below, so a reader can index them in this
// order.
inline const QString kEventRowsSql = QStringLiteral(
    "SELECT ID, MachineName, EventLogName, GeneratedDate, GeneratedTime, EventID, EventType, EventCategory, "
    "SourceName, ComputerSource, Message, UserSID FROM EventRows");

struct EventRowsShape
{
    int sources = 1;         // "Service Control Manager" alone, or "Source 0".."Source N-1"
    bool logsInRuns = false; // each computer's events in runs of one log (as a grouped report shows them)
    int sentenceKinds = 4;   // how many of the message texts below take turns
};

// Creates file as a SQLite database whose EventRows table holds rows numbered 1..rows. False when
// it cannot open or at the first failed insert; with rows 0 or less the loop does not run and the
// table stays empty.
inline bool makeEventRowsDatabase(const QString &file, int rows, const EventRowsShape &shape)
{
    static const char *sentences[] = {
        "The Service Control Manager service entered the running state after the update was applied.",
        "An account failed to log on.\r\nSubject: Security ID S-1-5-18 Account Name WKS042$\r\n"
        "Failure Information: Unknown user name or bad password.",
        "The system failed to register host (A) resource records for network adapter with settings: "
        "adapter name {4B2C} host name WKS042 primary domain suffix corp.example.",
        "Windows cannot access the file \\\\FS01\\profiles\\alice for one of the following reasons: there is "
        "a problem with the network connection, a problem with the storage system, or the file is being "
        "accessed by another program. Group Policy processing aborted.",
    };
    static const char *logs[] = {"Application", "Security", "System"};
    static const int types[] = {1, 2, 4, 8, 16};
    // Clamping keeps sentences[i % kinds] inside the array: 0 gives 1, so every row takes the
    // first text, and 7 gives 4.
    const int kinds = std::clamp(shape.sentenceKinds, 1, 4);
    {
        // The connection is named after the file. The inner block ends db and q before
        // removeDatabase, which wants no handle of the connection left.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), file);
        db.setDatabaseName(file);
        if (!db.open())
            return false;
        QSqlQuery q(db);
        // No journal and no syncing: inserts are faster, and durability is not needed for a
        // generated file.
        q.exec(QStringLiteral("PRAGMA journal_mode=OFF"));
        q.exec(QStringLiteral("PRAGMA synchronous=OFF"));
        q.exec(QStringLiteral(
            "CREATE TABLE EventRows (ID INTEGER PRIMARY KEY, MachineName TEXT, EventLogName TEXT, "
            "GeneratedDate TEXT, GeneratedTime TEXT, EventID INTEGER, EventType INTEGER, "
            "EventCategory TEXT, SourceName TEXT, ComputerSource TEXT, Message TEXT, UserSID TEXT)"));
        // All rows in one transaction, committed after the loop.
        db.transaction();
        q.prepare(QStringLiteral("INSERT INTO EventRows VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        for (int i = 1; i <= rows; ++i) {
            // Contiguous blocks over 40 computers: with rows 1000, i 1..25 give WKS000, i 26..50
            // give WKS001, and i 1000 gives 999*40/1000 = 39.
            const int machine = (i - 1) * 40 / rows;
            // With logsInRuns, rows fall into 120 = 40×3 blocks. With rows 1000, computer 0's i
            // 1..25 give 0, 1, 2 in runs (i 9 gives 0, i 10 gives 1, i 25 gives 2). Otherwise the
            // log changes on every row.
            const int log = shape.logsInRuns ? (i - 1) * 120 / rows % 3 : i % 3;
            q.addBindValue(i);
            q.addBindValue(QStringLiteral("WKS%1").arg(machine, 3, 10, QLatin1Char('0')));
            q.addBindValue(QString::fromLatin1(logs[log]));
            // Days 01..28: i 28 gives day 01, i 27 gives day 28.
            q.addBindValue(QStringLiteral("2026-11-%1").arg(1 + i % 28, 2, 10, QLatin1Char('0')));
            // i is read as a count of seconds: i 3725 gives 01:02:05.
            q.addBindValue(QStringLiteral("%1:%2:%3")
                               .arg(i / 3600 % 24, 2, 10, QLatin1Char('0'))
                               .arg(i / 60 % 60, 2, 10, QLatin1Char('0'))
                               .arg(i % 60, 2, 10, QLatin1Char('0')));
            // Event IDs repeat from 1000 to 1699.
            q.addBindValue(1000 + i % 700);
            // The types cycle through their five values in row order.
            q.addBindValue(types[i % 5]);
            q.addBindValue(QStringLiteral("None"));
            q.addBindValue(shape.sources > 1 ? QStringLiteral("Source %1").arg(i % shape.sources)
                                             : QStringLiteral("Service Control Manager"));
            q.addBindValue(QStringLiteral("WKS%1.corp.example").arg(machine, 3, 10, QLatin1Char('0')));
            q.addBindValue(QString::fromLatin1(sentences[i % kinds]));
            // The SID suffix repeats after 5000 rows, so there are at most 5000 distinct SIDs.
            q.addBindValue(QStringLiteral("S-1-5-21-1535939110-3779903851-1017-%1").arg(i % 5000));
            if (!q.exec()) {
                std::fprintf(stderr, "insert: %s\n", qPrintable(q.lastError().text()));
                return false;
            }
        }
        db.commit();
        db.close();
    }
    // Called after the block, once no QSqlDatabase of the connection remains.
    QSqlDatabase::removeDatabase(file);
    return true;
}

} // namespace benchrows
