/*
 * Drives a periodic check. One QTimer emits ticked() at the tick interval while the timer is
 * enabled, and due() compares the clock with the arm time plus the period. A second timer toggles
 * the glyph's image every 500 ms while a run goes on. Arm resets the countdown, picks the tick and
 * period from the frequency and stops the blinking. Pause, Disable, Resume and StartRun only
 * switch the enabled flag and the tick timer.
 */
#include "ui/AutoTimers.h"

#include <QApplication>
#include <QLabel>
#include <QStyle>
#include <QTimer>

namespace quorvex::ui {

namespace {

QPixmap activeImage()
{
    return QApplication::style()->standardIcon(QStyle::SP_BrowserReload).pixmap(16, 16);
}

} // namespace

TAutoTimer::TAutoTimer(const QString &caption, QLabel *glyph, QObject *parent)
    : QObject(parent)
    , m_caption(caption)
    , m_glyph(glyph)
    , m_timer(new QTimer(this))
    , m_blinkTimer(new QTimer(this))
{
    m_timer->setInterval(m_tickInterval);
    connect(m_timer, &QTimer::timeout, this, &TAutoTimer::tick);
    m_blinkTimer->setInterval(500);
    connect(m_blinkTimer, &QTimer::timeout, this, &TAutoTimer::blink);
    showGlyph(false, QStringLiteral("Off"));
}

void TAutoTimer::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

QDateTime TAutoTimer::now() const
{
    // Without an injected clock, the local current time is used.
    return m_clock ? m_clock() : QDateTime::currentDateTime();
}

void TAutoTimer::Arm(bool active, const QVariant &interval, const QVariant &frequency)
{
    m_blinkTimer->stop();
    if (active) {
        bool ok = false;
        const int unit = frequency.toInt(&ok);
        const qint64 count = interval.toLongLong();
        static constexpr struct
        {
            int tick;
            qint64 seconds;
        } units[] = {{2000, 1}, {30000, 60}, {120000, 3600}};
        // A null frequency is rejected explicitly, so it is not read as unit 0.
        if (ok && !frequency.isNull() && unit >= 0 && unit < 3) {
            m_tickInterval = units[unit].tick;
            m_periodSeconds = count * units[unit].seconds;
        }
    }
    // The countdown restarts here even when the timer is inactive or the frequency was rejected.
    m_armedAt = now();
    m_enabled = active;
    m_timer->setInterval(m_tickInterval);
    if (active)
        m_timer->start();
    else
        m_timer->stop();
    showGlyph(active, active ? QStringLiteral("Active") : QStringLiteral("Off"));
}

void TAutoTimer::Pause()
{
    m_enabled = false;
    m_timer->stop();
    showGlyph(false, QStringLiteral("Paused"));
}

void TAutoTimer::Disable()
{
    m_enabled = false;
    m_timer->stop();
}

void TAutoTimer::Resume()
{
    m_enabled = true;
    m_timer->start();
}

void TAutoTimer::StartRun()
{
    m_enabled = false;
    m_timer->stop();
    m_blinkShown = true;
    m_blinkTimer->start();
}

bool TAutoTimer::blinking() const
{
    return m_blinkTimer->isActive();
}

bool TAutoTimer::due() const
{
    return now() >= m_armedAt.addSecs(m_periodSeconds);
}

void TAutoTimer::tick()
{
    if (m_enabled)
        Q_EMIT ticked();
}

void TAutoTimer::showGlyph(bool withImage, const QString &hintSuffix)
{
    if (!m_glyph)
        return;
    m_glyph->setPixmap(withImage ? activeImage() : QPixmap());
    m_glyph->setToolTip(m_caption + QLatin1Char(' ') + hintSuffix);
}

void TAutoTimer::blink()
{
    m_blinkShown = !m_blinkShown;
    if (m_glyph)
        m_glyph->setPixmap(m_blinkShown ? activeImage() : QPixmap());
}

} // namespace quorvex::ui
