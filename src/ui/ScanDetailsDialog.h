// ScanDetailsDialog: what the last scan did, in full: its summary ("12 computers: 10 read, …") and
// one line for each computer or log that was not read completely, with the reason. Reached from
// the "Details..." button beside the status bar's message pane; the lines can be copied.
//
// Ownership: created on the stack by Execute (or a test). Thread safety: GUI thread only.
#pragma once

#include "foundation/gui/BaseForms.h"

#include <QStringList>

class QPlainTextEdit;

namespace quorvex::ui {

class ScanDetailsDialog : public gui::TZulBaseDialogForm
{
    Q_OBJECT
public:
    ScanDetailsDialog(QWidget *owner, const QString &summary, const QStringList &problems);

    static void Execute(QWidget *owner, const QString &summary, const QStringList &problems);
    // Runs once a dialog is shown (tests look at it and close it).
    static void setShownHook(std::function<void(ScanDetailsDialog &)> hook);

    QPlainTextEdit *problemList() const { return m_list; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QPlainTextEdit *m_list;
};

} // namespace quorvex::ui
