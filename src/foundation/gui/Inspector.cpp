#include "foundation/gui/Inspector.h"

#include "foundation/Exception.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace quorvex::gui {

namespace {

constexpr int kRowRole = Qt::UserRole + 1; // index into the rows; -1 on a category
const QColor kCream(255, 251, 240);

bool isPlainEscape(const QKeyEvent *key)
{
    return key->key() == Qt::Key_Escape &&
           (key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)) == 0;
}

class InspectorDelegate : public QStyledItemDelegate
{
public:
    explicit InspectorDelegate(PropertyInspector *inspector)
        : QStyledItemDelegate(inspector)
        , m_inspector(inspector)
    {}

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &,
                          const QModelIndex &index) const override
    {
        const InspectorRow *row = rowAt(index);
        if (!row || row->readOnly || index.column() != 1)
            return nullptr;
        switch (row->editor) {
        case InspectorRow::Editor::Check: {
            auto *check = new QCheckBox(parent);
            check->setAutoFillBackground(true);
            connect(check, &QCheckBox::toggled, this, [this, check] { commitNow(check); });
            return check;
        }
        case InspectorRow::Editor::Spin: {
            auto *spin = new QSpinBox(parent);
            spin->setRange(row->minimum, row->maximum);
            if (auto *edit = spin->findChild<QLineEdit *>())
                installEditContextMenu(edit);
            return spin;
        }
        case InspectorRow::Editor::Lookup: {
            auto *combo = new QComboBox(parent);
            for (const store::LookupItem &item : row->lookup)
                combo->addItem(QString::fromLatin1(item.text), item.id);
            connect(combo, &QComboBox::activated, this, [this, combo] { commitNow(combo); });
            return combo;
        }
        case InspectorRow::Editor::Text:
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
        const QVariant value = m_inspector->table()->value(row->field);
        if (auto *check = qobject_cast<QCheckBox *>(editor)) {
            const QSignalBlocker quiet(check);
            check->setChecked(value.toBool());
        } else if (auto *spin = qobject_cast<QSpinBox *>(editor)) {
            spin->setValue(value.toInt());
        } else if (auto *combo = qobject_cast<QComboBox *>(editor)) {
            combo->setCurrentIndex(combo->findData(value.toInt()));
        } else if (auto *edit = qobject_cast<QLineEdit *>(editor)) {
            edit->setText(value.toString());
        }
    }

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
        if (value == m_inspector->table()->value(row->field))
            return; // merely looking at a value does not start an edit
        try {
            m_inspector->setFieldValue(row->field, value);
        } catch (const std::exception &error) {
            ApplicationHandleException(m_inspector, error);
        }
    }

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress && isPlainEscape(static_cast<QKeyEvent *>(event))) {
            Q_EMIT m_inspector->cancelRequested();
            return true;
        }
        return QStyledItemDelegate::eventFilter(object, event);
    }

private:
    const InspectorRow *rowAt(const QModelIndex &index) const
    {
        const QModelIndex first = index.siblingAtColumn(0);
        const QVariant row = first.data(kRowRole);
        if (!row.isValid() || row.toInt() < 0)
            return nullptr;
        return m_inspector->rowOf(m_inspector->itemFromIndex(first));
    }
    void commitNow(QWidget *editor) const
    {
        Q_EMIT const_cast<InspectorDelegate *>(this)->commitData(editor);
    }

    PropertyInspector *m_inspector;
};

} // namespace

void installEditContextMenu(QLineEdit *edit)
{
    edit->setContextMenuPolicy(Qt::CustomContextMenu);
    auto *redo = new QAction(QObject::tr("&Redo"), edit);
    redo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Y));
    redo->setShortcutContext(Qt::WidgetShortcut);
    QObject::connect(redo, &QAction::triggered, edit, &QLineEdit::redo);
    edit->addAction(redo);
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
        menu.exec(edit->mapToGlobal(at));
    });
}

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
    m_table = table;
    m_rows = rows;
    clear();
    QTreeWidgetItem *category = nullptr;
    for (int i = 0; i < m_rows.size(); ++i) {
        const InspectorRow &row = m_rows[i];
        if (!category || category->text(0) != row.category) {
            category = new QTreeWidgetItem(this, {row.category});
            category->setData(0, kRowRole, -1);
            category->setFirstColumnSpanned(true);
            category->setFlags(Qt::ItemIsEnabled);
            QFont bold = category->font(0);
            bold.setBold(true);
            category->setFont(0, bold);
            category->setBackground(0, kCream);
        }
        auto *item = new QTreeWidgetItem(category, {row.caption});
        item->setData(0, kRowRole, i);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable |
                       (row.readOnly ? Qt::NoItemFlags : Qt::ItemIsEditable));
        item->setBackground(1, palette().brush(row.readOnly ? QPalette::Button : QPalette::Base));
    }
    expandAll();
    reload();
}

void PropertyInspector::reload()
{
    if (!m_table)
        return;
    for (int c = 0; c < topLevelItemCount(); ++c) {
        QTreeWidgetItem *category = topLevelItem(c);
        for (int r = 0; r < category->childCount(); ++r) {
            QTreeWidgetItem *item = category->child(r);
            const InspectorRow &row = m_rows[item->data(0, kRowRole).toInt()];
            item->setText(1, displayText(row, m_table->value(row.field)));
        }
    }
}

const InspectorRow *PropertyInspector::rowOf(const QTreeWidgetItem *item) const
{
    if (!item)
        return nullptr;
    const int index = item->data(0, kRowRole).toInt();
    return index >= 0 && index < m_rows.size() ? &m_rows[index] : nullptr;
}

QTreeWidgetItem *PropertyInspector::itemOf(const QString &field) const
{
    for (int c = 0; c < topLevelItemCount(); ++c) {
        QTreeWidgetItem *category = topLevelItem(c);
        for (int r = 0; r < category->childCount(); ++r) {
            const InspectorRow *row = rowOf(category->child(r));
            if (row && row->field.compare(field, Qt::CaseInsensitive) == 0)
                return category->child(r);
        }
    }
    return nullptr;
}

QString PropertyInspector::displayText(const InspectorRow &row, const QVariant &value) const
{
    if (value.isNull())
        return {};
    switch (row.editor) {
    case InspectorRow::Editor::Check:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case InspectorRow::Editor::Lookup:
        return store::lookupText(row.lookup, value);
    case InspectorRow::Editor::Spin:
    case InspectorRow::Editor::Text:
        break;
    }
    return value.toString();
}

void PropertyInspector::setFieldValue(const QString &field, const QVariant &value)
{
    QTreeWidgetItem *item = itemOf(field);
    const InspectorRow *row = rowOf(item);
    if (!row || !m_table)
        throw Exception(QStringLiteral("No such field in the inspector: %1").arg(field));
    if (row->readOnly)
        throw Exception(QStringLiteral("Field '%1' cannot be modified").arg(row->caption));
    if (m_table->state() == store::Table::State::Browse)
        m_table->edit();
    m_table->setValue(row->field, value);
    item->setText(1, displayText(*row, m_table->value(row->field)));
    Q_EMIT dataChanged();
}

void PropertyInspector::keyPressEvent(QKeyEvent *event)
{
    if (isPlainEscape(event)) {
        event->accept();
        Q_EMIT cancelRequested();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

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

bool TZulBaseInspectorForm::isEditing() const
{
    return m_dataSource && (m_dataSource->state() == store::Table::State::Insert ||
                            m_dataSource->state() == store::Table::State::Edit);
}

void TZulBaseInspectorForm::updateOkState()
{
    btOK()->setEnabled(isEditing());
}

bool TZulBaseInspectorForm::run(bool append)
{
    if (append && m_dataSource) {
        m_dataSource->append();
        m_inspector->reload();
        updateOkState();
    }
    const bool ok = exec() == QDialog::Accepted;
    if (!ok && isEditing())
        m_dataSource->cancel();
    return ok;
}

void TZulBaseInspectorForm::accept()
{
    if (!isEditing())
        return; // an untouched record cannot be confirmed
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
    if (isEditing())
        m_dataSource->cancel();
    TZulBaseDialogForm::reject();
}

} // namespace quorvex::gui
