// TreeStoreWorker: the computer tree's slow work on the event store, off the GUI thread: counting
// the events of a node ("Events: %d") and deleting computers with everything they own. On a
// database of millions of events either takes seconds, during which the window must keep painting.
//
// Every request gets a generation number; each answer carries it, so the tree drops an answer it
// no longer waits for. Counts asked for before a newer count are skipped without running. A
// deletion works through its computers in chunks (each chunk a few short transactions of the
// store) and reports its progress after each.
//
// Ownership and threads: owned by the tree pane on the GUI thread; requests are made from that
// thread. The worker runs its own thread with its own session and database connection, made on
// that thread at the first request and closed there at the end; it never touches a widget. Its
// signals are emitted on the worker thread: receivers connect with queued (or automatic)
// connections. The destructor asks a running deletion to stop after its current chunk and waits
// for the thread.
#pragma once

#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>

namespace quorvex::store {
class TSessionDM;
}

namespace quorvex::ui {

// Whose events a count counts.
struct EventCountRequest
{
    enum class Scope {
        All,
        Provider,
        Domain,
        Machine,
    };
    Scope scope = Scope::All;
    QString name;      // provider or domain
    int machineId = 0; // Machine
};

class TreeStoreWorker : public QThread
{
    Q_OBJECT
public:
    explicit TreeStoreWorker(QString databaseFile, QObject *parent = nullptr);
    ~TreeStoreWorker() override;

    // Each returns the request's generation number.
    quint64 countEvents(const EventCountRequest &request);
    // Deletes the computers with their events, alert hits and read positions; stops at the first
    // ID no longer stored (finished() then says so).
    quint64 deleteMachines(const QList<int> &machineIds);
    // Deletes every computer stored when it starts.
    quint64 deleteAllMachines();

Q_SIGNALS:
    // error is empty when the count succeeded.
    void eventsCounted(quint64 generation, qint64 count, const QString &error);
    // Percent of the computers deleted so far.
    void deleteProgress(quint64 generation, int percent);
    // allFound: no ID was missing; error: why the deletion failed (empty when it did not).
    void deleteFinished(quint64 generation, bool allFound, const QString &error);

protected:
    void run() override;

private:
    using Job = std::function<void()>; // reports its own failures
    quint64 post(const std::function<Job(quint64)> &makeJob);
    // The worker thread's session, opened at its first use (raises when it cannot be).
    store::TSessionDM &session();
    void deleteInChunks(quint64 generation, QList<int> ids, bool all);

    const QString m_databaseFile;
    QMutex m_mutex;
    QWaitCondition m_wake;
    std::deque<Job> m_jobs;   // guarded by m_mutex
    bool m_stopping = false;  // guarded by m_mutex
    quint64 m_generation = 0; // GUI thread only
    std::atomic<quint64> m_latestCount{0};
    std::atomic<bool> m_stop{false};
    std::unique_ptr<store::TSessionDM> m_session; // worker thread only
};

} // namespace quorvex::ui
