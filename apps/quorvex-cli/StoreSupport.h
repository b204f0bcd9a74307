// What the commands over the database share: their messages and option parsing, the session they
// open, and the rows they print through the row writers of the reporting library.
//
// Thread safety: the main thread of quorvex-cli only.
#pragma once

#include "CliApplication.h"

#include "reporting/RowWriter.h"
#include "store/SessionDM.h"

#include <QSqlQuery>
#include <QStringList>

#include <memory>
#include <vector>

namespace quorvex::cli {

// "<program> <command>: <message> Run '… --help' for the usage." on stderr; kExitUsage.
int usageError(const QString &program, const QString &command, const QString &message);
// "<program> <command>: <message>" on stderr, escaped for a terminal (messages may quote what
// the database holds); kExitError.
int failure(const QString &program, const QString &command, const QString &message);
bool wantsHelp(const QStringList &args);
// Takes "--name VALUE" / "--name=VALUE" out of args; false when the value is missing.
bool takeOption(QStringList &args, const QString &name, QString &value, bool &given);
// The first option left in args, empty when none.
QString leftoverOption(const QStringList &args);

inline constexpr char kDatabaseHelp[] =
    "  --database FILE  The database (default Data/Quorvex.db in the program folder or $QUORVEX_HOME).\n";

// A session of the user-interface kind over the database (created when missing), as the program
// opens it; raises EErrorMessageException on failure.
std::unique_ptr<store::TSessionDM> openSession(const QString &file);

// Rows written to stdout through a row writer (an aligned table unless said otherwise);
// finish() says whether they all arrived.
class Listing
{
public:
    explicit Listing(const QStringList &header, const QString &format = QStringLiteral("table"));

    void add(const QStringList &row);
    // A row of a query: numbers stay numbers, null stays null.
    void add(const QSqlQuery &q, int columns);
    // After the last row: the failure to write them (an errno value), or 0.
    int finish();

private:
    reporting::Output m_output;
    std::unique_ptr<reporting::RowWriter> m_writer;
    std::vector<reporting::Cell> m_cells;
    QStringList m_texts;
    QByteArrayList m_numbers;
};

// The rows could not be written (a full disk, a closed pipe): says so instead of ending as if done.
int finishListing(Listing &listing, const QString &program, const QString &command);

} // namespace quorvex::cli
