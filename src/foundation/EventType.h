// The texts of the event types an event log record carries (its EventType number), as every
// window, report and filter of the program shows them.
//
// Thread safety: constants and a pure function; any thread.
#pragma once

#include <QString>

namespace quorvex {

struct EventTypeText
{
    int value;
    const char *text;
};

inline constexpr EventTypeText kEventTypeTexts[] = {{0, "Success"},       {1, "Error"},
                                                    {2, "Warning"},       {4, "Information"},
                                                    {8, "Audit Success"}, {16, "Audit Failure"}};

// The text of a stored event type; empty for a number that is no event type.
inline QString eventTypeText(qint64 value)
{
    for (const EventTypeText &type : kEventTypeTexts)
        if (type.value == value)
            return QString::fromLatin1(type.text);
    return {};
}

} // namespace quorvex
