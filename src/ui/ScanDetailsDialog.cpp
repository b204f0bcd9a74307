/*
 * Builds a modal dialog with the last run's summary in its header and the problem lines in a
 * read-only list that does not wrap, each with its own text when its input is empty. Execute shows
 * such a dialog and discards it when it closes. A process-wide hook, when set, is called after
 * each dialog has been shown.
 */
#include "ui/ScanDetailsDialog.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvex::ui {

namespace {

std::function<void(ScanDetailsDialog &)> &shownHook()
{
    // A function-local static: one hook for the whole process, replaced by each setShownHook call;
    // an empty function turns it off.
    static std::function<void(ScanDetailsDialog &)> hook;
    return hook;
}

} // namespace

ScanDetailsDialog::ScanDetailsDialog(QWidget *owner, const QString &summary, const QStringList &problems)
    : gui::TZulBaseDialogForm(owner)
    , m_list(new QPlainTextEdit(this))
{
    setObjectName(QStringLiteral("ScanDetailsForm"));
    setHeader(tr("Scan Summary"), tr("Scan Summary"),
              summary.isEmpty() ? tr("No scan has ended yet.") : summary);
    header()->lblBottom()->setWordWrap(true);
    header()->lblBottom()->setToolTip(summary);
    auto *caption = new QLabel(tr("Not read completely:"), this);
    m_list->setObjectName(QStringLiteral("memProblems"));
    m_list->setReadOnly(true);
    m_list->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_list->setPlainText(problems.isEmpty() ? tr("Every computer was read completely.")
                                            : problems.join(u'\n'));
    caption->setBuddy(m_list);
    clientLayout()->addWidget(caption);
    clientLayout()->addWidget(m_list, 1);
    btCancel()->hide();
    resize(560, 360);
}

void ScanDetailsDialog::Execute(QWidget *owner, const QString &summary, const QStringList &problems)
{
    ScanDetailsDialog dialog(owner, summary, problems);
    dialog.exec();
}

void ScanDetailsDialog::setShownHook(std::function<void(ScanDetailsDialog &)> hook)
{
    shownHook() = std::move(hook);
}

void ScanDetailsDialog::showEvent(QShowEvent *event)
{
    gui::TZulBaseDialogForm::showEvent(event);
    // The call is queued, so the hook runs when the event loop inside exec() reaches it, after
    // showing has finished, and it may close the dialog.
    if (shownHook())
        QMetaObject::invokeMethod(
            this, [this] { shownHook()(*this); }, Qt::QueuedConnection);
}

} // namespace quorvex::ui
