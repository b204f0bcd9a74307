/*
 * Turns rows of cells into plain-text records, one block per row. The first cell follows the first
 * column's name on the record's opening line. Every other cell sits on its own line behind its
 * column's padded label, and list cells get one numbered label per item. writeHeader must come
 * before writeRow, since it builds the title and labels that writeRow reuses.
 */
#include "reporting/CellFormat.h"

#include <vector>

namespace quorvex::reporting {

namespace {

constexpr int kLabelWidth = 12;

// "\n" and the label with its colon, padded to the label width with at least two spaces.
QByteArray labelOf(const QString &name)
{
    QByteArray label = '\n' + terminalSafe(name).toUtf8() + ':';
    // The newline counts in the size, hence the + 1. For example, "\nSize:" has 6 bytes and gets 7
    // spaces, so "Size:" and its padding fill 12 columns; "\nDescription:" would get 0 and so gets
    // 2.
    return label + QByteArray(qMax(2, kLabelWidth + 1 - int(label.size())), ' ');
}

class RecordTextWriter final : public RowWriter
{
public:
    using RowWriter::RowWriter;

    void writeHeader(const QStringList &columns) override
    {
        m_names = columns;
        m_title = columns.isEmpty() ? QByteArray() : terminalSafe(columns.first()).toUtf8() + ' ';
        m_labels.clear();
        // One empty label list per column, which writeItems fills as longer lists appear.
        m_itemLabels.assign(size_t(columns.size()), {});
        for (const QString &name : columns)
            m_labels.push_back(labelOf(name));
    }

    void writeRow(std::span<const Cell> cells) override
    {
        // Cells past the header's columns are dropped.
        for (size_t i = 0; i < cells.size() && i < m_labels.size(); ++i) {
            // Reserves room for the cell at its largest, the title, and one label plus 24 bytes
            // per item line.
            m_out.reserve(detail::worstCase(cells[i]) + size_t(m_title.size()) +
                          (cells[i].items.size() + 1) * size_t(m_labels[i].size() + 24));
            // The first cell has no label: it follows the title on the record's first line, even
            // when it is a list.
            if (i == 0) {
                m_out.put(m_title);
                writeValue(cells[i]);
            } else if (cells[i].kind == Cell::Kind::List) {
                writeItems(i, cells[i].items);
            } else {
                m_out.put(m_labels[i]);
                writeValue(cells[i]);
            }
        }
        m_out.write("\n\n");
    }

    void finish() override { m_out.flush(); }

private:
    void writeValue(const Cell &cell)
    {
        switch (cell.kind) {
        case Cell::Kind::Text:
            m_out.advance(encodeUtf16(cell.bytes, Escape::Terminal, m_out.cursor()));
            break;
        case Cell::Kind::Lines:
            writeLines(cell.bytes);
            break;
        case Cell::Kind::Integer:
            m_out.putNumber(cell.integer);
            break;
        case Cell::Kind::Hex:
            m_out.putHex(cell.bytes);
            break;
        case Cell::Kind::Number:
        case Cell::Kind::Token:
            m_out.put(cell.bytes); // ASCII of our own making
            break;
        case Cell::Kind::Null:
            break;
        case Cell::Kind::List:
            m_out.put(terminalSafe(detail::plainText(cell)).toUtf8());
            break;
        }
    }

    // The lines under one another, without the blank ones at the end.
    void writeLines(QByteArrayView utf16le)
    {
        // Splits only at CR LF; trailing blank lines are dropped, but at least one line is kept.
        QStringList lines = detail::textOf(utf16le).split(QStringLiteral("\r\n"));
        while (lines.size() > 1 && lines.last().trimmed().isEmpty())
            lines.removeLast();
        for (qsizetype i = 0; i < lines.size(); ++i) {
            // Each line after the first is indented 12 spaces, under the values beside the labels.
            if (i)
                m_out.put(QByteArrayView("\n            "));
            m_out.advance(encodeUtf16(utf16Bytes(lines[i]), Escape::Terminal, m_out.cursor()));
        }
    }

    // Each item under the column's name and its number: "String 1:", "String 2:", …
    void writeItems(size_t column, std::span<const QByteArrayView> items)
    {
        std::vector<QByteArray> &labels = m_itemLabels[column];
        for (size_t i = 0; i < items.size(); ++i) {
            // A label is built the first time a list reaches this length, then reused: item 2 of
            // "String" gives "\nString 2:" plus 3 spaces.
            if (i == labels.size())
                labels.push_back(labelOf(m_names[qsizetype(column)] + u' ' + QString::number(i + 1)));
            m_out.put(labels[i]);
            m_out.advance(encodeUtf16(items[i], Escape::Terminal, m_out.cursor()));
        }
    }

    QStringList m_names;
    QByteArray m_title;
    std::vector<QByteArray> m_labels;
    std::vector<std::vector<QByteArray>> m_itemLabels; // per column, by item
};

} // namespace

std::unique_ptr<RowWriter> makeRecordTextWriter(Output &out)
{
    return std::make_unique<RecordTextWriter>(out);
}

} // namespace quorvex::reporting
