#pragma once

#include <QAbstractTableModel>
#include <QStringList>

#include <vector>

namespace tallyfold {

// The rows and ticks of a list at one moment, as the output routines read them.
struct RowTable
{
    QStringList headers;
    // columns[0] holds the rows' texts, columns[k] their sub-item k; a short column reads empty.
    std::vector<std::vector<QString>> columns;
    std::vector<char> ticks;

    int rowCount() const { return int(ticks.size()); }
    int columnCount() const { return int(headers.size()); }
    QString cell(int row, int column) const; // both from 0
};

// The data of one list: column headers, rows with a text, sub-items and a tick. Indexes of the
// list operations count from 1, as the commands use them. Rows are stored per column so that a
// million result rows stay small.
class ListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit ListModel(bool checkBoxes, QObject* parent = nullptr);

    // ListItems
    int count() const { return m_rows.rowCount(); }
    int add(const QString& text); // appends one unticked row; returns its index
    void addRows(const QStringList& texts, const QStringList& firstSubItems = {});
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
    // Puts the rows in a new order: row i becomes the row that was at order[i].
    void reorder(const std::vector<int>& order);
    int tickedCount() const { return m_ticked; }

    // ColumnHeaders
    void addColumnHeader(const QString& text);
    int columnHeaderCount() const { return m_rows.columnCount(); }
    QString columnHeaderText(int k) const;
    void setColumnHeaderWidth(int k, int twips);
    int columnHeaderWidth(int k) const;

    RowTable snapshot() const { return m_rows; }
    bool hasCheckBoxes() const { return m_checkBoxes; }

    // QAbstractItemModel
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

    bool m_checkBoxes;
    RowTable m_rows{{}, std::vector<std::vector<QString>>(1), {}};
    int m_ticked = 0;
    std::vector<int> m_widths;
};

} // namespace tallyfold
