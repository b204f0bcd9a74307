/*
 * Counts how a scan left each computer and turns the counts, problems and notes into the lines
 * that the window and the command line show. Numbers are always grouped in the US English form so
 * that scripts can read one format. count() adds to exactly one counter per outcome, so
 * computers() equals the number of computers counted.
 */
#include "acquisition/ScanSummary.h"

#include <QLocale>
#include <QStringList>

namespace quorvex::acquisition {

namespace {

// For example 4266 becomes "4,266" even on a system whose locale groups with dots or spaces.
QString number(qint64 n)
{
    // Grouped the same way whatever the user's locale, so that scripts read one form.
    static const QLocale english(QLocale::English, QLocale::UnitedStates);
    return english.toString(n);
}

} // namespace

void ScanSummary::count(MachineOutcome outcome)
{
    // Each outcome adds one to its own counter; no outcome touches two.
    switch (outcome) {
    case MachineOutcome::Read:
        ++read;
        break;
    case MachineOutcome::Listed:
        ++listed;
        break;
    case MachineOutcome::NotAnswering:
        ++notAnswering;
        break;
    case MachineOutcome::Refused:
        ++refused;
        break;
    case MachineOutcome::Incomplete:
        ++incomplete;
        break;
    }
}

void ScanSummary::addProblem(const QString &machine, const QString &log, const QString &reason)
{
    problems.append({machine, log, reason});
}

QString ScanSummary::text() const
{
    const int total = computers();
    QStringList parts;
    // A counter of zero leaves its part out, so a run where every computer was read gives "3
    // computers: 3 read; …".
    if (read > 0)
        parts << QStringLiteral("%1 read").arg(number(read));
    if (listed > 0)
        parts << QStringLiteral("%1 listed only (no event log is active)").arg(number(listed));
    if (notAnswering > 0)
        parts << QStringLiteral("%1 not answering ping").arg(number(notAnswering));
    if (refused > 0)
        parts << QStringLiteral("%1 refused the registry").arg(number(refused));
    if (incomplete > 0)
        parts << QStringLiteral("%1 not read completely").arg(number(incomplete));
    // With read 10, notAnswering 1, refused 1 and newEvents 4266 the result is "12 computers: 10
    // read, 1 not answering ping, 1 refused the registry; 4,266 new events"; an empty run gives "0
    // computers; 0 new events".
    QString text =
        total == 1 ? QStringLiteral("1 computer") : QStringLiteral("%1 computers").arg(number(total));
    if (!parts.isEmpty())
        text += QStringLiteral(": ") + parts.join(QStringLiteral(", "));
    text += newEvents == 1 ? QStringLiteral("; 1 new event")
                           : QStringLiteral("; %1 new events").arg(number(newEvents));
    if (stopped)
        text += QStringLiteral("; stopped before the end");
    return text;
}

QStringList ScanSummary::problemLines() const
{
    QStringList lines;
    for (const ScanProblem &p : problems) {
        // A problem of the whole run, such as a failed network walk, is its reason alone; a
        // computer's problem is prefixed with the computer, and with the log when there is one.
        if (p.machine.isEmpty())
            lines << p.reason;
        else
            lines << (p.log.isEmpty() ? p.machine : QStringLiteral("%1, %2 log").arg(p.machine, p.log)) +
                         QStringLiteral(": ") + p.reason;
    }
    return lines;
}

QStringList ScanSummary::noteLines() const
{
    QStringList lines = notes;
    // QMap iterates in key order, so the absent logs follow the notes sorted by log name.
    for (auto it = absentLogs.cbegin(); it != absentLogs.cend(); ++it)
        lines << (it.value() == 1 ? QStringLiteral("The %1 log is absent on 1 computer.").arg(it.key())
                                  : QStringLiteral("The %1 log is absent on %2 computers.")
                                        .arg(it.key(), number(it.value())));
    return lines;
}

} // namespace quorvex::acquisition
