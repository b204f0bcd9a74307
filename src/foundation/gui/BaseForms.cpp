/*
 * Implements the shared base windows. The first ZulFormCore made while none is registered becomes
 * the application's main window and creates the per-user QSettings from RegIni_Path; every later
 * window shares that object. After each showing, AfterShow is queued to run later. The dialog and
 * grid classes build their layouts in their constructors. TableRowsModel copies a store table's
 * rows into memory, each row's key values first. TZulBaseGridForm drives the table through that
 * model: moving the grid's current row moves the table by key, and insert, edit and delete go
 * through the virtual EditRecord and ConfirmDelete. Failures go to ApplicationHandleException, and
 * closing first posts any pending insert or edit.
 */
#include "foundation/gui/BaseForms.h"

#include "foundation/Exception.h"
#include "foundation/gui/ErrorHandler.h"
#include "foundation/gui/MessageDlg.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>

namespace quorvex::gui {

// Read only while no main form is registered, that is, when the first window (or the first one
// after the main window is gone) is constructed.
QString RegIni_Path;

namespace {

// A function-local static, so it exists before any caller whatever order other files initialise
// their statics in; it stays empty until setApplicationExceptionHandler stores a handler.
std::function<void(QWidget *, const QString &)> &exceptionHandler()
{
    static std::function<void(QWidget *, const QString &)> handler;
    return handler;
}

// The main window's core; cleared when that window goes.
ZulFormCore *&mainForm()
{
    static ZulFormCore *form = nullptr;
    return form;
}

// Kept beside mainForm because the core holds its window only as a private reference, and
// applicationMainForm must hand out the QWidget; both are set and cleared together.
QWidget *&mainWindow()
{
    static QWidget *window = nullptr;
    return window;
}

std::shared_ptr<QSettings> newUserPrefs()
{
    // Checked before a settings object exists, so the exception leaves the constructor of the
    // first window and no preferences are created.
    if (RegIni_Path.isEmpty())
        throw Exception(QStringLiteral("You need to Assign the value of RegIni_Path in the project file"));
    // The registry key RegIni_Path\<title> of the current user becomes the user's settings file of
    // that organisation and application.
    QString organisation = RegIni_Path;
    // Backslashes become slashes and trailing ones are dropped, so "Software\Quorvex\" becomes the
    // organisation "Software/Quorvex".
    organisation.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (organisation.endsWith(QLatin1Char('/')))
        organisation.chop(1);
    // IniFormat with UserScope gives a per-user INI file named by organisation and by the
    // application name set on QCoreApplication at this moment.
    return std::make_shared<QSettings>(QSettings::IniFormat, QSettings::UserScope, organisation,
                                       QCoreApplication::applicationName());
}

} // namespace

// A command's failure goes to the application's error handler: the standard error box, or what a
// test installed in its place.
void ApplicationHandleException(QWidget *window, const std::exception &error)
{
    // The text is built once, so an installed handler and the default box get the same message.
    const QString text = exceptionMessage(error);
    // An empty std::function tests false, so installing an empty function falls back to
    // ShowApplicationError.
    if (exceptionHandler()) {
        exceptionHandler()(window, text);
        return;
    }
    ShowApplicationError(text);
}

void setApplicationExceptionHandler(std::function<void(QWidget *, const QString &)> handler)
{
    exceptionHandler() = std::move(handler);
}

ZulFormCore::ZulFormCore(QWidget &window)
    : m_window(window)
{
    // Later windows share the main form's QSettings through the shared_ptr, so it lives until the
    // last window holding it is destroyed.
    if (ZulFormCore *main = mainForm()) {
        m_userPrefs = main->m_userPrefs;
    } else {
        // If this throws, mainForm stays null and the next window constructed tries again.
        m_userPrefs = newUserPrefs();
        mainForm() = this;
        mainWindow() = &window;
    }
}

ZulFormCore::~ZulFormCore()
{
    // Only the registered core clears the registration; the next window built afterwards becomes
    // the main form and creates a fresh settings object.
    if (mainForm() == this) {
        mainForm() = nullptr;
        mainWindow() = nullptr;
    }
}

QWidget *ZulFormCore::applicationMainForm()
{
    // Null before the first base window exists and after the main window's core is destroyed.
    return mainWindow();
}

void ZulFormCore::scheduleAfterShow()
{
    // Queued, so the start work sees a painted window and the events of its showing handled; a
    // window destroyed meanwhile drops the call with its context, and one destroyed by an event
    // handled here (a wait window its work closes at once) is not called either.
    QMetaObject::invokeMethod(
        &m_window,
        [this] {
            // The QPointer must track the QWidget, not this core, because only a QObject can be
            // tracked; it turns null if processEvents runs a handler that deletes the window.
            const QPointer<QWidget> alive(&m_window);
            QCoreApplication::processEvents();
            if (alive)
                AfterShow();
        },
        Qt::QueuedConnection);
}

TZulBaseForm::TZulBaseForm(QWidget *parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
    , ZulFormCore(static_cast<QWidget &>(*this))
{}

TZulBaseForm::~TZulBaseForm() = default;

void TZulBaseForm::showEvent(QShowEvent *event)
{
    // The base handler runs first; every show event queues AfterShow again, so hiding and showing
    // the window calls it once more.
    QDialog::showEvent(event);
    scheduleAfterShow();
}

ZulMainWindow::ZulMainWindow(QWidget *parent, Qt::WindowFlags flags)
    : QMainWindow(parent, flags)
    , ZulFormCore(static_cast<QWidget &>(*this))
{}

ZulMainWindow::~ZulMainWindow() = default;

void ZulMainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    scheduleAfterShow();
}

TZulBaseWndParentOwnerForm::TZulBaseWndParentOwnerForm(QWidget *owner)
    : TZulBaseForm(owner, owner ? Qt::Dialog : Qt::Window)
{}

HeaderBand::HeaderBand(QWidget *parent)
    : QWidget(parent)
    , m_top(new QLabel(this))
    , m_bottom(new QLabel(this))
{
    setObjectName(QStringLiteral("pnlTop"));
    // A fixed 57 pixels keeps the band's height whatever the dialog's size; the white palette with
    // autoFillBackground paints it white in any style.
    setFixedHeight(57);
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    white.setColor(QPalette::WindowText, Qt::black);
    setPalette(white);

    m_top->setObjectName(QStringLiteral("lblTop"));
    QFont bold = m_top->font();
    bold.setBold(true);
    bold.setPixelSize(16);
    m_top->setFont(bold);
    m_bottom->setObjectName(QStringLiteral("lblBottom"));

    auto *picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("imgTop"));
    // The picture is a standard style icon at 24x24, centred vertically at the right edge by the
    // row below.
    picture->setPixmap(style()->standardIcon(QStyle::SP_FileDialogDetailedView).pixmap(24, 24));
    picture->setFixedSize(24, 24);

    auto *texts = new QVBoxLayout;
    texts->setContentsMargins(13, 10, 0, 6);
    texts->setSpacing(4);
    texts->addWidget(m_top);
    auto *indented = new QHBoxLayout;
    indented->setContentsMargins(8, 0, 0, 0);
    indented->addWidget(m_bottom, 1);
    texts->addLayout(indented);
    texts->addStretch();

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 10, 0);
    row->addLayout(texts, 1);
    row->addWidget(picture, 0, Qt::AlignVCenter);
}

void HeaderBand::setTexts(const QString &top, const QString &bottom)
{
    m_top->setText(top);
    m_bottom->setText(bottom);
}

TZulBaseDialogForm::TZulBaseDialogForm(QWidget *owner)
    : TZulBaseWndParentOwnerForm(owner)
    , m_header(new HeaderBand(this))
    , m_client(new QVBoxLayout(new QWidget(this)))
    , m_ok(new QPushButton(tr("OK"), this))
    , m_cancel(new QPushButton(tr("Cancel"), this))
{
    // A dialog border with the system menu only: no minimise or maximise.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    // setWindowFlags above replaces the flags the base constructor chose; this is the starting
    // size the client area grows from.
    resize(410, 274);

    m_ok->setObjectName(QStringLiteral("btOK"));
    m_cancel->setObjectName(QStringLiteral("btCancel"));
    for (QPushButton *button : {m_ok, m_cancel})
        button->setFixedSize(75, 22);
    // As the default button, OK takes Enter; accept and reject end exec with Accepted or Rejected,
    // which Execute compares.
    m_ok->setDefault(true);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);

    auto *bottom = new QWidget(this);
    bottom->setObjectName(QStringLiteral("pnlBottom"));
    bottom->setFixedHeight(41);
    auto *buttons = new QHBoxLayout(bottom);
    buttons->setContentsMargins(8, 0, 8, 0);
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);

    // The client widget exists only as the parent of m_client, so it is reached through
    // parentWidget when added to the frame.
    m_client->setContentsMargins(8, 8, 8, 0);
    auto *frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->setSpacing(0);
    frame->addWidget(m_header);
    auto *headerLine = new QFrame(this);
    headerLine->setFrameShape(QFrame::HLine);
    headerLine->setFrameShadow(QFrame::Sunken);
    frame->addWidget(headerLine);
    frame->addWidget(m_client->parentWidget(), 1); // takes the spare height, so the bands keep theirs
    frame->addWidget(line);
    frame->addWidget(bottom);
}

void TZulBaseDialogForm::setHeader(const QString &caption, const QString &top, const QString &bottom)
{
    setWindowTitle(caption);
    m_header->setTexts(top, bottom);
}

namespace {

// Without a declared primary key, every field of the definition forms the key, in definition
// order.
QStringList keyFieldsOf(const store::Table &table)
{
    const QStringList key = table.definition().primaryKey;
    if (!key.isEmpty())
        return key;
    QStringList all;
    for (const store::FieldDef &field : table.definition().fields)
        all << field.name;
    return all;
}

// Values follow the order of fields and come from the table's current row; key lists are compared
// whole, so every caller must use the same field order.
QVariantList keyValues(const store::Table &table, const QStringList &fields)
{
    QVariantList values;
    for (const QString &field : fields)
        values << table.value(field);
    return values;
}

} // namespace

TableRowsModel::TableRowsModel(store::Table &table, const QStringList &fields, QObject *parent)
    : QAbstractTableModel(parent)
    , m_table(table)
    , m_fields(fields)
{}

void TableRowsModel::reload()
{
    // The current key is saved first because first and next move the table's cursor; locate
    // afterwards puts the table back on that row.
    const QStringList keyFields = keyFieldsOf(m_table);
    const QVariantList current = m_table.hasRow() ? keyValues(m_table, keyFields) : QVariantList();
    // Resetting the model makes attached views drop their selection and reread every row.
    beginResetModel();
    m_rows.clear();
    for (bool more = m_table.first(); more; more = m_table.next()) {
        // The key values go into column 0 as one QVariant holding a list, so keyOf and rowOfKey
        // handle whole keys: key field Id with value 7 stores QVariant(QVariantList{7}).
        QVariantList row{QVariant(keyValues(m_table, keyFields))};
        for (const QString &field : m_fields)
            row << m_table.value(field);
        m_rows << row;
    }
    endResetModel();
    // An empty list means the table had no row before the reload, so there is nothing to return
    // to.
    if (!current.isEmpty())
        m_table.locate(keyFields, current);
}

QVariant TableRowsModel::keyOf(int row) const
{
    // Out-of-range rows, -1 included, give an invalid QVariant, whose toList is empty.
    return row >= 0 && row < m_rows.size() ? m_rows[row].first() : QVariant();
}

int TableRowsModel::rowOfKey(const QVariant &key) const
{
    // A linear scan over the loaded rows, comparing whole key lists.
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].first() == key)
            return i;
    return -1;
}

int TableRowsModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: only the invisible root has children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int TableRowsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_fields.size());
}

QVariant TableRowsModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid())
        return {};
    // Stored entry 0 is the key, so view column c reads stored entry c + 1.
    return m_rows[index.row()][index.column() + 1];
}

QVariant TableRowsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Horizontal headers show the field names as given; other headers and roles keep Qt's default
    // numbering.
    if (role == Qt::DisplayRole && orientation == Qt::Horizontal && section < m_fields.size())
        return m_fields[section];
    return QAbstractTableModel::headerData(section, orientation, role);
}

TZulBaseGridForm::TZulBaseGridForm(QWidget *parent)
    : TZulBaseForm(parent, Qt::Window)
    , aiDataSetInsert(new QAction(tr("&Insert"), this))
    , aiDataSetEdit(new QAction(tr("&Edit"), this))
    , aiDataSetDelete(new QAction(tr("&Delete"), this))
    , m_header(new HeaderBand(this))
    , m_grid(new QTableView(this))
{
    // Starts at 556x359 centred on the primary screen's available area; without a screen the
    // default position stays.
    resize(556, 359);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    aiDataSetInsert->setObjectName(QStringLiteral("aiDataSetInsert"));
    aiDataSetInsert->setToolTip(tr("Insert a Record [INS]"));
    aiDataSetInsert->setIcon(style()->standardIcon(QStyle::SP_FileIcon));
    aiDataSetEdit->setObjectName(QStringLiteral("aiDataSetEdit"));
    aiDataSetEdit->setToolTip(tr("Edit selection [ENTER]"));
    aiDataSetEdit->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    aiDataSetDelete->setObjectName(QStringLiteral("aiDataSetDelete"));
    aiDataSetDelete->setToolTip(tr("Delete selection [DEL]"));
    aiDataSetDelete->setIcon(style()->standardIcon(QStyle::SP_TrashIcon));
    // These actions also back the toolbar, the context menu and the key filter, so the enabled
    // state set by updateActionStates governs all of them.
    connect(aiDataSetInsert, &QAction::triggered, this, &TZulBaseGridForm::Insert);
    connect(aiDataSetEdit, &QAction::triggered, this, &TZulBaseGridForm::Edit);
    connect(aiDataSetDelete, &QAction::triggered, this, &TZulBaseGridForm::Delete);

    auto *tools = new QToolBar(this);
    tools->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    tools->addActions({aiDataSetInsert, aiDataSetEdit, aiDataSetDelete});

    m_grid->setObjectName(QStringLiteral("Grid"));
    // Whole-row, multi-row selection is what deleteSelection reads; cells are never edited in
    // place, only through EditRecord.
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->horizontalHeader()->setStretchLastSection(true);
    m_grid->verticalHeader()->hide();
    m_grid->setContextMenuPolicy(Qt::CustomContextMenu);
    // The filter sees Enter, Insert and Delete on the grid before QTableView handles them.
    m_grid->installEventFilter(this);
    // On an empty table a double-click does nothing; otherwise it edits the table's current
    // record, which selecting the row has already moved it to.
    connect(m_grid, &QTableView::doubleClicked, this, [this] {
        if (m_dataSource && !m_dataSource->isEmpty())
            Edit();
    });
    connect(m_grid, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        // The menu lives on the stack and exec blocks until it closes; disabled actions appear
        // greyed.
        QMenu menu(this);
        menu.addActions({aiDataSetInsert, aiDataSetEdit});
        menu.addSeparator();
        menu.addAction(aiDataSetDelete);
        menu.exec(m_grid->viewport()->mapToGlobal(at));
    });

    auto *ok = new QPushButton(tr("OK"), this);
    ok->setObjectName(QStringLiteral("btOK"));
    ok->setFixedSize(75, 22);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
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
    // No data source yet, so all three actions start disabled.
    updateActionStates();
}

void TZulBaseGridForm::setDataSource(store::Table *table, const QStringList &fields)
{
    // table must not be null: it is dereferenced at once.
    m_dataSource = table;
    if (!m_dataSource->isOpen())
        m_dataSource->open();
    m_model = std::make_unique<TableRowsModel>(*m_dataSource, fields);
    m_grid->setModel(m_model.get());
    m_model->reload();
    // Moving the grid's current row moves the table to that row's key only in Browse state; during
    // an insert or edit the table's record is left alone.
    connect(m_grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) {
                if (current.isValid() && m_dataSource->state() == store::Table::State::Browse)
                    m_dataSource->locate(keyFieldsOf(*m_dataSource), m_model->keyOf(current.row()).toList());
            });
    // Selects the grid row of the table's current record, so grid and table start on the same row.
    if (m_dataSource->hasRow())
        selectKey(keyValues(*m_dataSource, keyFieldsOf(*m_dataSource)));
    updateActionStates();
}

void TZulBaseGridForm::updateActionStates()
{
    // Insert needs an open table, Edit needs rows and Browse state, and Delete needs rows only.
    const bool open = m_dataSource && m_dataSource->isOpen();
    const bool rows = open && !m_dataSource->isEmpty();
    aiDataSetInsert->setEnabled(open);
    aiDataSetEdit->setEnabled(rows && m_dataSource->state() == store::Table::State::Browse);
    aiDataSetDelete->setEnabled(rows);
}

bool TZulBaseGridForm::EditRecord(bool, int)
{
    // The base version reports no saved change, so Insert and Edit skip the reload; an override
    // supplies the dialog.
    return false;
}

bool TZulBaseGridForm::ConfirmDelete()
{
    return ZulConfirmDlg(tr("Continue deleting selected Record(s)?"), tr("Delete Record(s)!"));
}

void TZulBaseGridForm::selectKey(const QVariant &key)
{
    // Without a model, or for a key not loaded, the selection stays as it is.
    const int row = m_model ? m_model->rowOfKey(key) : -1;
    if (row < 0)
        return;
    const QModelIndex index = m_model->index(row, 0);
    // Setting the current index fires currentRowChanged, which in Browse state locates the table
    // on this key.
    m_grid->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                         QItemSelectionModel::Rows);
}

void TZulBaseGridForm::Insert()
{
    if (!m_dataSource)
        return;
    try {
        // After a saved insert the table sits on the new record; reload keeps it there, so its key
        // selects the new grid row.
        if (EditRecord(true, -1)) {
            m_model->reload();
            selectKey(keyValues(*m_dataSource, keyFieldsOf(*m_dataSource)));
        }
    } catch (const std::exception &error) {
        ApplicationHandleException(this, error);
    }
    // Runs after success and after failure alike, so the actions match the table's state either
    // way.
    updateActionStates();
}

void TZulBaseGridForm::Edit()
{
    if (!m_dataSource)
        return;
    try {
        // reload rereads every row and returns the table to the edited record by its key.
        if (EditRecord(false, -1))
            m_model->reload();
    } catch (const std::exception &error) {
        ApplicationHandleException(this, error);
    }
    updateActionStates();
}

void TZulBaseGridForm::Delete()
{
    // With nothing to delete, or when the user declines, nothing changes and the actions are not
    // updated.
    if (!m_dataSource || m_dataSource->isEmpty() || !ConfirmDelete())
        return;
    try {
        deleteSelection();
    } catch (const std::exception &error) {
        ApplicationHandleException(this, error);
    }
    updateActionStates();
}

void TZulBaseGridForm::deleteSelection()
{
    const QStringList keyFields = keyFieldsOf(*m_dataSource);
    // Saved before any remove so the table can return to this row when it survives.
    const QVariant current =
        m_dataSource->hasRow() ? QVariant(keyValues(*m_dataSource, keyFields)) : QVariant();
    QVariantList keys;
    // Keys come from the model, which still holds the rows as loaded, before any remove moves the
    // table.
    for (const QModelIndex &row : m_grid->selectionModel()->selectedRows())
        keys << m_model->keyOf(row.row());
    // Without a selection, only the table's current row is deleted.
    if (keys.isEmpty() && current.isValid())
        keys << current;
    m_grid->clearSelection();
    for (const QVariant &key : std::as_const(keys))
        if (m_dataSource->locate(keyFields, key.toList())) // a row gone meanwhile is skipped
            m_dataSource->remove();
    // Returns the table to the former current row; reload below keeps it there when it still
    // exists.
    if (current.isValid())
        m_dataSource->locate(keyFields, current.toList());
    m_model->reload();
    // Selects the surviving current row so grid and table agree again.
    if (m_dataSource->hasRow())
        selectKey(keyValues(*m_dataSource, keyFields));
}

bool TZulBaseGridForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_grid && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // The keypad modifier is ignored, so keypad Enter, Ins and Del count as plain keys; with
        // Shift, Ctrl or Alt the key passes on to the grid.
        const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        if (plain && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            if (m_dataSource && !m_dataSource->isEmpty())
                Edit();
            // Consumed even when nothing is done, so the grid never sees these keys.
            return true;
        }
        if (plain && key->key() == Qt::Key_Insert) {
            if (aiDataSetInsert->isEnabled())
                Insert();
            return true;
        }
        if (plain && key->key() == Qt::Key_Delete) {
            if (aiDataSetDelete->isEnabled())
                Delete();
            return true;
        }
    }
    return TZulBaseForm::eventFilter(watched, event);
}

void TZulBaseGridForm::keyPressEvent(QKeyEvent *event)
{
    // Escape calls close instead of QDialog's reject, so it passes through closeEvent and its
    // posting check.
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    TZulBaseForm::keyPressEvent(event);
}

// True when nothing is pending; in Insert or Edit state it posts, and a failed post is reported
// and returns false so the window stays open.
bool TZulBaseGridForm::checkBrowse()
{
    if (!m_dataSource)
        return true;
    const auto state = m_dataSource->state();
    if (state != store::Table::State::Insert && state != store::Table::State::Edit)
        return true;
    try {
        m_dataSource->post();
        return true;
    } catch (const std::exception &error) {
        ApplicationHandleException(this, error);
        return false;
    }
}

void TZulBaseGridForm::closeEvent(QCloseEvent *event)
{
    if (!checkBrowse()) {
        event->ignore();
        return;
    }
    TZulBaseForm::closeEvent(event);
}

void TZulBaseGridForm::done(int result)
{
    // accept, reject and the OK button all end here; a failed post keeps the dialog open and exec
    // running.
    if (checkBrowse())
        TZulBaseForm::done(result);
}

} // namespace quorvex::gui
