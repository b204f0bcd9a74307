// The capture as administrators' cron jobs, hands and disks treat it, round after round: the
// window's automatic update and two "quorvex-cli scan update --all" at once, one of them (and now
// and then the window) killed at a random point; logs that grow with their clock set back and
// across the repeated autumn hour (the programs run with TZ=Europe/Berlin), a log cleared between
// updates; at the end a database on a small disk that fills. After every round the database holds
// exactly the records the logs ever held, once each, no event with two alert hits, and every run
// that did not read everything said so.
#include "ScanTestSupport.h"

#include <QRandomGenerator>
#include <QTemporaryDir>

#include <csignal>
#include <sys/mount.h>
#include <unistd.h>

using namespace scantest;

namespace {

constexpr int kRounds = 60;
constexpr quint32 kHitEventId = 64999;     // the soak's alert rule fires on it; the demo never writes it
constexpr quint32 kAutumnUtc = 1792888200; // 2026-10-25 00:30 UTC: 02:30 CEST, an hour before it repeats
constexpr qint64 kProcessWaitMs = 600000;

QProcessEnvironment childEnvironment(const QString &home, const QString &net)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TZ"), QStringLiteral("Europe/Berlin"));
    env.insert(QStringLiteral("QUORVEX_HOME"), home);
    env.insert(QStringLiteral("QUORVEX_NETWORK"), net);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    return env;
}

// Appends records of the soak under the log's next numbers. Their texts are unique, so a record
// stored twice shows.
void appendRecords(const QString &file, quint32 firstTime, int step, int count, const QString &tag)
{
    EvtWriter writer;
    QCOMPARE(writer.load(file), ERROR_SUCCESS);
    for (int i = 0; i < count; ++i) {
        EvtRecord r;
        r.timeGenerated = r.timeWritten = firstTime + quint32(i * step);
        r.eventId = i % 7 == 0 ? kHitEventId : 1000;
        r.eventType = EVENTLOG_INFORMATION_TYPE;
        r.sourceName = QStringLiteral("SoakTest");
        r.computerName = QStringLiteral("SOAK");
        r.strings = QStringList{QStringLiteral("%1 #%2").arg(tag).arg(i)};
        QCOMPARE(writer.append(r), ERROR_SUCCESS);
    }
    QCOMPARE(writer.save(file), ERROR_SUCCESS);
}

// The number of a log's newest record; 0 when it is empty.
quint32 lastNumber(const QString &file)
{
    EvtReader reader;
    if (reader.open(file) != ERROR_SUCCESS || reader.header().oldestRecordNumber == 0)
        return 0;
    return reader.header().currentRecordNumber - 1;
}

// The records of a log numbered after `number`.
qint64 recordsAfter(const QString &file, quint32 number)
{
    EvtReader reader;
    EvtRawRecord r;
    qint64 n = 0;
    if (reader.open(file) == ERROR_SUCCESS)
        while (reader.next(r) == ERROR_SUCCESS)
            n += r.recordNumber > number ? 1 : 0;
    return n;
}

// The time of a log's newest record.
quint32 newestTime(const QString &file)
{
    EvtReader reader;
    EvtRecord r;
    quint32 newest = 0;
    if (reader.open(file) == ERROR_SUCCESS)
        while (reader.readNext(r) == ERROR_SUCCESS)
            newest = std::max(newest, r.timeGenerated);
    return newest;
}

// A refused start is what a scan says when another one runs: no failure of the capture.
bool refusedOrReadAllReachable(const Result &r)
{
    if (r.exitCode == 1 &&
        r.err.contains(QStringLiteral("Another scan of this database is running (process ")))
        return true;
    return readAllReachable(r);
}

Result finished(QProcess &p)
{
    Result r;
    if (!p.waitForFinished(kProcessWaitMs) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.exitCode = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

} // namespace

class TstCaptureSoak : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_net;
    QString m_home;
    QString m_db;
    LogCounts m_expected; // every record the logs ever held that a scan could read, per computer and log
    QRandomGenerator m_random;
    int m_kills = 0;
    int m_windowKills = 0;
    int m_refused = 0;

    QStringList logs() const
    {
        return {QStringLiteral("Application"), QStringLiteral("Security"), QStringLiteral("System")};
    }
    QString logFile(const QString &machine, const QString &log) const
    {
        return m_net + QStringLiteral("/machines/") + machine + QStringLiteral("/logs/") + log +
               QStringLiteral(".evt");
    }
    const LogCounts &expected() const { return m_expected; }

    // Appends records to a log and counts those of them that are still there to be read (a
    // small log that wraps overwrites its oldest, the new ones too when they are many).
    void grow(const QString &machine, const QString &log, quint32 firstTime, int step, int count,
              const QString &tag)
    {
        const QString file = logFile(machine, log);
        const quint32 before = lastNumber(file);
        appendRecords(file, firstTime, step, count, tag);
        m_expected[{machine, log}] += recordsAfter(file, before);
    }
    QProcess *startCli(const QStringList &args)
    {
        auto *p = new QProcess(this);
        p->setProcessEnvironment(childEnvironment(m_home, m_net));
        p->start(QStringLiteral(QUORVEX_CLI), args);
        p->waitForStarted();
        return p;
    }
    QProcess *startUpdate(const QString &database, int waitSeconds = 3)
    {
        return startCli({QStringLiteral("scan"), QStringLiteral("update"), QStringLiteral("--all"),
                         QStringLiteral("--database"), database, QStringLiteral("--wait"),
                         QString::number(waitSeconds)});
    }
    Result updateAll(const QString &database)
    {
        QProcess *p = startUpdate(database);
        const Result r = finished(*p);
        delete p;
        return r;
    }
    qint64 query(const QString &database, const QString &sql)
    {
        const QString name = QStringLiteral("tst-soak-query");
        qint64 value = -1;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(database);
            if (db.open()) {
                QSqlQuery q(db);
                if (q.exec(sql) && q.next())
                    value = q.value(0).toLongLong();
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
        return value;
    }
    void exec(const QString &sql)
    {
        const QString name = QStringLiteral("tst-soak-exec");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(m_db);
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY2(q.exec(sql), qPrintable(q.lastError().text()));
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }

    // Every record once; no event with two hits, no hit without its event of the rule.
    void verifyDatabase(const QString &database)
    {
        verifyExactly(database, expected(), true);
        QCOMPARE(query(database, QStringLiteral("SELECT COUNT(*) FROM (SELECT _Message FROM Events WHERE "
                                                "SourceName = 'SoakTest' GROUP BY MachineID, EventLogID, "
                                                "_Message HAVING COUNT(*) > 1)")),
                 0);
        // The manual catalog keeps only its latest run's hits, so hits are counted per event.
        QCOMPARE(query(database, QStringLiteral("SELECT COUNT(*) FROM (SELECT EventRowID FROM EventAlerts "
                                                "GROUP BY EventRowID HAVING COUNT(*) > 1)")),
                 0);
        QCOMPARE(
            query(database, QStringLiteral("SELECT COUNT(*) FROM EventAlerts a LEFT JOIN Events e ON e.ID = "
                                           "a.EventRowID WHERE e.ID IS NULL OR e.EventID <> %1")
                                .arg(kHitEventId)),
            0);
    }

    // The computers of the demo that answer, in name order.
    QStringList reachable() const
    {
        QStringList names;
        for (const auto &[key, n] : logRecords(m_net, {QStringLiteral("System")}))
            names << key.first;
        return names;
    }

    // Logs grow and change between rounds as they do on real computers.
    void changeLogs(int round)
    {
        const QStringList machines = reachable();
        const QString a = machines.at(round % machines.size());
        const QString b = machines.at((round + 3) % machines.size());
        const QString tag = QStringLiteral("round %1").arg(round);
        // Enough records in one log for a scan to be killed in its middle.
        const quint32 now = newestTime(logFile(a, QStringLiteral("System")));
        grow(a, QStringLiteral("System"), now + 1, 1, 2500, tag + QStringLiteral(" bulk"));
        switch (round % 3) {
        case 0:
            // The computer's clock set back an hour.
            grow(b, QStringLiteral("System"), newestTime(logFile(b, QStringLiteral("System"))) - 3600, 1, 40,
                 tag + QStringLiteral(" clock set back"));
            break;
        case 1:
            // Across the autumn hour: local times from 02:30 CEST to 02:59 CEST, then 02:00 CET on.
            grow(b, QStringLiteral("Security"), kAutumnUtc, 60, 90, tag + QStringLiteral(" autumn hour"));
            break;
        default:
            // Cleared between updates (everything in it was stored by the last round), then new.
            QCOMPARE(clearEvtFile(logFile(b, QStringLiteral("Application"))), ERROR_SUCCESS);
            grow(b, QStringLiteral("Application"), now - 7200, 2, 25,
                 tag + QStringLiteral(" after the clear"));
            break;
        }
    }

    QProcess *startWindow()
    {
#ifdef QUORVEX_GUI
        auto *p = new QProcess(this);
        p->setProcessEnvironment(childEnvironment(m_home, m_net));
        p->start(QStringLiteral(QUORVEX_GUI), {});
        p->waitForStarted();
        return p;
#else
        return nullptr;
#endif
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const quint32 seed = QRandomGenerator::global()->generate();
        qInfo("seed %u", seed);
        m_random.seed(seed);
        m_net = m_dir.filePath(QStringLiteral("net"));
        m_home = m_dir.filePath(QStringLiteral("home"));
        m_db = m_home + QStringLiteral("/Data/Quorvex.db");
        Result r = cli({QStringLiteral("network"), QStringLiteral("demo"), m_net,
                        QStringLiteral("--machines"), QStringLiteral("10"), QStringLiteral("--events"),
                        QStringLiteral("1500"), QStringLiteral("--seed"), QStringLiteral("23"),
                        QStringLiteral("--modern"), QStringLiteral("0")}); // .evt logs, grown below
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        r = cli(QStringList{QStringLiteral("logs"), QStringLiteral("enable")} + logs() +
                QStringList{QStringLiteral("--database"), m_db});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        exec(QStringLiteral(
                 "INSERT INTO EventAlertCriteria (AlertName, EventIDfrom, EventIDto, MessageSearchType, "
                 "LastUpdateDateTime) VALUES ('soak', %1, %1, 0, '2026-01-01 00:00:00')")
                 .arg(kHitEventId));
        exec(QStringLiteral("INSERT INTO EventAlertCriteria2EventLogs (EventLogID, EventAlertCriteriaID) "
                            "SELECT ID, 1 FROM EventLogs"));
        r = cli({QStringLiteral("scan"), QStringLiteral("refresh-all"), QStringLiteral("--network"), m_net,
                 QStringLiteral("--database"), m_db});
        QVERIFY2(readAllReachable(r), qPrintable(r.out + r.err));
        m_expected = logRecords(m_net, logs());
        verifyDatabase(m_db);
        // The window updates every computer every second (its timer ticks every two).
        exec(QStringLiteral("UPDATE Options SET AutoUpdateUpdateActive = 1, AutoUpdateUpdateInterval = 1, "
                            "AutoUpdateUpdateFreqency = 0"));
        exec(QStringLiteral("UPDATE Machines SET AutoUpdate = 1"));
    }

    void concurrentScansKillsAndChangingLogs()
    {
        for (int round = 0; round < kRounds; ++round) {
            changeLogs(round);
            if (QTest::currentTestFailed())
                return;
            QProcess *window = startWindow();
            const bool killWindow = window && round % 2 == 1;
            QProcess *victim = startUpdate(m_db);
            // Now and then the second one does not wait for the first: it is refused.
            QProcess *other = startUpdate(m_db, round % 3 == 2 ? 0 : 60);
            // The victim dies after a random number of its report lines: between computers, while
            // connecting, or in the middle of a log's transactions (or the window with it).
            const int lines = int(m_random.bounded(1, 60));
            QByteArray seen;
            while (seen.count('\n') < lines && victim->state() == QProcess::Running &&
                   victim->waitForReadyRead(kProcessWaitMs))
                seen += victim->readAllStandardOutput();
            if (victim->state() == QProcess::Running) {
                ::kill(pid_t(victim->processId()), SIGKILL);
                ++m_kills;
            }
            if (killWindow && window->state() == QProcess::Running) {
                ::kill(pid_t(window->processId()), SIGKILL);
                ++m_windowKills;
            }
            victim->waitForFinished(kProcessWaitMs);
            const Result r = finished(*other);
            QVERIFY2(refusedOrReadAllReachable(r), qPrintable(r.out + r.err));
            m_refused += r.exitCode == 1 && r.err.contains(QStringLiteral("Another scan")) ? 1 : 0;
            if (window) {
                // Closed as systemctl or a logout closes it: within seconds, whatever it was doing.
                ::kill(pid_t(window->processId()), SIGTERM);
                QVERIFY2(window->waitForFinished(30000), "the window did not end within 30 seconds");
            }
            delete victim;
            delete other;
            delete window;

            const Result last = updateAll(m_db);
            QVERIFY2(readAllReachable(last), qPrintable(last.out + last.err));
            verifyDatabase(m_db);
            if (QTest::currentTestFailed()) {
                qInfo("round %d, victim killed after %d lines", round, lines);
                return;
            }
        }
        qInfo("%d rounds: %d updates and %d windows killed, %d starts refused while another scan ran",
              kRounds, m_kills, m_windowKills, m_refused);
    }

    void aDiskThatFillsIsReportedAndTheNextUpdateCompletesTheCapture()
    {
        if (::geteuid() != 0)
            QSKIP("mounting a small disk (tmpfs) needs root");
        const QString disk = m_dir.filePath(QStringLiteral("small"));
        QVERIFY(QDir().mkpath(disk));
        const qint64 size = (QFileInfo(m_db).size() / 4096 + 200) * 4096; // the database and 800 KiB more
        QVERIFY2(::mount("tmpfs", disk.toLocal8Bit().constData(), "tmpfs", 0,
                         QByteArray("size=" + QByteArray::number(size)).constData()) == 0,
                 std::strerror(errno));
        const auto unmount = qScopeGuard([&disk] { ::umount2(disk.toLocal8Bit().constData(), MNT_DETACH); });
        const QString db = disk + QStringLiteral("/Quorvex.db");
        QVERIFY(QFile::copy(m_db, db));
        for (const QString &machine : reachable())
            for (const QString &log : logs())
                if (QFileInfo::exists(logFile(machine, log)))
                    grow(machine, log, newestTime(logFile(machine, log)) + 1, 1, 600,
                         QStringLiteral("filling ") + machine);

        Result r = updateAll(db);
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.out.contains(QStringLiteral("Not read completely:\n")) &&
                     r.out.contains(QStringLiteral("database or disk is full")),
                 qPrintable(r.out + r.err));
        // What was committed is whole: nothing twice, nothing beyond the logs.
        QString duplicates;
        const LogCounts stored = storedCounts(db, &duplicates);
        const LogCounts all = expected();
        QVERIFY(duplicates.isEmpty());
        for (const auto &[key, n] : stored)
            QVERIFY2(n <= all.at(key), qPrintable(key.first + u' ' + key.second));

        QVERIFY2(::mount("tmpfs", disk.toLocal8Bit().constData(), "tmpfs", MS_REMOUNT, "size=512m") == 0,
                 std::strerror(errno));
        r = updateAll(db);
        QVERIFY2(readAllReachable(r), qPrintable(r.out + r.err));
        verifyDatabase(db);
    }
};

QTEST_GUILESS_MAIN(TstCaptureSoak)
#include "tst_capture_soak.moc"
