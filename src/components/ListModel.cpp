#include "components/ListModel.h"

#include "common/Failure.h"
#include "common/Paths.h"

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
    m_rows.ticks[size_t(index.row())] = value.value<Qt::CheckState>() == Qt::Checked ? 1 : 0;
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
