// The saved filters (table Filters) as one model for both places that show them: the Data tab's
// pre-defined filter box and the "Available SQL" grid of the Filter Builder tab. Rows are the
// filters by description (letter case ignored); one column, "Description". The model also keeps
// the current filter, which choosing a filter in either place moves.
//
// Ownership: a child of the main window; borrows the session, which outlives it. GUI thread only.
#pragma once

#include "store/SessionDM.h"

#include <QAbstractTableModel>

namespace quorvex::ui {

class SavedFilters : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        SqlRole,
    };

    explicit SavedFilters(store::TSessionDM &session, QObject *parent = nullptr);

    // Reads the table again, staying on the current filter while it exists (else the first).
    void reload();

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    bool isEmpty() const { return m_rows.isEmpty(); }
    int rowOfId(int id) const;
    const store::TSessionDM::SavedFilter *at(int row) const;

    // The current filter: -1 without one (an empty table).
    int currentRow() const { return rowOfId(m_currentId); }
    int currentId() const { return m_currentId; }
    void setCurrentRow(int row);
    QString currentSql() const;

    bool descriptionExists(const QString &description) const
    {
        return m_session.FilterDescriptionExists(description);
    }
    // Writes through the session and reads the table again; each raises what the session raises.
    int add(const QString &description, const QString &sqlText);
    void remove(int id);
    void clear();

Q_SIGNALS:
    void currentChanged(int row);

private:
    store::TSessionDM &m_session;
    QList<store::TSessionDM::SavedFilter> m_rows;
    int m_currentId = -1;
};

} // namespace quorvex::ui
