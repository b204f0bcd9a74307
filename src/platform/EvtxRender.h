// The binary XML of one .evtx chunk: parsing templates and records (names and template definitions
// cached per chunk), instantiating them with their substitution values, and handing the result to
// a sink that either writes XML text or picks out the classic fields, so that the fields never
// need the XML. Used by EvtxReader; the value texts are also used by the writer's tests.
#pragma once

#include "platform/EvtxFile.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvex::platform {

// Text of one value as a rendered record shows it (UTF-8): numbers in decimal, hex types as 0x…,
// GUIDs in braces, SIDs as S-1-…, FILETIMEs as 2024-01-02T03:04:05.1234567Z, arrays joined
// with ", ". escape: 0 none, 1 XML content, 2 XML attribute value.
void appendEvtxValueText(std::string &out, quint8 type, const uchar *data, quint32 size, int escape = 0);
QString evtxValueText(quint8 type, const uchar *data, quint32 size);
// UTF-16LE code units to UTF-8; unpaired surrogates become U+FFFD.
void appendUtf16AsUtf8(std::string &out, const uchar *utf16le, std::size_t units, int escape = 0);
// FILETIME as the XML shows it.
std::string evtxFiletimeText(quint64 filetime);

class EvtxChunkParser
{
public:
    EvtxChunkParser();
    ~EvtxChunkParser();
    EvtxChunkParser(const EvtxChunkParser &) = delete;
    EvtxChunkParser &operator=(const EvtxChunkParser &) = delete;

    // Starts a chunk (its 64 KiB stay valid until the next reset): forgets names and templates.
    void reset(const uchar *chunk);
    // Decodes the binary XML of a record at chunk offsets [begin, end) into fields and/or XML.
    // false with the reason in why when it is damaged (nothing from it is cached).
    bool decode(quint32 begin, quint32 end, EvtxEventFields *fields, std::string *xml, QString &why);

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

} // namespace quorvex::platform
