/*
 * Builds the About window from a Facts value the caller prepares: a selectable text block with the
 * version, database and network folder, above a three-column list of the linked libraries.
 * linkedLibraries supplies those rows, reading the Qt and OpenSSL versions at run time and the
 * libsecret and GLib versions from build-time macros. One process-wide hook, set through
 * setShownHook, is called after each dialog is shown, queued so it runs once exec is already
 * running.
 */
#include "ui/AboutDialog.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <openssl/crypto.h>

namespace quorvex::ui {

namespace {

// A function-local static, so the hook exists on first use. There is one hook for the whole
// process, and it stays empty until setShownHook runs.
std::function<void(AboutDialog &)> &shownHook()
{
    static std::function<void(AboutDialog &)> hook;
    return hook;
}

} // namespace

// The SQLite version is passed in because it is the engine's own answer; every other version is
// read or fixed here.
QList<LinkedLibrary> linkedLibraries(const QString &sqliteVersion)
{
    return {
        {QStringLiteral("Qt (Core, Gui, Widgets, Sql)"), QString::fromLatin1(qVersion()),
         QStringLiteral("LGPL-3.0")},
        {QStringLiteral("SQLite"), sqliteVersion, QStringLiteral("Public domain")},
        {QStringLiteral("OpenSSL (libcrypto)"), QString::fromLatin1(OpenSSL_version(OPENSSL_VERSION_STRING)),
         QStringLiteral("Apache-2.0")},
        {QStringLiteral("libsecret"), QStringLiteral(QUORVEX_LIBSECRET_VERSION),
         QStringLiteral("LGPL-2.1-or-later")},
        {QStringLiteral("GLib (GLib, GObject, GIO)"), QStringLiteral(QUORVEX_GLIB_VERSION),
         QStringLiteral("LGPL-2.1-or-later")},
    };
}

AboutDialog::AboutDialog(QWidget *owner, const Facts &facts)
    : gui::TZulBaseDialogForm(owner)
    , m_libraries(new QTreeWidget(this))
{
    setObjectName(QStringLiteral("AboutForm"));
    setHeader(tr("About Quorvane"), tr("Quorvane"),
              tr("Capture EventLogs in Network, version %1").arg(facts.version));
    // A database that is not open is still named, with a marker, so the user sees which file was
    // meant.
    const QString database =
        facts.databaseOpen ? facts.databaseFile : tr("%1 (not open)").arg(facts.databaseFile);
    const QString network = facts.networkFolder.isEmpty()
                                ? tr("none: start with --network, set QUORVEX_NETWORK or put the network "
                                     "folder beside the program as \"Network\"")
                                : facts.networkFolder;
    m_factsText = tr("Version: %1\nDatabase: %2\nNetwork folder: %3").arg(facts.version, database, network);
    auto *factsLabel = new QLabel(m_factsText, this);
    factsLabel->setObjectName(QStringLiteral("lblFacts"));
    factsLabel->setWordWrap(true);
    // Selectable so the facts can be copied out of the window.
    factsLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);

    m_libraries->setObjectName(QStringLiteral("lvLibraries"));
    m_libraries->setRootIsDecorated(false);
    m_libraries->setHeaderLabels({tr("Library"), tr("Version"), tr("Licence")});
    // An empty version is shown as "unknown" rather than as a blank cell.
    for (const LinkedLibrary &library : facts.libraries)
        m_libraries->addTopLevelItem(new QTreeWidgetItem(
            {library.name, library.version.isEmpty() ? tr("unknown") : library.version, library.licence}));
    // The columns are fitted to their contents first; the last one then stretches over the space
    // left.
    for (int column = 0; column < 3; ++column)
        m_libraries->resizeColumnToContents(column);
    m_libraries->header()->setStretchLastSection(true);

    clientLayout()->addWidget(factsLabel);
    clientLayout()->addWidget(new QLabel(tr("This program uses these libraries:"), this));
    clientLayout()->addWidget(m_libraries, 1);
    // The window only informs, so the base dialog's cancel button is hidden.
    btCancel()->hide();
    resize(560, 330);
}

void AboutDialog::Execute(QWidget *owner, const Facts &facts)
{
    // Modal and on the stack; the dialog is destroyed as soon as exec returns.
    AboutDialog dialog(owner, facts);
    dialog.exec();
}

void AboutDialog::setShownHook(std::function<void(AboutDialog &)> hook)
{
    shownHook() = std::move(hook);
}

QString AboutDialog::factsText() const
{
    return m_factsText;
}

void AboutDialog::showEvent(QShowEvent *event)
{
    gui::TZulBaseDialogForm::showEvent(event);
    // Queued, so the hook runs from the event loop after showEvent returns, with exec already
    // running; a hook that closes the dialog therefore ends that exec.
    if (shownHook())
        QMetaObject::invokeMethod(
            this, [this] { shownHook()(*this); }, Qt::QueuedConnection);
}

} // namespace quorvex::ui
