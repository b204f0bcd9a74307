// The row export of a grid: the rows of a read-only query written to a file as tab-separated text,
// HTML, XML or an Excel workbook (.xlsx), without any window, so the event windows, the main
// window and quorvex-cli share it. The rows are streamed from SQLite one at a time (a selection
// a few hundred keys per statement), each format writes as it reads, and the workbook is written
// by libxlsxwriter in its constant-memory mode: exporting a million events holds one row.
//
// What is written:
// - the visible columns in their order, a header of their captions first;
// - all rows in the grid's order (its filter row and sort applied), or only the rows of a key
//   list, in the order of the list;
// - with a group field, a group row before the rows of each group (the caller gives grouped
//   rows in display order, so each group comes once);
// - each cell as the grid shows it: the event type as its text, a memo with its line breaks
//   (", " between its lines in text, and wherever the caller asks for it).
// A text that a spreadsheet would take for a formula is never written as one: the workbook has
// it as a text cell, and the tab-separated text puts an apostrophe before a leading = + - or @.
//
// Nothing half-written is left under the chosen name: every file is written beside it under a
// temporary name and renamed when complete. Failures raise quorvex::Exception saying what and
// where; a cancel through the progress callback raises ExportCancelled.
//
// Thread safety: each call opens its own read-only connection; call it from any one thread (the
// windows run it on a worker thread).
#pragma once

#include "store/GridQuery.h"

#include <QList>
#include <QString>
#include <QVariantList>

#include <functional>
#include <optional>
#include <stdexcept>

namespace quorvex::reporting {

enum class ExportFormat {
    Text, // tab-separated, UTF-8, CR LF
    Html,
    Xml,
    Xlsx,
};

// The file name extension of a format ("txt", "html", "xml", "xlsx").
QString exportExtension(ExportFormat format);

struct ExportColumn
{
    enum class Kind {
        Text,
        Number,    // written as a number where the value is one
        EventType, // written as the event type's text ("Error", ...)
        Memo,      // long text with line breaks
    };
    QString field;
    QString caption;
    int width = 100; // pixels; a worksheet column is width / 8 characters wide
    Qt::Alignment alignment = Qt::AlignLeft;
    Kind kind = Kind::Text;
};

struct ExportSource
{
    QString databaseFile;
    QString sql; // one SELECT; its values bound from params
    QVariantList params;
    // The columns to write; empty: every column of the result, named as it names them, its
    // numbers written as numbers.
    QList<ExportColumn> columns;
    // Only these rows, by keyField, in this order (the grid's selection).
    std::optional<QList<qint64>> keys;
    QString keyField = QStringLiteral("ID");
    // A group row before each run of rows with the same value of this field.
    QString groupField;
    QString groupCaption;
    // The grid's filter row and sort (all rows only).
    QList<store::GridQuerySpec::Filter> filters;
    QList<store::GridQuerySpec::Sort> sorts;
};

struct ExportOptions
{
    // Text: a double quote before and after every value (inner quotes doubled).
    bool quoteValues = false;
    // Every format: a memo's lines joined by ", " (text always does).
    bool joinMemoLines = false;
    // Data rows of a worksheet before the rest go on a further one (its header repeated).
    qint64 maxSheetRows = 1048575;
};

// Told of the rows written so far every few thousand rows and at the end; false cancels.
using ExportProgress = std::function<bool(qint64 rows)>;

class ExportCancelled : public std::runtime_error
{
public:
    ExportCancelled()
        : std::runtime_error("export cancelled")
    {}
};

// Writes the rows to path; returns the number of data rows written. Raises on failure.
qint64 exportRows(const ExportSource &source, ExportFormat format, const QString &path,
                  const ExportOptions &options = {}, const ExportProgress &progress = {});

// Rows held in memory (the chart window's points), written as exportRows writes a query's rows.
void exportValues(const QList<ExportColumn> &columns, const QList<QVariantList> &rows, ExportFormat format,
                  const QString &path, const ExportOptions &options = {});

// The statement of the grid's rows as they are shown: the query with the filter row's
// conditions and the grid's order (group, sort, key); its values are appended to params. The
// fields must be those of the query's result (others are left out).
QString gridRowsSql(const ExportSource &source, const QStringList &resultFields, QVariantList &params);

// How often each value of one column occurs among the grid's rows (filter row applied), in the
// order SQLite groups them: the chart command's data. An event type column gives the types'
// texts. Raises on failure.
struct ChartPoint
{
    QString label;
    qint64 count = 0;
};
QList<ChartPoint> chartCounts(const ExportSource &source, const ExportColumn &column);

} // namespace quorvex::reporting
