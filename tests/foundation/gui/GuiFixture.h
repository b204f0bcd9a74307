// Helpers of the window tests: a private home folder (Settings.ini, Data) and per-user settings
// folder for the whole test program, error texts caught instead of shown, screenshots on request.
#pragma once

#include "foundation/gui/BaseForms.h"

#include <QCoreApplication>
#include <QDir>
#include <QLayout>
#include <QPixmap>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>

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

// Machines.LastScanResult (why the last scan did not read a computer), which a schema revision of
// the store brings: added to a test database that does not have it yet.
inline void ensureLastScanResult(QSqlDatabase db)
{
    if (!db.record(QStringLiteral("Machines")).contains(QStringLiteral("LastScanResult")))
        QSqlQuery(db).exec(QStringLiteral("ALTER TABLE Machines ADD COLUMN LastScanResult TEXT"));
}

} // namespace guitest
