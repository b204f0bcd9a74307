// The "Data" tab of the main window: the event view. One grid fed by one read-only query whose
// SQL is a saved filter's, the SQL editor's, or built in; the pre-defined filter box runs a saved
// filter for the computer focused in the tree, the refresh button runs the last query again.
//
// Every SQL text run here must deliver the event view's fields (ID, EventLogName, GeneratedDate,
// GeneratedTime, EventID, EventType, EventCategory, SourceName, ComputerSource, Message,
// UserSID); a query without one fails with "Field 'X' not found". A query may name the computer
// it runs for as the parameter :MachineName: its value is the focused machine node's caption, or
// what the user types when no machine node is focused (upper-cased).
//
// The query runs on the grid's own thread: opening it never blocks the window. While it opens the
// status bar's progress bar shows its percentage; afterwards the event-count pane shows "Showing
// %d Events...". An SQL error reaches the application's error handler and leaves the grid closed.
//
// Ownership: a widget of the main window; borrows the session, the saved filters and the status
// bar's progress bar and event-count pane, which outlive it. GUI thread only.
#pragma once

#include "foundation/gui/ZulDbGrid.h"
#include "store/SessionDM.h"

#include <QWidget>
#include <functional>

class QAction;
class QComboBox;
class QLabel;
class QProgressBar;
class QToolButton;

namespace quorvex::ui {

class SavedFilters;

class TEventDataPage : public QWidget
{
    Q_OBJECT
public:
    TEventDataPage(store::TSessionDM &session, SavedFilters &filters, QProgressBar *progress,
                   QLabel *eventCountPane, QWidget *parent = nullptr);
    ~TEventDataPage() override;

    // The event view's columns in their order, and the fields every query must deliver.
    static QList<gui::GridColumn> eventColumns();
    static QStringList requiredFields();
    // What runs for a focused computer while no filter is saved: all its events.
    static QString builtInFilterDescription();
    static QString builtInFilterSql();

    QComboBox *lcFilters() const { return m_filterBox; }
    QToolButton *spRefreshFilter() const { return m_refresh; }
    gui::TZulDbGrid *Grid() const { return m_grid; }
    QAction *aiChart() const { return m_chart; }
    QAction *aiSaveAllRows() const { return m_saveAll; }
    QAction *aiSaveSelectedRows() const { return m_saveSelected; }

    // Where the page asks for the focused tree node: the caption of a machine node, or a null
    // string when the focused node is none or no machine.
    void setFocusedMachineSource(std::function<QString()> source) { m_focusedMachine = std::move(source); }

    // Runs an SQL text in the event view (the parameter asked for when needed). False when the
    // user cancelled the parameter's input box (nothing runs then); the query itself opens on
    // its thread, and its end or failure is reported afterwards.
    bool RunEventQuery(const QString &sql);
    // The focused tree node changed: for a machine node (its caption given) the current saved
    // filter (or the built-in one) runs for it; for any other node (a null string) the event view
    // closes.
    void TreeFocusChanged(const QString &machineName);
    // Runs the last query again with the same SQL and parameter value.
    void RefreshQuery();
    void CloseQuery();

    bool queryOpen() const;
    bool queryHasRows() const;
    bool hasSelection() const;
    // The parameter values of the last run, by position.
    const QVariantList &params() const { return m_params; }

    // Report and export of the grid's rows: all of them or the selection (report title "Event
    // Data Report"); the grid is disabled meanwhile. A failure is shown.
    void Report(bool selectedOnly);
    void Export(bool selectedOnly);

    // A scan runs: the commands that need the window idle are off.
    void setBusy(bool busy);

    // What "&Chart" and the two row exports run instead of the chart window and the row export
    // (tests); an empty function restores them.
    using ChartHook = std::function<void(TEventDataPage &page)>;
    using SaveRowsHook = std::function<void(TEventDataPage &page, bool selectedOnly)>;
    static void setChartHook(ChartHook hook);
    static void setSaveRowsHook(SaveRowsHook hook);

    // What the input box for :MachineName runs (tests); an empty function restores the box.
    using ParameterPrompt = std::function<bool(QWidget *parent, QString &value)>;
    static void setParameterPrompt(ParameterPrompt prompt);

Q_SIGNALS:
    // The page wants to be the shown tab (a query is run).
    void showRequested();
    // The query opened, closed, or its rows or selection changed.
    void queryStateChanged();

private:
    // machine: the parameter's value; a null string asks the focused node, or the user.
    bool runQuery(const QString &sql, QString machine);
    void buildControls();
    void filterChosen(int row);
    void onLoaded(qint64 rows);
    void onFailed(const QString &error);
    void onProgress(int percent);
    void showGridMenu(const QPoint &pos);
    void updateActions();
    void endWait();

    store::TSessionDM &m_session;
    SavedFilters &m_filters;
    QProgressBar *m_progress;
    QLabel *m_eventCountPane;
    QComboBox *m_filterBox = nullptr;
    QToolButton *m_refresh = nullptr;
    gui::TZulDbGrid *m_grid = nullptr;
    QAction *m_chart = nullptr;
    QAction *m_saveAll = nullptr;
    QAction *m_saveSelected = nullptr;
    std::function<QString()> m_focusedMachine;
    QVariantList m_params;
    QString m_shownMachine; // the machine node the view follows; null for none
    bool m_waiting = false; // the busy cursor is shown while the query opens
    bool m_busy = false;
};

} // namespace quorvex::ui
