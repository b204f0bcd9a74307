// "options": the settings row of the database, as the Options page shows and edits it, so that
// an installation without a display can be set up.
//
//   options list
//   options set NAME VALUE [NAME VALUE...]
//   options set EmailNewAlertsAuthPassword -      (the password: one line from standard input)
//
// Values are checked as the Options page checks them (type, range, lookup lists by text or
// number, then the values required while others are on) before anything is posted; all pairs of
// one command are posted together or not at all. The SMTP password never comes from the command
// line (other users see it in the process list) and never appears in the output: it goes into
// the secret store through the session, the row keeps only its marker.
#include "CliApplication.h"
#include "StoreSupport.h"

#include "foundation/Exception.h"
#include "platform/WinError.h"
#include "store/Options.h"
#include "store/PasswordScramble.h"

#include <QFile>
#include <QScopeGuard>

#include <optional>
#include <termios.h>
#include <unistd.h>

namespace quorvex::cli {

namespace {

using store::OptionDef;

const QString kCommand = QStringLiteral("options");
const QString kPasswordKey = QStringLiteral("EmailNewAlertsAuthPassword");
// The width of the password's text on the Options page.
constexpr qsizetype kPasswordMax = 144;

void printOptionsHelp(QTextStream &s, const QString &program)
{
    s << "Usage: " << program << " options list [--database FILE]\n"
      << "       " << program << " options set NAME VALUE [NAME VALUE...] [--database FILE]\n"
      << "       " << program << " options set EmailNewAlertsAuthPassword - [--database FILE]\n"
      << "\n"
      << "The settings of the database, as the Options page of the window shows them.\n"
      << "\n"
      << "Commands:\n"
      << "  list   Every option with its value (the SMTP password only as whether it is set).\n"
      << "  set    Change options. Switches take yes/no (true/false, on/off, 1/0), numbers must lie in\n"
      << "         the option's range, lists take an entry's number or text (\"minutes\", \"Excel\"),\n"
      << "         texts are one line (\"\" clears one). Values that other options need while they\n"
      << "         are on must be there when the command ends, so set them together:\n"
      << "           " << program << " options set EmailNewAlertsRecipient admin@example.com \\\n"
      << "             EmailNewAlertsSMTPServer mail.example.com EmailNewAlerts yes\n"
      << "         The SMTP password is read as one line from standard input (a terminal does not\n"
      << "         show it; an empty line removes it), never from the command line.\n"
      << "\n"
      << "Options:\n"
      << kDatabaseHelp << "\n"
      << "Exit status: 0 done, 1 a value was refused or the database failed (nothing is changed),\n"
      << "2 usage error.\n";
    s.flush();
}

int runList(const QString &database, const QString &program)
{
    const auto session = openSession(database);
    const store::Table &options = session->tbOptions();
    Listing table({QStringLiteral("Option"), QStringLiteral("Value")});
    for (const OptionDef &option : store::optionDefs())
        table.add({option.name(), store::optionValueText(option, options.value(option.name()))});
    return finishListing(table, program, kCommand);
}

// One line of standard input; on a terminal it is asked for and not shown. Nullopt when the
// input ended before anything was typed.
std::optional<QString> readPassword()
{
    termios saved{};
    const bool terminal = ::isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    const auto restore = qScopeGuard([&] {
        if (terminal) {
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
            err() << '\n';
            err().flush();
        }
    });
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        err() << "SMTP password: ";
        err().flush();
    }
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray line = in.readLine();
    const auto wipe = qScopeGuard([&line] { store::wipeBytes(line); });
    if (line.isEmpty())
        return std::nullopt;
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}

// NAME VALUE pairs, each value checked for its option. Exit status in *status when false.
struct Change
{
    const OptionDef *option;
    QVariant value;
};

bool parseChanges(const QStringList &args, const QString &program, std::vector<Change> &changes,
                  bool &password, int &status)
{
    if (args.isEmpty() || args.size() % 2 != 0) {
        status = usageError(program, kCommand, QStringLiteral("set needs NAME VALUE pairs."));
        return false;
    }
    for (qsizetype i = 0; i < args.size(); i += 2) {
        const OptionDef *option = store::findOption(args[i]);
        if (!option) {
            status = usageError(
                program, kCommand,
                QStringLiteral("there is no option '%1' ('options list' shows them).").arg(args[i]));
            return false;
        }
        for (const Change &c : changes)
            if (c.option == option) {
                status =
                    usageError(program, kCommand, QStringLiteral("%1 is given twice.").arg(option->name()));
                return false;
            }
        if (option->kind == OptionDef::Kind::Password) {
            if (args[i + 1] != u"-") {
                status = usageError(program, kCommand,
                                    QStringLiteral("the SMTP password is read from standard input only: give "
                                                   "'-' as its value, never the password itself."));
                return false;
            }
            password = true;
            changes.push_back({option, {}});
            continue;
        }
        QString error;
        const std::optional<QVariant> value = store::parseOptionValue(*option, args[i + 1], &error);
        if (!value) {
            status = failure(program, kCommand, error);
            return false;
        }
        changes.push_back({option, *value});
    }
    return true;
}

// Every change in the row's buffer, the required values checked, the password kept, the row
// posted; on any failure the buffer is dropped and nothing is changed.
int applyChanges(store::TSessionDM &session, const std::vector<Change> &changes,
                 const std::optional<QString> &password, const QString &program)
{
    store::Table &options = session.tbOptions();
    options.edit();
    auto cancel = qScopeGuard([&options] { options.cancel(); });
    for (const Change &c : changes) {
        if (c.option->kind == OptionDef::Kind::Password) {
            // The marker stands for the password while the required values are checked.
            options.setValue(kPasswordKey,
                             password->isEmpty()
                                 ? QVariant()
                                 : QVariant(QString::fromLatin1(store::kPasswordInSecretStore)));
            continue;
        }
        options.setValue(c.option->name(), c.value);
        store::applyDependentOptions(options, c.option->name(), c.value);
    }
    const QString missing = store::missingRequiredOption(options);
    if (!missing.isEmpty())
        return failure(
            program, kCommand,
            store::requiredValueMessage(missing) +
                QStringLiteral(" while the options that need it are on; set it in the same command."));
    if (password && !session.SetEmailAuthPassword(*password))
        return failure(program, kCommand, platform::lastErrorDetail());
    options.post();
    cancel.dismiss();
    for (const Change &c : changes)
        out() << c.option->name() << " = "
              << store::optionValueText(*c.option, options.value(c.option->name())) << '\n';
    out().flush();
    return kExitOk;
}

int runSet(const QStringList &args, const QString &database, const QString &program)
{
    std::vector<Change> changes;
    bool wantsPassword = false;
    int status = kExitOk;
    if (!parseChanges(args, program, changes, wantsPassword, status))
        return status;
    std::optional<QString> password;
    if (wantsPassword) {
        password = readPassword();
        const auto wipe = qScopeGuard([&password] {
            if (password)
                password->fill(u'\0');
        });
        if (!password)
            return failure(program, kCommand,
                           QStringLiteral("no password on standard input (an empty line removes it)."));
        if (password->size() > kPasswordMax)
            return failure(program, kCommand,
                           QStringLiteral("the SMTP password has at most %1 characters.").arg(kPasswordMax));
        const auto session = openSession(database);
        return applyChanges(*session, changes, password, program);
    }
    const auto session = openSession(database);
    return applyChanges(*session, changes, password, program);
}

int runOptions(const QStringList &arguments, const QString &program)
{
    if (wantsHelp(arguments)) {
        printOptionsHelp(out(), program);
        return kExitOk;
    }
    QStringList args = arguments;
    QString database;
    bool given = false;
    if (!takeOption(args, QStringLiteral("--database"), database, given))
        return usageError(program, kCommand, QStringLiteral("--database needs a value."));
    if (args.isEmpty()) {
        printOptionsHelp(err(), program);
        return kExitUsage;
    }
    const QString sub = args.takeFirst();
    if (sub != u"list" && sub != u"set")
        return usageError(program, kCommand, QStringLiteral("unknown command '%1'.").arg(sub));
    if (sub == u"list" && !args.isEmpty())
        return usageError(program, kCommand, QStringLiteral("list takes no arguments."));
    try {
        return sub == u"list" ? runList(database, program) : runSet(args, database, program);
    } catch (const Exception &e) {
        return failure(program, kCommand, e.message());
    }
}

} // namespace

Command optionsCommand()
{
    return {kCommand, QStringLiteral("List and change the settings (the Options page)"), runOptions};
}

} // namespace quorvex::cli
