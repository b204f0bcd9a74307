/*
 * Writes rows as a JSON array of objects into an Output. writeHeader encodes each column name once
 * into a ready key with its leading comma and trailing colon; writeRow puts those keys before the
 * cells of each row, and finish closes the array and flushes. The spaced layout adds a space after
 * each comma and colon inside an object.
 */
#include "reporting/CellFormat.h"

#include <vector>

namespace quorvex::reporting {

namespace {

class JsonWriter final : public RowWriter
{
public:
    JsonWriter(Output &out, JsonLayout layout)
        : RowWriter(out)
        , m_spaced(layout == JsonLayout::Spaced)
    {}

    void writeHeader(const QStringList &columns) override
    {
        // Each key once, quoted and escaped, with what goes before it.
        m_keys.clear();
        for (qsizetype i = 0; i < columns.size(); ++i) {
            // For columns A and B the keys are "A": and ,"B":, or "A": and , "B": with a space
            // after each colon when spaced.
            QByteArray key = i == 0 ? QByteArray("\"") : QByteArray(m_spaced ? ", \"" : ",\"");
            const QByteArrayView name = utf16Bytes(columns[i]);
            const qsizetype start = key.size();
            // The key is sized for the worst-case encoding, then cut back to what encodeUtf16
            // actually wrote.
            key.resize(start + qsizetype(maxEncodedSize(name.size())));
            char *end = encodeUtf16(name, Escape::Json, key.data() + start);
            key.resize(end - key.constData());
            key += m_spaced ? "\": " : "\":";
            m_keys.push_back(key);
        }
        // The array opens here, so writeHeader must come before any row and before finish.
        m_out.write("[");
    }

    void writeRow(std::span<const Cell> cells) override
    {
        // Each object starts on its own line; m_rows counts the rows so that every one after the
        // first gets a leading comma.
        m_out.write(m_rows++ ? ",\n{" : "\n{");
        // Cells beyond the header's columns are dropped, and a short row leaves its last keys out.
        for (size_t i = 0; i < cells.size() && i < m_keys.size(); ++i) {
            const Cell &cell = cells[i];
            // The key's length is added because worstCase leaves labels out.
            m_out.reserve(detail::worstCase(cell) + size_t(m_keys[i].size()));
            m_out.put(m_keys[i]);
            writeCell(cell);
        }
        m_out.write("}");
    }

    void finish() override
    {
        // An empty array closes as "[]" in the compact layout; with rows, or when spaced, "]" goes
        // on its own line.
        m_out.write(m_rows || m_spaced ? "\n]\n" : "]\n");
        m_out.flush();
    }

private:
    void writeCell(const Cell &cell)
    {
        switch (cell.kind) {
        case Cell::Kind::Null:
            m_out.put(QByteArrayView("null"));
            break;
        case Cell::Kind::Integer:
            m_out.putNumber(cell.integer);
            break;
        case Cell::Kind::Number:
            m_out.put(cell.bytes);
            break;
        // Tokens are quoted as strings, while Number bytes go out bare as JSON numbers.
        case Cell::Kind::Token:
            m_out.put('"');
            m_out.put(cell.bytes);
            m_out.put('"');
            break;
        case Cell::Kind::Text:
        case Cell::Kind::Lines:
            m_out.put('"');
            m_out.advance(encodeUtf16(cell.bytes, Escape::Json, m_out.cursor()));
            m_out.put('"');
            break;
        case Cell::Kind::Hex:
            m_out.put('"');
            m_out.putHex(cell.bytes);
            m_out.put('"');
            break;
        case Cell::Kind::List: {
            m_out.put('[');
            bool first = true;
            for (const QByteArrayView item : cell.items) {
                m_out.put(QByteArrayView(first ? "\"" : ",\""));
                first = false;
                m_out.advance(encodeUtf16(item, Escape::Json, m_out.cursor()));
                m_out.put('"');
            }
            m_out.put(']');
            break;
        }
        }
    }

    bool m_spaced;
    std::vector<QByteArray> m_keys;
    quint64 m_rows = 0;
};

} // namespace

std::unique_ptr<RowWriter> makeJsonWriter(Output &out, JsonLayout layout)
{
    return std::make_unique<JsonWriter>(out, layout);
}

} // namespace quorvex::reporting
