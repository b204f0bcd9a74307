// How long the main thread stalls: the longest gap between the ticks of a 5 ms timer while
// something runs. Shared by the window benchmarks, which print it next to the same timer over the
// same time with nothing running.
#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>

namespace benchgaps {

struct Gaps
{
    double longestMs = 0;
    double longestEndsAtMs = 0; // when the longest gap ended, from the start of the measurement
    int ticks = 0;
};

// Measures while `running` holds, and for at least minimumMs.
inline Gaps measureGaps(const std::function<bool()> &running, int minimumMs)
{
    Gaps gaps;
    QElapsedTimer total;
    QElapsedTimer since;
    QEventLoop loop;
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        const double gap = since.nsecsElapsed() / 1e6;
        if (gap > gaps.longestMs) {
            gaps.longestMs = gap;
            gaps.longestEndsAtMs = total.nsecsElapsed() / 1e6;
        }
        since.restart();
        ++gaps.ticks;
        if (!running() && total.elapsed() >= minimumMs)
            loop.quit();
    });
    total.start();
    since.start();
    timer.start();
    loop.exec();
    return gaps;
}

} // namespace benchgaps
