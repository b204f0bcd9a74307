/*
 * Lays the event report out on Letter pages and draws it. ReportMetrics holds the fonts and a
 * small image at a fixed reference resolution, on which all text is measured and shaped, so lines
 * break the same on every device. ReportPaginator reads rows one at a time and fills each Page
 * with bands placed in millimetres. ReportPainter then draws a Page on any painter, scaling
 * reference pixels to the device's dpi. Two passes are needed, one to count pages for the "Page N
 * of M" footer and one to draw. renderReport runs them in order; ReportPageIndex keeps each page's
 * starting Position and seeks back to it.
 */
#include "reporting/ReportPages.h"

#include "foundation/Exception.h"
#include "reporting/EventRowStream.h"

#include <QFontMetricsF>
#include <QLocale>
#include <QPainter>
#include <QTextLayout>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quorvex::reporting {

namespace {

constexpr double kReferenceDpi = ReportMetrics::kReferenceDpi;
constexpr double kBodyWidthMm = kPageWidthMm - 2 * kMarginMm;   // 203.2
constexpr double kBodyHeightMm = kPageHeightMm - 2 * kMarginMm; // 266.7

// Band heights.
constexpr double kTitleMm = 12.4;
constexpr double kPageHeaderMm = 12.7;
constexpr double kGroupHeaderMm = 6.4;
// The smallest height of a whole detail; longer messages make it taller.
constexpr double kDetailMm = 23.0;
constexpr double kFooterMm = 7.1;

// The detail band: its two rows of fields, the message and the rule that follows it down.
constexpr double kRow1Mm = 0.8;
constexpr double kRow2Mm = 6.2;
constexpr double kMessageTopMm = 11.9;
constexpr double kMessageLeftMm = 25.4;
constexpr double kMessageWidthMm = 143.4;
constexpr double kBelowMessageMm = 5.5; // from the message's last line to the band's end
constexpr double kRuleAboveEndMm = 1.5; // the rule, above the band's end
constexpr double kContinuedTopMm = 1.0; // a message going on over a page starts here

// Where the content of the pages ends: above the footer.
constexpr double kContentEndMm = kBodyHeightMm - kFooterMm;

double mmOf(double referencePixels)
{
    // kReferenceDpi pixels make 25.4 mm.
    return referencePixels * 25.4 / kReferenceDpi;
}

QFont makeFont(const char *family, double points, bool bold)
{
    QFont font(QString::fromLatin1(family));
    font.setPointSizeF(points);
    font.setBold(bold);
    // Unhinted: advances scale with the resolution, so lines wrap the same everywhere.
    font.setHintingPreference(QFont::PreferNoHinting);
    // Outline fonts scale to any resolution.
    font.setStyleStrategy(QFont::PreferOutline);
    return font;
}

} // namespace

// ---------------------------------------------------------------------------------------------

ReportMetrics::ReportMetrics()
    : titleFont(makeFont("Liberation Sans", 24, true))
    , labelFont(makeFont("Liberation Sans", 9, true))
    , messageLabelFont(makeFont("Liberation Sans", 9, false))
    , groupFont(makeFont("Liberation Sans", 11, false))
    , dataFont(makeFont("Liberation Serif", 11, false))
    , dataBoldFont(makeFont("Liberation Serif", 11, true))
    , footerFont(makeFont("Liberation Sans", 9, false))
    , m_reference(8, 8, QImage::Format_RGB32)
{
    // Setting the image's resolution makes QFontMetricsF and QTextLayout measure at kReferenceDpi;
    // dots per metre are the dpi divided by 0.0254, rounded.
    const int dotsPerMeter = int(kReferenceDpi / 0.0254 + 0.5);
    m_reference.setDotsPerMeterX(dotsPerMeter);
    m_reference.setDotsPerMeterY(dotsPerMeter);
    // Message lines advance by the data font's line spacing at that resolution, in millimetres.
    messageLineMm = mmOf(QFontMetricsF(dataFont, &m_reference).lineSpacing());
}

QString ReportMetrics::printable(const QString &text, bool keepLineBreaks)
{
    QString out;
    out.reserve(text.size());
    // A CR LF pair, a lone CR or a lone LF each give one break: U+2028 when breaks are kept, a
    // space when not. Tabs give spaces. Other C0 and C1 controls, DEL, and U+2028 or U+2029 when
    // breaks are not kept become U+FFFD. So "a\r\nb\tc" gives "a", U+2028, "b c" with breaks kept,
    // and "a b c" without.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\r' || c == u'\n') {
            if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
                ++i;
            out += keepLineBreaks ? QChar(QChar::LineSeparator) : QChar(u' ');
        } else if (c == u'\t') {
            out += QChar(u' ');
        } else if (c.unicode() < 0x20 || c.unicode() == 0x7F || (c.unicode() >= 0x80 && c.unicode() < 0xA0) ||
                   c == QChar::LineSeparator || c == QChar::ParagraphSeparator) {
            out += keepLineBreaks && (c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
                       ? QChar(QChar::LineSeparator)
                       : QChar(QChar::ReplacementCharacter);
        } else {
            out += c;
        }
    }
    return out;
}

MessageLines ReportMetrics::layoutMessage(const QString &message, bool withGlyphs) const
{
    MessageLines result;
    result.text = printable(message, true);
    // Trailing line breaks would only add empty lines.
    while (result.text.endsWith(QChar(QChar::LineSeparator)))
        result.text.chop(1);
    // An empty message still gets one empty line, so every detail has at least one line to size
    // and draw.
    if (result.text.isEmpty()) {
        result.lines.emplace_back(0, 0);
        result.glyphs.emplace_back();
        return result;
    }
    QTextLayout layout(result.text, dataFont, &m_reference);
    QTextOption option;
    // Words wrap at spaces, a word longer than the line is broken anywhere, and design metrics
    // keep widths independent of hinting.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setUseDesignMetrics(true);
    layout.setTextOption(option);
    layout.setCacheEnabled(false);
    // In reference pixels, the unit the layout measures in.
    const double width = kMessageWidthMm / 25.4 * kReferenceDpi;
    layout.beginLayout();
    // QTextLayout breaks the line at each U+2028, so every kept break starts a new line.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        int start = line.textStart();
        int length = line.textLength();
        // The separator that ended a line is not drawn.
        while (length > 0 && result.text.at(start + length - 1) == QChar(QChar::LineSeparator))
            --length;
        result.lines.emplace_back(start, length);
        if (withGlyphs)
            result.glyphs.push_back(length > 0 ? line.glyphRuns(start, length) : QList<QGlyphRun>());
    }
    layout.endLayout();
    if (result.lines.empty()) {
        result.lines.emplace_back(0, 0);
        result.glyphs.emplace_back();
    }
    // Without glyphs the list is emptied, including an entry added just above.
    if (!withGlyphs)
        result.glyphs.clear();
    return result;
}

// ---------------------------------------------------------------------------------------------

ReportPaginator::ReportPaginator(EventRowStream &rows, const ReportSettings &settings,
                                 const ReportMetrics &metrics)
    : m_rows(rows)
    , m_settings(settings)
    , m_metrics(metrics)
{}

void ReportPaginator::restart()
{
    // The first call takes the stream where it stands; later calls rewind it.
    if (m_started)
        m_rows.rewind();
    m_started = true;
    m_pending.reset();
    m_pendingLine = 0;
    m_rowsRead = 0;
    m_done = false;
    m_pageNumber = 0;
    m_machine.clear();
    m_log.clear();
    m_inGroup = false;
}

bool ReportPaginator::pendingRow()
{
    // At most one row is held, and it stays pending until all its lines are placed.
    if (m_pending)
        return true;
    EventRow row;
    if (!m_rows.next(row))
        return false;
    ++m_rowsRead;
    // The message is laid out once, when the row is read, with glyphs only when drawing.
    MessageLines lines = m_metrics.layoutMessage(row.message, m_shapeMessages);
    m_pending = std::make_shared<std::pair<EventRow, MessageLines>>(std::move(row), std::move(lines));
    m_pendingLine = 0;
    return true;
}

ReportPaginator::Position ReportPaginator::position() const
{
    Position at;
    at.rowsRead = m_rowsRead;
    // -1 means no row is held. A held row counts in rowsRead even if none of its lines were placed
    // yet.
    at.pendingLine = m_pending ? m_pendingLine : -1;
    at.machine = m_machine;
    at.log = m_log;
    at.inGroup = m_inGroup;
    at.pageNumber = m_pageNumber;
    return at;
}

void ReportPaginator::seek(const Position &position)
{
    restart();
    // A held row is stepped back over and read again, which rebuilds its layout and restores the
    // line it had reached. With rowsRead 10 and pendingLine 0, nine rows are skipped and the tenth
    // is read.
    const qint64 before = position.pendingLine >= 0 ? position.rowsRead - 1 : position.rowsRead;
    m_rows.skip(before);
    m_rowsRead = before;
    if (position.pendingLine >= 0 && pendingRow())
        m_pendingLine = position.pendingLine;
    m_machine = position.machine;
    m_log = position.log;
    m_inGroup = position.inGroup;
    // nextPage adds one, so the stored number is that of the page before.
    m_pageNumber = position.pageNumber;
}

double ReportPaginator::detailHeight(int lines, bool firstPart, bool lastPart) const
{
    const double text = lines * m_metrics.messageLineMm;
    // A whole detail is at least 23 mm. With 4.5 mm lines, one line gives 11.9 + 4.5 + 5.5 = 21.9
    // and so 23; four lines give 35.4.
    if (firstPart && lastPart)
        return std::max(kDetailMm, kMessageTopMm + text + kBelowMessageMm);
    // A first part runs to the page's end with nothing below it.
    if (firstPart)
        return kMessageTopMm + text;
    // A later part starts 1 mm down and ends with 5.5 mm if it is the last part, or 0.5 mm if more
    // follows.
    return kContinuedTopMm + text + (lastPart ? kBelowMessageMm : 0.5);
}

bool ReportPaginator::nextPage(Page &page)
{
    if (!m_started)
        restart();
    // After the last page, every call returns false until restart or seek.
    if (m_done)
        return false;
    page.number = ++m_pageNumber;
    page.bands.clear();
    page.rows.clear();
    double y = 0;
    // Stacks a band at the current y and moves y down by its height.
    const auto place = [&](PlacedBand::Kind kind, double height, const QString &text = {}) {
        PlacedBand band;
        band.kind = kind;
        band.top = y;
        band.height = height;
        band.text = text;
        page.bands.push_back(band);
        y += height;
    };
    // Only page 1 carries the title; every page carries the page header.
    if (page.number == 1)
        place(PlacedBand::Kind::Title, kTitleMm);
    place(PlacedBand::Kind::PageHeader, kPageHeaderMm);
    const double contentTop = y;
    // What an empty page after the first holds below its header.
    const double emptyPageRoom = kContentEndMm - kPageHeaderMm;
    const bool grouped = m_settings.layout == ReportLayout::rbAdvEventData;

    bool placedDetail = false;
    // Each pass of the loop places all or part of the held row, or breaks with the row still held
    // for the next page.
    while (pendingRow()) {
        const EventRow &row = m_pending->first;
        const int lines = int(m_pending->second.lines.size());
        if (m_pendingLine > 0) {
            // A message that goes on from the last page.
            const int fit = std::max(
                1, int((kContentEndMm - y - kContinuedTopMm - kBelowMessageMm) / m_metrics.messageLineMm));
            const int count = std::min(fit, lines - m_pendingLine);
            const bool last = m_pendingLine + count == lines;
            page.rows.push_back(m_pending);
            PlacedBand band;
            band.kind = PlacedBand::Kind::Detail;
            band.top = y;
            band.row = int(page.rows.size()) - 1;
            band.firstLine = m_pendingLine;
            band.lineCount = count;
            band.firstPart = false;
            band.lastPart = last;
            band.height = detailHeight(count, false, last);
            page.bands.push_back(band);
            y += band.height;
            placedDetail = true;
            // Lines remain, so the page is full and the rest goes on the next one.
            if (!last) {
                m_pendingLine += count;
                break;
            }
            m_pending.reset();
            continue;
        }

        const bool newMachine = grouped && (!m_inGroup || row.machineName != m_machine);
        const bool newLog = newMachine || !m_inGroup || row.eventLogName != m_log;
        const double headers = (newMachine ? kGroupHeaderMm : 0) + (newLog ? kGroupHeaderMm : 0);
        const double whole = detailHeight(lines, true, true);
        const bool fitsAnEmptyPage = headers + whole <= emptyPageRoom;
        // Group headers go with the first detail of their group, and a detail is kept on one page;
        // only a detail too long for any page is broken, and then it starts on a page of its own.
        const double needed = fitsAnEmptyPage ? headers + whole : headers + detailHeight(1, true, false);
        // The break applies only once a detail is on the page, so a page's first detail is placed
        // even when it has to be split.
        if (placedDetail && (!fitsAnEmptyPage || y + needed > kContentEndMm))
            break;
        if (newMachine)
            place(PlacedBand::Kind::MachineHeader, kGroupHeaderMm, row.machineName);
        if (newLog)
            place(PlacedBand::Kind::LogHeader, kGroupHeaderMm, logGroupText(row.eventLogName));
        // The group state changes here, so the later parts of a split detail do not repeat its
        // headers.
        m_machine = row.machineName;
        m_log = row.eventLogName;
        m_inGroup = true;

        page.rows.push_back(m_pending);
        PlacedBand band;
        band.kind = PlacedBand::Kind::Detail;
        band.top = y;
        band.row = int(page.rows.size()) - 1;
        band.firstPart = true;
        // If the detail fits, the row is done. Otherwise it is split after as many lines as fit
        // below the 11.9 mm of fields, at least one, and the rest stays held.
        if (y + whole <= kContentEndMm) {
            band.lineCount = lines;
            band.height = whole;
            m_pending.reset();
        } else {
            const int fit = std::max(1, int((kContentEndMm - y - kMessageTopMm) / m_metrics.messageLineMm));
            band.lineCount = std::min(fit, lines);
            band.lastPart = band.lineCount == lines;
            band.height = detailHeight(band.lineCount, true, band.lastPart);
            if (band.lastPart)
                m_pending.reset();
            else
                m_pendingLine = band.lineCount;
        }
        page.bands.push_back(band);
        y += band.height;
        placedDetail = true;
        // A split row ends the page.
        if (m_pending)
            break;
    }
    Q_UNUSED(contentTop);
    // Reads one row ahead to learn whether this was the last page; that row stays held for the
    // next page.
    if (!m_pending && !pendingRow())
        m_done = true;
    PlacedBand footer;
    footer.kind = PlacedBand::Kind::PageFooter;
    // The footer sits at the same place on every page, whatever the content's height.
    footer.top = kContentEndMm;
    footer.height = kFooterMm;
    page.bands.push_back(footer);
    return true;
}

// ---------------------------------------------------------------------------------------------

ReportPainter::ReportPainter(const ReportSettings &settings, const ReportMetrics &metrics)
    : m_settings(settings)
    , m_metrics(metrics)
    , m_shaped(std::make_unique<ShapedTexts>())
{}

// Defined here, where ShapedTexts is a complete type, so the unique_ptr can delete it.
ReportPainter::~ReportPainter() = default;

namespace {

// Texts shaped at the reference resolution, with their width (reference pixels).
struct ShapedText
{
    QList<QGlyphRun> runs;
    double width = 0;
};

ShapedText shape(const QString &text, const QFont &font, const QPaintDevice *reference)
{
    QTextLayout layout(text, font, reference);
    QTextOption option;
    // One unwrapped line: setNumColumns takes the whole text into it, and naturalTextWidth gives
    // its width in reference pixels.
    option.setWrapMode(QTextOption::NoWrap);
    option.setUseDesignMetrics(true);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    ShapedText shaped;
    if (line.isValid()) {
        line.setNumColumns(int(text.size()));
        shaped.width = line.naturalTextWidth();
    }
    layout.endLayout();
    shaped.runs = layout.glyphRuns();
    return shaped;
}

} // namespace

// Field values repeat from event to event (types, dates, sources, computers): each is shaped once
// while it is among the last few thousand met.
class ReportPainter::ShapedTexts
{
public:
    // Each font's table holds at most 4096 texts; when full, it is emptied and refilled.
    static constexpr qsizetype kMax = 4096;

    using Texts = QHash<QString, ShapedText>;
    // Keyed by QFont::key, so fonts that match in family, size and style share one table.
    Texts &forFont(const QFont &font) { return m_byFont[font.key()]; }

    static const ShapedText &get(Texts &texts, const QFont &font, const QString &text,
                                 const QPaintDevice *reference)
    {
        if (auto it = texts.constFind(text); it != texts.constEnd())
            return *it;
        // The reference returned stays valid only until the next insertion into the same table, so
        // callers use it at once.
        if (texts.size() >= kMax)
            texts.clear();
        return *texts.insert(text, shape(text, font, reference));
    }

private:
    QHash<QString, Texts> m_byFont;
};

namespace {

// Draws in millimetres from the top left margin; the painter is scaled so that one unit is a
// pixel of the reference resolution, in which all texts are shaped.
class MmPainter
{
public:
    MmPainter(QPainter &painter, ReportPainter::ShapedTexts &shaped, const QPaintDevice *reference)
        : p(painter)
        , m_shaped(shaped)
        , m_reference(reference)
    {}

    // Millimetres to reference pixels; x and y also add the margin, so (0, 0) is the body's top
    // left corner.
    static double px(double mm) { return mm * kReferenceDpi / 25.4; }
    static double x(double mm) { return px(kMarginMm + mm); }
    static double y(double mm) { return px(kMarginMm + mm); }

    void setFont(const QFont &font)
    {
        m_font = font;
        // Texts are cached under the current font, so setFont must come before text.
        m_texts = &m_shaped.forFont(font);
    }

    // One line of text with its top at (left, top) within width (0: no limit): a value wider
    // than its field is drawn smaller, down to 6 points, and only then cut.
    void text(double left, double top, const QString &text, double width = 0, bool alignRight = false)
    {
        if (text.isEmpty())
            return;
        const ShapedText &shaped = ReportPainter::ShapedTexts::get(*m_texts, m_font, text, m_reference);
        // An 11 pt value 120 px wide in a 100 px field gets 11 × 100 / 120 × 0.98 = 8.98 pt. At
        // the 6 pt floor, whatever still overflows is cut with an ellipsis.
        if (width > 0 && shaped.width > px(width)) {
            QFont smaller = m_font;
            smaller.setPointSizeF(std::max(6.0, m_font.pointSizeF() * px(width) / shaped.width * 0.98));
            const QString shown =
                QFontMetricsF(smaller, m_reference).elidedText(text, Qt::ElideRight, px(width));
            // The smaller text sits on the same baseline as the others of its row.
            const double drop =
                QFontMetricsF(m_font, m_reference).ascent() - QFontMetricsF(smaller, m_reference).ascent();
            // The shrunk text is shaped here and is not cached.
            draw(shape(shown, smaller, m_reference).runs, x(left), y(top) + drop);
            return;
        }
        // Right-aligned text ends at left instead of starting there.
        draw(shaped.runs, alignRight ? x(left) - shaped.width : x(left), y(top));
    }

    void draw(const QList<QGlyphRun> &runs, double left, double top)
    {
        for (const QGlyphRun &run : runs)
            p.drawGlyphRun(QPointF(left, top), run);
    }

    void hline(double left, double top, double length, double widthPt)
    {
        // Widths are given in points, so 3 pt is 1.058 mm; flat caps keep the line's ends at the
        // given positions.
        p.setPen(QPen(Qt::black, px(widthPt * 25.4 / 72), Qt::SolidLine, Qt::FlatCap));
        p.drawLine(QPointF(x(left), y(top)), QPointF(x(left + length), y(top)));
    }

    void frame(double top, double height)
    {
        p.setPen(QPen(Qt::black, px(0.25)));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(x(0), y(top), px(kBodyWidthMm), px(height)));
    }

    QPainter &p;

private:
    ReportPainter::ShapedTexts &m_shaped;
    const QPaintDevice *m_reference;
    QFont m_font;
    ReportPainter::ShapedTexts::Texts *m_texts = nullptr;
};

} // namespace

void ReportPainter::paint(QPainter &painter, double dpi, const Page &page, int pageCount)
{
    painter.save();
    // From here on, one unit is one reference pixel, scaled by dpi / kReferenceDpi to the device;
    // save and restore keep the caller's painter state.
    painter.setTransform(QTransform::fromScale(dpi / kReferenceDpi, dpi / kReferenceDpi));
    MmPainter m(painter, *m_shaped, m_metrics.reference());
    painter.setPen(Qt::black);
    for (const PlacedBand &band : page.bands) {
        const double t = band.top;
        switch (band.kind) {
        case PlacedBand::Kind::Title:
            m.frame(t, band.height);
            // A 3 pt rule inside the frame, then the title, shrunk to 200.6 mm if needed.
            m.hline(1.3, t + 1.3, 200.6, 3);
            painter.setPen(Qt::black);
            m.setFont(m_metrics.titleFont);
            m.text(1.3, t + 2.1, m_settings.title, 200.6);
            break;
        case PlacedBand::Kind::PageHeader:
            m.hline(6.1, t + 1.3, 195.7, 0.75);
            m.hline(6.1, t + 10.8, 195.7, 0.75);
            painter.setPen(Qt::black);
            m.setFont(m_metrics.labelFont);
            m.text(6.6, t + 2.2, QStringLiteral("Event Type"));
            m.text(29.9, t + 2.2, QStringLiteral("Event ID"));
            m.text(48.4, t + 2.2, QStringLiteral("Generated Date"));
            m.text(73.3, t + 2.2, QStringLiteral("Time"));
            m.text(101.9, t + 2.2, QStringLiteral("Source"));
            m.text(6.6, t + 6.6, QStringLiteral("Event Category"));
            m.text(48.4, t + 6.6, QStringLiteral("User Security Identifier"));
            m.text(102.1, t + 6.6, QStringLiteral("Computer Source"));
            break;
        case PlacedBand::Kind::MachineHeader:
            m.setFont(m_metrics.groupFont);
            m.text(1.3, t + 1.2, ReportMetrics::printable(band.text, false), 200);
            break;
        case PlacedBand::Kind::LogHeader:
            m.setFont(m_metrics.groupFont);
            m.text(3.4, t + 1.2, ReportMetrics::printable(band.text, false), 198);
            break;
        case PlacedBand::Kind::Detail: {
            // The page shares the row and its laid-out message with the paginator, so they stay
            // alive while the page is drawn.
            const auto &[row, message] = *page.rows.at(size_t(band.row));
            // A continued part draws no fields, and its message starts 1 mm down.
            double messageTop = t + kContinuedTopMm;
            if (band.firstPart) {
                m.setFont(m_metrics.dataBoldFont);
                const auto field = [&](double left, double top, const QString &value, double width) {
                    m.text(left, t + top, ReportMetrics::printable(value, false), width);
                };
                field(6.6, kRow1Mm, row.eventType, 21.4);
                field(29.9, kRow1Mm, row.eventId, 18.0);
                field(48.4, kRow1Mm, row.generatedDate, 24.4);
                field(73.3, kRow1Mm, row.generatedTime, 28.1);
                field(101.9, kRow1Mm, row.sourceName, 75.7);
                field(6.6, kRow2Mm, row.eventCategory, 41.3);
                field(48.4, kRow2Mm, row.userSid, 52.7);
                field(101.6, kRow2Mm, row.computerSource, 100.5);
                m.setFont(m_metrics.messageLabelFont);
                m.text(6.9, t + kMessageTopMm + 0.4, QStringLiteral("Message:"));
                messageTop = t + kMessageTopMm;
            }
            m.setFont(m_metrics.dataFont);
            for (int i = 0; i < band.lineCount; ++i) {
                const size_t line = size_t(band.firstLine + i);
                const double top = messageTop + i * m_metrics.messageLineMm;
                // Glyphs shaped by layoutMessage are drawn when present; otherwise the line's text
                // is shaped here, and empty lines draw nothing.
                if (line < message.glyphs.size()) {
                    m.draw(message.glyphs[line], MmPainter::x(kMessageLeftMm), MmPainter::y(top));
                } else if (const auto &[start, length] = message.lines.at(line); length > 0) {
                    m.text(kMessageLeftMm, top, message.text.mid(start, length));
                }
            }
            if (band.lastPart)
                m.hline(6.4, t + band.height - kRuleAboveEndMm, 202.1 - 6.4, 0.75);
            break;
        }
        case PlacedBand::Kind::PageFooter:
            m.frame(t, band.height);
            m.hline(0, t + 5.8, kBodyWidthMm, 0.5);
            painter.setPen(Qt::black);
            m.setFont(m_metrics.footerFont);
            m.text(1.3, t + 1.2, QLocale().toString(m_settings.printTime, QLocale::ShortFormat));
            // pageCount comes from the counting pass, so the total is known on every page.
            m.text(201.9, t + 1.2, QStringLiteral("Page %1 of %2").arg(page.number).arg(pageCount), 0, true);
            break;
        }
    }
    painter.restore();
}

// ---------------------------------------------------------------------------------------------

ReportPageIndex::ReportPageIndex(std::unique_ptr<EventRowStream> rows, const ReportSettings &settings,
                                 const ReportProgress &progress)
    : m_rows(std::move(rows))
    , m_settings(settings)
    , m_paginator(*m_rows, m_settings, m_metrics)
    , m_painter(m_settings, m_metrics)
{
    // Counting pass: the position before each page is kept, so drawPage can lay out any page
    // without the ones before it.
    Page page;
    m_paginator.restart();
    for (;;) {
        const ReportPaginator::Position start = m_paginator.position();
        if (!m_paginator.nextPage(page))
            break;
        m_starts.push_back(start);
        if (progress && !progress(page.number, 0))
            throw ReportCancelled();
    }
    // Drawing needs glyphs. Line breaks are the same with or without them, so the recorded
    // positions stay valid.
    m_paginator.setShapeMessages(true);
}

ReportPageIndex::~ReportPageIndex() = default;

void ReportPageIndex::drawPage(int number, QPainter &painter, double dpi)
{
    // Numbers outside 1 to the page count draw nothing.
    if (number < 1 || number > pageCount())
        return;
    // Rewinds the stream, skips to the page's first row, and lays the page out again.
    m_paginator.seek(m_starts[size_t(number - 1)]);
    Page page;
    if (m_paginator.nextPage(page))
        m_painter.paint(painter, dpi, page, pageCount());
}

int renderReport(EventRowStream &rows, const ReportSettings &settings, ReportTarget &target,
                 const ReportProgress &progress)
{
#if defined(__GLIBC__)
    // The PDF writer allocates and frees a compressor's buffers for every page; without some
    // slack at the top of the heap, glibc gives the memory back and faults it in again each time.
    static const bool slack = [] {
        // Set once per process, on first use: the heap is trimmed only above 8 << 20 bytes, and
        // grows with 1 << 20 bytes to spare.
        mallopt(M_TRIM_THRESHOLD, 8 << 20);
        mallopt(M_TOP_PAD, 1 << 20);
        return true;
    }();
    Q_UNUSED(slack);
#endif
    // Metrics, paginator and painter live only for this call.
    const ReportMetrics metrics;
    ReportPaginator paginator(rows, settings, metrics);
    Page page;
    int pageCount = 0;
    paginator.restart();
    while (paginator.nextPage(page)) {
        ++pageCount;
        // Counting is told too (with a count of 0), so a long count can be cancelled.
        if (progress && !progress(pageCount, 0))
            throw ReportCancelled();
    }
    // A second pass over the same rows, now with glyphs, draws the pages counted above.
    paginator.restart();
    paginator.setShapeMessages(true);
    ReportPainter painter(settings, metrics);
    while (paginator.nextPage(page)) {
        double dpi = 0;
        QPainter &p = target.beginPage(dpi);
        painter.paint(p, dpi, page, pageCount);
        target.endPage();
        // While drawing, progress gets the page and the total.
        if (progress && !progress(page.number, pageCount))
            throw ReportCancelled();
    }
    // A throw from a page or a cancel skips this, so the target never gives its files their names.
    target.finish();
    return pageCount;
}

} // namespace quorvex::reporting
