/*
 * Keeps a list of machine names and descriptions in a MemTable that the form owns, and shows it
 * through MemTableModel and a case-insensitive sorting proxy in a table view, so every view row is
 * mapped through the proxy before it reaches the model. Insert, Edit, Delete, Import and Export
 * each check their action's enabled state, act on the table, then call listChanged, which reloads
 * the model, moves the cursor to the table's current row and recomputes the OK rule and the action
 * states. accept commits any open cell editor and ends the table's edit before closing. Execute
 * copies the provider, domain and rows out and passes them to AddToMachines only after the dialog
 * is destroyed.
 */
#include "discovery/gui/AddMachinesForm.h"

#include "discovery/MachineListFile.h"
#include "discovery/gui/AddMachinesDetailForm.h"
#include "foundation/Exception.h"
#include "store/SessionDM.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QSortFilterProxyModel>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>

namespace quorvex::gui {

namespace {

// The key field used both to locate a row in the table and to read the current row's ID back after
// a change.
const QString kId = QStringLiteral("ID");

// A function-local static, so one chooser is shared by every form and built on first use;
// setFileChooser assigns it.
TAddMachinesForm::FileChooser &fileChooser()
{
    static TAddMachinesForm::FileChooser chooser;
    return chooser;
}

// Uses the installed chooser when there is one, else a modal QFileDialog set up from the request;
// an empty result, on cancel or with no selection, makes Import and Export return without doing
// anything.
QString chooseFile(QWidget *parent, const TAddMachinesForm::FileRequest &request)
{
    // An empty std::function tests false, so the default or one set back to {} falls through to
    // the dialog.
    if (fileChooser())
        return fileChooser()(parent, request);
    QFileDialog dialog(parent);
    dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Open allows only a file that exists; save also accepts a new name.
    dialog.setFileMode(request.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setNameFilter(request.filter);
    // Export passes an empty suffix, so no extension is added to the name it gets.
    dialog.setDefaultSuffix(request.defaultSuffix);
    // A save dialog asks before it overwrites an existing file (the dialog's default).
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

// In-place editors of the list: the name is typed in upper case; both keep to their widths. The
// open editor is remembered so that OK can end it.
class ListDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Column 0 holds the machine name and gets the upper-case validator and the name width; any
    // other column is limited to the description width.
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &,
                          const QModelIndex &index) const override
    {
        auto *edit = new QLineEdit(parent);
        edit->setFrame(false);
        if (index.column() == 0) {
            // Parented to the editor, so it is deleted together with it.
            edit->setValidator(new UpperCaseValidator(edit));
            edit->setMaxLength(MemTable::kMachineNameWidth);
        } else {
            edit->setMaxLength(MemTable::kDescriptionWidth);
        }
        // The QPointer clears itself when Qt deletes the editor, so commitOpenEditor does nothing
        // once the cell has closed on its own; mutable because createEditor is const.
        m_editor = edit;
        return edit;
    }

    // Hands the open editor's text to the model and closes it.
    void commitOpenEditor()
    {
        // The pointer is cleared before the signals, so a second call made while they run finds no
        // editor.
        if (QWidget *editor = m_editor) {
            m_editor.clear();
            // commitData comes first so the view writes the text into the model before the editor
            // closes; accept listens for editRefused during this call.
            Q_EMIT commitData(editor);
            Q_EMIT closeEditor(editor, QAbstractItemDelegate::NoHint);
        }
    }

private:
    // Null while no editor is open or after it has been deleted.
    mutable QPointer<QWidget> m_editor;
};

// The object name lets the action be found by name; the tool tip and status tip show the same
// hint.
QAction *newAction(QObject *parent, const char *name, const QString &caption, const QString &hint, QIcon icon)
{
    auto *action = new QAction(icon, caption, parent);
    action->setObjectName(QString::fromLatin1(name));
    action->setToolTip(hint);
    action->setStatusTip(hint);
    return action;
}

} // namespace

// Static, so it affects every form; an empty function brings the file dialog back.
void TAddMachinesForm::setFileChooser(FileChooser chooser)
{
    fileChooser() = std::move(chooser);
}

// m_memTable must be built before m_model, which takes a reference to it; the header declares them
// in that order.
TAddMachinesForm::TAddMachinesForm(QWidget *owner)
    : TBaseProviderDomainSelForm(owner)
    , m_memTable(std::make_unique<MemTable>())
    , m_model(new MemTableModel(*m_memTable, this))
    , m_sorted(new QSortFilterProxyModel(this))
    , m_grid(new QTableView(this))
{
    setObjectName(QStringLiteral("AddMachinesForm"));
    setHeader(tr("Add Machine(s)"), tr("Add Machines"), tr("Add machines from manual input."));
    setDomainUpperCase();
    resize(470, 420);

    QStyle *look = style();
    aiDataSetInsert = newAction(this, "aiDataSetInsert", tr("&Insert"), tr("Insert"),
                                look->standardIcon(QStyle::SP_FileIcon));
    aiDataSetEdit = newAction(this, "aiDataSetEdit", tr("&Edit"), tr("Edit"),
                              look->standardIcon(QStyle::SP_FileDialogDetailedView));
    aiDataSetDelete = newAction(this, "aiDataSetDelete", tr("&Delete"), tr("Delete"),
                                look->standardIcon(QStyle::SP_TrashIcon));
    aiImport = newAction(this, "aiImport", tr("&Import"), tr("Import from File"),
                         look->standardIcon(QStyle::SP_DialogOpenButton));
    aiExport = newAction(this, "aiExport", tr("&Export"), tr("Export to File"),
                         look->standardIcon(QStyle::SP_DialogSaveButton));
    // Ins and Del act on the list only while it has the focus, so they keep their meaning in the
    // text boxes and in a cell being edited.
    aiDataSetInsert->setShortcut(QKeySequence(Qt::Key_Insert));
    aiDataSetDelete->setShortcut(QKeySequence(Qt::Key_Delete));
    // WidgetShortcut makes the keys fire only while m_grid has focus, and the actions must be
    // added to the grid for such a shortcut to be seen at all.
    for (QAction *action : {aiDataSetInsert, aiDataSetDelete}) {
        action->setShortcutContext(Qt::WidgetShortcut);
        m_grid->addAction(action);
    }
    connect(aiDataSetInsert, &QAction::triggered, this, &TAddMachinesForm::Insert);
    connect(aiDataSetEdit, &QAction::triggered, this, &TAddMachinesForm::Edit);
    connect(aiDataSetDelete, &QAction::triggered, this, &TAddMachinesForm::Delete);
    connect(aiImport, &QAction::triggered, this, &TAddMachinesForm::Import);
    connect(aiExport, &QAction::triggered, this, &TAddMachinesForm::Export);

    auto *tools = new QToolBar(this);
    tools->setObjectName(QStringLiteral("ToolBar"));
    tools->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    tools->setIconSize(QSize(16, 16));
    tools->addActions({aiDataSetInsert, aiDataSetEdit, aiDataSetDelete});
    tools->addSeparator();
    tools->addActions({aiImport, aiExport});

    // The proxy sorts without regard to case, and the list starts sorted by name in ascending
    // order.
    m_sorted->setSourceModel(m_model);
    m_sorted->setSortCaseSensitivity(Qt::CaseInsensitive);
    m_grid->setObjectName(QStringLiteral("Grid"));
    m_grid->setModel(m_sorted);
    m_grid->setItemDelegate(new ListDelegate(m_grid));
    m_grid->setSortingEnabled(true);
    m_grid->sortByColumn(0, Qt::AscendingOrder);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    // Cells open for editing on the edit key or on typing, not on a double click, which opens the
    // detail form instead.
    m_grid->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    m_grid->verticalHeader()->hide();
    // The row height is the font height plus 6 pixels of padding.
    m_grid->verticalHeader()->setDefaultSectionSize(m_grid->fontMetrics().height() + 6);
    m_grid->horizontalHeader()->setStretchLastSection(true);
    m_grid->setColumnWidth(0, 150);
    m_grid->setContextMenuPolicy(Qt::CustomContextMenu);
    // Lets eventFilter catch Return and Enter on the grid.
    m_grid->installEventFilter(this);
    // A double click goes through the same enabled check as the toolbar button.
    connect(m_grid, &QTableView::doubleClicked, this, [this] {
        if (aiDataSetEdit->isEnabled())
            Edit();
    });
    // The menu is rebuilt on each request from the shared actions, so it shows their current
    // enabled states; at is in viewport coordinates and is mapped to global.
    connect(m_grid, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        QMenu menu(this);
        menu.addActions({aiDataSetInsert, aiDataSetEdit, aiDataSetDelete});
        menu.addSeparator();
        menu.addActions({aiImport, aiExport});
        menu.exec(m_grid->viewport()->mapToGlobal(at));
    });
    // A value the model refuses is reported through the application's error handler as an
    // Exception.
    connect(m_model, &MemTableModel::editRefused, this,
            [this](const QString &reason) { ApplicationHandleException(this, Exception(reason)); });

    auto *list = new QVBoxLayout;
    list->setSpacing(0);
    list->addWidget(tools);
    list->addWidget(m_grid, 1);
    clientLayout()->addLayout(list, 1);

    // OK starts enabled; its rule runs on every change of the domain and of the list's size.
    connect(this, &TBaseProviderDomainSelForm::domainTextChanged, this, &TAddMachinesForm::updateOkState);
    // Sets the starting action states for the empty list.
    updateActionStates();
}

// The grid and its model outlive the list by a moment (Qt deletes children last); neither reads
// it while it is destroyed.
TAddMachinesForm::~TAddMachinesForm() = default;

// Sets the session before loading providers; Execute calls this before showing the dialog.
void TAddMachinesForm::prepare(store::TSessionDM &session)
{
    setSessionDM(&session);
    LoadProviders();
}

// OK needs provider text, domain text and at least one row: with a provider and domain chosen but
// an empty list, OK is disabled.
void TAddMachinesForm::updateOkState()
{
    btOK()->setEnabled(!cbProvider()->currentText().isEmpty() && !cbDomain()->currentText().isEmpty() &&
                       m_memTable->count() > 0);
}

// Insert is off while the table is already inserting, and Edit is on only in Browse state with
// rows; Import is offered only on an empty list and Export only on a non-empty one.
void TAddMachinesForm::updateActionStates()
{
    const store::Table::State state = m_memTable->table().state();
    const bool empty = m_memTable->count() == 0;
    aiDataSetInsert->setEnabled(state != store::Table::State::Insert);
    aiDataSetEdit->setEnabled(state == store::Table::State::Browse && !empty);
    aiDataSetDelete->setEnabled(!empty);
    aiImport->setEnabled(empty);
    aiExport->setEnabled(!empty);
}

// Maps the view row through the proxy to the model row, takes that row's ID and moves the table to
// it; with no current index, the table's position is left unchanged.
void TAddMachinesForm::locateCurrentRow()
{
    const QModelIndex current = m_grid->currentIndex();
    if (current.isValid())
        m_memTable->table().locate(kId, m_model->idOf(m_sorted->mapToSource(current).row()));
}

// After the reload, the table's current ID is looked up in the model; rowOfId gives -1 when it is
// not there, and the selection is then left as it is.
void TAddMachinesForm::listChanged()
{
    m_model->reload();
    const int row = m_model->rowOfId(m_memTable->table().value(kId).toLongLong());
    if (row >= 0)
        m_grid->selectionModel()->setCurrentIndex(m_sorted->mapFromSource(m_model->index(row, 0)),
                                                  QItemSelectionModel::ClearAndSelect |
                                                      QItemSelectionModel::Rows);
    updateOkState();
    updateActionStates();
}

// Each handler checks its action again because it is also reached from shortcuts, a double click
// or Enter; listChanged runs even after a failure so the view matches whatever the table now
// holds.
void TAddMachinesForm::Insert()
{
    if (!aiDataSetInsert->isEnabled())
        return;
    try {
        TAddMachinesDetailForm::Execute(this, true, *m_memTable);
    } catch (const std::exception &error) {
        ApplicationHandleException(this, error);
    }
    listChanged();
    // Focus goes back to the grid so the Ins and Del shortcuts, tied to it, work again.
    m_grid->setFocus();
}

void TAddMachinesForm::Edit()
{
    if (!aiDataSetEdit->isEnabled())
        return;
    try {
        // Locating first makes the detail form edit the row selected in the grid rather than
        // whatever row the table was on.
        locateCurrentRow();
        TAddMachinesDetailForm::Execute(this, false, *m_memTable);
    } catch (const std::exception &error) {
        ApplicationHandleException(this, error);
    }
    listChanged();
    m_grid->setFocus();
}

void TAddMachinesForm::Delete()
{
    if (!aiDataSetDelete->isEnabled())
        return;
    try {
        locateCurrentRow();
        // hasRow guards the case where no row is current, for example when nothing was selected.
        if (m_memTable->table().hasRow())
            m_memTable->table().remove();
    } catch (const std::exception &error) {
        ApplicationHandleException(this, error);
    }
    listChanged();
}

void TAddMachinesForm::Import()
{
    if (!aiImport->isEnabled())
        return;
    // An open request for text files; "txt" is the default suffix.
    const QString file =
        chooseFile(this, {false, tr("Text Files (*.txt);;Any Files (*)"), QStringLiteral("txt")});
    if (file.isEmpty())
        return;
    try {
        importFile(file);
    } catch (const std::exception &error) {
        ApplicationHandleException(this, error);
    }
    listChanged(); // the rows read before a failure stay
}

void TAddMachinesForm::Export()
{
    if (!aiExport->isEnabled())
        return;
    // Export leaves the list unchanged, so it has no listChanged call.
    const QString file = chooseFile(this, {true, tr("Any File (*)"), QString()});
    if (file.isEmpty())
        return;
    try {
        exportFile(file);
    } catch (const std::exception &error) {
        ApplicationHandleException(this, error);
    }
}

// The file is opened read-only, with the OS error text in the message on failure; each row read
// gives the name in values[0] and the description in values[1], appended in file order.
void TAddMachinesForm::importFile(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(tr("Cannot open file \"%1\". %2").arg(fileName, file.errorString()));
    discovery::MachineListReader reader(file, MemTable::displayLabels());
    QStringList values;
    while (reader.readRow(values))
        m_memTable->appendRow(values[0], values[1]);
}

void TAddMachinesForm::exportFile(const QString &fileName)
{
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // export leaves any existing file as it was.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        throw Exception(tr("Cannot create file \"%1\". %2").arg(fileName, file.errorString()));
    discovery::MachineListWriter writer(file, MemTable::displayLabels());
    // Rows are written in the table's stored order, not the grid's sorted order.
    for (const MemTable::Row &row : m_memTable->rows())
        writer.writeRow({row.machineName, row.description});
    // If the writer failed, the short-circuit skips commit and the QSaveFile discards its
    // temporary file when destroyed.
    if (!writer.ok() || !file.commit())
        throw Exception(tr("Cannot write file \"%1\". %2").arg(fileName, file.errorString()));
}

void TAddMachinesForm::commitGridEditor()
{
    // The static_cast holds only because the constructor installed a ListDelegate on this grid.
    static_cast<ListDelegate *>(m_grid->itemDelegate())->commitOpenEditor();
}

// The connection captures the local refused by reference, so it is dropped straight after the
// commit; a later refusal can then not write to a finished stack frame.
void TAddMachinesForm::accept()
{
    bool refused = false;
    const auto watch = connect(m_model, &MemTableModel::editRefused, this, [&refused] { refused = true; });
    commitGridEditor();
    disconnect(watch);
    if (refused)
        return; // the cell without a name was reported; the window stays
    try {
        // endEdit can raise; the error is reported and the dialog stays open.
        m_memTable->endEdit();
    } catch (const std::exception &error) {
        ApplicationHandleException(this, error);
        return;
    }
    QDialog::accept();
}

bool TAddMachinesForm::eventFilter(QObject *watched, QEvent *event)
{
    // Plain Return or Enter opens the detail form and is consumed, so the grid does not also start
    // editing the cell; keys with modifiers pass on to the base filter.
    if (watched == m_grid && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // The keypad Enter key carries KeypadModifier; masking it off lets that key count as
        // plain.
        const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        if (plain && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            Edit();
            return true;
        }
    }
    return TBaseProviderDomainSelForm::eventFilter(watched, event);
}

// The inner block destroys the dialog before AddToMachines runs, so the values are copied out
// first; on cancel the session is not touched and false is returned.
bool TAddMachinesForm::Execute(QWidget *owner, store::TSessionDM &session)
{
    QString providerName;
    QString domainName;
    QList<MemTable::Row> rows;
    {
        TAddMachinesForm dialog(owner);
        dialog.prepare(session);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        providerName = dialog.cbProvider()->currentText();
        domainName = dialog.cbDomain()->currentText();
        rows = dialog.memTable().rows();
    }
    AddToMachines(session, providerName, domainName, rows);
    return true;
}

// Turns each row into a NewMachine, in the same order, and hands the whole list to the session in
// a single call.
void TAddMachinesForm::AddToMachines(store::TSessionDM &session, const QString &providerName,
                                     const QString &domainName, const QList<MemTable::Row> &rows)
{
    QList<store::TSessionDM::NewMachine> machines;
    machines.reserve(rows.size());
    for (const MemTable::Row &row : rows)
        machines.append({row.machineName, row.description});
    session.AddMachines(providerName, domainName, machines);
}

} // namespace quorvex::gui
