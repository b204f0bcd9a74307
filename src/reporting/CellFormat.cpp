/*
 * Turns report cells into plain text and writes text cells into an Output. textOf copies UTF-16LE
 * bytes into a QString, plainText picks a rendering by cell kind, and putText reserves the worst
 * case before encoding straight into the buffer.
 */
#include "reporting/CellFormat.h"

#include <cstring>

namespace quorvex::reporting::detail {

QString textOf(QByteArrayView utf16le)
{
    // An odd trailing byte is dropped, so 7 bytes give 3 characters.
    QString text(utf16le.size() / 2, Qt::Uninitialized);
    if (!text.isEmpty())
        std::memcpy(text.data(), utf16le.data(), size_t(text.size()) * 2);
    return text;
}

QString plainText(const Cell &cell)
{
    switch (cell.kind) {
    case Cell::Kind::Null:
        return {};
    case Cell::Kind::Integer:
        return QString::number(cell.integer);
    case Cell::Kind::Number:
    case Cell::Kind::Token:
        return QString::fromLatin1(cell.bytes);
    case Cell::Kind::Text:
    case Cell::Kind::Lines:
        return textOf(cell.bytes);
    case Cell::Kind::Hex:
        return QString::fromLatin1(cell.bytes.toByteArray().toHex());
    case Cell::Kind::List: {
        QStringList items;
        for (const QByteArrayView item : cell.items)
            items << textOf(item);
        return items.join(QStringLiteral(", "));
    }
    }
    return {};
}

void putText(Output &out, QByteArrayView utf16le, Escape escape)
{
    // Reserving maxEncodedSize first lets encodeUtf16 store through cursor() without bounds
    // checks; advance() then moves past what it wrote.
    out.reserve(maxEncodedSize(utf16le.size()));
    out.advance(encodeUtf16(utf16le, escape, out.cursor()));
}

} // namespace quorvex::reporting::detail
