#pragma once

#include "components/ListModel.h"

#include <QTreeView>

namespace tallyfold {

// Pixels for a length in twips at a logical resolution (15 twips = 1 px at 96 dpi).
inline int twipsToPixels(int twips, int dpi)
{
    return qRound(twips * dpi / 1440.0);
}

// A list in report view over a ListModel: column headers, rows, and (for the results list only)
// a tick box per row that the user toggles by clicking.
class ListView : public QTreeView
{
    Q_OBJECT
public:
    explicit ListView(bool checkBoxes, QWidget* parent = nullptr);

    ListModel& items() { return *m_model; }
    const ListModel& items() const { return *m_model; }

    int twipsToPixels(int twips) const { return tallyfold::twipsToPixels(twips, logicalDpiX()); }

private:
    ListModel* m_model;
};

} // namespace tallyfold
