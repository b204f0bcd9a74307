/*
 * Writes the event report to a file in one of five forms. For PDF and JPEG, renderReport draws
 * pages into a ReportTarget. PdfFileTarget paints through PagedDeviceTarget onto a QPdfWriter that
 * writes into a ReportFile. JpegFilesTarget paints one reused image per page and saves each under
 * a temporary name. Text, HTML and RTF are streamed by writeText, writeHtml and writeRtf, which
 * walk the rows through forEachBand into a ReportFile. In every form the output takes its final
 * name only in the last step, commit or finish.
 */
#include "reporting/ReportExport.h"

#include "foundation/Exception.h"
#include "reporting/EventRowStream.h"

#include <QDir>
#include <QFileInfo>
#include <QImageWriter>
#include <QLocale>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quorvex::reporting {

namespace {

QString cannotWrite(const QString &fileName, const QString &reason)
{
    return QStringLiteral("The report cannot be written to %1: %2. Choose a folder you can write to, with "
                          "room for the file.")
        .arg(QDir::toNativeSeparators(fileName), reason);
}

// A file that takes its name only when all of it was written.
class ReportFile
{
public:
    // Checks for a folder first, so that case gets a plain reason, then opens the QSaveFile, which
    // writes beside the name until commit.
    explicit ReportFile(const QString &fileName)
        : m_file(fileName)
    {
        if (QFileInfo(fileName).isDir())
            throw Exception(cannotWrite(fileName, QStringLiteral("it is a folder")));
        if (!m_file.open(QIODevice::WriteOnly))
            throw Exception(cannotWrite(fileName, m_file.errorString()));
    }

    // Lets a QPdfWriter write straight into the save file; such bytes bypass the buffer of write,
    // so the two are not mixed on one file.
    QIODevice *device() { return &m_file; }

    void write(const QByteArray &bytes)
    {
        // Bytes gather in memory and reach the file in chunks of at least 1 << 18 = 262144 bytes,
        // except the last.
        m_buffer += bytes;
        if (m_buffer.size() >= (1 << 18))
            flush();
    }

    // Must be the last call: it writes what is buffered, then commits. If the object is destroyed
    // without it, QSaveFile discards the temporary file and any earlier file of the name is left
    // as it was.
    void commit()
    {
        flush();
        if (!m_file.commit())
            throw Exception(cannotWrite(m_file.fileName(), m_file.errorString()));
    }

private:
    void flush()
    {
        // A short write, as on a full disk, throws with the file's error; the buffer is cleared
        // only after a complete write.
        if (!m_buffer.isEmpty() && m_file.write(m_buffer) != m_buffer.size())
            throw Exception(cannotWrite(m_file.fileName(), m_file.errorString()));
        m_buffer.clear();
    }

    QSaveFile m_file;
    QByteArray m_buffer;
};

// The rows with the group headers they start.
template <typename Machine, typename Log, typename Event>
void forEachBand(EventRowStream &rows, ReportLayout layout, Machine onMachine, Log onLog, Event onEvent)
{
    EventRow row;
    QString machine, log;
    bool inGroup = false;
    while (rows.next(row)) {
        // Headers come from comparing each row with the one before, so a log that comes back after
        // another gets a second header. Machine headers appear only in the rbAdvEventData layout.
        const bool newMachine =
            layout == ReportLayout::rbAdvEventData && (!inGroup || row.machineName != machine);
        // A new machine always brings a new log header too, and the first row gets both.
        const bool newLog = newMachine || !inGroup || row.eventLogName != log;
        if (newMachine)
            onMachine(row.machineName);
        if (newLog)
            onLog(logGroupText(row.eventLogName));
        machine = row.machineName;
        log = row.eventLogName;
        inGroup = true;
        onEvent(row);
    }
}

// A message as the files show it: printable, without the line breaks that end it.
QString messageText(const QString &message)
{
    // Line breaks are kept as U+2028; "a\r\nb\r\n" becomes "a", U+2028, "b", and the trailing
    // separator is chopped.
    QString text = ReportMetrics::printable(message, true);
    while (text.endsWith(QChar(QChar::LineSeparator)))
        text.chop(1);
    return text;
}

QString printTimeText(const ReportSettings &settings)
{
    // The default locale's short date and time format, the same text the drawn footer shows.
    return QLocale().toString(settings.printTime, QLocale::ShortFormat);
}

// ---------------------------------------------------------------------------------------------
// Text

QString padded(const QString &text, int width)
{
    // Pads to width but always leaves at least one space: "Generated Date" (14 characters) in 16
    // gets 2, and a 20-character value gets 21.
    return text.leftJustified(std::max(width, int(text.size()) + 1));
}

void writeText(EventRowStream &rows, const ReportSettings &settings, ReportFile &file)
{
    // Lines end in CR LF and are written as UTF-8.
    const QString eol = QStringLiteral("\r\n");
    const auto line = [&](const QString &text) { file.write((text + eol).toUtf8()); };
    // Fields pass through printable without line breaks, so a field never spills onto a second
    // line.
    const auto clean = [](const QString &text) { return ReportMetrics::printable(text, false); };
    const QString indent(4, u' ');
    line(clean(settings.title));
    line(QString());
    // These column widths (15, 10, 16, 10, then 25, 46) are the ones each event uses below, so
    // labels and values line up.
    line(indent + padded(QStringLiteral("Event Type"), 15) + padded(QStringLiteral("Event ID"), 10) +
         padded(QStringLiteral("Generated Date"), 16) + padded(QStringLiteral("Time"), 10) +
         QStringLiteral("Source"));
    line(indent + padded(QStringLiteral("Event Category"), 25) +
         padded(QStringLiteral("User Security Identifier"), 46) + QStringLiteral("Computer Source"));
    // The rule is 100 wide; the dashed rule after each event is 96 behind the 4-space indent, also
    // 100.
    line(QString(100, u'='));
    // A machine header is preceded by an empty line; a log header is indented two spaces.
    forEachBand(
        rows, settings.layout, [&](const QString &machine) { line(QString() + eol + clean(machine)); },
        [&](const QString &log) { line(QStringLiteral("  ") + clean(log)); },
        [&](const EventRow &row) {
            line(indent + padded(clean(row.eventType), 15) + padded(clean(row.eventId), 10) +
                 padded(clean(row.generatedDate), 16) + padded(clean(row.generatedTime), 10) +
                 clean(row.sourceName));
            line(indent + padded(clean(row.eventCategory), 25) + padded(clean(row.userSid), 46) +
                 clean(row.computerSource));
            // The first message line follows "Message:  " (10 characters) and the rest get 10
            // spaces, so all of them start in the same column.
            const QStringList lines = messageText(row.message).split(QChar(QChar::LineSeparator));
            for (qsizetype i = 0; i < lines.size(); ++i)
                line(indent + (i == 0 ? QStringLiteral("Message:  ") : QString(10, u' ')) + lines.at(i));
            line(indent + QString(96, u'-'));
        });
    line(QString());
    line(printTimeText(settings));
}

// ---------------------------------------------------------------------------------------------
// HTML

QString html(const QString &text)
{
    // Order matters: printable turns CR and LF into U+2028, escaping then handles <, >, & and
    // quotes, and only afterwards do separators become <br>, which escaping would otherwise spoil.
    return ReportMetrics::printable(text, true)
        .toHtmlEscaped()
        .replace(QChar(QChar::LineSeparator), QStringLiteral("<br>"));
}

void writeHtml(EventRowStream &rows, const ReportSettings &settings, ReportFile &file)
{
    const auto put = [&](const QString &text) { file.write(text.toUtf8()); };
    // Styles follow the drawn pages: a 24 pt title with a 3 pt rule above, 9 pt labels, 11 pt
    // serif data, and bold field rows. The title fills both the title element and the heading.
    put(QStringLiteral(
            "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta name=\"generator\" content=\"%1\">\n<title>%2</title>\n"
            "<style>\n"
            "body { font-family: Arial, 'Liberation Sans', sans-serif; }\n"
            "h1 { font-size: 24pt; border-top: 3pt solid black; }\n"
            "table { border-collapse: collapse; width: 100%; }\n"
            "thead th { font-size: 9pt; text-align: left; }\n"
            "tbody td { font-family: 'Times New Roman', 'Liberation Serif', serif; font-size: 11pt; "
            "vertical-align: top; }\n"
            "tr.fields td { font-weight: bold; }\n"
            "tr.machine td, tr.log td { font-family: Arial, 'Liberation Sans', sans-serif; "
            "font-weight: normal; padding-top: 6pt; }\n"
            "tr.log td { padding-left: 1em; }\n"
            "tr.message td { border-bottom: 1px solid black; }\n"
            "td.label { font-family: Arial, 'Liberation Sans', sans-serif; font-size: 9pt; }\n"
            "</style>\n</head>\n<body>\n<h1>%2</h1>\n<table>\n<thead>\n"
            "<tr><th>Event Type</th><th>Event ID</th><th>Generated Date</th><th>Time</th>"
            "<th>Source</th></tr>\n"
            "<tr><th colspan=\"2\">Event Category</th><th colspan=\"2\">User Security Identifier</th>"
            "<th>Computer Source</th></tr>\n</thead>\n<tbody>\n")
            .arg(reportCreator().toHtmlEscaped(), html(settings.title)));
    // Each event gives three rows in a five-column table, and group headers span all five.
    forEachBand(
        rows, settings.layout,
        [&](const QString &machine) {
            put(QStringLiteral("<tr class=\"machine\"><td colspan=\"5\">%1</td></tr>\n").arg(html(machine)));
        },
        [&](const QString &log) {
            put(QStringLiteral("<tr class=\"log\"><td colspan=\"5\">%1</td></tr>\n").arg(html(log)));
        },
        [&](const EventRow &row) {
            // The nine values go through one multi-argument arg call, which fills the placeholders
            // in a single pass, so a value holding "%1" is not replaced again.
            put(QStringLiteral(
                    "<tr class=\"fields\"><td>%1</td><td>%2</td><td>%3</td><td>%4</td><td>%5</td></tr>\n"
                    "<tr class=\"fields\"><td colspan=\"2\">%6</td><td "
                    "colspan=\"2\">%7</td><td>%8</td></tr>\n"
                    "<tr class=\"message\"><td class=\"label\">Message:</td><td colspan=\"4\">%9</td></tr>\n")
                    .arg(html(row.eventType), html(row.eventId), html(row.generatedDate),
                         html(row.generatedTime), html(row.sourceName), html(row.eventCategory),
                         html(row.userSid), html(row.computerSource), html(messageText(row.message))));
        });
    put(QStringLiteral("</tbody>\n</table>\n<p class=\"printed\">%1</p>\n</body>\n</html>\n")
            .arg(html(printTimeText(settings))));
}

// ---------------------------------------------------------------------------------------------
// RTF

constexpr int twips(double mm)
{
    // Millimetres to twips at 1440 per inch, rounded: twips(6.6) = 374.17 + 0.5, so 374.
    return int(mm * 1440 / 25.4 + 0.5);
}

// Text as RTF: the three special characters escaped, everything beyond ASCII as \uN?, line
// breaks as \line, other control characters as U+FFFD.
QByteArray rtf(const QString &text)
{
    QByteArray out;
    const QString clean = ReportMetrics::printable(text, true);
    out.reserve(clean.size() + 16);
    for (const QChar c : clean) {
        const ushort u = c.unicode();
        if (c == QChar::LineSeparator)
            out += "\\line ";
        else if (u == '\\' || u == '{' || u == '}')
            out += '\\', out += char(u);
        else if (u < 0x80)
            out += char(u);
        else
            out += "\\u" + QByteArray::number(qint16(u)) + '?';
    }
    return out;
}

// A table row of cells ending at the given positions (mm from the margin), kept with the next
// row when keepNext.
QByteArray rtfRow(std::initializer_list<std::pair<double, QByteArray>> cells, const QByteArray &format,
                  bool keepNext, bool header = false, bool ruleBelow = false)
{
    // \trgaph57 leaves 57 twips, about 1 mm, on each side of a cell's text, and \trleft moves the
    // row left by as much. So the first cell's text starts at 6.6 mm, like the drawn labels: 374 -
    // 57 = 317. \trkeep keeps the row on one page.
    QByteArray row = "\\trowd\\trgaph57\\trleft" + QByteArray::number(twips(6.6) - 57) + "\\trkeep";
    if (header)
        row += "\\trhdr";
    for (const auto &cell : cells) {
        // The rule is a 10-twip (0.5 pt) single line under every cell.
        if (ruleBelow)
            row += "\\clbrdrb\\brdrs\\brdrw10";
        // \cellx gives each cell's right edge; a cell runs from the previous edge to this one.
        row += "\\cellx" + QByteArray::number(twips(cell.first));
    }
    row += "\n";
    // Cell contents go in raw, so callers pass values through rtf() first; \plain resets the
    // character format before format applies.
    for (const auto &cell : cells)
        row += "\\pard\\intbl" + QByteArray(keepNext ? "\\keepn" : "") + "\\plain" + format + " " +
               cell.second + "\\cell\n";
    row += "\\row\n";
    return row;
}

void writeRtf(EventRowStream &rows, const ReportSettings &settings, ReportFile &file)
{
    // Font sizes are in half points (fs18 is 9 pt, fs22 is 11 pt). f0 is Arial and f1 is Times New
    // Roman, from the font table below.
    const QByteArray label = "\\f0\\fs18\\b";
    const QByteArray bold = "\\f1\\fs22\\b";
    const QByteArray data = "\\f1\\fs22";
    // Letter paper is 12240 by 15840 twips (8.5 by 11 inches), with quarter-inch (360-twip)
    // margins.
    QByteArray head =
        "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1\n"
        "{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}{\\f1\\froman\\fcharset0 Times New Roman;}}\n"
        "{\\info{\\title " +
        rtf(settings.title) + "}{\\doccomm " + rtf(reportCreator()) +
        "}}\n"
        "\\paperw12240\\paperh15840\\margl360\\margr360\\margt360\\margb360\\headery360\\footery360\n"
        "\\sectd\n";
    // The page header labels head every page; the footer has the print time and the page of pages.
    head += "{\\header\n";
    // The header rows use the same right edges as the event rows. The first is kept with the
    // second, which carries the rule under the labels.
    head += rtfRow({{29.9, "Event Type"},
                    {48.4, "Event ID"},
                    {73.3, "Generated Date"},
                    {101.9, "Time"},
                    {202.1, "Source"}},
                   label, true);
    head +=
        rtfRow({{48.4, "Event Category"}, {101.9, "User Security Identifier"}, {202.1, "Computer Source"}},
               label, false, false, true);
    // A 4 pt (fs8) empty paragraph closes the header group with a little space below the labels.
    head += "\\pard\\plain\\f0\\fs8\\par}\n";
    // A right tab at 201.9 mm puts "Page N of M" at the right edge. PAGE and NUMPAGES are fields
    // that the reader fills in, showing 1 until then.
    head += "{\\footer\\pard\\plain\\f0\\fs18\\brdrt\\brdrs\\brdrw10\\tqr\\tx" +
            QByteArray::number(twips(201.9)) + " " + rtf(printTimeText(settings)) +
            "\\tab Page {\\field{\\*\\fldinst PAGE}{\\fldrslt 1}} of {\\field{\\*\\fldinst "
            "NUMPAGES}{\\fldrslt 1}}\\par}\n";
    // A 24 pt bold title with a 60-twip (3 pt) rule above it, as on the drawn pages.
    head += "\\pard\\plain\\f0\\fs48\\b\\brdrt\\brdrs\\brdrw60 " + rtf(settings.title) + "\\par\n";
    file.write(head);
    forEachBand(
        rows, settings.layout,
        [&](const QString &machine) {
            // Group headers are kept with the next paragraph so they never end a page alone. \li
            // indents the machine 1.3 mm (74 twips) and the log 3.4 mm (193 twips).
            file.write("\\pard\\plain\\keepn\\sb120\\li" + QByteArray::number(twips(1.3)) + "\\f0\\fs22 " +
                       rtf(machine) + "\\par\n");
        },
        [&](const QString &log) {
            file.write("\\pard\\plain\\keepn\\sb60\\li" + QByteArray::number(twips(3.4)) + "\\f0\\fs22 " +
                       rtf(log) + "\\par\n");
        },
        [&](const EventRow &row) {
            // Both field rows are kept with the next row and the message row is not, so an event's
            // three rows stay together and the rule under the message closes it.
            QByteArray event = rtfRow({{29.9, rtf(row.eventType)},
                                       {48.4, rtf(row.eventId)},
                                       {73.3, rtf(row.generatedDate)},
                                       {101.9, rtf(row.generatedTime)},
                                       {202.1, rtf(row.sourceName)}},
                                      bold, true);
            event += rtfRow(
                {{48.4, rtf(row.eventCategory)}, {101.9, rtf(row.userSid)}, {202.1, rtf(row.computerSource)}},
                bold, true);
            // The label cell sets its own 9 pt Arial after the data format, which works because
            // rtfRow adds content unescaped.
            event += rtfRow({{25.4, "\\f0\\fs18 Message:"}, {202.1, rtf(messageText(row.message))}}, data,
                            false, false, true);
            file.write(event);
        });
    // Closes the group opened by {\rtf1.
    file.write("\\pard\\plain\\par\n}\n");
}

// ---------------------------------------------------------------------------------------------
// PDF and JPEG

void setUpLetter(QPdfWriter &writer)
{
    // Zero margins put the painter's origin at the paper's corner, as PagedDeviceTarget needs.
    writer.setPageSize(QPageSize(QPageSize::Letter));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setCreator(reportCreator());
}

class PdfFileTarget : public ReportTarget
{
public:
    // Members are built in declaration order: the save file opens first, the writer writes into
    // its device, and the page target paints on the writer.
    PdfFileTarget(const QString &fileName, const QString &title)
        : m_file(fileName)
        , m_writer(m_file.device())
        , m_pages(&m_writer)
    {
        setUpLetter(m_writer);
        m_writer.setTitle(title);
    }
    QPainter &beginPage(double &dpi) override { return m_pages.beginPage(dpi); }
    // The next beginPage starts the new page, so nothing is needed here.
    void endPage() override {}
    void finish() override
    {
        // Ending the painter first finishes the PDF inside the save file; only then is the file
        // committed under its name.
        m_pages.finish();
        m_file.commit();
    }

private:
    ReportFile m_file;
    QPdfWriter m_writer;
    PagedDeviceTarget m_pages;
};

class JpegFilesTarget : public ReportTarget
{
public:
    static constexpr double kDpi = 96; // scale 1 on a screen

    // One page at 96 dpi, reused for every page.
    explicit JpegFilesTarget(const QString &fileName)
        : m_fileName(fileName)
        , m_image(int(kPageWidthMm / 25.4 * kDpi + 0.5), int(kPageHeightMm / 25.4 * kDpi + 0.5),
                  QImage::Format_RGB32)
    {
        if (QFileInfo(fileName).isDir())
            throw Exception(cannotWrite(fileName, QStringLiteral("it is a folder")));
        // 96 / 0.0254 = 3779.5 dots per metre, rounded to 3780.
        const int dotsPerMeter = int(kDpi / 0.0254 + 0.5);
        m_image.setDotsPerMeterX(dotsPerMeter);
        m_image.setDotsPerMeterY(dotsPerMeter);
    }
    ~JpegFilesTarget() override
    {
        // Removes each page still under its temporary name, as when an export fails or is
        // cancelled before finish.
        for (const QString &name : m_written)
            QFile::remove(name);
    }

    QPainter &beginPage(double &dpi) override
    {
        // The image is reused, so each page starts from white.
        m_image.fill(Qt::white);
        m_painter.begin(&m_image);
        m_painter.setRenderHint(QPainter::Antialiasing);
        m_painter.setRenderHint(QPainter::TextAntialiasing);
        dpi = m_image.logicalDpiX();
        return m_painter;
    }

    void endPage() override
    {
        m_painter.end();
        // Pages are numbered by how many were written before: the third endPage writes page 3.
        const int page = int(m_written.size()) + 1;
        const QString target = jpegPageFileName(m_fileName, page);
        // The temporary file sits in the same folder as its final name, so finish only renames
        // within one folder. Auto-removal is off because finish or the destructor deals with the
        // file.
        QTemporaryFile file(target + QStringLiteral(".XXXXXX"));
        file.setAutoRemove(false);
        if (!file.open())
            throw Exception(cannotWrite(target, file.errorString()));
        // Recorded before writing, so after a failure below the destructor still removes the file.
        m_written << file.fileName();
        QImageWriter writer(&file, "jpeg");
        writer.setProgressiveScanWrite(true);
        writer.setQuality(90);
        // Saved as 24-bit RGB, progressive, at quality 90.
        if (!writer.write(m_image.convertToFormat(QImage::Format_RGB888)))
            throw Exception(cannotWrite(target, writer.errorString()));
        // Flushing surfaces write errors before the file is closed.
        if (!file.flush() || file.error() != QFileDevice::NoError)
            throw Exception(cannotWrite(target, file.errorString()));
        file.close();
    }

    void finish() override
    {
        // Every page was written in full: only now do they take their names.
        for (qsizetype i = 0; i < m_written.size(); ++i) {
            const QString target = jpegPageFileName(m_fileName, int(i) + 1);
            // std::rename reports a failure through errno, which is turned into text for the
            // message.
            if (std::rename(QFile::encodeName(m_written.at(i)).constData(),
                            QFile::encodeName(target).constData()) != 0)
                throw Exception(cannotWrite(target, QString::fromLocal8Bit(std::strerror(errno))));
            // A renamed page leaves the list, so the destructor does not delete it.
            m_written[i].clear();
        }
        m_written.clear();
    }

private:
    QString m_fileName;
    QImage m_image;
    QPainter m_painter;
    QStringList m_written; // the pages written so far, under their temporary names
};

} // namespace

QString reportCreator()
{
    return QStringLiteral("Quorvane report module (quorvex_report)");
}

QString jpegPageFileName(const QString &fileName, int page)
{
    // Page 1, or any smaller number, keeps the name as given.
    if (page <= 1)
        return fileName;
    const QFileInfo info(fileName);
    // Only the last suffix moves behind the page number: with page 2, "Report.jpeg" gives
    // "Report_2.jpeg", "a.b.jpg" gives "a.b_2.jpg", and "scan" gives "scan_2".
    const QString suffix = info.suffix().isEmpty() ? QString() : u'.' + info.suffix();
    const QString base = suffix.isEmpty() ? fileName : fileName.chopped(suffix.size());
    return QStringLiteral("%1_%2%3").arg(base).arg(page).arg(suffix);
}

PagedDeviceTarget::PagedDeviceTarget(QPagedPaintDevice *device)
    : m_device(device)
{}

QPainter &PagedDeviceTarget::beginPage(double &dpi)
{
    // The first page opens the painter on the device, which starts page one; later pages call
    // newPage. So endPage stays empty and no blank page follows the last.
    if (!m_begun) {
        if (!m_painter.begin(m_device))
            throw Exception(
                QStringLiteral("The report cannot be printed: the printer or file could not be opened."));
        m_begun = true;
    } else if (!m_device->newPage()) {
        throw Exception(QStringLiteral("The report cannot be printed: a new page could not be started."));
    }
    // The device's resolution tells ReportPainter how far to scale.
    dpi = m_device->logicalDpiX();
    return m_painter;
}

void PagedDeviceTarget::finish()
{
    // Ends the painter only if a page was begun, then clears the flag so a second finish does
    // nothing.
    if (m_begun && !m_painter.end())
        throw Exception(QStringLiteral("The report could not be completed on the printer or file."));
    m_begun = false;
}

int exportReport(ExportKind kind, EventRowStream &rows, const ReportSettings &settings,
                 const QString &fileName, const ReportProgress &progress)
{
    // Names of only spaces are refused before any file is touched.
    if (fileName.trimmed().isEmpty())
        throw Exception(QStringLiteral("The report needs the name of the file to write."));
    switch (kind) {
    // Both paged kinds draw through renderReport and return its page count.
    case ExportKind::Pdf: {
        PdfFileTarget target(fileName, settings.title);
        return renderReport(rows, settings, target, progress);
    }
    case ExportKind::Jpeg: {
        JpegFilesTarget target(fileName);
        return renderReport(rows, settings, target, progress);
    }
    case ExportKind::Text:
    case ExportKind::Html:
    case ExportKind::Rtf: {
        // The three streamed kinds share one ReportFile and count as one page.
        ReportFile file(fileName);
        if (kind == ExportKind::Text)
            writeText(rows, settings, file);
        else if (kind == ExportKind::Html)
            writeHtml(rows, settings, file);
        else
            writeRtf(rows, settings, file);
        file.commit();
        return 1;
    }
    }
    // Reached only with a value outside the enumerators.
    throw Exception(QStringLiteral("Unknown export kind %1: it is 0 (text) to 4 (JPEG).").arg(int(kind)));
}

} // namespace quorvex::reporting
