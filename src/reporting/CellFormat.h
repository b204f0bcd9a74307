// Pieces the row writers share: how much room a cell may need, and cells as plain text.
// Internal to the reporting library.
#pragma once

#include "reporting/RowWriter.h"

#include <QString>

namespace quorvex::reporting::detail {

// The most bytes any writer makes of a cell, apart from its labels.
inline size_t worstCase(const Cell &cell)
{
    size_t n = 64 + 4 * size_t(cell.bytes.size());
    for (const QByteArrayView item : cell.items)
        n += maxEncodedSize(item.size()) + 16;
    return n;
}

// UTF-16LE bytes (maybe unaligned) as a QString.
QString textOf(QByteArrayView utf16le);

// A cell as it reads in plain text: numbers and tokens as they are, data in hex, list items
// joined by ", ", null as nothing.
QString plainText(const Cell &cell);

// Writes a text cell's characters with `escape` (room is reserved here).
void putText(Output &out, QByteArrayView utf16le, Escape escape);

} // namespace quorvex::reporting::detail
