// The window side of the grids' row exports and charts: the commands an event grid's menus call.
//
//   SaveRows      "Save All Rows" / "Save Selected Rows" of the event windows: the save dialog
//                 (text, HTML, XML, Excel workbook), then the grid's visible columns;
//   ExportGrid    the same with a choice of the columns first (TCheckdxColumnsSelectPopupForm),
//                 every value in double quotes in text and a message's lines joined by ", ";
//   SaveToXLS     the workbook of the grid's rows, without a dialog;
//   ChartGrid     "&Chart": a column picked from the visible ones, its values counted by SQLite
//                 over the grid's query and filter row, shown in TAuditChartForm;
//   ExportMachineNames  "Export &Machine Names to CSV": the machine list file of some computers.
//
// Rows are written by reporting::exportRows on a worker thread, while the window stays responsive:
// the parent window's status bar (and, for a long export, a dialog with "Cancel") shows how far it
// got. Selected rows are written in selection order (in display order when the grid groups them,
// each group's row before its rows); with nothing selected, all rows are written. Failures raise
// quorvex::Exception for the caller's error display, after the grid and the cursor are restored;
// a cancelled dialog, picker or export shows nothing and writes nothing.
//
// GUI thread only.
#pragma once

#include "reporting/RowExport.h"

#include <QList>
#include <QString>

class QWidget;

namespace quorvex::gui {
class TZulDbGrid;
}

namespace quorvex::reporting::gui {

// The export source of the grid as it is shown: its query, visible columns (in their order, with
// their widths), group, sort and filter row; with selectedOnly and a selection, its selected keys.
ExportSource gridExportSource(quorvex::gui::TZulDbGrid &grid, bool selectedOnly);

// The save dialog's file types ("Text Document (*.txt)", ...) and the format of each.
QStringList rowExportNameFilters();
ExportFormat formatOfNameFilter(const QString &nameFilter);
// The chosen name with its extension replaced by the format's.
QString withExtension(const QString &fileName, ExportFormat format);

// The save dialog of the row exports ("Save As", the types above, default extension txt, the
// extension following the chosen type, asking before replacing a file): false when cancelled.
bool chooseRowExportFile(QWidget *parent, const QString &initialFileName, QString &fileName,
                         ExportFormat &format);

// Runs exportRows on a worker thread, showing progress; returns the rows written. Raises the
// export's failure; a cancel by the user returns -1.
// expectedRows: how many rows to tell progress against when the source has no key list (-1:
// unknown).
qint64 runRowExport(QWidget *parent, const ExportSource &source, ExportFormat format, const QString &fileName,
                    const ExportOptions &options = {}, qint64 expectedRows = -1);

// True when the dialog was confirmed (and the file written).
bool SaveRows(quorvex::gui::TZulDbGrid &grid, QWidget *parent, bool selectedOnly,
              const QString &initialFileName = {});
void SaveToXLS(quorvex::gui::TZulDbGrid &grid, QWidget *parent, const QString &fileName, bool saveAll);
bool ExportGrid(quorvex::gui::TZulDbGrid &grid, QWidget *parent, bool saveAll);

// True when a chart was shown.
bool ChartGrid(quorvex::gui::TZulDbGrid &grid, QWidget *parent);

// The machine list file of these Machines IDs (in this order) after the save dialog; true when
// the dialog was confirmed.
bool ExportMachineNames(QWidget *parent, const QString &databaseFile, const QList<int> &machineIds);

} // namespace quorvex::reporting::gui
