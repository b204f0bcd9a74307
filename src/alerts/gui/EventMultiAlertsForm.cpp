/*
 * Keeps a single alert catalog window that lists the AlertCatalog rows, newest last run first, and
 * opens, deletes or clears catalogs. ShowAlertCatalog makes the window on first use and disables
 * every other visible, enabled top-level window. The destructor enables those windows again, and
 * WA_DeleteOnClose runs it when the window closes. Rows live in a QStandardItemModel whose
 * description item carries the catalog ID under kIdRole. Each change reloads the whole model from
 * the database, and the grid's event filter turns Enter, Delete and Escape into Open, Delete and
 * close.
 */
#include "alerts/gui/EventMultiAlertsForm.h"

#include "alerts/AlertCatalogs.h"
#include "alerts/gui/EventAlertsForm.h"
#include "foundation/gui/MessageDlg.h"
#include "foundation/gui/WaitForm.h"
#include "store/SessionDM.h"
#include "store/Table.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardItemModel>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>

#include <cmath>

namespace quorvex::alerts::gui {

namespace {

// The open catalog window. The QPointer turns null when the window is deleted on close, so the
// next ShowAlertCatalog makes a new one.
QPointer<TEventMultiAlertsForm> s_instance;
// Role under which each row's description item holds the catalog ID.
constexpr int kIdRole = Qt::UserRole + 1;

} // namespace

// Empty tag the constructor takes; ShowAlertCatalog is the code here that passes one.
struct TEventMultiAlertsForm::Only
{};

// No parent widget: the window is top-level whatever the owner, which is used only for placing it.
TEventMultiAlertsForm::TEventMultiAlertsForm(store::TSessionDM &session, const Only &)
    : TZulBaseForm(nullptr, Qt::Window)
    , aiClear(new QAction(tr("Clear All"), this))
    , aiOpen(new QAction(tr("Edit"), this))
    , aiDelete(new QAction(tr("Delete"), this))
    , m_session(session)
    , m_header(new quorvex::gui::HeaderBand(this))
    , m_grid(new QTableView(this))
    , m_model(new QStandardItemModel(0, 2, this))
{
    setObjectName(QStringLiteral("EventMultiAlertsForm"));
    // Closing deletes the window, which runs the destructor that enables the other windows and
    // lets s_instance turn null.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("Alert Catalog"));
    m_header->setTexts(tr("Alert Catalog"), tr("Alert catalog management."));
    resize(556, 359);

    aiClear->setObjectName(QStringLiteral("aiClear"));
    aiClear->setToolTip(tr("Delete every alert catalog with its alerts"));
    aiClear->setIcon(style()->standardIcon(QStyle::SP_DialogDiscardButton));
    aiOpen->setObjectName(QStringLiteral("aiOpen"));
    aiOpen->setToolTip(tr("Show the alerts of the catalog [ENTER]"));
    aiOpen->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    aiDelete->setObjectName(QStringLiteral("aiDelete"));
    aiDelete->setToolTip(tr("Delete the selected catalogs with their alerts [DEL]"));
    aiDelete->setIcon(style()->standardIcon(QStyle::SP_TrashIcon));
    connect(aiClear, &QAction::triggered, this, &TEventMultiAlertsForm::Clear);
    connect(aiOpen, &QAction::triggered, this, &TEventMultiAlertsForm::Open);
    connect(aiDelete, &QAction::triggered, this, &TEventMultiAlertsForm::Delete);
    auto *tools = new QToolBar(this);
    tools->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    tools->addActions({aiClear, aiOpen, aiDelete});

    m_model->setHorizontalHeaderLabels({tr("Description"), tr("Last Run Date/Time")});
    m_grid->setObjectName(QStringLiteral("Grid"));
    m_grid->setModel(m_model);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->horizontalHeader()->setStretchLastSection(true);
    m_grid->setColumnWidth(0, 340);
    m_grid->verticalHeader()->hide();
    // The filter sees the grid's key presses before the view, so Enter and Delete reach Open and
    // Delete instead of the view's own handling.
    m_grid->installEventFilter(this);
    connect(m_grid, &QTableView::doubleClicked, this, &TEventMultiAlertsForm::Open);
    connect(m_grid->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TEventMultiAlertsForm::updateActionStates);

    auto *ok = new QPushButton(tr("OK"), this);
    ok->setObjectName(QStringLiteral("btOK"));
    ok->setFixedSize(75, 22);
    // OK only closes the window; deletions have already been applied.
    connect(ok, &QPushButton::clicked, this, &QWidget::close);
    auto *bottom = new QHBoxLayout;
    bottom->setContentsMargins(8, 8, 8, 8);
    bottom->addStretch();
    bottom->addWidget(ok);
    auto *frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->setSpacing(0);
    frame->addWidget(m_header);
    frame->addWidget(tools);
    frame->addWidget(m_grid, 1);
    frame->addLayout(bottom);
}

TEventMultiAlertsForm::~TEventMultiAlertsForm()
{
    // Only windows that still exist are enabled again; the QPointer skips any destroyed meanwhile.
    for (const QPointer<QWidget> &window : m_disabled)
        if (window)
            window->setEnabled(true);
}

TEventMultiAlertsForm *TEventMultiAlertsForm::instance()
{
    return s_instance.data();
}

TEventMultiAlertsForm *TEventMultiAlertsForm::ShowAlertCatalog(QWidget *owner, store::TSessionDM &session,
                                                               std::optional<int> alertCatalogId)
{
    // Only the first call makes, places and disables. Later calls reuse the window and refresh its
    // selection.
    if (!s_instance) {
        auto *form = new TEventMultiAlertsForm(session, Only{});
        s_instance = form;
        // Each visible, enabled top-level window other than this one is disabled and remembered,
        // so it stays inert while this window is open. Windows that were already disabled are left
        // out, so the destructor does not enable them.
        for (QWidget *window : QApplication::topLevelWidgets())
            if (window != form && window->isWindow() && window->isVisible() && window->isEnabled()) {
                window->setEnabled(false);
                form->m_disabled.emplace_back(window);
            }
        if (owner) {
            // Centred on the owner's frame; without an owner the window keeps its default
            // placement.
            QRect frame(QPoint(), form->size());
            frame.moveCenter(owner->frameGeometry().center());
            form->move(frame.topLeft());
        }
    }
    TEventMultiAlertsForm *form = s_instance;
    form->RefreshCatalog(alertCatalogId);
    form->show();
    form->raise();
    form->activateWindow();
    return form;
}

// Removes catalogs that have no alerts, reloads and selects the row whose ID is the wanted one,
// otherwise the first row. Example: rows with IDs 7, 3 and 9 and alertCatalogId 3 select row 1,
// and an ID not in the list leaves row 0. With no rows, nothing is selected and the actions are
// disabled.
void TEventMultiAlertsForm::RefreshCatalog(std::optional<int> alertCatalogId)
{
    RemoveEmptyAlertCatalogs(m_session);
    reload();
    const int wanted = alertCatalogId.value_or(0);
    int row = 0;
    for (int i = 0; i < m_model->rowCount(); ++i)
        if (m_model->item(i, 0)->data(kIdRole).toInt() == wanted)
            row = i;
    if (m_model->rowCount() > 0)
        m_grid->selectionModel()->setCurrentIndex(
            m_model->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    updateActionStates();
}

void TEventMultiAlertsForm::reload()
{
    // Rebuilt from scratch each time, which drops the selection; callers set the current row again
    // afterwards.
    m_model->removeRows(0, m_model->rowCount());
    QSqlQuery q = store::runStatement(m_session.database(), QStringLiteral("SELECT * FROM AlertCatalog\n"
                                                                           "ORDER BY  LastRunDateTime DESC"));
    while (q.next()) {
        auto *description = new QStandardItem(q.value(QStringLiteral("Description")).toString());
        description->setData(q.value(QStringLiteral("ID")).toInt(), kIdRole);
        const QDateTime when = store::storedDateTime(q.value(QStringLiteral("LastRunDateTime")));
        // The stored last-run value is converted by store::storedDateTime and shown in the current
        // locale's short format.
        auto *lastRun = new QStandardItem(QLocale().toString(when, QLocale::ShortFormat));
        m_model->appendRow({description, lastRun});
    }
}

// The catalog of the grid's current row, or nullopt when there is no current index.
std::optional<int> TEventMultiAlertsForm::currentCatalogId() const
{
    const QModelIndex current = m_grid->currentIndex();
    if (!current.isValid())
        return std::nullopt;
    return m_model->item(current.row(), 0)->data(kIdRole).toInt();
}

QList<int> TEventMultiAlertsForm::catalogIds() const
{
    QList<int> ids;
    for (int i = 0; i < m_model->rowCount(); ++i)
        ids << m_model->item(i, 0)->data(kIdRole).toInt();
    return ids;
}

// Clear and Delete need at least one row; Open also needs a current row.
void TEventMultiAlertsForm::updateActionStates()
{
    const bool rows = m_model->rowCount() > 0;
    aiClear->setEnabled(rows);
    aiOpen->setEnabled(rows && m_grid->currentIndex().isValid());
    aiDelete->setEnabled(rows);
}

// Uses the current row only, not the whole selection. The catalog's alert list opens as a shown
// window owned by the main form, and errors are shown over this window.
void TEventMultiAlertsForm::Open()
{
    const std::optional<int> id = currentCatalogId();
    if (!id)
        return;
    try {
        TEventAlertsForm::ShowAlerts(quorvex::gui::ZulFormCore::applicationMainForm(), m_session, *id, true,
                                     false);
    } catch (const std::exception &error) {
        quorvex::gui::ApplicationHandleException(this, error);
    }
}

// The wait cursor and m_deletingId are set for one catalog. The scope guard puts the cursor back
// and m_deletingId to -1 on every exit, also when DeleteAlertCatalogWithHits throws.
void TEventMultiAlertsForm::deleteCatalog(int catalogId)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    auto normal = qScopeGuard([this] {
        m_deletingId = -1;
        QApplication::restoreOverrideCursor();
    });
    m_deletingId = catalogId;
    DeleteAlertCatalogWithHits(m_session, catalogId);
}

// IDs are read from the model before anything is deleted. With no selected rows the current row is
// used. An exception stops the loop, so the catalogs after it stay. Reload then shows what remains
// and makes the first row current.
void TEventMultiAlertsForm::Delete()
{
    if (m_model->rowCount() == 0 ||
        !quorvex::gui::ZulConfirmDlg(tr("Continue deleting selected Record(s)?"), tr("Delete Record(s)!")))
        return;
    QList<int> ids;
    for (const QModelIndex &row : m_grid->selectionModel()->selectedRows())
        ids << m_model->item(row.row(), 0)->data(kIdRole).toInt();
    if (ids.isEmpty())
        if (const std::optional<int> current = currentCatalogId())
            ids << *current;
    try {
        for (int id : std::as_const(ids))
            deleteCatalog(id);
    } catch (const std::exception &error) {
        quorvex::gui::ApplicationHandleException(this, error);
    }
    reload();
    if (m_model->rowCount() > 0)
        m_grid->selectionModel()->setCurrentIndex(m_model->index(0, 0), QItemSelectionModel::ClearAndSelect |
                                                                            QItemSelectionModel::Rows);
    updateActionStates();
}

// Deletes every catalog in the model one by one under a wait window with progress. The cancel
// state is checked before each catalog. An exception ends the loop and is shown, and the list is
// reloaded either way.
void TEventMultiAlertsForm::Clear()
{
    if (m_model->rowCount() == 0 || !quorvex::gui::ZulConfirmDlg(tr("Delete all Records?"), tr("Delete")))
        return;
    quorvex::gui::WaitOptions wait;
    wait.caption = QStringLiteral("Deleting Alert Catalogs");
    wait.heading = QStringLiteral("Deleting Events for all Alert Catalogs");
    wait.note = QStringLiteral("This may take several minutes");
    wait.cancelEnabled = false;
    wait.progressVisible = true;
    wait.disableOthers = true;
    wait.animation = quorvex::gui::kAnimationDelete;
    try {
        quorvex::gui::TZulWaitAVIForm::ShowWait(wait);
        // The guard hides the wait window on every exit, including an exception, so the error
        // dialog opens after the wait window has gone.
        auto hide = qScopeGuard([] { quorvex::gui::TZulWaitAVIForm::HideWait(); });
        const QList<int> ids = catalogIds();
        const int total = int(ids.size());
        int deleted = 0;
        for (int id : ids) {
            if (quorvex::gui::TZulWaitAVIForm::Cancelled())
                break;
            deleteCatalog(id);
            ++deleted;
            // Percentage of catalogs done, rounded: with 3 catalogs the bar shows 33, 67 and then
            // 100.
            quorvex::gui::TZulWaitAVIForm::SetProgress(int(std::lround(100.0 * deleted / total)));
            // The wait window paints between the catalogs.
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        }
    } catch (const std::exception &error) {
        quorvex::gui::ApplicationHandleException(this, error);
    }
    reload();
    updateActionStates();
}

bool TEventMultiAlertsForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_grid && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Plain means no modifier other than the keypad flag, so the keypad Enter counts and
        // Ctrl+Enter or Shift+Delete go to the grid.
        const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        if (plain && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            Open();
            return true;
        }
        if (plain && key->key() == Qt::Key_Delete) {
            Delete();
            return true;
        }
        // Escape closes the window with any modifier held.
        if (key->key() == Qt::Key_Escape) {
            close();
            return true;
        }
    }
    return TZulBaseForm::eventFilter(watched, event);
}

void TEventMultiAlertsForm::keyPressEvent(QKeyEvent *event)
{
    // Escape pressed elsewhere in the window closes it too.
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    TZulBaseForm::keyPressEvent(event);
}

} // namespace quorvex::alerts::gui
