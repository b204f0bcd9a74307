// The event report written to files: PDF (QPdfWriter), JPEG (one progressive 24-bit image a page:
// the first page takes the file name, the others their page number beside it, "Report_2.jpeg"),
// and the writers of our own for a text file, HTML and RTF, which stream the same bands (title,
// page header labels, group headers, the fields of each event, the print time) without pages.
//
// Nothing half-written is ever left under the chosen name: every file is written beside it under
// a temporary name and takes its name only when all of it was written; a failure (a folder that
// cannot be written, a disk that fills) raises quorvex::Exception saying what and where, and
// leaves any earlier file of that name as it was.
//
// Needs a QGuiApplication (fonts) for PDF and JPEG. Thread safety: one thread per export; the
// stream and the output belong to it.
#pragma once

#include "reporting/ReportPages.h"

#include <QPainter>
#include <QString>

class QPagedPaintDevice;

namespace quorvex::reporting {

// Pages drawn on a paged device that the caller set up for Letter paper with the painter's
// origin at the paper's corner (a QPrinter with full page, a QPdfWriter without margins).
class PagedDeviceTarget : public ReportTarget
{
public:
    explicit PagedDeviceTarget(QPagedPaintDevice *device);
    QPainter &beginPage(double &dpi) override;
    void endPage() override {}
    void finish() override;

private:
    QPagedPaintDevice *m_device;
    QPainter m_painter;
    bool m_begun = false;
};

// Writes the report of the rows to a file of the kind (0 text, 1 PDF, 2 HTML, 3 RTF, 4 JPEG);
// returns the number of pages (1 for text, HTML and RTF). Raises on failure.
int exportReport(ExportKind kind, EventRowStream &rows, const ReportSettings &settings,
                 const QString &fileName, const ReportProgress &progress = {});

// The file names of a JPEG export of pageCount pages.
QString jpegPageFileName(const QString &fileName, int page);

// The name the HTML export gives as its generator.
QString reportCreator();

} // namespace quorvex::reporting
