/*
 * Checks administrator rights over a set of machines on a worker thread while a grid shows the
 * progress. TAdminRightsTable guards its rows with a mutex and also serves as the grid's model;
 * the form fills it from Machines by ID. StartProcessing starts a THaveIAdminRightsThread, which
 * walks the rows by index, calls the check for each machine and stores the answer with setRights.
 * The worker's progress signal is connected to Refresh, which repaints every cell on the GUI
 * thread. Execute shows the form as an application-modal window that deletes itself on close and
 * waits in a local event loop until the form is destroyed.
 */
#include "discovery/gui/HaveIAdministratorRightsForm.h"

#include "discovery/DomainQueries.h"
#include "foundation/LogZul.h"
#include "foundation/gui/BaseForms.h"
#include "foundation/gui/StatusPanes.h"
#include "reporting/gui/ModelExport.h"
#include "store/SessionDM.h"

#include <QEventLoop>
#include <QHeaderView>
#include <QPointer>
#include <QSqlQuery>
#include <QTableView>
#include <QVBoxLayout>

namespace quorvex::discovery::gui {

namespace {

// Provider, domain and machine texts are cut to this many characters in Append.
constexpr int kFieldWidth = 60;

} // namespace

TAdminRightsTable::TAdminRightsTable(QObject *parent)
    : QAbstractTableModel(parent)
{}

// A copy is cut to width. The insert signals bracket the append, and the lock is held only around
// the list change; at is read before under its own lock, which works because only the GUI thread
// appends.
void TAdminRightsTable::Append(const TAdminRightsRow &row)
{
    TAdminRightsRow cut = row;
    cut.ProviderName.truncate(kFieldWidth);
    cut.DomainName.truncate(kFieldWidth);
    cut.MachineName.truncate(kFieldWidth);
    const int at = recordCount();
    beginInsertRows({}, at, at);
    {
        QMutexLocker lock(&m_lock);
        m_rows.append(cut);
    }
    endInsertRows();
}

// Signals a change over every cell; with no rows nothing is emitted, since index(n - 1, …) would
// be invalid.
void TAdminRightsTable::Refresh()
{
    const int n = recordCount();
    if (n > 0)
        Q_EMIT dataChanged(index(0, 0), index(n - 1, ColumnCount - 1));
}

int TAdminRightsTable::recordCount() const
{
    QMutexLocker lock(&m_lock);
    return int(m_rows.size());
}

QString TAdminRightsTable::machineName(int row) const
{
    QMutexLocker lock(&m_lock);
    // A row out of range gives an empty name; rights gives nullopt for it, and setRights ignores
    // it.
    return row >= 0 && row < m_rows.size() ? m_rows[row].MachineName : QString();
}

std::optional<bool> TAdminRightsTable::rights(int row) const
{
    QMutexLocker lock(&m_lock);
    return row >= 0 && row < m_rows.size() ? m_rows[row].HaveIAdminRights : std::nullopt;
}

void TAdminRightsTable::setRights(int row, bool rights)
{
    QMutexLocker lock(&m_lock);
    if (row >= 0 && row < m_rows.size())
        m_rows[row].HaveIAdminRights = rights;
}

int TAdminRightsTable::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : recordCount();
}

int TAdminRightsTable::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

// The row is copied under the lock and formatted outside it. In the rights column the check box is
// ticked only for true, and a row not yet checked gets no text rather than "False".
QVariant TAdminRightsTable::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    TAdminRightsRow row;
    {
        QMutexLocker lock(&m_lock);
        if (index.row() >= m_rows.size())
            return {};
        row = m_rows[index.row()];
    }
    if (index.column() == colRights) {
        if (role == Qt::CheckStateRole)
            return row.HaveIAdminRights.value_or(false) ? Qt::Checked : Qt::Unchecked;
        if (role == Qt::DisplayRole && row.HaveIAdminRights)
            return *row.HaveIAdminRights ? QStringLiteral("True") : QStringLiteral("False");
        return {};
    }
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case colMachineName:
        return row.MachineName;
    case colProviderName:
        return row.ProviderName;
    case colDomainName:
        return row.DomainName;
    default:
        return {};
    }
}

QVariant TAdminRightsTable::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case colMachineName:
        return QStringLiteral("MachineName");
    case colRights:
        return QStringLiteral("Rights");
    case colProviderName:
        return QStringLiteral("ProviderName");
    case colDomainName:
        return QStringLiteral("DomainName");
    default:
        return {};
    }
}

THaveIAdminRightsThread::THaveIAdminRightsThread(QObject *notifyWindow, TAdminRightsTable &table,
                                                 AdminCheck check)
    : TBaseProcessThread(notifyWindow)
    , m_table(table)
    , m_check(std::move(check))
{}

// The count is read once. The stop request is checked only between machines, and a check that
// raises is logged and stored as false. With an empty table the loop never runs, so the percentage
// is never divided by zero.
void THaveIAdminRightsThread::run()
{
    const int count = m_table.recordCount();
    Q_EMIT progress(0);
    for (int row = 0; row < count && !isInterruptionRequested(); ++row) {
        const QString machine = m_table.machineName(row);
        Q_EMIT statusText(QStringLiteral("Processing: <RED>\\\\%1</RED>").arg(machine));
        bool admin = false;
        try {
            admin = m_check(machine);
        } catch (const std::exception &e) {
            // A computer that cannot be judged is false; the next one is tried.
            LogError(QString::fromUtf8(e.what()), machine);
        }
        m_table.setRights(row, admin);
        // Integer percentage: with 3 machines this reports 33, 66, then 100.
        Q_EMIT progress((row + 1) * 100 / count);
    }
    Execute();
}

// With no check given, each call builds its own NetworkRightsApi and asks IsAdministratorOf.
THaveIAdministratorRightsToMachinesForm::THaveIAdministratorRightsToMachinesForm(
    const QList<TAdminRightsRow> &rows, QWidget *parent, AdminCheck check)
    : TBaseProcessedMachinesForm(parent)
    , m_check(std::move(check))
{
    setObjectName(QStringLiteral("THaveIAdministratorRightsToMachinesForm"));
    setWindowTitle(QStringLiteral("Have I Administrator Rights"));
    if (!m_check) {
        m_check = [](const QString &machine) {
            NetworkRightsApi api;
            return IsAdministratorOf(api, machine);
        };
    }
    auto *header = new quorvex::gui::HeaderBand(centralWidget());
    header->setTexts(QStringLiteral("Query for administrator rights"),
                     QStringLiteral("Check if you have administrator privilege to remote computer."));
    // The header band is placed at the top only when the central layout is a QVBoxLayout;
    // otherwise it is not added to any layout.
    if (auto *layout = qobject_cast<QVBoxLayout *>(centralWidget()->layout()))
        layout->insertWidget(0, header);

    for (const TAdminRightsRow &row : rows)
        m_table.Append(row);
    grid()->setModel(&m_table);
    grid()->setObjectName(QStringLiteral("grdAdminRights"));
    grid()->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    grid()->horizontalHeader()->setStretchLastSection(true);
    // The caption shows the row count after the rows are appended, e.g. "3 Records".
    StatusCancelPane()->setCaption(QStringLiteral("%1 Records").arg(m_table.recordCount()));
}

THaveIAdministratorRightsToMachinesForm::~THaveIAdministratorRightsToMachinesForm()
{
    // The worker writes into m_table, which goes before the base class's destructor runs.
    stopThread();
}

// One prepared query is reused for each ID. An ID with no row, or whose query fails, is skipped,
// so the result can be shorter than machineIds but keeps their order; rights start unset.
QList<TAdminRightsRow> THaveIAdministratorRightsToMachinesForm::rowsOfMachines(store::TSessionDM &session,
                                                                               const QList<int> &machineIds)
{
    QList<TAdminRightsRow> rows;
    QSqlQuery query(session.database());
    query.prepare(QStringLiteral("SELECT ProviderName, DomainName, MachineName FROM Machines WHERE ID = ?"));
    for (int id : machineIds) {
        query.bindValue(0, id);
        if (query.exec() && query.next())
            rows.append(
                {query.value(0).toString(), query.value(1).toString(), query.value(2).toString(), {}});
    }
    return rows;
}

// WA_DeleteOnClose deletes the form when it closes, and its destroyed signal ends the local loop,
// so Execute returns only after the window is gone.
void THaveIAdministratorRightsToMachinesForm::Execute(QWidget *parent, store::TSessionDM &session,
                                                      const QList<int> &machineIds)
{
    QPointer<THaveIAdministratorRightsToMachinesForm> form =
        new THaveIAdministratorRightsToMachinesForm(rowsOfMachines(session, machineIds), parent);
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->setWindowFlag(Qt::Window);
    form->setWindowModality(Qt::ApplicationModal);
    QEventLoop loop;
    connect(form, &QObject::destroyed, &loop, &QEventLoop::quit);
    form->show();
    loop.exec();
}

void THaveIAdministratorRightsToMachinesForm::StartProcessing()
{
    // The worker gets a reference to m_table and its own copy of the check; m_table lives on the
    // GUI thread, so the progress connection is queued and Refresh runs there.
    startThread(std::make_unique<THaveIAdminRightsThread>(this, m_table, m_check));
    connect(Thread(), &quorvex::gui::TBaseProcessThread::progress, &m_table, &TAdminRightsTable::Refresh);
}

void THaveIAdministratorRightsToMachinesForm::RefreshGrid()
{
    m_table.Refresh();
}

void THaveIAdministratorRightsToMachinesForm::SaveAs()
{
    // Saving and printing both read the rows through the table model.
    reporting::gui::SaveModelRows(this, m_table);
}

void THaveIAdministratorRightsToMachinesForm::Print(bool preview)
{
    reporting::gui::PrintModel(this, m_table, windowTitle(), preview);
}

} // namespace quorvex::discovery::gui
