// The record inspector: a property grid of ours over one record (rows grouped by category, or
// flat when a row has no category; check/spin/lookup/text editors, memo rows of a fixed height
// with a scroll bar, read-only rows painted in the button-face colour), and
// TZulBaseInspectorForm, the dialog that shows one record in it with OK/Cancel.
//
// The record is an InspectorRecord: the current row of a store table, where editing a value puts
// the table into its edit state and writes the value into the table's edit buffer (only OK posts
// it, through the table's own row rules); or a read-only record of field values (a grid row),
// whose rows are all read-only.
//
// Ownership and thread safety: the inspector owns its InspectorRecord; a table record does not own
// its table, which must outlive it (the dialog's subclass owns or borrows it). GUI thread only.
#pragma once

#include "foundation/gui/BaseForms.h"
#include "store/SessionDM.h"
#include "store/Table.h"

#include <QList>
#include <QTreeWidget>
#include <QVariantMap>
#include <functional>
#include <memory>

class QLineEdit;

namespace quorvex::gui {

struct InspectorRow
{
    enum class Editor {
        Text,
        Check,
        Spin,
        Lookup,
        Memo, // a text box of `height` pixels with a vertical scroll bar
    };
    InspectorRow(QString category_, QString field_, QString caption_, Editor editor_ = Editor::Text,
                 bool readOnly_ = false)
        : category(std::move(category_))
        , field(std::move(field_))
        , caption(std::move(caption_))
        , editor(editor_)
        , readOnly(readOnly_)
    {}

    QString category;
    QString field;
    QString caption;
    Editor editor = Editor::Text;
    bool readOnly = false;
    int minimum = 0; // spin range
    int maximum = 0x7fffffff;
    QList<store::LookupItem> lookup; // the choices of a lookup row
    int height = 60;                 // of a memo row, in pixels
    // The text the row shows for a non-null value; unset: the editor's own text.
    std::function<QString(const QVariant &)> format;
};

// The record an inspector shows.
class InspectorRecord
{
public:
    virtual ~InspectorRecord() = default;
    virtual QVariant value(const QString &field) const = 0;
    // Writes a value, entering the edit state first; raises when the record cannot take it.
    virtual void setValue(const QString &field, const QVariant &value) = 0;
    // Whether every row must be read-only.
    virtual bool isReadOnly() const = 0;
};

// The current row (or edit buffer) of a store table.
class TableRecord : public InspectorRecord
{
public:
    explicit TableRecord(store::Table &table)
        : m_table(table)
    {}
    QVariant value(const QString &field) const override { return m_table.value(field); }
    void setValue(const QString &field, const QVariant &value) override;
    bool isReadOnly() const override { return false; }
    store::Table &table() const { return m_table; }

private:
    store::Table &m_table;
};

// A copy of a row's values by field name (matched without regard to case), never written.
class ReadOnlyRecord : public InspectorRecord
{
public:
    explicit ReadOnlyRecord(QVariantMap values)
        : m_values(std::move(values))
    {}
    QVariant value(const QString &field) const override;
    void setValue(const QString &field, const QVariant &value) override;
    bool isReadOnly() const override { return true; }

private:
    QVariantMap m_values;
};

// The editor context menu: "&Undo", "Cu&t", "&Copy", "&Paste", "&Delete", "Select &All", with
// their shortcuts, plus "&Redo" (Ctrl+Y) as a shortcut only.
void installEditContextMenu(QLineEdit *edit);

class PropertyInspector : public QTreeWidget
{
    Q_OBJECT
public:
    explicit PropertyInspector(QWidget *parent = nullptr);

    // The table's current row (null: none).
    void setRows(store::Table *table, const QList<InspectorRow> &rows);
    // Any record (null: none); a read-only record makes every row read-only.
    void setRecord(std::unique_ptr<InspectorRecord> record, QList<InspectorRow> rows);
    // Shows the values of the record again.
    void reload();

    InspectorRecord *record() const { return m_record.get(); }
    // The table of a table record; null otherwise.
    store::Table *table() const;
    const InspectorRow *rowOf(const QTreeWidgetItem *item) const;
    QTreeWidgetItem *itemOf(const QString &field) const;

    // The text a row shows for a value (lookup text, "True"/"False").
    QString displayText(const InspectorRow &row, const QVariant &value) const;
    // The text a field's row shows now (a memo row's text box included); empty without the row.
    QString shownText(const QString &field) const;
    // Writes a value into the record (a table enters its edit state first) and shows it. A failure
    // (a read-only row, a table without a row) raises.
    void setFieldValue(const QString &field, const QVariant &value);

Q_SIGNALS:
    void dataChanged();
    // Esc without modifiers in the inspector or one of its editors.
    void cancelRequested();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    // Every item that shows a row, categories left out.
    QList<QTreeWidgetItem *> rowItems() const;
    void showValue(QTreeWidgetItem *item, const InspectorRow &row);
    void addMemoBox(QTreeWidgetItem *item, const InspectorRow &row, const QBrush &cell);

    std::unique_ptr<InspectorRecord> m_record;
    QList<InspectorRow> m_rows;
};

class TZulBaseInspectorForm : public TZulBaseDialogForm
{
    Q_OBJECT
public:
    explicit TZulBaseInspectorForm(QWidget *owner = nullptr);

    PropertyInspector *Inspector() const { return m_inspector; }
    store::Table *DataSource() const { return m_dataSource; }
    void setDataSource(store::Table *table, const QList<InspectorRow> &rows);
    // Shows a read-only record instead of a table's row: OK stays disabled.
    void setRecord(const QVariantMap &values, const QList<InspectorRow> &rows);

    // Creates Dialog, appends a record to its data set when append is set, shows it modally and
    // cancels the pending change unless it closed with OK; true exactly when it did.
    template <typename Dialog, typename... Args>
    static bool Execute(QWidget *owner, bool append, Args &&...args)
    {
        Dialog dialog(owner, std::forward<Args>(args)...);
        return dialog.run(append);
    }

    // The body of Execute for a dialog already made.
    bool run(bool append);

public Q_SLOTS:
    // Posts a pending change and closes with OK; a failing post is reported and the dialog stays.
    void accept() override;
    // Drops the pending change and closes with cancel.
    void reject() override;

private:
    void updateOkState();
    bool isEditing() const;

    PropertyInspector *m_inspector;
    store::Table *m_dataSource = nullptr;
};

} // namespace quorvex::gui
