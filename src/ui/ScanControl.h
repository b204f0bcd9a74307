// ScanControl: the main window's scans. It starts every scan through a ScanRun (one at a time),
// keeps the busy state (a run going on, or the busy marker while an update collects its
// computers), shows the run's progress and step texts in the status bar, handles its end (the
// timer that started it re-armed, the error or the run's summary in the message pane, the
// problems one click away, the run's alerts mailed and shown), stops it (Terminate - Normal asks, Terminate -
// Hard abandons), and runs the two automatic timers, which start their scans only while nothing else runs.
//
// Before a scan the user started, with no event log active, it asks whether to activate logs
// first (a remembered answer): such a scan would only list computers.
//
// The window keeps its frame: it applies the busy state to its menus and buttons (busyChanged),
// and rebuilds its tree when a run has ended (runEnded).
//
// Ownership and thread safety: a child of the main window; borrows the session and the status
// bar panes, which outlive it. Runs are its children until their end has been handled; a run
// still going on when it is destroyed is asked to stop and awaited. GUI thread only.
#pragma once

#include "acquisition/ScanRun.h"
#include "alerts/AlertCatalogs.h"
#include "ui/AutoTimers.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

class QAbstractButton;
class QLabel;
class QProgressBar;
class QSettings;
class QTimer;
class QWidget;

namespace quorvex::gui {
class TCustomDrawStatusPane;
}
namespace quorvex::store {
class TSessionDM;
}

namespace quorvex::ui {

class ScanControl : public QObject
{
    Q_OBJECT
public:
    // The status bar panes it writes into; details opens the last run's summary and problems.
    struct Panes
    {
        gui::TCustomDrawStatusPane *message = nullptr;
        QProgressBar *progress = nullptr;
        QLabel *autoFetchGlyph = nullptr;
        QLabel *autoUpdateGlyph = nullptr;
        QAbstractButton *details = nullptr;
    };

    // window: the main window (its per-user preferences keep the remembered answer).
    ScanControl(store::TSessionDM &session, QSettings &userPrefs, const Panes &panes, QWidget *window);
    ~ScanControl() override;

    bool IsBusy() const { return m_busyMarker || m_activeRun; }
    // The busy marker: an update collecting its computers.
    void setBusyMarker(bool on);
    // Resets the progress bar and the message pane for the busy state (the window's UpdateBusyState).
    void resetPanes(bool busy);

    // Starts a run; null when the user chose to activate event logs first. Raises when it cannot
    // start (the window is idle again then). lockWaitMs: how long to wait for another scan of the
    // database to end.
    acquisition::ScanRun *StartScan(const acquisition::ScanRequest &request,
                                    int lockWaitMs = acquisition::ScanRun::kDefaultLockWaitMs);
    acquisition::ScanRun *activeRun() const { return m_activeRun; }
    // Starts a run the user means to only list computers (every event log switched off): no
    // question about inactive logs. Raises as StartScan does.
    acquisition::ScanRun *StartComputerListScan(const acquisition::ScanRequest &request);

    void TerminateNormal();
    void TerminateHard();

    TAutoTimer *autoUpdateTimer() const { return m_autoUpdate; }
    TAutoTimer *autoFetchTimer() const { return m_autoFetch; }
    void ArmAutoUpdateTimer();
    void ArmAutoFetchTimer();
    void PauseAutoTimers();
    // Automatic runs wait while this says no (computers being deleted).
    void setAutoRunGate(std::function<bool()> mayRun) { m_mayAutoRun = std::move(mayRun); }

    // What the message pane shows while no hint covers it: the end of the last run (its summary,
    // or its error), empty before the first.
    const QString &restingMessage() const { return m_restingMessage; }
    // The last run's summary text and problem lines, shown by the details button.
    const QString &lastSummary() const { return m_lastSummary; }
    const QStringList &lastProblems() const { return m_lastProblems; }
    void showDetails();

Q_SIGNALS:
    void busyChanged();
    // A run has ended (normally, with an error, or abandoned by a hard stop): the stored computers
    // changed. automaticUpdate: a timer's update, after which the tree is not rebuilt.
    void runEnded(bool automaticUpdate);
    // The end of a run has been handled: the window is idle.
    void completed();
    // The user chose to activate event logs instead of scanning.
    void eventLogsPageWanted();
    // After a run with hits the alert catalog window was shown; later it was closed.
    void alertCatalogShown();
    void alertCatalogClosed();

private:
    bool confirmEventLogsActive(const acquisition::ScanRequest &request);
    acquisition::ScanRun *startRun(const acquisition::ScanRequest &request, int lockWaitMs, bool askForLogs);
    void connectRun(acquisition::ScanRun *run);
    void ScanFinished(acquisition::ScanRun *run);
    void showNewAlerts(const alerts::EndOfScanPlan &plan);
    void showEnd(const acquisition::ScanRun &run);
    void scanStep(int code, const QString &text);
    void showProgress(int percent);
    void startAutoRun(TAutoTimer *timer);
    void setResting(const QString &text, const QString &summary, const QStringList &problems);

    store::TSessionDM &m_session;
    QSettings &m_userPrefs;
    Panes m_panes;
    QWidget *m_window;
    TAutoTimer *m_autoUpdate;
    TAutoTimer *m_autoFetch;
    QTimer *m_progressTimer;
    int m_pendingPercent = 0;
    QPointer<acquisition::ScanRun> m_activeRun;
    bool m_busyMarker = false;
    std::function<bool()> m_mayAutoRun;
    QString m_restingMessage;
    QString m_lastSummary;
    QStringList m_lastProblems;
};

} // namespace quorvex::ui
