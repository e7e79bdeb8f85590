/*
 * Builds a window that draws the run's counts as horizontal bars and saves that drawing as a PNG
 * or SVG image. The constructor fills the view chooser from the table and connects the chooser,
 * the checkbox and the save button. It then calls showChoice once, so a chart exists before the
 * window is shown. Each showChoice call builds a whole new QChart from m_bars and deletes the one
 * it replaces. pngImage and svgImage render whatever chart the view holds, and saveImage writes
 * one of them through writeOutputBytes, with closing() as its cue to give up.
 */
#include "app/ResultsChartWindow.h"

#include "common/AppTitle.h"
#include "common/ErrorReport.h"
#include "output/ResultsFile.h"
#include "platform/Platform.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSvgGenerator>
#include <QVBoxLayout>
#include <QtCharts/QBarCategoryAxis>
#include <QtCharts/QBarSet>
#include <QtCharts/QChartView>
#include <QtCharts/QHorizontalBarSeries>
#include <QtCharts/QValueAxis>

#include <algorithm>

namespace tallyfold {

namespace {

// Longest category label kept whole; longer ones are cut to this many characters, the ellipsis
// included.
constexpr int kLabelLength = 40;

// Category labels must differ from one another: a long one is shortened, and a repeated one (an
// entry listed twice, two files of one name) gets " (2)", " (3)", ...
QStringList barLabels(const QStringList& labels)
{
    QStringList out;
    for (QString label : labels) {
        // With kLabelLength 40, a 45-character label becomes its first 39 characters plus one
        // ellipsis character, 40 in all.
        if (label.size() > kLabelLength)
            label = label.left(kLabelLength - 1) + QChar(0x2026);
        QString unique = label;
        // Suffixes are tried from 2 upward until one is unused, checked against labels already
        // finished. So two labels that only become equal once shortened are numbered too: "X…" and
        // "X… (2)".
        for (int n = 2; out.contains(unique); ++n)
            unique = label + QStringLiteral(" (%1)").arg(n);
        out << unique;
    }
    return out;
}

} // namespace

ResultsChartWindow::ResultsChartWindow(CountTable table, Platform& platform, QWidget* parent)
    : ResultView(parent), m_table(std::move(table)), m_platform(platform)
{
    setWindowTitle(tr("Chart") + QStringLiteral(" - ") + applicationTitle());

    // The combo index is the view: 0 for the totals, then c + 1 for entry c, added only in
    // separate mode; showChoice relies on this when it uses choice - 1.
    m_choice = new QComboBox(this);
    m_choice->addItem(tr("Total of each entry"));
    if (m_table.separate()) {
        for (int c = 0; c < m_table.entryCount(); ++c)
            m_choice->addItem(tr("Each file: %1").arg(m_table.columnLabel(c)));
    }
    m_choice->setMaxVisibleItems(20);
    m_largestFirst = new QCheckBox(tr("Largest first"), this);
    m_largestFirst->setChecked(true);
    // Only per-file views use the checkbox, and they exist only in separate mode; showChoice also
    // disables it while the total view is chosen.
    m_largestFirst->setVisible(m_table.separate());
    auto* save = new QPushButton(tr("Save Image..."), this);
    // Both signals lead to showChoice, which reads the combo and checkbox state itself, so the
    // index and bool the signals carry are not needed.
    connect(m_choice, &QComboBox::currentIndexChanged, this, &ResultsChartWindow::showChoice);
    connect(m_largestFirst, &QCheckBox::toggled, this, &ResultsChartWindow::showChoice);
    connect(save, &QPushButton::clicked, this, &ResultsChartWindow::saveImage);

    // Created without a parent: setWidget on the scroll area below takes it over.
    m_view = new QChartView;
    m_view->setRenderHint(QPainter::Antialiasing);
    // Many bars make the chart taller than the window rather than squeeze their labels away.
    auto* scroll = new QScrollArea(this);
    // A resizable widget lets the chart follow the scroll area's width, while the minimum height
    // set at the end of showChoice brings in a vertical scroll bar once the bars need more room.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(m_view);

    auto* controls = new QHBoxLayout;
    auto* show = new QLabel(tr("Show:"), this);
    show->setBuddy(m_choice);
    controls->addWidget(show);
    controls->addWidget(m_choice, 1);
    controls->addWidget(m_largestFirst);
    controls->addStretch(1);
    controls->addWidget(save);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(controls);
    layout->addWidget(scroll, 1);
    resize(900, 760);
    // Builds the first chart, so chart() and bars() have content before the user makes any choice.
    showChoice();
}

QChart* ResultsChartWindow::chart() const
{
    return m_view->chart();
}

void ResultsChartWindow::showChoice()
{
    const int choice = m_choice->currentIndex();
    const bool perFile = choice > 0;
    // The total view is always largest first; only per-file views follow the checkbox. The same
    // flag picks the wording of the title.
    const bool sorted = !perFile || m_largestFirst->isChecked();
    m_largestFirst->setEnabled(perFile);
    // For example, choice 3 shows entry 2 in each file. Both helpers return at most kBars bars,
    // with the number left out in more.
    m_bars = perFile ? fileBars(m_table, choice - 1, kBars, sorted) : entryTotalBars(m_table, kBars);

    QString title =
        perFile ? tr("\"%1\" in each file").arg(m_table.columnLabel(choice - 1)) : tr("Total of each entry");
    // With 50 bars shown and 12 left out, a sorted view's title ends ": the largest 50, and 12
    // more".
    if (m_bars.more > 0)
        title += (sorted ? tr(": the largest %1, and %2 more") : tr(": the first %1, and %2 more"))
                     .arg(m_bars.labels.size())
                     .arg(m_bars.more);
    else if (m_bars.labels.isEmpty())
        title += tr(": no counts");

    auto* chart = new QChart;
    chart->setTitle(title);
    // The title is derived from the window font: a 10-point font gives a bold 12.5-point title.
    QFont titleFont = font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    titleFont.setBold(true);
    chart->setTitleFont(titleFont);
    chart->legend()->hide();
    chart->setAnimationOptions(QChart::NoAnimation);

    // Horizontal bars read from the top, so the first bar is appended last.
    const QStringList labels = barLabels(m_bars.labels);
    auto* set = new QBarSet(perFile ? m_table.columnLabel(choice - 1) : tr("Total"));
    set->setLabelColor(palette().color(QPalette::WindowText));
    QStringList categories;
    std::uint64_t largest = 0;
    // Walking backwards also finds the largest value, which sets the range of the count axis.
    for (qsizetype i = labels.size() - 1; i >= 0; --i) {
        set->append(double(m_bars.values[std::size_t(i)]));
        categories << labels[i];
        largest = std::max(largest, m_bars.values[std::size_t(i)]);
    }
    auto* series = new QHorizontalBarSeries;
    series->append(set);
    series->setLabelsVisible(true);
    series->setLabelsPosition(QAbstractBarSeries::LabelsOutsideEnd);
    // Up to 15 significant digits, so a count such as 12345678 is labelled in full rather than
    // rounded to the default six digits.
    series->setLabelsPrecision(15);
    chart->addSeries(series);

    auto* names = new QBarCategoryAxis;
    names->append(categories);
    names->setTruncateLabels(false); // they are short enough already (kLabelLength)
    chart->addAxis(names, Qt::AlignLeft);
    series->attachAxis(names);
    auto* counts = new QValueAxis;
    counts->setLabelFormat(QStringLiteral("%.0f"));
    // Room beyond the longest bar for its label.
    counts->setRange(0, std::max(1.0, double(largest) * 1.12));
    // With a largest count of 100, the range is 0 to 112 before the ends are rounded to tidy tick
    // values. The floor of 1.0 keeps an empty or all-zero chart from having an empty range.
    counts->applyNiceNumbers();
    chart->addAxis(counts, Qt::AlignBottom);
    series->attachAxis(counts);

    // Read before setChart, because afterwards chart() returns the new chart.
    QChart* old = m_view->chart();
    m_view->setChart(chart);
    delete old; // the view lets go of its former chart without deleting it
    // Each bar gets a line of text plus 8 pixels, and 160 pixels go to the title and axis. For
    // example, 50 bars at a 16-pixel line need 50 × 24 + 160 = 1360 pixels, more than the
    // 760-pixel window, so the area scrolls.
    m_view->setMinimumHeight(int(labels.size()) * (fontMetrics().height() + 8) + 160);
}

QByteArray ResultsChartWindow::pngImage() const
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // grab renders the view at its present size, the height set by showChoice included, so the
    // image matches what the window shows.
    m_view->grab().save(&buffer, "PNG");
    return bytes;
}

QByteArray ResultsChartWindow::svgImage() const
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QSvgGenerator svg;
    svg.setOutputDevice(&buffer);
    svg.setSize(m_view->size());
    // A view box equal to the size makes one SVG unit one pixel of the view.
    svg.setViewBox(QRect(QPoint(0, 0), m_view->size()));
    svg.setTitle(m_view->chart()->title());
    QPainter painter(&svg);
    m_view->render(&painter);
    // Ending the painter finishes the SVG document before the bytes are returned.
    painter.end();
    return bytes;
}

void ResultsChartWindow::saveImage()
{
    Statements s(m_platform, moduleLocation("ResultsChart", "saveImage"));
    QString path;
    s.run(100, [&] {
        path = m_platform.saveFile(tr("Save Image"), {{tr("PNG Image (*.png)"), QStringLiteral("*.png")},
                                                      {tr("SVG Image (*.svg)"), QStringLiteral("*.svg")}});
    });
    // An empty path ends the save with nothing written.
    if (path.isEmpty())
        return;
    s.run(102, [&] {
        // The test ignores case: "chart.SVG" gets SVG, and every other name, one with no extension
        // included, gets PNG.
        const QByteArray image =
            path.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive) ? svgImage() : pngImage();
        // Events are processed while the write waits, so the window stays responsive. closing()
        // lets the write stop once this window or its owner is closing.
        writeOutputBytes(
            path, std::string_view(image.constData(), std::size_t(image.size())),
            [] { QApplication::processEvents(); }, [this] { return closing(); });
    });
}

} // namespace tallyfold
