// TAuditChartForm: how often each value of one event column occurs, as labelled, coloured points.
// The opener (the grids' chart command) sets the caption, adds the points of the first series
// and shows the window modally; the window computes nothing itself.
//
// Seven chart types show the same points ("Bar Chart", "Line Chart", "Horizontal Bar Chart",
// "Area Chart", "Point Chart", "Pie Chart", "Fast Line Chart"), chosen in the "Chart &Type" radio
// menu; with more than 30 points the chart shows 30 a page, paged by the navigator above it, whose
// label reads "1 of 3". "&File" exports the points (text, HTML, XML, Excel workbook) or saves the
// chart as a picture (.bmp or .png); "&Print" prints or previews it on US Letter paper.
//
// Ownership and thread safety: made and destroyed by the opener on the GUI thread.
#pragma once

#include "foundation/gui/BaseForms.h"

#include <QColor>
#include <QList>
#include <QStringList>

class QAction;
class QActionGroup;
class QChart;
class QChartView;
class QLabel;
class QMenu;
class QPainter;
class QPrinter;
class QToolButton;

namespace quorvex::reporting::gui {

// The colour of the point at this position of a chart: green, yellow, purple, navy, teal, red,
// lime, blue, fuchsia, then green again.
QColor chartPointColor(int position);

class TAuditChartForm : public quorvex::gui::TZulBaseForm
{
    Q_OBJECT
public:
    static constexpr int kPointsPerPage = 30;
    struct Point
    {
        QString label;
        double value = 0;
        QColor color;
    };

    explicit TAuditChartForm(QWidget *owner);

    // The series titles, in series order.
    static QStringList seriesTitles();

    // Adds a point to the first series (all chart types show its points).
    void addPoint(const QString &label, double value, const QColor &color);
    const QList<Point> &points() const { return m_points; }

    // The active series (its position in seriesTitles()).
    int activeSeries() const { return m_active; }
    void setActiveSeries(int position);

    int pageCount() const;
    int page() const { return m_page; } // 0-based
    void setPage(int page);
    int pointsPerPage() const { return m_perPage; }

    // Writes the points (label and value, with a header) as the type's format: 1 text, 2 HTML,
    // 3 XML, 4 Excel workbook; any other type raises "Unknown file format" and writes nothing.
    void exportData(int type, const QString &fileName);
    // Saves the chart as it is drawn: .png as PNG, anything else as a BMP file.
    void saveBitmap(const QString &fileName);
    // Draws the chart over the printable area of a printer's page.
    void printOn(QPrinter &printer);

    QChartView *Chart1;
    QLabel *Label2;
    QMenu *mniChartType;
    QList<QAction *> chartTypeItems;
    QAction *miExportData;
    QAction *miSaveToBitmap;
    QAction *miClose;
    QAction *miPrint;
    QAction *miPreview;
    QToolButton *btFirst;
    QToolButton *btPrior;
    QToolButton *btNext;
    QToolButton *btLast;

protected:
    void AfterShow() override;

private:
    void rebuild();
    void updatePageLabel();
    void exportDataWithDialog();
    void saveBitmapWithDialog();
    static void setUpPrinter(QPrinter &printer);

    QList<Point> m_points;
    QActionGroup *m_typeGroup;
    int m_active = 0;
    int m_page = 0;
    int m_perPage = 0; // 0: all points on one page
};

} // namespace quorvex::reporting::gui
