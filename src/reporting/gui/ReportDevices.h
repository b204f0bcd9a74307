// The window side of the event reports: the screen preview and the printer as devices of
// TZulPpReport, the export file dialog of TPsRBExportDM (`ExportWithDialog`), and the one call
// an event window makes for "Report", "Report Selected", "Export" and "Export Selected".
//
// Everything here runs on the GUI thread. A print or export runs while a cancel dialog keeps the
// window responsive; the preview draws its pages when it is shown. Failures raise
// quorvex::Exception after the report's settings are restored; the caller's error display shows
// them (as it does for every command).
#pragma once

#include "reporting/ZulPpReport.h"

#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>

class QFileDialog;
class QWidget;

namespace quorvex::reporting::gui {

// Makes the preview (ReportPreviewDialog) and the printer (QPrinter, with QPrintDialog when the
// report's ShowPrintDialog is set) the report devices of this process. Idempotent.
void installReportDevices();

// The program's report modules (defined beside the reports, shared with the alert mail).
using quorvex::reporting::exportDM;
using quorvex::reporting::reportingDM;

// An extra entry of the export dialog: its filter text ("Excel File|*.xlsx") and what it does
// with the chosen file name.
struct ExtraExport
{
    QString filter;
    std::function<void(const QString &fileName)> handler;
};

// The save dialog for an export of the report: the filter "Text File|*.txt|Adobe Acrobat
// Document|*.pdf|HTML Document|*.htm|RTF Document|*.rtf|JPEG Image File|*.jpeg" (and the extra
// entries), default extension "txt" following the chosen type, a typed extension dropped when
// another type is chosen, asking before a file is overwritten. Returns whether the user
// confirmed the dialog; the export itself raises on failure.
bool ExportWithDialog(QWidget *parent, TPsRBExportDM &exporter, TZulPpReport &report,
                      bool showSetupDialog = false, bool showProgress = true, bool showPrintDialog = false,
                      bool wait = false, const QList<ExtraExport> &extras = {});

// The dialog's file types as Qt writes them, and what choosing one does to the dialog (public so
// that the rule can be shown in a test of the dialog).
QStringList exportNameFilters(const QList<ExtraExport> &extras = {});
void applyChosenFileType(QFileDialog &dialog, const QString &nameFilter);

// What an event window calls: binds the report (title "Event Data Report", the window's query on
// the database file, its grid) and previews/prints it, or exports it through the dialog, with only
// the grid's selected rows when selectedOnly (grid must then be given; GridSelection adapts the
// event grid). The report does not keep the grid after the call. `layout` is
// rbAdvEventData for the event list windows, rbEventData for the main window's event view.
void printEventReport(QWidget *parent, const QString &sql, const QVariantList &params,
                      const QString &databaseFile, TZulPpReport::Grid *grid, bool selectedOnly,
                      ReportLayout layout = ReportLayout::rbAdvEventData);
bool exportEventReport(QWidget *parent, const QString &sql, const QVariantList &params,
                       const QString &databaseFile, TZulPpReport::Grid *grid, bool selectedOnly,
                       ReportLayout layout = ReportLayout::rbAdvEventData);

} // namespace quorvex::reporting::gui
