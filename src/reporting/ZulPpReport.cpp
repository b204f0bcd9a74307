/*
 * Runs print and export jobs for the event reports. print() opens a job, fixes its selected rows
 * and resets the job state however the job ends. printJobAgain() sends the job either to the
 * interactive device that all reports share or to exportReport for the file kinds. The report data
 * module builds the two reports over its pipeline and sends each back to the screen preview after
 * it prints, and ExportToFile swaps a report's file and device settings for one job and restores
 * them afterwards.
 */
#include "reporting/ZulPpReport.h"

#include "foundation/Exception.h"
#include "reporting/EventRowStream.h"
#include "reporting/ReportExport.h"

namespace quorvex::reporting {

namespace {

TZulPpReport::InteractiveDevice &interactiveDevice()
{
    // One device serves every report; it lives in a function-local static made on first use.
    static TZulPpReport::InteractiveDevice device;
    return device;
}

} // namespace

TZulPpReport::TZulPpReport(ReportLayout layout, const EventData &pipeline)
    : m_layout(layout)
    , m_pipeline(pipeline)
{}

TZulPpReport::~TZulPpReport() = default;

void TZulPpReport::setPrintSelectedOnly(bool value)
{
    if (value == m_printSelectedOnly)
        return;
    // Only turning the restriction on needs a grid; turning it off never raises.
    if (value && !m_grid)
        throw Exception(QStringLiteral("A Grid must be assinged for the PrintSelectedOnly property to work"));
    m_printSelectedOnly = value;
}

void TZulPpReport::setInteractiveDevice(InteractiveDevice device)
{
    interactiveDevice() = std::move(device);
}

bool TZulPpReport::hasInteractiveDevice()
{
    return bool(interactiveDevice());
}

std::unique_ptr<EventRowStream> TZulPpReport::openJobRows() const
{
    auto rows = std::make_unique<EventRowStream>(m_pipeline, m_layout, m_jobKeys);
    rows->open();
    return rows;
}

ReportSettings TZulPpReport::jobSettings() const
{
    ReportSettings settings;
    settings.layout = m_layout;
    settings.title = m_title;
    settings.printTime = QDateTime::currentDateTime();
    return settings;
}

int TZulPpReport::print()
{
    // A job keeps the window responsive (its cancel dialog lets events through): a second print
    // of the same report from another window must wait for the first.
    if (m_inJob)
        throw Exception(QStringLiteral("The report is being printed or exported already: try again when that "
                                       "has finished."));
    // The selection is taken once, when the job starts, and the restriction ends with the job.
    m_jobKeys.reset();
    if (m_printSelectedOnly && m_grid)
        m_jobKeys = m_grid->selectedKeys();
    jobPages = 0;
    m_inJob = true;
    // Its destructor runs on return and on a raised exception alike. That way the job flag, the
    // keys and PrintSelectedOnly are cleared, and AfterPrint is called, whichever way the job
    // ends.
    struct EndOfJob
    {
        TZulPpReport &report;
        ~EndOfJob()
        {
            report.m_inJob = false;
            report.m_jobKeys.reset();
            report.m_printSelectedOnly = false;
            if (report.AfterPrint)
                report.AfterPrint();
        }
    } endOfJob{*this};
    return printJobAgain();
}

int TZulPpReport::printJobAgain()
{
    switch (m_deviceType) {
    case DeviceType::Screen:
    case DeviceType::Printer:
        if (!interactiveDevice())
            throw Exception(
                QStringLiteral("The report cannot be previewed or printed here (there is no display): "
                               "export it to a file instead."));
        interactiveDevice()(*this, m_deviceType);
        // The device sets jobPages while it runs, so the count is read after the call.
        return jobPages;
    case DeviceType::TextFile:
    case DeviceType::Pdf:
    case DeviceType::Html:
    case DeviceType::Rtf:
    case DeviceType::Jpeg: {
        static const ExportKind kinds[] = {ExportKind::Text, ExportKind::Pdf, ExportKind::Html,
                                           ExportKind::Rtf, ExportKind::Jpeg};
        // The file devices follow TextFile in the same order as kinds: Html is two after TextFile,
        // which gives kinds[2], ExportKind::Html.
        const ExportKind kind = kinds[int(m_deviceType) - int(DeviceType::TextFile)];
        const auto rows = openJobRows();
        jobPages = exportReport(kind, *rows, jobSettings(), m_textFileName, Progress);
        return jobPages;
    }
    }
    return 0;
}

// plEventData is declared before the two reports, so it is built first and the references they
// take are to a built object.
TReportingDM::TReportingDM()
    : rbAdvEventData(ReportLayout::rbAdvEventData, plEventData)
    , rbEventData(ReportLayout::rbEventData, plEventData)
{
    // After a print to any device, the next print goes to the preview again.
    for (TZulPpReport *report : {&rbAdvEventData, &rbEventData})
        report->AfterPrint = [report] { report->setDeviceType(TZulPpReport::DeviceType::Screen); };
}

TReportingDM &reportingDM()
{
    static TReportingDM dm;
    return dm;
}

TPsRBExportDM &exportDM()
{
    static TPsRBExportDM dm;
    return dm;
}

void TPsRBExportDM::ExportToFile(int kind, TZulPpReport &report, const QString &fileName, bool,
                                 bool showProgress, bool showPrintDialog, bool)
{
    using Device = TZulPpReport::DeviceType;
    // Kinds 0 to 4 map one to one onto the devices below, from 0 (text file) to 4 (JPEG).
    if (kind < 0 || kind > 4)
        throw Exception(QStringLiteral("Unknown export kind %1: it is 0 (text) to 4 (JPEG).").arg(kind));
    static const Device devices[] = {Device::TextFile, Device::Pdf, Device::Html, Device::Rtf, Device::Jpeg};
    QString textFileName = report.TextFileName();
    const Device device = report.deviceType();
    const bool allowPrintToFile = report.AllowPrintToFile;
    const bool printDialog = report.ShowPrintDialog;
    const bool cancelDialog = report.ShowCancelDialog;
    // The restorer is built before any setting changes, so a failing print still puts back the
    // file name, device and dialog flags; its fileName refers to the local copy made above.
    struct RestoreSettings
    {
        TZulPpReport &report;
        const QString &fileName;
        Device device;
        bool allow, print, cancel, text;
        ~RestoreSettings()
        {
            report.setTextFileName(fileName);
            // The text device goes back to the preview through the report's after-print step.
            if (!text)
                report.setDeviceType(device);
            report.AllowPrintToFile = allow;
            report.ShowPrintDialog = print;
            report.ShowCancelDialog = cancel;
        }
    } restore{report, textFileName, device, allowPrintToFile, printDialog, cancelDialog, kind == 0};
    report.setTextFileName(fileName);
    report.AllowPrintToFile = true;
    report.ShowPrintDialog = showPrintDialog;
    // Only a text export can show the cancel dialog, and then only when showProgress asks for it.
    report.ShowCancelDialog = kind == 0 ? showProgress : false;
    report.setDeviceType(devices[kind]);
    report.print();
}

} // namespace quorvex::reporting
