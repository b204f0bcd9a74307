// What one scan did, computer by computer: how many computers were read completely, listed, not
// answering, refused or read only in part, how many events were stored, and every computer and
// log that was not read completely with its reason. The scan thread fills it; the window and the
// command line show text() and the problems, and a run that left anything unread is not
// reported as a success.
//
// Thread safety: a plain value; the scan thread writes it, its owner reads it after the end.
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace quorvex::acquisition {

// One computer, or one log of a computer (log not empty), that was not read completely; a
// problem of the whole run (a network walk that failed) has no computer.
struct ScanProblem
{
    QString machine;
    QString log;
    QString reason;
};

// How the scan left one computer.
enum class MachineOutcome {
    Read,         // every active log read to its end
    Listed,       // stored without reading: no event log is active
    NotAnswering, // no answer to the ping
    Refused,      // the registry connection was refused
    Incomplete,   // reached, but a log or the computer failed or the scan stopped partway
};

struct ScanSummary
{
    int read = 0;
    int listed = 0;
    int notAnswering = 0;
    int refused = 0;
    int incomplete = 0;
    qint64 newEvents = 0;
    bool stopped = false; // asked to stop before the end
    QList<ScanProblem> problems;
    // Logs that computers do not keep (nothing stored for them, no failure): name → computers.
    QMap<QString, int> absentLogs;
    // What the administrator should know that is no failure of the scan ("1,204 records of DC01's
    // Security log were overwritten before they could be read").
    QStringList notes;

    int computers() const { return read + listed + notAnswering + refused + incomplete; }
    void count(MachineOutcome outcome);
    void addProblem(const QString &machine, const QString &log, const QString &reason);
    // Nothing left unread and not stopped.
    bool complete() const { return problems.isEmpty() && !stopped; }
    // "12 computers: 10 read, 1 not answering ping, 1 refused the registry; 4,266 new events".
    QString text() const;
    // One line a problem: "SRV02: not answering ping", "DC01, Security log: …".
    QStringList problemLines() const;
    // The notes, then one line per absent log ("The Directory Service log is absent on 9 computers.").
    QStringList noteLines() const;
};

} // namespace quorvex::acquisition
