// How texts from outside are written: as UTF-8 for a terminal, inside CSV fields and inside JSON
// strings.
//
// Texts of events are written by whoever can make an event (a failed logon's user name), so a
// text shown on a terminal must not be able to drive it: control characters (C0, DEL, C1: ESC
// sequences, CSI, bells, line feeds that fake lines of output) and the bidirectional overrides,
// isolates and marks that reorder what is shown (U+061C, U+200E-U+200F, U+202A-U+202E,
// U+2066-U+2069) are shown in a visible form instead: "\n", "\r", "\t", "\u001b", "\u202e".
// Backslashes stay as they are: Windows paths must stay readable.
//
// JSON strings always carry those characters as \u escapes, which keeps the data exact; CSV
// written for a file keeps every character as it is.
//
// Thread safety: pure functions.
#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <cstddef>

namespace quorvex::reporting {

// Whether a character must not reach a terminal as it is.
constexpr bool isTerminalUnsafe(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The text as it may be written to a terminal: each unsafe character in its visible form.
QString terminalSafe(QStringView text);

enum class Escape {
    Terminal,    // unsafe characters in their visible form
    Csv,         // inside a quoted CSV field: '"' doubled, everything else as it is
    CsvTerminal, // inside a quoted CSV field shown on a terminal: both of the above
    Json,        // inside a JSON string
    JsonInCsv,   // inside a JSON string inside a quoted CSV field
};

// The most bytes encodeUtf16 makes of this many bytes of UTF-16 (six for each code unit).
constexpr size_t maxEncodedSize(qsizetype utf16Bytes)
{
    return 3 * size_t(utf16Bytes);
}

// Encodes UTF-16LE bytes as UTF-8 with the escapes of `escape` into out, which has room for
// maxEncodedSize() bytes; returns the end of what was written. An unpaired surrogate becomes
// U+FFFD; an odd last byte is ignored. The bytes need not be aligned.
char *encodeUtf16(QByteArrayView utf16le, Escape escape, char *out);

// The UTF-16LE bytes of a QString's text (QString keeps UTF-16 in the machine's order).
QByteArrayView utf16Bytes(QStringView text);

// Whether a CSV field with this UTF-16LE text needs quotes (a comma, quote or line break).
bool csvNeedsQuotes(QByteArrayView utf16le);

} // namespace quorvex::reporting
