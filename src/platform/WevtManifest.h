// The event manifest that manifest providers (Vista and later) compile into their resource files
// as the WEVT_TEMPLATE resource: for each provider GUID, its event definitions (id, version,
// channel, level, opcode, task, keywords) and the message id of each event's text, which the
// provider's message file holds in its message table.
//
// Only what message texts need is read: the providers and their EVNT tables. The resource comes
// from outside, so every offset and count is checked against the bytes before it is used; a
// damaged resource gives an error with the reason, never a read past the end.
//
// Thread safety: plain values and free functions without state.
#pragma once

#include "platform/WinError.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QUuid>
#include <cstdint>
#include <vector>

namespace quorvex::platform {

// An event's message id when it has no message.
inline constexpr std::uint32_t kWevtNoMessage = 0xFFFFFFFF;

struct WevtEvent
{
    std::uint16_t id = 0; // without severity and customer bits
    std::uint8_t version = 0;
    std::uint8_t channel = 0;
    std::uint8_t level = 0;
    std::uint8_t opcode = 0;
    std::uint16_t task = 0;
    std::uint64_t keywords = 0;
    std::uint32_t messageId = kWevtNoMessage;

    friend bool operator==(const WevtEvent &, const WevtEvent &) = default;
};

struct WevtProvider
{
    QUuid guid;
    std::uint32_t messageId = kWevtNoMessage; // the provider's own name text
    std::vector<WevtEvent> events;

    friend bool operator==(const WevtProvider &, const WevtProvider &) = default;
};

// Reads the providers of a WEVT_TEMPLATE resource. ERROR_SUCCESS, or ERROR_BAD_EXE_FORMAT with
// *reason saying what is damaged ("the EVNT table of provider {…} runs past the resource").
WinError parseWevtManifest(QByteArrayView resource, std::vector<WevtProvider> &providers,
                           QString *reason = nullptr);

// The resource holding these providers (each with an EVNT table), as the message compiler lays
// it out; parseWevtManifest() reads it back equal.
QByteArray buildWevtManifest(const std::vector<WevtProvider> &providers);

// The definition of event `id` of a provider: of that version, or (version < 0) the highest
// version defined. Null when the provider or the event is not in the manifest.
const WevtEvent *findWevtEvent(const std::vector<WevtProvider> &providers, const QUuid &provider,
                               std::uint16_t id, int version = -1);

} // namespace quorvex::platform
