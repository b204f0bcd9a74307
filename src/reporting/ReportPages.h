// The banded event report laid out in pages and drawn on any QPainter: title (first page), page
// header, group headers (computer, then log; or log only), a detail band per event that grows
// with its message and is kept on one page, and a page footer with the print time and the page
// of pages. Positions are millimetres from the page margin, as the layout is designed.
//
// Pages are made one at a time from the rows of an EventRowStream: a report lays its pages out
// once to count them (the footer says "Page 3 of 12"), then rewinds the rows and draws each page
// as it is made, so neither all rows nor all pages are ever held. Texts are measured at one
// reference resolution, so a page breaks at the same place on the screen, a printer, PDF or JPEG.
//
// Fonts: Arial and Times New Roman of the layout are drawn with their metric twins Liberation
// Sans and Liberation Serif (Debian fonts-liberation), so lines wrap as with the named fonts.
//
// Needs a QGuiApplication (fonts). Thread safety: a ReportPaginator and a ReportPainter belong
// to one thread; QPainter on QImage or QPdfWriter may be used off the GUI thread.
#pragma once

#include "foundation/Exception.h"
#include "reporting/EventReport.h"

#include <QDateTime>
#include <QFont>
#include <QGlyphRun>
#include <QImage>
#include <QList>

#include <functional>
#include <memory>
#include <vector>

class QPainter;

namespace quorvex::reporting {

class EventRowStream;

// Letter paper, all margins 6.35 mm.
inline constexpr double kPageWidthMm = 215.9;
inline constexpr double kPageHeightMm = 279.4;
inline constexpr double kMarginMm = 6.35;

struct ReportSettings
{
    ReportLayout layout = ReportLayout::rbAdvEventData;
    QString title = QStringLiteral("Event Data Report");
    QDateTime printTime = QDateTime::currentDateTime();
};

// What a message looks like laid out: the lines it wraps to, as ranges of its text.
struct MessageLines
{
    QString text; // the message with its line breaks and control characters made printable
    std::vector<std::pair<int, int>> lines; // start and length of each line in text
    std::vector<QList<QGlyphRun>> glyphs;   // each line shaped, when asked for (for drawing)
};

// One band placed on a page.
struct PlacedBand
{
    enum class Kind {
        Title,
        PageHeader,
        MachineHeader,
        LogHeader,
        Detail,
        PageFooter
    };
    Kind kind = Kind::Detail;
    double top = 0;    // mm below the top margin
    double height = 0; // mm
    QString text;      // a group header's text
    int row = -1;      // index into Page::rows for a detail
    int firstLine = 0; // the message lines of this part of a detail
    int lineCount = 0;
    bool firstPart = true; // carries the event's fields (a long message goes on over pages)
    bool lastPart = true;  // carries the rule under the message
};

struct Page
{
    int number = 0;
    std::vector<PlacedBand> bands;
    std::vector<std::shared_ptr<const std::pair<EventRow, MessageLines>>> rows;
};

// The fonts and measures of the layout, at the reference resolution.
class ReportMetrics
{
public:
    ReportMetrics();
    ReportMetrics(const ReportMetrics &) = delete;
    ReportMetrics &operator=(const ReportMetrics &) = delete;

    QFont titleFont, labelFont, messageLabelFont, groupFont, dataFont, dataBoldFont, footerFont;
    double messageLineMm = 0; // one line of the message

    // The message wrapped to the width of its field (with its shaped lines when withGlyphs).
    MessageLines layoutMessage(const QString &message, bool withGlyphs = false) const;
    // Texts are shaped and measured on this device, at kReferenceDpi.
    static constexpr double kReferenceDpi = 1200;
    const QPaintDevice *reference() const { return &m_reference; }
    // Text made printable: CR LF, CR and LF become line breaks, other control characters U+FFFD.
    static QString printable(const QString &text, bool keepLineBreaks);

private:
    QImage m_reference; // measures texts at the reference resolution
};

// Makes the pages of a report from its rows, one page at a time.
class ReportPaginator
{
public:
    ReportPaginator(EventRowStream &rows, const ReportSettings &settings, const ReportMetrics &metrics);
    // Starts again at the first page (rewinds the rows).
    void restart();
    // Whether the pages carry their messages shaped, ready to draw.
    void setShapeMessages(bool shape) { m_shapeMessages = shape; }

    // Where the next page starts: enough to make that page again later without the ones before.
    struct Position
    {
        qint64 rowsRead = 0;  // rows taken from the stream (the last may be under way)
        int pendingLine = -1; // the first message line still to place of the last row, or -1
        QString machine, log;
        bool inGroup = false;
        int pageNumber = 0; // of the page before
    };
    Position position() const;
    // Goes back (or forward) to a position taken before; the next page is the one that began there.
    void seek(const Position &position);
    // The next page; false when the report has no more.
    bool nextPage(Page &page);

private:
    bool pendingRow();
    double detailHeight(int lines, bool firstPart, bool lastPart) const;

    EventRowStream &m_rows;
    const ReportSettings &m_settings;
    const ReportMetrics &m_metrics;
    std::shared_ptr<std::pair<EventRow, MessageLines>> m_pending;
    int m_pendingLine = 0; // the first message line of the pending event not placed yet
    qint64 m_rowsRead = 0;
    bool m_started = false;
    bool m_done = false;
    int m_pageNumber = 0;
    QString m_machine, m_log;
    bool m_inGroup = false;
    bool m_shapeMessages = false;
};

// Draws pages on a painter whose origin is the paper's top left corner, at the given resolution.
class ReportPainter
{
public:
    ReportPainter(const ReportSettings &settings, const ReportMetrics &metrics);
    ~ReportPainter();
    ReportPainter(const ReportPainter &) = delete;
    ReportPainter &operator=(const ReportPainter &) = delete;
    void paint(QPainter &painter, double dpi, const Page &page, int pageCount);

    class ShapedTexts;

private:
    const ReportSettings &m_settings;
    const ReportMetrics &m_metrics;
    std::unique_ptr<ShapedTexts> m_shaped; // the field texts met lately, shaped once
};

// Raised when a report's progress callback cancelled it.
class ReportCancelled : public Exception
{
public:
    ReportCancelled()
        : Exception(QStringLiteral("The report was cancelled."))
    {}
};

// Progress of a rendering: called after each page counted (with a page count of 0) and drawn;
// returning false cancels.
using ReportProgress = std::function<bool(int page, int pageCount)>;

// A laid-out report whose pages can be drawn in any order (the screen preview): it keeps where
// each page starts (a few dozen bytes a page), not the pages, and makes a page again when it is
// drawn. Takes the rows; raises what they raise.
class ReportPageIndex
{
public:
    // Lays the report out once; progress is told of each page (with a count of 0) and may cancel.
    ReportPageIndex(std::unique_ptr<EventRowStream> rows, const ReportSettings &settings,
                    const ReportProgress &progress = {});
    ~ReportPageIndex();
    ReportPageIndex(const ReportPageIndex &) = delete;
    ReportPageIndex &operator=(const ReportPageIndex &) = delete;

    int pageCount() const { return int(m_starts.size()); }
    // Draws page number (1 … pageCount) with the paper's corner at the painter's origin.
    void drawPage(int number, QPainter &painter, double dpi);

private:
    std::unique_ptr<EventRowStream> m_rows;
    ReportSettings m_settings;
    ReportMetrics m_metrics;
    ReportPaginator m_paginator;
    ReportPainter m_painter;
    std::vector<ReportPaginator::Position> m_starts;
};

// Where pages are drawn: a PDF file, a printer, image files.
class ReportTarget
{
public:
    virtual ~ReportTarget() = default;
    // The painter for the next page (origin at the paper's corner) and its resolution.
    virtual QPainter &beginPage(double &dpi) = 0;
    virtual void endPage() = 0;
    // After the last page: makes the output final. Raises when it cannot.
    virtual void finish() = 0;
};

// Lays out and draws the whole report on the target; returns the number of pages. Raises on a
// failing query or target, and ReportCancelled when progress cancels.
int renderReport(EventRowStream &rows, const ReportSettings &settings, ReportTarget &target,
                 const ReportProgress &progress = {});

} // namespace quorvex::reporting
