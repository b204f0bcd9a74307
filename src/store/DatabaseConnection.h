// One connection to the event store: a QSQLITE connection of its own with a unique name, WAL
// journal, a busy time-out of 1500 ms and foreign keys off (the program deletes dependants
// itself). open() runs the connect preparation: the user-interface instance creates the "Data"
// folder and the database, or checks and upgrades the existing one; every other instance (scan
// threads) just connects to the database the user-interface instance prepared. A "Data" folder and
// a database it creates are private to the user (0700 and 0600; the -wal and -shm files follow the
// database's permissions); existing ones keep theirs.
//
// Errors (a file that is not a database, a read-only file or folder, a full disk, version 3) raise
// EErrorMessageException with a message naming the file and the reason; the files are then left
// as they were.
//
// Ownership and thread safety: QtSql ties a connection to the thread that created it, so an
// instance is created, opened, used and destroyed on one thread. Each thread makes its own
// instance; SQLite's locking with the busy time-out arbitrates between them.
#pragma once

#include "store/DatabaseLocation.h"
#include "store/SqliteHandle.h"

#include <QSqlDatabase>
#include <QString>

namespace quorvex::store {

// Busy time-out of every connection: what the program's 15 lock retries 100 ms apart amount to.
inline constexpr int kBusyTimeoutMs = 1500;

class DatabaseConnection
{
public:
    // Registers the connection (not yet connected) for the database file, by default the one of
    // databaseFilePath().
    explicit DatabaseConnection(const QString &databaseFile = databaseFilePath());
    ~DatabaseConnection();
    DatabaseConnection(const DatabaseConnection &) = delete;
    DatabaseConnection &operator=(const DatabaseConnection &) = delete;

    // The connect preparation and the connect. mainInstance: this is the instance of the thread
    // that owns the user interface, which alone creates or upgrades the database. Another
    // instance refuses a database file that does not exist instead of creating an empty one.
    // Raises EErrorMessageException; the connection is then closed.
    void open(bool mainInstance);
    void close();
    bool isOpen() const;

    QSqlDatabase &database() { return m_db; }
    const QString &connectionName() const { return m_name; }
    const QString &databaseFile() const { return m_file; }

private:
    void openMain();
    void createPrivateFile();
    void connect(const QString &doing);
    void setWal(const QString &doing);

    QString m_file;
    QString m_name;
    QSqlDatabase m_db;
};

} // namespace quorvex::store
