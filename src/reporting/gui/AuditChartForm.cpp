/*
 * Shows a list of labelled values as one of seven chart kinds in a dialog, with paging, printing,
 * preview, data export and bitmap saving. Points come in through addPoint. Every change of points,
 * chart kind or page goes through rebuild(), which replaces the whole chart with one made from the
 * current page's points. Paging stays off until AfterShow finds more than kPointsPerPage points,
 * and updatePageLabel keeps the page label and navigator buttons in step with m_page.
 */
#include "reporting/gui/AuditChartForm.h"

#include "foundation/Exception.h"
#include "foundation/gui/ErrorHandler.h"
#include "reporting/RowExport.h"
#include "reporting/gui/GridExport.h"
#include "reporting/gui/ReportDevices.h"

#include <QAction>
#include <QActionGroup>
#include <QAreaSeries>
#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHorizontalStackedBarSeries>
#include <QLabel>
#include <QLineSeries>
#include <QMenuBar>
#include <QPainter>
#include <QPieSeries>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QSaveFile>
#include <QScatterSeries>
#include <QStackedBarSeries>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <QValueAxis>

namespace quorvex::reporting::gui {

namespace {

// m_active is compared against these values. A new kind therefore needs a value here, a title in
// seriesTitles() at the same position and a case in rebuild().
enum SeriesKind {
    kBar,
    kLine,
    kHorizontalBar,
    kArea,
    kPoint,
    kPie,
    kFastLine,
};

// Bars of one colour each: a stacked series with one set per point, which is non-zero only in
// its own category.
template <typename Series> Series *barSeries(const QList<TAuditChartForm::Point> &points, bool marks)
{
    // With three points the sets are [v0, 0, 0], [0, v1, 0] and [0, 0, v2]. Stacked, they show one
    // bar per category, each in its own point's colour, because a bar series colours by set rather
    // than by category.
    auto *series = new Series;
    for (qsizetype i = 0; i < points.size(); ++i) {
        auto *set = new QBarSet(points[i].label);
        for (qsizetype j = 0; j < points.size(); ++j)
            *set << (i == j ? points[i].value : 0.0);
        set->setColor(points[i].color);
        set->setBorderColor(points[i].color.darker(130));
        series->append(set);
    }
    series->setBarWidth(0.8);
    // Only the horizontal bar chart passes marks, which puts each value inside the end of its bar.
    if (marks) {
        series->setLabelsVisible(true);
        series->setLabelsPosition(QAbstractBarSeries::LabelsInsideEnd);
    }
    return series;
}

QStringList labelsOf(const QList<TAuditChartForm::Point> &points)
{
    QStringList labels;
    for (const TAuditChartForm::Point &point : points)
        labels << point.label;
    return labels;
}

} // namespace

QColor chartPointColor(int position)
{
    static const QColor colors[9] = {QColor(0, 128, 0), QColor(255, 255, 0), QColor(128, 0, 128),
                                     QColor(0, 0, 128), QColor(0, 128, 128), QColor(255, 0, 0),
                                     QColor(0, 255, 0), QColor(0, 0, 255),   QColor(255, 0, 255)};
    // The colours repeat every nine positions, and a negative position wraps as well: 10 gives
    // index 1 and -1 gives index 8.
    return colors[((position % 9) + 9) % 9];
}

QStringList TAuditChartForm::seriesTitles()
{
    return {QStringLiteral("Bar Chart"),
            QStringLiteral("Line Chart"),
            QStringLiteral("Horizontal Bar Chart"),
            QStringLiteral("Area Chart"),
            QStringLiteral("Point Chart"),
            QStringLiteral("Pie Chart"),
            QStringLiteral("Fast Line Chart")};
}

TAuditChartForm::TAuditChartForm(QWidget *owner)
    : TZulBaseForm(owner)
    , Chart1(new QChartView(this))
    , Label2(new QLabel(this))
    , m_typeGroup(new QActionGroup(this))
{
    setObjectName(QStringLiteral("AuditChartForm"));
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    resize(800, 560);
    Chart1->setObjectName(QStringLiteral("Chart1"));
    Chart1->setRenderHint(QPainter::Antialiasing);
    Label2->setObjectName(QStringLiteral("Label2"));

    auto *menuBar = new QMenuBar(this);
    QMenu *file = menuBar->addMenu(tr("&File"));
    miExportData = file->addAction(tr("&Export Data"), this, &TAuditChartForm::exportDataWithDialog);
    miSaveToBitmap = file->addAction(tr("&Save to Bitmap"), this, &TAuditChartForm::saveBitmapWithDialog);
    file->addSeparator();
    miClose = file->addAction(tr("&Close"), this, &QDialog::reject);
    mniChartType = menuBar->addMenu(tr("Chart &Type"));
    mniChartType->setObjectName(QStringLiteral("mniChartType"));
    const QStringList titles = seriesTitles();
    // The item's index is the series position, and the action group makes the items exclusive, so
    // checking one unchecks the rest.
    for (int i = 0; i < titles.size(); ++i) {
        QAction *item = mniChartType->addAction(titles[i]);
        item->setCheckable(true);
        item->setChecked(i == 0);
        item->setData(i); // the series' position: the item's tag
        m_typeGroup->addAction(item);
        chartTypeItems << item;
        connect(item, &QAction::triggered, this, [this, i] { setActiveSeries(i); });
    }
    QMenu *print = menuBar->addMenu(tr("&Print"));
    // Both print commands use a high-resolution printer set up the same way and draw through
    // printOn; the preview calls printOn each time it repaints.
    miPrint = print->addAction(tr("&Print"), this, [this] {
        QPrinter printer(QPrinter::HighResolution);
        setUpPrinter(printer);
        QPrintDialog dialog(&printer, this);
        if (dialog.exec() == QDialog::Accepted)
            printOn(printer);
    });
    miPreview = print->addAction(tr("Pre&view"), this, [this] {
        QPrinter printer(QPrinter::HighResolution);
        setUpPrinter(printer);
        QPrintPreviewDialog preview(&printer, this);
        connect(&preview, &QPrintPreviewDialog::paintRequested, this, [this](QPrinter *p) { printOn(*p); });
        preview.exec();
    });

    // The page navigator above the chart.
    auto makeButton = [this](const char *name, QStyle::StandardPixmap icon, const QString &tip) {
        auto *button = new QToolButton(this);
        button->setObjectName(QLatin1String(name));
        button->setIcon(style()->standardIcon(icon));
        button->setToolTip(tip);
        button->setAutoRaise(true);
        return button;
    };
    btFirst = makeButton("btFirst", QStyle::SP_MediaSkipBackward, tr("First page"));
    btPrior = makeButton("btPrior", QStyle::SP_MediaSeekBackward, tr("Previous page"));
    btNext = makeButton("btNext", QStyle::SP_MediaSeekForward, tr("Next page"));
    btLast = makeButton("btLast", QStyle::SP_MediaSkipForward, tr("Last page"));
    // setPage clamps its argument, so Previous on the first page and Next on the last page change
    // nothing.
    connect(btFirst, &QToolButton::clicked, this, [this] { setPage(0); });
    connect(btPrior, &QToolButton::clicked, this, [this] { setPage(m_page - 1); });
    connect(btNext, &QToolButton::clicked, this, [this] { setPage(m_page + 1); });
    connect(btLast, &QToolButton::clicked, this, [this] { setPage(pageCount() - 1); });
    auto *navigator = new QHBoxLayout;
    navigator->setContentsMargins(6, 4, 6, 0);
    for (QToolButton *button : {btFirst, btPrior, btNext, btLast})
        navigator->addWidget(button);
    navigator->addSpacing(8);
    navigator->addWidget(Label2);
    navigator->addStretch(1);

    auto *close = new QPushButton(tr("Close"), this);
    close->setObjectName(QStringLiteral("btnClose"));
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    auto *bottom = new QHBoxLayout;
    bottom->setContentsMargins(6, 0, 6, 6);
    bottom->addStretch(1);
    bottom->addWidget(close);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setMenuBar(menuBar);
    layout->addLayout(navigator);
    layout->addWidget(Chart1, 1);
    layout->addLayout(bottom);
    rebuild();
    updatePageLabel();
}

void TAuditChartForm::addPoint(const QString &label, double value, const QColor &color)
{
    // Each added point rebuilds the whole chart at once.
    m_points.append({label, value, color});
    rebuild();
}

void TAuditChartForm::setActiveSeries(int position)
{
    // Positions outside the menu are ignored. Checking the item keeps the menu in step when the
    // kind is set from code rather than from the menu.
    if (position < 0 || position >= chartTypeItems.size())
        return;
    m_active = position;
    chartTypeItems[position]->setChecked(true);
    rebuild();
}

int TAuditChartForm::pageCount() const
{
    // Without paging, or without points, there is one page; otherwise the count rounds up: 25
    // points at 10 a page give (25 + 9) / 10 = 3 pages.
    if (m_perPage <= 0 || m_points.isEmpty())
        return 1;
    return int((m_points.size() + m_perPage - 1) / m_perPage);
}

void TAuditChartForm::setPage(int page)
{
    // pageCount() is at least one, so the clamp range is never empty; an unchanged page skips the
    // rebuild.
    page = std::clamp(page, 0, pageCount() - 1);
    if (page == m_page)
        return;
    m_page = page;
    rebuild();
    updatePageLabel();
}

void TAuditChartForm::AfterShow()
{
    // Paging starts only here, and only when the points do not fit on one page; with fewer points
    // the chart keeps showing them all.
    if (m_points.size() > kPointsPerPage) {
        m_perPage = kPointsPerPage;
        m_page = 0;
        rebuild();
    }
    updatePageLabel();
}

void TAuditChartForm::updatePageLabel()
{
    // Pages are counted from zero but shown from one, as in "1 of 3". Each pair of buttons is
    // enabled only when there is a page in its direction.
    Label2->setText(tr("%1 of %2").arg(m_page + 1).arg(pageCount()));
    btFirst->setEnabled(m_page > 0);
    btPrior->setEnabled(m_page > 0);
    btNext->setEnabled(m_page + 1 < pageCount());
    btLast->setEnabled(m_page + 1 < pageCount());
}

void TAuditChartForm::rebuild()
{
    // A new chart each time: nothing of the last type's series and axes stays behind.
    auto *chart = new QChart;
    chart->setBackgroundBrush(Qt::white);
    chart->legend()->hide();
    // The view takes the new chart before the old one is deleted, so it never points at a deleted
    // chart. The old chart is deleted here because setChart releases the view's ownership of it.
    QChart *old = Chart1->chart();
    Chart1->setChart(chart);
    delete old;
    // On page 2 with 10 points a page this takes points 20 to 29; mid() gives fewer on the last
    // page.
    const qsizetype first = m_perPage > 0 ? qsizetype(m_page) * m_perPage : 0;
    const QList<Point> points = m_perPage > 0 ? m_points.mid(first, m_perPage) : m_points;
    double top = 0;
    for (const Point &point : points)
        top = std::max(top, point.value);

    auto *categories = new QBarCategoryAxis;
    categories->append(labelsOf(points));
    categories->setLabelsAngle(points.size() > 8 ? -90 : 0);
    categories->setTruncateLabels(false);
    auto *values = new QValueAxis;
    // With no points, or none above zero, the axis spans 0 to 1, so its range is never empty.
    values->setRange(0, top > 0 ? top : 1);
    values->applyNiceNumbers();
    values->setLabelFormat(QStringLiteral("%g"));

    QAbstractSeries *series = nullptr;
    Qt::Alignment categorySide = Qt::AlignBottom;
    Qt::Alignment valueSide = Qt::AlignLeft;
    // x is the point's index, not its label, so every XY kind needs the hidden axis set up at the
    // end. The series takes the first point's colour, and the point chart also colours each point
    // on its own.
    const auto xy = [&points](QXYSeries *s, bool colouredPoints) {
        for (qsizetype i = 0; i < points.size(); ++i) {
            s->append(double(i), points[i].value);
            if (colouredPoints)
                s->setPointConfiguration(int(i), QXYSeries::PointConfiguration::Color, points[i].color);
        }
        if (!points.isEmpty())
            s->setColor(points.first().color);
        return s;
    };
    switch (m_active) {
    case kBar:
        series = barSeries<QStackedBarSeries>(points, false);
        break;
    case kHorizontalBar:
        series = barSeries<QHorizontalStackedBarSeries>(points, true);
        categorySide = Qt::AlignLeft;
        valueSide = Qt::AlignBottom;
        break;
    case kLine:
    case kFastLine:
        series = xy(new QLineSeries, false);
        break;
    case kArea: {
        auto *upper = new QLineSeries;
        xy(upper, false);
        // The area gets no lower series, only the line of the values as its upper edge.
        auto *area = new QAreaSeries(upper);
        if (!points.isEmpty()) {
            area->setColor(points.first().color);
            area->setBorderColor(points.first().color.darker(130));
        }
        series = area;
        break;
    }
    case kPoint: {
        auto *scatter = new QScatterSeries;
        scatter->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
        scatter->setMarkerSize(12);
        series = xy(scatter, true);
        break;
    }
    case kPie: {
        auto *pie = new QPieSeries;
        for (const Point &point : points) {
            QPieSlice *slice = pie->append(point.label, point.value);
            slice->setColor(point.color);
            slice->setLabelVisible(true); // the marks
            slice->setLabel(QStringLiteral("%1: %2").arg(point.label).arg(point.value));
        }
        // A pie has no axes. The two axes made above were never added to the chart, so they are
        // deleted here, and the return skips the naming and axis steps below.
        chart->addSeries(pie);
        delete categories;
        delete values;
        return;
    }
    default:
        break;
    }
    series->setName(seriesTitles().value(m_active));
    chart->addSeries(series);
    chart->addAxis(categories, categorySide);
    chart->addAxis(values, valueSide);
    if (m_active == kLine || m_active == kFastLine || m_active == kArea || m_active == kPoint) {
        // Points at 0..n-1 sit on the categories' centres when the value axis spans -0.5..n-0.5.
        auto *x = new QValueAxis;
        // With three points the range is -0.5 to 2.5, so the points at 0, 1 and 2 fall in the
        // middle of the three categories.
        x->setRange(-0.5, double(points.size()) - 0.5);
        x->setVisible(false);
        chart->addAxis(x, Qt::AlignTop);
        series->attachAxis(x);
        series->attachAxis(values);
    } else {
        // Bar kinds place their sets by category, so they attach the category axis directly.
        series->attachAxis(categories);
        series->attachAxis(values);
    }
}

void TAuditChartForm::exportData(int type, const QString &fileName)
{
    if (type < 1 || type > 4)
        throw Exception(QStringLiteral("Unknown file format"));
    // Types 1 to 4 pick these formats in this order; exportDataWithDialog relies on that order
    // through the position of the chosen filter.
    static const ExportFormat formats[] = {ExportFormat::Text, ExportFormat::Html, ExportFormat::Xml,
                                           ExportFormat::Xlsx};
    const QList<ExportColumn> columns{
        {QStringLiteral("Label"), QStringLiteral("Label"), 160, Qt::AlignLeft, ExportColumn::Kind::Text},
        {QStringLiteral("Value"), QStringLiteral("Value"), 80, Qt::AlignRight, ExportColumn::Kind::Number}};
    QList<QVariantList> rows;
    // All points are exported, not only those on the current page.
    for (const Point &point : std::as_const(m_points))
        rows.append({point.label, point.value});
    exportValues(columns, rows, formats[type - 1], fileName);
}

void TAuditChartForm::exportDataWithDialog()
{
    QFileDialog dialog(this, tr("Export Data"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    const QStringList filters = rowExportNameFilters();
    dialog.setNameFilters(filters);
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    connect(&dialog, &QFileDialog::filterSelected, &dialog,
            [&dialog](const QString &filter) { applyChosenFileType(dialog, filter); });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    try {
        // The type is the chosen filter's position plus one. A filter that is not in the list
        // gives 0, which exportData refuses with an exception that the handler below shows.
        exportData(int(filters.indexOf(dialog.selectedNameFilter())) + 1,
                   dialog.selectedFiles().constFirst());
    } catch (const std::exception &error) {
        quorvex::gui::ApplicationHandleException(this, error);
    }
}

void TAuditChartForm::saveBitmap(const QString &fileName)
{
    // Any suffix other than png, in any case, gives a BMP file.
    const bool png = QFileInfo(fileName).suffix().compare(QLatin1String("png"), Qt::CaseInsensitive) == 0;
    // The picture is the view as it is on screen, at its current size.
    const QPixmap picture = Chart1->grab();
    // QSaveFile writes to a temporary file and replaces the target only on commit(), so a failure
    // at any of the three steps leaves an existing file as it was.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || !picture.save(&file, png ? "PNG" : "BMP") || !file.commit())
        throw Exception(QStringLiteral("The chart cannot be saved to %1: %2. Choose a folder you can write "
                                       "to, with room for the file.")
                            .arg(QDir::toNativeSeparators(fileName), file.errorString()));
}

void TAuditChartForm::saveBitmapWithDialog()
{
    QFileDialog dialog(this, tr("Save to Bitmap"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters({tr("Bitmap File (*.bmp)"), tr("PNG Image (*.png)")});
    dialog.setDefaultSuffix(QStringLiteral("bmp"));
    connect(&dialog, &QFileDialog::filterSelected, &dialog,
            [&dialog](const QString &filter) { applyChosenFileType(dialog, filter); });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    try {
        saveBitmap(dialog.selectedFiles().constFirst());
    } catch (const std::exception &error) {
        quorvex::gui::ApplicationHandleException(this, error);
    }
}

void TAuditChartForm::setUpPrinter(QPrinter &printer)
{
    printer.setPageSize(QPageSize(QPageSize::Letter));
    printer.setPageMargins(QMarginsF(12.7, 12.7, 12.7, 12.7), QPageLayout::Millimeter);
    printer.setDocName(QStringLiteral("Chart"));
}

void TAuditChartForm::printOn(QPrinter &printer)
{
    QPainter painter(&printer);
    const QRectF page = printer.pageRect(QPrinter::DevicePixel);
    // The chart keeps its proportions, as wide as the page allows.
    const QSizeF size = Chart1->size();
    // The smaller ratio keeps the chart's proportions: an 800 by 560 view on a page of 2400 by
    // 3000 pixels scales by min(3, 5.36) = 3, which gives 2400 by 1680.
    const double scale = std::min(page.width() / size.width(), page.height() / size.height());
    const QRectF target(0, 0, size.width() * scale, size.height() * scale);
    Chart1->render(&painter, target, Chart1->rect());
}

} // namespace quorvex::reporting::gui
