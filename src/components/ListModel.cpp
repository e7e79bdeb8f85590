/*
 * Holds the rows of a list and serves them to Qt views. ListRows stores each row as keys into a
 * pool of texts (an optional head followed by a tail), plus a count for column 1 and per-column
 * sub-item cells that may be shorter than the row list; RowTable reads either such a store or
 * plain columns. ListModel holds its ListRows through a shared pointer that snapshots may also
 * hold, and copies it before changing it while shared. Appended rows reach the views in batches
 * through m_shown, and m_ticks holds each row's check box, with m_ticked as their count. Its
 * public accessors take 1-based numbers and throw Failure outside them.
 */
#include "components/ListModel.h"

#include "common/Failure.h"
#include "common/Paths.h"

#include <algorithm>

namespace tallyfold {

// Column 0 is the row's text. Column 1 is its count unless the count was cleared, and otherwise a
// sub-item. A column or row past the stored cells gives an empty string, so short sub-item columns
// read as blank.
QString ListRows::cell(std::size_t row, std::size_t column) const
{
    if (row >= m_rows.size())
        return {};
    if (column == 0)
        return text(row);
    if (column == 1 && m_rows[row].count != kNoCount)
        return QString::number(m_rows[row].count);
    if (column > m_subItems.size() || row >= m_subItems[column - 1].size())
        return {};
    return m_subItems[column - 1][row];
}

// Row texts are not stored whole: a head key of kNoText means the tail alone, otherwise head and
// tail are joined, e.g. head "src/" and tail "a.c" give "src/a.c".
QString ListRows::text(std::size_t row) const
{
    const Row& r = m_rows[row];
    if (r.head == kNoText)
        return m_texts[r.tail];
    return m_texts[r.head] + m_texts[r.tail];
}

// Keys are positions in m_texts, which only grows until clear(), so a key stays valid for the life
// of the rows.
ListRows::TextKey ListRows::keep(const QString& text)
{
    m_texts.push_back(text);
    return TextKey(m_texts.size() - 1);
}

void ListRows::append(const QString& text)
{
    m_rows.push_back({kNoText, keep(text), kNoCount});
}

// Each tail becomes one row with its count; withHead[j] says whether tail j is prefixed with head.
// E.g. head "x/", tails ["a","b"], withHead {1,0} give rows "x/a" and "b". withHead and counts
// must have at least as many entries as tails.
void ListRows::appendCounted(const QString& head, const QStringList& tails, const std::vector<char>& withHead,
                             const std::vector<std::uint64_t>& counts)
{
    // The same shared data as last time (kept alive by m_keptTails, so never another list's
    // at the same address): its texts are stored already.
    if (m_keptTailsKey == kNoText || m_keptTails.constData() != tails.constData() ||
        m_keptTails.size() != tails.size()) {
        // Tails are stored contiguously, so tail j has key m_keptTailsKey + j.
        m_keptTailsKey = TextKey(m_texts.size());
        m_texts.insert(m_texts.end(), tails.begin(), tails.end());
        m_keptTails = tails;
    }
    // The head is stored once, and only if some row uses it.
    const bool anyHead = std::find(withHead.begin(), withHead.end(), 1) != withHead.end();
    const TextKey headKey = anyHead ? keep(head) : kNoText;
    for (std::size_t j = 0; j < std::size_t(tails.size()); ++j)
        m_rows.push_back({withHead[j] ? headKey : kNoText, TextKey(m_keptTailsKey + j), counts[j]});
}

// Setting column 1 clears the row's count so the sub-item shows in its place. A column's cells are
// grown to the full row count only when they are too short for this row.
void ListRows::setSubItem(std::size_t row, std::size_t column, const QString& value)
{
    if (column == 1)
        m_rows[row].count = kNoCount;
    if (m_subItems.size() < column)
        m_subItems.resize(column);
    auto& cells = m_subItems[column - 1];
    if (cells.size() <= row)
        cells.resize(m_rows.size());
    cells[row] = value;
}

void ListRows::clear()
{
    *this = ListRows();
}

// Removes rows first through last inclusive. Sub-item columns shorter than the range are cut only
// as far as they reach.
void ListRows::erase(std::size_t first, std::size_t last)
{
    m_rows.erase(m_rows.begin() + std::ptrdiff_t(first), m_rows.begin() + std::ptrdiff_t(last + 1));
    for (auto& cells : m_subItems) {
        const std::size_t end = std::min(cells.size(), last + 1);
        if (first < end)
            cells.erase(cells.begin() + std::ptrdiff_t(first), cells.begin() + std::ptrdiff_t(end));
    }
}

// Compacts in place, keeping order; gone needs an entry for every row. Texts stay in m_texts even
// when no row refers to them.
void ListRows::keep(const std::vector<char>& gone)
{
    std::size_t kept = 0;
    for (std::size_t r = 0; r < m_rows.size(); ++r)
        if (!gone[r])
            m_rows[kept++] = m_rows[r];
    m_rows.resize(kept);
    for (auto& cells : m_subItems) {
        kept = 0;
        for (std::size_t r = 0; r < cells.size(); ++r)
            if (!gone[r])
                cells[kept++] = std::move(cells[r]);
        cells.resize(kept);
    }
}

// order[i] is the old index of the row that moves to position i, and it must name every row once.
// Short sub-item columns are padded to the row count first, so every old index can be read.
void ListRows::reorder(const std::vector<int>& order)
{
    std::deque<Row> rows;
    for (const int from : order)
        rows.push_back(m_rows[std::size_t(from)]);
    m_rows.swap(rows);
    for (auto& cells : m_subItems) {
        if (cells.empty())
            continue;
        cells.resize(m_rows.size());
        std::vector<QString> moved(cells.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            moved[i] = std::move(cells[std::size_t(order[i])]);
        cells.swap(moved);
    }
}

// Builds a reordered copy and leaves this one untouched, for use while a snapshot shares the rows.
// Short sub-item columns are not padded here: indices past their end simply stay empty.
ListRows ListRows::reordered(const std::vector<int>& order) const
{
    ListRows out;
    out.m_texts = m_texts;
    out.m_keptTails = m_keptTails;
    out.m_keptTailsKey = m_keptTailsKey;
    for (const int from : order)
        out.m_rows.push_back(m_rows[std::size_t(from)]);
    out.m_subItems.resize(m_subItems.size());
    for (std::size_t k = 0; k < m_subItems.size(); ++k) {
        const auto& cells = m_subItems[k];
        if (cells.empty())
            continue;
        auto& moved = out.m_subItems[k];
        moved.resize(order.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            if (std::size_t(order[i]) < cells.size())
                moved[i] = cells[std::size_t(order[i])];
    }
    return out;
}

// With a store the row must be below rowCount(); without one, columns is indexed by column and
// then by row, and anything outside reads as empty.
QString RowTable::cell(int row, int column) const
{
    if (row < 0 || column < 0)
        return {};
    if (store)
        return row < rowCount() ? store->cell(size_t(row), size_t(column)) : QString();
    if (size_t(column) >= columns.size() || size_t(row) >= columns[size_t(column)].size())
        return {};
    return columns[size_t(column)][size_t(row)];
}

ListModel::ListModel(bool checkBoxes, QObject* parent) : QAbstractTableModel(parent), m_checkBoxes(checkBoxes)
{
    m_showTimer.setSingleShot(true);
    connect(&m_showTimer, &QTimer::timeout, this, &ListModel::showPendingRows);
}

// Copy on write: while a snapshot holds the same ListRows, the rows are copied first, so the
// snapshot keeps what it had.
ListRows& ListModel::rows()
{
    if (m_rows.use_count() > 1)
        m_rows = std::make_shared<ListRows>(*m_rows);
    return *m_rows;
}

// Tells the views of every row appended since the last batch and restarts the clock that spaces
// batches.
void ListModel::showPendingRows()
{
    m_showTimer.stop();
    if (m_shown < count()) {
        beginInsertRows({}, m_shown, count() - 1);
        m_shown = count();
        endInsertRows();
    }
    m_sinceShown.start();
}

// The first kShowAtOnceRows rows appear at once; after that a batch waits until m_showInterval has
// passed since the last one. E.g. with an interval of 200 ms and 50 ms elapsed, the timer is set
// for 150 ms. The wait is capped at 60000 ms.
void ListModel::appended()
{
    if (m_showTimer.isActive())
        return; // the rows go with those already waiting
    const qint64 wait =
        m_shown < kShowAtOnceRows || !m_sinceShown.isValid() ? 0 : m_showInterval - m_sinceShown.elapsed();
    if (wait <= 0)
        showPendingRows();
    else
        m_showTimer.start(int(std::min<qint64>(wait, 60000)));
}

// Returns count() after the append, which as a 1-based number is the new row's.
int ListModel::add(const QString& text)
{
    rows().append(text);
    m_ticks.push_back(0);
    appended();
    return count();
}

void ListModel::addRows(const QStringList& texts, const QStringList& firstSubItems)
{
    if (texts.isEmpty())
        return;
    ListRows& store = rows();
    const std::size_t first = store.size();
    for (const QString& text : texts)
        store.append(text);
    // Column-1 sub-items are given for as many rows as both lists cover; the rest keep their texts
    // only.
    for (qsizetype j = 0; j < firstSubItems.size() && j < texts.size(); ++j)
        store.setSubItem(first + std::size_t(j), 1, firstSubItems[j]);
    m_ticks.resize(m_ticks.size() + size_t(texts.size()), 0);
    appended();
}

void ListModel::addCountRows(const QString& head, const QStringList& entries,
                             const std::vector<char>& withHead, const std::vector<std::uint64_t>& counts)
{
    if (entries.isEmpty())
        return;
    rows().appendCounted(head, entries, withHead, counts);
    m_ticks.resize(m_ticks.size() + size_t(entries.size()), 0);
    appended();
}

void ListModel::clear()
{
    beginResetModel();
    ++m_reshapes;
    m_showTimer.stop();
    // A shared store is left to its snapshot and replaced by an empty one rather than cleared.
    if (m_rows.use_count() > 1)
        m_rows = std::make_shared<ListRows>();
    else
        m_rows->clear();
    // Swapping with an empty vector releases its memory, which clear() would keep.
    std::vector<char>().swap(m_ticks);
    m_ticked = 0;
    m_shown = 0;
    endResetModel();
}

// Row numbers here are 0-based; duplicates and any outside 0..count()-1 are dropped first.
void ListModel::removeRows(std::vector<int> rows)
{
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    rows.erase(std::remove_if(rows.begin(), rows.end(), [&](int r) { return r < 0 || r >= count(); }),
               rows.end());
    if (rows.empty())
        return;
    ++m_reshapes;
    showPendingRows(); // the views then know every row whose index they are told of
    // Runs of neighbouring rows go in one step each, from the last, so the view keeps its place;
    // a scattered choice from a long list is cheaper as one pass and a reset.
    std::vector<std::pair<int, int>> runs; // first, last
    // Sorted rows are grouped into runs of neighbours, e.g. {2,3,4,9} gives (2,4) and (9,9);
    // removing from the last run keeps the earlier indices valid.
    for (const int r : rows) {
        if (!runs.empty() && runs.back().second + 1 == r)
            runs.back().second = r;
        else
            runs.emplace_back(r, r);
    }
    ListRows& store = this->rows();
    const auto eraseTicks = [&](int first, int last) {
        for (int r = first; r <= last; ++r)
            m_ticked -= m_ticks[size_t(r)] ? 1 : 0;
        m_ticks.erase(m_ticks.begin() + first, m_ticks.begin() + last + 1);
    };
    constexpr std::size_t kRunsOneByOne = 64;
    if (runs.size() <= kRunsOneByOne) {
        for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
            beginRemoveRows({}, run->first, run->second);
            store.erase(size_t(run->first), size_t(run->second));
            eraseTicks(run->first, run->second);
            // Every row is shown by now, so the shown count follows the store after each run.
            m_shown = count();
            endRemoveRows();
        }
        return;
    }
    beginResetModel();
    // More than 64 runs: one compacting pass over store and ticks, with m_ticked counted again.
    std::vector<char> gone(size_t(count()), 0);
    for (const int r : rows)
        gone[size_t(r)] = 1;
    store.keep(gone);
    size_t kept = 0;
    for (size_t r = 0; r < m_ticks.size(); ++r)
        if (!gone[r])
            m_ticks[kept++] = m_ticks[r];
    m_ticks.resize(kept);
    m_ticked = int(std::count(m_ticks.begin(), m_ticks.end(), 1));
    m_shown = count();
    endResetModel();
}

// Ignored unless the list has check boxes and ticks has one entry per row. Only shown rows are
// reported changed; the rest carry their ticks when shown.
void ListModel::setTicks(const std::vector<char>& ticks)
{
    if (!m_checkBoxes || ticks.size() != m_ticks.size())
        return;
    for (size_t r = 0; r < ticks.size(); ++r)
        m_ticks[r] = ticks[r] ? 1 : 0;
    m_ticked = int(std::count(m_ticks.begin(), m_ticks.end(), 1));
    if (m_shown > 0)
        emit dataChanged(index(0, 0), index(m_shown - 1, 0), {Qt::CheckStateRole});
}

// given lists old row numbers for the first positions; the rows it leaves out follow in their old
// order, e.g. given {2,0} for four rows becomes {2,0,2,3}. All rows are shown after the reset,
// pending ones included.
void ListModel::reorder(const std::vector<int>& given)
{
    if (given.size() > m_ticks.size())
        return;
    std::vector<int> order = given;
    for (size_t r = given.size(); r < m_ticks.size(); ++r)
        order.push_back(int(r));
    beginResetModel();
    ++m_reshapes;
    // While a snapshot shares the rows, the new order is built beside them: one copy, not a
    // copy and then a reorder of it.
    if (m_rows.use_count() > 1)
        m_rows = std::make_shared<ListRows>(m_rows->reordered(order));
    else
        m_rows->reorder(order);
    std::vector<char> ticks(order.size());
    for (size_t i = 0; i < order.size(); ++i)
        ticks[i] = m_ticks[size_t(order[i])];
    m_ticks.swap(ticks);
    m_showTimer.stop();
    m_shown = count();
    endResetModel();
}

// Public row numbers run from 1 to count().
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
    return m_rows->text(size_t(i - 1));
}

// k is a cell column, so k = 1 reads the count or first sub-item; column 0, the text, comes
// through text().
QString ListModel::subItem(int i, int k) const
{
    checkRow(i);
    if (k < 1)
        throw Failure(QStringLiteral("Invalid property value"));
    return m_rows->cell(size_t(i - 1), size_t(k));
}

void ListModel::setSubItem(int i, int k, const QString& value)
{
    checkRow(i);
    if (k < 1)
        throw Failure(QStringLiteral("Invalid property value"));
    rows().setSubItem(size_t(i - 1), size_t(k), value);
    // A row not shown yet needs no signal; its cell is read when it is inserted.
    if (i - 1 < m_shown) {
        const QModelIndex changed = index(i - 1, k);
        emit dataChanged(changed, changed);
    }
}

bool ListModel::checked(int i) const
{
    checkRow(i);
    return m_ticks[size_t(i - 1)] != 0;
}

// Joins head and tail of each row; pending rows are included.
QStringList ListModel::texts() const
{
    QStringList all;
    all.reserve(count());
    for (std::size_t i = 0; i < m_rows->size(); ++i)
        all << m_rows->text(i);
    return all;
}

void ListModel::addColumnHeader(const QString& text)
{
    const int column = columnHeaderCount();
    beginInsertColumns({}, column, column);
    m_headers << text;
    m_widths.push_back(0);
    endInsertColumns();
}

QString ListModel::columnHeaderText(int k) const
{
    checkColumn(k);
    return m_headers[k - 1];
}

// The width is only stored and passed on with a 0-based column; nothing here reads it for drawing.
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

// Views see only m_shown rows, never those waiting for the next batch.
int ListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_shown;
}

int ListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : columnHeaderCount();
}

QVariant ListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    if (role == Qt::DisplayRole) // bytes that are not UTF-8 as U+FFFD, controls as visible symbols
        return cellForDisplay(m_rows->cell(size_t(index.row()), size_t(index.column())));
    if (role == Qt::CheckStateRole && m_checkBoxes && index.column() == 0)
        return m_ticks[size_t(index.row())] ? Qt::Checked : Qt::Unchecked;
    return {};
}

bool ListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // Only the user's click on a tick box reaches here; the commands never tick rows.
    if (!index.isValid() || role != Qt::CheckStateRole || !m_checkBoxes || index.column() != 0)
        return false;
    const char tick = value.value<Qt::CheckState>() == Qt::Checked ? 1 : 0;
    // Adjusts the count by the difference: ticking an unticked row adds 1, unticking subtracts 1,
    // and repeating a state adds 0.
    m_ticked += tick - m_ticks[size_t(index.row())];
    m_ticks[size_t(index.row())] = tick;
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

QVariant ListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < columnHeaderCount())
        return m_headers[section];
    return {};
}

Qt::ItemFlags ListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Rows cannot be edited or given children; only column 0 with check boxes gains a tick box.
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (m_checkBoxes && index.column() == 0)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

} // namespace tallyfold
