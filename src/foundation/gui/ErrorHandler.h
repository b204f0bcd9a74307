// The application error handler: every exception that reaches the message loop is shown in
// the standard error box (its message with a full stop made sure of, the application title as
// caption, OK, the stop icon) and the loop goes on. No other handler sees it.
//
// ZulApplication is the interactive program's application object; its notify() is where an
// exception leaving an event handler or slot is caught. Thread safety: main thread only.
#pragma once

#include <QApplication>
#include <QString>
#include <exception>
#include <functional>

namespace quorvex::gui {

// The text of the error box: the message, with a full stop appended unless it ends with one.
QString errorBoxText(const QString &message);

// Shows the error box for an exception's message (or hands it to the box hook, for tests).
void ShowApplicationError(const QString &message);
// The message of any exception: quorvex::Exception's own text, else what().
QString exceptionMessage(const std::exception &error);
// Test seam: receives (text, caption) in place of showing the box; empty restores the box.
void setErrorBoxHook(std::function<void(const QString &, const QString &)> hook);

class ZulApplication : public QApplication
{
    Q_OBJECT
public:
    ZulApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};

} // namespace quorvex::gui
