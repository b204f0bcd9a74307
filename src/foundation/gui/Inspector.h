// The record inspector: a property grid of ours over the current row of a store table (rows
// grouped by category, check/spin/lookup/text editors, read-only rows painted in the button-face
// colour), and TZulBaseInspectorForm, the dialog that shows one record in it with OK/Cancel.
// Editing a value puts the table into its edit state and writes the value into the table's edit
// buffer; only OK posts it, through the table's own row rules.
//
// Ownership and thread safety: the inspector does not own the table, which must outlive it (the
// dialog's subclass owns or borrows it). GUI thread only.
#pragma once

#include "foundation/gui/BaseForms.h"
#include "store/SessionDM.h"
#include "store/Table.h"

#include <QList>
#include <QTreeWidget>

class QLineEdit;

namespace quorvex::gui {

struct InspectorRow
{
    enum class Editor {
        Text,
        Check,
        Spin,
        Lookup,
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
};

// The editor context menu: "&Undo", "Cu&t", "&Copy", "&Paste", "&Delete", "Select &All", with
// their shortcuts, plus "&Redo" (Ctrl+Y) as a shortcut only.
void installEditContextMenu(QLineEdit *edit);

class PropertyInspector : public QTreeWidget
{
    Q_OBJECT
public:
    explicit PropertyInspector(QWidget *parent = nullptr);

    void setRows(store::Table *table, const QList<InspectorRow> &rows);
    // Shows the values of the table's current row (or edit buffer) again.
    void reload();

    store::Table *table() const { return m_table; }
    const InspectorRow *rowOf(const QTreeWidgetItem *item) const;
    QTreeWidgetItem *itemOf(const QString &field) const;

    // The text a row shows for a value (lookup text, "True"/"False").
    QString displayText(const InspectorRow &row, const QVariant &value) const;
    // Writes a value into the table (entering its edit state first) and shows it. A failure
    // (a read-only row, a table without a row) raises.
    void setFieldValue(const QString &field, const QVariant &value);

Q_SIGNALS:
    void dataChanged();
    // Esc without modifiers in the inspector or one of its editors.
    void cancelRequested();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    store::Table *m_table = nullptr;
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
