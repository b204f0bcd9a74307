// TAddMachinesForm ("Add Machine(s)"): the user types, imports or exports a list of computer
// names with descriptions, chooses a provider and a domain, and on OK the computers not yet stored
// (compared without regard to case, under any provider or domain) are added to Machines in the
// order they were entered or read. The list is a MemTable that lives only while the dialog does.
//
// The choice of a file for import and export goes through a replaceable function (a file dialog
// by default), so tests never open one.
//
// Ownership and thread safety: made and destroyed by Execute; the session data module is the
// caller's. GUI thread only.
#pragma once

#include "discovery/gui/MemTable.h"
#include "discovery/gui/ProviderDomainSelForm.h"

#include <functional>
#include <memory>

class QAction;
class QSortFilterProxyModel;
class QTableView;

namespace quorvex::gui {

class TAddMachinesForm : public TBaseProviderDomainSelForm
{
    Q_OBJECT
public:
    explicit TAddMachinesForm(QWidget *owner = nullptr);
    ~TAddMachinesForm() override;

    // Loads the providers: what Execute does before showing the window.
    void prepare(store::TSessionDM &session);

    // Shows the dialog; on OK adds the listed computers to Machines and returns true. A failure
    // while adding adds none of them and raises to the caller.
    static bool Execute(QWidget *owner, store::TSessionDM &session);

    // Adds the rows, in stored order, to the session's Machines under provider and domain with
    // Status 0, skipping every name already stored (ignoring case), also one added just before;
    // all of them or, when one fails, none.
    static void AddToMachines(store::TSessionDM &session, const QString &providerName,
                              const QString &domainName, const QList<MemTable::Row> &rows);

    // What a file choice asks for: open or save, the filter ("Text Files (*.txt);;…") and the
    // extension added to a name without one.
    struct FileRequest
    {
        bool save = false;
        QString filter;
        QString defaultSuffix;
    };
    // Returns the chosen file, or empty when the user cancelled. An empty function restores the
    // file dialog.
    using FileChooser = std::function<QString(QWidget *parent, const FileRequest &request)>;
    static void setFileChooser(FileChooser chooser);

    MemTable &memTable() { return *m_memTable; }
    QTableView *Grid() const { return m_grid; }
    MemTableModel *gridModel() const { return m_model; }

    QAction *aiDataSetInsert;
    QAction *aiDataSetEdit;
    QAction *aiDataSetDelete;
    QAction *aiImport;
    QAction *aiExport;

    // The action handlers; each reports a failure through the application's error handler.
    void Insert();
    void Edit();
    void Delete();
    void Import();
    void Export();
    // Loads a machine list file into the list (stops at the first row without a name, raising;
    // the rows before it stay) and writes the list as one; both raise on file errors.
    void importFile(const QString &fileName);
    void exportFile(const QString &fileName);

    void updateActionStates();
    // Shows the list again after it changed, with the cursor on the table's current row, and
    // re-evaluates the OK rule and the actions.
    void listChanged();

public Q_SLOTS:
    // Ends a pending edit (a refused one keeps the window open), then closes with OK.
    void accept() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateOkState();
    void locateCurrentRow();
    void commitGridEditor();

    std::unique_ptr<MemTable> m_memTable;
    MemTableModel *m_model;
    QSortFilterProxyModel *m_sorted;
    QTableView *m_grid;
};

} // namespace quorvex::gui
