// The connection for typed SQL: queries read, and nothing a statement asks for writes the database,
// creates a file or reaches another file.
#include "StoreFixture.h"

#include "foundation/LogZul.h"
#include "store/DatabaseConnection.h"
#include "store/QueryConnection.h"
#include "store/SessionDM.h"

#include <QFileInfo>
#include <QTemporaryDir>

using namespace quorvex::store;
using storetest::s;

namespace {

// Fills a database with one machine and one event through a session that ends with SetUp, so each
// test opens the file on its own.
class QueryConnectionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_file = m_dir.filePath(QStringLiteral("Data/Quorvex.db"));
        TSessionDM ui(TSessionDM::Instance::UserInterface, m_file);
        ui.OpenDatabase();
        ui.OpenTables();
        ui.ExecSQL(
            QStringLiteral("INSERT INTO Machines (ID, Status, ProviderName, DomainName, MachineName, "
                           "LastUpdateDateTime) VALUES (1, 1, 'P', 'CORP', 'WS1', '2026-12-13 10:00:00')"));
        EventRow row;
        row.eventLogId = 1;
        row.machineId = 1;
        row.generated = QDateTime(QDate(2026, 12, 13), QTime(10, 0));
        row.message = QStringLiteral("The Print Spooler service terminated unexpectedly.");
        ui.eventWriter().insert(row);
    }

    // A path in the temporary directory, beside the Data folder.
    QString otherFile(const char *name) const { return m_dir.filePath(QLatin1String(name)); }

    QTemporaryDir m_dir;
    QString m_file;
};

// Opens a QueryConnection on the file and returns the message of the exception open() throws, or
// empty text when it opens.
QString openError(const QString &file)
{
    QueryConnection connection(file);
    try {
        connection.open();
    } catch (const quorvex::EErrorMessageException &e) {
        return e.message();
    }
    return {};
}

} // namespace

TEST_F(QueryConnectionTest, QueriesReadAndEverythingElseIsRefusedBeforeItTouchesAFile)
{
    // Rows means the statement runs and gives a row. Write means it is stopped as a write and
    // refusedWrite() is true. Refused covers any other error, whose message contains says.
    enum Outcome {
        Rows,
        Write,
        Refused
    };
    struct Case
    {
        QString sql;
        Outcome outcome;
        const char *says; // part of the error, for a refusal
    };
    const QString vacuumTarget = otherFile("copy.db");
    const QString attached = otherFile("attached.db");
    const Case cases[] = {
        {QStringLiteral("SELECT COUNT(*) FROM Events"), Rows, ""},
        {QStringLiteral("SELECT rowid FROM _EventsMessageIndex WHERE _EventsMessageIndex MATCH 'spooler'"),
         Rows, ""},
        {QStringLiteral("PRAGMA table_info(Events)"), Rows, ""},
        {QStringLiteral("SELECT name FROM pragma_table_info('Machines')"), Rows, ""},
        {QStringLiteral("PRAGMA user_version"), Rows, ""},
        {QStringLiteral("VACUUM INTO '%1'").arg(vacuumTarget), Write, ""},
        {QStringLiteral("VACUUM"), Write, ""},
        {QStringLiteral("ATTACH '%1' AS other").arg(attached), Refused, "ATTACH"},
        {QStringLiteral("ATTACH 'file:%1?mode=rwc' AS other").arg(attached), Refused, "ATTACH"},
        {QStringLiteral("DETACH main"), Refused, "DETACH"},
        {QStringLiteral("DELETE FROM Events"), Write, ""},
        {QStringLiteral("UPDATE Machines SET Status = 0"), Write, ""},
        {QStringLiteral("INSERT INTO Filters (Description, SQLText) VALUES ('a', 'b')"), Write, ""},
        {QStringLiteral("DROP TABLE Events"), Write, ""},
        {QStringLiteral("CREATE TEMP TABLE t (x)"), Write, ""},
        {QStringLiteral("REINDEX"), Write, ""},
        {QStringLiteral("ANALYZE"), Write, ""},
        {QStringLiteral("PRAGMA query_only = OFF"), Refused, "PRAGMA query_only with a value"},
        {QStringLiteral("PRAGMA journal_mode = DELETE"), Refused, "PRAGMA journal_mode with a value"},
        {QStringLiteral("PRAGMA user_version = 9"), Refused, "PRAGMA user_version with a value"},
        {QStringLiteral("PRAGMA wal_checkpoint"), Refused, "PRAGMA wal_checkpoint is refused"},
        {QStringLiteral("SELECT load_extension('libexample')"), Refused, "load_extension"},
        {QStringLiteral("SELECT * FROM NoSuchTable"), Refused, "no such table"},
    };
    // The files and their contents; the -shm file is SQLite's index of the journal, where every
    // reader marks what it reads, and a reader of a database closed cleanly opens an empty journal
    // (a journal with anything in it counts).
    const auto files = [this] {
        auto all = storetest::snapshot(m_dir.path());
        all.remove(QStringLiteral("Data/Quorvex.db-shm"));
        const QString wal = QStringLiteral("Data/Quorvex.db-wal");
        // An empty write-ahead journal is left out, while one with content stays in the
        // comparison.
        if (QFileInfo(m_dir.filePath(wal)).size() == 0)
            all.remove(wal);
        return all;
    };
    const auto before = files();
    QueryConnection connection(m_file);
    connection.open();
    for (const Case &c : cases) {
        QSqlQuery q(connection.database());
        // Every case runs on the same open connection, so a statement that got through would
        // change what later ones see.
        const bool ran = connection.run(q, c.sql);
        EXPECT_EQ(ran, c.outcome == Rows) << s(c.sql) << ": " << s(connection.error());
        EXPECT_EQ(connection.refusedWrite(), c.outcome == Write) << s(c.sql) << ": " << s(connection.error());
        if (c.outcome == Rows)
            EXPECT_TRUE(q.next()) << s(c.sql);
        else
            EXPECT_TRUE(connection.error().contains(QLatin1String(c.says)))
                << s(c.sql) << ": " << s(connection.error());
    }
    EXPECT_FALSE(QFileInfo::exists(vacuumTarget));
    EXPECT_FALSE(QFileInfo::exists(attached));
    connection.close();
    // After closing, every file and its content match the state before opening.
    EXPECT_EQ(files(), before);
}

TEST_F(QueryConnectionTest, URIsAndMissingFilesAreRefusedWithoutCreatingAnything)
{
    const QString created = otherFile("made.db");
    const QString uri = QStringLiteral("file:%1?mode=rwc").arg(created);
    // A file: URI asking for mode=rwc is refused before it could create the file.
    const QString error = openError(uri);
    EXPECT_TRUE(error.contains(QStringLiteral("a URI is not accepted"))) << s(error);
    // The scheme is recognised in upper case as well.
    EXPECT_TRUE(openError(QStringLiteral("FILE:%1").arg(m_file)).contains(QStringLiteral("URI")));
    EXPECT_FALSE(QFileInfo::exists(created));
    // Nor does the store's own connection take a URI (it made a folder "file:" and opened another
    // file than that).
    DatabaseConnection main(uri);
    try {
        main.open(true);
        ADD_FAILURE() << "a URI was opened";
    } catch (const quorvex::EErrorMessageException &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("a URI is not accepted"))) << s(e.message());
    }
    EXPECT_FALSE(QFileInfo::exists(created));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("file:")));
    // databaseExists does not find the store's file behind a file: prefix either.
    EXPECT_FALSE(databaseExists(QStringLiteral("file:") + m_file));
    const QString missing = otherFile("missing.db");
    EXPECT_TRUE(openError(missing).contains(QStringLiteral("does not exist"))) << s(openError(missing));
    EXPECT_FALSE(QFileInfo::exists(missing));
    // A file of plain text, 40 copies of one sentence, is refused as not a database.
    storetest::writeFile(otherFile("text.db"),
                         QByteArray("not a database at all, just some text").repeated(40));
    EXPECT_TRUE(openError(otherFile("text.db")).contains(QStringLiteral("not a database")))
        << s(openError(otherFile("text.db")));
    // The real database opens without error.
    EXPECT_EQ(openError(m_file), QString());
}
