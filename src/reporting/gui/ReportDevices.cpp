#include "reporting/gui/ReportDevices.h"

#include "foundation/Exception.h"
#include "reporting/EventRowStream.h"
#include "reporting/ReportExport.h"
#include "reporting/gui/ReportPreviewDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressDialog>
#include <QRegularExpression>

namespace quorvex::reporting::gui {

namespace {

using Device = TZulPpReport::DeviceType;

// The window a report job belongs to (the event window that started it).
QPointer<QWidget> &jobParent()
{
    static QPointer<QWidget> parent;
    return parent;
}

QWidget *parentWidget()
{
    return jobParent() ? jobParent().data() : QApplication::activeWindow();
}

class ParentScope
{
public:
    explicit ParentScope(QWidget *parent)
        : m_saved(jobParent())
    {
        jobParent() = parent;
    }
    ~ParentScope() { jobParent() = m_saved; }
    ParentScope(const ParentScope &) = delete;
    ParentScope &operator=(const ParentScope &) = delete;

private:
    QPointer<QWidget> m_saved;
};

// A cancel dialog told of each page; cancelling ends the job at the next page.
class CancelDialog
{
public:
    CancelDialog(bool show, const QString &what)
    {
        if (!show)
            return;
        m_dialog = std::make_unique<QProgressDialog>(what, QStringLiteral("Cancel"), 0, 0, parentWidget());
        m_dialog->setWindowTitle(QStringLiteral("Report"));
        // Application modal: while a job lets events through, no other window starts one.
        m_dialog->setWindowModality(Qt::ApplicationModal);
        m_dialog->setMinimumDuration(500);
        m_what = what;
    }

    ReportProgress progress()
    {
        if (!m_dialog)
            return {};
        return [this](int page, int pageCount) {
            // A count of 0: the pages are being counted.
            m_dialog->setMaximum(pageCount);
            m_dialog->setValue(pageCount ? page : 0);
            m_dialog->setLabelText(
                pageCount ? QStringLiteral("%1: page %2 of %3").arg(m_what).arg(page).arg(pageCount)
                          : QStringLiteral("%1: page %2").arg(m_what).arg(page));
            QApplication::processEvents();
            return !m_dialog->wasCanceled();
        };
    }

private:
    std::unique_ptr<QProgressDialog> m_dialog;
    QString m_what;
};

void setUpPrinter(QPrinter &printer)
{
    printer.setPageSize(QPageSize(QPageSize::Letter));
    printer.setFullPage(true);
    printer.setPageMargins(QMarginsF(0, 0, 0, 0));
    printer.setDocName(QStringLiteral("Report"));
}

// Draws the report's current job on a printer (the preview's or a real one).
int drawJob(TZulPpReport &report, QPrinter *printer, const ReportProgress &progress)
{
    const auto rows = report.openJobRows();
    PagedDeviceTarget target(printer);
    return renderReport(*rows, report.jobSettings(), target, progress);
}

void preview(TZulPpReport &report)
{
    // Laid out once before it shows (with a cancel dialog for long reports); then each page is
    // drawn when it is looked at.
    CancelDialog cancel(true, QStringLiteral("Preparing the preview"));
    std::unique_ptr<ReportPreviewDialog> dialog;
    try {
        dialog = std::make_unique<ReportPreviewDialog>(report, parentWidget(), cancel.progress());
    } catch (const ReportCancelled &) {
        return;
    }
    report.jobPages = dialog->pageCount();
    dialog->exec();
}

void printOnPrinter(TZulPpReport &report)
{
    QPrinter printer(QPrinter::HighResolution);
    setUpPrinter(printer);
    if (report.ShowPrintDialog) {
        QPrintDialog dialog(&printer, parentWidget());
        if (!report.AllowPrintToFile)
            dialog.setOption(QAbstractPrintDialog::PrintToFile, false);
        if (dialog.exec() != QDialog::Accepted)
            return;
    }
    CancelDialog cancel(report.ShowCancelDialog, QStringLiteral("Printing"));
    try {
        report.jobPages = drawJob(report, &printer, cancel.progress());
    } catch (const ReportCancelled &) {
        printer.abort();
    }
}

// The extension of a filter's first pattern: "RTF Document (*.rtf)" → "rtf".
QString extensionOf(const QString &nameFilter)
{
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("\\*\\.([^\\s;)]+)")).match(nameFilter);
    return m.hasMatch() ? m.captured(1) : QString();
}

} // namespace

void installReportDevices()
{
    if (TZulPpReport::hasInteractiveDevice())
        return;
    TZulPpReport::setInteractiveDevice([](TZulPpReport &report, Device device) {
        if (device == Device::Screen)
            preview(report);
        else
            printOnPrinter(report);
    });
}

QStringList exportNameFilters(const QList<ExtraExport> &extras)
{
    // Written as "name|pattern" pairs, as the export module's filter is given.
    QString filter = QStringLiteral("Text File|*.txt|Adobe Acrobat Document|*.pdf|HTML Document|*.htm|"
                                    "RTF Document|*.rtf|JPEG Image File|*.jpeg");
    for (const ExtraExport &extra : extras)
        filter += u'|' + extra.filter;
    const QStringList parts = filter.split(u'|');
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        filters << QStringLiteral("%1 (%2)").arg(parts.at(i), QString(parts.at(i + 1)).replace(u';', u' '));
    return filters;
}

void applyChosenFileType(QFileDialog &dialog, const QString &nameFilter)
{
    dialog.setDefaultSuffix(extensionOf(nameFilter));
    // The typed name loses its extension; the new default extension is added when it is saved.
    if (auto *edit = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))) {
        const QString typed = edit->text();
        const qsizetype slash = std::max(typed.lastIndexOf(u'/'), typed.lastIndexOf(u'\\'));
        const qsizetype dot = typed.lastIndexOf(u'.');
        if (dot > slash + 1)
            edit->setText(typed.left(dot));
    }
}

bool ExportWithDialog(QWidget *parent, TPsRBExportDM &exporter, TZulPpReport &report, bool showSetupDialog,
                      bool showProgress, bool showPrintDialog, bool wait, const QList<ExtraExport> &extras)
{
    QFileDialog dialog(parent ? parent : parentWidget(), QStringLiteral("Export"));
    // Qt's own dialog: its file type list and name box follow the rules below on every platform.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    const QStringList filters = exportNameFilters(extras);
    dialog.setNameFilters(filters);
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                     [&dialog](const QString &filter) { applyChosenFileType(dialog, filter); });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    const QString fileName = dialog.selectedFiles().constFirst();
    const int index = int(filters.indexOf(dialog.selectedNameFilter())) + 1;

    QApplication::setOverrideCursor(Qt::WaitCursor);
    struct RestoreCursor
    {
        ~RestoreCursor() { QApplication::restoreOverrideCursor(); }
    } restoreCursor;
    if (index >= 6) {
        extras.at(index - 6).handler(fileName);
        return true;
    }
    CancelDialog cancel(showProgress, QStringLiteral("Exporting"));
    const ReportProgress saved = report.Progress;
    report.Progress = cancel.progress();
    struct RestoreProgress
    {
        TZulPpReport &report;
        ReportProgress saved;
        ~RestoreProgress() { report.Progress = saved; }
    } restoreProgress{report, saved};
    try {
        exporter.ExportToFile(std::max(index, 1) - 1, report, fileName, showSetupDialog, showProgress,
                              showPrintDialog, wait);
    } catch (const ReportCancelled &) {
        // Cancelled by the user: nothing was written under the name, and nothing is wrong.
    }
    return true;
}

namespace {

// Binds the report for a window's command and runs it; PrintSelectedOnly is off again afterwards,
// also when binding or the job fails.
template <typename Job>
auto runEventReportCommand(QWidget *parent, const QString &sql, const QVariantList &params,
                           const QString &databaseFile, TZulPpReport::Grid *grid, bool selectedOnly,
                           ReportLayout layout, Job job)
{
    installReportDevices();
    TReportingDM &dm = reportingDM();
    TZulPpReport &report = dm.report(layout);
    ParentScope scope(parent);
    report.setTitle(QStringLiteral("Event Data Report"));
    dm.plEventData = {databaseFile, sql, params};
    report.setGrid(grid);
    // The grid belongs to the window, which may close before the next print: the report lets go
    // of it after the command.
    struct SelectionOff
    {
        TZulPpReport &report;
        ~SelectionOff()
        {
            report.setPrintSelectedOnly(false);
            report.setGrid(nullptr);
        }
    } selectionOff{report};
    report.setPrintSelectedOnly(selectedOnly);
    return job(report);
}

} // namespace

void printEventReport(QWidget *parent, const QString &sql, const QVariantList &params,
                      const QString &databaseFile, TZulPpReport::Grid *grid, bool selectedOnly,
                      ReportLayout layout)
{
    runEventReportCommand(parent, sql, params, databaseFile, grid, selectedOnly, layout,
                          [](TZulPpReport &report) { report.print(); });
}

bool exportEventReport(QWidget *parent, const QString &sql, const QVariantList &params,
                       const QString &databaseFile, TZulPpReport::Grid *grid, bool selectedOnly,
                       ReportLayout layout)
{
    return runEventReportCommand(
        parent, sql, params, databaseFile, grid, selectedOnly, layout, [parent](TZulPpReport &report) {
            return ExportWithDialog(parent, exportDM(), report, false, true, false, false);
        });
}

} // namespace quorvex::reporting::gui
