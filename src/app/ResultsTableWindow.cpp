/*
 * Shows the run's count table in a window with a file column that stays in place, sortable columns
 * and three ways to export. CountTableModel answers each cell from its CountTable through m_order,
 * which lists table rows in the order shown; sort rebuilds that list and moves persistent indexes
 * so selections follow their rows. FrozenColumnView lays a second table view over the first column
 * and keeps its selection, scrolling, width and sort indicator in step with the main view. The
 * window fixes all sizes before calling freezeFirstColumn, and each export passes the model's
 * current row order so it matches the display.
 */
#include "app/ResultsTableWindow.h"

#include "common/AppTitle.h"
#include "common/ErrorReport.h"
#include "common/Failure.h"
#include "output/ResultsFile.h"
#include "output/SpreadsheetTransfer.h"
#include "platform/Platform.h"

#include <QApplication>
#include <QBrush>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace tallyfold {

namespace {

// Names as people sort them, the same in every locale: letters without regard to case, and a run
// of digits by its value ("file9" before "file10").
int naturalCompare(const QString& a, const QString& b)
{
    // i and j move separately, because digit runs of different lengths advance them by different
    // amounts.
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ei = i, ej = j;
            while (ei < a.size() && a[ei].isDigit())
                ++ei;
            while (ej < b.size() && b[ej].isDigit())
                ++ej;
            // Leading zeros aside, a longer run is a larger number; runs of one length compare
            // digit by digit.
            qsizetype si = i, sj = j;
            // Stops one short of the run's end, so "000" keeps a zero and compares as "0". Runs
            // that differ only in leading zeros compare equal, so "a007" and "a7" give 0 when the
            // rest matches.
            while (si + 1 < ei && a[si] == QLatin1Char('0'))
                ++si;
            while (sj + 1 < ej && b[sj] == QLatin1Char('0'))
                ++sj;
            // "file9" against "file10": the runs "9" and "10" have lengths 1 and 2, so the result
            // is -1.
            if (ei - si != ej - sj)
                return ei - si < ej - sj ? -1 : 1;
            // Runs of equal length compare digit by digit, which is their numeric order: "23"
            // sorts before "25".
            if (const int c = QStringView(a).mid(si, ei - si).compare(QStringView(b).mid(sj, ej - sj));
                c != 0)
                return c;
            i = ei;
            j = ej;
            continue;
        }
        // Case folding of single UTF-16 units, compared by code value with no locale, so "A" and
        // "a" match and the result is the same everywhere.
        const char32_t x = QChar::toCaseFolded(a[i].unicode()), y = QChar::toCaseFolded(b[j].unicode());
        if (x != y)
            return x < y ? -1 : 1;
        ++i;
        ++j;
    }
    // When one string is a prefix of the other, the shorter sorts first: "file" comes before
    // "file1".
    if (i < a.size() || j < b.size())
        return i < a.size() ? 1 : -1;
    return 0;
}

// A table view whose first column (the files) stays in place while the entries scroll by: a
// second view over the same model and selection shows that column on top of the first.
class FrozenColumnView : public QTableView
{
public:
    // The overlay is a child of the view, so it is deleted with it. It has no model until
    // freezeFirstColumn, and placeFrozen does nothing until then.
    explicit FrozenColumnView(QWidget* parent) : QTableView(parent), m_frozen(new QTableView(this)) {}

    // Call once the model is set and the sizes are fixed.
    void freezeFirstColumn()
    {
        m_frozen->setModel(model());
        // With a shared selection model, a click on a file in the overlay selects the same row in
        // the main view.
        m_frozen->setSelectionModel(selectionModel());
        m_frozen->setFocusPolicy(Qt::NoFocus);
        m_frozen->verticalHeader()->hide();
        m_frozen->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        // The row height is copied only once here, so it must already be final. Both vertical
        // headers are fixed, so the rows of both views line up.
        m_frozen->verticalHeader()->setDefaultSectionSize(verticalHeader()->defaultSectionSize());
        m_frozen->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        m_frozen->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_frozen->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_frozen->setVerticalScrollMode(verticalScrollMode());
        m_frozen->setWordWrap(false);
        m_frozen->setTextElideMode(textElideMode());
        m_frozen->setStyleSheet(QStringLiteral("QTableView { border: none; }"));
        // Hiding every column but 0 leaves only the files column visible in the overlay.
        for (int c = 1; c < model()->columnCount(); ++c)
            m_frozen->setColumnHidden(c, true);
        m_frozen->setColumnWidth(0, columnWidth(0));
        // The main viewport goes beneath the overlay, so the frozen column is painted over the
        // main view's own column 0.
        viewport()->stackUnder(m_frozen);

        // Sorting by the files from the frozen header sorts the shared model; each header shows
        // the one indicator.
        m_frozen->setSortingEnabled(true);
        // -1 shows no arrow, the same starting state as the main header.
        m_frozen->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
        connect(m_frozen->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this,
                [this](int column, Qt::SortOrder order) {
                    // Blocking signals stops the mirrored change from bouncing back through the
                    // other connection. It also keeps the main view from sorting the shared model
                    // a second time.
                    const QSignalBlocker block(horizontalHeader());
                    horizontalHeader()->setSortIndicator(column, order);
                });
        connect(horizontalHeader(), &QHeaderView::sortIndicatorChanged, this,
                [this](int column, Qt::SortOrder order) {
                    const QSignalBlocker block(m_frozen->horizontalHeader());
                    m_frozen->horizontalHeader()->setSortIndicator(column, order);
                });
        // Only the main header's column 0 can be resized, since the overlay's header is fixed; the
        // overlay follows its width.
        connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int column, int, int size) {
            if (column == 0) {
                m_frozen->setColumnWidth(0, size);
                placeFrozen();
            }
        });
        // The two scroll bars drive each other. setValue emits nothing when the value is
        // unchanged, so the pair settles instead of looping.
        connect(m_frozen->verticalScrollBar(), &QAbstractSlider::valueChanged, verticalScrollBar(),
                &QAbstractSlider::setValue);
        connect(verticalScrollBar(), &QAbstractSlider::valueChanged, m_frozen->verticalScrollBar(),
                &QAbstractSlider::setValue);
        placeFrozen();
        m_frozen->show();
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QTableView::resizeEvent(event);
        placeFrozen();
    }
    void updateGeometries() override
    {
        QTableView::updateGeometries();
        placeFrozen();
    }
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override
    {
        // Moving left, the current cell must not hide under the frozen column.
        const QModelIndex current = QTableView::moveCursor(action, modifiers);
        // Example: with a frozen column 200 pixels wide and the new cell's left edge at 150,
        // hidden is 50, and the view scrolls 50 pixels left so the cell starts at the overlay's
        // edge. This relies on per-pixel horizontal scrolling.
        const int hidden = m_frozen->columnWidth(0) - visualRect(current).left();
        if (action == MoveLeft && current.column() > 0 && hidden > 0)
            horizontalScrollBar()->setValue(horizontalScrollBar()->value() - hidden);
        return current;
    }
    void scrollTo(const QModelIndex& index, ScrollHint hint) override
    {
        // Requests for column 0 are dropped in both directions, because that column is always
        // visible through the overlay; scrolling to it would slide the entries sideways.
        if (index.column() > 0)
            QTableView::scrollTo(index, hint);
    }

private:
    void placeFrozen()
    {
        if (!m_frozen->model())
            return;
        // The height includes the horizontal header, so the overlay's header covers the main
        // view's column 0 header as well as its cells.
        m_frozen->setGeometry(verticalHeader()->width() + frameWidth(), frameWidth(), columnWidth(0),
                              viewport()->height() + horizontalHeader()->height());
    }

    QTableView* m_frozen;
};

} // namespace

CountTableModel::CountTableModel(CountTable table, QObject* parent)
    : QAbstractTableModel(parent), m_table(std::move(table)), m_order(m_table.runOrder())
{
}

int CountTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_table.rowCount();
}

int CountTableModel::columnCount(const QModelIndex& parent) const
{
    // One extra column for the row labels in front of the table's columns.
    return parent.isValid() ? 0 : m_table.columnCount() + 1;
}

QVariant CountTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount())
        return {};
    // index.row() is the position on screen; m_order maps it to the table row. After a sort,
    // position 0 might show table row 7.
    const int row = m_order[std::size_t(index.row())];
    const int column = index.column() - 1; // -1: the label column
    const bool failed = m_table.failed(row);
    if (column < 0) {
        switch (role) {
        case Qt::DisplayRole:
            return m_table.rowLabel(row);
        case Qt::ToolTipRole:
            return failed ? tr("%1\nCould not be read: %2").arg(m_table.rowLabel(row), m_table.failure(row))
                          : m_table.rowLabel(row);
        // Only Total and failed rows get a font; an invalid value leaves other rows in the view's
        // default font.
        case Qt::FontRole: {
            if (!m_table.isTotalRow(row) && !failed)
                return {};
            QFont font = QApplication::font();
            font.setBold(m_table.isTotalRow(row));
            font.setItalic(failed);
            return font;
        }
        case Qt::ForegroundRole:
            return failed ? QVariant(QApplication::palette().brush(QPalette::Disabled, QPalette::Text))
                          : QVariant();
        default:
            return {};
        }
    }
    // A failed file's cells have no value and show as blank text.
    const std::optional<std::uint64_t> value = m_table.value(row, column);
    switch (role) {
    case Qt::DisplayRole:
        return value ? QString::number(*value) : QString();
    case CountRole:
        return value ? QVariant(qulonglong(*value)) : QVariant();
    case FadedRole:
        // Only a real 0 is faded; a missing value is not.
        return value && *value == 0;
    case Qt::ForegroundRole:
        // A zero steps back so that the counts that are there stand out.
        return value && *value == 0
                   ? QVariant(QApplication::palette().brush(QPalette::Disabled, QPalette::Text))
                   : QVariant();
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    case Qt::FontRole: {
        // Cells in the Total row or the Total column are bold.
        if (!m_table.isTotalRow(row) && !m_table.isTotalColumn(column))
            return {};
        QFont font = QApplication::font();
        font.setBold(true);
        return font;
    }
    case Qt::ToolTipRole:
        return failed ? tr("Could not be read: %1").arg(m_table.failure(row)) : QVariant();
    default:
        return {};
    }
}

QVariant CountTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal) {
        if (section < 0 || section >= columnCount() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
            return {};
        // Tooltip and display return the same text, so a column narrower than its name can still
        // show the name in full.
        return section == 0 ? CountTable::fileHeader() : m_table.columnLabel(section - 1);
    }
    if (role != Qt::DisplayRole || section < 0 || section >= rowCount())
        return {};
    // The file's place in the run, so that the run order can be seen in any sorting.
    const int row = m_order[std::size_t(section)];
    // Shows the table row plus one, not the position, so after a sort the numbers keep each file's
    // place in the run. A file at run index 4 sorted to the top still shows 5.
    return m_table.isTotalRow(row) ? QVariant(QString()) : QVariant(row + 1);
}

void CountTableModel::sort(int column, Qt::SortOrder order)
{
    // The layout signals enclose the change, and persistent indexes are moved before
    // layoutChanged, as views expect.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // The old order is kept to find, for each persistent index, the table row it was on.
    const std::vector<int> before = m_order;

    if (column < 0) {
        m_order = m_table.runOrder();
    } else {
        // Files that were read, sorted (ties in run order); then those that were not; the Total
        // row last.
        std::vector<int> read, unread;
        for (int r = 0; r < m_table.fileCount(); ++r)
            (m_table.failed(r) ? unread : read).push_back(r);
        const bool descending = order == Qt::DescendingOrder;
        if (column == 0) {
            // Labels are fetched once per row rather than on every comparison; only rows that were
            // read are filled.
            std::vector<QString> labels(std::size_t(m_table.fileCount()));
            for (int r : read)
                labels[std::size_t(r)] = m_table.rowLabel(r);
            // A stable sort keeps run order among ties. Descending flips the comparison rather
            // than reversing the list, so ties stay in run order in both directions.
            std::stable_sort(read.begin(), read.end(), [&](int a, int b) {
                const int c = naturalCompare(labels[std::size_t(a)], labels[std::size_t(b)]);
                return descending ? c > 0 : c < 0;
            });
        } else if (column < columnCount()) {
            const int entry = column - 1;
            std::stable_sort(read.begin(), read.end(), [&](int a, int b) {
                // Only rows that were read are compared here; the Total column sorts like any
                // other entry column.
                const std::uint64_t x = *m_table.value(a, entry), y = *m_table.value(b, entry);
                return descending ? x > y : x < y;
            });
        }
        m_order = std::move(read);
        m_order.insert(m_order.end(), unread.begin(), unread.end());
        // The last table row, rowCount() - 1, is the Total row and always goes at the bottom.
        m_order.push_back(m_table.rowCount() - 1);
    }

    // Selections and the current cell follow their rows.
    std::vector<int> place(m_order.size());
    // place inverts m_order: place[table row] is that row's new position.
    for (std::size_t i = 0; i < m_order.size(); ++i)
        place[std::size_t(m_order[i])] = int(i);
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& index : from)
        to << this->index(place[std::size_t(before[std::size_t(index.row())])], index.column());
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

ResultsTableWindow::ResultsTableWindow(CountTable table, Platform& platform, QWidget* parent)
    : ResultView(parent), m_platform(platform)
{
    setWindowTitle(tr("Results Table") + QStringLiteral(" - ") + applicationTitle());
    m_model = new CountTableModel(std::move(table), this);
    // The model now owns the table; t refers to the model's copy.
    const CountTable& t = m_model->table();

    auto* copy = new QPushButton(tr("Copy"), this);
    auto* save = new QPushButton(tr("Save As CSV..."), this);
    auto* open = new QPushButton(tr("Open In Spreadsheet"), this);
    connect(copy, &QPushButton::clicked, this, &ResultsTableWindow::copyTable);
    connect(save, &QPushButton::clicked, this, &ResultsTableWindow::saveAsCsv);
    connect(open, &QPushButton::clicked, this, &ResultsTableWindow::openInSpreadsheet);

    int unread = 0;
    for (int r = 0; r < t.fileCount(); ++r)
        unread += t.failed(r) ? 1 : 0;
    QString summary = t.separate() ? tr("%1 files, %2 entries").arg(t.fileCount()).arg(t.entryCount())
                                   : tr("One count for all files, %1 entries").arg(t.entryCount());
    if (unread > 0)
        summary += tr("; %1 could not be read (empty row)").arg(unread);
    auto* label = new QLabel(summary, this);

    auto* view = new FrozenColumnView(this);
    m_view = view;
    m_view->setModel(m_model);
    m_view->setWordWrap(false);
    m_view->setTextElideMode(Qt::ElideMiddle);
    m_view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Fixed sizes, worked out once: nothing measures the cells of a large table.
    QHeaderView* rows = m_view->verticalHeader();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    // One row height for every row, so the view never measures cells.
    rows->setDefaultSectionSize(fontMetrics().height() + 6);
    QHeaderView* columns = m_view->horizontalHeader();
    columns->setSectionResizeMode(QHeaderView::Interactive);
    // No column is marked at first; the model's sort treats column -1 as run order.
    columns->setSortIndicator(-1, Qt::AscendingOrder);
    columns->setSortIndicatorShown(true);
    const QFontMetrics metrics = fontMetrics();
    int labelWidth = metrics.horizontalAdvance(CountTable::fileHeader());
    for (int r = 0; r < t.rowCount(); ++r)
        labelWidth = std::max(labelWidth, metrics.horizontalAdvance(t.rowLabel(r)));
    // The widest label plus 24 pixels of padding, capped at 480 so a long path cannot take the
    // whole window.
    columns->resizeSection(0, std::min(labelWidth + 24, 480));
    const int totalRow = t.rowCount() - 1;
    for (int c = 0; c < t.columnCount(); ++c) {
        // The header or the column's largest number (its total), and room for the sort arrow.
        const int header = metrics.horizontalAdvance(t.columnLabel(c));
        // The Total row's value stands in for the column's widest number. If the header is 30
        // pixels and the digits 60, the width is 60 + 28 = 88, clamped to 48–240.
        const int digits = metrics.horizontalAdvance(QString::number(t.value(totalRow, c).value_or(0)));
        columns->resizeSection(c + 1, std::clamp(std::max(header, digits) + 28, 48, 240));
    }
    m_view->setSortingEnabled(true);
    // Called after every size is fixed, because it copies the row height and column 0's width.
    view->freezeFirstColumn();

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(label, 1);
    buttons->addWidget(copy);
    buttons->addWidget(save);
    buttons->addWidget(open);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(m_view, 1);
    resize(900, 600);
}

void ResultsTableWindow::copyTable()
{
    Statements s(m_platform, moduleLocation("ResultsTable", "copyTable"));
    // Passing the row order makes the clipboard rows follow the current sorting.
    s.run(100, [&] { m_platform.setClipboardText(tableTabText(m_model->table(), m_model->rowOrder())); });
}

void ResultsTableWindow::saveAsCsv()
{
    Statements s(m_platform, moduleLocation("ResultsTable", "saveAsCsv"));
    QString path;
    s.run(100, [&] {
        path = m_platform.saveFile(tr("Save As CSV"),
                                   {{tr("CSV, UTF-8, comma-separated (*.csv)"), QStringLiteral("*.csv")},
                                    {tr("All Files (*.*)"), QStringLiteral("*.*")}});
    });
    if (path.isEmpty())
        return;
    setCursor(Qt::WaitCursor);
    s.run(102, [&] {
        // Same write path as the chart's image save: events are pumped while it waits, and it
        // gives up when the window or its owner is closing.
        writeOutputBytes(
            path, tableCsv(m_model->table(), m_model->rowOrder()), [] { QApplication::processEvents(); },
            [this] { return closing(); });
    });
    unsetCursor();
}

void ResultsTableWindow::openInSpreadsheet()
{
    Statements s(m_platform, moduleLocation("ResultsTable", "openInSpreadsheet"));
    std::unique_ptr<SpreadsheetApplication> sheet;
    // A null application is turned into a failure of this step; if the step does not succeed, the
    // method returns before the wait cursor is set.
    if (!s.run(100, [&] {
            sheet = m_platform.createSpreadsheetApplication();
            if (!sheet)
                throw Failure(QStringLiteral("ActiveX component can't create object"));
        }))
        return;
    setCursor(Qt::WaitCursor);
    s.run(102, [&] {
        // Rows go over in the order shown, and events are pumped during a long transfer so the
        // window keeps repainting.
        transferTableToSpreadsheet(m_model->table(), *sheet, m_model->rowOrder(),
                                   [] { QApplication::processEvents(); });
    });
    unsetCursor();
}

} // namespace tallyfold
