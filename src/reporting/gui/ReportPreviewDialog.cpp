/*
 * Shows a laid-out report job one page at a time. The constructor builds a ReportPageIndex from
 * the job's rows and settings, which lays out the whole report once and may stop through the
 * progress callback. It then wires toolbar actions to showPage and zoomBy. Both of these end in
 * render, which paints only the current page at the current zoom into m_image, shows it in the
 * label inside the scroll area and syncs the page spin box.
 */
#include "reporting/gui/ReportPreviewDialog.h"

#include "reporting/EventRowStream.h"
#include "reporting/ZulPpReport.h"

#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QSpinBox>
#include <QToolBar>
#include <QVBoxLayout>

namespace quorvex::reporting::gui {

ReportPreviewDialog::ReportPreviewDialog(TZulPpReport &report, QWidget *parent,
                                         const ReportProgress &progress)
    : QDialog(parent)
    , m_report(report)
    , m_pages(std::make_unique<ReportPageIndex>(report.openJobRows(), report.jobSettings(), progress))
{
    setWindowTitle(QStringLiteral("Print Preview - %1").arg(report.title()));
    auto *layout = new QVBoxLayout(this);
    auto *bar = new QToolBar(this);
    layout->addWidget(bar);
    m_scroll = new QScrollArea(this);
    m_scroll->setAlignment(Qt::AlignHCenter);
    m_scroll->setBackgroundRole(QPalette::Dark);
    m_view = new QLabel(m_scroll);
    m_scroll->setWidget(m_view);
    layout->addWidget(m_scroll, 1);

    bar->addAction(QStringLiteral("First"), this, [this] { showPage(1); });
    // showPage clamps, so Previous on page 1 and Next on the last page stay where they are.
    bar->addAction(QStringLiteral("Previous"), this, [this] { showPage(m_page - 1); });
    m_number = new QSpinBox(bar);
    // With a zero-page report the spin box range stays valid (1 to 1), while the label reads "of
    // 0".
    m_number->setRange(1, std::max(1, pageCount()));
    bar->addWidget(m_number);
    m_of = new QLabel(QStringLiteral(" of %1 ").arg(pageCount()), bar);
    bar->addWidget(m_of);
    bar->addAction(QStringLiteral("Next"), this, [this] { showPage(m_page + 1); });
    bar->addAction(QStringLiteral("Last"), this, [this] { showPage(pageCount()); });
    bar->addSeparator();
    bar->addAction(QStringLiteral("Zoom In"), this, [this] { zoomBy(1.25); });
    bar->addAction(QStringLiteral("Zoom Out"), this, [this] { zoomBy(0.8); });
    bar->addSeparator();
    bar->addAction(QStringLiteral("Print..."), this, [this] {
        // The printer device of the same job: the same rows, the print dialog first.
        const auto device = m_report.deviceType();
        // The device is switched to the printer for one rerun of the job and then restored, so the
        // report keeps the screen device for later jobs.
        m_report.setDeviceType(TZulPpReport::DeviceType::Printer);
        m_report.printJobAgain();
        m_report.setDeviceType(device);
    });
    bar->addAction(QStringLiteral("Close"), this, &QDialog::reject);
    // The m_page check and render's signal blocker keep a value set by render from calling
    // showPage again.
    connect(m_number, &QSpinBox::valueChanged, this, [this](int number) {
        if (number != m_page)
            showPage(number);
    });
    resize(900, 1000);
    render();
}

ReportPreviewDialog::~ReportPreviewDialog() = default;

int ReportPreviewDialog::pageCount() const
{
    return m_pages->pageCount();
}

void ReportPreviewDialog::showPage(int number)
{
    // The page number is clamped: 0 becomes 1, and 12 in a 10-page report becomes 10.
    const int page = std::clamp(number, 1, std::max(1, pageCount()));
    // The null-image check still lets the first call draw even when the page number is unchanged.
    if (page == m_page && !m_image.isNull())
        return;
    m_page = page;
    render();
}

void ReportPreviewDialog::zoomBy(double factor)
{
    // The zoom is kept between 0.25 and 4; two Zoom Ins from 1.0 give 1.5625, and further Zoom Ins
    // stop at 4.
    m_zoom = std::clamp(m_zoom * factor, 0.25, 4.0);
    render();
}

void ReportPreviewDialog::render()
{
    // The zoom scales the screen's dpi: 96 dpi at zoom 1.25 gives 120.
    const double dpi = logicalDpiX() * m_zoom;
    // The page size in millimetres becomes pixels (mm / 25.4 × dpi, +0.5 to round); a 254 mm width
    // at 96 dpi gives 960 px.
    m_image = QImage(int(kPageWidthMm / 25.4 * dpi + 0.5), int(kPageHeightMm / 25.4 * dpi + 0.5),
                     QImage::Format_RGB32);
    // Setting the image's resolution to the same dpi makes point-sized fonts scale with the zoom;
    // 96 dpi gives 3780 dots per meter.
    const int dotsPerMeter = int(dpi / 0.0254 + 0.5);
    m_image.setDotsPerMeterX(dotsPerMeter);
    m_image.setDotsPerMeterY(dotsPerMeter);
    m_image.fill(Qt::white);
    {
        // The painter is scoped so it finishes before the image is turned into a pixmap.
        QPainter painter(&m_image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        m_pages->drawPage(m_page, painter, dpi);
    }
    m_view->setPixmap(QPixmap::fromImage(m_image));
    m_view->resize(m_image.size());
    // The blocker keeps the spin box update from firing valueChanged back into showPage.
    const QSignalBlocker block(m_number);
    m_number->setValue(m_page);
}

} // namespace quorvex::reporting::gui
