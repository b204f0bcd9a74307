/*
 * Shows a database query in a table whose keys load in the background and whose row values are
 * fetched page by page on demand. A GridQuery worker emits signals tagged with a generation
 * number, and GridModel drops any signal not from the current open. GridModel buffers arriving key
 * chunks, maps view rows to key indexes (with optional collapsible group header rows), and keeps
 * fetched pages in a small least-recently-used cache. GridView paints group rows and the
 * empty-result text, and turns clicks and keys into expand, collapse and activate requests.
 * TZulDbGrid adds filter edits, sort and group menus, incremental search, and a selection kept by
 * key so it survives reopening.
 */
#include "foundation/gui/ZulDbGrid.h"

#include "foundation/EventType.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace quorvex::gui {

namespace {

constexpr int kIndicatorWidth = 20; // the expand/collapse triangle of a group row

// Every grid icon is painted by code onto a transparent 16×16 pixmap.
QIcon paintedIcon(const std::function<void(QPainter &)> &draw)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    draw(painter);
    return QIcon(pixmap);
}

// Draws a filled circle with a darker border and a single white bold sign in its centre.
QIcon circleIcon(const QColor &fill, const QString &sign)
{
    return paintedIcon([&](QPainter &p) {
        p.setPen(fill.darker(140));
        p.setBrush(fill);
        p.drawEllipse(QRectF(1, 1, 14, 14));
        QFont font = p.font();
        font.setPixelSize(11);
        font.setBold(true);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(QRectF(1, 1, 14, 14), Qt::AlignCenter, sign);
    });
}

QIcon warningIcon()
{
    return paintedIcon([](QPainter &p) {
        QPainterPath triangle;
        triangle.moveTo(8, 1);
        triangle.lineTo(15, 14.5);
        triangle.lineTo(1, 14.5);
        triangle.closeSubpath();
        p.setPen(QColor(160, 120, 0));
        p.setBrush(QColor(250, 200, 30));
        p.drawPath(triangle);
        QFont font = p.font();
        font.setPixelSize(10);
        font.setBold(true);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(QRectF(1, 4, 14, 11), Qt::AlignCenter, QStringLiteral("!"));
    });
}

// A key: gold for a granted access, grey with a red bar for a refused one.
QIcon auditIcon(bool success)
{
    return paintedIcon([success](QPainter &p) {
        const QColor metal = success ? QColor(215, 170, 30) : QColor(140, 140, 140);
        p.setPen(metal.darker(150));
        p.setBrush(metal);
        p.drawEllipse(QRectF(1, 1, 7, 7));
        p.drawRect(QRectF(6.5, 3.5, 8, 2));
        p.drawRect(QRectF(11, 5, 2, 3));
        if (!success) {
            p.setPen(QPen(QColor(200, 30, 30), 2));
            p.drawLine(QPointF(3, 14), QPointF(14, 9));
        }
    });
}

// Cell text: a memo's line breaks become blanks so a row shows whole lines of it.
QString cellText(const GridColumn &column, const QVariant &value)
{
    // A null value shows as empty, whatever the column kind.
    if (value.isNull())
        return {};
    switch (column.kind) {
    case GridColumn::Kind::EventType:
        return eventTypeText(value.toLongLong());
    case GridColumn::Kind::Memo: {
        QString text = value.toString();
        // \r\n is replaced first, so a two-character line break becomes one blank rather than two.
        text.replace(QLatin1String("\r\n"), QLatin1String(" "));
        text.replace(QLatin1Char('\n'), QLatin1Char(' '));
        return text;
    }
    default:
        return value.toString();
    }
}

// Tells the worker how to compare a column's filter text: integer and event type columns by their
// own kinds, and every other kind as text.
store::GridFilterKind filterKindOf(GridColumn::Kind kind)
{
    switch (kind) {
    case GridColumn::Kind::Integer:
        return store::GridFilterKind::Integer;
    case GridColumn::Kind::EventType:
        return store::GridFilterKind::EventType;
    default:
        return store::GridFilterKind::Text;
    }
}

} // namespace

QIcon gridEventTypeIcon(int type)
{
    // Built once, on the first call. A type number not in the table, including one that combines
    // several of these values, gives a null icon.
    static const QHash<int, QIcon> icons{{1, circleIcon(QColor(210, 40, 40), QStringLiteral("x"))},
                                         {2, warningIcon()},
                                         {4, circleIcon(QColor(40, 110, 210), QStringLiteral("i"))},
                                         {8, auditIcon(true)},
                                         {16, auditIcon(false)}};
    return icons.value(type);
}

// ---- GridModel ----

GridModel::GridModel(store::GridQuery &query, QObject *parent)
    : QAbstractTableModel(parent)
    , m_query(query)
{
    // Every worker signal carries a generation, and each handler ignores those from a query that
    // has since been replaced.
    connect(&query, &store::GridQuery::columnsKnown, this, &GridModel::onColumnsKnown);
    connect(&query, &store::GridQuery::keysArrived, this, &GridModel::onKeys);
    connect(&query, &store::GridQuery::opened, this, &GridModel::onOpened);
    connect(&query, &store::GridQuery::failed, this, &GridModel::onFailed);
    connect(&query, &store::GridQuery::pageFetched, this, &GridModel::onPage);
    // Progress is forwarded only while this generation is still loading, so late reports from a
    // replaced query do not move the bar.
    connect(&query, &store::GridQuery::progress, this, [this](quint64 generation, int percent) {
        if (generation == m_generation && m_state == State::Loading)
            Q_EMIT progress(percent);
    });
}

// m_configured keeps the caller's columns, so onColumnsKnown does not replace them with one column
// per field. m_valueIndex maps each column to its field's position in a result row, or -1 while
// fields are unknown or the field is missing.
void GridModel::setColumns(const QList<GridColumn> &columns)
{
    beginResetModel();
    m_configured = columns;
    m_columns = columns;
    m_valueIndex.assign(size_t(m_columns.size()), -1);
    for (int i = 0; i < m_columns.size(); ++i)
        m_valueIndex[size_t(i)] = m_fieldIndex.value(m_columns[i].field.toLower(), -1);
    endResetModel();
}

int GridModel::columnOfField(const QString &field) const
{
    for (int i = 0; i < m_columns.size(); ++i)
        if (m_columns[i].field.compare(field, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

void GridModel::resetRows()
{
    beginResetModel();
    m_keys.clear();
    // shrink_to_fit also releases the key vector's capacity, which can be large after a big
    // result.
    m_keys.shrink_to_fit();
    m_keyCount = 0;
    m_groups.clear();
    m_flatRows = 0;
    m_pages.clear();
    m_pending.clear();
    m_backlog.clear();
    m_backlogOffset = 0;
    m_openedRows = -1;
    endResetModel();
}

void GridModel::open(const store::GridQuerySpec &spec)
{
    // The worker returns the new generation; from here on, signals for any earlier generation are
    // ignored.
    m_generation = m_query.open(spec);
    m_state = State::Loading;
    // Grouping is only requested here; onColumnsKnown cancels it if the result is not keyed.
    m_grouped = !spec.groupField.isEmpty();
    resetRows();
}

void GridModel::close()
{
    m_query.close();
    m_generation = 0;
    m_state = State::Closed;
    resetRows();
}

// The first signal of a generation. It fixes the field order of every row, and whether rows carry
// stored keys (keyed) or are addressed by position.
void GridModel::onColumnsKnown(quint64 generation, const QStringList &fields, bool keyed)
{
    if (generation != m_generation)
        return;
    m_keyed = keyed;
    m_fieldIndex.clear();
    m_fieldNames = fields;
    for (int i = 0; i < fields.size(); ++i)
        m_fieldIndex.insert(fields[i].toLower(), i);
    // A group field the result lacks (or a result read by position) gives no groups.
    m_grouped = m_grouped && keyed;
    beginResetModel();
    // With no configured columns, every field becomes a visible text column 120 pixels wide,
    // captioned with its own name.
    if (m_configured.isEmpty()) {
        m_columns.clear();
        for (const QString &field : fields)
            m_columns.append({field, field, 120, true, GridColumn::Kind::Text});
    }
    m_valueIndex.assign(size_t(m_columns.size()), -1);
    for (int i = 0; i < m_columns.size(); ++i)
        m_valueIndex[size_t(i)] = m_fieldIndex.value(m_columns[i].field.toLower(), -1);
    // Rows and the backlog are cleared inside the same reset, so the view sees the new columns
    // with no rows.
    m_keys.clear();
    m_keyCount = 0;
    m_groups.clear();
    m_flatRows = 0;
    m_pages.clear();
    m_pending.clear();
    m_backlog.clear();
    m_backlogOffset = 0;
    m_openedRows = -1;
    endResetModel();
}

void GridModel::onKeys(quint64 generation, const store::GridKeyChunkPtr &chunk)
{
    // Null or empty chunks are dropped, so every chunk in the backlog holds at least one key.
    if (generation != m_generation || !chunk || chunk->keys.empty())
        return;
    m_backlog.push_back(chunk);
    // The first rows are shown at once; the rest when the result is complete, in one insertion:
    // every insertion costs the view a pass over all its rows, so growing by parts would stall
    // the window again and again on a large result.
    if (m_keyCount == 0 && !m_applyScheduled) {
        // Only one apply is queued at a time. The zero-delay timer runs it after the current
        // signal has been handled.
        m_applyScheduled = true;
        QTimer::singleShot(0, this, &GridModel::applyBacklog);
    }
}

void GridModel::applyBacklog()
{
    m_applyScheduled = false;
    if (m_backlog.empty())
        return;
    // The first kFirstKeys keys, or all that arrived, with the groups that begin among them.
    const size_t limit = m_keyCount == 0 ? kFirstKeys : std::numeric_limits<size_t>::max();
    store::GridKeyChunk part;
    const qint64 base = qint64(m_keyCount);
    // With a limit of 1000 and chunks of 600 and 700 keys, all 600 keys come from the first chunk
    // and 400 from the second. m_backlogOffset then stays at 400, with 300 keys left in the front
    // chunk.
    while (!m_backlog.empty() && part.keys.size() < limit) {
        const store::GridKeyChunk &chunk = *m_backlog.front();
        // Takes whatever is smaller: the room left in the part, or the keys not yet taken from the
        // front chunk.
        const size_t take = std::min(limit - part.keys.size(), chunk.keys.size() - m_backlogOffset);
        // Group starts carry the index of their first key in the whole result.
        const qint64 from = base + qint64(part.keys.size());
        const qint64 to = from + qint64(take);
        // Only group starts inside the slice taken go with it. A start in the rest of the chunk is
        // picked up when that rest is taken.
        for (const auto &start : chunk.groupStarts)
            if (start.firstKey >= from && start.firstKey < to)
                part.groupStarts.push_back(start);
        part.keys.insert(part.keys.end(), chunk.keys.begin() + qint64(m_backlogOffset),
                         chunk.keys.begin() + qint64(m_backlogOffset + take));
        m_backlogOffset += take;
        // Once the front chunk is used up, it is dropped and the offset restarts at 0 for the next
        // chunk.
        if (m_backlogOffset == chunk.keys.size()) {
            m_backlog.pop_front();
            m_backlogOffset = 0;
        }
    }
    appendKeys(part);
    // m_openedRows >= 0 means onOpened already arrived and was deferred. Without it, the keys left
    // in the backlog wait for onOpened to schedule the next apply.
    if (!m_backlog.empty() && m_openedRows >= 0) {
        // The result was complete before its first rows were shown: the rest follows now.
        m_applyScheduled = true;
        QTimer::singleShot(0, this, &GridModel::applyBacklog);
    } else if (m_backlog.empty() && m_openedRows >= 0) {
        // The deferred count is cleared first, so onOpened finds the backlog empty and finishes
        // the open instead of deferring again.
        const qint64 rows = std::exchange(m_openedRows, -1);
        onOpened(m_generation, rows);
    }
}

void GridModel::appendKeys(const store::GridKeyChunk &chunk)
{
    const qint64 first = qint64(m_keyCount);
    const qint64 count = qint64(chunk.keys.size());
    if (m_grouped) {
        appendGrouped(chunk);
    } else {
        // The part is never empty here, because every backlog chunk has keys and the limit is at
        // least the size of what was taken, so count is at least 1.
        beginInsertRows({}, int(m_flatRows), int(m_flatRows + count - 1));
        m_keys.insert(m_keys.end(), chunk.keys.begin(), chunk.keys.end());
        m_keyCount = m_keys.size();
        m_flatRows += count;
        endInsertRows();
    }
    Q_EMIT keysAppended(first, count);
}

void GridModel::appendGrouped(const store::GridKeyChunk &chunk)
{
    const qint64 base = qint64(m_keyCount);
    const qint64 total = base + qint64(chunk.keys.size());
    // Keys before the first new group continue the last group.
    const qint64 continuing =
        chunk.groupStarts.empty() ? qint64(chunk.keys.size()) : chunk.groupStarts.front().firstKey - base;
    if (continuing > 0 && !m_groups.empty()) {
        Group &last = m_groups.back();
        // The last group's header is at flatStart and its keys follow it, so its new keys go
        // straight after them, which is the end of the flat rows.
        const qint64 at = last.flatStart + 1 + last.count;
        // A collapsed group gains keys without gaining view rows, so no insertion is announced for
        // it.
        if (last.expanded)
            beginInsertRows({}, int(at), int(at + continuing - 1));
        m_keys.insert(m_keys.end(), chunk.keys.begin(), chunk.keys.begin() + continuing);
        m_keyCount = m_keys.size();
        last.count += continuing;
        if (last.expanded) {
            m_flatRows += continuing;
            endInsertRows();
        }
        // The header text includes the group's count, so the header row is repainted.
        Q_EMIT dataChanged(index(int(last.flatStart), 0), index(int(last.flatStart), columnCount() - 1));
    }
    if (chunk.groupStarts.empty())
        return;
    std::vector<Group> added;
    qint64 newRows = 0;
    // Each group's count runs to the next start, and the last group's count runs to total. With
    // starts at 130 and 180 and a total of 200, the counts are 50 and 20. flatStart follows the
    // existing rows: one header row, plus the group's keys if it is expanded.
    for (size_t i = 0; i < chunk.groupStarts.size(); ++i) {
        Group group;
        group.value = chunk.groupStarts[i].value;
        group.firstKey = chunk.groupStarts[i].firstKey;
        const qint64 end = i + 1 < chunk.groupStarts.size() ? chunk.groupStarts[i + 1].firstKey : total;
        group.count = end - group.firstKey;
        group.expanded = m_expandNewGroups;
        group.flatStart = m_flatRows + newRows;
        newRows += 1 + (group.expanded ? group.count : 0);
        added.push_back(std::move(group));
    }
    // newRows is at least 1 here, because each new group adds its header row.
    beginInsertRows({}, int(m_flatRows), int(m_flatRows + newRows - 1));
    m_groups.insert(m_groups.end(), added.begin(), added.end());
    // Skips the keys already added to the last group; the max keeps the offset from going below
    // zero.
    m_keys.insert(m_keys.end(), chunk.keys.begin() + std::max<qint64>(continuing, 0), chunk.keys.end());
    m_keyCount = m_keys.size();
    m_flatRows += newRows;
    endInsertRows();
}

void GridModel::onOpened(quint64 generation, qint64 rows)
{
    if (generation != m_generation)
        return;
    if (!m_backlog.empty()) {
        m_openedRows = rows; // once the keys still waiting are shown
        if (!m_applyScheduled) {
            m_applyScheduled = true;
            QTimer::singleShot(0, this, &GridModel::applyBacklog);
        }
        return;
    }
    // Without keys, the number of rows arrives only now, and rows are added as key indexes 0 to
    // rows − 1. The count is capped one below the largest int, because the view counts rows in
    // int.
    if (!m_keyed && rows > 0) {
        // Read by position: the rows are known only by their number.
        const qint64 shown = std::min<qint64>(rows, std::numeric_limits<int>::max() - 1);
        beginInsertRows({}, 0, int(shown - 1));
        m_keyCount = size_t(shown);
        m_flatRows = shown;
        endInsertRows();
        Q_EMIT keysAppended(0, shown);
    }
    m_state = State::Open;
    Q_EMIT progress(0);
    // loaded carries recordCount, the number of keys known.
    Q_EMIT loaded(recordCount());
}

void GridModel::onFailed(quint64 generation, const QString &error)
{
    if (generation != m_generation)
        return;
    // Closing and resetting means a failed generation leaves no rows, no cached pages and no
    // pending fetches behind.
    m_query.close();
    m_generation = 0;
    m_state = State::Closed;
    resetRows();
    Q_EMIT progress(0);
    Q_EMIT failed(error);
}

void GridModel::onPage(quint64 generation, qint64 page, const store::GridRows &rows)
{
    if (generation != m_generation || !rows)
        return;
    m_pending.remove(page);
    // Each page is stamped with the next value of the use clock, and rowValues stamps it again on
    // every read.
    m_pages.insert(page, Page{rows, ++m_useClock});
    // Evicts the page with the oldest stamp, found by a linear scan, until at most kMaxCachedPages
    // remain.
    while (m_pages.size() > kMaxCachedPages) {
        auto oldest = m_pages.begin();
        for (auto it = m_pages.begin(); it != m_pages.end(); ++it)
            if (it->used < oldest->used)
                oldest = it;
        m_pages.erase(oldest);
    }
    // Page p covers key indexes from p·kPageRows onward, for as many rows as it holds, cut at the
    // known key count. Only rows visible in the view are refreshed, as one span from the topmost
    // to the lowest; keys in collapsed groups are skipped.
    const qint64 first = page * store::GridQuery::kPageRows;
    const qint64 last = std::min<qint64>(first + qint64(rows->size()), qint64(m_keyCount)) - 1;
    int top = -1;
    int bottom = -1;
    for (qint64 k = first; k <= last; ++k) {
        const int row = rowOfKeyIndex(k);
        if (row < 0)
            continue;
        top = top < 0 ? row : std::min(top, row);
        bottom = std::max(bottom, row);
    }
    if (top >= 0)
        Q_EMIT dataChanged(index(top, 0), index(bottom, columnCount() - 1));
    Q_EMIT pageLoaded();
}

void GridModel::relayoutGroups(size_t from)
{
    // Positions follow the previous group's end. If group 0 is at row 0 and expanded with 3 keys,
    // the next group starts at row 4; if it is collapsed, the next group starts at row 1. The last
    // group's end gives the flat row count.
    qint64 flat = from == 0 ? 0
                            : m_groups[from - 1].flatStart + 1 +
                                  (m_groups[from - 1].expanded ? m_groups[from - 1].count : 0);
    for (size_t i = from; i < m_groups.size(); ++i) {
        m_groups[i].flatStart = flat;
        flat += 1 + (m_groups[i].expanded ? m_groups[i].count : 0);
    }
    m_flatRows = flat;
}

int GridModel::groupIndexOfRow(int row) const
{
    // A binary search for the last group whose header is at or before the row; this relies on
    // flatStart rising in group order. With headers at rows 0, 4 and 5, row 3 gives group 0. A row
    // before every group, or no groups, gives -1.
    auto it = std::upper_bound(m_groups.begin(), m_groups.end(), qint64(row),
                               [](qint64 value, const Group &group) { return value < group.flatStart; });
    return int(it - m_groups.begin()) - 1;
}

bool GridModel::isGroupRow(int row) const
{
    if (!m_grouped || row < 0)
        return false;
    const int group = groupIndexOfRow(row);
    return group >= 0 && m_groups[size_t(group)].flatStart == row;
}

qint64 GridModel::keyIndexOfRow(int row) const
{
    // Maps a view row to a key index. In flat mode the row is its own index. A header row gives
    // -1, and row r inside a group gives firstKey + (r − flatStart − 1).
    if (row < 0 || row >= m_flatRows)
        return -1;
    if (!m_grouped)
        return row;
    const int gi = groupIndexOfRow(row);
    if (gi < 0)
        return -1;
    const Group &group = m_groups[size_t(gi)];
    if (row == group.flatStart)
        return -1;
    return group.firstKey + (row - group.flatStart - 1);
}

int GridModel::rowOfKeyIndex(qint64 keyIndex) const
{
    // Gives -1 for an index out of range, for one before the first group, and for one inside a
    // collapsed group, since such a key has no view row.
    if (keyIndex < 0 || keyIndex >= qint64(m_keyCount))
        return -1;
    if (!m_grouped)
        return int(keyIndex);
    auto it = std::upper_bound(m_groups.begin(), m_groups.end(), keyIndex,
                               [](qint64 value, const Group &group) { return value < group.firstKey; });
    if (it == m_groups.begin())
        return -1;
    const Group &group = *(it - 1);
    if (!group.expanded)
        return -1;
    return int(group.flatStart + 1 + (keyIndex - group.firstKey));
}

qint64 GridModel::keyAt(qint64 keyIndex) const
{
    if (keyIndex < 0 || keyIndex >= qint64(m_keyCount))
        return -1;
    // Without stored keys, a row's key is its own index.
    return m_keyed ? m_keys[size_t(keyIndex)] : keyIndex;
}

qint64 GridModel::keyOfRow(int row) const
{
    return keyAt(keyIndexOfRow(row));
}

std::pair<qint64, qint64> GridModel::groupRange(int row) const
{
    // Gives {-1, 0} for any row that is not a group header.
    if (!isGroupRow(row))
        return {-1, 0};
    const Group &group = m_groups[size_t(groupIndexOfRow(row))];
    return {group.firstKey, group.count};
}

void GridModel::setGroupExpanded(int row, bool expanded)
{
    if (!isGroupRow(row))
        return;
    const size_t gi = size_t(groupIndexOfRow(row));
    Group &group = m_groups[gi];
    if (group.expanded == expanded)
        return;
    // An empty group gains or loses no rows, so only its header is repainted. Otherwise begin and
    // end bracket rows row+1 to row+count, and relayoutGroups in between shifts the later groups.
    if (group.count > 0) {
        if (expanded)
            beginInsertRows({}, row + 1, int(row + group.count));
        else
            beginRemoveRows({}, row + 1, int(row + group.count));
    }
    group.expanded = expanded;
    relayoutGroups(gi + 1);
    if (group.count > 0) {
        if (expanded)
            endInsertRows();
        else
            endRemoveRows();
    }
    Q_EMIT dataChanged(index(row, 0), index(row, columnCount() - 1));
}

void GridModel::expandAll()
{
    if (!m_grouped)
        return;
    // One reset instead of an insertion per group: thousands of groups would each move every
    // row below them.
    beginResetModel();
    for (Group &group : m_groups)
        group.expanded = true;
    relayoutGroups();
    endResetModel();
}

void GridModel::collapseAll()
{
    if (!m_grouped)
        return;
    beginResetModel();
    for (Group &group : m_groups)
        group.expanded = false;
    relayoutGroups();
    endResetModel();
}

// Returns null on a cache miss. It also asks the worker for the whole page, once, because
// m_pending blocks repeated requests; the row stays null until onPage delivers the page. The
// function is const but still updates the use clock and the pending set.
const QVariantList *GridModel::rowValues(qint64 keyIndex) const
{
    if (keyIndex < 0)
        return nullptr;
    const qint64 page = keyIndex / store::GridQuery::kPageRows;
    auto it = m_pages.find(page);
    if (it == m_pages.end()) {
        // Nothing is requested under generation 0, when no query is open.
        if (!m_pending.contains(page) && m_generation != 0) {
            m_pending.insert(page);
            m_query.fetch(m_generation, page);
        }
        return nullptr;
    }
    it->used = ++m_useClock;
    const size_t offset = size_t(keyIndex - page * store::GridQuery::kPageRows);
    if (offset >= it->rows->size())
        return nullptr;
    const QVariantList &row = (*it->rows)[offset];
    // An empty value list counts as a row not loaded yet.
    return row.isEmpty() ? nullptr : &row;
}

QVariant GridModel::cellValue(qint64 keyIndex, int column) const
{
    const QVariantList *row = rowValues(keyIndex);
    if (!row || column < 0 || size_t(column) >= m_valueIndex.size())
        return {};
    const int at = m_valueIndex[size_t(column)];
    // Gives an empty value when the column's field is not in the result (index -1) or the row is
    // shorter than expected.
    return at >= 0 && at < row->size() ? row->at(at) : QVariant();
}

QString GridModel::groupText(const Group &group) const
{
    const QString caption = m_groupCaption.isEmpty() ? tr("Group") : m_groupCaption;
    // Gives text such as "Group: Mail (1,234)", with the count in locale form; the caption is
    // "Group" when none was set.
    return tr("%1: %2 (%3)").arg(caption, group.value.toString(), QLocale().toString(group.count));
}

QVariantMap GridModel::record(int row) const
{
    QVariantMap values;
    const QVariantList *data = rowValues(keyIndexOfRow(row));
    if (!data)
        return values;
    // Only fields present in both the field names and the row go in, keyed by the result's own
    // field names.
    for (int i = 0; i < m_fieldNames.size() && i < data->size(); ++i)
        values.insert(m_fieldNames[i], data->at(i));
    return values;
}

qint64 GridModel::cachedRows() const
{
    qint64 rows = 0;
    for (const Page &page : m_pages)
        rows += qint64(page.rows->size());
    return rows;
}

int GridModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_flatRows);
}

int GridModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

QVariant GridModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.column() >= m_columns.size())
        return {};
    const int row = index.row();
    // Group rows answer only the group roles and display or tooltip text in column 0; their other
    // cells are empty, and GridView paints the header row across its whole width.
    if (m_grouped && isGroupRow(row)) {
        const Group &group = m_groups[size_t(groupIndexOfRow(row))];
        switch (role) {
        case GroupRowRole:
            return true;
        case GroupExpandedRole:
            return group.expanded;
        case GroupValueRole:
            return group.value;
        case Qt::DisplayRole:
        case Qt::ToolTipRole:
            return index.column() == 0 ? groupText(group) : QString();
        default:
            return {};
        }
    }
    const GridColumn &column = m_columns[index.column()];
    switch (role) {
    case GroupRowRole:
        return false;
    case RawValueRole:
        // RawValueRole gives the unformatted value, without cellText's conversion.
        return cellValue(keyIndexOfRow(row), index.column());
    case Qt::DisplayRole:
        return cellText(column, cellValue(keyIndexOfRow(row), index.column()));
    case Qt::DecorationRole:
        if (column.kind == GridColumn::Kind::EventType) {
            const QVariant value = cellValue(keyIndexOfRow(row), index.column());
            return value.isNull() ? QVariant() : QVariant(gridEventTypeIcon(value.toInt()));
        }
        return {};
    case Qt::ToolTipRole:
        if (column.kind == GridColumn::Kind::Memo) {
            const QString text = cellValue(keyIndexOfRow(row), index.column()).toString();
            return text.isEmpty() ? QVariant() : QVariant(text);
        }
        return {};
    case Qt::TextAlignmentRole:
        if (column.kind == GridColumn::Kind::Integer)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < m_columns.size())
        return m_columns[section].caption;
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags GridModel::flags(const QModelIndex &index) const
{
    // Items are never editable; the view also has no edit triggers.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

// ---- GridView ----

GridView::GridView(QWidget *parent)
    : QTableView(parent)
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // One line a cell (a memo's lines joined, cut with an ellipsis): the tooltip shows all of it.
    setWordWrap(false);
    setTextElideMode(Qt::ElideRight);
    setAlternatingRowColors(true);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalHeader()->setVisible(false);
    // Fixed row heights keep the view from sizing rows to their contents.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setSectionsMovable(true);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSortIndicatorShown(true);
    // Starts with no sort indicator, which matches an empty sort list.
    horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setContextMenuPolicy(Qt::CustomContextMenu);
    setShowGrid(true);
}

void GridView::keyboardSearch(const QString &search)
{
    // Type-ahead goes out as a signal, in place of the view's own search over the model, so
    // TZulDbGrid can run it in the worker.
    Q_EMIT searchTyped(search);
}

void GridView::paintEvent(QPaintEvent *event)
{
    // Paints on top of the default rendering: either the empty-result text for an open, loaded
    // query with no rows, or each visible group header row.
    QTableView::paintEvent(event);
    auto *grid = qobject_cast<GridModel *>(model());
    if (!grid)
        return;
    QPainter painter(viewport());
    if (grid->rowCount() == 0 && grid->isOpen() && !grid->isLoading() && !m_emptyText.isEmpty()) {
        painter.setPen(palette().color(QPalette::PlaceholderText));
        painter.drawText(viewport()->rect().adjusted(8, 8, -8, -8), Qt::AlignHCenter | Qt::AlignTop,
                         m_emptyText);
        return;
    }
    if (!grid->grouped() || grid->rowCount() == 0)
        return;
    const int first = std::max(0, rowAt(0));
    // rowAt gives -1 below the last row, and then painting runs to the last row.
    int last = rowAt(viewport()->height() - 1);
    if (last < 0)
        last = grid->rowCount() - 1;
    for (int row = first; row <= last; ++row) {
        if (!grid->isGroupRow(row))
            continue;
        const QRect rect(0, rowViewportPosition(row), viewport()->width(), rowHeight(row));
        const bool selected = selectionModel() && selectionModel()->isRowSelected(row, {});
        painter.fillRect(rect, selected ? palette().highlight() : palette().button());
        painter.setPen(palette().color(QPalette::Mid));
        painter.drawLine(rect.bottomLeft(), rect.bottomRight());
        const QColor ink = palette().color(selected ? QPalette::HighlightedText : QPalette::ButtonText);
        painter.setPen(ink);
        painter.setBrush(ink);
        const bool expanded = grid->data(grid->index(row, 0), GridModel::GroupExpandedRole).toBool();
        const QPointF centre(rect.left() + kIndicatorWidth / 2.0 + 2, rect.center().y() + 0.5);
        QPolygonF arrow;
        // A downward triangle shows an expanded group and a rightward triangle a collapsed one,
        // both centred in the indicator area.
        if (expanded)
            arrow << centre + QPointF(-4, -2) << centre + QPointF(4, -2) << centre + QPointF(0, 3);
        else
            arrow << centre + QPointF(-2, -4) << centre + QPointF(3, 0) << centre + QPointF(-2, 4);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.drawPolygon(arrow);
        painter.setRenderHint(QPainter::Antialiasing, false);
        QFont font = painter.font();
        font.setBold(true);
        painter.setFont(font);
        painter.drawText(rect.adjusted(kIndicatorWidth + 4, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft,
                         grid->data(grid->index(row, 0), Qt::DisplayRole).toString());
    }
}

void GridView::mousePressEvent(QMouseEvent *event)
{
    auto *grid = qobject_cast<GridModel *>(model());
    const int row = rowAt(event->position().toPoint().y());
    // A left click within the first 24 pixels (kIndicatorWidth + 4) of a group row toggles the
    // group and is not passed on, so the selection stays as it was.
    if (grid && event->button() == Qt::LeftButton && event->position().x() < kIndicatorWidth + 4 &&
        grid->isGroupRow(row)) {
        grid->setGroupExpanded(row, !grid->data(grid->index(row, 0), GridModel::GroupExpandedRole).toBool());
        return;
    }
    QTableView::mousePressEvent(event);
}

void GridView::keyPressEvent(QKeyEvent *event)
{
    auto *grid = qobject_cast<GridModel *>(model());
    const int row = currentIndex().row();
    // Left or minus collapses and right or plus expands, but only on a group row and with no
    // modifier; on other rows the keys keep the view's normal handling.
    if (grid && grid->isGroupRow(row) && event->modifiers() == Qt::NoModifier) {
        switch (event->key()) {
        case Qt::Key_Left:
        case Qt::Key_Minus:
            grid->setGroupExpanded(row, false);
            return;
        case Qt::Key_Right:
        case Qt::Key_Plus:
            grid->setGroupExpanded(row, true);
            return;
        default:
            break;
        }
    }
    // Enter emits enterPressed in place of the view's default handling, which TZulDbGrid treats
    // like a double-click.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        event->modifiers() == Qt::NoModifier && currentIndex().isValid()) {
        Q_EMIT enterPressed(currentIndex());
        return;
    }
    QTableView::keyPressEvent(event);
}

// ---- TZulDbGrid ----

TZulDbGrid::TZulDbGrid(const QString &databaseFile, QWidget *parent)
    : QWidget(parent)
    , m_query(std::make_unique<store::GridQuery>(databaseFile))
    , m_model(new GridModel(*m_query, this))
    , m_view(new GridView(this))
    , m_groupPanel(new QWidget(this))
    , m_groupLabel(new QLabel(m_groupPanel))
    , m_ungroupButton(new QToolButton(m_groupPanel))
    , m_filterRow(new QWidget(this))
    , m_filterTimer(new QTimer(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *panelLayout = new QHBoxLayout(m_groupPanel);
    panelLayout->setContentsMargins(6, 3, 6, 3);
    panelLayout->addWidget(m_groupLabel);
    panelLayout->addWidget(m_ungroupButton);
    panelLayout->addStretch();
    m_groupPanel->setAutoFillBackground(true);
    m_groupPanel->setBackgroundRole(QPalette::Mid);
    m_ungroupButton->setText(tr("Remove Grouping"));
    m_ungroupButton->setAutoRaise(true);
    connect(m_ungroupButton, &QToolButton::clicked, this, [this] { setGroupField({}); });
    layout->addWidget(m_groupPanel);

    // The edits in the filter row are placed by hand in layoutFilterRow, not by a layout, so the
    // row gets the height of a line edit's size hint.
    m_filterRow->setFixedHeight(QLineEdit().sizeHint().height());
    layout->addWidget(m_filterRow);
    layout->addWidget(m_view, 1);

    m_view->setModel(m_model);
    m_filterTimer->setSingleShot(true);
    m_filterTimer->setInterval(300);
    connect(m_filterTimer, &QTimer::timeout, this, [this] {
        // Runs 300 ms after the last edit. It stores each edit's text under its column's
        // lower-case field, relying on edit i matching model column i, and then reopens the query
        // once.
        for (int i = 0; i < m_filterEdits.size(); ++i)
            m_filters.insert(m_model->columns()[i].field.toLower(), m_filterEdits[i]->text());
        reopen();
    });

    QHeaderView *header = m_view->horizontalHeader();
    connect(header, &QHeaderView::sectionClicked, this, &TZulDbGrid::onHeaderClicked);
    connect(header, &QHeaderView::customContextMenuRequested, this, &TZulDbGrid::showHeaderMenu);
    // The filter edits follow every header resize, column move, geometry change and horizontal
    // scroll, so each stays above its column.
    connect(header, &QHeaderView::sectionResized, this, &TZulDbGrid::layoutFilterRow);
    connect(header, &QHeaderView::sectionMoved, this, &TZulDbGrid::layoutFilterRow);
    connect(header, &QHeaderView::geometriesChanged, this, &TZulDbGrid::layoutFilterRow);
    connect(m_view->horizontalScrollBar(), &QScrollBar::valueChanged, this, &TZulDbGrid::layoutFilterRow);
    connect(m_view, &GridView::searchTyped, this, &TZulDbGrid::incrementalSearch);
    connect(m_view, &QAbstractItemView::doubleClicked, this, &TZulDbGrid::onActivated);
    connect(m_view, &GridView::enterPressed, this, &TZulDbGrid::onActivated);
    connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TZulDbGrid::onSelectionChanged);
    connect(m_model, &GridModel::keysAppended, this, &TZulDbGrid::onKeysAppended);
    connect(m_model, &GridModel::loaded, this, &TZulDbGrid::onLoaded);
    connect(m_model, &GridModel::failed, this, [this](const QString &error) {
        // A failed load leaves no rows, so every kind of selection and any pending restore is
        // dropped.
        m_selected.clear();
        m_selectionOrder.clear();
        m_selectedGroups.clear();
        m_pendingRestore.clear();
        Q_EMIT selectionChanged();
        Q_EMIT failed(error);
    });
    connect(m_model, &GridModel::progress, this, &TZulDbGrid::progress);
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        // A reset of the rows (expand or collapse all) drops the view's selection silently: select
        // the keys again.
        if (m_model->recordCount() > 0 && !m_selected.empty()) {
            m_pendingRestore = m_selected;
            // Re-selecting runs over every key index, with the stored keys as the set to restore.
            onKeysAppended(0, m_model->recordCount());
        }
    });
    connect(m_query.get(), &store::GridQuery::searchDone, this, &TZulDbGrid::onSearchDone);
    updateGroupPanel();
}

TZulDbGrid::~TZulDbGrid()
{
    // The child widgets outlive this object's members: what they signal while they are taken
    // down must not reach it.
    m_view->horizontalHeader()->disconnect(this);
    m_view->horizontalScrollBar()->disconnect(this);
    m_view->selectionModel()->disconnect(this);
    m_view->disconnect(this);
    // The model refers to the worker: it goes first.
    m_view->setModel(nullptr);
    // The model is deleted explicitly, before the unique_ptr member destroys the worker that it
    // holds a reference to. Otherwise it would be deleted later, as a child widget, after the
    // worker is gone.
    delete m_model;
}

void TZulDbGrid::setColumns(const QList<GridColumn> &columns)
{
    // The model's columns are set before the edits are rebuilt, because applyColumnLayout reads
    // them back from the model.
    m_model->setColumns(columns);
    qDeleteAll(m_filterEdits);
    m_filterEdits.clear();
    for (const GridColumn &column : columns) {
        auto *edit = new QLineEdit(m_filterRow);
        edit->setObjectName(QStringLiteral("filter_") + column.field);
        edit->setPlaceholderText(tr("Filter"));
        edit->setClearButtonEnabled(true);
        edit->setToolTip(tr("Shows only the rows whose %1 contains this text (without regard to case)")
                             .arg(column.caption));
        // Each edit is prefilled from m_filters, so filters set earlier reappear with the new
        // columns.
        edit->setText(m_filters.value(column.field.toLower()));
        // Each keystroke restarts the 300 ms timer, so a burst of typing reopens the query once.
        connect(edit, &QLineEdit::textEdited, m_filterTimer, qOverload<>(&QTimer::start));
        m_filterEdits << edit;
    }
    applyColumnLayout();
}

void TZulDbGrid::applyColumnLayout()
{
    const QList<GridColumn> &columns = m_model->columns();
    for (int i = 0; i < columns.size(); ++i) {
        m_view->horizontalHeader()->resizeSection(i, columns[i].width);
        m_view->setColumnHidden(i, !columns[i].visible);
    }
    layoutFilterRow();
}

void TZulDbGrid::setGroupField(const QString &field, const QString &caption)
{
    // Does nothing when the field is unchanged and no new caption is given.
    if (m_groupField == field && (caption.isEmpty() || caption == m_groupPanelCaption))
        return;
    m_groupField = field;
    if (!caption.isEmpty())
        m_groupPanelCaption = caption;
    // An empty field clears the grouping and its caption. Otherwise the caption falls back to the
    // column's caption, then to the field name itself.
    if (field.isEmpty())
        m_groupPanelCaption.clear();
    else if (m_groupPanelCaption.isEmpty()) {
        const int column = m_model->columnOfField(field);
        m_groupPanelCaption = column >= 0 ? m_model->columns()[column].caption : field;
    }
    m_model->setGroupCaption(m_groupPanelCaption);
    updateGroupPanel();
    // Reopens only while a query is open; a grouping set before open takes effect when open builds
    // its spec.
    if (!m_sql.isEmpty() && isOpen())
        reopen();
}

void TZulDbGrid::updateGroupPanel()
{
    if (m_groupField.isEmpty()) {
        m_groupLabel->setText(tr("Right-click a column header to group the rows by that column"));
        m_ungroupButton->hide();
    } else {
        m_groupLabel->setText(tr("Grouped by: <b>%1</b>").arg(m_groupPanelCaption.toHtmlEscaped()));
        m_ungroupButton->show();
    }
}

void TZulDbGrid::setRowHeight(int pixels)
{
    m_view->verticalHeader()->setMinimumSectionSize(std::min(pixels, 8));
    m_view->verticalHeader()->setDefaultSectionSize(pixels);
}

void TZulDbGrid::setFilterRowVisible(bool visible)
{
    m_filterRow->setVisible(visible);
}

void TZulDbGrid::setGroupPanelVisible(bool visible)
{
    m_groupPanel->setVisible(visible);
}

void TZulDbGrid::layoutFilterRow()
{
    QHeaderView *header = m_view->horizontalHeader();
    // origin converts viewport x into the filter row's x. Section positions are in viewport
    // coordinates and already shifted by the horizontal scroll, so each edit lines up above its
    // column.
    const int origin = m_view->viewport()->mapTo(this, QPoint(0, 0)).x() - m_filterRow->x();
    for (int i = 0; i < m_filterEdits.size(); ++i) {
        QLineEdit *edit = m_filterEdits[i];
        // Edit i belongs to logical column i, and a hidden column hides its edit.
        if (header->isSectionHidden(i)) {
            edit->hide();
            continue;
        }
        const int x = origin + header->sectionViewportPosition(i);
        edit->setGeometry(x, 0, header->sectionSize(i), m_filterRow->height());
        edit->show();
    }
}

store::GridQuerySpec TZulDbGrid::spec() const
{
    store::GridQuerySpec spec;
    spec.sql = m_sql;
    spec.params = m_params;
    spec.requiredFields = m_requiredFields;
    spec.keyField = m_keyField;
    spec.groupField = m_groupField;
    spec.sorts = m_sorts;
    for (const GridColumn &column : m_model->columns()) {
        const QString text = m_filters.value(column.field.toLower());
        // Only non-blank filters are sent. A filter on a field no longer among the columns stays
        // in m_filters but is not used.
        if (!text.trimmed().isEmpty())
            spec.filters.append({column.field, text, filterKindOf(column.kind)});
    }
    return spec;
}

void TZulDbGrid::open(const QString &sql, const QVariantList &params)
{
    m_sql = sql;
    m_params = params;
    // A new query: nothing of the old selection applies.
    m_selected.clear();
    m_selectionOrder.clear();
    m_selectedGroups.clear();
    m_pendingRestore.clear();
    m_pendingCurrent = -1;
    m_model->open(spec());
    Q_EMIT selectionChanged();
}

void TZulDbGrid::reopen()
{
    if (m_sql.isEmpty())
        return;
    // The same rows in a new order or fewer of them: the selection and the focused row follow
    // their keys.
    if (m_model->keyed()) {
        m_pendingRestore = m_selected;
        m_pendingCurrent = currentKey();
    } else {
        m_selected.clear();
        m_selectionOrder.clear();
        m_pendingRestore.clear();
        m_pendingCurrent = -1;
    }
    // Group rows are rebuilt by the reopen, so selected groups are not carried over.
    m_selectedGroups.clear();
    m_model->open(spec());
}

void TZulDbGrid::close()
{
    m_model->close();
    m_selected.clear();
    m_selectionOrder.clear();
    m_selectedGroups.clear();
    m_pendingRestore.clear();
    m_pendingCurrent = -1;
    Q_EMIT selectionChanged();
}

void TZulDbGrid::sortBy(const QString &field, Qt::SortOrder order)
{
    const int column = m_model->columnOfField(field);
    // Text and memo columns, and fields not among the columns, are marked as text sorts.
    const bool text = column < 0 || m_model->columns()[column].kind == GridColumn::Kind::Text ||
                      m_model->columns()[column].kind == GridColumn::Kind::Memo;
    const bool descending = order == Qt::DescendingOrder;
    m_sorts = {{field, descending, text}};
    const QString first = m_sortWithin.value(field.toLower());
    // A field with an entry in m_sortWithin is sorted first by that other field, in the same
    // direction and not as text, and then by itself.
    if (!first.isEmpty())
        m_sorts.prepend({first, descending, false});
    m_view->horizontalHeader()->setSortIndicator(column, order);
    reopen();
}

void TZulDbGrid::clearSort()
{
    m_sorts.clear();
    m_view->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    reopen();
}

void TZulDbGrid::setFilterText(const QString &field, const QString &text)
{
    m_filters.insert(field.toLower(), text);
    const int column = m_model->columnOfField(field);
    if (column >= 0 && column < m_filterEdits.size())
        m_filterEdits[column]->setText(text);
    reopen();
}

QString TZulDbGrid::filterText(const QString &field) const
{
    return m_filters.value(field.toLower());
}

void TZulDbGrid::onHeaderClicked(int section)
{
    if (section < 0 || section >= m_model->columns().size())
        return;
    const QString field = m_model->columns()[section].field;
    // Clicking the column last sorted ascending sorts it descending. Any other click, including
    // one on a column sorted descending, sorts ascending.
    const bool same = !m_sorts.isEmpty() && m_sorts.last().field.compare(field, Qt::CaseInsensitive) == 0;
    sortBy(field, same && !m_sorts.last().descending ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void TZulDbGrid::showHeaderMenu(const QPoint &pos)
{
    QHeaderView *header = m_view->horizontalHeader();
    const int section = header->logicalIndexAt(pos);
    QMenu menu(this);
    if (section >= 0) {
        const QString field = m_model->columns()[section].field;
        menu.addAction(tr("Sort &Ascending"), this, [this, field] { sortBy(field, Qt::AscendingOrder); });
        menu.addAction(tr("Sort &Descending"), this, [this, field] { sortBy(field, Qt::DescendingOrder); });
    }
    // Clear Sorting is disabled when there is no sort; Expand All and Collapse All are disabled
    // unless the model is grouped.
    menu.addAction(tr("C&lear Sorting"), this, &TZulDbGrid::clearSort)->setEnabled(!m_sorts.isEmpty());
    menu.addSeparator();
    if (section >= 0) {
        const QString field = m_model->columns()[section].field;
        const QString caption = m_model->columns()[section].caption;
        menu.addAction(tr("&Group By This Column"), this,
                       [this, field, caption] { setGroupField(field, caption); });
    }
    menu.addAction(tr("&Remove Grouping"), this, [this] { setGroupField({}); })
        ->setEnabled(!m_groupField.isEmpty());
    menu.addAction(tr("&Expand All"), this, &TZulDbGrid::expandAll)->setEnabled(m_model->grouped());
    menu.addAction(tr("C&ollapse All"), this, &TZulDbGrid::collapseAll)->setEnabled(m_model->grouped());
    menu.addSeparator();
    if (section >= 0)
        menu.addAction(tr("&Best Fit"), this, [this, section] { m_view->resizeColumnToContents(section); });
    QMenu *columns = menu.addMenu(tr("&Columns"));
    for (int i = 0; i < m_model->columns().size(); ++i) {
        QAction *action = columns->addAction(m_model->columns()[i].caption);
        action->setCheckable(true);
        action->setChecked(!header->isSectionHidden(i));
        connect(action, &QAction::toggled, this, [this, i](bool on) {
            m_view->setColumnHidden(i, !on);
            layoutFilterRow();
        });
    }
    menu.exec(header->mapToGlobal(pos));
}

void TZulDbGrid::expandAll()
{
    m_model->expandAll();
}

void TZulDbGrid::collapseAll()
{
    m_model->collapseAll();
}

void TZulDbGrid::onSelectionChanged(const QItemSelection &selected, const QItemSelection &deselected)
{
    // m_restoring hides the selection changes that onKeysAppended makes itself. Any other change
    // counts as the user's, and drops the restore still pending.
    if (m_restoring)
        return;
    dropPendingRestore();
    for (const QItemSelectionRange &range : deselected) {
        for (int row = range.top(); row <= range.bottom(); ++row) {
            if (m_model->isGroupRow(row)) {
                m_selectedGroups.removeAll(m_model->data(m_model->index(row, 0), GridModel::GroupValueRole));
                continue;
            }
            // keyOfRow gives -1 for a row with no key, and erasing -1 does nothing.
            m_selected.erase(m_model->keyOfRow(row));
        }
    }
    for (const QItemSelectionRange &range : selected) {
        for (int row = range.top(); row <= range.bottom(); ++row) {
            if (m_model->isGroupRow(row)) {
                const QVariant group = m_model->data(m_model->index(row, 0), GridModel::GroupValueRole);
                if (!m_selectedGroups.contains(group))
                    m_selectedGroups << group;
                continue;
            }
            const qint64 key = m_model->keyOfRow(row);
            // insert().second is true only for a newly selected key, so the order list gains each
            // key once per selection.
            if (key >= 0 && m_selected.insert(key).second)
                m_selectionOrder.push_back(key);
        }
    }
    // The order list keeps keys deselected since; drop them once they are most of it.
    if (m_selectionOrder.size() > 2 * m_selected.size() + 1024) {
        std::vector<qint64> kept;
        kept.reserve(m_selected.size());
        std::unordered_set<qint64> seen;
        for (qint64 key : m_selectionOrder)
            if (m_selected.count(key) && seen.insert(key).second)
                kept.push_back(key);
        m_selectionOrder.swap(kept);
    }
    Q_EMIT selectionChanged();
}

void TZulDbGrid::dropPendingRestore()
{
    // The user chose rows while the old ones were still being found: those not found yet stay
    // unselected.
    for (qint64 key : m_pendingRestore)
        m_selected.erase(key);
    m_pendingRestore.clear();
    m_pendingCurrent = -1;
}

// For each newly shown key index, selects the rows whose key is waiting to be restored, joining
// consecutive rows into one range. A key inside a collapsed group leaves the pending list without
// getting a row, but stays in m_selected.
void TZulDbGrid::onKeysAppended(qint64 firstKeyIndex, qint64 count)
{
    if (m_pendingRestore.empty() && m_pendingCurrent < 0)
        return;
    QItemSelection selection;
    int rangeTop = -1;
    int rangeBottom = -1;
    const int lastColumn = m_model->columnCount() - 1;
    auto flush = [&] {
        if (rangeTop >= 0)
            selection.select(m_model->index(rangeTop, 0), m_model->index(rangeBottom, lastColumn));
        rangeTop = rangeBottom = -1;
    };
    qint64 currentKeyIndex = -1;
    for (qint64 k = firstKeyIndex; k < firstKeyIndex + count; ++k) {
        const qint64 key = m_model->keyAt(k);
        // The key that had focus before the reopen is noted wherever it appears, even if it was
        // not selected.
        if (key == m_pendingCurrent)
            currentKeyIndex = k;
        if (m_pendingRestore.empty() || !m_pendingRestore.count(key))
            continue;
        const int row = m_model->rowOfKeyIndex(k);
        m_pendingRestore.erase(key);
        if (row < 0)
            continue;
        if (rangeTop >= 0 && row == rangeBottom + 1) {
            rangeBottom = row;
        } else {
            flush();
            rangeTop = rangeBottom = row;
        }
    }
    flush();
    m_restoring = true;
    if (!selection.isEmpty())
        m_view->selectionModel()->select(selection, QItemSelectionModel::Select);
    if (currentKeyIndex >= 0) {
        m_pendingCurrent = -1;
        const int row = m_model->rowOfKeyIndex(currentKeyIndex);
        if (row >= 0) {
            const int column = std::max(0, m_view->currentIndex().column());
            // NoUpdate moves the current row without touching the selection just restored.
            m_view->selectionModel()->setCurrentIndex(m_model->index(row, column),
                                                      QItemSelectionModel::NoUpdate);
            m_view->scrollTo(m_model->index(row, column));
        }
    }
    m_restoring = false;
}

void TZulDbGrid::onLoaded(qint64 rows)
{
    // Keys selected before that the new result does not hold are no longer selected.
    if (!m_pendingRestore.empty()) {
        for (qint64 key : m_pendingRestore)
            m_selected.erase(key);
        m_pendingRestore.clear();
        Q_EMIT selectionChanged();
    }
    m_pendingCurrent = -1;
    // The filter edits are placed again, since a load can bring new columns.
    layoutFilterRow();
    Q_EMIT loaded(rows);
}

QList<qint64> TZulDbGrid::selectedKeys() const
{
    QList<qint64> keys;
    std::unordered_set<qint64> seen;
    // Keys come in the order first selected, followed by the keys of each selected group;
    // duplicates are skipped.
    for (qint64 key : m_selectionOrder)
        if (m_selected.count(key) && seen.insert(key).second)
            keys << key;
    // A selected group stands for all its rows.
    for (const QVariant &group : m_selectedGroups) {
        // Finds the group by scanning the rows for the header with the same value, then stops at
        // the first match.
        for (int row = 0; row < m_model->rowCount(); ++row) {
            if (!m_model->isGroupRow(row) ||
                m_model->data(m_model->index(row, 0), GridModel::GroupValueRole) != group)
                continue;
            const auto [first, count] = m_model->groupRange(row);
            for (qint64 k = first; k < first + count; ++k) {
                const qint64 key = m_model->keyAt(k);
                if (seen.insert(key).second)
                    keys << key;
            }
            break;
        }
    }
    return keys;
}

void TZulDbGrid::selectAll()
{
    m_view->selectAll();
}

void TZulDbGrid::clearSelection()
{
    m_view->clearSelection();
}

qint64 TZulDbGrid::currentKey() const
{
    const QModelIndex current = m_view->currentIndex();
    return current.isValid() ? m_model->keyOfRow(current.row()) : -1;
}

QVariantMap TZulDbGrid::currentRecord() const
{
    const QModelIndex current = m_view->currentIndex();
    return current.isValid() ? m_model->record(current.row()) : QVariantMap();
}

void TZulDbGrid::focusKeyIndex(qint64 keyIndex, bool select)
{
    int row = m_model->rowOfKeyIndex(keyIndex);
    if (row < 0) {
        // Inside a collapsed group: open it.
        for (int r = 0; r < m_model->rowCount() && row < 0; ++r) {
            const auto [first, count] = m_model->groupRange(r);
            if (first >= 0 && keyIndex >= first && keyIndex < first + count) {
                m_model->setGroupExpanded(r, true);
                row = m_model->rowOfKeyIndex(keyIndex);
            }
        }
    }
    if (row < 0)
        return;
    const int column = std::max(0, m_view->currentIndex().column());
    const QModelIndex index = m_model->index(row, column);
    // With select, the whole row becomes the only selection; without it, only the current index
    // moves.
    m_view->selectionModel()->setCurrentIndex(index, select ? QItemSelectionModel::ClearAndSelect |
                                                                  QItemSelectionModel::Rows
                                                            : QItemSelectionModel::NoUpdate);
    m_view->scrollTo(index);
}

bool TZulDbGrid::focusKey(qint64 key)
{
    // A linear scan over the keys known so far, so the result is false for a key not loaded yet.
    for (qint64 k = 0; k < m_model->recordCount(); ++k) {
        if (m_model->keyAt(k) == key) {
            focusKeyIndex(k, true);
            return true;
        }
    }
    return false;
}

void TZulDbGrid::incrementalSearch(const QString &text)
{
    if (text.isEmpty() || !isOpen())
        return;
    // Characters typed within the platform's keyboard input interval extend the search text; a
    // longer pause starts a new search.
    if (m_searchClock.isValid() && m_searchClock.elapsed() <= QApplication::keyboardInputInterval())
        m_searchText += text;
    else
        m_searchText = text;
    m_searchClock.restart();
    const QModelIndex current = m_view->currentIndex();
    int column = current.isValid() ? current.column() : -1;
    // Searches the current column, or else the first visible one; if every column is hidden,
    // nothing is searched.
    if (column < 0 || m_view->isColumnHidden(column)) {
        column = -1;
        for (int i = 0; i < m_model->columnCount() && column < 0; ++i)
            if (!m_view->isColumnHidden(i))
                column = i;
    }
    if (column < 0)
        return;
    // A missing current row or a group header gives -1, and then the search starts at key index 0.
    const qint64 from = std::max<qint64>(0, m_model->keyIndexOfRow(current.row()));
    m_searchGeneration = m_model->generation();
    m_query->search(m_searchGeneration, m_model->columns()[column].field, m_searchText, from);
}

void TZulDbGrid::onSearchDone(quint64 generation, qint64 keyIndex)
{
    // The answer is ignored if the query was reopened after the search, or if no match was found
    // (-1).
    if (generation != m_model->generation() || generation != m_searchGeneration || keyIndex < 0)
        return;
    focusKeyIndex(keyIndex, true);
}

void TZulDbGrid::onActivated(const QModelIndex &index)
{
    if (!index.isValid())
        return;
    const int row = index.row();
    // Activating a group header toggles the group instead of emitting a record.
    if (m_model->isGroupRow(row)) {
        m_model->setGroupExpanded(
            row, !m_model->data(m_model->index(row, 0), GridModel::GroupExpandedRole).toBool());
        return;
    }
    const QVariantMap record = m_model->record(row);
    // A row whose page has not arrived yet gives an empty record, which is not emitted.
    if (!record.isEmpty())
        Q_EMIT recordActivated(record);
}

} // namespace quorvex::gui
