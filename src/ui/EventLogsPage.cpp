/*
 * Implements the event-log settings page and its one-log edit dialog on top of the session's
 * EventLogs table. The page fills a two-column grid from the session's ordered query and keeps
 * each row's ID and sort order in item data roles. Its commands locate the row in the table, put
 * it into edit or insert state, post it and then rebuild the grid. The dialog reads and writes
 * whichever row the table is positioned on, so Execute sets the table's state before it builds the
 * dialog. A file-level hook lets code run right after the dialog is shown.
 */
#include "ui/EventLogsPage.h"

#include "foundation/Exception.h"
#include "foundation/LogZul.h"
#include "foundation/gui/ErrorHandler.h"
#include "foundation/gui/MessageDlg.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QSqlQuery>
#include <QStyle>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorvex::ui {

namespace {

// Item data roles on the name column hold the row's database ID and its sort order. currentLogId,
// currentSortOrder and selectLog read these roles, never the visible text.
constexpr int kIdRole = Qt::UserRole + 1;
constexpr int kSortRole = Qt::UserRole + 2;
// Sort orders 1 to kFixedLogs belong to the fixed logs; UpdateEventLogActions treats only orders
// above it as editable or movable.
constexpr int kFixedLogs = 3; // Application, Security, System

// A function-local static, so one hook is shared by every dialog and is built on first use; an
// empty function means there is no hook.
std::function<void(TEventLogsInspectorForm &)> &shownHook()
{
    static std::function<void(TEventLogsInspectorForm &)> hook;
    return hook;
}

} // namespace

// Checks each well-known name against the session and keeps the list's order; the dialog's combo
// box offers the result as suggestions.
QStringList suggestedEventLogNames(store::TSessionDM &session)
{
    QStringList names;
    for (const char *known : {"Directory Service", "DNS Server", "File Replication Service"}) {
        const QString name = QString::fromLatin1(known);
        if (!session.EventLogNameExists(name))
            names << name;
    }
    return names;
}

// Returns the first problem found, scanning the characters in order. For example "A/B" gives the
// path-separator message, while "Directory Service" gives an empty string, since a space is
// neither a separator nor a control character.
QString eventLogNameProblem(const QString &name)
{
    // A name of only blanks counts as empty, matching accept(), which trims before checking.
    if (name.trimmed().isEmpty())
        return QObject::tr("The Log Name must not be empty: type the name of an event log, for example "
                           "\"Directory Service\".");
    for (const QChar c : name) {
        if (c == u'/' || c == u'\\')
            return QObject::tr("The Log Name \"%1\" holds a path separator (/ or \\): type the name of the "
                               "event log only, not a path or a file.")
                .arg(name);
        // Other_Control covers tab, CR and LF; U+2028 and U+2029 have categories of their own, so
        // they are compared by value.
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            return QObject::tr("The Log Name must be one line: remove the line breaks and other control "
                               "characters.");
    }
    return {};
}

// Fills the controls from the table's current row, so the table must already be in insert or edit
// state, as Execute arranges.
TEventLogsInspectorForm::TEventLogsInspectorForm(QWidget *owner, store::TSessionDM &session)
    : gui::TZulBaseDialogForm(owner)
    , m_session(session)
    , m_logs(session.tbEventLogs())
    , m_active(new QCheckBox(this))
    , m_logName(new QComboBox(this))
{
    setObjectName(QStringLiteral("EventLogsInspectorForm"));
    setHeader(tr("Event Log"), tr("Event Log"), tr("Event log info."));
    m_active->setObjectName(QStringLiteral("isActive"));
    m_logName->setObjectName(QStringLiteral("LogName"));
    m_logName->setEditable(true);
    // NoInsert keeps typed names out of the suggestion list; accept reads the typed text only
    // through currentText.
    m_logName->setInsertPolicy(QComboBox::NoInsert);
    m_logName->lineEdit()->setMaxLength(80);
    // Suggestions are added before the edit text is set, so the stored name, not the first
    // suggestion, is what shows.
    m_logName->addItems(suggestedEventLogNames(session));
    m_logName->setEditText(m_logs.value(QStringLiteral("LogName")).toString());
    m_active->setChecked(m_logs.value(QStringLiteral("isActive")).toBool());
    auto *form = new QFormLayout;
    form->addRow(tr("Active"), m_active);
    form->addRow(tr("Log Name"), m_logName);
    clientLayout()->addLayout(form);
    clientLayout()->addStretch(1);
    // OK stays disabled while the table is only browsing, so the dialog cannot post a row that was
    // never put into edit or insert state.
    btOK()->setEnabled(m_logs.state() != store::Table::State::Browse);
    resize(360, 220);
}

// The dialog lives in its own scope, so it is destroyed before the state check. On Cancel an
// appended row is dropped and an edit is undone. When accept() has posted, the table is back in
// Browse and nothing is cancelled.
bool TEventLogsInspectorForm::Execute(QWidget *owner, store::TSessionDM &session, bool append)
{
    store::Table &logs = session.tbEventLogs();
    if (append)
        logs.append();
    else
        logs.edit();
    bool ok = false;
    {
        TEventLogsInspectorForm dialog(owner, session);
        ok = dialog.exec() == QDialog::Accepted;
    }
    if (!ok && logs.state() != store::Table::State::Browse)
        logs.cancel(); // a new row disappears
    return ok;
}

void TEventLogsInspectorForm::setShownHook(std::function<void(TEventLogsInspectorForm &)> hook)
{
    shownHook() = std::move(hook);
}

// The hook is queued, so it runs from the event loop once showing has finished; this lets it act
// on a dialog that is already inside exec().
void TEventLogsInspectorForm::showEvent(QShowEvent *event)
{
    gui::TZulBaseDialogForm::showEvent(event);
    if (shownHook())
        QMetaObject::invokeMethod(
            this, [this] { shownHook()(*this); }, Qt::QueuedConnection);
}

// Any failure, whether from the checks or from post, lands in the single catch, which reports it
// and refocuses the name. Only a clean post closes the dialog.
void TEventLogsInspectorForm::accept()
{
    // Blanks around a name are never part of it.
    const QString name = m_logName->currentText().trimmed();
    try {
        QString problem = eventLogNameProblem(name);
        // When editing, the row's own ID is passed so that its current name does not count as a
        // duplicate. When inserting, a null QVariant means every existing row counts.
        if (problem.isEmpty() &&
            m_session.EventLogNameExists(name, m_logs.state() == store::Table::State::Edit
                                                   ? m_logs.value(QStringLiteral("ID"))
                                                   : QVariant()))
            problem = tr("An event log named \"%1\" is in the list already.").arg(name);
        if (!problem.isEmpty())
            throw Exception(problem);
        // The values are written only after every check has passed, so a refused name leaves the
        // row's buffered values as they were.
        m_logs.setValue(QStringLiteral("isActive"), m_active->isChecked());
        m_logs.setValue(QStringLiteral("LogName"), name);
        m_logs.post();
    } catch (const std::exception &error) {
        gui::ApplicationHandleException(this, error); // the dialog stays open, on the name
        m_logName->setFocus();
        m_logName->lineEdit()->selectAll();
        return;
    }
    gui::TZulBaseDialogForm::accept();
}

// Builds the five actions, the tool bar and the grid; the grid stays empty until reload() is
// called.
TEventLogsPage::TEventLogsPage(store::TSessionDM &session, QWidget *parent)
    : QWidget(parent)
    , m_session(session)
    , m_grid(new QTableWidget(this))
{
    setObjectName(QStringLiteral("tsEventLogs"));
    // Each command action catches exceptions from its slot and reports them on this page, so a
    // failing database call does not propagate out through Qt's signal dispatch.
    auto action = [this](const char *name, const QString &text, const QString &hint,
                         QStyle::StandardPixmap icon, void (TEventLogsPage::*slot)()) {
        auto *a = new QAction(style()->standardIcon(icon), text, this);
        a->setObjectName(QLatin1String(name));
        a->setToolTip(hint);
        a->setStatusTip(hint);
        connect(a, &QAction::triggered, this, [this, slot] {
            try {
                (this->*slot)();
            } catch (const std::exception &error) {
                gui::ApplicationHandleException(this, error);
            }
        });
        return a;
    };
    m_insert = action("aiEventLogsNew", tr("Insert"), tr("Insert a new Event Log"),
                      QStyle::SP_FileDialogNewFolder, &TEventLogsPage::InsertLog);
    m_edit = action("aiEventLogsEdit", tr("Edit"), tr("Edit an Event Log"), QStyle::SP_FileDialogDetailedView,
                    &TEventLogsPage::EditLog);
    m_delete = action("aiEventLogsDelete", tr("Delete"), tr("Delete an Event Log"), QStyle::SP_TrashIcon,
                      &TEventLogsPage::DeleteLog);
    // The move actions carry icons but no text. They share one handler, which tells up from down
    // by comparing the action pointer it captured.
    m_up = new QAction(style()->standardIcon(QStyle::SP_ArrowUp), QString(), this);
    m_up->setObjectName(QStringLiteral("btnMoveUp"));
    m_down = new QAction(style()->standardIcon(QStyle::SP_ArrowDown), QString(), this);
    m_down->setObjectName(QStringLiteral("btnMoveDown"));
    for (QAction *move : {m_up, m_down})
        connect(move, &QAction::triggered, this, [this, move] {
            try {
                MoveLog(move == m_up);
            } catch (const std::exception &error) {
                gui::ApplicationHandleException(this, error);
            }
        });

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(2, 2, 2, 2);
    for (QAction *a : {m_insert, m_edit, m_delete}) {
        auto *button = new QToolButton(this);
        button->setDefaultAction(a);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    for (QAction *a : {m_up, m_down}) {
        auto *button = new QToolButton(this);
        button->setDefaultAction(a);
        buttons->addWidget(button);
    }

    m_grid->setObjectName(QStringLiteral("grdEventLogs"));
    m_grid->setToolTip(tr("Add/Edit available Event Logs"));
    m_grid->setColumnCount(2);
    m_grid->setHorizontalHeaderLabels({tr("Log Name"), tr("Active")});
    m_grid->horizontalHeader()->setHighlightSections(false);
    m_grid->verticalHeader()->hide();
    m_grid->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_grid->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    // Names change only through the dialog. The Active check box still toggles because its item is
    // user-checkable, and the toggle emits cellChanged.
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setContextMenuPolicy(Qt::ActionsContextMenu);
    m_grid->addActions({m_insert, m_edit, m_delete});
    // cellChanged also fires for every item that reload() inserts; activeChanged ignores those
    // through m_filling.
    connect(m_grid, &QTableWidget::cellChanged, this, &TEventLogsPage::activeChanged);
    // The current row decides which commands apply, so a change of row reapplies the enable rules
    // and keeps the busy flag as it is.
    connect(m_grid, &QTableWidget::currentCellChanged, this, [this] { UpdateEventLogActions(m_busy); });
    // A double click goes through the Edit action, so a fixed log, for which Edit is disabled,
    // does not open the dialog.
    connect(m_grid, &QTableWidget::cellDoubleClicked, this, [this] {
        if (m_edit->isEnabled())
            m_edit->trigger();
    });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(buttons);
    layout->addWidget(m_grid, 1);
}

// Remembers the current ID, rebuilds the grid from QueryEventLogs, then selects that log again.
// The query's columns are used as ID, sort order, name and active flag. With the table closed the
// grid is left empty.
void TEventLogsPage::reload()
{
    const int current = currentLogId();
    // Set while filling, so the cellChanged signals from setItem and setCheckState do not write
    // back to the database.
    m_filling = true;
    m_grid->setRowCount(0);
    if (m_session.tbEventLogs().isOpen()) {
        QSqlQuery query = m_session.QueryEventLogs();
        while (query.next()) {
            const int row = m_grid->rowCount();
            m_grid->insertRow(row);
            auto *name = new QTableWidgetItem(query.value(2).toString());
            name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            name->setData(kIdRole, query.value(0));
            name->setData(kSortRole, query.value(1));
            auto *active = new QTableWidgetItem;
            active->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            active->setCheckState(query.value(3).toBool() ? Qt::Checked : Qt::Unchecked);
            m_grid->setItem(row, 0, name);
            m_grid->setItem(row, 1, active);
        }
    }
    m_filling = false;
    selectLog(current);
    UpdateEventLogActions(m_busy);
}

int TEventLogsPage::currentLogId() const
{
    // item() returns null when there is no current row (row -1) or the grid is empty, and that
    // case gives 0.
    const QTableWidgetItem *item = m_grid->item(m_grid->currentRow(), 0);
    return item ? item->data(kIdRole).toInt() : 0;
}

int TEventLogsPage::currentSortOrder() const
{
    const QTableWidgetItem *item = m_grid->item(m_grid->currentRow(), 0);
    return item ? item->data(kSortRole).toInt() : 0;
}

// If no row carries logId and no row is current, the first row becomes current, so the commands
// still have a target after a delete.
void TEventLogsPage::selectLog(int logId)
{
    for (int row = 0; row < m_grid->rowCount(); ++row) {
        if (m_grid->item(row, 0)->data(kIdRole).toInt() == logId) {
            m_grid->setCurrentCell(row, 0);
            return;
        }
    }
    if (m_grid->rowCount() > 0 && m_grid->currentRow() < 0)
        m_grid->setCurrentCell(0, 0);
}

// Worked case with 5 rows and kFixedLogs 3: order 4 can move down but not up, order 5 can move up
// but not down, and orders 1 to 3 can neither move nor be edited or deleted. The up rule keeps
// anything from moving into the fixed block. The down rule compares against the row count, so it
// matches the last row only while the orders run from 1 to rows without gaps.
void TEventLogsPage::UpdateEventLogActions(bool busy)
{
    m_busy = busy;
    const int order = currentSortOrder();
    const int rows = m_grid->rowCount();
    const bool own = order > kFixedLogs;
    m_insert->setEnabled(!busy && m_session.tbEventLogs().isOpen());
    m_edit->setEnabled(!busy && own);
    m_delete->setEnabled(!busy && own);
    m_up->setEnabled(!busy && order > kFixedLogs + 1);
    m_down->setEnabled(!busy && order >= kFixedLogs + 1 && order < rows);
}

// The new log's ID is read from the table before the grid is rebuilt, so the new row can be
// selected afterwards.
void TEventLogsPage::InsertLog()
{
    if (TEventLogsInspectorForm::Execute(window(), m_session, true)) {
        const int id = m_session.tbEventLogs().value(QStringLiteral("ID")).toInt();
        reload();
        selectLog(id);
    }
}

// The enable rule is checked again because EditLog can be called directly. locate positions the
// table on the row the dialog will edit; an ID that is not found does nothing.
void TEventLogsPage::EditLog()
{
    const int id = currentLogId();
    if (!m_edit->isEnabled() || !m_session.tbEventLogs().locate(QStringLiteral("ID"), id))
        return;
    if (TEventLogsInspectorForm::Execute(window(), m_session, false))
        reload();
}

// The ID is taken before the confirmation dialog. The grid is reloaded even when the row is not
// found, so a grid out of step with the table is refreshed.
void TEventLogsPage::DeleteLog()
{
    const int id = currentLogId();
    if (!m_delete->isEnabled() || !gui::ZulConfirmDlg(tr("Delete current Record?"), tr("Delete")))
        return;
    store::Table &logs = m_session.tbEventLogs();
    if (logs.locate(QStringLiteral("ID"), id))
        logs.remove();
    reload();
}

// The guard reloads and reselects even when MoveEventLog throws, so the grid always shows the
// stored order; the exception then reaches the action's handler. For example, moving order 5 up
// asks for order 4.
void TEventLogsPage::MoveLog(bool up)
{
    const int id = currentLogId();
    const int order = currentSortOrder();
    if (!(up ? m_up : m_down)->isEnabled())
        return;
    // Swap with the neighbour, if there is one; the moved log stays the current one.
    auto reloadAfter = qScopeGuard([this, id] {
        reload();
        selectLog(id);
    });
    m_session.MoveEventLog(id, up ? order - 1 : order + 1);
}

// Changing the check state emits cellChanged, which saves the value through activeChanged unless
// the grid is filling.
void TEventLogsPage::setLogActive(int row, bool active)
{
    if (QTableWidgetItem *item = m_grid->item(row, 1))
        item->setCheckState(active ? Qt::Checked : Qt::Unchecked);
}

// Only edits in column 1 are saved. Returning early when the stored value already matches skips an
// edit and post that would change nothing. On failure, reload resets the check box to the stored
// value.
void TEventLogsPage::activeChanged(int row, int column)
{
    if (m_filling || column != 1)
        return;
    const int id = m_grid->item(row, 0)->data(kIdRole).toInt();
    const bool active = m_grid->item(row, 1)->checkState() == Qt::Checked;
    try {
        store::Table &logs = m_session.tbEventLogs();
        if (!logs.locate(QStringLiteral("ID"), id))
            return;
        if (logs.value(QStringLiteral("isActive")).toBool() == active)
            return;
        logs.edit();
        logs.setValue(QStringLiteral("isActive"), active);
        logs.post(); // posted at once
    } catch (const std::exception &error) {
        gui::ApplicationHandleException(this, error);
        reload();
    }
}

} // namespace quorvex::ui
