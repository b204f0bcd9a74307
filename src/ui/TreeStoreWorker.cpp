/*
 * Runs event counts and computer deletions as queued jobs on the worker's own thread, each job
 * tagged with a generation number that its signals carry back. post() queues under the mutex,
 * wakes the thread and starts it the first time; run() takes jobs one at a time until the
 * destructor sets the stopping flag. The first job that needs the store session opens it, and the
 * session is released on that same thread when run() ends.
 */
#include "ui/TreeStoreWorker.h"

#include "acquisition/ScanThreads.h"
#include "foundation/gui/ErrorHandler.h"
#include "store/SessionDM.h"

#include <QMutexLocker>
#include <memory>

namespace quorvex::ui {

namespace {

// Computers deleted per chunk of a deletion of `total`: about one percent each, so that the
// progress moves and a stop request is seen soon.
int chunkSize(int total)
{
    // 250 computers give chunks of 2. Under 100, the division gives 0, and the minimum of 1 keeps
    // the loop moving forward.
    return std::max(1, total / 100);
}

qint64 count(store::TSessionDM &session, const EventCountRequest &request)
{
    switch (request.scope) {
    case EventCountRequest::Scope::Provider:
        return session.CountProviderEvents(request.name);
    case EventCountRequest::Scope::Domain:
        return session.CountDomainEvents(request.name);
    case EventCountRequest::Scope::Machine:
        return session.CountMachineEvents(request.machineId);
    case EventCountRequest::Scope::All:
        break;
    }
    // Scope::All, and any value the switch does not list, counts every event.
    return session.CountEvents();
}

} // namespace

TreeStoreWorker::TreeStoreWorker(QString databaseFile, QObject *parent)
    : QThread(parent)
    , m_databaseFile(std::move(databaseFile))
{
    setObjectName(QStringLiteral("TreeStoreWorker"));
}

TreeStoreWorker::~TreeStoreWorker()
{
    // The atomic flag is set first, so a running deletion stops after its current chunk; clearing
    // the queue and setting m_stopping keep waiting jobs from starting.
    m_stop = true;
    {
        QMutexLocker lock(&m_mutex);
        m_stopping = true;
        m_jobs.clear();
    }
    m_wake.wakeAll();
    wait();
}

quint64 TreeStoreWorker::post(const std::function<Job(quint64)> &makeJob)
{
    // Only the GUI thread increments this, so no lock is needed. makeJob runs under the mutex, so
    // jobs are queued in generation order.
    const quint64 generation = ++m_generation;
    {
        QMutexLocker lock(&m_mutex);
        m_jobs.push_back(makeJob(generation));
    }
    m_wake.wakeOne();
    if (!isRunning())
        start(QThread::LowPriority);
    return generation;
}

quint64 TreeStoreWorker::countEvents(const EventCountRequest &request)
{
    return post([this, request](quint64 generation) -> Job {
        // This is set when the job is queued, not when it runs, so an older job still waiting sees
        // the newer request and returns at once.
        m_latestCount = generation;
        return [this, request, generation] {
            // A newer count makes this one pointless: nobody waits for it any more.
            if (generation < m_latestCount.load())
                return;
            try {
                Q_EMIT eventsCounted(generation, count(session(), request), QString());
            } catch (const std::exception &error) {
                Q_EMIT eventsCounted(generation, 0, gui::exceptionMessage(error));
            }
        };
    });
}

quint64 TreeStoreWorker::deleteMachines(const QList<int> &machineIds)
{
    return post([this, machineIds](quint64 generation) -> Job {
        return [this, machineIds, generation] { deleteInChunks(generation, machineIds, false); };
    });
}

quint64 TreeStoreWorker::deleteAllMachines()
{
    return post([this](quint64 generation) -> Job {
        return [this, generation] { deleteInChunks(generation, {}, true); };
    });
}

store::TSessionDM &TreeStoreWorker::session()
{
    if (!m_session) {
        // The session is stored only after OpenDatabase succeeds; if opening raises, m_session
        // stays empty and the next job tries again.
        auto session =
            std::make_unique<store::TSessionDM>(store::TSessionDM::Instance::ScanThread, m_databaseFile);
        session->OpenDatabase();
        m_session = std::move(session);
    }
    return *m_session;
}

void TreeStoreWorker::deleteInChunks(quint64 generation, QList<int> ids, bool all)
{
    bool allFound = true;
    try {
        if (all)
            ids = session().ListMachineIDs();
        const int total = int(ids.size());
        const int chunk = chunkSize(total);
        // m_stop is checked before each chunk, so a stop leaves the remaining computers stored.
        for (int at = 0; at < total && !m_stop.load(); at += chunk) {
            const QList<int> part = ids.mid(at, chunk);
            if (!session().DeleteMachinesById(part)) {
                // Deleting [3, 7, 9] with 7 already gone (chunks of 1) deletes 3, then breaks,
                // leaving 9 stored and reporting allFound as false.
                if (!all) {
                    allFound = false;
                    break;
                }
                // Gone meanwhile (another program): the others of the chunk go one by one.
                for (int id : part)
                    session().DeleteMachinesById({id});
            }
            Q_EMIT deleteProgress(generation, acquisition::TBaseThread::Percent(at + part.size(), total));
        }
    } catch (const std::exception &error) {
        Q_EMIT deleteFinished(generation, allFound, gui::exceptionMessage(error));
        return;
    }
    Q_EMIT deleteFinished(generation, allFound, QString());
}

void TreeStoreWorker::run()
{
    for (;;) {
        Job job;
        {
            QMutexLocker lock(&m_mutex);
            while (m_jobs.empty() && !m_stopping)
                m_wake.wait(&m_mutex);
            if (m_stopping)
                break;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
    }
    // The session is released here, on the worker thread that opened it.
    m_session.reset();
}

} // namespace quorvex::ui
