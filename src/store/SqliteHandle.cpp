#include "store/SqliteHandle.h"

#include <QSqlDriver>
#include <QVariant>

namespace quorvex::store {

sqlite3 *sqliteHandle(const QSqlDatabase &db)
{
    QSqlDriver *driver = db.driver();
    if (!driver || !driver->isOpen())
        return nullptr;
    const QVariant handle = driver->handle();
    if (qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(handle.constData());
}

} // namespace quorvex::store
