/*
 * Keeps the add-computers list in a private in-memory SQLite connection and puts a grid model over
 * it. MemTable opens the connection, creates the Machines table and wraps it in a store table
 * object. appendRow and endEdit both run checkPendingRow before posting. MemTableModel holds a
 * snapshot taken from rows(), so it shows rows appended outside it only after reload. Its setData
 * finds the row by ID in the same table, edits it and posts through endEdit; on a refusal it
 * cancels the edit and emits editRefused.
 */
#include "discovery/gui/MemTable.h"

#include "foundation/Exception.h"

#include <QAtomicInteger>
#include <QScopeGuard>
#include <QSqlError>
#include <QSqlQuery>

namespace quorvex::gui {

namespace {

// These names must match the columns in the CREATE TABLE statement below; kId is the key setData
// locates rows by.
const QString kMachineName = QStringLiteral("MachineName");
const QString kDescription = QStringLiteral("Description");
const QString kId = QStringLiteral("ID");

} // namespace

// Built once on first call; the order matches the model's columns, so setData picks the field with
// fieldNames()[column].
const QStringList &MemTable::fieldNames()
{
    static const QStringList names{kMachineName, kDescription};
    return names;
}

const QStringList &MemTable::displayLabels()
{
    // labels[0], "Machine", is the name checkPendingRow puts in its required-field error.
    static const QStringList labels{QStringLiteral("Machine"), QStringLiteral("Description")};
    return labels;
}

MemTable::MemTable()
{
    // Connection names must be unique per process, so a shared counter numbers them;
    // fetchAndAddRelaxed returns the old value, so the first table is "quorvex-memtable-0" and the
    // next "-1". Each ":memory:" connection is a separate empty database.
    static QAtomicInteger<quint64> serial;
    m_connectionName = QStringLiteral("quorvex-memtable-%1").arg(serial.fetchAndAddRelaxed(1));
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    m_db.setDatabaseName(QStringLiteral(":memory:"));
    // The error text comes from the connection when opening failed, and from the CREATE statement
    // otherwise.
    QSqlQuery create(m_db);
    // Named as the stored computers are, so the store's table object (and its field widths) serve.
    if (!m_db.open() || !create.exec(QStringLiteral("CREATE TABLE Machines (ID INTEGER PRIMARY KEY "
                                                    "AUTOINCREMENT, MachineName TEXT, Description TEXT)")))
        throw Exception(QStringLiteral("The list of computers cannot be made: %1")
                            .arg(m_db.isOpen() ? create.lastError().text() : m_db.lastError().text()));
    m_table = std::make_unique<store::Table>(m_db, QStringLiteral("Machines"));
    m_table->open();
}

MemTable::~MemTable()
{
    // Every handle on the connection is released first, because removeDatabase expects no live
    // users of the connection.
    m_table.reset();
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

bool MemTable::isEditing() const
{
    return m_table->state() == store::Table::State::Insert || m_table->state() == store::Table::State::Edit;
}

bool MemTable::isEmptyNewRow() const
{
    // Null and "" both read as empty through toString, so a fresh insert with nothing typed
    // counts.
    return m_table->state() == store::Table::State::Insert &&
           m_table->value(kMachineName).toString().isEmpty() &&
           m_table->value(kDescription).toString().isEmpty();
}

void MemTable::checkPendingRow()
{
    // With no insert or edit pending, the call does nothing.
    if (!isEditing())
        return;
    if (m_table->value(kMachineName).toString().isEmpty())
        throw Exception(QStringLiteral("Field '%1' must have a value").arg(displayLabels().first()));
    const QString description = m_table->value(kDescription).toString();
    // An over-long description is cut rather than refused: 130 characters become the first 120.
    // The machine name's width is not checked here.
    if (description.size() > kDescriptionWidth)
        m_table->setValue(kDescription, description.left(kDescriptionWidth));
}

void MemTable::endEdit()
{
    if (!isEditing())
        return;
    // Dropping an untouched new row lets the user leave an empty inserted line without getting the
    // required-name error.
    if (isEmptyNewRow()) {
        m_table->cancel();
        return;
    }
    // If the check throws, post is never reached and the row stays pending; the caller must cancel
    // it, as setData does.
    checkPendingRow();
    m_table->post();
}

void MemTable::appendRow(const QString &machineName, const QString &description)
{
    m_table->append();
    // A refused row leaves no pending insert behind.
    auto cancelPending = qScopeGuard([this] { m_table->cancel(); });
    // Empty text is stored as null, not as an empty string.
    m_table->setValue(kMachineName, machineName.isEmpty() ? QVariant() : QVariant(machineName));
    m_table->setValue(kDescription, description.isEmpty() ? QVariant() : QVariant(description));
    // A throw from the check or from post runs the guard, which cancels the insert; dismiss is
    // reached only after a successful post.
    checkPendingRow();
    m_table->post();
    cancelPending.dismiss();
}

QList<MemTable::Row> MemTable::rows()
{
    QList<Row> rows;
    // Reads straight through SQL rather than through the table object; ORDER BY ID gives entry
    // order, and null fields read back as empty strings.
    QSqlQuery query = store::runStatement(
        m_db, QStringLiteral("SELECT ID, MachineName, Description FROM Machines ORDER BY ID"));
    while (query.next())
        rows.append({query.value(0).toLongLong(), query.value(1).toString(), query.value(2).toString()});
    return rows;
}

MemTableModel::MemTableModel(MemTable &memTable, QObject *parent)
    : QAbstractTableModel(parent)
    , m_memTable(memTable)
{
    reload();
}

void MemTableModel::reload()
{
    beginResetModel();
    // The reset brackets tell attached views to drop every index into the old snapshot.
    m_rows = m_memTable.rows();
    endResetModel();
}

qint64 MemTableModel::idOf(int row) const
{
    // A row outside the snapshot yields 0.
    return row >= 0 && row < m_rows.size() ? m_rows[row].id : 0;
}

int MemTableModel::rowOfId(qint64 id) const
{
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].id == id)
            return i;
    return -1;
}

int MemTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int MemTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant MemTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    // data does not check the row number; column 0 is the machine name and any other column is the
    // description.
    const MemTable::Row &row = m_rows[index.row()];
    return index.column() == 0 ? row.machineName : row.description;
}

QVariant MemTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role == Qt::DisplayRole && orientation == Qt::Horizontal && section >= 0 && section < 2)
        return MemTable::displayLabels()[section];
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags MemTableModel::flags(const QModelIndex &index) const
{
    return QAbstractTableModel::flags(index) | Qt::ItemIsEditable;
}

bool MemTableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || role != Qt::EditRole)
        return false;
    MemTable::Row &row = m_rows[index.row()];
    const QString text = value.toString();
    // The comparison is made against the snapshot, so committing unchanged text posts nothing.
    if (text == (index.column() == 0 ? row.machineName : row.description))
        return false; // looking at a value changes nothing
    store::Table &table = m_memTable.table();
    try {
        // Locating moves the table's current row; a row that is no longer there makes setData fail
        // without emitting editRefused.
        if (!table.locate(kId, row.id))
            return false;
        table.edit();
        table.setValue(MemTable::fieldNames()[index.column()], text.isEmpty() ? QVariant() : QVariant(text));
        // Clearing the machine name throws "Field 'Machine' must have a value" here, so the edit
        // is cancelled and reported.
        m_memTable.endEdit();
    } catch (const std::exception &error) {
        table.cancel();
        // The project's own Exception supplies its message; any other exception falls back to
        // what(), read as local 8-bit text.
        const auto *own = dynamic_cast<const Exception *>(&error);
        Q_EMIT editRefused(own ? own->message() : QString::fromLocal8Bit(error.what()));
        return false;
    }
    // The snapshot is refreshed from the posted values rather than from the typed text, so a cut
    // description shows its first 120 characters.
    row.machineName = table.value(kMachineName).toString();
    row.description = table.value(kDescription).toString();
    Q_EMIT dataChanged(index.siblingAtColumn(0), index.siblingAtColumn(1));
    return true;
}

} // namespace quorvex::gui
