// TBaseEventsForm: the common event list window (Advanced Find and the alert list build on it): an
// event grid grouped by computer over the window's query, a tool bar and "&File" menu with
// report, export and close, the grid's pop-up menu with the same commands and "Save &As", and a
// status bar with the hint, "Records: %d" and the query's progress. Double-clicking a row opens
// the event inspector on it. The window only reads the database.
//
// Printing and exporting are done by the reporting module; while it runs the grid is disabled,
// and enabled again afterwards, also when it fails.
//
// Ownership and thread safety: shown non-modally with an owner window, which it stays in front
// of; closing it (the "&Close" action, Esc, the close box) destroys it. GUI thread only; the
// grid's query runs on the grid's own worker thread.
#pragma once

#include "foundation/gui/BaseForms.h"
#include "foundation/gui/ZulDbGrid.h"

#include <QList>
#include <functional>

class QAction;
class QLabel;
class QMenu;
class QProgressBar;
class QStatusBar;
class QVBoxLayout;

namespace quorvex::ui {

class TBaseEventsForm : public gui::TZulBaseWndParentOwnerForm
{
    Q_OBJECT
public:
    // What the report and export commands run: the event report of this window's rows, all of
    // them or only the grid's selection (previewed and printed, or exported through the file
    // dialog). Tests may put their own in its place; an empty hook restores the report.
    using ReportHook = std::function<void(TBaseEventsForm &form, bool exporting, bool selectedOnly)>;
    static void setReportHook(ReportHook hook);
    static bool hasReportHook();
    // What "Save Selected Rows" and "Save All Rows" run: the grid's row export
    // (reporting::gui::SaveRows) unless a test put its own in its place.
    using SaveRowsHook = std::function<void(TBaseEventsForm &form, bool selectedOnly)>;
    static void setSaveRowsHook(SaveRowsHook hook);

    TBaseEventsForm(QWidget *owner, const QString &databaseFile);

    // The event list columns, grouped by the hidden "Machine" column.
    static QList<gui::GridColumn> eventColumns();

    gui::TZulDbGrid *Grid() const { return m_grid; }
    gui::HeaderBand *header() const { return m_header; }
    QLabel *recordPane() const { return m_recordPane; }
    QProgressBar *progressPane() const { return m_progressPane; }
    const QString &databaseFile() const { return m_databaseFile; }
    // The report title the report is prepared with.
    static QString reportTitle() { return QStringLiteral("Event Data Report"); }

    QAction *aiReporting;
    QAction *aiReportSelected;
    QAction *aiExporting;
    QAction *aiExportSelected;
    QAction *aiClose;
    QAction *aiSaveSelectedRows;
    QAction *aiSaveAllRows;
    QMenu *mnuSaveAs;

    void UpdateActionStates();
    // Runs a report command with the grid disabled meanwhile; a failure is shown.
    void runReport(bool exporting, bool selectedOnly);
    // "Save Selected Rows" / "S&ave All Rows": the save dialog, then the rows; a failure is shown.
    void saveRows(bool selectedOnly);

public Q_SLOTS:
    void reject() override;

protected:
    void AfterShow() override;
    // Where a window puts its own controls, between the header and the grid.
    QVBoxLayout *searchArea() const { return m_searchArea; }
    void setRecordCount(qint64 count);
    // A row was double-clicked: the event inspector on it.
    virtual void inspect(const QVariantMap &record);

private:
    void buildActions();
    void showGridMenu(const QPoint &pos);

    QString m_databaseFile;
    gui::HeaderBand *m_header;
    QVBoxLayout *m_searchArea;
    gui::TZulDbGrid *m_grid;
    QStatusBar *m_statusBar;
    QLabel *m_recordPane;
    QProgressBar *m_progressPane;
};

} // namespace quorvex::ui
