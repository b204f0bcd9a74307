/*
 * Saves or prints the rows of an in-memory item model using the model's display texts and header
 * captions. SaveModelRows takes the file name and format from the shared row-export save dialog,
 * copies every cell into a plain value table and passes it to exportValues. PrintModel sets up a
 * landscape Letter printer and either opens a preview, which calls paintModel each time it
 * repaints, or opens the print dialog and calls paintModel once.
 */
#include "reporting/gui/ModelExport.h"

#include "reporting/RowExport.h"
#include "reporting/gui/GridExport.h"

#include <QAbstractItemModel>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>

namespace quorvex::reporting::gui {

bool SaveModelRows(QWidget *parent, const QAbstractItemModel &model, const QString &initialFileName)
{
    QString fileName;
    ExportFormat format = ExportFormat::Text;
    // A cancelled dialog returns false before the model is read, so no file is written.
    if (!chooseRowExportFile(parent, initialFileName, fileName, format))
        return false;
    QList<ExportColumn> columns;
    for (int c = 0; c < model.columnCount(); ++c) {
        ExportColumn column;
        // The header caption serves as both the field name and the title, and columns keep the
        // model's order.
        column.field = column.caption = model.headerData(c, Qt::Horizontal).toString();
        columns << column;
    }
    QList<QVariantList> rows;
    for (int r = 0; r < model.rowCount(); ++r) {
        QVariantList row;
        for (int c = 0; c < model.columnCount(); ++c)
            row << model.index(r, c).data(Qt::DisplayRole);
        rows << row;
    }
    ExportOptions options;
    // quoteValues puts the values in double quotes in a text file.
    options.quoteValues = true;
    exportValues(columns, rows, format, fileName, options);
    return true;
}

namespace {

void setUpPrinter(QPrinter &printer)
{
    printer.setPageOrientation(QPageLayout::Landscape);
    printer.setPageSize(QPageSize(QPageSize::Letter));
}

} // namespace

void paintModel(QPrinter &printer, const QAbstractItemModel &model, const QString &title)
{
    QPainter painter;
    if (!painter.begin(&printer))
        return;
    // Layout starts at the viewport's origin and is measured in the printer's device pixels.
    const QRect page = painter.viewport();
    QFont font = painter.font();
    font.setPointSize(10);
    painter.setFont(font);
    // Each line is 1.5 times the font height; a 40 px font height gives 60 px lines.
    const int line = painter.fontMetrics().height() * 3 / 2;
    // The max(1, ...) keeps a model with no columns from dividing by zero; 4 columns on 3300 px
    // gives 825 px each, and the -4 below leaves a gap between cells.
    const int columns = std::max(1, model.columnCount());
    const int width = page.width() / columns;
    int y = 0;
    auto header = [&] {
        QFont bold = font;
        bold.setBold(true);
        painter.setFont(bold);
        painter.drawText(QRect(0, 0, page.width(), line), Qt::AlignLeft | Qt::AlignVCenter, title);
        // The captions start half a line below the title line; with 60 px lines they sit at y =
        // 90.
        y = line * 3 / 2;
        for (int c = 0; c < model.columnCount(); ++c)
            painter.drawText(QRect(c * width, y, width - 4, line), Qt::AlignLeft | Qt::AlignVCenter,
                             model.headerData(c, Qt::Horizontal).toString());
        y += line;
        painter.drawLine(0, y, page.width(), y);
        painter.setFont(font);
    };
    header();
    for (int r = 0; r < model.rowCount(); ++r) {
        // A row that would cross the bottom edge starts a new page, and the title and captions are
        // repeated there.
        if (y + line > page.height()) {
            printer.newPage();
            header();
        }
        for (int c = 0; c < model.columnCount(); ++c)
            painter.drawText(QRect(c * width, y, width - 4, line), Qt::AlignLeft | Qt::AlignVCenter,
                             model.index(r, c).data(Qt::DisplayRole).toString());
        y += line;
    }
    painter.end();
}

void PrintModel(QWidget *parent, const QAbstractItemModel &model, const QString &title, bool preview)
{
    QPrinter printer(QPrinter::HighResolution);
    setUpPrinter(printer);
    if (preview) {
        QPrintPreviewDialog dialog(&printer, parent);
        // The preview may ask for a repaint many times, and each request redraws every page from
        // the start; model and title are references that stay alive because exec() blocks here.
        QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog,
                         [&model, &title](QPrinter *p) { paintModel(*p, model, title); });
        dialog.exec();
        return;
    }
    QPrintDialog dialog(&printer, parent);
    // A cancelled print dialog prints nothing.
    if (dialog.exec() == QDialog::Accepted)
        paintModel(printer, model, title);
}

} // namespace quorvex::reporting::gui
