// Connecting: the settings of every connection, the user-interface instance against scan-thread
// instances, and starts that fail with a clear message and leave the files as they were.
#include "StoreFixture.h"

#include "foundation/LogZul.h"
#include "store/DatabaseConnection.h"
#include "store/Schema.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <sys/stat.h>

using namespace quorvex::store;
using storetest::RawDb;
using storetest::s;

namespace {

QString pragma(DatabaseConnection &c, const QString &name)
{
    QSqlQuery q(c.database());
    EXPECT_TRUE(q.exec(QStringLiteral("PRAGMA ") + name)) << s(q.lastError().text());
    return q.next() ? q.value(0).toString() : QString();
}

QString openError(const QString &file, bool mainInstance)
{
    DatabaseConnection connection(file);
    try {
        connection.open(mainInstance);
    } catch (const quorvex::EErrorMessageException &e) {
        EXPECT_FALSE(connection.isOpen());
        return e.message();
    }
    return {};
}

} // namespace

TEST(DatabaseConnection, EachInstanceHasItsOwnConfiguredConnection)
{
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/deep/er/Data/Quorvex.db");
    DatabaseConnection main(file);
    main.open(true);
    EXPECT_TRUE(main.isOpen());
    EXPECT_TRUE(databaseExists(file));
    EXPECT_EQ(pragma(main, QStringLiteral("journal_mode")), QStringLiteral("wal"));
    EXPECT_EQ(pragma(main, QStringLiteral("foreign_keys")), QStringLiteral("0"));
    QSqlQuery(main.database())
        .exec(QStringLiteral("INSERT INTO Machines (Status, ProviderName, DomainName, "
                             "MachineName, LastUpdateDateTime) VALUES (1, 'p', 'd', 'm', "
                             "'2026-12-13 10:00:00')"));

    // A scan thread's instance connects to the same file with the same settings and sees the row.
    QString seen;
    QString otherName;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        DatabaseConnection scan(file);
        scan.open(false);
        otherName = scan.connectionName();
        seen = pragma(scan, QStringLiteral("journal_mode")) + QLatin1Char('/') +
               pragma(scan, QStringLiteral("foreign_keys"));
        QSqlQuery q(scan.database());
        if (q.exec(QStringLiteral("SELECT MachineName FROM Machines")) && q.next())
            seen += QLatin1Char('/') + q.value(0).toString();
    }));
    thread->start();
    ASSERT_TRUE(thread->wait());
    EXPECT_EQ(seen, QStringLiteral("wal/0/m"));
    EXPECT_NE(otherName, main.connectionName());

    // A write lock another connection keeps past the busy time-out ends the wait with "database
    // is locked" (the wait for a lock that is released is shown by two sessions writing at once).
    storetest::RawDb other(file);
    ASSERT_TRUE(other.exec(QStringLiteral("BEGIN IMMEDIATE")));
    QSqlQuery write(main.database());
    EXPECT_FALSE(write.exec(QStringLiteral("UPDATE Machines SET Status = 2")));
    EXPECT_TRUE(write.lastError().text().contains(QStringLiteral("locked"))) << s(write.lastError().text());
    ASSERT_TRUE(other.exec(QStringLiteral("COMMIT")));
    EXPECT_TRUE(write.exec(QStringLiteral("UPDATE Machines SET Status = 2"))) << s(write.lastError().text());
}

TEST(DatabaseConnection, ScanInstanceNeitherCreatesNorUpgrades)
{
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/Data/Quorvex.db");
    const QString error = openError(file, false);
    EXPECT_TRUE(error.contains(file) && error.contains(QStringLiteral("does not exist"))) << s(error);
    EXPECT_FALSE(QFileInfo::exists(dir.path() + QStringLiteral("/Data")));
}

TEST(DatabaseConnection, BadFilesGiveAClearErrorAndChangeNothing)
{
    struct Case
    {
        const char *what;
        std::function<void(const QString &folder, const QString &file)> make;
        QString reason;
    };
    const QFile::Permissions readOnly =
        QFile::ReadOwner | QFile::ReadUser | QFile::ReadGroup | QFile::ReadOther;
    const Case cases[] = {
        {"text file",
         [](const QString &, const QString &file) { storetest::writeFile(file, QByteArray(4096, 'x')); },
         QStringLiteral("file is not a database")},
        {"truncated database",
         [](const QString &, const QString &file) {
             storetest::writeFile(file, QByteArray("SQLite format 3\0", 16));
         },
         QStringLiteral("file is not a database")},
        {"read-only file",
         [&](const QString &folder, const QString &file) {
             QDir().mkpath(folder);
             {
                 DatabaseConnection(file).open(true);
             }
             QFile::setPermissions(file, readOnly);
         },
         QStringLiteral("read-only")},
        {"read-only folder without a database",
         [&](const QString &folder, const QString &) {
             QDir().mkpath(folder);
             QFile::setPermissions(folder, readOnly | QFile::ExeOwner | QFile::ExeUser);
         },
         QStringLiteral("read-only")},
        {"read-only program folder without Data",
         [&](const QString &folder, const QString &) {
             const QString parent = QFileInfo(folder).absolutePath();
             QFile::setPermissions(parent, readOnly | QFile::ExeOwner | QFile::ExeUser);
         },
         QStringLiteral("read-only")},
        // A failure halfway through creating the tables (as a full disk would give) rolls back.
        {"creation failing halfway",
         [](const QString &folder, const QString &file) {
             QDir().mkpath(folder);
             RawDb raw(file);
             raw.execAll({QStringLiteral("CREATE TABLE Mine (A INTEGER)"),
                          QStringLiteral("CREATE INDEX IDX_Events1 ON Mine (A)")});
         },
         QStringLiteral("already exists")},
        {"a folder where the file should be",
         [](const QString &, const QString &file) { QDir().mkpath(file); }, QStringLiteral("not a file")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString home = dir.path() + QStringLiteral("/home");
        QDir().mkpath(home);
        const QString folder = home + QStringLiteral("/Data");
        const QString file = folder + QStringLiteral("/Quorvex.db");
        c.make(folder, file);
        const auto before = storetest::snapshot(dir.path());
        const QString error = openError(file, true);
        EXPECT_TRUE(error.contains(file)) << s(error);
        EXPECT_TRUE(error.contains(c.reason)) << s(error);
        EXPECT_EQ(storetest::snapshot(dir.path()), before);
        // Let the temporary folder go.
        QFile::setPermissions(home, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}

namespace {

// The permission bits of a file as the system keeps them; -1 when it does not exist.
int modeOf(const QString &path)
{
    struct stat st
    {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

} // namespace

TEST(DatabaseConnection, ANewDataFolderAndItsDatabaseArePrivateToTheUser)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/home/Data");
    const QString file = folder + QStringLiteral("/Quorvex.db");
    {
        // Even with a lax umask, as a desktop session may have.
        const mode_t oldMask = ::umask(0);
        const auto restoreMask = qScopeGuard([oldMask] { ::umask(oldMask); });
        DatabaseConnection main(file);
        main.open(true);
        // Written through the journal, so -wal and -shm exist while the connection is open.
        ASSERT_TRUE(
            QSqlQuery(main.database())
                .exec(QStringLiteral("INSERT INTO Filters (Description, SQLText) VALUES ('a', 'b')")));
        EXPECT_EQ(modeOf(folder), 0700);
        for (const char *suffix : {"", "-wal", "-shm"})
            EXPECT_EQ(modeOf(file + QLatin1String(suffix)), 0600) << suffix;
        // The folder above Data is the user's to decide.
        EXPECT_EQ(modeOf(dir.path() + QStringLiteral("/home")), 0777);
    }

    // A database that exists keeps the permissions its owner gave it.
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0640), 0);
    DatabaseConnection again(file);
    again.open(true);
    EXPECT_EQ(modeOf(file), 0640);
}
