/*
 * Turns each report of the walk into a Qt signal and keeps the stop request in an atomic flag.
 */
#include "discovery/ProgressChannel.h"

namespace quorvex::discovery {

SignalProgressChannel::SignalProgressChannel(QObject *parent)
    : QObject(parent)
{}

void SignalProgressChannel::announceStep(int code, const QString &text)
{
    Q_EMIT stepAnnounced(code, text);
}

void SignalProgressChannel::announceProgress(int percent)
{
    Q_EMIT progressAnnounced(percent);
}

bool SignalProgressChannel::terminationRequested() const
{
    // Acquire here pairs with the release store in requestTermination().
    return m_terminate.load(std::memory_order_acquire);
}

void SignalProgressChannel::requestTermination()
{
    m_terminate.store(true, std::memory_order_release);
}

} // namespace quorvex::discovery
