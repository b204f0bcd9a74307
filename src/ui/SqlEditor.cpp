/*
 * Sets up a QScintilla editor whose SQL lexer treats the database's table names as keyword set 5,
 * shown bold in their own colour, and whose completion list is rebuilt from a map of tables to
 * columns. In UTF-8 mode Scintilla positions are byte offsets, so the selection helpers convert
 * between them and QString character indexes.
 */
#include "ui/SqlEditor.h"

#include <QFontDatabase>
#include <QKeyEvent>

namespace quorvex::ui {

namespace {

// SQL highlighting with one more word list: the database's tables (Scintilla's first user list).
class TableAwareSqlLexer : public QsciLexerSQL
{
public:
    explicit TableAwareSqlLexer(QObject *parent)
        : QsciLexerSQL(parent)
    {}

    void setTables(const QStringList &tables)
    {
        // The lexer compares lower-cased words.
        m_tables = tables.join(QLatin1Char(' ')).toLower().toUtf8();
    }

    const char *keywords(int set) const override
    {
        // Set 5 is the list the constructor styles as KeywordSet5; every other set keeps the SQL
        // lexer's own words.
        if (set == 5)
            return m_tables.constData();
        return QsciLexerSQL::keywords(set);
    }

private:
    // keywords() returns a pointer into this array, so the array must outlive each use of that
    // pointer; setTables replaces it.
    QByteArray m_tables;
};

} // namespace

SqlEditor::SqlEditor(QWidget *parent)
    : QsciScintilla(parent)
{
    setUtf8(true);
    auto *lexer = new TableAwareSqlLexer(this);
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    lexer->setDefaultFont(fixed);
    lexer->setFont(fixed);
    lexer->setColor(QColor(0, 0, 160), QsciLexerSQL::Keyword);
    lexer->setColor(QColor(0, 128, 128), QsciLexerSQL::KeywordSet5);
    lexer->setFont(QFont(fixed.family(), fixed.pointSize(), QFont::Bold), QsciLexerSQL::KeywordSet5);
    m_lexer = lexer;
    setLexer(m_lexer);
    m_apis = new QsciAPIs(m_lexer);

    setMarginType(0, QsciScintilla::NumberMargin);
    setMarginLineNumbers(0, true);
    setMarginWidth(0, QStringLiteral("00000"));
    setFolding(QsciScintilla::NoFoldStyle);
    setWrapMode(QsciScintilla::WrapNone);
    setTabWidth(4);
    setIndentationsUseTabs(false);
    setAutoIndent(true);
    setBraceMatching(QsciScintilla::SloppyBraceMatch);
    setAutoCompletionSource(QsciScintilla::AcsAPIs);
    setAutoCompletionThreshold(3);
    setAutoCompletionCaseSensitivity(false);
    setAutoCompletionReplaceWord(true);
}

SqlEditor::~SqlEditor() = default;

void SqlEditor::setTableNames(const QStringList &tables)
{
    static_cast<TableAwareSqlLexer *>(m_lexer)->setTables(tables);
    // The lexer reads its word lists when it is set: set it again to apply the new list.
    setLexer(m_lexer);
}

void SqlEditor::setCompletionNames(const QHash<QString, QStringList> &columnsByTable)
{
    m_apis->clear();
    QStringList words;
    for (auto it = columnsByTable.cbegin(); it != columnsByTable.cend(); ++it) {
        words << it.key();
        for (const QString &column : it.value())
            words << column << it.key() + QLatin1Char('.') + column;
    }
    // For example, {"Events": ["Id"]} yields Events, Id and Events.Id. A column shared by two
    // tables would otherwise be listed twice. prepare() must follow the adds before completion
    // uses the new words.
    words.removeDuplicates();
    for (const QString &word : std::as_const(words))
        m_apis->add(word);
    m_apis->prepare();
}

void SqlEditor::keyPressEvent(QKeyEvent *event)
{
    // Only Ctrl on its own matches; with Shift or another modifier also held, the key goes to the
    // editor as usual.
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::ControlModifier) {
        autoCompleteFromAPIs();
        return;
    }
    QsciScintilla::keyPressEvent(event);
}

int SqlEditor::bytePosition(int character) const
{
    const QString all = text();
    // The clamp makes an out-of-range position mean one end of the text. In "äb", character 1 is
    // byte 2, because ä takes two UTF-8 bytes.
    character = std::clamp(character, 0, int(all.size()));
    return int(QStringView(all).left(character).toUtf8().size());
}

void SqlEditor::selectCharacters(int start, int length)
{
    const int from = bytePosition(start);
    const int to = bytePosition(start + std::max(length, 0));
    SendScintilla(SCI_SETSEL, from, to);
}

std::pair<int, int> SqlEditor::selectedCharacters() const
{
    // The conversion runs backwards: decoding the bytes before the selection start gives the
    // character start, and decoding the selected bytes gives the length. In "äb" with bytes 2 to 3
    // selected, the result is {1, 1}.
    const QByteArray bytes = text().toUtf8();
    const long from = SendScintilla(SCI_GETSELECTIONSTART);
    const long to = SendScintilla(SCI_GETSELECTIONEND);
    const int start = int(QString::fromUtf8(bytes.left(from)).size());
    const int length = int(QString::fromUtf8(bytes.mid(from, to - from)).size());
    return {start, length};
}

} // namespace quorvex::ui
