/*
 * Reaches the raw sqlite3 connection behind a QtSql database and binds QVariant values to raw
 * prepared statements. sqliteHandle checks that the driver is open and that its handle really
 * holds a sqlite3 pointer. bindSqliteValue maps Qt types to the matching SQLite bind call, and
 * turns dates and times into text before binding.
 */
#include "store/SqliteHandle.h"

#include <QDateTime>
#include <QSqlDriver>
#include <QVariant>

#include <sqlite3.h>

namespace quorvex::store {

sqlite3 *sqliteHandle(const QSqlDatabase &db)
{
    QSqlDriver *driver = db.driver();
    if (!driver || !driver->isOpen())
        return nullptr;
    const QVariant handle = driver->handle();
    // The driver's handle is a QVariant holding a pointer; only a type name of exactly "sqlite3*"
    // makes the cast below meaningful, so any other driver yields null.
    if (qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    // constData points at the stored pointer, not at the connection, hence the extra dereference.
    return *static_cast<sqlite3 *const *>(handle.constData());
}

int bindSqliteValue(sqlite3_stmt *statement, int index, const QVariant &value)
{
    if (value.isNull())
        return sqlite3_bind_null(statement, index);
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        // Every integer type and Bool bind as a 64-bit integer through toLongLong, so true binds
        // 1.
        return sqlite3_bind_int64(statement, index, value.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return sqlite3_bind_double(statement, index, value.toDouble());
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because the local array is
        // freed on return.
        return sqlite3_bind_blob(statement, index, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
    }
    case QMetaType::QDate:
        // Dates and times recurse with a QString, which lands in the text branch below.
        return bindSqliteValue(statement, index, value.toDate().toString(Qt::ISODate));
    case QMetaType::QTime:
        return bindSqliteValue(statement, index, value.toTime().toString(QStringLiteral("HH:mm:ss")));
    case QMetaType::QDateTime:
        return bindSqliteValue(statement, index,
                               value.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    default: {
        const QByteArray text = value.toString().toUtf8();
        return sqlite3_bind_text(statement, index, text.constData(), int(text.size()), SQLITE_TRANSIENT);
    }
    }
}

} // namespace quorvex::store
