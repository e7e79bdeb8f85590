/*
 * Shows a ListModel as a flat, multi-column list with whole-row selection, and keeps its column
 * widths in the model as twips measured at the base width. Applying them converts twips to pixels
 * and gives the first column any room beyond the base width; a user's drag is converted back the
 * other way. Each layout is timed so the model can hold back appended rows.
 */
#include "components/ListView.h"

#include <QElapsedTimer>
#include <QHeaderView>

namespace tallyfold {

ListView::ListView(bool checkBoxes, QWidget* parent)
    : QTreeView(parent), m_model(new ListModel(checkBoxes, this))
{
    setModel(m_model);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true); // keeps a million rows cheap to lay out
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSortingEnabled(false);
    setTextElideMode(Qt::ElideRight);
    header()->setStretchLastSection(false);
    header()->setSectionsMovable(false);
    header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    connect(m_model, &ListModel::columnWidthChanged, this, [this] { applyColumnWidths(); });
    connect(header(), &QHeaderView::sectionResized, this, [this](int column, int, int pixels) {
        // m_applying skips the resizes that applyColumnWidths makes itself, so they are not stored
        // back as user drags.
        if (m_applying || column >= m_model->columnHeaderCount())
            return;
        // Only the first column carries the extra room: with a base of 600 px and a view of 800
        // px, a first column dragged to 500 px stores 300 px, which is 4500 twips at 96 dpi.
        const int base = pixels - (column == 0 ? extraWidth() : 0);
        m_model->setColumnHeaderWidth(column + 1, pixelsToTwips(std::max(base, 0), logicalDpiX()));
        emit columnsResizedByUser();
    });
}

void ListView::setBaseWidth(int pixels)
{
    m_baseWidth = pixels;
    applyColumnWidths();
}

int ListView::extraWidth() const
{
    // A base width of 0, or a view narrower than the base width, adds nothing.
    return m_baseWidth > 0 ? std::max(0, width() - m_baseWidth) : 0;
}

void ListView::applyColumnWidths()
{
    m_applying = true;
    for (int k = 0; k < m_model->columnHeaderCount(); ++k)
        header()->resizeSection(k, twipsToPixels(m_model->columnHeaderWidth(k + 1)) +
                                       (k == 0 ? extraWidth() : 0));
    m_applying = false;
}

void ListView::resizeEvent(QResizeEvent* event)
{
    QTreeView::resizeEvent(event);
    applyColumnWidths();
}

QString ListView::columnWidthsText() const
{
    QStringList widths;
    for (int k = 1; k <= m_model->columnHeaderCount(); ++k)
        widths << QString::number(m_model->columnHeaderWidth(k));
    return widths.join(QLatin1Char(','));
}

void ListView::setColumnWidthsText(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != m_model->columnHeaderCount())
        return;
    std::vector<int> widths;
    for (const QString& part : parts) {
        bool ok = false;
        const int twips = part.trimmed().toInt(&ok);
        // Every part is checked before any width is set, so one bad part leaves all widths as they
        // were.
        if (!ok || twips < 0 || twips > 1'000'000)
            return;
        widths.push_back(twips);
    }
    for (size_t k = 0; k < widths.size(); ++k)
        m_model->setColumnHeaderWidth(int(k) + 1, widths[k]);
}

void ListView::doItemsLayout()
{
    QElapsedTimer timer;
    timer.start();
    QTreeView::doItemsLayout();
    // A tree view lays out all its rows again after every insertion: with new rows shown at
    // most every eight layouts' time, a list that grows by millions spends at most about an
    // eighth of its time on layouts.
    m_model->setShowInterval(8 * timer.elapsed());
}

} // namespace tallyfold
