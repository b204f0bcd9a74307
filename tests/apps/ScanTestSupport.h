// What the tests of whole scans share: running quorvex-cli, reading what a demo network's log
// files hold, and checking that a database holds exactly that, once each.
//
// Include after defining QUORVEX_CLI (the program to run).
#pragma once

#include "CliRun.h"
#include "platform/EvtFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

#include <map>

namespace scantest {

using namespace quorvex::platform;

// Sanitizer builds run the same steps on smaller logs: the crash tests must stay within CTest's
// time-out there too.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Records per (computer, log).
using LogCounts = std::map<std::pair<QString, QString>, qint64>;

using clirun::cli;
using clirun::Result;

// A scan of a demo network ended normally and read every computer but those it could not reach
// (the one switched off, the one refusing its registry), which it names: status 1 then.
inline bool readAllReachable(const Result &r)
{
    if (r.exitCode == 0)
        return true;
    if (r.exitCode != 1 || r.err.contains(QStringLiteral("error occurred")))
        return false;
    const qsizetype head = r.out.indexOf(QStringLiteral("Not read completely:\n"));
    if (head < 0)
        return false;
    int problems = 0;
    for (const QString &line : r.out.mid(head).split(u'\n', Qt::SkipEmptyParts).mid(1)) {
        if (!line.startsWith(QStringLiteral("  ")))
            break; // the notes after the problems
        ++problems;
        if (!line.contains(QStringLiteral(": not answering ping")) &&
            !line.contains(QStringLiteral(": refused the registry connection")))
            return false;
    }
    return problems > 0;
}

inline qint64 recordsOf(const QString &file)
{
    EvtReader reader;
    if (reader.open(file) != ERROR_SUCCESS)
        return -1;
    EvtRawRecord record;
    qint64 n = 0;
    WinError e;
    while ((e = reader.next(record)) == ERROR_SUCCESS)
        ++n;
    return e == ERROR_HANDLE_EOF ? n : -1;
}

// Events stored per Machines row and log name.
inline LogCounts storedCounts(const QString &dbFile, QString *duplicateNames)
{
    LogCounts counts;
    const QString name = QStringLiteral("tst-scan-check");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(dbFile);
        if (db.open()) {
            QSqlQuery q(db);
            q.exec(QStringLiteral("SELECT m.MachineName, l.LogName, (SELECT COUNT(*) FROM Events e WHERE "
                                  "e.MachineID = m.ID AND e.EventLogID = l.ID) FROM Machines m, EventLogs l "
                                  "WHERE l.isActive = 1 AND m.Status = 1"));
            while (q.next())
                counts[{q.value(0).toString(), q.value(1).toString()}] = q.value(2).toLongLong();
            q.exec(QStringLiteral("SELECT MachineName FROM Machines GROUP BY MachineName COLLATE NOCASE "
                                  "HAVING COUNT(*) > 1"));
            while (q.next())
                *duplicateNames += q.value(0).toString() + u' ';
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return counts;
}

// The demo network's reachable computers with the records of each of their logs.
inline LogCounts logRecords(const QString &net, const QStringList &logs)
{
    LogCounts expected;
    const QDir machines(net + QStringLiteral("/machines"));
    for (const QString &m : machines.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile json(machines.filePath(m + QStringLiteral("/machine.json")));
        if (!json.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = json.readAll();
        if (text.contains("\"answersPing\": false") || text.contains("\"registry\": \"refused\""))
            continue;
        for (const QString &log : logs) {
            // A log the computer does not keep is absent there: nothing is stored for it.
            const QString file =
                machines.filePath(m + QStringLiteral("/logs/") + log + QStringLiteral(".evt"));
            expected[{m, log}] = QFileInfo::exists(file) ? recordsOf(file) : 0;
        }
    }
    return expected;
}

// Every stored (computer, log) holds exactly the records of its log file.
inline void verifyExactly(const QString &dbFile, const LogCounts &expected, bool everyComputer)
{
    QString duplicates;
    const auto stored = storedCounts(dbFile, &duplicates);
    QVERIFY2(duplicates.isEmpty(), qPrintable(QStringLiteral("stored twice: ") + duplicates));
    for (const auto &[key, count] : stored) {
        const auto it = expected.find(key);
        QVERIFY2(it != expected.end(), qPrintable(key.first));
        QVERIFY2(count == it->second, qPrintable(QStringLiteral("%1 %2: %3 stored, %4 in the log")
                                                     .arg(key.first, key.second)
                                                     .arg(count)
                                                     .arg(it->second)));
    }
    if (everyComputer)
        QCOMPARE(stored.size(), expected.size());
}

} // namespace scantest
