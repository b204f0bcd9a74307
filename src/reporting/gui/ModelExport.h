// "Save &As...", "&Print..." and "P&rint Preview" of a small grid whose rows a model holds in
// memory (the processed-machines windows): the row export's save dialog and formats, every text
// value in double quotes in a text file; printing on landscape Letter through the print dialog,
// or its preview. The model's display texts are what is written and printed, its header captions
// the column titles.
//
// GUI thread only.
#pragma once

#include <QString>

class QAbstractItemModel;
class QPainter;
class QPrinter;
class QWidget;

namespace quorvex::reporting::gui {

// True when the dialog was confirmed and the file written; raises quorvex::Exception on a
// failure to write.
bool SaveModelRows(QWidget *parent, const QAbstractItemModel &model, const QString &initialFileName = {});
void PrintModel(QWidget *parent, const QAbstractItemModel &model, const QString &title, bool preview);
// Lays the rows out on the printer's pages (the print and preview jobs both call it).
void paintModel(QPrinter &printer, const QAbstractItemModel &model, const QString &title);

} // namespace quorvex::reporting::gui
