/*
 * Turns values into the forms the store writes, and runs SQL statements that raise on any engine
 * error. Table is a cursor over one table: it keeps the current row in m_row, keyed by rowid, and
 * pending changes in m_buffer. State decides which calls are allowed. Each move runs one "SELECT
 * rowid" query and then loadRow reads the whole row. Post and remove run their hooks and write
 * inside a Transaction. Edits and deletes name their row through whereCurrentRow and must change
 * exactly one row.
 */
#include "store/Table.h"

#include "foundation/LogZul.h"
#include "store/Transaction.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlRecord>
#include <limits>

namespace quorvex::store {

namespace {

// The single date-time text form shared by storeNow, storedDateTime and storedValue; being
// fixed-width and zero-padded, stored times compare and sort correctly as text.
const QString kDateTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// Prefers the engine's own message over Qt's wrapper text, and never returns an empty reason.
QString reasonOf(const QSqlError &error)
{
    const QString text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    return text.isEmpty() ? QStringLiteral("unknown error") : text;
}

// Only QDateTime, QDate and QTime are formatted; any other type, including text already in store
// form, passes as its string. A QDate is taken at midnight, and a QTime is placed on a fixed date
// so that a date-time format can be applied to it.
QString dateText(const QVariant &value, const QString &format)
{
    switch (value.metaType().id()) {
    case QMetaType::QDateTime:
        // A time in UTC or another zone is written as the local clock time, as every time here.
        return value.toDateTime().toLocalTime().toString(format);
    case QMetaType::QDate:
        return value.toDate().startOfDay().toString(format);
    case QMetaType::QTime:
        return QDateTime(QDate(2000, 1, 1), value.toTime()).toString(format);
    default:
        return value.toString();
    }
}

} // namespace

QVariant storedValue(const TableDef &table, const FieldDef &field, const QVariant &value)
{
    // Null stays null, so the column receives NULL whatever its type.
    if (value.isNull())
        return value;
    switch (field.type) {
    case FieldType::String:
    case FieldType::FixedChar: {
        const QString text = value.toString();
        // Text is cut to the declared width by cutToWidth before it reaches the buffer, so value()
        // reads back the cut text.
        return cutToWidth(text, field.width).toString();
    }
    case FieldType::Boolean:
        return value.toBool() ? 1 : 0;
    case FieldType::Word:
    case FieldType::Integer:
    case FieldType::AutoInc: {
        // Out of range is refused, not wrapped: a wrapped event ID would match the wrong events.
        const bool word = field.type == FieldType::Word;
        // Word accepts 0..65535, Integer and AutoInc the qint32 range; for example, 70000 in a
        // Word field, or "abc" in any of them (toLongLong fails), raises with the bounds in the
        // message.
        const qint64 low = word ? 0 : std::numeric_limits<qint32>::min();
        const qint64 high = word ? 65535 : std::numeric_limits<qint32>::max();
        bool ok = false;
        const qint64 number = value.toLongLong(&ok);
        if (!ok || number < low || number > high)
            RaiseError(
                QStringLiteral("Table %1 cannot store \"%2\" in %3: it holds whole numbers from %4 to %5.")
                    .arg(table.name, value.toString(), field.name)
                    .arg(low)
                    .arg(high));
        return number;
    }
    // LargeInt takes the whole qint64 range and refuses only values that do not convert.
    case FieldType::LargeInt: {
        bool ok = false;
        const qint64 number = value.toLongLong(&ok);
        if (!ok)
            RaiseError(QStringLiteral("Table %1 cannot store \"%2\" in %3: it holds whole numbers.")
                           .arg(table.name, value.toString(), field.name));
        return number;
    }
    case FieldType::DateTime: {
        // The date and time split applies only to the Events table, whose name and fields are
        // compared exactly, letter case included.
        const bool events = table.name == QLatin1String("Events");
        if (events && field.name == QLatin1String("GeneratedDate"))
            return dateText(value, QStringLiteral("yyyy-MM-dd")).left(10);
        if (events && field.name == QLatin1String("GeneratedTime")) {
            // Text is taken as already in store form: its last eight characters are the HH:mm:ss
            // of either a full date-time text or a bare time.
            if (value.metaType().id() == QMetaType::QString)
                return value.toString().right(8);
            return dateText(value, QStringLiteral("HH:mm:ss"));
        }
        return dateText(value, kDateTimeFormat);
    }
    default:
        return value;
    }
}

// "_SQLText" drops the underscore; at 'T' the previous letter is a capital and the next is small,
// so a space goes in, giving "SQL Text".
QString fieldCaption(const QString &field)
{
    // A word starts at a capital after a small letter, or at the last capital of a run before a
    // small letter: "LogName" is "Log Name", "SQLText" is "SQL Text".
    const QString name = field.startsWith(u'_') ? field.mid(1) : field;
    QString caption;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        const bool afterSmall = i > 0 && name.at(i - 1).isLower();
        const bool endsCapitals =
            i > 0 && name.at(i - 1).isUpper() && i + 1 < name.size() && name.at(i + 1).isLower();
        if (c.isUpper() && (afterSmall || endsCapitals))
            caption += u' ';
        caption += c;
    }
    return caption;
}

QString storeNow()
{
    return QDateTime::currentDateTime().toString(kDateTimeFormat);
}

// A 'T' separator is accepted by turning it into a space, and only the first 19 characters are
// parsed, so fractional seconds or a zone suffix are ignored. Text that does not parse gives an
// invalid QDateTime.
QDateTime storedDateTime(const QVariant &value)
{
    if (value.isNull())
        return {};
    if (value.typeId() == QMetaType::QDateTime)
        return value.toDateTime();
    QString text = value.toString();
    text.replace(u'T', u' ');
    return QDateTime::fromString(text.left(19), kDateTimeFormat);
}

// Binds by position, in list order. A failure in either prepare or exec raises, so callers get
// back a query already executed and positioned before its first row.
QSqlQuery runStatement(QSqlDatabase &db, const QString &sql, const QVariantList &params)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    bool ok = query.prepare(sql);
    if (ok) {
        for (int i = 0; i < params.size(); ++i)
            query.bindValue(i, params.at(i));
        ok = query.exec();
    }
    if (!ok)
        RaiseError(QStringLiteral("The database %1 failed on \"%2\": %3.")
                       .arg(db.databaseName(), sql, reasonOf(query.lastError())));
    return query;
}

// Raising when the table is unknown means every Table that exists has a non-null m_def, which
// every other member dereferences without checking.
Table::Table(QSqlDatabase &db, const QString &table)
    : m_db(db)
    , m_def(findTable(table))
{
    if (!m_def)
        RaiseError(QStringLiteral("The event store has no table %1.").arg(table));
}

void Table::fail(const QString &doing, const QString &reason) const
{
    RaiseError(QStringLiteral("Table %1 cannot %2: %3.").arg(m_def->name, doing, reason));
}

void Table::requireOpen(const char *doing) const
{
    if (m_state == State::Closed)
        fail(QString::fromLatin1(doing), QStringLiteral("it is not open"));
}

const FieldDef &Table::fieldOf(const QString &field) const
{
    const FieldDef *f = findField(*m_def, field);
    if (!f)
        fail(QStringLiteral("use field %1").arg(field), QStringLiteral("there is no such field"));
    return *f;
}

void Table::open()
{
    // close() resets the row, the buffer and the flags, so reopening starts clean.
    close();
    // A table of fewer fields than the store's (a list kept in memory under its name) is held only
    // to the rules of the fields it has.
    const QSqlRecord columns = m_db.record(m_def->name);
    // When the database record comes back empty, no field is marked absent; otherwise declared
    // fields missing from the record are listed, so requireValues skips them.
    m_absentFields.clear();
    for (const FieldDef &f : m_def->fields)
        if (!columns.isEmpty() && !columns.contains(f.name))
            m_absentFields.push_back(f.name);
    m_state = State::Browse;
    // The move happens before afterOpen, so the hook sees the first row.
    first();
    if (afterOpen)
        afterOpen(*this);
}

void Table::close()
{
    m_state = State::Closed;
    m_rowid = 0;
    m_eof = m_bof = true;
    m_row.clear();
    m_buffer.clear();
}

// Runs COUNT(*) on every call, isEmpty included, so the count reflects other connections' writes.
qint64 Table::rowCount()
{
    requireOpen("count rows");
    QSqlQuery q = runStatement(m_db, QStringLiteral("SELECT COUNT(*) FROM ") + m_def->name);
    return q.next() ? q.value(0).toLongLong() : 0;
}

// The sql must return the rowid as its first column. No result leaves the current row untouched.
bool Table::moveTo(const QString &sql, const QVariantList &params)
{
    QSqlQuery q = runStatement(m_db, sql, params);
    if (!q.next())
        return false;
    loadRow(q.value(0).toLongLong());
    return true;
}

// If the row has gone since its rowid was found, m_row stays empty and m_rowid stays 0, so
// hasRow() is false. Column names are mapped to the declared spelling, so value() finds them under
// canonical names; undeclared columns keep the database's spelling.
void Table::loadRow(qint64 rowid)
{
    QSqlQuery q =
        runStatement(m_db, QStringLiteral("SELECT * FROM %1 WHERE rowid = ?").arg(m_def->name), {rowid});
    m_row.clear();
    m_rowid = 0;
    if (!q.next())
        return;
    const QSqlRecord record = q.record();
    for (int i = 0; i < record.count(); ++i) {
        const FieldDef *f = findField(*m_def, record.fieldName(i));
        m_row.insert(f ? f->name : record.fieldName(i), record.value(i));
    }
    m_rowid = rowid;
}

bool Table::first()
{
    requireOpen("move");
    // Every move drops an unposted buffer without writing it; the same holds for last, next and
    // prior.
    cancel();
    const bool found =
        moveTo(QStringLiteral("SELECT rowid FROM %1 ORDER BY rowid LIMIT 1").arg(m_def->name), {});
    if (!found) {
        m_rowid = 0;
        m_row.clear();
    }
    // After first() bof is always true, and eof is true only when the table is empty.
    m_bof = true;
    m_eof = !found;
    return found;
}

bool Table::last()
{
    requireOpen("move");
    cancel();
    const bool found =
        moveTo(QStringLiteral("SELECT rowid FROM %1 ORDER BY rowid DESC LIMIT 1").arg(m_def->name), {});
    if (!found) {
        m_rowid = 0;
        m_row.clear();
    }
    // After last() eof is always true, and bof is true only when the table is empty.
    m_eof = true;
    m_bof = !found;
    return found;
}

bool Table::next()
{
    requireOpen("move");
    cancel();
    // The query searches relative to the current rowid rather than a stored position, so rows
    // added or deleted by other connections between moves are respected. With no row (rowid 0) it
    // finds the lowest positive rowid.
    const bool found =
        moveTo(QStringLiteral("SELECT rowid FROM %1 WHERE rowid > ? ORDER BY rowid LIMIT 1").arg(m_def->name),
               {m_rowid});
    // At the end the current row is kept and only eof is set; bof is cleared only by a real move.
    m_eof = !found;
    if (found)
        m_bof = false;
    return found;
}

bool Table::prior()
{
    requireOpen("move");
    cancel();
    const bool found = moveTo(
        QStringLiteral("SELECT rowid FROM %1 WHERE rowid < ? ORDER BY rowid DESC LIMIT 1").arg(m_def->name),
        {m_rowid});
    // Mirror of next(): at the start the row is kept and bof is set, and eof is cleared only by a
    // real move.
    m_bof = !found;
    if (found)
        m_eof = false;
    return found;
}

bool Table::locate(const QString &field, const QVariant &value, bool caseInsensitive)
{
    return locate(QStringList{field}, QVariantList{value}, caseInsensitive);
}

// Each value goes through storedValue, so it compares in the stored form: true matches 1, and a
// QDateTime matches its store text. When values is shorter than fields, the missing ones read as
// null and match IS NULL.
bool Table::locate(const QStringList &fields, const QVariantList &values, bool caseInsensitive)
{
    requireOpen("locate");
    QStringList conditions;
    QVariantList params;
    for (int i = 0; i < fields.size(); ++i) {
        const FieldDef &f = fieldOf(fields.at(i));
        QVariant v;
        try {
            v = storedValue(*m_def, f, values.value(i));
        } catch (const EErrorMessageException &) {
            return false; // a value the field cannot hold is in no row
        }
        if (v.isNull()) {
            conditions << f.name + QStringLiteral(" IS NULL");
            continue;
        }
        // NOCASE is SQLite's collation, which folds only ASCII letters.
        conditions << f.name +
                          (caseInsensitive ? QStringLiteral(" = ? COLLATE NOCASE") : QStringLiteral(" = ?"));
        params << v;
    }
    const QString sql = QStringLiteral("SELECT rowid FROM %1 WHERE %2 ORDER BY rowid LIMIT 1")
                            .arg(m_def->name, conditions.join(QStringLiteral(" AND ")));
    QSqlQuery q = runStatement(m_db, sql, params);
    if (!q.next())
        return false;
    // cancel() runs only after a match, so a failed locate keeps both the current row and any
    // pending buffer.
    cancel();
    loadRow(q.value(0).toLongLong());
    m_eof = m_bof = false;
    return true;
}

void Table::addLookupField(const QString &name, const QString &keyField, Resolver resolver)
{
    // A lookup name may not reuse a declared field or another lookup's name, and fieldOf raises
    // for an unknown key field; the key is stored under its canonical spelling.
    if (findField(*m_def, name) || lookupOf(name))
        fail(QStringLiteral("add lookup field %1").arg(name), QStringLiteral("the name is taken"));
    m_lookups.push_back({name, fieldOf(keyField).name, std::move(resolver)});
}

const Table::LookupField *Table::lookupOf(const QString &name) const
{
    for (const LookupField &lookup : m_lookups)
        if (lookup.name.compare(name, Qt::CaseInsensitive) == 0)
            return &lookup;
    return nullptr;
}

QStringList Table::lookupFieldNames() const
{
    QStringList names;
    for (const LookupField &lookup : m_lookups)
        names << lookup.name;
    return names;
}

QVariant Table::value(const QString &field) const
{
    // The resolver is not called for a null key or when none was given; either case reads null.
    if (const LookupField *lookup = lookupOf(field)) {
        const QVariant key = value(lookup->keyField);
        return key.isNull() || !lookup->resolve ? QVariant() : lookup->resolve(key);
    }
    const FieldDef &f = fieldOf(field);
    // In Insert state only the buffer counts: unset fields read null, not the values of the row
    // that was current before append().
    if (m_state == State::Insert)
        return m_buffer.value(f.name);
    if (m_state == State::Edit && m_buffer.contains(f.name))
        return m_buffer.value(f.name);
    return m_row.value(f.name);
}

void Table::setValue(const QString &field, const QVariant &value)
{
    if (const LookupField *lookup = lookupOf(field))
        fail(QStringLiteral("set %1").arg(lookup->name),
             QStringLiteral("it is a display-only lookup field; set %1 instead").arg(lookup->keyField));
    const FieldDef &f = fieldOf(field);
    if (m_state != State::Insert && m_state != State::Edit)
        fail(QStringLiteral("set %1").arg(f.name), QStringLiteral("it is not in insert or edit state"));
    // Conversion happens here, so a value out of range raises at setValue, and the buffer always
    // holds the stored form.
    m_buffer.insert(f.name, storedValue(*m_def, f, value));
}

void Table::append()
{
    requireOpen("append");
    // The previous row stays in m_row, but value() ignores it in Insert state. onNewRow runs after
    // the state change, so it can call setValue for defaults.
    cancel();
    m_state = State::Insert;
    if (onNewRow)
        onNewRow(*this);
}

void Table::edit()
{
    requireOpen("edit");
    // Calling edit() again while editing or inserting keeps the pending buffer.
    if (m_state == State::Edit || m_state == State::Insert)
        return;
    if (!hasRow())
        fail(QStringLiteral("edit"), QStringLiteral("there is no current row"));
    // The buffer starts empty, so only the fields set afterwards go into the UPDATE.
    m_buffer.clear();
    m_state = State::Edit;
}

void Table::post()
{
    if (m_state != State::Insert && m_state != State::Edit)
        fail(QStringLiteral("post"), QStringLiteral("it is not in insert or edit state"));
    {
        // The rule and the write together, and in the process's turn of writers (see Transaction).
        Transaction transaction(m_db);
        if (!transaction.isActive())
            RaiseError(QStringLiteral("The database %1 cannot be written: %2.")
                           .arg(m_db.databaseName(), reasonOf(transaction.lastError())));
        // Order inside the transaction: beforePost may still set values, then required fields are
        // checked, then the row is written, then the commit. A raise anywhere here skips the lines
        // after the block, so the state and buffer survive for another post or a cancel.
        if (beforePost)
            beforePost(*this);
        requireValues();
        if (m_state == State::Insert)
            postInsert();
        else
            postEdit();
        if (!transaction.commit())
            RaiseError(QStringLiteral("The database %1 cannot be written: %2.")
                           .arg(m_db.databaseName(), reasonOf(transaction.lastError())));
    }
    // Reached only after a successful commit.
    m_buffer.clear();
    m_state = State::Browse;
    m_eof = m_bof = false;
}

bool Table::isSet(const QString &field) const
{
    return (m_state == State::Insert || m_state == State::Edit) && m_buffer.contains(fieldOf(field).name);
}

// Null, "" and "   " all fail, since null gives an empty string and trimmed() empties blanks. Edit
// state checks only the fields the edit set, and fields absent from the opened table are never
// checked.
void Table::requireValues() const
{
    for (const FieldDef &f : m_def->fields) {
        const bool text =
            f.type == FieldType::String || f.type == FieldType::FixedChar || f.type == FieldType::Memo;
        if (!f.required || !text || (m_state == State::Edit && !m_buffer.contains(f.name)) ||
            m_absentFields.contains(f.name))
            continue;
        if (m_buffer.value(f.name).toString().trimmed().isEmpty())
            RaiseError(QStringLiteral("\"%1\" of %2 must not be empty or blank: type a value.")
                           .arg(fieldCaption(f.name), m_def->name));
    }
}

void Table::postInsert()
{
    QStringList fields;
    QStringList marks;
    QVariantList params;
    // Fields and values are collected in the same loop, so columns and placeholders stay aligned.
    // Unset columns take their database defaults, and an empty buffer uses DEFAULT VALUES.
    for (auto it = m_buffer.cbegin(); it != m_buffer.cend(); ++it) {
        fields << it.key();
        marks << QStringLiteral("?");
        params << it.value();
    }
    const QString sql =
        fields.isEmpty() ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(m_def->name)
                         : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                               .arg(m_def->name, fields.join(QLatin1Char(',')), marks.join(QLatin1Char(',')));
    QSqlQuery q = runStatement(m_db, sql, params);
    // For SQLite the last insert id is the new row's rowid; loading it makes the row current, with
    // defaults filled in.
    loadRow(q.lastInsertId().toLongLong());
}

// For primaryKey {ID} with rowid 7 and ID 7 as read, this gives " WHERE rowid = ? AND ID = ?" and
// appends [7, 7]. Key values come from m_row, not the buffer, so an edit that changes the key
// still names the old row.
QString Table::whereCurrentRow(QVariantList &params) const
{
    QStringList conditions{QStringLiteral("rowid = ?")};
    params << m_rowid;
    if (!m_def->primaryKey.isEmpty()) {
        for (const QString &key : m_def->primaryKey) {
            conditions << key + QStringLiteral(" = ?");
            params << m_row.value(fieldOf(key).name);
        }
    } else {
        // No key (the settings row): the values as read; IS matches nulls too.
        for (const FieldDef &f : m_def->fields) {
            // IS treats two NULLs as equal, where = would never match a null column.
            conditions << f.name + QStringLiteral(" IS ?");
            params << m_row.value(f.name);
        }
    }
    return QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
}

void Table::requireOneRowChanged(const QSqlQuery &query, const QString &doing) const
{
    // Zero rows means the row read no longer matches what was read; any count but one raises
    // inside the open transaction, before its commit.
    if (query.numRowsAffected() != 1)
        RaiseError(
            QStringLiteral("The database %1 cannot %2 the row of %3: the row was changed or deleted by "
                           "another user; reopen the table and try again.")
                .arg(m_db.databaseName(), doing, m_def->name));
}

void Table::postEdit()
{
    // An empty buffer skips the UPDATE but still reloads the row.
    if (!m_buffer.isEmpty()) {
        QStringList sets;
        QVariantList params;
        for (auto it = m_buffer.cbegin(); it != m_buffer.cend(); ++it) {
            sets << it.key() + QStringLiteral(" = ?");
            params << it.value();
        }
        // The WHERE values are appended after the SET values, matching the order of the
        // placeholders.
        const QString where = whereCurrentRow(params);
        const QSqlQuery q = runStatement(
            m_db, QStringLiteral("UPDATE %1 SET %2").arg(m_def->name, sets.join(QLatin1Char(','))) + where,
            params);
        requireOneRowChanged(q, QStringLiteral("save"));
    }
    // The row is read back as the database now holds it.
    loadRow(m_rowid);
}

void Table::cancel()
{
    // Browse and Closed states are left as they are; only the buffer is cleared.
    if (m_state == State::Insert || m_state == State::Edit)
        m_state = State::Browse;
    m_buffer.clear();
}

void Table::remove()
{
    requireOpen("delete");
    // A pending edit is dropped, not written, before the delete.
    cancel();
    if (!hasRow())
        fail(QStringLiteral("delete"), QStringLiteral("there is no current row"));
    // clearDependants runs outside the transaction; if it raises, nothing of the row itself has
    // been deleted.
    if (clearDependants)
        clearDependants(*this);
    {
        // The row and the last of its dependants go together, inside a caller's transaction too.
        Transaction transaction(m_db);
        if (!transaction.isActive())
            RaiseError(QStringLiteral("The database %1 cannot be written: %2.")
                           .arg(m_db.databaseName(), reasonOf(transaction.lastError())));
        if (beforeDelete)
            beforeDelete(*this);
        QVariantList params;
        const QString where = whereCurrentRow(params);
        const QSqlQuery q =
            runStatement(m_db, QStringLiteral("DELETE FROM %1").arg(m_def->name) + where, params);
        requireOneRowChanged(q, QStringLiteral("delete"));
        if (!transaction.commit())
            RaiseError(QStringLiteral("The database %1 cannot be written: %2.")
                           .arg(m_db.databaseName(), reasonOf(transaction.lastError())));
    }
    // m_rowid still holds the deleted row's rowid, so next() lands on the row after it and prior()
    // on the row before; with neither, the table is now empty and the cursor has no row.
    if (!next() && !prior()) {
        m_rowid = 0;
        m_row.clear();
        m_eof = m_bof = true;
    }
}

} // namespace quorvex::store
