/*
 * Shows a one-line text box modally and copies the answer into the caller's value only on OK. The
 * test hook is called from a zero-delay timer, so it runs after exec has started its event loop,
 * with the box shown.
 */
#include "foundation/gui/InputQuery.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QTimer>

namespace quorvex::gui {

namespace {

std::function<void(QInputDialog &)> &shownHook()
{
    static std::function<void(QInputDialog &)> hook;
    return hook;
}

} // namespace

bool InputQuery(QWidget *owner, const QString &caption, const QString &prompt, QString &value)
{
    QInputDialog box(owner);
    box.setObjectName(QStringLiteral("InputQuery"));
    box.setWindowTitle(caption);
    box.setLabelText(prompt);
    box.setInputMode(QInputDialog::TextInput);
    box.setTextValue(value);
    if (shownHook())
        QTimer::singleShot(0, &box, [&box] { shownHook()(box); });
    if (box.exec() != QDialog::Accepted)
        return false;
    value = box.textValue();
    return true;
}

void setInputQueryShownHook(std::function<void(QInputDialog &)> hook)
{
    shownHook() = std::move(hook);
}

} // namespace quorvex::gui
