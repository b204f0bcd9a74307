/*
 * Writes rows as CSV into an Output: a header line of column names quoted when needed, then one
 * CRLF-ended line per row with cells separated by commas. Each cell reserves its worst-case room
 * before any byte is stored. Text goes through the CSV escape, or its terminal variant, and a list
 * cell becomes a JSON array inside one quoted field. Instances come from makeCsvWriter.
 */
#include "reporting/CellFormat.h"

namespace quorvex::reporting {

namespace {

class CsvWriter final : public RowWriter
{
public:
    CsvWriter(Output &out, const CsvOptions &options)
        : RowWriter(out)
        , m_options(options)
        , m_escape(options.forTerminal ? Escape::CsvTerminal : Escape::Csv)
    {}

    void writeHeader(const QStringList &columns) override
    {
        for (qsizetype i = 0; i < columns.size(); ++i) {
            if (i)
                m_out.write(",");
            writeText(utf16Bytes(columns[i]), CsvOptions::Quote::WhenNeeded);
        }
        m_out.write("\r\n");
    }

    void writeRow(std::span<const Cell> cells) override
    {
        bool first = true;
        for (const Cell &cell : cells) {
            // The comma is stored through the same reservation, since worstCase allows 64 bytes
            // beyond the cell's data.
            m_out.reserve(detail::worstCase(cell));
            if (!first)
                m_out.put(',');
            first = false;
            writeCell(cell);
        }
        m_out.write("\r\n");
    }

    void finish() override { m_out.flush(); }

private:
    void writeCell(const Cell &cell)
    {
        switch (cell.kind) {
        case Cell::Kind::Null:
            // A null cell writes nothing, leaving an empty field between its commas.
            break;
        case Cell::Kind::Integer:
            m_out.putNumber(cell.integer);
            break;
        case Cell::Kind::Number:
        case Cell::Kind::Token:
            m_out.put(cell.bytes);
            break;
        case Cell::Kind::Text:
        case Cell::Kind::Lines:
            writeText(cell.bytes, m_options.textQuotes);
            break;
        case Cell::Kind::Hex:
            m_out.putHex(cell.bytes);
            break;
        case Cell::Kind::List:
            writeList(cell.items);
            break;
        }
    }

    void writeText(QByteArrayView utf16le, CsvOptions::Quote quote)
    {
        // Quote::Always quotes every text; otherwise csvNeedsQuotes decides from the characters,
        // so a plain name stays bare.
        const bool quoted = quote == CsvOptions::Quote::Always || csvNeedsQuotes(utf16le);
        m_out.write(quoted ? "\"" : "");
        detail::putText(m_out, utf16le, m_escape);
        m_out.write(quoted ? "\"" : "");
    }

    // The items as a JSON array, its quotes doubled for the field around it.
    void writeList(std::span<const QByteArrayView> items)
    {
        // A list of a and b comes out as "[""a"",""b""]": the whole array is one field, so each
        // JSON quote is doubled.
        m_out.put(QByteArrayView("\"["));
        bool first = true;
        for (const QByteArrayView item : items) {
            m_out.put(QByteArrayView(first ? "\"\"" : ",\"\""));
            first = false;
            m_out.advance(encodeUtf16(item, Escape::JsonInCsv, m_out.cursor()));
            m_out.put(QByteArrayView("\"\""));
        }
        m_out.put(QByteArrayView("]\""));
    }

    CsvOptions m_options;
    Escape m_escape;
};

} // namespace

std::unique_ptr<RowWriter> makeCsvWriter(Output &out, const CsvOptions &options)
{
    return std::make_unique<CsvWriter>(out, options);
}

} // namespace quorvex::reporting
