// Message formatting as Windows' FormatMessage does it: the inserts (%1 … %99 with an optional
// !printf-format!), the escapes (%0 %n %r %t %% %. %! "% " %b) and the line-break rules, applied to
// one message text as it stands in a message table (event source DLLs) or in the system table.
// The event reader formats every event's description with it, so it makes one allocation per
// message (the result) and none per insert.
//
// Our arguments are always an array of strings, as event records carry them; the flag
// FORMAT_MESSAGE_ARGUMENT_ARRAY is accepted and not needed. Where Windows leaves behaviour undefined or to
// the C runtime, we choose and say so here:
// * An insert numbered beyond the array fails with ERROR_INVALID_PARAMETER (Windows reads past it).
// * A null QString (or null QStringView) argument prints "(null)".
// * !s! (and S, Z): width, precision and '-' of the format apply to the string; '0' pads numbers only.
// * Numeric formats (d i u x X o p c C) take a string argument that reads as an integer
//   (optional sign, then decimal digits or 0x and hex digits, fitting 64 bits) and print it as
//   printf would, after cutting it to the size the format names (hh 8, h 16, none/l/w/I32 32,
//   ll/I64/I/j/z/t/L/q 64 bits); %c prints the UTF-16 unit with that number (nothing for 0), %p
//   16 upper-case hex digits. A string that is no integer is inserted unchanged, with no padding.
// * Other conversions (floating point, n, unknown letters) insert the string unchanged.
// * A '!' after the number that does not open a well-formed format is plain text: the argument is
//   inserted as %s and the '!' and what follows are output as they stand.
// * '*' width or precision takes its value from the inserts after the number: in %1!*.*s! insert 1
//   is the width, 2 the precision and 3 the string (a width that is no integer counts as 0).
// * Width 1–254 in the low byte (word wrap): plain line breaks become spaces, %n and %r and line
//   breaks inside inserts still end a line. A line longer than the width is broken at the last blank
//   (space or tab) that leaves at most `width` characters before it; blanks around the break are
//   dropped; a word longer than the width is not split (Windows keeps words whole) but stands on a
//   line of its own. Breaks are CR LF.
// * The 128 KB limit of ALLOCATE_BUFFER counts UTF-16 code units: 65,536 characters. With word
//   wrap the limits apply to the wrapped text, and the text before wrapping may not pass 65,536
//   characters or the buffer, whichever is larger.
//
// Thread safety: pure functions; call them from any thread.
#pragma once

#include "platform/WinError.h"

#include <QString>
#include <QStringList>
#include <QStringView>
#include <cstdint>
#include <span>

namespace quorvex::platform {

inline constexpr std::uint32_t FORMAT_MESSAGE_MAX_WIDTH_MASK = 0xFF;
inline constexpr std::uint32_t FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x100;
inline constexpr std::uint32_t FORMAT_MESSAGE_IGNORE_INSERTS = 0x200;
inline constexpr std::uint32_t FORMAT_MESSAGE_FROM_STRING = 0x400;
inline constexpr std::uint32_t FORMAT_MESSAGE_FROM_HMODULE = 0x800;
inline constexpr std::uint32_t FORMAT_MESSAGE_FROM_SYSTEM = 0x1000;
inline constexpr std::uint32_t FORMAT_MESSAGE_ARGUMENT_ARRAY = 0x2000;

// The most characters a formatted message may have under ALLOCATE_BUFFER (128 KB of UTF-16).
inline constexpr std::uint32_t kFormatMessageAllocateLimit = 128 * 1024 / 2;

struct FormattedMessage
{
    QString text;                   // the formatted message; empty on failure
    WinError error = ERROR_SUCCESS; // what GetLastError would give; 0 on success
    std::uint32_t count = 0;        // FormatMessage's return value: characters without the NUL, 0 on failure

    bool ok() const { return error == ERROR_SUCCESS; }
};

// Formats one message text. `arguments` null means no Arguments at all (an insert then fails with
// ERROR_INVALID_PARAMETER), which differs from an empty list. `bufferSize` is nSize in characters:
// the result and its NUL must fit (ERROR_INSUFFICIENT_BUFFER otherwise); 0 or the ALLOCATE_BUFFER
// flag means an allocated buffer (ERROR_MORE_DATA past 128 KB). The source flags (FROM_*) are
// ignored: the text is given. Failure order: a malformed text or missing argument (87) comes
// before a result that does not fit (122/234), which comes before an empty result (235).
FormattedMessage formatMessage(QStringView text, std::uint32_t flags, const QStringList *arguments,
                               std::uint32_t bufferSize = 0);

// The same with the arguments as views, e.g. into an event record's strings (no copies); a null
// view prints "(null)". The array is always present here.
FormattedMessage formatMessage(QStringView text, std::uint32_t flags, std::span<const QStringView> arguments,
                               std::uint32_t bufferSize = 0);

// Formats the system table's message for `code` with the same rules; a code without a text of
// its own fails with ERROR_MR_MID_NOT_FOUND (317) and an empty text.
FormattedMessage formatSystemMessage(WinError code, std::uint32_t flags,
                                     const QStringList *arguments = nullptr, std::uint32_t bufferSize = 0);

} // namespace quorvex::platform
