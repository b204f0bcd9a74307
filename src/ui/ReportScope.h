// While an event window prints or exports its rows: the grid is disabled (and the hourglass shown
// for an export), and both are restored however the command ends.
//
// Thread safety: GUI thread only.
#pragma once

#include <QApplication>
#include <QPointer>
#include <QWidget>

namespace quorvex::ui {

class ReportScope
{
public:
    ReportScope(QWidget *grid, bool hourglass)
        : m_grid(grid)
        , m_hourglass(hourglass)
    {
        m_grid->setEnabled(false);
        if (m_hourglass)
            QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    ~ReportScope()
    {
        if (m_hourglass)
            QApplication::restoreOverrideCursor();
        if (m_grid)
            m_grid->setEnabled(true);
    }
    ReportScope(const ReportScope &) = delete;
    ReportScope &operator=(const ReportScope &) = delete;

private:
    QPointer<QWidget> m_grid;
    bool m_hourglass;
};

} // namespace quorvex::ui
