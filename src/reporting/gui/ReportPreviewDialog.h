// The screen preview of a report job: one page at a time, drawn when it is shown, so a report of
// any length previews with the memory of one page (the report keeps where each page starts, not
// the pages). Toolbar: first, previous, page number, next, last, zoom, print.
//
// Created by the report's screen device during a print job (the rows are the job's). GUI thread.
#pragma once

#include "reporting/ReportPages.h"

#include <QDialog>

#include <memory>

class QLabel;
class QScrollArea;
class QSpinBox;

namespace quorvex::reporting {
class TZulPpReport;
}

namespace quorvex::reporting::gui {

class ReportPreviewDialog : public QDialog
{
    Q_OBJECT

public:
    // Lays the job's report out (raises what that raises, ReportCancelled when progress cancels).
    ReportPreviewDialog(TZulPpReport &report, QWidget *parent, const ReportProgress &progress = {});
    ~ReportPreviewDialog() override;

    int pageCount() const;
    int currentPage() const { return m_page; }
    void showPage(int number);
    // The page as shown, at the current zoom.
    QImage pageImage() const { return m_image; }

private:
    void render();
    void zoomBy(double factor);

    TZulPpReport &m_report;
    std::unique_ptr<ReportPageIndex> m_pages;
    QScrollArea *m_scroll = nullptr;
    QLabel *m_view = nullptr;
    QSpinBox *m_number = nullptr;
    QLabel *m_of = nullptr;
    QImage m_image;
    int m_page = 1;
    double m_zoom = 1.0;
};

} // namespace quorvex::reporting::gui
