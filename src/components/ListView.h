#pragma once

#include "components/ListModel.h"

#include <QTreeView>

namespace tallyfold {

// A list in report view over a ListModel: column headers, rows, and (for the results list only)
// a tick box per row that the user toggles by clicking.
class ListView : public QTreeView
{
    Q_OBJECT
public:
    explicit ListView(bool checkBoxes, QWidget* parent = nullptr);

    ListModel& items() { return *m_model; }
    const ListModel& items() const { return *m_model; }

    // Pixels for a width in twips at this screen's logical resolution (15 twips = 1 px at 96 dpi).
    int twipsToPixels(int twips) const;

private:
    ListModel* m_model;
};

} // namespace tallyfold
