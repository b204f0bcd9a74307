/*
 * Helpers shared by the command handlers: argument parsing, error output with exit codes, opening
 * a session, and Listing, which writes result rows to standard output. A handler first removes
 * each known option from its argument list with takeOption, then rejects any dash-word that is
 * left with leftoverOption, and treats what remains as positional arguments. usageError returns
 * kExitUsage and failure returns kExitError, so a handler can return either call directly. A
 * Listing writes its header when it is built and each row as it is added, and finishListing turns
 * any stream error into the exit status.
 */
#include "StoreSupport.h"

#include "store/DatabaseLocation.h"

#include <cstring>

namespace quorvex::cli {

int usageError(const QString &program, const QString &command, const QString &message)
{
    err() << program << ' ' << command << ": " << message << " Run '" << program << ' ' << command
          << " --help' for the usage.\n";
    err().flush();
    return kExitUsage;
}

int failure(const QString &program, const QString &command, const QString &message)
{
    err() << program << ' ' << command << ": " << reporting::terminalSafe(message) << '\n';
    err().flush();
    return kExitError;
}

bool wantsHelp(const QStringList &args)
{
    return args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"));
}

// Only the first occurrence is consumed, either as "--name value" or "--name=value". Returns false
// only when the name is the last word and has no value. When the option is absent it returns true
// and leaves value and given untouched. For example, {"x", "--database", "f.db"} becomes {"x"},
// with value set to "f.db".
bool takeOption(QStringList &args, const QString &name, QString &value, bool &given)
{
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == name) {
            if (i + 1 >= args.size())
                return false;
            value = args[i + 1];
            args.remove(i, 2);
            given = true;
            return true;
        }
        if (args[i].startsWith(name + u'=')) {
            value = args[i].mid(name.size() + 1);
            args.remove(i);
            given = true;
            return true;
        }
    }
    return true;
}

// A lone "-" is not reported, so it can stand as a positional argument. A word such as "-5" is
// reported as an option.
QString leftoverOption(const QStringList &args)
{
    for (const QString &a : args)
        if (a.startsWith(u'-') && a.size() > 1)
            return a;
    return {};
}

std::unique_ptr<store::TSessionDM> openSession(const QString &file)
{
    auto session = std::make_unique<store::TSessionDM>(store::TSessionDM::Instance::UserInterface,
                                                       file.isEmpty() ? store::databaseFilePath() : file);
    session->OpenDatabase();
    session->OpenTables();
    return session;
}

Listing::Listing(const QStringList &header, const QString &format)
    : m_output(stdout)
{
    out().flush(); // nothing written through out() may come after the rows
    if (format == u"csv")
        m_writer = reporting::makeCsvWriter(m_output,
                                            {reporting::CsvOptions::Quote::WhenNeeded, stdoutIsTerminal()});
    else if (format == u"json")
        m_writer = reporting::makeJsonWriter(m_output, reporting::JsonLayout::Spaced);
    else
        m_writer = reporting::makeTableWriter(m_output);
    m_writer->writeHeader(header);
}

void Listing::add(const QStringList &row)
{
    m_cells.clear();
    for (const QString &value : row)
        m_cells.push_back(reporting::Cell::text(value));
    m_writer->writeRow(m_cells);
}

void Listing::add(const QSqlQuery &q, int columns)
{
    m_texts.clear();
    m_numbers.clear();
    m_cells.clear();
    // Reserved so that the cells' views stay valid while the row grows.
    m_texts.reserve(columns);
    m_numbers.reserve(columns);
    for (int i = 0; i < columns; ++i) {
        const QVariant v = q.value(i);
        if (q.isNull(i)) {
            m_cells.push_back(reporting::Cell::null());
        } else if (v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int) {
            m_cells.push_back(reporting::Cell::number(v.toLongLong()));
        } else if (v.typeId() == QMetaType::Double) {
            // A double is passed on as the Latin-1 text of its digits, and Cell::number refers to
            // that stored text, while integers are passed as their value.
            m_numbers << v.toString().toLatin1();
            m_cells.push_back(reporting::Cell::number(m_numbers.constLast()));
        } else {
            m_texts << v.toString();
            m_cells.push_back(reporting::Cell::text(m_texts.constLast()));
        }
    }
    m_writer->writeRow(m_cells);
}

// The return value is the output's error code, which finishListing hands to strerror; zero means
// every row was written.
int Listing::finish()
{
    m_writer->finish();
    return m_output.error();
}

int finishListing(Listing &listing, const QString &program, const QString &command)
{
    const int error = listing.finish();
    if (!error)
        return kExitOk;
    return failure(
        program, command,
        QStringLiteral("cannot write the output: %1").arg(QString::fromLocal8Bit(strerror(error))));
}

} // namespace quorvex::cli
