#include "store/DatabaseConnection.h"

#include "foundation/LogZul.h"
#include "store/Schema.h"

#include <QAtomicInteger>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <chrono>
#include <sqlite3.h>

namespace quorvex::store {

namespace {

// Waits for a lock in steps of 1 ms up to the busy time-out. SQLite's own time-out sleeps up to
// 100 ms between tries, and a scan that commits and begins its next transaction at once holds
// the lock again by the time the user interface looks: it then failed with "database is locked"
// although the lock was free for a moment every few milliseconds.
int waitForLock(void *, int tries)
{
    thread_local std::chrono::steady_clock::time_point start;
    const auto now = std::chrono::steady_clock::now();
    if (tries == 0)
        start = now;
    if (now - start >= std::chrono::milliseconds(kBusyTimeoutMs))
        return 0;
    QThread::usleep(1000);
    return 1;
}

constexpr QFile::Permissions kPrivateFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
constexpr QFile::Permissions kPrivateFile = QFile::ReadOwner | QFile::WriteOwner;

QString nextConnectionName()
{
    static QAtomicInteger<quint64> serial;
    return QStringLiteral("quorvex-store-%1").arg(serial.fetchAndAddRelaxed(1));
}

// Read-only as the file's own attributes say, for every user: a read-only database is refused even
// for an administrator who could write it, as on Windows.
bool writable(const QFileInfo &info)
{
    constexpr QFile::Permissions anyWrite = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
    return (info.permissions() & anyWrite) && info.isWritable();
}

QString reasonOf(const QSqlError &error)
{
    const QString text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    return text.isEmpty() ? QStringLiteral("unknown error") : text;
}

// The nearest folder on the way to path that exists.
QString existingAncestor(QString path)
{
    while (!QFileInfo::exists(path)) {
        const QString parent = QFileInfo(path).absolutePath();
        if (parent == path)
            break;
        path = parent;
    }
    return path;
}

} // namespace

DatabaseConnection::DatabaseConnection(const QString &databaseFile)
    : m_file(databaseFile)
    , m_name(nextConnectionName())
    , m_db(QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name))
{
    m_db.setDatabaseName(m_file);
    m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
}

DatabaseConnection::~DatabaseConnection()
{
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
}

void DatabaseConnection::close()
{
    m_db.close();
}

bool DatabaseConnection::isOpen() const
{
    return m_db.isOpen();
}

void DatabaseConnection::open(bool mainInstance)
{
    close();
    if (isUriFileName(m_file))
        RaiseError(uriFileNameRefusal(m_file));
    if (mainInstance) {
        auto closeOnFailure = qScopeGuard([this] { close(); });
        openMain();
        closeOnFailure.dismiss();
        return;
    }
    if (!QFileInfo(m_file).isFile())
        RaiseError(QStringLiteral("The database %1 cannot be opened: the file does not exist.").arg(m_file));
    connect(QStringLiteral("cannot be opened"));
    setWal(QStringLiteral("cannot be opened"));
}

void DatabaseConnection::openMain()
{
    const QFileInfo file(m_file);
    const QString folder = file.absolutePath();
    const bool fileExisted = file.exists();
    const bool folderExisted = QFileInfo(folder).isDir();
    if (fileExisted && !file.isFile())
        RaiseError(QStringLiteral("The database %1 cannot be opened: it is not a file.").arg(m_file));
    if (fileExisted && !writable(file))
        RaiseError(QStringLiteral("The database %1 cannot be opened: the file is read-only.").arg(m_file));
    const QFileInfo writeTarget(existingAncestor(folder));
    if (!writable(writeTarget))
        RaiseError(QStringLiteral("The database %1 cannot be opened: the folder %2 is read-only.")
                       .arg(m_file, writeTarget.absoluteFilePath()));
    // Captured events (Security logs above all) are for the administrator's eyes only: the folder
    // and the database are made private to the user; SQLite gives its -wal and -shm files the
    // database file's permissions.
    if (!folderExisted &&
        !(QDir().mkpath(QFileInfo(folder).absolutePath()) && QDir().mkdir(folder, kPrivateFolder)))
        RaiseError(QStringLiteral("The database %1 cannot be created: the folder %2 cannot be created.")
                       .arg(m_file, folder));

    // What this call created goes again on failure, so that a failed start leaves the folder as
    // it was.
    auto undo = qScopeGuard([&] {
        close();
        if (!fileExisted) {
            for (const char *suffix : {"", "-wal", "-shm", "-journal"})
                QFile::remove(m_file + QLatin1String(suffix));
        }
        if (!folderExisted)
            QDir().rmdir(folder);
    });
    if (!fileExisted)
        createPrivateFile();
    connect(fileExisted ? QStringLiteral("cannot be opened") : QStringLiteral("cannot be created"));
    QSqlError error;
    const std::optional<bool> hasMachines = hasTable(m_db, QStringLiteral("Machines"), &error);
    if (!hasMachines)
        RaiseError(QStringLiteral("The database %1 cannot be opened: %2.").arg(m_file, reasonOf(error)));
    if (*hasMachines)
        CheckAndUpgradeDatabase(m_db);
    else
        CreateDatabase(m_db, kCurrentDbVersion);
    // Only now: a refused database keeps its journal mode too.
    setWal(QStringLiteral("cannot be opened"));
    undo.dismiss();
}

// An empty file is a new database to SQLite, which keeps the file's permissions.
void DatabaseConnection::createPrivateFile()
{
    QFile database(m_file);
    if (!database.open(QIODevice::WriteOnly | QIODevice::NewOnly, kPrivateFile))
        RaiseError(
            QStringLiteral("The database %1 cannot be created: %2.").arg(m_file, database.errorString()));
}

void DatabaseConnection::connect(const QString &doing)
{
    if (!m_db.open())
        RaiseError(QStringLiteral("The database %1 %2: %3.").arg(m_file, doing, reasonOf(m_db.lastError())));
    // Reading the header first: a file that is not a database is refused before any pragma could
    // write to it.
    const QString steps[] = {QStringLiteral("SELECT count(*) FROM sqlite_master"),
                             QStringLiteral("PRAGMA foreign_keys = OFF"),
                             QStringLiteral("PRAGMA busy_timeout = %1").arg(kBusyTimeoutMs)};
    for (const QString &sql : steps) {
        QSqlQuery q(m_db);
        if (!q.exec(sql))
            RaiseError(QStringLiteral("The database %1 %2: %3.").arg(m_file, doing, reasonOf(q.lastError())));
    }
    if (sqlite3 *connection = sqliteHandle(m_db))
        sqlite3_busy_handler(connection, &waitForLock, nullptr);
}

void DatabaseConnection::setWal(const QString &doing)
{
    QSqlQuery q(m_db);
    if (!q.exec(QStringLiteral("PRAGMA journal_mode = WAL")))
        RaiseError(QStringLiteral("The database %1 %2: %3.").arg(m_file, doing, reasonOf(q.lastError())));
}

} // namespace quorvex::store
