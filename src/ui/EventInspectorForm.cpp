/*
 * Builds the read-only inspector's row list and two dialogs that share one constructor. machineRow
 * chooses the object name and whether the MachineName row is shown; the explanation line comes
 * from each caller. Each Execute runs a dialog on the stack and returns the result of run(false).
 */
#include "ui/EventInspectorForm.h"

#include "acquisition/EventRecordReader.h"

#include <QPushButton>

namespace quorvex::ui {

namespace {

// Rows follow the order of fields. EventType is shown as the text returned by EventTypeName for
// its integer value, and Message gets a memo editor 60 pixels high.
QList<gui::InspectorRow> eventRows(bool machineRow)
{
    using Row = gui::InspectorRow;
    QList<Row> rows;
    const char *const fields[] = {"MachineName",    "EventLogName", "GeneratedDate", "GeneratedTime",
                                  "EventID",        "EventType",    "EventCategory", "SourceName",
                                  "ComputerSource", "UserSID",      "Message"};
    for (const char *field : fields) {
        Row row({}, QLatin1String(field), QLatin1String(field), Row::Editor::Text, true);
        // The row is built first and then skipped, which leaves ten rows for the main-window
        // variant.
        if (row.field == QLatin1String("MachineName") && !machineRow)
            continue;
        if (row.field == QLatin1String("EventType"))
            row.format = [](const QVariant &value) { return acquisition::EventTypeName(value.toInt()); };
        if (row.field == QLatin1String("Message")) {
            row.editor = Row::Editor::Memo;
            row.height = 60;
        }
        rows.append(row);
    }
    return rows;
}

} // namespace

TEventInspectorForm::TEventInspectorForm(QWidget *owner, const QVariantMap &record)
    : TEventInspectorForm(owner, record, true, tr("Inspet your eventlog data."))
{}

TEventInspectorForm::TEventInspectorForm(QWidget *owner, const QVariantMap &record, bool machineRow,
                                         const QString &explanation)
    : gui::TZulBaseInspectorForm(owner)
{
    setObjectName(machineRow ? QStringLiteral("EventInspectorForm")
                             : QStringLiteral("MainEventInspectorForm"));
    setHeader(tr("Event Inspector"), tr("Event Inspector"), explanation);
    setRecord(record, eventRows(machineRow));
    // OK is hidden, and the renamed Cancel button becomes the default, so Enter also closes the
    // dialog.
    btOK()->hide();
    btCancel()->setText(tr("&Close"));
    btCancel()->setDefault(true);
    resize(460, 400);
}

bool TEventInspectorForm::Execute(QWidget *owner, const QVariantMap &record)
{
    TEventInspectorForm dialog(owner, record);
    return dialog.run(false);
}

TMainEventInspectorForm::TMainEventInspectorForm(QWidget *owner, const QVariantMap &record)
    : TEventInspectorForm(owner, record, false, tr("Inspection of event items."))
{}

bool TMainEventInspectorForm::Execute(QWidget *owner, const QVariantMap &record)
{
    TMainEventInspectorForm dialog(owner, record);
    return dialog.run(false);
}

} // namespace quorvex::ui
