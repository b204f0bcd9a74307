// The criteria grid under the query builder's diagram: a row per line of the diagram (column,
// output, alias, AND/OR, operator, values, sort), each cell edited in place, and a last row where
// choosing a column adds a line. The grid only shows the diagram; edits go out as signals.
//
// GUI thread only; owned by the builder.
#pragma once

#include "ui/querybuilder/QueryDiagram.h"

#include <QTableWidget>

namespace quorvex::ui {

class CriteriaGrid : public QTableWidget
{
    Q_OBJECT
public:
    enum Field {
        ColumnField,
        OutputField,
        AliasField,
        ConnectorField,
        OperatorField,
        ValuesField,
        SortField,
        FieldCount,
    };

    explicit CriteriaGrid(QWidget *parent = nullptr);

    void fill(const QueryDiagram &diagram);
    // The texts a cell of that field may take; empty for free text.
    QStringList choices(int field) const;

    static QString sortText(SortOrder sort);
    static SortOrder sortOf(const QString &text);

Q_SIGNALS:
    // A cell of a line was edited (line == the number of lines: the row that adds one). The text
    // is the cell's text, "1" or "0" for the output check box.
    void edited(int line, int field, const QString &text);
    void removeLineAsked(int line);
    void moveLineAsked(int line, int by);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void showMenu(QPoint pos);

    QStringList m_columnChoices;
    int m_lines = 0;
};

} // namespace quorvex::ui
