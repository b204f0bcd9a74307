/*
 * Shows a QueryDiagram's lines as rows of a QTableWidget and reports each cell change as an
 * edited(line, field, text) signal, without changing any diagram itself. fill rebuilds every row
 * from the diagram with signals blocked, so only user edits reach itemChanged. It also records the
 * column texts that ChoiceDelegate later offers through choices. The row after the last line is a
 * blank add row. m_lines, set by fill, is what keyPressEvent and showMenu use to keep remove and
 * move requests off that row.
 */
#include "ui/querybuilder/CriteriaGrid.h"

#include "ui/querybuilder/QuerySql.h"

#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QSignalBlocker>
#include <QStyledItemDelegate>

namespace quorvex::ui {

namespace {

// Background of a condition's values cell when hasCompleteCondition says the line still lacks its
// operands.
const QColor kMissingValueColor(255, 220, 220);

// Cells with a fixed set of texts are edited with a drop-down list.
class ChoiceDelegate : public QStyledItemDelegate
{
public:
    explicit ChoiceDelegate(CriteriaGrid *grid)
        : QStyledItemDelegate(grid)
        , m_grid(grid)
    {}

    // A field with choices gets a combo box holding exactly those texts; a field with none, such
    // as Alias or Values, falls back to the default line editor.
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override
    {
        const QStringList texts = m_grid->choices(index.column());
        if (texts.isEmpty())
            return QStyledItemDelegate::createEditor(parent, option, index);
        auto *box = new QComboBox(parent);
        box->addItems(texts);
        box->setMaxVisibleItems(20);
        // A choice is taken as soon as it is made.
        QObject::connect(box, &QComboBox::activated, box, [this, box] {
            // The delegate methods are const, so the pointer is cast to emit its signals;
            // commitData then closeEditor ends the edit at once, without waiting for focus to
            // leave the box.
            auto *self = const_cast<ChoiceDelegate *>(this);
            Q_EMIT self->commitData(box);
            Q_EMIT self->closeEditor(box);
        });
        return box;
    }

    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        // findText returns -1 when the cell's text is not among the choices; clamping that to 0
        // selects the first entry, which is the empty text for every field but And/Or.
        if (auto *box = qobject_cast<QComboBox *>(editor))
            box->setCurrentIndex(std::max(0, int(box->findText(index.data().toString()))));
        else
            QStyledItemDelegate::setEditorData(editor, index);
    }

    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override
    {
        // Writing back only a changed text means a reopened and closed editor raises no
        // itemChanged, and so sends no edited signal.
        if (auto *box = qobject_cast<QComboBox *>(editor)) {
            if (box->currentText() != index.data().toString())
                model->setData(index, box->currentText());
        } else {
            QStyledItemDelegate::setModelData(editor, model, index);
        }
    }

private:
    CriteriaGrid *m_grid;
};

// Every grid cell is built here; leaving out ItemIsEditable makes a cell read-only, so the edit
// triggers do nothing on it.
QTableWidgetItem *cell(const QString &text, bool editable)
{
    auto *item = new QTableWidgetItem(text);
    item->setFlags(editable ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable
                            : Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

} // namespace

// The column count comes from FieldCount, so the Field enum order must match the order of the
// header labels.
CriteriaGrid::CriteriaGrid(QWidget *parent)
    : QTableWidget(0, FieldCount, parent)
{
    setHorizontalHeaderLabels(
        {tr("Column"), tr("Output"), tr("Alias"), tr("And/Or"), tr("Operator"), tr("Value(s)"), tr("Sort")});
    setItemDelegate(new ChoiceDelegate(this));
    setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::DoubleClicked |
                    QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setContextMenuPolicy(Qt::CustomContextMenu);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);
    horizontalHeader()->setStretchLastSection(false);
    // Only the Values column stretches; the others keep the fixed widths set below.
    horizontalHeader()->setSectionResizeMode(ValuesField, QHeaderView::Stretch);
    setColumnWidth(ColumnField, 200);
    setColumnWidth(OutputField, 56);
    setColumnWidth(AliasField, 120);
    setColumnWidth(ConnectorField, 64);
    setColumnWidth(OperatorField, 110);
    setColumnWidth(SortField, 96);
    // The Output cell has no text, only a check state, so its edit is sent as "1" or "0"; ticking
    // the box changes the item and raises itemChanged just like a typed edit.
    connect(this, &QTableWidget::itemChanged, this, [this](QTableWidgetItem *item) {
        const QString text =
            item->column() == OutputField ? (item->checkState() == Qt::Checked ? "1" : "0") : item->text();
        Q_EMIT edited(item->row(), item->column(), text);
    });
    connect(this, &QWidget::customContextMenuRequested, this, &CriteriaGrid::showMenu);
}

// None maps to the empty text, which is also the Sort column's blank choice, so sortOf turns a
// cleared cell back into None.
QString CriteriaGrid::sortText(SortOrder sort)
{
    switch (sort) {
    case SortOrder::Ascending:
        return tr("Ascending");
    case SortOrder::Descending:
        return tr("Descending");
    case SortOrder::None:
        break;
    }
    return {};
}

// Any text that is not exactly one of the translated names, including the empty one, yields None.
SortOrder CriteriaGrid::sortOf(const QString &text)
{
    if (text == sortText(SortOrder::Ascending))
        return SortOrder::Ascending;
    if (text == sortText(SortOrder::Descending))
        return SortOrder::Descending;
    return SortOrder::None;
}

// m_columnChoices is filled by fill; before the first fill the Column field offers nothing and is
// edited as free text.
QStringList CriteriaGrid::choices(int field) const
{
    switch (field) {
    case ColumnField:
        return m_columnChoices;
    case ConnectorField:
        return {QStringLiteral("AND"), QStringLiteral("OR")};
    case OperatorField: {
        // The leading empty text lets the user clear the operator.
        QStringList texts = {QString()};
        for (const ConditionOperator op : conditionOperators())
            texts << operatorText(op);
        return texts;
    }
    case SortField:
        return {QString(), sortText(SortOrder::Ascending), sortText(SortOrder::Descending)};
    default:
        return {};
    }
}

void CriteriaGrid::fill(const QueryDiagram &diagram)
{
    // Blocking signals keeps setItem and setCheckState from raising itemChanged, which would
    // otherwise send every filled cell back as an edit.
    const QSignalBlocker blocker(this);
    // Choice order: blank, "*", then for each table its own "*" entry followed by its columns, all
    // in columnSql form.
    m_columnChoices = {QString(), QStringLiteral("*")};
    for (const DiagramTable &table : diagram.tables) {
        m_columnChoices << columnSql({table.ref(), QStringLiteral("*")});
        for (const QString &column : table.columns)
            m_columnChoices << columnSql({table.ref(), column});
    }
    m_lines = int(diagram.lines.size());
    // One row per line plus the add row at index m_lines.
    setRowCount(m_lines + 1);
    QStringList rowLabels;
    // firstCondition stays true until the first condition line is seen, and only conditions after
    // it get an editable And/Or cell. Example: lines with operators None, =, < leave rows 1 and 2
    // blank and show AND or OR on row 3.
    bool firstCondition = true;
    for (int row = 0; row < m_lines; ++row) {
        const QueryLine &line = diagram.lines[row];
        rowLabels << QString::number(row + 1);
        // A line is a condition when it has an operator and its column is not isAll.
        const bool condition = line.op != ConditionOperator::None && !line.column.isAll();
        setItem(row, ColumnField, cell(columnSql(line.column), true));
        // The Output cell is checkable but not editable, so a click toggles the box without
        // opening an editor.
        auto *output = cell(QString(), false);
        output->setFlags(output->flags() | Qt::ItemIsUserCheckable);
        output->setCheckState(line.output ? Qt::Checked : Qt::Unchecked);
        setItem(row, OutputField, output);
        // Alias is editable only on an output line whose column is not isAll.
        setItem(row, AliasField, cell(line.alias, line.output && !line.column.isAll()));
        const bool joined = condition && !firstCondition;
        setItem(row, ConnectorField,
                cell(joined ? (line.connector == Connector::Or ? QStringLiteral("OR") : QStringLiteral("AND"))
                            : QString(),
                     joined));
        firstCondition = firstCondition && !condition;
        setItem(row, OperatorField, cell(operatorText(line.op), !line.column.isAll()));
        // Values are editable only when the column is not isAll and operandCount of the operator
        // is non-zero.
        auto *values =
            cell(operandsText(line.op, line.operands), !line.column.isAll() && operandCount(line.op) != 0);
        if (condition && !hasCompleteCondition(line)) {
            values->setBackground(kMissingValueColor);
            // The tooltip follows operandCount: a count of 2 asks for two values joined by AND,
            // and any other count asks for one value.
            values->setToolTip(operandCount(line.op) == 2 ? tr("Type two values joined by AND")
                                                          : tr("Type the value this operator compares with"));
        }
        setItem(row, ValuesField, values);
        setItem(row, SortField, cell(sortText(line.sort), !line.column.isAll()));
    }
    // "+" labels the add row; its Column cell is the only editable one, and a column chosen there
    // is sent with line == m_lines.
    rowLabels << QStringLiteral("+");
    auto *add = cell(QString(), true);
    add->setToolTip(tr("Choose a column to add a line"));
    setItem(m_lines, ColumnField, add);
    for (int field = OutputField; field < FieldCount; ++field)
        setItem(m_lines, field, cell(QString(), false));
    setVerticalHeaderLabels(rowLabels);
}

// Del is taken only outside editing and only on a line row, never on the add row; any other key
// goes to QTableWidget, where AnyKeyPressed may start an edit.
void CriteriaGrid::keyPressEvent(QKeyEvent *event)
{
    // Del on a line removes it (typing into a cell is the editor's, not ours).
    if (event->key() == Qt::Key_Delete && state() != EditingState && currentRow() >= 0 &&
        currentRow() < m_lines) {
        Q_EMIT removeLineAsked(currentRow());
        return;
    }
    QTableWidget::keyPressEvent(event);
}

// rowAt gives -1 below the last row, so clicks there and on the add row show no menu.
void CriteriaGrid::showMenu(QPoint pos)
{
    const int line = rowAt(pos.y());
    if (line < 0 || line >= m_lines)
        return;
    QMenu menu(this);
    QAction *remove = menu.addAction(tr("Remove Line"));
    // The shortcut only shows Del in the menu; the key itself is handled by keyPressEvent.
    remove->setShortcut(QKeySequence::Delete);
    QAction *up = menu.addAction(tr("Move Up"));
    QAction *down = menu.addAction(tr("Move Down"));
    // Up is off for the first line and Down for the last, so moveLineAsked always names a target
    // inside the lines.
    up->setEnabled(line > 0);
    down->setEnabled(line + 1 < m_lines);
    QAction *chosen = menu.exec(viewport()->mapToGlobal(pos));
    if (chosen == remove)
        Q_EMIT removeLineAsked(line);
    else if (chosen == up)
        Q_EMIT moveLineAsked(line, -1);
    else if (chosen == down)
        Q_EMIT moveLineAsked(line, 1);
}

} // namespace quorvex::ui
