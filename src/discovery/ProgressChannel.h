// The channel through which a long walk on a worker thread reports to the window that shows its
// progress, and learns that it should stop: a step code with its text (the address being looked
// up, …), a percentage, and the stop request.
//
// ProgressChannel is the interface the walks are written against; they never touch a window.
// SignalProgressChannel is its Qt form: each report becomes a signal, so a window connects to it
// with a queued connection and receives the reports on its own thread, in order, without the walk
// ever waiting for it (a posted message, not a sent one).
//
// Ownership: the thread that runs the walk owns its channel and outlives the walk. Thread safety:
// the reports are made by the walking thread; requestTermination() may be called from any thread.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>

namespace quorvex::discovery {

// Step codes of the discovery walks.
inline constexpr int kStepAddress = 1; // the text is the address about to be looked up

class ProgressChannel
{
public:
    virtual ~ProgressChannel() = default;

    // A step and its text (the receiver gets its own copy).
    virtual void announceStep(int code, const QString &text) = 0;
    // How far the walk is, 0-100.
    virtual void announceProgress(int percent) { static_cast<void>(percent); }
    // True once the walk has been asked to stop; a walk asks between two units of work.
    virtual bool terminationRequested() const = 0;
};

class SignalProgressChannel : public QObject, public ProgressChannel
{
    Q_OBJECT
public:
    explicit SignalProgressChannel(QObject *parent = nullptr);

    void announceStep(int code, const QString &text) override;
    void announceProgress(int percent) override;
    bool terminationRequested() const override;

    void requestTermination();

Q_SIGNALS:
    void stepAnnounced(int code, const QString &text);
    void progressAnnounced(int percent);

private:
    std::atomic<bool> m_terminate{false};
};

} // namespace quorvex::discovery
