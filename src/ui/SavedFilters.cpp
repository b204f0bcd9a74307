/*
 * Lists the saved filters read from the session in a flat one-column model and keeps the current
 * filter by its id, not its row, so it survives a reload that moves rows. Every write goes to the
 * session first and then reloads. Each reload resets the model and emits currentChanged.
 */
#include "ui/SavedFilters.h"

namespace quorvex::ui {

SavedFilters::SavedFilters(store::TSessionDM &session, QObject *parent)
    : QAbstractTableModel(parent)
    , m_session(session)
{}

void SavedFilters::reload()
{
    beginResetModel();
    m_rows = m_session.ListFilters();
    endResetModel();
    // A current id that no longer exists, or -1, falls back to the first row's id. With no rows it
    // becomes -1.
    if (rowOfId(m_currentId) < 0)
        m_currentId = m_rows.isEmpty() ? -1 : m_rows.first().id;
    // This is emitted on every reload, even when the current filter did not change. The row is -1
    // for an empty table.
    Q_EMIT currentChanged(currentRow());
}

int SavedFilters::rowCount(const QModelIndex &parent) const
{
    // A valid parent has no children, which keeps the model flat.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int SavedFilters::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 1;
}

QVariant SavedFilters::data(const QModelIndex &index, int role) const
{
    // Out-of-range rows give a null pointer, so an invalid index returns an empty variant for
    // every role.
    const store::TSessionDM::SavedFilter *row = at(index.row());
    if (!row)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return row->description;
    case Qt::ToolTipRole:
        return row->sqlText;
    case IdRole:
        return row->id;
    case SqlRole:
        return row->sqlText;
    default:
        return {};
    }
}

QVariant SavedFilters::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && section == 0 && role == Qt::DisplayRole)
        return tr("Description");
    return QAbstractTableModel::headerData(section, orientation, role);
}

int SavedFilters::rowOfId(int id) const
{
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].id == id)
            return i;
    return -1;
}

const store::TSessionDM::SavedFilter *SavedFilters::at(int row) const
{
    return row >= 0 && row < m_rows.size() ? &m_rows[row] : nullptr;
}

void SavedFilters::setCurrentRow(int row)
{
    const store::TSessionDM::SavedFilter *filter = at(row);
    // A row out of range, or the filter that is already current, changes nothing and emits no
    // signal.
    if (!filter || filter->id == m_currentId)
        return;
    m_currentId = filter->id;
    Q_EMIT currentChanged(row);
}

QString SavedFilters::currentSql() const
{
    const store::TSessionDM::SavedFilter *filter = at(currentRow());
    return filter ? filter->sqlText : QString();
}

int SavedFilters::add(const QString &description, const QString &sqlText)
{
    // The new filter does not become current. The reload keeps the previous current filter while
    // it exists.
    const int id = m_session.AddFilter(description, sqlText);
    reload();
    return id;
}

void SavedFilters::remove(int id)
{
    m_session.DeleteFilter(id);
    reload();
}

void SavedFilters::clear()
{
    m_session.ClearFilters();
    reload();
}

} // namespace quorvex::ui
