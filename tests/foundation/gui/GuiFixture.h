// Helpers of the window tests: a private home folder (Settings.ini, Data) and per-user settings
// folder for the whole test program, error texts caught instead of shown, screenshots on request.
#pragma once

#include "foundation/gui/BaseForms.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QLayout>
#include <QPixmap>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace guitest {

// Points QUORVEX_HOME and the per-user settings at a temporary folder; call before QApplication.
inline QTemporaryDir &privateHome()
{
    static QTemporaryDir home;
    qputenv("QUORVEX_HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toLocal8Bit());
    return home;
}

// Collects what the application's error handler would show.
class CaughtErrors
{
public:
    CaughtErrors()
    {
        quorvex::gui::setApplicationExceptionHandler(
            [this](QWidget *, const QString &text) { m_texts << text; });
    }
    ~CaughtErrors() { quorvex::gui::setApplicationExceptionHandler({}); }
    CaughtErrors(const CaughtErrors &) = delete;
    CaughtErrors &operator=(const CaughtErrors &) = delete;
    const QStringList &texts() const { return m_texts; }

private:
    QStringList m_texts;
};

// With QUORVEX_SCREENSHOTS set to a folder, saves the widget there as <name>.png.
inline void screenshot(QWidget &widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("QUORVEX_SCREENSHOTS");
    if (folder.isEmpty())
        return;
    if (widget.layout())
        widget.layout()->activate();
    QCoreApplication::processEvents();
    widget.grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

// Runs fn on the modal dialog as soon as one is shown (for windows without a shown hook).
inline void onModal(std::function<void(QDialog *)> fn, int tries = 2000)
{
    QTimer::singleShot(0, qApp, [fn, tries] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (dialog && dialog->isVisible())
            fn(dialog);
        else if (tries > 0)
            onModal(fn, tries - 1);
    });
}

} // namespace guitest
