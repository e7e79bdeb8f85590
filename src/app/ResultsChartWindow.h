#pragma once

#include "app/ResultView.h"

#include "output/CountTable.h"

#include <QByteArray>

class QChart;
class QChartView;
class QCheckBox;
class QComboBox;

namespace tallyfold {

class Platform;

// The last run's counts as bars: each entry's total, or (separate mode) one entry in each file;
// the largest kBars at most, the title saying how many more there are. Save Image writes PNG or SVG.
class ResultsChartWindow : public ResultView
{
    Q_OBJECT
public:
    static constexpr int kBars = 50;

    ResultsChartWindow(CountTable table, Platform& platform, QWidget* parent = nullptr);

    // The views: 0 every entry's total; i >= 1 entry i - 1 in each file (separate mode).
    QComboBox* viewChoice() const { return m_choice; }
    // Per-file views: the largest first, or in run order.
    QCheckBox* largestFirst() const { return m_largestFirst; }
    QChart* chart() const;
    const Bars& bars() const { return m_bars; }

    // The chart as the window shows it, as PNG or SVG bytes.
    QByteArray pngImage() const;
    QByteArray svgImage() const;

public slots:
    void showChoice();
    // Asks for a name and writes the chart there: SVG when the name ends in ".svg", PNG otherwise.
    void saveImage();

private:
    CountTable m_table;
    Platform& m_platform;
    QComboBox* m_choice = nullptr;
    QCheckBox* m_largestFirst = nullptr;
    QChartView* m_view = nullptr;
    Bars m_bars;
};

} // namespace tallyfold
