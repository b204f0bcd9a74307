/*
 * Loads and saves a window's size, position and state in an ini file, under a key prefix built
 * from the window's name and the current screen size. LoadPlacement applies size, then position,
 * then state. The position falls back to the screen centre when CenterForm is set and no position
 * is stored. SavePlacement writes the normal rectangle and the state. Both open a fresh QSettings
 * on the checked path, so nothing is cached between calls.
 */
#include "foundation/gui/SavedForm.h"

#include "foundation/Exception.h"
#include "store/DatabaseLocation.h"

#include <QDir>
#include <QFileInfo>
#include <QScreen>
#include <QSettings>
#include <QWidget>

namespace quorvex::gui {

namespace {

int stateValue(Qt::WindowStates states)
{
    // Minimised wins over maximised: a window that is both minimised and maximised stores 1.
    if (states & Qt::WindowMinimized)
        return 1;
    if (states & Qt::WindowMaximized)
        return 2;
    return 0;
}

Qt::WindowStates windowStateOf(int value)
{
    switch (value) {
    case 1:
        return Qt::WindowMinimized;
    case 2:
        return Qt::WindowMaximized;
    // Any other stored value, such as 3, gives the normal state.
    default:
        return Qt::WindowNoState;
    }
}

} // namespace

TSavedForm::TSavedForm(QObject *owner)
    : QObject(owner)
    , m_owner(qobject_cast<QWidget *>(owner))
{
    if (!m_owner)
        throw Exception(QStringLiteral("TSavedForm: owner is not a TForm"));
}

void TSavedForm::ownerLoaded()
{
    if (AutoLoad)
        LoadPlacement();
}

QString TSavedForm::iniFilePath() const
{
    return store::homeFolder() + IniFile;
}

QString TSavedForm::checkedIniPath() const
{
    const QString path = iniFilePath();
    if (!QFileInfo(path).absoluteDir().exists())
        throw Exception(QStringLiteral("TSavedForm: folder for ini file does not exist"));
    return path;
}

QSize TSavedForm::screenSize() const
{
    if (m_screenSize)
        return m_screenSize();
    const QScreen *screen = m_owner->screen();
    // With no screen, QSize() is -1x-1, so the keys read "<name>-1x-1...".
    return screen ? screen->size() : QSize();
}

QString TSavedForm::keyPrefix() const
{
    const QSize size = screenSize();
    const QString name = SavedName.isEmpty() ? m_owner->objectName() : SavedName;
    // Example: with SavedName empty, object name "frmMachines" and a 1920x1080 screen, the prefix
    // is "frmMachines1920x1080", and the keys append Left, Top, Width, Height or State.
    return QStringLiteral("%1%2x%3").arg(name).arg(size.width()).arg(size.height());
}

void TSavedForm::LoadPlacement()
{
    QSettings ini(checkedIniPath(), QSettings::IniFormat);
    ini.beginGroup(Section);
    const QString prefix = keyPrefix();
    QWidget &w = *m_owner;
    // Size is loaded first because the centring fallback below uses the loaded width and height.
    if (Saved & saSize) {
        const int width = ini.value(prefix + QLatin1String("Width"), w.width()).toInt();
        const int height = ini.value(prefix + QLatin1String("Height"), w.height()).toInt();
        w.resize(width, height);
    }
    if (Saved & saPosition) {
        // Positions are those of the client area on both sides (the normal rectangle is one), so a
        // window does not creep by its frame at every start.
        QPoint fallback = w.geometry().topLeft();
        if (CenterForm) {
            const QSize screen = screenSize();
            // Example: a 560x380 window on a 1920x1080 screen centres at (680, 350).
            fallback = QPoint((screen.width() - w.width()) / 2, (screen.height() - w.height()) / 2);
        }
        const int top = ini.value(prefix + QLatin1String("Top"), fallback.y()).toInt();
        const int left = ini.value(prefix + QLatin1String("Left"), fallback.x()).toInt();
        w.setGeometry(left, top, w.width(), w.height());
    }
    if (Saved & saState) {
        // State is applied last, over the rectangle just set.
        const int state = ini.value(prefix + QLatin1String("State"), stateValue(w.windowState())).toInt();
        w.setWindowState(windowStateOf(state));
    }
}

void TSavedForm::SavePlacement()
{
    QSettings ini(checkedIniPath(), QSettings::IniFormat);
    ini.beginGroup(Section);
    const QString prefix = keyPrefix();
    // The normal rectangle: a window closed maximised comes back maximised over the size it had.
    const QRect normal = m_owner->normalGeometry();
    // An invalid normal rectangle writes neither position nor size, so earlier keys stay in place;
    // the state is written regardless.
    if ((Saved & saPosition) && normal.isValid()) {
        ini.setValue(prefix + QLatin1String("Left"), normal.left());
        ini.setValue(prefix + QLatin1String("Top"), normal.top());
    }
    if ((Saved & saSize) && normal.isValid()) {
        ini.setValue(prefix + QLatin1String("Width"), normal.width());
        ini.setValue(prefix + QLatin1String("Height"), normal.height());
    }
    if (Saved & saState)
        ini.setValue(prefix + QLatin1String("State"), stateValue(m_owner->windowState()));
    ini.endGroup();
    // Writes the file now rather than leaving it to the QSettings destructor.
    ini.sync();
}

} // namespace quorvex::gui
