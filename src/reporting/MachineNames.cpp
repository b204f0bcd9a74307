/*
 * Reads each requested Machines row with one prepared statement and writes its name and
 * description through a MachineListWriter into a QSaveFile that is committed only after the last
 * ID.
 */
#include "reporting/MachineNames.h"

#include "discovery/MachineListFile.h"
#include "foundation/Exception.h"
#include "store/QueryConnection.h"

#include <QDir>
#include <QSaveFile>
#include <QSqlError>
#include <QSqlQuery>

namespace quorvex::reporting {

namespace {

QString cannotWrite(const QString &fileName, const QString &reason)
{
    return QStringLiteral("The computer names cannot be written to %1: %2. Choose a folder you can write to, "
                          "with room for the file.")
        .arg(QDir::toNativeSeparators(fileName), reason);
}

} // namespace

int writeMachineNames(const QString &databaseFile, const QList<int> &machineIds, const QString &fileName)
{
    store::QueryConnection connection(databaseFile);
    connection.open();
    int written = 0;
    {
        QSqlQuery query(connection.database());
        query.setForwardOnly(true);
        if (!query.prepare(QStringLiteral("SELECT MachineName, Description FROM Machines WHERE ID = ?")))
            throw Exception(
                QStringLiteral("The computers cannot be read: %1.").arg(query.lastError().text()));
        // QSaveFile writes to a temporary file; if an exception leaves the block before commit,
        // the chosen file is left as it was.
        QSaveFile file(fileName);
        if (!file.open(QIODevice::WriteOnly))
            throw Exception(cannotWrite(fileName, file.errorString()));
        discovery::MachineListWriter writer(file, {QStringLiteral("Machine"), QStringLiteral("Description")});
        for (const int id : machineIds) {
            query.bindValue(0, id);
            if (!query.exec())
                throw Exception(
                    QStringLiteral("The computers cannot be read: %1.").arg(query.lastError().text()));
            // Only the first row of an ID is used.
            if (!query.next())
                continue;
            writer.writeRow({query.value(0).toString(), query.value(1).toString()});
            ++written;
            // Ends this ID's read before the statement is bound again; it is skipped when no row
            // came back.
            query.finish();
        }
        // Both the writer's state and the commit are checked, so a row that failed to write still
        // keeps the file from being renamed into place.
        if (!writer.ok() || !file.commit())
            throw Exception(cannotWrite(fileName, file.errorString()));
    }
    return written;
}

} // namespace quorvex::reporting
