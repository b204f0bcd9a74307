// A write transaction on a store connection that rolls back in its destructor unless commit()
// ran. It begins with BEGIN IMMEDIATE: the write lock is taken at the start, where the busy
// time-out can wait for it, instead of at the first write of a read-then-write transaction, where
// WAL mode would report "database is locked" at once.
//
// Ownership and thread safety: lives on the stack of the thread that owns the connection.
#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace quorvex::store {

class Transaction
{
public:
    explicit Transaction(QSqlDatabase &db)
        : m_db(db)
    {
        QSqlQuery begin(m_db);
        m_active = begin.exec(QStringLiteral("BEGIN IMMEDIATE"));
        if (!m_active)
            m_error = begin.lastError();
    }
    ~Transaction()
    {
        if (m_active) {
            QSqlQuery rollback(m_db);
            rollback.exec(QStringLiteral("ROLLBACK"));
        }
    }
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    // False when BEGIN failed (lastError() says why).
    bool isActive() const { return m_active; }

    // False (and lastError() set) when COMMIT failed; the destructor then rolls back.
    bool commit()
    {
        if (!m_active)
            return false;
        QSqlQuery commitQuery(m_db);
        if (!commitQuery.exec(QStringLiteral("COMMIT"))) {
            m_error = commitQuery.lastError();
            return false;
        }
        m_active = false;
        return true;
    }

    const QSqlError &lastError() const { return m_error; }

private:
    QSqlDatabase &m_db;
    bool m_active = false;
    QSqlError m_error;
};

} // namespace quorvex::store
