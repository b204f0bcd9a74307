// TSavedForm: keeps a window's size, position and state between runs in "Settings.ini" beside the
// program (the home folder), one set of keys per screen resolution, so a placement chosen on one
// monitor is never forced onto another. Keys are <SavedName><width>x<height>Left/Top/Width/Height/
// State in the section Section; State is 0 normal, 1 minimised, 2 maximised, and the rectangle
// saved is always the window's normal (restored) one.
//
// Ownership and thread safety: a child object of the window it places (which must be a window);
// used on the GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <functional>

class QWidget;

namespace quorvex::gui {

class TSavedForm : public QObject
{
    Q_OBJECT
public:
    enum SavedArg {
        saState = 0x1,
        saPosition = 0x2,
        saSize = 0x4,
    };
    Q_DECLARE_FLAGS(SavedArgs, SavedArg)

    // owner must be a QWidget; anything else raises "TSavedForm: owner is not a TForm".
    explicit TSavedForm(QObject *owner);

    bool AutoLoad = true;
    SavedArgs Saved = SavedArgs(saState | saPosition | saSize);
    QString IniFile = QStringLiteral("Settings.ini");
    QString Section = QStringLiteral("Dialog_Positions");
    QString SavedName; // the owner's object name when empty
    bool CenterForm = false;

    // The owner calls this once its controls are built and before it is shown: loads the placement
    // when AutoLoad is set.
    void ownerLoaded();

    // Both raise "TSavedForm: folder for ini file does not exist" when the folder of the ini file is
    // missing; missing keys keep the window's current values.
    void LoadPlacement();
    void SavePlacement();

    // The ini file (home folder + IniFile) and the key prefix for the current screen.
    QString iniFilePath() const;
    QString keyPrefix() const;

    // Where the screen size comes from; the owner's screen by default. Tests give fixed sizes.
    void setScreenSizeSource(std::function<QSize()> source) { m_screenSize = std::move(source); }

private:
    QSize screenSize() const;
    QString checkedIniPath() const;

    QPointer<QWidget> m_owner;
    std::function<QSize()> m_screenSize;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(TSavedForm::SavedArgs)

} // namespace quorvex::gui
