/*
 * Derives the program folder, home folder, database folder and database file path on each call,
 * from the executable's location or from QUORVEX_HOME, each folder with a trailing slash so that
 * names can be appended directly. databaseExists() probes a file through a short-lived read-only
 * QSQLITE connection with a unique name, which it removes again before returning.
 */
#include "store/DatabaseLocation.h"

#include "platform/Process.h"
#include "store/Schema.h"

#include <QAtomicInteger>
#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>

namespace quorvex::store {

namespace {

QString withSlash(QString path)
{
    // Adds '/' only when it is missing, so "/opt/q" and "/opt/q/" both give "/opt/q/".
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}

} // namespace

QString programFolder()
{
    return withSlash(QFileInfo(platform::executablePath()).absolutePath());
}

QString homeFolder()
{
    const QString home = qEnvironmentVariable("QUORVEX_HOME");
    if (home.isEmpty())
        return programFolder();
    // A relative QUORVEX_HOME is resolved against the working folder and cleaned: "../q" from
    // /home/u/w gives "/home/u/q/".
    return withSlash(QDir::cleanPath(QDir(home).absolutePath()));
}

QString databaseFolder()
{
    return homeFolder() + QStringLiteral("Data/");
}

QString databaseFilePath()
{
    return databaseFolder() + QLatin1String(kDatabaseFileName);
}

bool isUriFileName(const QString &databaseFile)
{
    return databaseFile.startsWith(QLatin1String("file:"), Qt::CaseInsensitive);
}

QString uriFileNameRefusal(const QString &databaseFile)
{
    return QStringLiteral(
               "The database %1 cannot be opened: a URI is not accepted as its name; give the path of "
               "the file (./%1 for a file whose name begins with \"file:\").")
        .arg(databaseFile);
}

bool databaseExists(const QString &databaseFile)
{
    const QFileInfo info(databaseFile);
    if (isUriFileName(databaseFile) || !info.isFile())
        return false;
    // A counter shared by every thread gives each probe its own connection name.
    static QAtomicInteger<quint64> serial;
    const QString name = QStringLiteral("quorvex-probe-%1").arg(serial.fetchAndAddRelaxed(1));
    bool exists = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(databaseFile);
        // Read-only, so that probing never creates or converts anything.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=1500"));
        if (db.open())
            exists = hasTable(db, QStringLiteral("Machines")).value_or(false);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return exists;
}

} // namespace quorvex::store
