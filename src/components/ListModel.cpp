#include "components/ListModel.h"

#include "common/Failure.h"
#include "common/Paths.h"

#include <algorithm>

namespace tallyfold {

QString RowTable::cell(int row, int column) const
{
    if (column < 0 || size_t(column) >= columns.size() || size_t(row) >= columns[size_t(column)].size())
        return {};
    return columns[size_t(column)][size_t(row)];
}

ListModel::ListModel(bool checkBoxes, QObject* parent) : QAbstractTableModel(parent), m_checkBoxes(checkBoxes)
{
}

int ListModel::add(const QString& text)
{
    const int row = count();
    beginInsertRows({}, row, row);
    m_rows.columns[0].push_back(text);
    m_rows.ticks.push_back(0);
    endInsertRows();
    return row + 1;
}

void ListModel::addRows(const QStringList& texts, const QStringList& firstSubItems)
{
    if (texts.isEmpty())
        return;
    const int first = count();
    beginInsertRows({}, first, first + int(texts.size()) - 1);
    auto& columns = m_rows.columns;
    columns[0].insert(columns[0].end(), texts.begin(), texts.end());
    if (!firstSubItems.isEmpty()) {
        if (columns.size() < 2)
            columns.resize(2);
        columns[1].resize(size_t(first));
        columns[1].insert(columns[1].end(), firstSubItems.begin(), firstSubItems.end());
    }
    m_rows.ticks.resize(m_rows.ticks.size() + size_t(texts.size()), 0);
    endInsertRows();
}

void ListModel::clear()
{
    beginResetModel();
    m_rows.columns.assign(1, {});
    m_rows.ticks.clear();
    m_ticked = 0;
    endResetModel();
}

void ListModel::removeRows(std::vector<int> rows)
{
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    rows.erase(std::remove_if(rows.begin(), rows.end(), [&](int r) { return r < 0 || r >= count(); }),
               rows.end());
    if (rows.empty())
        return;
    // Runs of neighbouring rows go in one step each, from the last, so the view keeps its place;
    // a scattered choice from a long list is cheaper as one pass and a reset.
    std::vector<std::pair<int, int>> runs; // first, last
    for (const int r : rows) {
        if (!runs.empty() && runs.back().second + 1 == r)
            runs.back().second = r;
        else
            runs.emplace_back(r, r);
    }
    const auto eraseRun = [&](int first, int last) {
        for (auto& column : m_rows.columns) {
            const int end = std::min(int(column.size()), last + 1);
            if (first < end)
                column.erase(column.begin() + first, column.begin() + end);
        }
        for (int r = first; r <= last; ++r)
            m_ticked -= m_rows.ticks[size_t(r)] ? 1 : 0;
        m_rows.ticks.erase(m_rows.ticks.begin() + first, m_rows.ticks.begin() + last + 1);
    };
    constexpr std::size_t kRunsOneByOne = 64;
    if (runs.size() <= kRunsOneByOne) {
        for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
            beginRemoveRows({}, run->first, run->second);
            eraseRun(run->first, run->second);
            endRemoveRows();
        }
        return;
    }
    beginResetModel();
    std::vector<char> gone(size_t(count()), 0);
    for (const int r : rows)
        gone[size_t(r)] = 1;
    for (auto& column : m_rows.columns) {
        size_t kept = 0;
        for (size_t r = 0; r < column.size(); ++r)
            if (!gone[r])
                column[kept++] = std::move(column[r]);
        column.resize(kept);
    }
    size_t kept = 0;
    for (size_t r = 0; r < m_rows.ticks.size(); ++r)
        if (!gone[r])
            m_rows.ticks[kept++] = m_rows.ticks[r];
    m_rows.ticks.resize(kept);
    m_ticked = int(std::count(m_rows.ticks.begin(), m_rows.ticks.end(), 1));
    endResetModel();
}

void ListModel::setTicks(const std::vector<char>& ticks)
{
    if (!m_checkBoxes || ticks.size() != m_rows.ticks.size())
        return;
    for (size_t r = 0; r < ticks.size(); ++r)
        m_rows.ticks[r] = ticks[r] ? 1 : 0;
    m_ticked = int(std::count(m_rows.ticks.begin(), m_rows.ticks.end(), 1));
    if (count() > 0)
        emit dataChanged(index(0, 0), index(count() - 1, 0), {Qt::CheckStateRole});
}

void ListModel::reorder(const std::vector<int>& order)
{
    if (order.size() != m_rows.ticks.size())
        return;
    beginResetModel();
    for (auto& column : m_rows.columns) {
        if (column.empty())
            continue;
        column.resize(m_rows.ticks.size());
        std::vector<QString> moved(column.size());
        for (size_t i = 0; i < order.size(); ++i)
            moved[i] = std::move(column[size_t(order[i])]);
        column.swap(moved);
    }
    std::vector<char> ticks(order.size());
    for (size_t i = 0; i < order.size(); ++i)
        ticks[i] = m_rows.ticks[size_t(order[i])];
    m_rows.ticks.swap(ticks);
    endResetModel();
}

void ListModel::checkRow(int i) const
{
    if (i < 1 || i > count())
        throw Failure(QStringLiteral("Index out of bounds"));
}

void ListModel::checkColumn(int k) const
{
    if (k < 1 || k > columnHeaderCount())
        throw Failure(QStringLiteral("Index out of bounds"));
}

QString ListModel::text(int i) const
{
    checkRow(i);
    return m_rows.columns[0][size_t(i - 1)];
}

QString ListModel::subItem(int i, int k) const
{
    checkRow(i);
    if (k < 1)
        throw Failure(QStringLiteral("Invalid property value"));
    return m_rows.cell(i - 1, k);
}

void ListModel::setSubItem(int i, int k, const QString& value)
{
    checkRow(i);
    if (k < 1)
        throw Failure(QStringLiteral("Invalid property value"));
    if (m_rows.columns.size() <= size_t(k))
        m_rows.columns.resize(size_t(k) + 1);
    auto& column = m_rows.columns[size_t(k)];
    if (column.size() < size_t(count()))
        column.resize(size_t(count()));
    column[size_t(i - 1)] = value;
    const QModelIndex changed = index(i - 1, k);
    emit dataChanged(changed, changed);
}

bool ListModel::checked(int i) const
{
    checkRow(i);
    return m_rows.ticks[size_t(i - 1)] != 0;
}

QStringList ListModel::texts() const
{
    return QStringList(m_rows.columns[0].begin(), m_rows.columns[0].end());
}

void ListModel::addColumnHeader(const QString& text)
{
    const int column = columnHeaderCount();
    beginInsertColumns({}, column, column);
    m_rows.headers << text;
    m_widths.push_back(0);
    endInsertColumns();
}

QString ListModel::columnHeaderText(int k) const
{
    checkColumn(k);
    return m_rows.headers[k - 1];
}

void ListModel::setColumnHeaderWidth(int k, int twips)
{
    checkColumn(k);
    m_widths[size_t(k - 1)] = twips;
    emit columnWidthChanged(k - 1, twips);
}

int ListModel::columnHeaderWidth(int k) const
{
    checkColumn(k);
    return m_widths[size_t(k - 1)];
}

int ListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : count();
}

int ListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : columnHeaderCount();
}

QVariant ListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    if (role == Qt::DisplayRole) // a file name's bytes that are not UTF-8 show as U+FFFD
        return pathForDisplay(m_rows.cell(index.row(), index.column()));
    if (role == Qt::CheckStateRole && m_checkBoxes && index.column() == 0)
        return m_rows.ticks[size_t(index.row())] ? Qt::Checked : Qt::Unchecked;
    return {};
}

bool ListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // Only the user's click on a tick box reaches here; the commands never tick rows.
    if (!index.isValid() || role != Qt::CheckStateRole || !m_checkBoxes || index.column() != 0)
        return false;
    const char tick = value.value<Qt::CheckState>() == Qt::Checked ? 1 : 0;
    m_ticked += tick - m_rows.ticks[size_t(index.row())];
    m_rows.ticks[size_t(index.row())] = tick;
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

QVariant ListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < columnHeaderCount())
        return m_rows.headers[section];
    return {};
}

Qt::ItemFlags ListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (m_checkBoxes && index.column() == 0)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

} // namespace tallyfold
