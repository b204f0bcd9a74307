// TLiveUpdate: the "&Live Update" menu of the main window and what its two commands start.
//
// "&Check For Updates - Current Version <running version>" starts a check on a thread of its own
// and returns at once; its end is shown as one of the update events. When a newer version is
// offered the user is asked; on Yes the package is downloaded with a progress window (Cancel
// aborts it), verified and installed, again on a thread, and the end is shown. "&Connection
// Settings" shows the settings window, which is made once with the menu.
//
// Ownership: a child of the main window; it owns the updater and the settings window. Thread
// safety: GUI thread only; the workers see a copy of the updater's setup and report through
// queued calls, each carrying the number of the request it answers, so a late answer of an
// earlier request is dropped.
#pragma once

#include "liveupdate/AutoUpgrader.h"

#include <QObject>
#include <QPointer>
#include <atomic>
#include <memory>

class QAction;
class QMenu;
class QWidget;

namespace quorvex::liveupdate::gui {

class TMachineLiveUpdateSettings;

class TLiveUpdate : public QObject
{
    Q_OBJECT
public:
    // Fills the menu and makes the settings window, both owned by window.
    TLiveUpdate(QMenu *menu, QWidget *window);
    ~TLiveUpdate() override;

    TAutoUpgrader &upgrader() { return m_upgrader; }
    TMachineLiveUpdateSettings *settingsWindow() const { return m_settings; }
    QAction *checkAction() const { return m_check; }
    QAction *settingsAction() const { return m_connectionSettings; }

    // The settings window's ApplySettings (the end of the program's start calls it).
    void ApplySettings();
    // The menu's two commands.
    void CheckForUpdates();
    void ShowConnectionSettings();
    // Whether a check or an upgrade is going on.
    bool busy() const { return m_busy; }

Q_SIGNALS:
    // A check or an upgrade has ended and its event has been shown.
    void finished(quorvex::liveupdate::TUpdateEvent event);

public:
    // The answers of the workers (GUI thread).
    void checked(quint64 request, const TUpdateOutcome &outcome);
    void upgraded(quint64 request, const TUpdateOutcome &outcome);
    void progressed(quint64 request, qint64 done, qint64 total);

private:
    void showEvent(const TUpdateOutcome &outcome);
    void end(TUpdateEvent event);

    QWidget *m_window;
    TAutoUpgrader m_upgrader;
    TMachineLiveUpdateSettings *m_settings = nullptr;
    QAction *m_check = nullptr;
    QAction *m_connectionSettings = nullptr;
    quint64 m_request = 0;
    bool m_busy = false;
    std::shared_ptr<std::atomic_bool> m_cancel;
};

} // namespace quorvex::liveupdate::gui
