/*
 * Exports a grid's rows to a file, exports only the columns the user picks, charts how often each
 * value of one column occurs, and saves machine names. Each row export first turns the grid's
 * query state into an ExportSource: SQL, parameters, filters, sorts, visible columns in display
 * order and, if asked, the selected keys. runRowExport then passes that source to exportRows on a
 * worker thread through runInBackground. Meanwhile a window-modal progress dialog and the status
 * bar show the row count until the worker returns. RAII guards disable the grid and show a wait
 * cursor, and they undo both however the export ends. ChartGrid uses the same runner for
 * chartCounts.
 */
#include "reporting/gui/GridExport.h"

#include "foundation/Exception.h"
#include "foundation/gui/ListSelectPopupForm.h"
#include "foundation/gui/ZulDbGrid.h"
#include "reporting/MachineNames.h"
#include "reporting/gui/AuditChartForm.h"
#include "reporting/gui/CheckListSelectPopupForm.h"
#include "reporting/gui/ReportDevices.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include <atomic>
#include <exception>
#include <thread>
#include <unordered_set>

namespace quorvex::reporting::gui {

namespace {

using quorvex::gui::GridColumn;
using quorvex::gui::TZulDbGrid;

struct WaitCursor
{
    // Qt stacks override cursors, so each set needs exactly one restore; the destructor gives it
    // even when an exception leaves the scope.
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};

// The grid takes no input while its rows are written, and is usable again however it ends.
class GridBusy
{
public:
    explicit GridBusy(TZulDbGrid &grid)
        : m_grid(&grid)
    {
        m_grid->setEnabled(false);
    }
    ~GridBusy()
    {
        if (m_grid)
            m_grid->setEnabled(true);
    }
    GridBusy(const GridBusy &) = delete;
    GridBusy &operator=(const GridBusy &) = delete;

private:
    // A QPointer lets the destructor skip a grid that was deleted while the rows were being
    // written.
    QPointer<TZulDbGrid> m_grid;
};

QStatusBar *statusBarOf(QWidget *parent)
{
    // With no parent, the active window is searched instead; null if there is no window or no
    // status bar in it.
    QWidget *window = parent ? parent->window() : QApplication::activeWindow();
    return window ? window->findChild<QStatusBar *>() : nullptr;
}

// Runs work on a thread of its own while the window goes on; work gets a callback that tells
// the rows done so far and answers whether to go on. Returns work's result; raises its failure.
template <typename Result, typename Work>
Result runInBackground(QWidget *parent, const QString &what, qint64 expected, Work work)
{
    // The worker writes done and reads cancel, while the GUI thread's timer and Cancel handler use
    // the same values; hence atomics.
    std::atomic<qint64> done{0};
    std::atomic<bool> cancel{false};
    std::atomic<bool> finished{false};
    // failure and result are written only by the worker and read only after join, which orders the
    // accesses.
    std::exception_ptr failure;
    Result result{};
    QEventLoop loop;
    std::thread worker([&] {
        try {
            // The callback records the rows done and returns false once Cancel was pressed; it is
            // up to work to stop then.
            result = work([&](qint64 rows) {
                done = rows;
                return !cancel.load();
            });
        } catch (...) {
            failure = std::current_exception();
        }
        finished = true;
        // The quit is queued to the loop's thread, so the GUI thread ends exec, not the worker.
        QMetaObject::invokeMethod(
            &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });

    QPointer<QStatusBar> status = statusBarOf(parent);
    // With no expected count the range is 0..0, which Qt shows as a busy bar instead of a
    // percentage.
    QProgressDialog dialog(what, QStringLiteral("Cancel"), 0, expected > 0 ? 100 : 0, parent);
    dialog.setWindowTitle(QStringLiteral("Export"));
    dialog.setWindowModality(Qt::WindowModal);
    // The dialog appears only if the job runs past 800 ms, so quick exports flash nothing.
    dialog.setMinimumDuration(800);
    // Auto close and auto reset are off, so reaching the maximum does not hide the dialog mid-run;
    // it is reset explicitly after join.
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    // Cancel only sets the flag; the worker sees it at its next progress call, and the dialog
    // stays until the worker returns.
    QObject::connect(&dialog, &QProgressDialog::canceled, &dialog, [&cancel] { cancel = true; });
    QTimer timer;
    timer.setInterval(100);
    QObject::connect(&timer, &QTimer::timeout, &timer, [&] {
        const qint64 rows = done.load();
        const QString text = expected > 0
                                 ? QStringLiteral("%1: %2 of %3 rows").arg(what).arg(rows).arg(expected)
                                 : QStringLiteral("%1: %2 rows").arg(what).arg(rows);
        if (status)
            status->showMessage(text);
        dialog.setLabelText(text);
        if (expected > 0)
            dialog.setValue(int(std::min<qint64>(99, rows * 100 / expected)));
        else
            dialog.setValue(0);
    });
    timer.start();
    // exec is skipped if the worker is already done. If the worker ends between this check and
    // exec, its queued quit waits in the event queue and ends exec at once.
    if (!finished.load())
        loop.exec();
    // join must come before result or failure is read and before the locals the worker captures by
    // reference go out of scope.
    worker.join();
    timer.stop();
    dialog.reset();
    if (status)
        status->clearMessage();
    // The worker's exception is thrown again here, on the caller's thread.
    if (failure)
        std::rethrow_exception(failure);
    return result;
}

ExportColumn::Kind exportKind(GridColumn::Kind kind)
{
    switch (kind) {
    case GridColumn::Kind::Integer:
        return ExportColumn::Kind::Number;
    case GridColumn::Kind::EventType:
        return ExportColumn::Kind::EventType;
    case GridColumn::Kind::Memo:
        return ExportColumn::Kind::Memo;
    default:
        return ExportColumn::Kind::Text;
    }
}

// The grid's visible columns in the order they are shown.
QList<ExportColumn> visibleColumns(TZulDbGrid &grid)
{
    QList<ExportColumn> columns;
    QHeaderView *header = grid.view()->horizontalHeader();
    const QList<GridColumn> &gridColumns = grid.model()->columns();
    for (int visual = 0; visual < header->count(); ++visual) {
        const int i = header->logicalIndex(visual);
        // Skips columns hidden in the view and header sections with no model column.
        if (i < 0 || i >= gridColumns.size() || grid.view()->isColumnHidden(i))
            continue;
        const GridColumn &column = gridColumns[i];
        // Width is the header section's pixel size; Integer columns are right-aligned, all others
        // left.
        columns.append({column.field, column.caption, header->sectionSize(i),
                        column.kind == GridColumn::Kind::Integer ? Qt::AlignRight : Qt::AlignLeft,
                        exportKind(column.kind)});
    }
    return columns;
}

// Asks before a file that the changed extension now names is replaced.
bool mayReplace(QWidget *parent, const QString &chosen, const QString &fileName)
{
    // Asks only when the extension was changed and the new name exists. For example, "log.txt"
    // saved as HTML becomes "log.html", and the question comes only if log.html is already there.
    if (chosen == fileName || !QFileInfo::exists(fileName))
        return true;
    return QMessageBox::question(parent, QStringLiteral("Confirm Save As"),
                                 QStringLiteral("%1 already exists.\nDo you want to replace it?")
                                     .arg(QFileInfo(fileName).fileName())) == QMessageBox::Yes;
}

// The save dialog of the row exports: the chosen file name (its extension already the chosen
// type's) and format; false when cancelled.
bool chooseExportFile(QWidget *parent, const QString &initialFileName, QString &fileName,
                      ExportFormat &format)
{
    QFileDialog dialog(parent, QStringLiteral("Save As"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDirectory(QCoreApplication::applicationDirPath());
    dialog.setNameFilters(rowExportNameFilters());
    // A name typed with no extension gets .txt.
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    if (!initialFileName.isEmpty())
        dialog.selectFile(initialFileName);
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                     [&dialog](const QString &filter) { applyChosenFileType(dialog, filter); });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    // The format follows the chosen name filter, not the typed extension.
    format = formatOfNameFilter(dialog.selectedNameFilter());
    const QString chosen = dialog.selectedFiles().constFirst();
    fileName = withExtension(chosen, format);
    return mayReplace(parent, chosen, fileName);
}

qint64 exportGridRows(TZulDbGrid &grid, QWidget *parent, bool selectedOnly, ExportFormat format,
                      const QString &fileName, const ExportOptions &options = {})
{
    // The source holds the query state, not rows, so the worker reads the database rather than the
    // grid.
    const ExportSource source = gridExportSource(grid, selectedOnly);
    GridBusy busy(grid);
    WaitCursor cursor;
    // When keys are set, runRowExport uses their count as the expected rows instead of
    // recordCount.
    return runRowExport(parent, source, format, fileName, options, grid.recordCount());
}

} // namespace

bool chooseRowExportFile(QWidget *parent, const QString &initialFileName, QString &fileName,
                         ExportFormat &format)
{
    return chooseExportFile(parent, initialFileName, fileName, format);
}

ExportSource gridExportSource(TZulDbGrid &grid, bool selectedOnly)
{
    const store::GridQuerySpec spec = grid.querySpec();
    ExportSource source;
    source.databaseFile = grid.query().databaseFile();
    source.sql = spec.sql;
    source.params = spec.params;
    source.columns = visibleColumns(grid);
    source.keyField = spec.keyField;
    source.filters = spec.filters;
    source.sorts = spec.sorts;
    // Group field and caption are passed only while the model is grouped.
    if (grid.model()->grouped()) {
        source.groupField = spec.groupField;
        source.groupCaption = grid.model()->groupCaption();
    }
    // With nothing selected, all rows.
    if (selectedOnly && grid.hasSelection()) {
        QList<qint64> keys = grid.selectedKeys();
        if (grid.model()->grouped()) {
            // Grouped rows go in display order, so that each group's row comes once, before its rows.
            const std::unordered_set<qint64> chosen(keys.begin(), keys.end());
            keys.clear();
            // Walks every model row and keeps the selected keys in display order. For example,
            // selecting 7 and then 2 in a grid shown as 2, 5, 7 yields 2, 7.
            for (qint64 k = 0; k < grid.model()->recordCount(); ++k) {
                const qint64 key = grid.model()->keyAt(k);
                if (chosen.count(key))
                    keys << key;
            }
        }
        source.keys = keys;
    }
    return source;
}

QStringList rowExportNameFilters()
{
    return {QStringLiteral("Text Document (*.txt)"), QStringLiteral("HTML Document (*.html)"),
            QStringLiteral("XML Document (*.xml)"), QStringLiteral("Microsoft Excel Worksheet (*.xlsx)")};
}

ExportFormat formatOfNameFilter(const QString &nameFilter)
{
    // The index is into rowExportNameFilters, so both lists must keep the same order; an unknown
    // filter gives Text.
    switch (rowExportNameFilters().indexOf(nameFilter)) {
    case 1:
        return ExportFormat::Html;
    case 2:
        return ExportFormat::Xml;
    case 3:
        return ExportFormat::Xlsx;
    default:
        return ExportFormat::Text;
    }
}

QString withExtension(const QString &fileName, ExportFormat format)
{
    const QFileInfo info(fileName);
    // The last extension is replaced: "a.b.txt" becomes "a.b.html", and a name with no suffix
    // keeps its whole name as the base.
    const QString base = info.suffix().isEmpty() ? info.fileName() : info.completeBaseName();
    return info.dir().filePath(base + u'.' + exportExtension(format));
}

qint64 runRowExport(QWidget *parent, const ExportSource &source, ExportFormat format, const QString &fileName,
                    const ExportOptions &options, qint64 expectedRows)
{
    const qint64 expected = source.keys ? qint64(source.keys->size()) : expectedRows;
    return runInBackground<qint64>(parent, QStringLiteral("Saving rows"), expected,
                                   [&](const ExportProgress &progress) -> qint64 {
                                       try {
                                           return exportRows(source, format, fileName, options, progress);
                                       } catch (const ExportCancelled &) {
                                           // Cancelling returns -1 instead of failing; any other
                                           // exception reaches the caller through runInBackground.
                                           return -1;
                                       }
                                   });
}

bool SaveRows(TZulDbGrid &grid, QWidget *parent, bool selectedOnly, const QString &initialFileName)
{
    QString fileName;
    ExportFormat format = ExportFormat::Text;
    if (!chooseExportFile(parent, initialFileName, fileName, format))
        return false;
    exportGridRows(grid, parent, selectedOnly, format, fileName);
    grid.view()->viewport()->update();
    return true;
}

void SaveToXLS(TZulDbGrid &grid, QWidget *parent, const QString &fileName, bool saveAll)
{
    // saveAll false asks for the selected rows, but with no selection gridExportSource still takes
    // every row.
    exportGridRows(grid, parent, !saveAll, ExportFormat::Xlsx, fileName);
}

bool ExportGrid(TZulDbGrid &grid, QWidget *parent, bool saveAll)
{
    QString fileName;
    ExportFormat format = ExportFormat::Text;
    if (!chooseExportFile(parent, {}, fileName, format))
        return false;
    TCheckdxColumnsSelectPopupForm picker(parent);
    picker.setWindowTitle(picker.windowTitle() + QStringLiteral(" Columns to export"));
    // Only columns visible now are offered.
    picker.Load(grid, true);
    // OK is on at once, so accepting the list unchanged exports every visible column.
    picker.btOK()->setEnabled(true);
    if (picker.exec() != QDialog::Accepted)
        return false;
    // Declared after the picker was accepted, so Restore runs only then, but on every exit
    // afterwards, throw included.
    struct RestoreColumns
    {
        TCheckdxColumnsSelectPopupForm &picker;
        TZulDbGrid &grid;
        ~RestoreColumns()
        {
            picker.Restore(grid);
            grid.setUpdatesEnabled(true);
        }
    } restore{picker, grid};
    picker.Apply(grid);
    // Apply hid the unchecked columns, so visibleColumns, read while the source is built, sees
    // only the checked ones. Updates stay off so the grid does not redraw with those columns
    // hidden.
    grid.setUpdatesEnabled(false);
    ExportOptions options;
    // Quoting and joined memo lines apply to this export only.
    options.quoteValues = true;
    options.joinMemoLines = true;
    exportGridRows(grid, parent, !saveAll, format, fileName, options);
    return true;
}

bool ChartGrid(TZulDbGrid &grid, QWidget *parent)
{
    const QList<ExportColumn> columns = visibleColumns(grid);
    QStringList captions;
    for (const ExportColumn &column : columns)
        captions << QString(column.caption).remove(u'&');
    // -1 means no initial choice; cancelling or an out-of-range answer returns false.
    const int chosen = quorvex::gui::TListSelectPopupForm::Execute(parent, captions, -1);
    if (chosen < 0 || chosen >= columns.size())
        return false;
    // Counts cover all rows; the selection plays no part.
    const ExportSource source = gridExportSource(grid, false);
    QList<ChartPoint> points;
    {
        WaitCursor cursor;
        // An expected count of -1 gives a busy bar; the progress callback is ignored.
        points = runInBackground<QList<ChartPoint>>(
            parent, QStringLiteral("Counting"), -1,
            [&](const ExportProgress &) { return chartCounts(source, columns[chosen]); });
    }
    TAuditChartForm form(parent);
    form.setWindowTitle(QStringLiteral("Charting: %1").arg(captions[chosen]));
    for (qsizetype i = 0; i < points.size(); ++i)
        form.addPoint(points[i].label, double(points[i].count), chartPointColor(int(i)));
    form.exec();
    return true;
}

bool ExportMachineNames(QWidget *parent, const QString &databaseFile, const QList<int> &machineIds)
{
    WaitCursor cursor;
    QFileDialog dialog(parent, QStringLiteral("Save As"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters({QStringLiteral("Any file (*)")});
    // Pushed above the WaitCursor, so popping it afterwards brings the wait cursor back until the
    // names are written.
    QApplication::setOverrideCursor(Qt::ArrowCursor); // the dialog is used with the usual pointer
    const bool confirmed = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
    QApplication::restoreOverrideCursor();
    if (!confirmed)
        return false;
    // The name exactly as given: no extension is added.
    writeMachineNames(databaseFile, machineIds, dialog.selectedFiles().constFirst());
    return true;
}

} // namespace quorvex::reporting::gui
