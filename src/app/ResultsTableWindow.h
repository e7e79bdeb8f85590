#pragma once

#include "app/ResultView.h"

#include "output/CountTable.h"

#include <QAbstractTableModel>

#include <vector>

class QTableView;

namespace tallyfold {

class Platform;

// The files-by-entries table for a view: column 0 holds the row labels, then one column per entry
// and the Total column. Cells are read from the table when asked, so a table of millions of cells
// costs no item per cell. Sorting reorders a list of row indexes; the Total row stays last, and a
// file that could not be read sorts after the others either way.
class CountTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    // True for a count of 0, which the view shows faded.
    static constexpr int FadedRole = Qt::UserRole + 1;
    // The cell's count as a number (qulonglong); invalid for labels and a failed file's cells.
    static constexpr int CountRole = Qt::UserRole + 2;

    explicit CountTableModel(CountTable table, QObject* parent = nullptr);

    const CountTable& table() const { return m_table; }
    // The table's body rows in the order shown.
    const std::vector<int>& rowOrder() const { return m_order; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // Column -1 gives back the run order.
    void sort(int column, Qt::SortOrder order) override;

private:
    CountTable m_table;
    std::vector<int> m_order;
};

// A window of its own over the last run's table, with Copy, Save As CSV and Open In Spreadsheet.
class ResultsTableWindow : public ResultView
{
    Q_OBJECT
public:
    ResultsTableWindow(CountTable table, Platform& platform, QWidget* parent = nullptr);

    CountTableModel* model() const { return m_model; }
    QTableView* view() const { return m_view; }

public slots:
    // The whole table as shown (sorted or not) on the clipboard as tab-separated text.
    void copyTable();
    void saveAsCsv();
    void openInSpreadsheet();

private:
    Platform& m_platform;
    CountTableModel* m_model = nullptr;
    QTableView* m_view = nullptr;
};

} // namespace tallyfold
