// Row access to one table of the event store over a connection of its owner: a current row with
// navigation (first, next, prior, last), locate, and append/edit/post/cancel/delete. The rules
// that must hold for every writer of the table (values of new rows, time stamps, dependants
// deleted with a row) are private hooks that only the session sets: a table with rules (a
// window's model too) is made by TSessionDM::newTable, so every object over it keeps them.
//
// An edit or delete names its row by the row identifier and the row's key as read (ID, the
// primary-key fields, or for a table without a key every value read) and must change exactly that
// one row: a row another connection changed or deleted meanwhile raises instead of losing the edit
// or hitting another row that took its place.
//
// Rows are walked in rowid order and read from the database on every move (nothing is cached but
// the current row), so a table of millions of events costs nothing to open and rows written by
// other connections are seen at the next move. Values are cut to the declared widths and dates
// written in the store's text forms when posted.
//
// A required text field (String, FixedChar, Memo) refuses a post that leaves it null, empty or blank,
// naming the field ("Log Name" of EventLogs ...): on an insert always, on an edit when the edit sets
// it. Fields the table in the database does not have are not asked for.
//
// Errors of the engine raise EErrorMessageException naming the table and the reason.
//
// Ownership and thread safety: used on the thread of its connection only; the connection (and the
// session whose rules it carries) must outlive the table.
#pragma once

#include "store/Schema.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <vector>

namespace quorvex::store {

// The value as the store writes it into that field: text cut to the field's width, dates and times
// as ISO text (Events.GeneratedDate date only, Events.GeneratedTime time only), booleans as 0/1.
QVariant storedValue(const TableDef &table, const FieldDef &field, const QVariant &value);

// Prepares sql on db, binds params in order (positional, or to the named placeholders in order of
// appearance), executes it and returns the active query; an engine error raises
// EErrorMessageException with the database file, the statement and the reason.
QSqlQuery runStatement(QSqlDatabase &db, const QString &sql, const QVariantList &params = {});

// The current time as the store writes it ("YYYY-MM-DD HH:MM:SS", local time).
QString storeNow();

// A stored date-time value (text as the store writes it, or a date-time) on the local clock; null
// when the value is.
QDateTime storedDateTime(const QVariant &value);

// A field's name as words for messages: "LogName" is "Log Name", "SQLText" "SQL Text".
QString fieldCaption(const QString &field);

class Table
{
public:
    enum class State {
        Closed,
        Browse,
        Insert,
        Edit
    };
    using Rule = std::function<void(Table &)>;
    // Gives the shown value of a lookup field from the value of its key field (null for none).
    using Resolver = std::function<QVariant(const QVariant &key)>;

    // table must be one of schemaTables() (any letter case).
    Table(QSqlDatabase &db, const QString &table);
    Table(const Table &) = delete;
    Table &operator=(const Table &) = delete;

    // A display-only field: value(name) is resolver(value(keyField)), resolved at each read so it
    // follows an edited key; it is never written (setValue raises) and is not in the table.
    void addLookupField(const QString &name, const QString &keyField, Resolver resolver);
    bool isLookupField(const QString &name) const { return lookupOf(name) != nullptr; }
    QStringList lookupFieldNames() const;

    const TableDef &definition() const { return *m_def; }
    const QString &name() const { return m_def->name; }
    QSqlDatabase &database() { return m_db; }

    void open(); // moves to the first row, then runs afterOpen
    void close();
    bool isOpen() const { return m_state != State::Closed; }
    State state() const { return m_state; }

    qint64 rowCount();
    bool isEmpty() { return rowCount() == 0; }
    // Navigation; each returns false (and leaves the row unchanged, eof()/bof() set) at the end.
    bool first();
    bool last();
    bool next();
    bool prior();
    bool eof() const { return m_eof; }
    bool bof() const { return m_bof; }
    bool hasRow() const { return m_rowid != 0; }
    qint64 rowid() const { return m_rowid; }

    // Moves to the first row (rowid order) whose field equals value; false leaves the row as it was.
    bool locate(const QString &field, const QVariant &value, bool caseInsensitive = false);
    // Same over several fields at once.
    bool locate(const QStringList &fields, const QVariantList &values, bool caseInsensitive = false);

    // The field's value in the edit buffer (insert/edit) or the current row; null without a row.
    // A lookup field gives its resolved value.
    QVariant value(const QString &field) const;
    // Only in Insert or Edit state; never on a lookup field.
    void setValue(const QString &field, const QVariant &value);
    // Whether the field was set since append() or edit() (a rule checks only what a post changes).
    bool isSet(const QString &field) const;

    void append(); // Insert state with an empty buffer, then onNewRow
    void edit();   // Edit state on the current row
    void post();   // beforePost, then INSERT or UPDATE; the posted row becomes current
    void cancel(); // drops the buffer
    // The row's dependants, then the row itself with the last of them in one transaction (a
    // savepoint inside a caller's); moves to the next (or prior) row. A failure leaves the row.
    void remove();

private:
    friend class TSessionDM;

    // Hooks: after open; on a new row (after append(), before the caller sets values); before a
    // post (insert or edit); before a delete, outside its transaction (dependants that may be
    // many go here in short transactions of their own, so no other writer waits long for the
    // lock); in the transaction that deletes the row (the rest of its dependants).
    Rule afterOpen;
    Rule onNewRow;
    Rule beforePost;
    Rule clearDependants;
    Rule beforeDelete;

    struct LookupField
    {
        QString name;
        QString keyField;
        Resolver resolve;
    };
    const LookupField *lookupOf(const QString &name) const;
    const FieldDef &fieldOf(const QString &field) const;
    void requireOpen(const char *doing) const;
    [[noreturn]] void fail(const QString &doing, const QString &reason) const;
    bool moveTo(const QString &sql, const QVariantList &params);
    void loadRow(qint64 rowid);
    void requireValues() const;
    void postInsert();
    void postEdit();
    // " WHERE rowid = ? AND <key>" of the current row as read, with its values appended to params.
    QString whereCurrentRow(QVariantList &params) const;
    void requireOneRowChanged(const QSqlQuery &query, const QString &doing) const;

    QSqlDatabase &m_db;
    const TableDef *m_def = nullptr;
    QStringList m_absentFields; // declared fields the table opened does not have
    State m_state = State::Closed;
    qint64 m_rowid = 0;
    bool m_eof = true;
    bool m_bof = true;
    QVariantMap m_row;    // current row, canonical field names
    QVariantMap m_buffer; // fields set since append()/edit()
    std::vector<LookupField> m_lookups;
};

} // namespace quorvex::store
