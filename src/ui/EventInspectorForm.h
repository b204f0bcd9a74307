// The read-only views of one event row: TEventInspectorForm ("Event Inspector") for the event list
// windows and TMainEventInspectorForm for the main window's event view, which has no computer
// row. The row is a copy of the grid's record (field name → value, the event list's columns:
// MachineName, EventLogName, GeneratedDate, GeneratedTime, EventID, EventType, EventCategory,
// SourceName, ComputerSource, UserSID, Message); the event type is shown as its text and the
// message in a box 60 pixels high with a scroll bar. OK is hidden; "&Close" and Esc close.
//
// Ownership and thread safety: made and destroyed by Execute; the record is copied. GUI thread
// only.
#pragma once

#include "foundation/gui/Inspector.h"

#include <QVariantMap>

namespace quorvex::ui {

class TEventInspectorForm : public gui::TZulBaseInspectorForm
{
    Q_OBJECT
public:
    TEventInspectorForm(QWidget *owner, const QVariantMap &record);

    // Shows the record modally; true exactly when closed with OK (which is hidden, so never).
    static bool Execute(QWidget *owner, const QVariantMap &record);

protected:
    TEventInspectorForm(QWidget *owner, const QVariantMap &record, bool machineRow,
                        const QString &explanation);
};

class TMainEventInspectorForm : public TEventInspectorForm
{
    Q_OBJECT
public:
    TMainEventInspectorForm(QWidget *owner, const QVariantMap &record);

    static bool Execute(QWidget *owner, const QVariantMap &record);
};

} // namespace quorvex::ui
