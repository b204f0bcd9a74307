// "scan": captures event logs into the database with the scan threads the window commands start.
//
//   scan refresh-all
//   scan refresh --provider P [--domain D]
//   scan fetch-new --provider P --domain D
//   scan update (--machine NAME... | --all | --auto) [--age DAYS]
//   scan ip-range --provider P --domain D --from A --to B [--ignore A...] [--fetch-new]
//
// Each runs the thread on its own and waits in the event loop for its queued reports: a progress
// bar with the step text when stderr is a terminal, one line per step on stdout otherwise (what a
// log of a cron run or a test reads). Ctrl+C and SIGTERM (what systemctl stop and timer time-outs
// send) only write a byte to a pipe (the one thing a signal handler may safely do); the loop reads
// it and asks the thread to stop, which it does before its next computer, so everything stored so
// far stays committed and the run ends normally.
#include "CliApplication.h"

#include "acquisition/ScanRun.h"
#include "alerts/AlertCatalogs.h"
#include "alerts/AlertMail.h"
#include "foundation/Exception.h"
#include "foundation/LogZul.h"
#include "platform/Ping.h"
#include "platform/Platform.h"
#include "reporting/TextEscape.h"
#include "store/DatabaseLocation.h"
#include "store/Options.h"
#include "store/SessionDM.h"
#include "store/Table.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QSqlQuery>

#include <array>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace quorvex::cli {

namespace {

// The write end of the stop pipe, read by the handler.
volatile std::sig_atomic_t g_interruptFd = -1;

// Does nothing but write one byte, which is allowed in a signal handler. The result is ignored:
// the pipe is non-blocking, so a full pipe makes the write fail at once while it already holds a
// byte that wakes the loop.
extern "C" void onInterrupt(int)
{
    // Read into a local once, so the test and the write use the same value.
    const int fd = g_interruptFd;
    if (fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
}

// Installs the SIGINT and SIGTERM handler for its lifetime; the read end is watched by a notifier.
class InterruptPipe
{
public:
    InterruptPipe()
    {
        // O_NONBLOCK keeps the handler's write and drain's reads from ever blocking, and O_CLOEXEC
        // keeps the pipe out of child processes. If pipe2 fails, no handler is installed, readEnd
        // is -1, and the signals keep their previous behaviour.
        if (::pipe2(m_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
            m_fds[0] = m_fds[1] = -1;
            return;
        }
        // The descriptor is published before the handlers are installed, so a signal that arrives
        // right after sigaction already finds it.
        g_interruptFd = m_fds[1];
        struct sigaction action = {};
        action.sa_handler = onInterrupt;
        sigemptyset(&action.sa_mask);
        // SA_RESTART restarts system calls cut short by the signal instead of failing them with
        // EINTR.
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &action, &m_previousInt);
        ::sigaction(SIGTERM, &action, &m_previousTerm);
    }
    // The previous handlers are put back before the descriptor is cleared and the pipe closed, so
    // onInterrupt cannot run against a closed descriptor.
    ~InterruptPipe()
    {
        if (m_fds[0] < 0)
            return;
        ::sigaction(SIGINT, &m_previousInt, nullptr);
        ::sigaction(SIGTERM, &m_previousTerm, nullptr);
        g_interruptFd = -1;
        ::close(m_fds[0]);
        ::close(m_fds[1]);
    }
    // A copy would close the same descriptors and restore the same handlers twice.
    InterruptPipe(const InterruptPipe &) = delete;
    InterruptPipe &operator=(const InterruptPipe &) = delete;

    int readEnd() const { return m_fds[0]; }
    // Reads until the non-blocking pipe is empty. Several quick signals thus cost one activation,
    // and the notifier does not fire again for bytes already seen.
    void drain() const
    {
        char buf[64];
        while (::read(m_fds[0], buf, sizeof buf) > 0) {
        }
    }

private:
    // Index 0 is the read end and index 1 the write end, as pipe2 fills them; both are -1 when
    // there is no pipe.
    int m_fds[2] = {-1, -1};
    // The handlers in place before construction, restored by the destructor.
    struct sigaction m_previousInt = {};
    struct sigaction m_previousTerm = {};
};

// Parsed options of one scan subcommand.
struct ScanArgs
{
    QString database;
    QString network;
    QString provider;
    QString domain;
    QStringList machines;
    bool all = false;
    bool autoUpdate = false;
    // -1 means --age was not given; it is passed on unchanged as scanAgeDays.
    int age = -1;
    // Stored in seconds for --wait; runScanSub multiplies it back to milliseconds for
    // setLockWaitMs.
    int waitSeconds = acquisition::ScanRun::kDefaultLockWaitMs / 1000;
    QString from;
    QString to;
    QStringList ignore;
    bool fetchNew = false;
};

void printScanHelp(QTextStream &s, const QString &program)
{
    s << "Usage: " << program << " scan <command> [options]\n"
      << "\n"
      << "Captures the event logs of the network's computers into the database, as the window\n"
      << "commands do: every active log of every computer reached is read and its new events stored.\n"
      << "\n"
      << "Commands:\n"
      << "  refresh-all   Refresh every computer of the network.\n"
      << "  refresh       Refresh the computers of a provider or one of its domains.\n"
      << "  fetch-new     Capture the computers of a domain not in the database yet.\n"
      << "  update        Read only the new events of computers in the database.\n"
      << "  ip-range      Refresh (or fetch) the computers of an IPv4 address range.\n"
      << "\n"
      << "Options of every command:\n"
      << "  --database FILE  The database (default Data/Quorvex.db in the program folder or $QUORVEX_HOME).\n"
      << "  --network DIR    The network folder (default $QUORVEX_NETWORK, else 'Network' beside the "
         "program).\n"
      << "  --wait SECONDS   How long to wait for another scan of the database to end (default 3).\n"
      << "\n"
      << "Ctrl+C (or SIGTERM) stops the scan at its next commit (within a second); what was stored is\n"
      << "kept and the next update goes on from there.\n"
      << "The run's alert hits are kept under its alert catalog and, with the alert mail on (options),\n"
      << "mailed at its end; a run without hits leaves no catalog.\n"
      << "Exit status: 0 every computer found was read completely (also when stopped), 1 the scan\n"
      << "ended with an error, left a computer or log unread (each is listed with its reason) or its\n"
      << "alert mail failed, 2 usage error.\n"
      << "Run '" << program << " scan <command> --help' for a command's options.\n";
    s.flush();
}

// Any subcommand not matched gets the ip-range text. runScanSub reaches this only with the five
// names runScan accepts.
void printSubHelp(QTextStream &s, const QString &program, const QString &sub)
{
    s << "Usage: " << program << " scan ";
    if (sub == u"refresh-all") {
        s << "refresh-all [--database FILE] [--network DIR]\n\n"
          << "Refreshes every computer of every provider and domain of the network: each computer's\n"
          << "events of the active logs are replaced by what its logs hold now.\n";
    } else if (sub == u"refresh") {
        s << "refresh --provider P [--domain D] [--database FILE] [--network DIR]\n\n"
          << "Refreshes the computers of provider P, or only those of its domain D.\n";
    } else if (sub == u"fetch-new") {
        s << "fetch-new --provider P --domain D [--database FILE] [--network DIR]\n\n"
          << "Captures the computers of domain D of provider P that are not in the database yet.\n";
    } else if (sub == u"update") {
        s << "update (--machine NAME... | --all | --auto) [--age DAYS] [--database FILE] [--network DIR]\n\n"
          << "Reads the events written since the last scan of computers in the database.\n"
          << "  --machine NAME...  These computers (the option may be repeated or list several names).\n"
          << "  --all              Every computer in the database.\n"
          << "  --auto             The computers marked for automatic update (a new alert catalog).\n"
          << "  --age DAYS         Only computers not scanned since midnight DAYS days ago, or never\n"
          << "                     (0: not scanned today; 30: not in the last 30 days).\n";
    } else {
        s << "ip-range --provider P --domain D --from A --to B [--ignore A...] [--fetch-new]\n"
          << "                [--database FILE] [--network DIR]\n\n"
          << "Looks up the names of the IPv4 addresses from A to B (leaving out the --ignore addresses)\n"
          << "and refreshes those computers under provider P and domain D; with --fetch-new only those\n"
          << "not in the database yet are captured.\n";
    }
    s << "\nOne scan of a database runs at a time: --wait SECONDS (default 3) is how long to wait for\n"
      << "another to end before giving up.\n"
      << "Ctrl+C (or SIGTERM) stops the scan at its next commit (within a second); what was stored is\n"
      << "kept and the next update goes on from there.\n"
      << "Exit status: 0 every computer found was read completely (also when stopped), 1 the scan\n"
      << "ended with an error or left a computer or log unread (each is listed with its reason),\n"
      << "2 usage error.\n";
    s.flush();
}

// With an empty sub the message names plain "scan". The return is kExitUsage, the status 2 of the
// help text.
int usageError(const QString &program, const QString &sub, const QString &message)
{
    const QString command = sub.isEmpty() ? QStringLiteral("scan") : QStringLiteral("scan ") + sub;
    err() << program << ' ' << command << ": " << message << " Run '" << program << ' ' << command
          << " --help' for the usage.\n";
    err().flush();
    return kExitUsage;
}

// The bytes of an address in the order they are written ("10.0.0.5" → 10, 0, 0, 5).
std::array<std::uint8_t, 4> addressBytes(std::uint32_t address)
{
    std::array<std::uint8_t, 4> bytes{};
    // Copies the four bytes of the value as they lie in memory.
    std::memcpy(bytes.data(), &address, 4);
    return bytes;
}

// Why --from/--to make no range the walk can cover, or empty. The walk runs each of the four parts
// on its own from the start's to the end's, so a start part above the end's covers nothing;
// 255.255.255.255 is the "no address" answer of the address parser and cannot be walked.
QString rangeProblem(const QString &from, const QString &to)
{
    const auto start = platform::parseIPv4(from);
    const auto end = platform::parseIPv4(to);
    // An unparsable address is not this function's concern: parseScanArgs checks every address
    // before calling it.
    if (!start || !end)
        return {};
    for (const QString &address : {from, to})
        if (*platform::parseIPv4(address) == 0xFFFFFFFFu)
            return QStringLiteral("'%1' cannot be walked: a range must end before 255.255.255.255.")
                .arg(address);
    const auto a = addressBytes(*start);
    const auto b = addressBytes(*end);
    for (int i = 0; i < 4; ++i)
        if (a[size_t(i)] > b[size_t(i)])
            return QStringLiteral(
                       "'%1'..'%2' is not a range the walk can cover: each part of --from must not "
                       "be greater than the same part of --to.")
                .arg(from, to);
    return {};
}

// Parses the options of a subcommand; an empty string when they are fine, else the message.
QString parseScanArgs(const QString &sub, const QStringList &args, ScanArgs &a)
{
    // Options taking one value; later occurrences overwrite earlier ones.
    const QStringList valued = {QStringLiteral("--database"), QStringLiteral("--network"),
                                QStringLiteral("--provider"), QStringLiteral("--domain"),
                                QStringLiteral("--age"),      QStringLiteral("--from"),
                                QStringLiteral("--to"),       QStringLiteral("--wait")};
    // Options that may take several values and may be repeated; their values accumulate.
    const QStringList lists = {QStringLiteral("--machine"), QStringLiteral("--ignore")};
    const QStringList flags = {QStringLiteral("--all"), QStringLiteral("--auto"),
                               QStringLiteral("--fetch-new")};
    // Options every subcommand accepts; the checks below add those of each subcommand.
    QStringList allowed = {QStringLiteral("--database"), QStringLiteral("--network"),
                           QStringLiteral("--wait")};
    if (sub == u"refresh" || sub == u"fetch-new" || sub == u"ip-range")
        allowed << QStringLiteral("--provider") << QStringLiteral("--domain");
    if (sub == u"update")
        allowed << QStringLiteral("--machine") << QStringLiteral("--all") << QStringLiteral("--auto")
                << QStringLiteral("--age");
    if (sub == u"ip-range")
        allowed << QStringLiteral("--from") << QStringLiteral("--to") << QStringLiteral("--ignore")
                << QStringLiteral("--fetch-new");

    QString ageText;
    bool ageGiven = false;
    QString waitText;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        const qsizetype eq = arg.indexOf(u'=');
        // "--age=3" splits into the name "--age" and the value "3". An argument not starting with
        // "--", or one whose only '=' is first, stays whole as the name.
        const QString name = arg.startsWith(QStringLiteral("--")) && eq > 0 ? arg.left(eq) : arg;
        // Anything not allowed for this subcommand stops parsing. A leading '-' makes it an
        // unknown option, otherwise a stray argument.
        if (!allowed.contains(name))
            return arg.startsWith(u'-') ? QStringLiteral("unknown option '%1'.").arg(name)
                                        : QStringLiteral("unexpected argument '%1'.").arg(arg);
        if (flags.contains(name)) {
            if (eq > 0)
                return QStringLiteral("%1 takes no value.").arg(name);
            (name == u"--all" ? a.all : name == u"--auto" ? a.autoUpdate : a.fetchNew) = true;
            continue;
        }
        QStringList values;
        if (eq > 0) {
            values << arg.mid(eq + 1);
        } else if (lists.contains(name)) {
            // A list option takes the following arguments up to the next one starting with "--":
            // "--machine a b --all" gives a and b. Written as "--machine=a", it takes only that
            // one value.
            while (i + 1 < args.size() && !args[i + 1].startsWith(QStringLiteral("--")))
                values << args[++i];
        } else if (i + 1 < args.size()) {
            // A single-value option takes the next argument as it stands, whatever it begins with.
            values << args[++i];
        }
        // Catches "--to=" and a list option followed directly by another option, as well as an
        // option at the very end.
        if (values.isEmpty() || values.contains(QString()))
            return QStringLiteral("%1 needs a value.").arg(name);
        // Any name left here is --machine or --ignore.
        if (!valued.contains(name)) {
            (name == u"--machine" ? a.machines : a.ignore) << values;
            continue;
        }
        const QString &v = values.first();
        if (name == u"--database")
            a.database = v;
        else if (name == u"--network")
            a.network = v;
        else if (name == u"--provider")
            a.provider = v;
        else if (name == u"--domain")
            a.domain = v;
        else if (name == u"--from")
            a.from = v;
        else if (name == u"--to")
            a.to = v;
        else if (name == u"--wait")
            waitText = v;
        else {
            ageText = v;
            ageGiven = true;
        }
    }

    // waitText stays null unless --wait was given, and an empty value was already refused, so
    // isNull separates "not given" from "given".
    if (!waitText.isNull()) {
        bool ok = false;
        a.waitSeconds = waitText.toInt(&ok);
        if (!ok || a.waitSeconds < 0 || a.waitSeconds > 86400)
            return QStringLiteral("--wait needs a number of seconds from 0 to 86400, not '%1'.")
                .arg(waitText);
    }
    if ((sub == u"refresh" || sub == u"fetch-new" || sub == u"ip-range") && a.provider.isEmpty())
        return QStringLiteral("--provider is needed.");
    if ((sub == u"fetch-new" || sub == u"ip-range") && a.domain.isEmpty())
        return QStringLiteral("--domain is needed.");
    if (sub == u"update") {
        // Exactly one choice must hold; --all with --machine counts two and fails, as does none of
        // them.
        const int choices = int(!a.machines.isEmpty()) + int(a.all) + int(a.autoUpdate);
        if (choices != 1)
            return QStringLiteral("one of --machine, --all or --auto is needed.");
        // --age is checked only for update, the only subcommand that allows it.
        if (ageGiven) {
            bool ok = false;
            a.age = ageText.toInt(&ok);
            if (!ok || a.age < 0)
                return QStringLiteral("--age needs a number of days of 0 or more, not '%1'.").arg(ageText);
            if (a.autoUpdate)
                return QStringLiteral("--age does not go with --auto.");
        }
    }
    if (sub == u"ip-range") {
        if (a.from.isEmpty() || a.to.isEmpty())
            return QStringLiteral("--from and --to are needed.");
        // The --ignore addresses are checked too, so a bad entry is a usage error rather than
        // something the walk silently skips.
        for (const QString &address : QStringList{a.from, a.to} + a.ignore)
            if (!platform::parseIPv4(address))
                return QStringLiteral("'%1' is not an IPv4 address such as 192.168.1.10.").arg(address);
        const QString problem = rangeProblem(a.from, a.to);
        if (!problem.isEmpty())
            return problem;
        // The walk names each address in its normal form ("10.0.0.5"): an address typed as
        // "10.0.0.05" must be that address, on the ignore list too.
        for (QString *address : {&a.from, &a.to})
            *address = platform::ipv4Text(*platform::parseIPv4(*address));
        for (QString &address : a.ignore)
            address = platform::ipv4Text(*platform::parseIPv4(address));
    }
    return {};
}

// Draws the scan's reports: a bar on a terminal, plain lines otherwise.
class ScanView
{
public:
    ScanView(const QString &program, bool terminal)
        : m_program(program)
        , m_terminal(terminal)
    {}

    // Without a terminal the percentage is only stored; plain output prints the steps alone.
    void progress(int percent)
    {
        m_percent = percent;
        if (m_terminal)
            draw();
    }

    void step(int code, const QString &text)
    {
        QString machine = text;
        QString suffix = acquisition::ScanStepSuffix(code);
        // A reading step's text is "machine;log". The part after ';' replaces %s in the suffix,
        // and without ';' left(-1) keeps the whole text while %s becomes empty.
        if (code == acquisition::kScanStepReading) {
            const qsizetype semi = text.indexOf(u';');
            machine = text.left(semi);
            suffix.replace(QStringLiteral("%s"), semi < 0 ? QString() : text.mid(semi + 1));
        }
        // Names and log names come from the network: shown, never obeyed by the terminal.
        m_text = reporting::terminalSafe(QStringLiteral("Processing Machine: ") + machine + suffix);
        if (m_terminal) {
            draw();
        } else {
            out() << m_text << '\n';
            out().flush();
        }
    }

    // Clears the bar from stderr, prints the line on stdout and redraws the bar, so the bar stays
    // below the printed lines.
    void line(const QString &text)
    {
        if (m_terminal) {
            // "\r\x1b[K" returns to the start of the line and erases it.
            err() << "\r\x1b[K";
            err().flush();
        }
        out() << reporting::terminalSafe(text) << '\n';
        out().flush();
        if (m_terminal)
            draw();
    }

    // Erases the bar so the run's report starts on a clean line.
    void finish()
    {
        if (m_terminal) {
            err() << "\r\x1b[K";
            err().flush();
        }
    }

private:
    void draw()
    {
        constexpr int kWidth = 30;
        // The fill uses integer division after clamping: 45% of 30 cells is 45 × 30 / 100 = 13
        // '#'. The number shown is the unclamped percent, and the step text is cut to 100
        // characters.
        const int filled = qBound(0, m_percent, 100) * kWidth / 100;
        err() << "\r\x1b[K[" << QString(filled, u'#') << QString(kWidth - filled, u' ') << "] "
              << QString::number(m_percent).rightJustified(3) << "% " << m_text.left(100);
        err().flush();
    }

    QString m_program;
    bool m_terminal;
    int m_percent = 0;
    QString m_text;
};

// Reports an error on stderr and returns kExitError, status 1 of the help text.
int openFailure(const QString &program, const QString &sub, const QString &message)
{
    err() << program << " scan " << sub << ": " << reporting::terminalSafe(message) << '\n';
    err().flush();
    return kExitError;
}

// The request of a subcommand; the IDs of the named computers of an update are looked up first.
acquisition::ScanRequest scanRequest(const QString &sub, const ScanArgs &a, const QList<int> &ids)
{
    using acquisition::ScanKind;
    // Every field is filled whatever the kind, from the parsed options and the given IDs.
    acquisition::ScanRequest r;
    r.providerName = a.provider;
    r.domainName = a.domain;
    if (sub == u"refresh-all")
        r.kind = ScanKind::RefreshAll;
    else if (sub == u"refresh")
        r.kind = ScanKind::RefreshSelected;
    else if (sub == u"fetch-new")
        r.kind = ScanKind::FetchNew;
    else if (sub == u"update" && a.autoUpdate)
        r.kind = ScanKind::AutoUpdate;
    else if (sub == u"update")
        r.kind = ScanKind::Update;
    else
        r.kind = a.fetchNew ? ScanKind::FetchNewIPRange : ScanKind::RefreshIPRange;
    r.machineIds = ids;
    r.scanAgeDays = a.age;
    r.startAddress = a.from;
    r.endAddress = a.to;
    r.ignoreList = a.ignore;
    return r;
}

// The IDs of the computers an update reads; empty with *missing set to a name not stored.
QList<int> updateIds(store::TSessionDM &session, const ScanArgs &a, QString *missing)
{
    QList<int> ids;
    QSqlQuery q = store::runStatement(session.database(),
                                      QStringLiteral("SELECT ID, MachineName FROM Machines ORDER BY ID"));
    QStringList found;
    while (q.next()) {
        const QString name = q.value(1).toString();
        if (a.all || a.machines.contains(name, Qt::CaseInsensitive)) {
            ids << q.value(0).toInt();
            found << name;
        }
    }
    // The first named computer with no row ends the lookup: *missing is set and the list returned
    // is empty.
    for (const QString &m : a.machines)
        if (!found.contains(m, Qt::CaseInsensitive)) {
            *missing = m;
            return {};
        }
    return ids;
}

// What a walk that found nobody says (a domain the network does not know, a range without names):
// no error, but said.
QString nothingFound(const QString &sub, const ScanArgs &a)
{
    // The domain is named before the provider, so refresh with both says which domain was empty.
    if (!a.domain.isEmpty())
        return QStringLiteral("No computers were found in domain %1.").arg(a.domain);
    if (!a.provider.isEmpty())
        return QStringLiteral("No computers were found for provider %1.").arg(a.provider);
    if (sub == u"update")
        return QStringLiteral("No computers were found in the database.");
    return QStringLiteral("No computers were found in the network.");
}

// Prints how the run ended; its exit status. A run that left any computer or log unread says
// which and why, and ends with status 1.
int reportRun(const acquisition::ScanRun &run, const QString &sub, const ScanArgs &a, const QString &program,
              bool interrupted)
{
    const QString message = run.errorMessage();
    if (!message.isEmpty()) {
        // As the main window shows it.
        err() << program << " scan " << sub << ": The following error occurred during processing: \""
              << reporting::terminalSafe(message) << "\"\n";
        err().flush();
        return kExitError;
    }
    const acquisition::ScanSummary &summary = run.summary();
    const QStringList problems = summary.problemLines();
    // The first case applies only to a finished run that found nobody and left nothing unread. A
    // stopped run reports how far it got, and otherwise the counts of a normal end are shown.
    if (!interrupted && run.totalCount() == 0 && problems.isEmpty())
        out() << reporting::terminalSafe(nothingFound(sub, a)) << '\n';
    else if (interrupted || summary.stopped)
        out() << "Stopped after " << run.processedCount() << " of " << run.totalCount() << " computers.\n";
    else
        out() << "Done: " << run.processedCount() << " of " << run.totalCount() << " computers scanned.\n";
    if (summary.computers() > 0)
        out() << summary.text() << '\n';
    if (!problems.isEmpty()) {
        out() << "Not read completely:\n";
        for (const QString &line : problems)
            out() << "  " << reporting::terminalSafe(line) << '\n';
    }
    for (const QString &line : summary.noteLines())
        out() << reporting::terminalSafe(line) << '\n';
    out().flush();
    // Only unread computers or logs give status 1 here. A stopped run without them ends with 0, as
    // the help promises.
    return problems.isEmpty() ? kExitOk : kExitError;
}

// The run's alert catalog, as the window's end of a scan treats it but without a window: kept and
// mailed (when the mail is on) with hits, deleted without. A mail that failed is an error.
int endOfScanAlerts(store::TSessionDM &session, const acquisition::ScanRun &run, const QString &sub,
                    const QString &program)
{
    try {
        // EndOfScan receives the run's error message along with its catalog, and its plan says
        // whether there is anything to mail.
        const alerts::EndOfScanPlan plan =
            alerts::EndOfScan(session, run.alertCatalogId(), run.errorMessage());
        if (!plan.mail)
            return kExitOk;
        alerts::MailCatalogAlerts(session, plan.catalogId);
        out() << "Mailed the alerts of catalog " << plan.catalogId << " to "
              << reporting::terminalSafe(store::readOptions(session.tbOptions()).emailNewAlertsRecipient)
              << ".\n";
        out().flush();
        return kExitOk;
    } catch (const EErrorMessageException &e) {
        const QString reason =
            e.Context1().isEmpty() ? e.message() : e.message() + QStringLiteral(": ") + e.Context1();
        return openFailure(program, sub, reason);
    } catch (const Exception &e) {
        return openFailure(program, sub, e.message());
    }
}

int runScanSub(const QString &sub, const QStringList &args, const QString &program)
{
    // --help or -h anywhere among the arguments shows the subcommand's help before any parsing,
    // even after invalid options.
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        printSubHelp(out(), program, sub);
        return kExitOk;
    }
    ScanArgs a;
    const QString problem = parseScanArgs(sub, args, a);
    if (!problem.isEmpty())
        return usageError(program, sub, problem);

    // The network first: a folder that cannot be opened must not leave a new database behind.
    QString error;
    if (!platform::useNetworkFolder(a.network, &error))
        return openFailure(program, sub, error);

    const QString dbFile = a.database.isEmpty() ? store::databaseFilePath() : a.database;
    // An update reads only computers already stored: a path typed wrong must not become a new database.
    if (sub == u"update" && !store::databaseExists(dbFile))
        return openFailure(program, sub,
                           QStringLiteral("%1: there is no database here (run a scan first).").arg(dbFile));
    // Declared outside the try so the event loop and the alert step can use them. Destruction runs
    // in reverse order: the run goes before the session it was started on.
    std::unique_ptr<store::TSessionDM> session;
    std::unique_ptr<acquisition::ScanRun> run;
    try {
        session = std::make_unique<store::TSessionDM>(store::TSessionDM::Instance::UserInterface, dbFile);
        session->OpenDatabase();
        session->OpenTables();
        QList<int> ids;
        // An automatic update chooses its own computers, so it gets no IDs and needs no lookup.
        if (sub == u"update" && !a.autoUpdate) {
            QString missing;
            ids = updateIds(*session, a, &missing);
            if (!missing.isEmpty())
                return openFailure(program, sub,
                                   QStringLiteral("the computer '%1' is not in the database.").arg(missing));
        }
        // Only a warning: the scan still runs and just lists computers.
        if (session->QueryInteger(QStringLiteral("SELECT COUNT(*) FROM EventLogs WHERE isActive <> 0")) ==
            0) {
            err() << "No event log is active: the scan will only list computers (activate logs with '"
                  << program << " logs enable NAME...').\n";
            err().flush();
        }
        run = std::make_unique<acquisition::ScanRun>(scanRequest(sub, a, ids));
        run->setLockWaitMs(a.waitSeconds * 1000);
        // The reports are queued, so the connections made after start still receive them once
        // loop.exec() runs.
        run->start(*session);
    } catch (const Exception &e) {
        return openFailure(program, sub, e.message());
    }

    // The bar goes to stderr only when stderr is a terminal; otherwise steps are printed as lines
    // on stdout.
    ScanView view(program, ::isatty(STDERR_FILENO) == 1);
    QEventLoop loop;
    QObject::connect(run.get(), &acquisition::ScanRun::progress, &loop, [&view](int p) { view.progress(p); });
    QObject::connect(run.get(), &acquisition::ScanRun::step, &loop,
                     [&view](int code, const QString &text) { view.step(code, text); });
    QObject::connect(run.get(), &acquisition::ScanRun::rangeWalkStarting, &loop,
                     [&view](const QString &provider) {
                         view.line(QStringLiteral("Building %1 Network Information").arg(provider));
                     });
    QObject::connect(run.get(), &acquisition::ScanRun::finished, &loop, &QEventLoop::quit);

    bool interrupted = false;
    // Created only now, so a Ctrl+C before the loop keeps its previous effect. The handlers stay
    // in place until the function returns, after the report and alert step.
    InterruptPipe interrupt;
    std::unique_ptr<QSocketNotifier> notifier;
    if (interrupt.readEnd() >= 0) {
        notifier = std::make_unique<QSocketNotifier>(qintptr(interrupt.readEnd()), QSocketNotifier::Read);
        // The stopping message is printed once, but stop() is asked again for each later signal.
        QObject::connect(notifier.get(), &QSocketNotifier::activated, &loop, [&] {
            interrupt.drain();
            if (!interrupted)
                view.line(QStringLiteral("Stopping at the next commit..."));
            interrupted = true;
            run->stop();
        });
    }
    loop.exec();
    view.finish();
    const int status = reportRun(*run, sub, a, program, interrupted);
    const int alerts = endOfScanAlerts(*session, *run, sub, program);
    // A failed run's status takes precedence; the alert step's status counts only when the run
    // itself ended with 0.
    return status != kExitOk ? status : alerts;
}

int runScan(const QStringList &args, const QString &program)
{
    // With no arguments the overall help goes to stderr with the usage status; asking for help
    // prints it on stdout with 0.
    if (args.isEmpty()) {
        printScanHelp(err(), program);
        return kExitUsage;
    }
    const QString sub = args.first();
    if (sub == u"--help" || sub == u"-h" || sub == u"help") {
        printScanHelp(out(), program);
        return kExitOk;
    }
    static const QStringList subs = {QStringLiteral("refresh-all"), QStringLiteral("refresh"),
                                     QStringLiteral("fetch-new"), QStringLiteral("update"),
                                     QStringLiteral("ip-range")};
    if (!subs.contains(sub))
        return usageError(program, {}, QStringLiteral("unknown command '%1'.").arg(sub));
    // The subcommand name is removed, so parseScanArgs sees only its options.
    return runScanSub(sub, args.mid(1), program);
}

} // namespace

// The name, one-line description and entry point under which the CLI registers "scan".
Command scanCommand()
{
    return {QStringLiteral("scan"), QStringLiteral("Capture event logs of the network into the database"),
            runScan};
}

} // namespace quorvex::cli
