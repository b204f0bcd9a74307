/*
 * Turns any exception that escapes event handling into an error box and keeps the event loop
 * running. notify wraps the normal dispatch; exceptionMessage picks the text, errorBoxText adds
 * the full stop and ShowApplicationError shows the box. A hook set through setErrorBoxHook
 * replaces the box while it is non-empty.
 */
#include "foundation/gui/ErrorHandler.h"

#include "foundation/Exception.h"
#include "foundation/gui/MessageDlg.h"

#include <QMessageBox>

namespace quorvex::gui {

namespace {

std::function<void(const QString &, const QString &)> &boxHook()
{
    // A function-local static, so the hook exists before first use; an empty function means the
    // real box is shown.
    static std::function<void(const QString &, const QString &)> hook;
    return hook;
}

} // namespace

QString errorBoxText(const QString &message)
{
    // "Disk full" becomes "Disk full."; a message that already ends in a full stop is left as it
    // is.
    return message.endsWith(QLatin1Char('.')) ? message : message + QLatin1Char('.');
}

QString exceptionMessage(const std::exception &error)
{
    if (const auto *own = dynamic_cast<const quorvex::Exception *>(&error))
        return own->message();
    // what() is decoded as local 8-bit text.
    return QString::fromLocal8Bit(error.what());
}

void setErrorBoxHook(std::function<void(const QString &, const QString &)> hook)
{
    boxHook() = std::move(hook);
}

void ShowApplicationError(const QString &message)
{
    const QString text = errorBoxText(message);
    const QString caption = applicationTitle();
    if (boxHook()) {
        boxHook()(text, caption);
        return;
    }
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, QApplication::activeWindow());
    // The box is parented to the active window, if there is one, and blocks until OK is pressed.
    box.exec();
}

ZulApplication::ZulApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{}

bool ZulApplication::notify(QObject *receiver, QEvent *event)
{
    // Qt cannot carry an exception through its event loop; catching it here is the one place
    // where a failed command can be reported while the program goes on.
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &error) {
        ShowApplicationError(exceptionMessage(error));
    } catch (...) {
        ShowApplicationError(QStringLiteral("Unknown error"));
    }
    // The failed event counts as not handled.
    return false;
}

} // namespace quorvex::gui
