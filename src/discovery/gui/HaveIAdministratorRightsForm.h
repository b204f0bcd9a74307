// "Have I Administrator Rights": for each computer chosen in the tree, whether the account last
// logged on at this computer is an administrator there (IsAdministratorOf), worked out by
// THaveIAdminRightsThread while the window shows its progress.
//
//   TAdminRightsTable                          tbAdminRights: the in-memory rows (ProviderName,
//                                              DomainName, MachineName, HaveIAdminRights, null
//                                              until checked) and the grid's model of them
//   THaveIAdminRightsThread                    the worker: one computer after the other until the
//                                              end or a stop request (checked between computers)
//   THaveIAdministratorRightsToMachinesForm    the window (TBaseProcessedMachinesForm)
//
// Threads: the worker reads the machine names and writes the answers through the table's lock,
// never through the model's signals; the window refreshes the grid from its own thread when the
// worker reports. The window owns the worker and the table; the worker only borrows the table.
#pragma once

#include "foundation/gui/ProcessedMachinesForm.h"

#include <QAbstractTableModel>
#include <QList>
#include <QMutex>
#include <QString>

#include <functional>
#include <optional>

namespace quorvex::store {
class TSessionDM;
}

namespace quorvex::discovery::gui {

struct TAdminRightsRow
{
    QString ProviderName;
    QString DomainName;
    QString MachineName;
    std::optional<bool> HaveIAdminRights;
};

class TAdminRightsTable : public QAbstractTableModel
{
    Q_OBJECT
public:
    // The grid's columns.
    enum Column {
        colMachineName,
        colRights,
        colProviderName,
        colDomainName,
        ColumnCount
    };

    explicit TAdminRightsTable(QObject *parent = nullptr);

    // GUI thread: appends a row (texts cut to 60 characters).
    void Append(const TAdminRightsRow &row);
    // GUI thread: tells the views that answers may have changed.
    void Refresh();

    // Any thread.
    int recordCount() const;
    QString machineName(int row) const;
    std::optional<bool> rights(int row) const;
    void setRights(int row, bool rights);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    mutable QMutex m_lock;
    QList<TAdminRightsRow> m_rows;
};

// Whether this computer's last logged-on user is an administrator of a computer.
using AdminCheck = std::function<bool(const QString &machine)>;

class THaveIAdminRightsThread : public quorvex::gui::TBaseProcessThread
{
    Q_OBJECT
public:
    THaveIAdminRightsThread(QObject *notifyWindow, TAdminRightsTable &table, AdminCheck check);

protected:
    void run() override;

private:
    TAdminRightsTable &m_table;
    AdminCheck m_check;
};

class THaveIAdministratorRightsToMachinesForm : public quorvex::gui::TBaseProcessedMachinesForm
{
    Q_OBJECT
public:
    // check: by default IsAdministratorOf over the platform's network services.
    explicit THaveIAdministratorRightsToMachinesForm(const QList<TAdminRightsRow> &rows,
                                                     QWidget *parent = nullptr, AdminCheck check = {});
    ~THaveIAdministratorRightsToMachinesForm() override;

    // Shows the window modally for these Machines IDs (those not found are left out) and
    // returns when it has closed.
    static void Execute(QWidget *parent, store::TSessionDM &session, const QList<int> &machineIds);
    static QList<TAdminRightsRow> rowsOfMachines(store::TSessionDM &session, const QList<int> &machineIds);

    TAdminRightsTable &tbAdminRights() { return m_table; }

    void StartProcessing() override;

protected:
    void RefreshGrid() override;
    void SaveAs() override;
    void Print(bool preview) override;

private:
    TAdminRightsTable m_table;
    AdminCheck m_check;
};

} // namespace quorvex::discovery::gui
