// One event log of one computer into the store: the capture step of a scan. It finds where the
// last scan stopped (the log's read position), reads the records after it through a
// TBaseEventLog, stores them with their alert hits, and moves the read position, all in short
// transactions that commit events, hits and position together; it may back up and clear the log
// afterwards.
//
// Read positions: the time of the last record stored (as the program always kept it) and, beside
// it, that record's number and its key (TBaseEventLog::LastRecordKey). An update reads
// the records numbered after it when that record is still in the log with the same key; when the
// log no longer holds it (cleared, replaced, or wrapped past it) every record in the log is new.
// Without a number (a position from before numbers were kept, or an access object that cannot
// look records up by number) the time rule applies: records older than the position are skipped,
// and of the records of its very second as many as are stored (they came first).
//
// Stopping: the stop question is asked after every commit, so a stop ends the log at a
// transaction boundary with everything committed consistent.
//
// Ownership and threads: made and used on the scan thread that owns the session; it borrows the
// session and the rules, which must outlive it.
#pragma once

#include "acquisition/AlertMatching.h"
#include "acquisition/EventLogAccess.h"

#include <QString>
#include <cstdint>
#include <functional>

namespace quorvex::store {
class TSessionDM;
}

namespace quorvex::acquisition {

// How a computer is stored and read.
enum class ScanMode : quint8 {
    Refresh = 0, // a new Machines row; all records read
    Update = 1,  // the row of that name edited (appended when none); only records after the read position
    AddNew = 2,  // the row as Update; all records read
};

class LogCapture
{
public:
    struct Options
    {
        ScanMode mode;
        int alertCatalogId = 0;
        bool clearAfterRead = false;
        bool backupBeforeClear = false;
        QString backupFolder;
    };

    struct Outcome
    {
        enum class Kind {
            Read,      // read to its end
            Absent,    // the computer keeps no such log: nothing stored
            NotOpened, // the log could not be opened
            Partial,   // the read ended early (a damaged record, …): what came before is stored
            Stopped,   // a stop was asked for: what was committed stays
        };
        Kind kind = Kind::Read;
        qint64 stored = 0;
        QString reason;         // Absent, NotOpened, Partial
        qint64 overwritten = 0; // records the log overwrote before this scan could read them
    };

    LogCapture(store::TSessionDM &session, const AlertRuleSet &rules, Options options,
               std::function<bool()> stopRequested,
               std::function<void(qint64 stored, qint64 count)> progress);

    // Captures the log of that ID and name. Raises when the store refuses a batch (it is rolled
    // back with its read position) or the log fails in a way that ends the computer.
    Outcome capture(TBaseEventLog &access, int machineId, int logId, const QString &logName);

private:
    struct Position;
    struct Plan;
    Position loadPosition(int machineId, int logId);
    Plan planReading(TBaseEventLog &access, const Position &position, Outcome &outcome);
    qint64 store(TBaseEventLog &access, int machineId, int logId, const QString &logName, const Plan &plan,
                 int count, bool &stopped);
    void clearLog(TBaseEventLog &access, int machineId, int logId, const QString &logName);

    store::TSessionDM &m_session;
    const AlertRuleSet &m_rules;
    Options m_options;
    std::function<bool()> m_stopRequested;
    std::function<void(qint64, qint64)> m_progress;
};

} // namespace quorvex::acquisition
