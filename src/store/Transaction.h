// A write transaction on a store connection that rolls back in its destructor unless commit()
// ran. It begins with BEGIN IMMEDIATE: the write lock is taken at the start, where the busy
// time-out can wait for it, instead of at the first write of a read-then-write transaction, where
// WAL mode would report "database is locked" at once. Inside a transaction the connection already
// holds (a scan writing events, hits and read position together) it is a savepoint instead, so
// the store's operations work there too and undo only their own part on failure.
//
// Work that belongs at the end of the outermost transaction (the event writer's bulk feed of the
// full-text index) enlists as a Participant: it runs just before COMMIT, where a failure fails the
// commit so the destructor rolls everything back, and is told when the transaction has ended.
//
// The instances of this process (the user interface and scan threads) also take their turn at
// writing through one process-wide gate before BEGIN: a thread waiting there sleeps until the
// writers before it are done, instead of polling SQLite's lock with growing pauses, which an
// instance writing back to back can keep busy past the time-out ("database is locked"). Turns go
// in the order they were asked for, so a job that commits and begins again at once (a delete in
// batches) lets the user interface write between its batches.
//
// Ownership and thread safety: lives on the stack of the thread that owns the connection.
#pragma once

#include "foundation/Exception.h"

#include <QAtomicInteger>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>
#include <chrono>
#include <vector>

namespace quorvex::store {

class Transaction
{
public:
    explicit Transaction(QSqlDatabase &db)
        : m_db(db)
    {
        // The outermost transaction of a thread takes the gate; nested ones already hold it. A
        // writer that keeps it past the busy time-out is passed by, so the lock then fails with
        // "database is locked" as it would without the gate, instead of waiting for ever.
        if (gateDepth()++ == 0)
            m_gated = enterGate(std::chrono::milliseconds(kGateWaitMs));
        QSqlQuery begin(m_db);
        m_active = begin.exec(QStringLiteral("BEGIN IMMEDIATE"));
        if (m_active) {
            openOnThisThread().push_back(this);
            return;
        }
        m_error = begin.lastError();
        // Only this refusal means "already in a transaction"; a busy lock must stay an error.
        if (!m_error.databaseText().contains(QLatin1String("within a transaction")))
            return;
        static QAtomicInteger<quint64> serial;
        m_savepoint = QStringLiteral("quorvex_sp_%1").arg(serial.fetchAndAddRelaxed(1));
        m_active = begin.exec(QStringLiteral("SAVEPOINT ") + m_savepoint);
        m_error = m_active ? QSqlError() : begin.lastError();
    }
    ~Transaction()
    {
        if (m_active) {
            QSqlQuery rollback(m_db);
            if (m_savepoint.isEmpty()) {
                rollback.exec(QStringLiteral("ROLLBACK"));
            } else {
                rollback.exec(QStringLiteral("ROLLBACK TO ") + m_savepoint);
                rollback.exec(QStringLiteral("RELEASE ") + m_savepoint);
            }
        }
        ended();
        if (--gateDepth() == 0 && m_gated)
            leaveGate();
    }
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    // False when BEGIN failed (lastError() says why).
    bool isActive() const { return m_active; }
    // True when this is a savepoint inside a transaction the connection already held.
    bool isNested() const { return !m_savepoint.isEmpty(); }

    // False (and lastError() set) when COMMIT failed; the destructor then rolls back. A nested
    // one is released into the outer transaction, which decides.
    // The participants' work runs first; when it raises, commit() returns false with its message.
    bool commit()
    {
        if (!m_active)
            return false;
        try {
            for (Participant *participant : std::vector<Participant *>(m_participants))
                participant->beforeCommit();
        } catch (const Exception &e) {
            m_error = QSqlError(QString(), e.message(), QSqlError::TransactionError);
            return false;
        }
        QSqlQuery commitQuery(m_db);
        const QString sql =
            m_savepoint.isEmpty() ? QStringLiteral("COMMIT") : QStringLiteral("RELEASE ") + m_savepoint;
        if (!commitQuery.exec(sql)) {
            m_error = commitQuery.lastError();
            return false;
        }
        m_active = false;
        ended();
        return true;
    }

    const QSqlError &lastError() const { return m_error; }

    // Work a writer keeps for the end of the outermost transaction of its connection. Both calls
    // come on the transaction's thread; beforeCommit() may raise Exception.
    class Participant
    {
    public:
        virtual void beforeCommit() = 0;
        // After COMMIT or ROLLBACK (or when the commit failed and the transaction rolled back).
        virtual void transactionEnded() = 0;

    protected:
        ~Participant() = default;
    };

    // The outermost transaction this thread holds open on the connection; null when none (a
    // transaction begun otherwise than through this class is not one).
    static Transaction *outermost(const QSqlDatabase &db)
    {
        const QString name = db.connectionName();
        for (Transaction *t : openOnThisThread())
            if (t->m_db.connectionName() == name)
                return t;
        return nullptr;
    }
    // Only on an outermost transaction; a participant enlists once.
    void enlist(Participant *participant)
    {
        if (std::find(m_participants.begin(), m_participants.end(), participant) == m_participants.end())
            m_participants.push_back(participant);
    }
    void withdraw(Participant *participant) { std::erase(m_participants, participant); }

private:
    static constexpr int kGateWaitMs = 1500;
    // The process-wide turn at writing, given in the order the threads asked for it.
    static bool enterGate(std::chrono::milliseconds wait);
    static void leaveGate();
    static int &gateDepth()
    {
        thread_local int depth = 0;
        return depth;
    }
    // The outermost transactions open on this thread, one per connection.
    static std::vector<Transaction *> &openOnThisThread()
    {
        thread_local std::vector<Transaction *> open;
        return open;
    }
    // Once, when an outermost transaction has committed or rolled back.
    void ended()
    {
        std::vector<Transaction *> &open = openOnThisThread();
        const auto it = std::find(open.begin(), open.end(), this);
        if (it == open.end())
            return;
        open.erase(it);
        const std::vector<Participant *> participants = std::move(m_participants);
        m_participants.clear();
        for (Participant *participant : participants)
            participant->transactionEnded();
    }

    QSqlDatabase &m_db;
    bool m_active = false;
    bool m_gated = false; // this (outermost) transaction holds the gate
    QString m_savepoint;
    QSqlError m_error;
    std::vector<Participant *> m_participants;
};

} // namespace quorvex::store
