// TAutoTimer: one of the main window's two automatic timers ("Auto Update", "Auto Fetch") with its
// status glyph. Armed from the settings row (active flag, interval, frequency), it ticks every 2 s,
// 30 s or 2 min and says a run is due once the period (interval × second, minute or hour) has
// passed since it was armed; the window decides whether it may start one. Paused while the
// options are edited; the glyph blinks while its run goes on.
//
// The clock is injectable so that the countdown can be driven without waiting; tests call tick()
// in place of the timer's own timeout.
//
// Ownership: a child of the window; the glyph pane belongs to the status bar. Thread safety: GUI
// thread only.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>

class QLabel;
class QTimer;

namespace quorvex::ui {

using Clock = std::function<QDateTime()>;

class TAutoTimer : public QObject
{
    Q_OBJECT
public:
    // caption: "Auto Update" or "Auto Fetch" (hints "<caption> Active/Off/Paused").
    TAutoTimer(const QString &caption, QLabel *glyph, QObject *parent = nullptr);

    void setClock(Clock clock);
    QDateTime now() const;

    // Arms from the option values: frequency 0 seconds (tick 2 s), 1 minutes (30 s), 2 hours
    // (2 min); any other frequency keeps the tick and period as they were. Counts from now and is
    // enabled exactly when active. Stops the blinking.
    void Arm(bool active, const QVariant &interval, const QVariant &frequency);
    // Disabled until armed again; the glyph shows no image and "<caption> Paused".
    void Pause();
    // Disabled, the glyph as it is (a run starting; a failed start waits for the next Arm).
    void Disable();
    // Enabled again after Disable(), the period as it was: the next tick tries once more.
    void Resume();
    // Disabled while its run goes on; the glyph blinks until the next Arm.
    void StartRun();

    bool enabled() const { return m_enabled; }
    int tickInterval() const { return m_tickInterval; }
    qint64 periodSeconds() const { return m_periodSeconds; }
    QDateTime armedAt() const { return m_armedAt; }
    bool blinking() const;
    QLabel *glyph() const { return m_glyph; }
    QTimer *timer() const { return m_timer; }

    // True when the period has passed since the timer was armed.
    bool due() const;
    // One tick: emits ticked() when enabled (the window then tests busy and due()).
    void tick();

Q_SIGNALS:
    void ticked();

private:
    void showGlyph(bool withImage, const QString &hintSuffix);
    void blink();

    QString m_caption;
    QLabel *m_glyph;
    QTimer *m_timer;
    QTimer *m_blinkTimer;
    Clock m_clock;
    bool m_enabled = false;
    bool m_blinkShown = false;
    int m_tickInterval = 30000;
    qint64 m_periodSeconds = 0;
    QDateTime m_armedAt;
};

} // namespace quorvex::ui
