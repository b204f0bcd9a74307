/*
 * Lays rows out as aligned plain-text columns. Each row is made one-line and terminal-safe as it
 * arrives, then held back until 500 rows have come or finish() is called. At that point the column
 * widths are fixed from the header and those rows, the header, the dash rule and the held rows are
 * printed, and every later row prints at once with the same widths.
 */
#include "reporting/CellFormat.h"

#include <vector>

namespace quorvex::reporting {

namespace {

class TableWriter final : public RowWriter
{
public:
    using RowWriter::RowWriter;

    void writeHeader(const QStringList &columns) override { m_header = shown(columns); }

    void writeRow(std::span<const Cell> cells) override
    {
        QStringList row;
        row.reserve(qsizetype(cells.size()));
        for (const Cell &cell : cells)
            row << detail::plainText(cell);
        row = shown(row);
        // Once the widths are fixed, later rows print straight away; a value wider than its column
        // pushes the rest of that line to the right.
        if (!m_widths.empty()) {
            print(row);
            return;
        }
        m_pending.push_back(std::move(row));
        if (m_pending.size() >= kSample)
            printPending();
    }

    void finish() override
    {
        printPending();
        m_out.flush();
    }

private:
    static constexpr size_t kSample = 500;
    static constexpr qsizetype kMaxWidth = 60;

    // One line each, and nothing that could drive the terminal.
    static QStringList shown(QStringList values)
    {
        for (QString &v : values)
            v = terminalSafe(v.replace(u'\n', u' ').remove(u'\r'));
        return values;
    }

    void printPending()
    {
        if (!m_widths.empty())
            return;
        // Header widths are not capped, row values are capped at 60: a header of 4 characters over
        // values of 5 and 70 characters gives a width of 60. Widths count UTF-16 code units of the
        // already escaped text, and cells past the header's count are left out of the widths.
        m_widths.assign(size_t(m_header.size()), 0);
        for (qsizetype i = 0; i < m_header.size(); ++i)
            m_widths[size_t(i)] = m_header[i].size();
        for (const QStringList &r : m_pending)
            for (qsizetype i = 0; i < r.size() && i < m_header.size(); ++i)
                m_widths[size_t(i)] = qMax(m_widths[size_t(i)], qMin(r[i].size(), kMaxWidth));
        print(m_header);
        QStringList rule;
        for (const qsizetype w : m_widths)
            rule << QString(w, u'-');
        print(rule);
        for (const QStringList &r : m_pending)
            print(r);
        m_pending.clear();
    }

    void print(const QStringList &row)
    {
        QString line;
        for (qsizetype i = 0; i < row.size(); ++i) {
            if (i > 0)
                line += QStringLiteral("  ");
            // The last cell of a line is never padded, and cells past the known widths are written
            // as they are.
            const bool padded = i + 1 < row.size() && size_t(i) < m_widths.size();
            line += padded ? row[i].leftJustified(m_widths[size_t(i)]) : row[i];
        }
        line += u'\n';
        m_out.write(line.toUtf8());
    }

    QStringList m_header;
    std::vector<qsizetype> m_widths;
    std::vector<QStringList> m_pending;
};

} // namespace

std::unique_ptr<RowWriter> makeTableWriter(Output &out)
{
    return std::make_unique<TableWriter>(out);
}

} // namespace quorvex::reporting
