// The event reports as the windows and the alert mail use them:
//
// - `TZulPpReport`: one report layout over the event data pipeline, with the device it prints to
//   next and `PrintSelectedOnly`, which restricts one print job to the rows selected in a `Grid`.
// - `TReportingDM`: the pipeline `plEventData` and the two reports `rbAdvEventData` (grouped by
//   computer, then log) and `rbEventData` (by log); after either has printed, its device is the
//   screen preview again.
// - `TPsRBExportDM`: export of a report to a file of a kind (text, PDF, HTML, RTF, JPEG).
//
// The core has no windows: the screen preview and the printer are devices that a window layer
// provides (reporting/gui installs them); without one, printing to them raises an error.
//
// Ownership: a report borrows its pipeline and its grid, which must outlive the print job.
// Thread safety: all on one thread (the GUI's, or the command line's).
#pragma once

#include "reporting/EventReport.h"
#include "reporting/ReportPages.h"

#include <QList>

#include <functional>
#include <memory>
#include <optional>

namespace quorvex::reporting {

class EventRowStream;

class TZulPpReport
{
public:
    // What a report takes its selected rows from: an event grid, whose key is the event's ID.
    class Grid
    {
    public:
        virtual ~Grid() = default;
        // The ID keys of the selected rows, in the order they were selected.
        virtual QList<qint64> selectedKeys() const = 0;
    };

    enum class DeviceType {
        Screen, // the preview window
        Printer,
        TextFile,
        Pdf,
        Html,
        Rtf,
        Jpeg
    };

    // Shows or prints a job on the screen preview or the printer (installed by the window layer).
    using InteractiveDevice = std::function<void(TZulPpReport &report, DeviceType device)>;

    TZulPpReport(ReportLayout layout, const EventData &pipeline);
    ~TZulPpReport();

    ReportLayout layout() const { return m_layout; }
    const EventData &pipeline() const { return m_pipeline; }

    // The title label `ppEventReportTitle`.
    const QString &title() const { return m_title; }
    void setTitle(const QString &title) { m_title = title; }

    Grid *grid() const { return m_grid; }
    void setGrid(Grid *grid) { m_grid = grid; }

    bool PrintSelectedOnly() const { return m_printSelectedOnly; }
    // Raises "A Grid must be assinged for the PrintSelectedOnly property to work" when set to true
    // without a grid; setting the value it has does nothing.
    void setPrintSelectedOnly(bool value);

    DeviceType deviceType() const { return m_deviceType; }
    void setDeviceType(DeviceType device) { m_deviceType = device; }
    const QString &TextFileName() const { return m_textFileName; }
    void setTextFileName(const QString &fileName) { m_textFileName = fileName; }
    bool AllowPrintToFile = true;
    bool ShowPrintDialog = true;
    bool ShowCancelDialog = true;

    // Called after each print job (also a failed one).
    std::function<void()> AfterPrint;
    // Told of each page drawn; returning false cancels the job.
    ReportProgress Progress;
    // The preview and the printer, when a window layer is there.
    static void setInteractiveDevice(InteractiveDevice device);
    static bool hasInteractiveDevice();

    // Prints one job to the current device. With PrintSelectedOnly the job prints the grid's
    // selected rows in selection order; afterwards PrintSelectedOnly is false again. Raises what
    // the job raised, after AfterPrint. Returns the number of pages.
    int print();

    // During a job: prints it again on the current device (the preview's print command).
    int printJobAgain();

    // During a job: the rows of the job, opened (for a device that draws the pages more than once).
    std::unique_ptr<EventRowStream> openJobRows() const;
    ReportSettings jobSettings() const;
    // The pages the job made (set by the device).
    int jobPages = 0;

private:
    ReportLayout m_layout;
    const EventData &m_pipeline;
    QString m_title = QStringLiteral("EventDataPipeline");
    Grid *m_grid = nullptr;
    bool m_printSelectedOnly = false;
    DeviceType m_deviceType = DeviceType::Screen;
    QString m_textFileName;
    std::optional<QList<qint64>> m_jobKeys;
    bool m_inJob = false;
};

// Any grid with `QList<qint64> selectedKeys() const` (the event grid) as a report's Grid:
//   GridSelection selection(*grdEvents);  printEventReport(this, sql, params, file, &selection, true);
template <typename G> class GridSelection : public TZulPpReport::Grid
{
public:
    explicit GridSelection(const G &grid)
        : m_grid(grid)
    {}
    QList<qint64> selectedKeys() const override { return m_grid.selectedKeys(); }

private:
    const G &m_grid;
};

class TReportingDM
{
public:
    TReportingDM();
    TReportingDM(const TReportingDM &) = delete;
    TReportingDM &operator=(const TReportingDM &) = delete;

    EventData plEventData;
    TZulPpReport rbAdvEventData;
    TZulPpReport rbEventData;

    TZulPpReport &report(ReportLayout layout)
    {
        return layout == ReportLayout::rbAdvEventData ? rbAdvEventData : rbEventData;
    }
};

class TPsRBExportDM
{
public:
    // The extension of an export kind (0 ".txt" … 4 ".jpeg"), empty for any other number.
    static QString ExportExtension(int kind) { return reporting::ExportExtension(kind); }

    // Exports the report to a file of the kind (0–4) without a dialog. The report's file name,
    // device and dialog settings are as before afterwards, also when the export fails; failures
    // raise quorvex::Exception. Setup dialogs and waiting are the window layer's: here the
    // export is done when the call returns.
    void ExportToFile(int kind, TZulPpReport &report, const QString &fileName, bool showSetupDialog = false,
                      bool showProgress = false, bool showPrintDialog = false, bool wait = false);
};

// The program's report data module and export module: created on first use, living until the
// process ends, shared by every window and the alert mail (on the GUI thread).
TReportingDM &reportingDM();
TPsRBExportDM &exportDM();

} // namespace quorvex::reporting
