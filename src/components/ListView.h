#pragma once

#include "components/ListModel.h"

#include <QTreeView>

namespace tallyfold {

// Pixels for a length in twips at a logical resolution (15 twips = 1 px at 96 dpi), and back.
inline int twipsToPixels(int twips, int dpi)
{
    return qRound(twips * dpi / 1440.0);
}
inline int pixelsToTwips(int pixels, int dpi)
{
    return qRound(pixels * 1440.0 / dpi);
}

// A list in report view over a ListModel: column headers, rows, and (for the results list only)
// a tick box per row that the user toggles by clicking.
//
// Column widths are those of the list at its base width (the width it has in the window's
// design). When the list is wider, its first column takes the extra room, so the rows fill a
// grown window; a column the user drags keeps its new width, measured at the base width again.
class ListView : public QTreeView
{
    Q_OBJECT
public:
    explicit ListView(bool checkBoxes, QWidget* parent = nullptr);

    ListModel& items() { return *m_model; }
    const ListModel& items() const { return *m_model; }

    int twipsToPixels(int twips) const { return tallyfold::twipsToPixels(twips, logicalDpiX()); }

    // The width (pixels) at which the column widths hold as set; 0: the first column never grows.
    void setBaseWidth(int pixels);

    // Column widths in twips, all columns, e.g. "6000,1000"; a text that does not read as widths
    // for every column changes nothing.
    QString columnWidthsText() const;
    void setColumnWidthsText(const QString& text);

    // Lays out every row, as each insertion makes the view do, and times it for the model.
    void doItemsLayout() override;

signals:
    void columnsResizedByUser();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int extraWidth() const;
    void applyColumnWidths();

    ListModel* m_model;
    int m_baseWidth = 0;
    bool m_applying = false;
};

} // namespace tallyfold
