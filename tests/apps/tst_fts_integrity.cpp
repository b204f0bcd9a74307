// The full-text index of the events after what a user does with quorvex-cli and the store: scans,
// updates of grown logs, computers and a log's events deleted, scans killed outright at random
// points, and a database of the first release upgraded in place. After each, FTS5's own
// integrity check passes and a full-text query finds exactly the events a LIKE scan finds for a
// set of words; the upgraded database answers every query as a database made new does.
#include "../store/MessageIndexCheck.h"
#include "ScanTestSupport.h"
#include "platform/EvtFile.h"
#include "store/SessionDM.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace quorvex::platform;

namespace {

// Words of the demo network's messages, from the commonest ("the") to rare ones.
const QStringList kWords = {QStringLiteral("the"),     QStringLiteral("a"),
                            QStringLiteral("corp"),    QStringLiteral("service"),
                            QStringLiteral("logon"),   QStringLiteral("stopped"),
                            QStringLiteral("applied"), QStringLiteral("milliseconds"),
                            QStringLiteral("0x0"),     QStringLiteral("disabled"),
                            QStringLiteral("guest"),   QStringLiteral("privileges"),
                            QStringLiteral("adapter"), QStringLiteral("fault"),
                            QStringLiteral("grown"),   QStringLiteral("quorvexnowhere")};

// The logs enabled before every scan; they are passed as separate arguments to "logs enable".
const QStringList kLogs = {QStringLiteral("Application"), QStringLiteral("Security"),
                           QStringLiteral("System")};

using scantest::cli;
using scantest::kSanitized;
using scantest::Result;

// A plain connection of the test's own to a database file, closed with the object.
class Connection
{
public:
    // Each object gets a connection name of its own from a process-wide counter, so several
    // Connections can be open at once. The 5000 ms busy timeout lets reads wait for locks held by
    // a running quorvex-cli. A failed open is only recorded in m_open.
    explicit Connection(const QString &file)
        : m_name(QStringLiteral("tst-fts-%1").arg(++serial()))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(file);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        m_open = db.open();
    }
    ~Connection()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    bool isOpen() const { return m_open; }
    // Passing false looks up the connection without opening it again.
    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }
    // Returns the first column of the first row. It returns -1 when the statement fails or yields
    // no row, so callers comparing with 0 also catch a missing table.
    qint64 number(const QString &sql) const
    {
        QSqlQuery q(db());
        return q.exec(sql) && q.next() ? q.value(0).toLongLong() : -1;
    }
    bool exec(const QString &sql) const
    {
        QSqlQuery q(db());
        return q.exec(sql);
    }

private:
    // A function-local static, so names are never reused within the process, even after
    // Connections are destroyed.
    static int &serial()
    {
        static int n = 0;
        return n;
    }
    QString m_name;
    bool m_open = false;
};

// What is wrong with the index of the database; empty when nothing.
QString indexProblems(const QString &file)
{
    // The problems are concatenated into one string: the storetest message-index checks, the
    // full-text-against-LIKE comparison over kWords, and any row left in the pending table.
    Connection c(file);
    if (!c.isOpen())
        return QStringLiteral("cannot open ") + file;
    QSqlDatabase db = c.db();
    QString problems = storetest::messageIndexProblem(db);
    problems += storetest::fullTextDifferences(db, kWords);
    // Rows in this table are allowed only inside a transaction. After a command has ended, any row
    // is a problem, and so is a -1 when the table is missing.
    if (c.number(QStringLiteral("SELECT COUNT(*) FROM _EventsMessageIndexPending")) != 0)
        problems += QStringLiteral("rows are marked as held back outside any transaction\n");
    return problems;
}

// For each word, the IDs a full-text query finds.
QStringList answers(const QString &file)
{
    // Each entry is "word:ids", with the matching rowids in ascending order joined by
    // group_concat's commas. A word with no match gives "word:", and a failed query gives
    // "<error>". Comparing two databases' lists compares the exact IDs, not just counts.
    Connection c(file);
    QStringList out;
    for (const QString &word : kWords) {
        QSqlQuery q(c.db());
        q.prepare(QStringLiteral("SELECT group_concat(rowid) FROM (SELECT rowid FROM _EventsMessageIndex "
                                 "WHERE _EventsMessageIndex "
                                 "MATCH ? ORDER BY rowid)"));
        q.addBindValue(word);
        out << word + u':' + (q.exec() && q.next() ? q.value(0).toString() : QStringLiteral("<error>"));
    }
    return out;
}

// Appends count records to a log file, one a second after its newest.
bool growLog(const QString &file, int count)
{
    // The first pass reads every record to keep the last one read. The loop stops at the first
    // result other than ERROR_SUCCESS.
    EvtReader reader;
    if (reader.open(file) != ERROR_SUCCESS)
        return false;
    EvtRecord last;
    bool any = false;
    while (reader.readNext(last) == ERROR_SUCCESS)
        any = true;
    reader.close();
    EvtWriter writer;
    // An empty log returns false, because there is no last record to copy.
    if (!any || writer.load(file) != ERROR_SUCCESS)
        return false;
    EvtRecord r = last;
    for (int i = 0; i < count; ++i) {
        // Each copy is stamped one second later than the previous one. For a last record generated
        // at T, copy i = 0 gets T+1 and i = 1 gets T+2, for both times.
        r.timeGenerated = r.timeWritten = last.timeGenerated + quint32(i + 1);
        // Each copy carries one string, "grown i", which the index checks look for with MATCH
        // 'grown'.
        r.strings = QStringList{QStringLiteral("grown %1").arg(i)};
        if (writer.append(r) != ERROR_SUCCESS)
            return false;
    }
    // The whole log, with the appended copies, is written back over the original file.
    return writer.save(file) == ERROR_SUCCESS;
}

} // namespace

class TstFtsIntegrity : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    // Maps a name to name/Quorvex.db under m_dir. The subdirectory is not created here.
    QString db(const QString &name) const { return m_dir.filePath(name + QStringLiteral("/Quorvex.db")); }

    QString demoNetwork(const QString &name, int machines, int events)
    {
        const QString net = m_dir.filePath(name);
        const Result r =
            cli({QStringLiteral("network"), QStringLiteral("demo"), net, QStringLiteral("--machines"),
                 QString::number(machines), QStringLiteral("--events"), QString::number(events),
                 QStringLiteral("--seed"), QStringLiteral("11"), QStringLiteral("--modern"),
                 QStringLiteral("0")}); // .evt logs, grown below
        return r.exitCode == 0 ? net : QString();
    }

    bool enableLogs(const QString &database)
    {
        return cli(QStringList{QStringLiteral("logs"), QStringLiteral("enable")} + kLogs +
                   QStringList{QStringLiteral("--database"), database})
                   .exitCode == 0;
    }

    Result scan(const QString &kind, const QString &net, const QString &database)
    {
        QStringList args{QStringLiteral("scan"), kind};
        // Only an update gets --all; refresh-all takes no such option.
        if (kind == u"update")
            args << QStringLiteral("--all");
        return cli(args +
                   QStringList{QStringLiteral("--network"), net, QStringLiteral("--database"), database});
    }

    // Two logs of every third computer grow.
    bool growLogs(const QString &net, int count)
    {
        // Every third entry of the machines directory grows, starting with the first: of 8
        // entries, entries 0, 3 and 6.
        const QDir machines(net + QStringLiteral("/machines"));
        int index = 0;
        for (const QString &m : machines.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (index++ % 3)
                continue;
            for (const QString &log : {QStringLiteral("Application"), QStringLiteral("System")})
                if (!growLog(machines.filePath(m + QStringLiteral("/logs/") + log + QStringLiteral(".evt")),
                             count))
                    return false;
        }
        return true;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void scansUpdatesAndDeletesKeepTheIndexExact()
    {
        const QString net = demoNetwork(QStringLiteral("net"), 8, 600);
        QVERIFY(!net.isEmpty());
        const QString d = db(QStringLiteral("scans"));
        QVERIFY(enableLogs(d));
        Result r = scan(QStringLiteral("refresh-all"), net, d);
        QVERIFY2(scantest::readAllReachable(r), qPrintable(r.out + r.err));
        QString problems = indexProblems(d);
        QVERIFY2(problems.isEmpty(), qPrintable(problems));

        // 2500 records are added to each grown log before the update scan has to index them.
        QVERIFY(growLogs(net, 2500));
        r = scan(QStringLiteral("update"), net, d);
        QVERIFY2(scantest::readAllReachable(r), qPrintable(r.out + r.err));
        problems = indexProblems(d);
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
        // MATCH 'grown' must find more records than the 2500 added to any single log.
        QVERIFY(Connection(d).number(QStringLiteral(
                    "SELECT COUNT(*) FROM _EventsMessageIndex WHERE _EventsMessageIndex MATCH 'grown'")) >
                2500);

        // A computer deleted, and one log of another computer emptied, by the store's own rules.
        {
            // The store's own session deletes the rows. It is scoped so that it is gone before
            // indexProblems opens its own connection.
            quorvex::store::TSessionDM ui(quorvex::store::TSessionDM::Instance::UserInterface, d);
            ui.OpenDatabase();
            ui.OpenTables();
            // An immediately invoked lambda collects the distinct machine IDs in ascending order.
            const QList<int> ids = [&ui] {
                QList<int> out;
                QSqlQuery q = quorvex::store::runStatement(
                    ui.database(), QStringLiteral("SELECT DISTINCT MachineID FROM Events ORDER BY 1"));
                while (q.next())
                    out << q.value(0).toInt();
                return out;
            }();
            // At least two IDs are needed, so that the deleted computer and the emptied log belong
            // to different machines.
            QVERIFY(ids.size() >= 2);
            QVERIFY(ui.DeleteMachinesById({ids.first()}));
            // Removes the events of the log with ID 1 from the machine with the highest ID.
            ui.DeleteMachineLogEvents(ids.last(), 1);
        }
        problems = indexProblems(d);
        QVERIFY2(problems.isEmpty(), qPrintable(problems));

        // A full refresh after the deletions stores the same network again, and the index must
        // still match.
        r = scan(QStringLiteral("refresh-all"), net, d);
        QVERIFY2(scantest::readAllReachable(r), qPrintable(r.out + r.err));
        problems = indexProblems(d);
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
    }

    void scansKilledAtRandomPointsLeaveTheIndexExact()
    {
        // Under sanitizers the network, and later the number of rounds, are smaller.
        const QString net =
            demoNetwork(QStringLiteral("killnet"), kSanitized ? 6 : 10, kSanitized ? 900 : 3000);
        QVERIFY(!net.isEmpty());
        const QString d = db(QStringLiteral("killed"));
        QVERIFY(enableLogs(d));
        const quint32 seed = QRandomGenerator::global()->generate();
        // The seed is logged so that a failing run's kill points can be known.
        qInfo("seed %u", seed);
        QRandomGenerator random(seed);
        Connection watch(d);
        QVERIFY(watch.isOpen());
        const auto stored = [&watch] { return watch.number(QStringLiteral("SELECT COUNT(*) FROM Events")); };
        // IDs handed out so far: grows with every event stored, whatever a scan deletes first.
        const auto handedOut = [&watch] {
            // sqlite_sequence holds the AUTOINCREMENT counter of events. It only grows, even when
            // a refresh deletes rows first, so it measures progress within a scan. ifnull gives 0
            // before the first insert.
            return watch.number(
                QStringLiteral("SELECT ifnull(max(seq), 0) FROM sqlite_sequence WHERE name = 'events'"));
        };
        // A whole scan first: every computer is then stored, and how many events a refresh stores.
        Result r = scan(QStringLiteral("refresh-all"), net, d);
        QVERIFY2(scantest::readAllReachable(r), qPrintable(r.out + r.err));
        // The number of events one full refresh stores. It bounds the kill point of the refresh
        // rounds.
        const qint64 total = stored();
        const int rounds = kSanitized ? 4 : 8;
        for (int round = 0; round < rounds; ++round) {
            // Even rounds are refresh-all scans. Odd rounds first add 700 records to each grown
            // log and then run an update.
            const bool update = round % 2 == 1;
            if (update)
                QVERIFY(growLogs(net, 700));
            const qint64 before = handedOut();
            // A refresh-all stores everything again; an update the grown records (two logs of four
            // computers, fewer when one of them is down).
            const qint64 span = update ? 700 * 2 * 3 : total;
            // The kill point is drawn from [before, before + span). For example, with before =
            // 3000 and span = 4200, it falls between 3000 and 7199. qMax keeps the bound at least
            // 1, since bounded needs a positive bound.
            const qint64 killAt = before + random.bounded(qMax<qint64>(1, span));
            QStringList args{QStringLiteral("scan"),
                             update ? QStringLiteral("update") : QStringLiteral("refresh-all")};
            if (update)
                args << QStringLiteral("--all");
            // An empty optional fails the test. true means the scan was killed once handedOut
            // reached killAt; false means it ended first.
            const std::optional<bool> ran = clirun::killWhen(
                args + QStringList{QStringLiteral("--network"), net, QStringLiteral("--database"), d},
                [&] { return handedOut() >= killAt; });
            QVERIFY(ran);
            const bool killed = *ran;
            qInfo("round %d (%s): kill after %lld events, killed: %s after %lld, %lld stored", round,
                  update ? "update" : "refresh-all", killAt - before, killed ? "yes" : "no (it had ended)",
                  handedOut() - before, stored());
            // The index must be exact after every round, whether killed or not.
            const QString problems = indexProblems(d);
            QVERIFY2(problems.isEmpty(), qPrintable(QStringLiteral("round %1: ").arg(round) + problems));
        }
        // A last complete update after all rounds must also leave the index exact.
        r = scan(QStringLiteral("update"), net, d);
        QVERIFY2(scantest::readAllReachable(r), qPrintable(r.out + r.err));
        const QString problems = indexProblems(d);
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
    }

    void anUpgradedDatabaseAnswersAsANewOne()
    {
        const QString net = demoNetwork(QStringLiteral("upnet"), 6, 600);
        QVERIFY(!net.isEmpty());
        const QString made = db(QStringLiteral("made-new"));
        QVERIFY(enableLogs(made));
        Result r = scan(QStringLiteral("refresh-all"), net, made);
        QVERIFY2(scantest::readAllReachable(r), qPrintable(r.out + r.err));

        // The same rows in a database of the first release: its triggers indexed every row, it
        // has none of our revisions.
        const QString old = db(QStringLiteral("upgraded"));
        // The copy is written by SQLite and not by the cli, so its directory is made first.
        QVERIFY(QDir().mkpath(QFileInfo(old).absolutePath()));
        {
            Connection c(made);
            // VACUUM INTO copies the freshly scanned database. The Connection is closed at the end
            // of the block, before the copy is opened.
            QVERIFY(c.exec(QStringLiteral("VACUUM INTO '%1'").arg(old)));
        }
        {
            Connection c(old);
            // Drops the pending table and replaces the three triggers with ones that write every
            // insert, delete and update straight into the FTS5 index, using its 'delete' command.
            // It also drops three columns and sets user_version to 0.
            for (const char *sql :
                 {"DROP TABLE _EventsMessageIndexPending", "DROP TRIGGER _EventsMessageIndex_ai",
                  "DROP TRIGGER _EventsMessageIndex_ad", "DROP TRIGGER _EventsMessageIndex_au",
                  "CREATE TRIGGER _EventsMessageIndex_ai AFTER INSERT ON events BEGIN INSERT INTO "
                  "_EventsMessageIndex(rowid, _Message) VALUES (new.ID, new._Message); END",
                  "CREATE TRIGGER _EventsMessageIndex_ad AFTER DELETE ON events BEGIN INSERT INTO "
                  "_EventsMessageIndex(_EventsMessageIndex, rowid, _Message) VALUES ('delete', old.ID, "
                  "old._Message); END",
                  "CREATE TRIGGER _EventsMessageIndex_au AFTER UPDATE OF ID, _Message ON events BEGIN INSERT "
                  "INTO "
                  "_EventsMessageIndex(_EventsMessageIndex, rowid, _Message) VALUES ('delete', old.ID, "
                  "old._Message); INSERT INTO _EventsMessageIndex(rowid, _Message) VALUES (new.ID, "
                  "new._Message); END",
                  "ALTER TABLE oldestrecord2machines2eventlogs DROP COLUMN LastRecordNumber",
                  "ALTER TABLE oldestrecord2machines2eventlogs DROP COLUMN LastRecordKey",
                  "ALTER TABLE machines DROP COLUMN LastScanResult", "PRAGMA user_version = 0"})
                QVERIFY2(c.exec(QString::fromLatin1(sql)), sql);
        }
        // Any command opens it as the program does, which upgrades it.
        r = cli({QStringLiteral("logs"), QStringLiteral("list"), QStringLiteral("--database"), old});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        // After the upgrade, the version must be kLatestRevision.
        QCOMPARE(Connection(old).number(QStringLiteral("PRAGMA user_version")),
                 quorvex::store::kLatestRevision);
        // For every word, the upgraded database must find the same IDs as the one made new.
        QCOMPARE(answers(old), answers(made));

        // Both go on capturing alike.
        QVERIFY(growLogs(net, 900));
        for (const QString &d : {made, old}) {
            r = scan(QStringLiteral("update"), net, d);
            QVERIFY2(scantest::readAllReachable(r), qPrintable(r.out + r.err));
            const QString problems = indexProblems(d);
            QVERIFY2(problems.isEmpty(), qPrintable(problems));
        }
        QCOMPARE(answers(old), answers(made));
    }
};

// Builds main on QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TstFtsIntegrity)
#include "tst_fts_integrity.moc"
