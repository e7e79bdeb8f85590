// What the lists' tooltip promises and a person expects of a list: double-click and Delete
// remove rows, files and text can be dropped, the results list ticks and sorts its rows.
#include "app/Form1.h"

#include "common/AppTitle.h"
#include "common/ErrorReport.h"
#include "common/Failure.h"
#include "common/Paths.h"
#include "lists/ListFile.h"
#include "output/ColumnText.h"
#include "output/ResultRows.h"

#include <QDropEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMetaObject>
#include <QMimeData>
#include <QMouseEvent>
#include <QScopeGuard>
#include <QStyle>
#include <QUrl>

namespace tallyfold {

namespace {

std::vector<int> selectedRows(const ListView* list)
{
    std::vector<int> rows;
    for (const QModelIndex& index : list->selectionModel()->selectedRows())
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

// True when pos (in the viewport) is on the tick box of a row of the results list.
bool onTickBox(const ListView* list, const QModelIndex& index, const QPoint& pos)
{
    if (!list->items().hasCheckBoxes() || !index.isValid())
        return false;
    QStyleOptionViewItem option;
    option.initFrom(list->viewport());
    option.rect = list->visualRect(list->model()->index(index.row(), 0));
    option.features = QStyleOptionViewItem::HasCheckIndicator;
    const QRect box = list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list);
    // A little room around the box: a double click meant for it must never remove the row.
    return box.adjusted(-4, -4, 4, 4).contains(pos);
}

} // namespace

Form1::Dropped Form1::droppedItems(const QMimeData& data)
{
    Dropped dropped;
    for (const QUrl& url : data.urls()) {
        if (!url.isLocalFile())
            continue;
        // The path's own bytes, so a name that is not UTF-8 comes through as the folder scan
        // would list it.
        dropped.paths << decodePath(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
    }
    if (dropped.paths.isEmpty() && data.hasText())
        dropped.text = data.text();
    return dropped;
}

bool Form1::listEvent(ListView* list, QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::FocusIn:
        if (watched == list)
            m_lastList = list;
        return false;
    case QEvent::MouseButtonDblClick: {
        if (watched != list->viewport())
            return false;
        const QPoint pos = static_cast<QMouseEvent*>(event)->position().toPoint();
        const QModelIndex index = list->indexAt(pos);
        if (!index.isValid() || onTickBox(list, index, pos))
            return false;
        removeRowsOf(list, {index.row()});
        return true;
    }
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (watched == list && list == ListView3 && key->key() == Qt::Key_Space &&
            key->modifiers() == Qt::NoModifier) {
            toggleSelectedTicks();
            return true;
        }
        return false;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        if (watched != list->viewport() || list == ListView3)
            return false;
        auto* drag = static_cast<QDragMoveEvent*>(event);
        const Dropped dropped = droppedItems(*drag->mimeData());
        // Files and folders on the file list; files or text on the entry list.
        if (!dropped.paths.isEmpty() || (list == ListView2 && !dropped.text.isEmpty()))
            drag->acceptProposedAction();
        else
            drag->ignore();
        return true;
    }
    case QEvent::Drop: {
        if (watched != list->viewport() || list == ListView3)
            return false;
        auto* drop = static_cast<QDropEvent*>(event);
        const Dropped dropped = droppedItems(*drop->mimeData());
        drop->acceptProposedAction();
        // Worked after the drop has ended: a folder scan asks and waits, and the source of the
        // drag must not wait for it.
        QMetaObject::invokeMethod(
            this,
            [this, list, dropped] {
                if (list == ListView1)
                    dropOnFileList(dropped);
                else
                    dropOnEntryList(dropped);
            },
            Qt::QueuedConnection);
        return true;
    }
    default:
        return false;
    }
}

ListView* Form1::activeList() const
{
    return m_lastList ? m_lastList : ListView3;
}

void Form1::removeRowsOf(ListView* list, std::vector<int> rows)
{
    // Like the file list's Clear List, its rows stay while the window is busy: a scan or a count
    // is under way.
    if (list == ListView1 && m_pointer == BusyPointer)
        return;
    list->items().removeRows(std::move(rows));
}

void Form1::removeSelectedRows()
{
    ListView* list = activeList();
    removeRowsOf(list, selectedRows(list));
}

void Form1::selectAllRows()
{
    ListView* list = activeList();
    list->setFocus();
    list->selectAll();
}

void Form1::changeTicks(int change)
{
    ListModel& results = ListView3->items();
    results.setTicks(changedTicks(results.snapshot(), TickChange(change)));
}

void Form1::tickAll()
{
    changeTicks(int(TickChange::TickAll));
}

void Form1::untickAll()
{
    changeTicks(int(TickChange::UntickAll));
}

void Form1::invertTicks()
{
    changeTicks(int(TickChange::Invert));
}

void Form1::tickRowsAboveZero()
{
    changeTicks(int(TickChange::TickAboveZero));
}

void Form1::toggleSelectedTicks()
{
    ListModel& results = ListView3->items();
    const QModelIndex current = ListView3->currentIndex();
    results.setTicks(
        toggledTicks(results.snapshot(), selectedRows(ListView3), current.isValid() ? current.row() : -1));
}

void Form1::copySelectedResults()
{
    const std::vector<int> rows = selectedRows(ListView3);
    if (rows.empty())
        return;
    try {
        m_platform.setClipboardText(alignedText(rowsOnly(ListView3->items().snapshot(), rows), false));
    } catch (const Failure& tooLarge) {
        m_platform.showMessage(tooLarge.description(), applicationTitle());
        return;
    }
    showStatus(rows.size() == 1 ? tr("Copied 1 row") : tr("Copied %1 rows").arg(rows.size()));
}

void Form1::sortResultsBy(int column)
{
    // One sort at a time: a click while one runs is ignored, as the order it would reverse or
    // replace is not there yet.
    if (m_sorting)
        return;
    // A second click on the same column reverses the order; the outputs follow the rows as shown.
    const bool descending = column == m_sortColumn && !m_sortDescending;
    ListModel& results = ListView3->items();
    const int pointer = m_pointer;
    setMousePointer(BusyPointer);
    std::vector<int> order;
    if (results.count() < kSortAtOnceRows) {
        // The snapshot is let go before the rows move, so that they move in place rather than
        // as a copy of the whole list.
        order = sortedRowOrder(results.snapshot(), column, descending);
    } else {
        // A long list is sorted as a snapshot on a thread of its own while the window answers.
        // The thread lets the snapshot go when done, so the rows still move in place; rows a run
        // adds meanwhile stay after the sorted ones, and a list that lost or moved rows
        // meanwhile keeps them as they are now.
        struct Handover
        {
            RowTable rows;
            std::vector<int> order;
        };
        const auto handover = std::make_shared<Handover>();
        handover->rows = results.snapshot();
        const quint64 reshapes = results.reshapes();
        WorkEnd end = WorkEnd::Done;
        {
            m_sorting = true;
            const auto sorted = qScopeGuard([this] { m_sorting = false; });
            Stoppable work(*this, tr("Stop Sorting"));
            end = runOffThread(
                work, [] { return true; },
                [handover, column, descending, gate = m_sortGate](const std::atomic<bool>& stop,
                                                                  const std::function<void()>&) {
                    if (gate)
                        gate();
                    handover->order = sortedRowOrder(handover->rows, column, descending, &stop);
                    handover->rows = RowTable();
                });
        }
        if (end == WorkEnd::Closed || m_closing)
            return;
        setMousePointer(pointer);
        if (end == WorkEnd::Stopped || results.reshapes() != reshapes ||
            handover->order.size() > size_t(results.count()))
            return;
        order = std::move(handover->order);
    }
    const bool added = order.size() < size_t(results.count());
    results.reorder(order);
    setMousePointer(pointer);
    m_sortColumn = added ? -1 : column;
    m_sortDescending = descending;
    ListView3->header()->setSortIndicator(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    ListView3->header()->setSortIndicatorShown(!added);
}

void Form1::resultsAdded()
{
    // New rows come at the end, so the list is no longer in the order a header click gave.
    m_sortColumn = -1;
    ListView3->header()->setSortIndicatorShown(false);
}

void Form1::dropOnFileList(const Form1::Dropped& dropped)
{
    // Each file as Add File(s) adds it; each folder scanned as Add All File(s) In Folder scans
    // the folder it is given, after the same prompt, asked once for all the folders dropped.
    Statements s(m_platform, formLocation("dropOnFileList"));
    QString answer;
    bool asked = false;
    for (const QString& path : dropped.paths) {
        if (!IsFolder(path)) {
            s.run(132, [&] { ListView1->items().add(CollapseBackslashes(path)); });
            continue;
        }
        if (m_scanInProgress) // one scan at a time, as for the button
            continue;
        if (!asked) {
            asked = true;
            m_scanInProgress = true;
            answer = askExtension(s);
            m_scanInProgress = false;
        }
        if (answer.isEmpty())
            continue;
        m_scanInProgress = true;
        scanFolderIntoFileList(s, path, answer);
        m_scanInProgress = false;
        if (m_closing)
            return;
    }
}

void Form1::dropOnEntryList(const Form1::Dropped& dropped)
{
    // Files are loaded as Load Text Entries From File loads them; text is cut into entries by the
    // same rule.
    Statements s(m_platform, formLocation("dropOnEntryList"));
    if (!dropped.paths.isEmpty()) {
        // One load at a time, as for the button: two would mix their files' rows.
        if (m_loadInProgress)
            return;
        m_loadInProgress = true;
        const auto loadEnds = qScopeGuard([this] { m_loadInProgress = false; });
        loadEntryFiles(s, dropped.paths);
    } else if (!dropped.text.isEmpty())
        s.run(104, [&] { ListView2->items().addRows(splitListText(dropped.text)); });
}

} // namespace tallyfold
