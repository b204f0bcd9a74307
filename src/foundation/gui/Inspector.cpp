/*
 * Shows a record as a two-column tree of caption and value rows, optionally grouped under bold
 * category items. Values are read from an InspectorRecord: TableRecord over a store::Table or
 * ReadOnlyRecord over a map. Edits made in the delegate's editors or in the memo boxes all go
 * through setFieldValue, which writes the record, redisplays the row and emits dataChanged.
 * TZulBaseInspectorForm puts the inspector in a dialog; its OK button is enabled only while the
 * table is in Insert or Edit, accept posts the record and reject or a plain Escape cancels it.
 */
#include "foundation/gui/Inspector.h"

#include "foundation/Exception.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace quorvex::gui {

namespace {

constexpr int kRowRole = Qt::UserRole + 1; // index into the rows; -1 on a category
// Background of the category rows' first column.
const QColor kCream(255, 251, 240);

// Escape with Shift, Ctrl or Alt does not count; other modifiers are not checked.
bool isPlainEscape(const QKeyEvent *key)
{
    return key->key() == Qt::Key_Escape &&
           (key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)) == 0;
}

// Builds the editor for a value cell from its row's editor kind, and moves values between the
// record and that editor, leaving the tree's model out of it.
class InspectorDelegate : public QStyledItemDelegate
{
public:
    explicit InspectorDelegate(PropertyInspector *inspector)
        : QStyledItemDelegate(inspector)
        , m_inspector(inspector)
    {}

    // No editor for category rows, read-only rows, the caption column or memo rows (these have
    // their own box). Text falls through to the plain line edit.
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &,
                          const QModelIndex &index) const override
    {
        const InspectorRow *row = rowAt(index);
        if (!row || row->readOnly || index.column() != 1 || row->editor == InspectorRow::Editor::Memo)
            return nullptr;
        switch (row->editor) {
        case InspectorRow::Editor::Check: {
            auto *check = new QCheckBox(parent);
            // The check box paints its own background, so the cell's "True"/"False" text does not
            // show through it.
            check->setAutoFillBackground(true);
            // A check box commits at once on every toggle, not when the editor closes.
            connect(check, &QCheckBox::toggled, this, [this, check] { commitNow(check); });
            return check;
        }
        case InspectorRow::Editor::Spin: {
            auto *spin = new QSpinBox(parent);
            spin->setRange(row->minimum, row->maximum);
            // The spin box's inner line edit gets the same context menu as the text editors.
            if (auto *edit = spin->findChild<QLineEdit *>())
                installEditContextMenu(edit);
            return spin;
        }
        case InspectorRow::Editor::Lookup: {
            auto *combo = new QComboBox(parent);
            // Each item's id is kept as the entry's data; setEditorData selects by that id.
            for (const store::LookupItem &item : row->lookup)
                combo->addItem(QString::fromLatin1(item.text), item.id);
            connect(combo, &QComboBox::activated, this, [this, combo] { commitNow(combo); });
            return combo;
        }
        case InspectorRow::Editor::Text:
        case InspectorRow::Editor::Memo:
            break;
        }
        auto *edit = new QLineEdit(parent);
        edit->setFrame(false);
        installEditContextMenu(edit);
        return edit;
    }

    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        const InspectorRow *row = rowAt(index);
        if (!row)
            return;
        // The value comes from the record, not from the tree item's text.
        const QVariant value = m_inspector->record()->value(row->field);
        if (auto *check = qobject_cast<QCheckBox *>(editor)) {
            // The signal is blocked, so loading the value does not trigger commitNow and write it
            // back.
            const QSignalBlocker quiet(check);
            check->setChecked(value.toBool());
        } else if (auto *spin = qobject_cast<QSpinBox *>(editor)) {
            spin->setValue(value.toInt());
        } else if (auto *combo = qobject_cast<QComboBox *>(editor)) {
            // An id not in the list gives -1, so nothing is selected.
            combo->setCurrentIndex(combo->findData(value.toInt()));
        } else if (auto *edit = qobject_cast<QLineEdit *>(editor)) {
            edit->setText(value.toString());
        }
    }

    // The model argument is ignored; the value goes to the record through the inspector.
    void setModelData(QWidget *editor, QAbstractItemModel *, const QModelIndex &index) const override
    {
        const InspectorRow *row = rowAt(index);
        if (!row)
            return;
        QVariant value;
        if (auto *check = qobject_cast<QCheckBox *>(editor))
            value = check->isChecked();
        else if (auto *spin = qobject_cast<QSpinBox *>(editor))
            value = spin->value();
        else if (auto *combo = qobject_cast<QComboBox *>(editor))
            value = combo->currentData();
        else if (auto *edit = qobject_cast<QLineEdit *>(editor))
            value = edit->text();
        if (value == m_inspector->record()->value(row->field))
            return; // merely looking at a value does not start an edit
        // A refused write, for example on a read-only row, is reported through
        // ApplicationHandleException and does not leave the delegate call.
        try {
            m_inspector->setFieldValue(row->field, value);
        } catch (const std::exception &error) {
            ApplicationHandleException(m_inspector, error);
        }
    }

protected:
    // A plain Escape inside an editor asks to cancel the whole form rather than just close the
    // editor.
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress && isPlainEscape(static_cast<QKeyEvent *>(event))) {
            Q_EMIT m_inspector->cancelRequested();
            return true;
        }
        return QStyledItemDelegate::eventFilter(object, event);
    }

private:
    // The row index is stored only in column 0, so a value-column index is mapped to its sibling
    // first; categories carry -1 and give null.
    const InspectorRow *rowAt(const QModelIndex &index) const
    {
        const QModelIndex first = index.siblingAtColumn(0);
        const QVariant row = first.data(kRowRole);
        if (!row.isValid() || row.toInt() < 0)
            return nullptr;
        return m_inspector->rowOf(m_inspector->itemFromIndex(first));
    }
    // Lambdas in createEditor capture a const this, and commitData is a non-const signal, hence
    // the cast.
    void commitNow(QWidget *editor) const
    {
        Q_EMIT const_cast<InspectorDelegate *>(this)->commitData(editor);
    }

    PropertyInspector *m_inspector;
};

} // namespace

// The first write puts a browsing table into Edit; Insert or Edit tables are written directly.
// That state change is what isEditing sees, so OK is enabled.
void TableRecord::setValue(const QString &field, const QVariant &value)
{
    if (m_table.state() == store::Table::State::Browse)
        m_table.edit();
    m_table.setValue(field, value);
}

// An exact key match wins; otherwise the first key equal ignoring case. A missing field gives an
// invalid QVariant, which displayText shows as empty.
QVariant ReadOnlyRecord::value(const QString &field) const
{
    const auto exact = m_values.constFind(field);
    if (exact != m_values.constEnd())
        return *exact;
    for (auto it = m_values.constBegin(); it != m_values.constEnd(); ++it)
        if (it.key().compare(field, Qt::CaseInsensitive) == 0)
            return it.value();
    return {};
}

// Every write throws, naming the field.
void ReadOnlyRecord::setValue(const QString &field, const QVariant &)
{
    throw Exception(QStringLiteral("Field '%1' cannot be modified").arg(field));
}

// Replaces the line edit's own context menu with one built again on each request, with each action
// enabled to match the current text, selection and read-only state. A Redo action on Ctrl+Y is
// added to the widget.
void installEditContextMenu(QLineEdit *edit)
{
    edit->setContextMenuPolicy(Qt::CustomContextMenu);
    auto *redo = new QAction(QObject::tr("&Redo"), edit);
    redo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Y));
    redo->setShortcutContext(Qt::WidgetShortcut);
    QObject::connect(redo, &QAction::triggered, edit, &QLineEdit::redo);
    edit->addAction(redo);
    // The edit is the connection's context, so the handler goes away with the edit.
    QObject::connect(edit, &QWidget::customContextMenuRequested, edit, [edit](const QPoint &at) {
        QMenu menu(edit);
        const bool writable = !edit->isReadOnly();
        const bool selected = edit->hasSelectedText();
        auto add = [&menu](const QString &text, QKeySequence key, bool enabled, auto slot) {
            QAction *action = menu.addAction(text, slot);
            action->setShortcut(key);
            action->setEnabled(enabled);
        };
        add(QObject::tr("&Undo"), QKeySequence(Qt::CTRL | Qt::Key_Z), writable && edit->isUndoAvailable(),
            [edit] { edit->undo(); });
        menu.addSeparator();
        add(QObject::tr("Cu&t"), QKeySequence(Qt::CTRL | Qt::Key_X), writable && selected,
            [edit] { edit->cut(); });
        add(QObject::tr("&Copy"), QKeySequence(Qt::CTRL | Qt::Key_C), selected, [edit] { edit->copy(); });
        add(QObject::tr("&Paste"), QKeySequence(Qt::CTRL | Qt::Key_V), writable, [edit] { edit->paste(); });
        add(QObject::tr("&Delete"), QKeySequence(Qt::Key_Delete), writable && selected,
            [edit] { edit->del(); });
        menu.addSeparator();
        add(QObject::tr("Select &All"), QKeySequence(Qt::CTRL | Qt::Key_A), !edit->text().isEmpty(),
            [edit] { edit->selectAll(); });
        // The menu blocks at the clicked point and its actions go with it when the handler
        // returns.
        menu.exec(edit->mapToGlobal(at));
    });
}

// AllEditTriggers lets any trigger open an editor; the caption column starts at 150 pixels and the
// value column takes the rest.
PropertyInspector::PropertyInspector(QWidget *parent)
    : QTreeWidget(parent)
{
    setObjectName(QStringLiteral("Inspector"));
    setColumnCount(2);
    setHeaderHidden(true);
    setRootIsDecorated(true);
    setAlternatingRowColors(false);
    setUniformRowHeights(true);
    setEditTriggers(QAbstractItemView::AllEditTriggers);
    setItemDelegate(new InspectorDelegate(this));
    header()->setSectionResizeMode(0, QHeaderView::Interactive);
    header()->setStretchLastSection(true);
    setColumnWidth(0, 150);
}

void PropertyInspector::setRows(store::Table *table, const QList<InspectorRow> &rows)
{
    // A null table gives no record, so rows are built but reload fills no values.
    setRecord(table ? std::make_unique<TableRecord>(*table) : nullptr, rows);
}

void PropertyInspector::setRecord(std::unique_ptr<InspectorRecord> record, QList<InspectorRow> rows)
{
    clear(); // before the record goes: the items' text boxes go with them
    m_record = std::move(record);
    // A read-only record marks every row read-only on this copy of the list, so no editors or memo
    // writes are offered.
    if (m_record && m_record->isReadOnly())
        for (InspectorRow &row : rows)
            row.readOnly = true;
    m_rows = std::move(rows);
    bool memo = false;
    QTreeWidgetItem *category = nullptr;
    for (int i = 0; i < m_rows.size(); ++i) {
        const InspectorRow &row = m_rows[i];
        // Only a change of category opens a new category item. With A, A, B, A there are three
        // category items. With A, "", A, the second A row joins the first A item, since an empty
        // category leaves the last item in place.
        if (!row.category.isEmpty() && (!category || category->text(0) != row.category)) {
            category = new QTreeWidgetItem(this, {row.category});
            category->setData(0, kRowRole, -1);
            category->setFirstColumnSpanned(true);
            category->setFlags(Qt::ItemIsEnabled);
            QFont bold = category->font(0);
            bold.setBold(true);
            category->setFont(0, bold);
            category->setBackground(0, kCream);
        }
        auto *item = row.category.isEmpty() ? new QTreeWidgetItem(this, {row.caption})
                                            : new QTreeWidgetItem(category, {row.caption});
        item->setData(0, kRowRole, i);
        // Memo rows are never editable as tree items; their QPlainTextEdit does the editing.
        const bool editable = !row.readOnly && row.editor != InspectorRow::Editor::Memo;
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable |
                       (editable ? Qt::ItemIsEditable : Qt::NoItemFlags));
        // Read-only value cells take the Button colour, editable ones the Base colour; memo boxes
        // take the same brush.
        const QBrush cell = palette().brush(row.readOnly ? QPalette::Button : QPalette::Base);
        item->setBackground(1, cell);
        if (row.editor == InspectorRow::Editor::Memo) {
            memo = true;
            addMemoBox(item, row, cell);
        }
    }
    // Memo rows are row.height tall, so uniform row heights are kept only when there are none.
    setUniformRowHeights(!memo);
    // The expand decoration appears only when at least one category item exists.
    setRootIsDecorated(category != nullptr);
    expandAll();
    reload();
}

// Embeds a QPlainTextEdit in the value column; the tree owns it once setItemWidget is called. An
// editable box writes the record on every text change, not on leaving the box.
void PropertyInspector::addMemoBox(QTreeWidgetItem *item, const InspectorRow &row, const QBrush &cell)
{
    auto *box = new QPlainTextEdit;
    box->setObjectName(row.field);
    box->setReadOnly(row.readOnly);
    box->setFixedHeight(row.height);
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box->setFrameShape(QFrame::NoFrame);
    QPalette colours = box->palette();
    colours.setBrush(QPalette::Base, cell);
    box->setPalette(colours);
    item->setSizeHint(1, QSize(0, row.height));
    setItemWidget(item, 1, box);
    if (row.readOnly)
        return;
    const QString field = row.field;
    connect(box, &QPlainTextEdit::textChanged, this, [this, box, field] {
        try {
            setFieldValue(field, box->toPlainText());
        } catch (const std::exception &error) {
            ApplicationHandleException(this, error);
        }
    });
}

// Lists every row item in display order. A top-level item is included only if it has a row (not a
// category); every child of a top-level item is a row. Only two levels are walked.
QList<QTreeWidgetItem *> PropertyInspector::rowItems() const
{
    QList<QTreeWidgetItem *> items;
    for (int t = 0; t < topLevelItemCount(); ++t) {
        QTreeWidgetItem *top = topLevelItem(t);
        if (rowOf(top))
            items << top;
        for (int c = 0; c < top->childCount(); ++c)
            items << top->child(c);
    }
    return items;
}

// Non-memo rows show their text in column 1.
void PropertyInspector::showValue(QTreeWidgetItem *item, const InspectorRow &row)
{
    const QString text = displayText(row, m_record->value(row.field));
    auto *box = qobject_cast<QPlainTextEdit *>(itemWidget(item, 1));
    if (!box) {
        item->setText(1, text);
        return;
    }
    // A memo box is reset only when its text differs; after each keystroke setFieldValue
    // redisplays the same text, and setPlainText would otherwise move the cursor.
    if (box->toPlainText() != text) {
        const QSignalBlocker quiet(box); // showing a value is not an edit
        box->setPlainText(text);
    }
}

// Without a record nothing is shown or changed.
void PropertyInspector::reload()
{
    if (!m_record)
        return;
    for (QTreeWidgetItem *item : rowItems())
        showValue(item, *rowOf(item));
}

store::Table *PropertyInspector::table() const
{
    // Only a TableRecord has a table; a read-only record gives null.
    const auto *record = dynamic_cast<const TableRecord *>(m_record.get());
    return record ? &record->table() : nullptr;
}

const InspectorRow *PropertyInspector::rowOf(const QTreeWidgetItem *item) const
{
    if (!item)
        return nullptr;
    const int index = item->data(0, kRowRole).toInt();
    // Category items (-1) and indexes outside the row list both give null.
    return index >= 0 && index < m_rows.size() ? &m_rows[index] : nullptr;
}

// The first row whose field matches ignoring case, or null.
QTreeWidgetItem *PropertyInspector::itemOf(const QString &field) const
{
    for (QTreeWidgetItem *item : rowItems())
        if (rowOf(item)->field.compare(field, Qt::CaseInsensitive) == 0)
            return item;
    return nullptr;
}

// A null value shows as empty before any format is applied. A row's own format comes next;
// otherwise, for example, Check true gives "True" and Lookup shows the text of the matching id.
QString PropertyInspector::displayText(const InspectorRow &row, const QVariant &value) const
{
    if (value.isNull())
        return {};
    if (row.format)
        return row.format(value);
    switch (row.editor) {
    case InspectorRow::Editor::Check:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case InspectorRow::Editor::Lookup:
        return store::lookupText(row.lookup, value);
    case InspectorRow::Editor::Spin:
    case InspectorRow::Editor::Text:
    case InspectorRow::Editor::Memo:
        break;
    }
    return value.toString();
}

// What the user sees for a field, read from the memo box or the cell; an unknown field gives an
// empty string.
QString PropertyInspector::shownText(const QString &field) const
{
    QTreeWidgetItem *item = itemOf(field);
    if (!item)
        return {};
    if (auto *box = qobject_cast<QPlainTextEdit *>(itemWidget(item, 1)))
        return box->toPlainText();
    return item->text(1);
}

// Throws for an unknown field, for a missing record and for a read-only row. The write uses the
// row's own spelling of the field, not the caller's, then redisplays the row and emits
// dataChanged, which the form uses to re-evaluate OK.
void PropertyInspector::setFieldValue(const QString &field, const QVariant &value)
{
    QTreeWidgetItem *item = itemOf(field);
    const InspectorRow *row = rowOf(item);
    if (!row || !m_record)
        throw Exception(QStringLiteral("No such field in the inspector: %1").arg(field));
    if (row->readOnly)
        throw Exception(QStringLiteral("Field '%1' cannot be modified").arg(row->caption));
    m_record->setValue(row->field, value);
    showValue(item, *row);
    Q_EMIT dataChanged();
}

void PropertyInspector::keyPressEvent(QKeyEvent *event)
{
    // A plain Escape in the tree, with no editor open, cancels the form; other keys keep their
    // tree behaviour.
    if (isPlainEscape(event)) {
        event->accept();
        Q_EMIT cancelRequested();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

// The inspector fills the client area with no margins. OK follows the editing state and starts
// disabled, since there is no data source yet.
TZulBaseInspectorForm::TZulBaseInspectorForm(QWidget *owner)
    : TZulBaseDialogForm(owner)
    , m_inspector(new PropertyInspector(this))
{
    clientLayout()->setContentsMargins(0, 0, 0, 0);
    clientLayout()->addWidget(m_inspector);
    connect(m_inspector, &PropertyInspector::dataChanged, this, &TZulBaseInspectorForm::updateOkState);
    connect(m_inspector, &PropertyInspector::cancelRequested, this, &TZulBaseInspectorForm::reject);
    updateOkState();
}

void TZulBaseInspectorForm::setDataSource(store::Table *table, const QList<InspectorRow> &rows)
{
    m_dataSource = table;
    m_inspector->setRows(table, rows);
    updateOkState();
}

// With no table, isEditing stays false, so a form showing a read-only record can never be
// confirmed.
void TZulBaseInspectorForm::setRecord(const QVariantMap &values, const QList<InspectorRow> &rows)
{
    m_dataSource = nullptr;
    m_inspector->setRecord(std::make_unique<ReadOnlyRecord>(values), rows);
    updateOkState();
}

bool TZulBaseInspectorForm::isEditing() const
{
    // Only Insert and Edit count; a missing table or a browsing table does not.
    return m_dataSource && (m_dataSource->state() == store::Table::State::Insert ||
                            m_dataSource->state() == store::Table::State::Edit);
}

void TZulBaseInspectorForm::updateOkState()
{
    btOK()->setEnabled(isEditing());
}

// With append, a new record is started in Insert, redisplayed, and OK is enabled before the dialog
// opens. When the dialog ends without OK, an edit still open is cancelled.
bool TZulBaseInspectorForm::run(bool append)
{
    if (append && m_dataSource) {
        m_dataSource->append();
        m_inspector->reload();
        updateOkState();
    }
    const bool ok = exec() == QDialog::Accepted;
    // reject has already cancelled its own edit, so isEditing is false here and no second cancel
    // is made.
    if (!ok && isEditing())
        m_dataSource->cancel();
    return ok;
}

void TZulBaseInspectorForm::accept()
{
    if (!isEditing())
        return; // an untouched record cannot be confirmed
    // If post throws, the error is shown and the dialog stays open with the record still being
    // edited.
    try {
        m_dataSource->post();
    } catch (const std::exception &error) {
        ApplicationHandleException(this, error);
        return;
    }
    TZulBaseDialogForm::accept();
}

void TZulBaseInspectorForm::reject()
{
    // Any pending insert or edit is cancelled before the dialog closes.
    if (isEditing())
        m_dataSource->cancel();
    TZulBaseDialogForm::reject();
}

} // namespace quorvex::gui
