// Small event databases for the report tests, and the independent tools that read exports back.
#pragma once

#include <QDir>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

#include <vector>

namespace reportfixture {

struct Event
{
    QString machine, log;
    QVariant type;
    QString message;
    QString source = QStringLiteral("Service Control Manager");
    int eventId = 7036;
};

// The event list columns, in the order a window's query delivers them.
inline const QString kSql = QStringLiteral(
    "SELECT ID, MachineName, EventLogName, GeneratedDate, GeneratedTime, EventID, EventType, EventCategory, "
    "SourceName, ComputerSource, Message, UserSID FROM EventRows ORDER BY ID");

// A database file holding the events as rows 1..n; each event's date, category, computer and SID
// are made from its number so that every field of every event can be looked for.
inline QString makeDatabase(const QString &file, const std::vector<Event> &events)
{
    // The connection name includes the file, so databases for different files get separate
    // registered connections; Qt refuses to reuse a connection name that is still registered.
    const QString name = QStringLiteral("fixture-%1").arg(file);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        if (!db.open())
            return db.lastError().text();
        QSqlQuery q(db);
        // The result of CREATE TABLE is not checked; if it fails, the first insert fails and its
        // error text is returned. EventType has no declared type, so SQLite stores an integer or a
        // text exactly as the test gave it.
        q.exec(QStringLiteral(
            "CREATE TABLE EventRows (ID INTEGER PRIMARY KEY, MachineName TEXT, EventLogName TEXT, "
            "GeneratedDate TEXT, GeneratedTime TEXT, EventID INTEGER, EventType, EventCategory TEXT, "
            "SourceName TEXT, ComputerSource TEXT, Message TEXT, UserSID TEXT)"));
        // All rows go in one transaction. An insert that fails returns before commit.
        db.transaction();
        q.prepare(QStringLiteral("INSERT INTO EventRows VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        // Row IDs start at 1 and follow the vector order, so the event at index i gets ID i + 1,
        // and every generated field below is built from that ID.
        int id = 0;
        for (const Event &e : events) {
            ++id;
            q.addBindValue(id);
            q.addBindValue(e.machine);
            q.addBindValue(e.log);
            // The day is 1 + id % 28, padded to two digits: id 1 gives 02, id 27 gives 28, and id
            // 28 wraps to 01.
            q.addBindValue(QStringLiteral("2026-11-%1").arg(1 + id % 28, 2, 10, QLatin1Char('0')));
            // Minutes are id / 60 % 60 and seconds are id % 60, so id 61 gives 10:01:01. The time
            // is unique for each ID below 3600.
            q.addBindValue(QStringLiteral("10:%1:%2")
                               .arg(id / 60 % 60, 2, 10, QLatin1Char('0'))
                               .arg(id % 60, 2, 10, QLatin1Char('0')));
            q.addBindValue(e.eventId);
            q.addBindValue(e.type);
            // The ID is a plain suffix, so "Category1" is also the start of "Category10" to
            // "Category19". Searches that must tell them apart add a following space.
            q.addBindValue(QStringLiteral("Category%1").arg(id));
            q.addBindValue(e.source);
            q.addBindValue(QStringLiteral("HOST%1").arg(id));
            q.addBindValue(e.message);
            q.addBindValue(QStringLiteral("S-1-5-21-%1").arg(id));
            if (!q.exec())
                return q.lastError().text();
        }
        db.commit();
    }
    // This runs only after the inner block has destroyed db and q. Removing a connection whose
    // objects still live would leave it in use.
    QSqlDatabase::removeDatabase(name);
    // An empty string means success. Callers compare the result with QString().
    return {};
}

struct Run
{
    // Stays -1 when the process crashed or timed out.
    int exitCode = -1;
    QByteArray out, err;
};

inline Run run(const QString &program, const QStringList &args, int timeoutMs = 180000)
{
    QProcess p;
    p.start(program, args);
    Run r;
    // A program that cannot be started also lands here, because waitForFinished returns false. Its
    // Run then reads "did not finish" with exit code -1.
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        r.err = "did not finish";
        return r;
    }
    // A crash reports -1 instead of an exit code that means nothing.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

inline bool haveTool(const QString &name)
{
    // Searches only the directories on PATH.
    return !QStandardPaths::findExecutable(name).isEmpty();
}

// LibreOffice converts a document to plain text; the text, or empty on failure.
inline QString libreOfficeText(const QString &file, const QString &workDir)
{
    // A private LibreOffice profile inside workDir keeps this conversion separate from any other
    // LibreOffice instance and its user settings.
    const QString profile = QDir(workDir).filePath(QStringLiteral("lo-profile"));
    const Run r = run(QStringLiteral("soffice"),
                      {QStringLiteral("-env:UserInstallation=file://") + profile,
                       QStringLiteral("--headless"), QStringLiteral("--convert-to"),
                       QStringLiteral("txt:Text (encoded):UTF8"), QStringLiteral("--outdir"), workDir, file});
    // soffice names its output after the input's complete base name, placed in --outdir. For
    // example, workDir/w.rtf becomes workDir/w.txt.
    QFile out(QDir(workDir).filePath(QFileInfo(file).completeBaseName() + QStringLiteral(".txt")));
    if (r.exitCode != 0 || !out.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(out.readAll());
}

} // namespace reportfixture
