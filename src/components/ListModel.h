#pragma once

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace tallyfold {

// The rows of a list, kept small: each text is stored once however many rows show it, a row's
// text is one stored text or two joined (a result row's "file - " and its entry), and a count in
// the first sub-item is kept as a number and written out when read. Rows are only appended.
class ListRows
{
public:
    std::size_t size() const { return m_rows.size(); }
    // Column 0 is the row's text, column k its sub-item k; what was never set reads empty.
    QString cell(std::size_t row, std::size_t column) const;
    QString text(std::size_t row) const;

    void append(const QString& text);
    // One row per tail: the tail, after head where withHead says so, with a count as sub-item 1.
    // The tails are stored once for as long as the same list (the same shared data) comes back.
    void appendCounted(const QString& head, const QStringList& tails, const std::vector<char>& withHead,
                       const std::vector<std::uint64_t>& counts);
    void setSubItem(std::size_t row, std::size_t column, const QString& value); // column >= 1
    void clear();
    // Removes rows [first, last]; keeps the rows whose gone[row] is 0; row i becomes order[i].
    void erase(std::size_t first, std::size_t last);
    void keep(const std::vector<char>& gone);
    void reorder(const std::vector<int>& order);
    // The same rows in that order, leaving these as they are (a snapshot holds them).
    ListRows reordered(const std::vector<int>& order) const;

private:
    using TextKey = std::uint32_t;
    static constexpr TextKey kNoText = ~TextKey(0);
    static constexpr std::uint64_t kNoCount = ~std::uint64_t(0);
    struct Row
    {
        TextKey head;
        TextKey tail;
        std::uint64_t count; // sub-item 1 when not kNoCount
    };
    TextKey keep(const QString& text);

    std::vector<QString> m_texts;
    std::deque<Row> m_rows; // in blocks: growing never copies every row at once
    // Sub-items set as texts, [k - 1] for column k; a short column reads empty.
    std::vector<std::vector<QString>> m_subItems;
    // The tails appendCounted stored last: a run hands the same entry list for every file.
    QStringList m_keptTails;
    TextKey m_keptTailsKey = kNoText;
};

// The rows and ticks of a list at one moment, as the output routines read them.
struct RowTable
{
    QStringList headers;
    // columns[0] holds the rows' texts, columns[k] their sub-item k; a short column reads empty.
    std::vector<std::vector<QString>> columns;
    std::vector<char> ticks;
    // A list's own rows (ListModel::snapshot), shared and never changed; when set, cells are
    // read from here and columns stays empty.
    std::shared_ptr<const ListRows> store;

    int rowCount() const { return int(ticks.size()); }
    int columnCount() const { return int(headers.size()); }
    QString cell(int row, int column) const; // both from 0
};

// The data of one list: column headers, rows with a text, sub-items and a tick. Indexes of the
// list operations count from 1, as the commands use them.
//
// A view lays out every row again whenever rows are inserted, which for a list of millions of
// rows costs far more than the rows themselves: once a layout takes long (setShowInterval), rows
// appended soon after the last ones reach the views together when the interval ends. count(),
// text() and the other list operations see every row at once; only the views wait.
class ListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit ListModel(bool checkBoxes, QObject* parent = nullptr);

    // ListItems
    int count() const { return int(m_ticks.size()); }
    int add(const QString& text); // appends one unticked row; returns its index
    void addRows(const QStringList& texts, const QStringList& firstSubItems = {});
    // A run's rows: one per entry, its text the entry after head (file name and " - ") where
    // withHead says so, its first sub-item the count.
    void addCountRows(const QString& head, const QStringList& entries, const std::vector<char>& withHead,
                      const std::vector<std::uint64_t>& counts);
    void clear();
    QString text(int i) const;
    QString subItem(int i, int k) const;
    void setSubItem(int i, int k, const QString& value);
    bool checked(int i) const;
    QStringList texts() const;

    // What the user's gestures do to rows (rows counted from 0 here, as the view counts them).
    // Removes the given rows, in any order, duplicates allowed.
    void removeRows(std::vector<int> rows);
    // Sets every row's tick at once; ticks holds one value per row.
    void setTicks(const std::vector<char>& ticks);
    // Puts the rows in a new order: row i becomes the row that was at order[i]. Rows past the
    // order's end (appended since it was made) stay after the others, as they are.
    void reorder(const std::vector<int>& order);
    int tickedCount() const { return m_ticked; }
    // Counts the changes that moved or removed rows (not appends, cells or ticks): an order made
    // from an earlier snapshot still fits while this stays the same.
    quint64 reshapes() const { return m_reshapes; }

    // ColumnHeaders
    void addColumnHeader(const QString& text);
    int columnHeaderCount() const { return int(m_headers.size()); }
    QString columnHeaderText(int k) const;
    void setColumnHeaderWidth(int k, int twips);
    int columnHeaderWidth(int k) const;

    RowTable snapshot() const { return RowTable{m_headers, {}, m_ticks, m_rows}; }
    bool hasCheckBoxes() const { return m_checkBoxes; }

    // Rows appended within this many milliseconds of the views' last news reach them together
    // (0: at once). A list shorter than kShowAtOnceRows always shows new rows at once.
    void setShowInterval(qint64 ms) { m_showInterval = ms; }
    static constexpr int kShowAtOnceRows = 10000;
    // Tells the views of every row appended so far.
    void showPendingRows();

    // QAbstractItemModel: the rows the views have been told of.
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    void columnWidthChanged(int column, int twips); // column from 0

private:
    void checkRow(int i) const;
    void checkColumn(int k) const;
    ListRows& rows(); // for a change: copied first while a snapshot shares it
    void appended();

    bool m_checkBoxes;
    QStringList m_headers;
    std::shared_ptr<ListRows> m_rows = std::make_shared<ListRows>();
    std::vector<char> m_ticks;
    int m_ticked = 0;
    quint64 m_reshapes = 0;
    std::vector<int> m_widths;
    int m_shown = 0; // rows the views know of
    qint64 m_showInterval = 0;
    QElapsedTimer m_sinceShown;
    QTimer m_showTimer;
};

} // namespace tallyfold
