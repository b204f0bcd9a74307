// The SQL editor of the Filter Builder tab: a QScintilla editor with SQL highlighting, line
// numbers, the database's table names highlighted as such, and completion of table and column
// names (offered after three letters, or with Ctrl+Space).
//
// Ownership: a widget; GUI thread only.
#pragma once

#include "ui/QsciIncludes.h"

#include <QHash>
#include <QStringList>

class QsciAPIs;
class QsciLexerSQL;

namespace quorvex::ui {

class SqlEditor : public QsciScintilla
{
    Q_OBJECT
public:
    explicit SqlEditor(QWidget *parent = nullptr);
    ~SqlEditor() override;

    // The names the highlighter shows as tables.
    void setTableNames(const QStringList &tables);
    // What completion offers: the table names and, for each, its columns (also as "Table.Column").
    void setCompletionNames(const QHash<QString, QStringList> &columnsByTable);

    bool hasText() const { return !text().trimmed().isEmpty(); }
    // Selects characters [start, start + length) of the text (in characters, not bytes).
    void selectCharacters(int start, int length);
    // The selected text's first character and length, in characters.
    std::pair<int, int> selectedCharacters() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    int bytePosition(int character) const;

    QsciLexerSQL *m_lexer;
    QsciAPIs *m_apis;
};

} // namespace quorvex::ui
