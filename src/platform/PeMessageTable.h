// Message tables of PE images (event message files, category and parameter message files): the
// reader that finds the RT_MESSAGETABLE resource of a DLL and hands out its raw message texts by
// the full 32-bit message id, and the writer that makes small resource-only message DLLs (the
// demo network's message files), loadable by Windows and readable by independent PE parsers.
//
// Texts come back exactly as stored: with their line breaks and %1, %n, %0 … escapes verbatim;
// inserting arguments is FormatMessage's business.
//
// Ownership and thread safety: a PeMessageTable is an immutable value that owns a copy of the
// message data it needs (never the file), so copies are cheap (shared) and every const function
// may be called from any thread at once. The writer functions are free functions without state.
#pragma once

#include "platform/WevtManifest.h"
#include "platform/WinError.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

namespace quorvex::platform {

// Language ids (LANGIDs) the program names.
inline constexpr std::uint16_t LangIdNeutral = 0x0000;
inline constexpr std::uint16_t LangIdGerman = 0x0407;
inline constexpr std::uint16_t LangIdEnglishUs = 0x0409;

// How a message entry stores its text (the entry's Flags).
enum class MessageEncoding : std::uint16_t {
    Ansi = 0,  // the resource's code page; 0 and 1252 mean Windows-1252
    Utf16 = 1, // UTF-16LE
    Utf8 = 2,  // UTF-8 (newer Windows)
};

// The kind of image the writer makes.
enum class PeMachine {
    I386,  // PE32, machine 0x14C
    Amd64, // PE32+, machine 0x8664
};

struct PeMessage
{
    std::uint32_t id = 0;
    QString text;

    friend bool operator==(const PeMessage &, const PeMessage &) = default;
};

// One range of consecutive ids, as a MESSAGE_RESOURCE_BLOCK holds them.
struct PeMessageBlock
{
    std::uint32_t lowId = 0;
    std::uint32_t highId = 0;
};

class PeMessageTable
{
public:
    // An empty table: error() is ERROR_RESOURCE_TYPE_NOT_FOUND, every lookup fails.
    PeMessageTable();

    // Reads the message table of a PE image held in memory. Never fails loudly: a damaged image
    // gives ERROR_BAD_EXE_FORMAT, one without resources ERROR_RESOURCE_DATA_NOT_FOUND, one
    // without a message table ERROR_RESOURCE_TYPE_NOT_FOUND, each with errorReason() saying why.
    static PeMessageTable fromImage(QByteArrayView image);

    // fromImage() over a file; ERROR_FILE_NOT_FOUND when it does not exist, ERROR_ACCESS_DENIED
    // when it cannot be opened.
    static PeMessageTable load(const QString &path);

    bool isValid() const { return error() == ERROR_SUCCESS; }
    WinError error() const;
    // Why the table could not be read, for a log line ("section table runs past the end of the
    // file"); empty when it was read.
    QString errorReason() const;

    // The languages present, ascending.
    QList<std::uint16_t> languages() const;

    // The language a lookup with langId uses: langId itself when present; for 0 the Windows
    // order (neutral, then English (US) as the user's default, then the first language present).
    // Returns ERROR_RESOURCE_LANG_NOT_FOUND when there is none.
    WinError resolveLanguage(std::uint16_t langId, std::uint16_t &resolved) const;

    // The text of message `id` in language langId (0: the Windows order above), exactly as
    // stored. ERROR_MR_MID_NOT_FOUND when the id is missing in that language,
    // ERROR_RESOURCE_LANG_NOT_FOUND when an explicit language is not present, error() when the
    // table could not be read. Costs a binary search and the decoding of one entry, into the
    // buffer `text` already has when it suffices (UTF-16, Windows-1252 and Latin-1 texts).
    WinError lookup(std::uint32_t id, std::uint16_t langId, QString &text) const;

    // The id ranges of a language, ascending (empty when the language is not present).
    QList<PeMessageBlock> blocks(std::uint16_t langId) const;

    // Every message of a language, ascending by id.
    std::vector<PeMessage> messages(std::uint16_t langId) const;

    // The event manifest (the WEVT_TEMPLATE resource) of the image, read whether or not it has a
    // message table: ERROR_SUCCESS, ERROR_RESOURCE_TYPE_NOT_FOUND when there is none, or
    // ERROR_BAD_EXE_FORMAT when it is damaged (manifestReason() says how).
    WinError manifestError() const;
    QString manifestReason() const;
    const std::vector<WevtProvider> &manifestProviders() const;

    struct Data; // the shared state, defined with the reader

private:
    explicit PeMessageTable(std::shared_ptr<const Data> d);
    std::shared_ptr<const Data> d;
};

// What the writer puts into one language of a message table. The messages may come in any
// order; the writer sorts them by id (as unsigned 32-bit values) and groups consecutive ids
// into blocks.
struct PeMessageLanguage
{
    std::uint16_t langId = LangIdEnglishUs;
    std::vector<PeMessage> messages;
};

struct PeMessageDllSpec
{
    PeMachine machine = PeMachine::Amd64;
    MessageEncoding encoding = MessageEncoding::Utf16;
    std::vector<PeMessageLanguage> languages;
    // Written as the WEVT_TEMPLATE resource (buildWevtManifest()) when not empty.
    QByteArray manifest;
};

// Builds a resource-only DLL image holding the message table of spec. ERROR_INVALID_PARAMETER
// (with the reason) for no language, a language or id given twice, a text holding a NUL, or a
// text too long for one entry (an entry holds at most 65,532 bytes with its header and NUL).
// Characters that Windows-1252 lacks are written as '?', as Windows does.
WinError buildMessageDll(const PeMessageDllSpec &spec, QByteArray &image, QString *reason = nullptr);

// buildMessageDll() into a file, replaced as a whole: readers see the old file or the new one.
// ERROR_PATH_NOT_FOUND when its folder does not exist.
WinError writeMessageDll(const QString &path, const PeMessageDllSpec &spec, QString *reason = nullptr);

} // namespace quorvex::platform
