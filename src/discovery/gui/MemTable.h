// MemTable: the list of computers that the add-computers dialog collects before it stores them,
// and its grid model. The rows live in a private in-memory database of their own, read and
// written through an ordinary store table object over the fields MachineName (80 characters,
// display label "Machine", required) and Description (120 characters), so that the record
// inspector edits a row of it as it edits any stored row. Rows keep the order in which they were
// entered or read; nothing reaches the event store.
//
// A row whose machine name is empty cannot be posted: "Field 'Machine' must have a value".
//
// Ownership and thread safety: the table lives as long as its MemTable (the dialog); the model
// borrows it. GUI thread only (the connection belongs to the thread that made it).
#pragma once

#include "store/Table.h"

#include <QAbstractTableModel>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <memory>

namespace quorvex::gui {

class MemTable
{
public:
    struct Row
    {
        qint64 id = 0; // the row's place in the stored order
        QString machineName;
        QString description;
        bool operator==(const Row &other) const = default;
    };

    static constexpr int kMachineNameWidth = 80;
    static constexpr int kDescriptionWidth = 120;
    // The fields (MachineName, Description) and their display labels ("Machine", "Description").
    static const QStringList &fieldNames();
    static const QStringList &displayLabels();

    MemTable();
    ~MemTable();
    MemTable(const MemTable &) = delete;
    MemTable &operator=(const MemTable &) = delete;

    // Open from the start; positioned on a row by locate("ID", id).
    store::Table &table() { return *m_table; }

    // Raises "Field 'Machine' must have a value" when the pending row has no machine name, and
    // cuts its description to the field's width.
    void checkPendingRow();
    // Ends a pending edit or new row: a new row that was left empty is dropped, anything else is
    // checked and posted. A failure raises and leaves the row pending.
    void endEdit();
    // Appends and posts one row; a row without a name raises and is dropped.
    void appendRow(const QString &machineName, const QString &description);

    bool isEditing() const;
    // A new row into which nothing was typed.
    bool isEmptyNewRow() const;
    qint64 count() { return m_table->rowCount(); }
    // Every row in stored order.
    QList<Row> rows();

private:
    QString m_connectionName;
    QSqlDatabase m_db;
    std::unique_ptr<store::Table> m_table; // after m_db: it holds a reference to it
};

// The rows of a MemTable for a grid: columns "Machine" and "Description", editable in place (a
// change is posted at once under the table's rules; a refused one is reported and not kept).
class MemTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit MemTableModel(MemTable &memTable, QObject *parent = nullptr);

    // Reads the rows again.
    void reload();
    qint64 idOf(int row) const;
    int rowOfId(qint64 id) const; // -1 when not there

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;

Q_SIGNALS:
    // An in-place change was refused; the text says why.
    void editRefused(const QString &reason);

private:
    MemTable &m_memTable;
    QList<MemTable::Row> m_rows;
};

} // namespace quorvex::gui
