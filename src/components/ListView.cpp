#include "components/ListView.h"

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
    connect(m_model, &ListModel::columnWidthChanged, this,
            [this](int column, int twips) { header()->resizeSection(column, twipsToPixels(twips)); });
}

} // namespace tallyfold
