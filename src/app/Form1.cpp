#include "app/Form1.h"

#include "app/Settings.h"
#include "common/AppTitle.h"
#include "common/ErrorReport.h"
#include "common/Failure.h"
#include "common/Paths.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QStyleFactory>
#include <QTimer>
#include <QVBoxLayout>
#include <QtEndian>

namespace tallyfold {
namespace {

const char* const kButtonCaptions[13] = {"Add All File(s) In Folder",
                                         "Start Counting",
                                         "Load Text Entries From File",
                                         "Add File(s)",
                                         "Clear List",
                                         "Add Text",
                                         "Save Results As Text File",
                                         "Clear Results",
                                         "Copy Results To Clipboard",
                                         "Load Sample/Example Data",
                                         "Clear List",
                                         "Load Sample/Example Data",
                                         "Save Results As Excel File"};

struct Place
{
    int left, top, width, height; // twips
};

// PushButton1 .. PushButton13
const Place kButtonPlaces[13] = {{4080, 2040, 3840, 405}, {8040, 1575, 7800, 405},  {4080, 4980, 3840, 405},
                                 {120, 2040, 3840, 405},  {120, 5490, 3840, 405},   {120, 4980, 3840, 405},
                                 {8040, 4470, 3840, 405}, {12000, 4980, 3840, 405}, {8040, 4980, 3840, 405},
                                 {4080, 5490, 3840, 405}, {120, 2550, 3840, 405},   {4080, 2550, 3840, 405},
                                 {12000, 4470, 3840, 405}};

const char* const kListTip =
    "Drag and drop files here. Double-click item to remove it. Move | line to right and "
    "out of window to reveal full names.";

// A .cur file keeps the hot spot where an icon keeps planes and bit count; Qt reads the picture
// but not the hot spot, so take it from the first directory entry.
std::optional<QCursor> loadCursorFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    QPixmap picture;
    if (!picture.loadFromData(bytes, "CUR") && !picture.loadFromData(bytes))
        return std::nullopt;
    const auto* head = reinterpret_cast<const uchar*>(bytes.constData());
    int hotX = -1, hotY = -1;
    if (bytes.size() >= 22 && qFromLittleEndian<quint16>(head + 2) == 2) {
        hotX = qFromLittleEndian<quint16>(head + 6 + 4);
        hotY = qFromLittleEndian<quint16>(head + 6 + 6);
    }
    return QCursor(picture, hotX, hotY);
}

// Where a control of the design stands, in twips relative to the client area at its original
// size.
const Place kListView1Place{120, 120, 7800, 1815};
const Place kListView2Place{120, 3075, 7800, 1815};
const Place kListView3Place{8040, 2100, 7800, 2265};
const Place kFrame1Place{8040, 45, 7800, 1400};
const Place kProgressBar1Place{8040, 5490, 7800, 405};
const Place kClientPlace{0, 0, 15960, 6030};

// The holders that let the window grow, in the same twips. The column splitter stands 120 from
// the client area's left and right edges, with a 120 gap between the columns; the list splitter
// in the left column holds a block for each input list with its four buttons, 120 apart.
const Place kColumnsPlace{120, 0, 15720, 6030};
const Place kFilesBlockPlace{120, 120, 7800, 2835};
const Place kEntriesBlockPlace{120, 3075, 7800, 2820};
const Place kRightColumnPlace{8040, 0, 7800, 6030};
constexpr int kGap = 120;

// A holder of controls that places them itself whenever its size changes. At its design size each
// control stands at its design place. One control grows with the holder (a list, or the column
// splitter); those below it keep their distance from the holder's bottom; a control as wide as
// the holder stays as wide, a half-width button takes its half of the width.
class Holder : public QWidget
{
public:
    Holder(QWidget* parent, Place design) : QWidget(parent), m_design(design)
    {
        setMinimumSize(px(design.width), px(design.height));
    }
    void add(QWidget* control, Place place, bool grows = false)
    {
        if (grows)
            m_grows = place;
        m_controls.push_back({control, place, grows});
        placeControl(m_controls.back());
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        for (const Control& c : m_controls)
            placeControl(c);
    }

private:
    struct Control
    {
        QWidget* widget;
        Place place;
        bool grows;
    };
    int px(int twips) const { return twipsToPixels(twips, logicalDpiX()); }
    void placeControl(const Control& c) const
    {
        const Place& p = c.place;
        const int dw = std::max(0, width() - px(m_design.width));
        const int dh = std::max(0, height() - px(m_design.height));
        int x = px(p.left - m_design.left), y = px(p.top - m_design.top);
        int w = px(p.width), h = px(p.height);
        if (c.grows) {
            w += dw;
            h += dh;
        } else {
            if (p.top >= m_grows.top + m_grows.height)
                y += dh;
            if (p.width == m_design.width) {
                w += dw;
            } else if (p.left == m_design.left) {
                w += dw / 2;
            } else {
                x += dw / 2;
                w += dw - dw / 2;
            }
        }
        c.widget->setGeometry(x, y, w, h);
    }

    Place m_design;
    Place m_grows{0, 0, 0, 0};
    std::vector<Control> m_controls;
};

} // namespace

Form1::Form1(Platform& platform, QString programFolder, QWidget* parent)
    : QMainWindow(parent), m_platform(platform), m_programFolder(std::move(programFolder))
{
    setObjectName(QStringLiteral("Form1"));
    m_layoutSave = new QTimer(this);
    m_layoutSave->setObjectName(QStringLiteral("layoutSave"));
    m_layoutSave->setSingleShot(true);
    m_layoutSave->setInterval(500);
    connect(m_layoutSave, &QTimer::timeout, this, &Form1::saveLayout);
    connect(this, &Form1::workReady, this, [this] {
        ++m_wakes;
        for (QEventLoop* wait : m_waits)
            wait->quit();
    });
    createControls();
    createMenus();
    createStatusBar();
    createContextMenus();
    setTabOrderByLayout();
    // The original size is the smallest, and the one the window opens at until the user
    // chooses another.
    resize(minimumSizeHint());
}

Form1::~Form1()
{
    stopWork();
}

void Form1::createControls()
{
    auto place = [this](QWidget* w, Place p) {
        w->setGeometry(twipsToPixels(p.left), twipsToPixels(p.top), twipsToPixels(p.width),
                       twipsToPixels(p.height));
    };

    auto* client = new Holder(this, kClientPlace);
    m_client = client;
    m_client->setObjectName(QStringLiteral("ClientArea"));
    setCentralWidget(m_client);
    m_columns = new QSplitter(Qt::Horizontal, m_client);
    m_columns->setObjectName(QStringLiteral("ColumnSplitter"));
    m_columns->setHandleWidth(twipsToPixels(kGap));
    m_columns->setChildrenCollapsible(false);
    client->add(m_columns, kColumnsPlace, true);
    // The left column: the list splitter, 120 below the top and 135 above the bottom.
    auto* leftColumn = new QWidget(m_columns);
    leftColumn->setMinimumWidth(twipsToPixels(kColumnsPlace.width - kRightColumnPlace.width - kGap));
    m_listSplit = new QSplitter(Qt::Vertical, leftColumn);
    m_listSplit->setObjectName(QStringLiteral("ListSplitter"));
    m_listSplit->setHandleWidth(twipsToPixels(kGap));
    m_listSplit->setChildrenCollapsible(false);
    auto* leftLayout = new QVBoxLayout(leftColumn);
    const int splitBottom = kEntriesBlockPlace.top + kEntriesBlockPlace.height;
    leftLayout->setContentsMargins(0, twipsToPixels(kFilesBlockPlace.top), 0,
                                   twipsToPixels(kClientPlace.height - splitBottom));
    leftLayout->addWidget(m_listSplit);
    auto* filesBlock = new Holder(m_listSplit, kFilesBlockPlace);
    auto* entriesBlock = new Holder(m_listSplit, kEntriesBlockPlace);
    auto* rightColumn = new Holder(m_columns, kRightColumnPlace);
    m_filesBlock = filesBlock;
    m_entriesBlock = entriesBlock;
    m_rightColumn = rightColumn;
    m_listSplit->setSizes({twipsToPixels(kFilesBlockPlace.height), twipsToPixels(kEntriesBlockPlace.height)});
    splitColumns();
    m_columns->installEventFilter(this);
    // Moves over these count as moves over the window's background.
    for (QWidget* w : {m_client, leftColumn, m_filesBlock, m_entriesBlock, m_rightColumn}) {
        w->setMouseTracking(true);
        w->installEventFilter(this);
    }
    connect(m_columns, &QSplitter::splitterMoved, this, [this] {
        m_columnsChosen = true;
        scheduleLayoutSave();
    });
    connect(m_listSplit, &QSplitter::splitterMoved, this, &Form1::scheduleLayoutSave);

    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);

    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(9);
    font.setBold(true);
    setFont(font);
    QFont buttonFont = font;
    buttonFont.setPointSizeF(11.25);

    auto makeList = [&](const char* name, bool checkBoxes, Holder* holder, Place p) {
        auto* list = new ListView(checkBoxes, holder);
        list->setObjectName(QLatin1String(name));
        list->setToolTip(QLatin1String(kListTip));
        list->setBaseWidth(twipsToPixels(p.width));
        list->viewport()->setMouseTracking(true);
        list->viewport()->installEventFilter(this);
        list->installEventFilter(this);
        list->header()->setMouseTracking(true);
        list->header()->installEventFilter(this);
        connect(list, &ListView::columnsResizedByUser, this, &Form1::scheduleLayoutSave);
        holder->add(list, p, true);
        return list;
    };
    ListView1 = makeList("ListView1", false, filesBlock, kListView1Place);
    ListView2 = makeList("ListView2", false, entriesBlock, kListView2Place);
    ListView3 = makeList("ListView3", true, rightColumn, kListView3Place);
    ListView3->header()->setSectionsClickable(true);
    connect(ListView3->header(), &QHeaderView::sectionClicked, this, &Form1::sortResultsBy);
    for (ListView* list : {ListView1, ListView2}) {
        list->setAcceptDrops(true);
        list->viewport()->setAcceptDrops(true);
    }

    for (int i = 0; i < 13; ++i) {
        // Each button stands with the list above it: in a block of the left column, or the right.
        const Place p = kButtonPlaces[i];
        Holder* holder = p.left >= kRightColumnPlace.left ? rightColumn
                         : p.top < kEntriesBlockPlace.top ? filesBlock
                                                          : entriesBlock;
        auto* button = new QPushButton(QLatin1String(kButtonCaptions[i]), holder);
        button->setObjectName(QStringLiteral("PushButton%1").arg(i + 1));
        button->setFont(buttonFont);
        button->setMouseTracking(true);
        button->installEventFilter(this);
        holder->add(button, p);
        PushButtons[size_t(i)] = button;
    }
    const std::array<void (Form1::*)(), 13> clicks = {
        &Form1::PushButton1_Click,  &Form1::PushButton2_Click,  &Form1::PushButton3_Click,
        &Form1::PushButton4_Click,  &Form1::PushButton5_Click,  &Form1::PushButton6_Click,
        &Form1::PushButton7_Click,  &Form1::PushButton8_Click,  &Form1::PushButton9_Click,
        &Form1::PushButton10_Click, &Form1::PushButton11_Click, &Form1::PushButton12_Click,
        &Form1::PushButton13_Click};
    for (size_t i = 0; i < clicks.size(); ++i)
        connect(PushButtons[i], &QPushButton::clicked, this, i == 1 ? &Form1::startOrStop : clicks[i]);

    Frame1 = new QGroupBox(QStringLiteral("Count Option"), rightColumn);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    rightColumn->add(Frame1, kFrame1Place);
    Frame1->setMouseTracking(true);
    Frame1->installEventFilter(this);
    Option1 = new QRadioButton(QStringLiteral("Give one count for all files"), Frame1);
    Option1->setObjectName(QStringLiteral("Option1"));
    place(Option1, {240, 300, 3735, 255});
    Option2 = new QRadioButton(QStringLiteral("Give separate counts for each file"), Frame1);
    Option2->setObjectName(QStringLiteral("Option2"));
    place(Option2, {240, 650, 3735, 255});
    Check1 = new QCheckBox(QStringLiteral("Include filename next to results"), Frame1);
    Check1->setObjectName(QStringLiteral("Check1"));
    place(Check1, {480, 1000, 3255, 255});
    for (QWidget* w : {static_cast<QWidget*>(Frame1), static_cast<QWidget*>(Option1),
                       static_cast<QWidget*>(Option2), static_cast<QWidget*>(Check1)})
        w->setPalette(white);
    Frame1->setAutoFillBackground(true);
    connect(Option1, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            Option1_Click();
    });
    connect(Option2, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            Option2_Click();
    });
    connect(Check1, &QCheckBox::stateChanged, this, &Form1::Check1_Click);

    ProgressBar1 = new QProgressBar(rightColumn);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(true);
    ProgressBar1->setAlignment(Qt::AlignCenter);
    rightColumn->add(ProgressBar1, kProgressBar1Place);
    setCaption(idleProgressCaption());

    setMouseTracking(true);
}

void Form1::Form_Load()
{
    Statements s(m_platform, formLocation("Form_Load"));
    s.run(100, [&] { ApplySkin(); });
    const QString cursorFile = m_programFolder + QStringLiteral("/HAND-M.CUR");
    bool hasCursorFile = false;
    s.run(104, [&] { hasCursorFile = FileExists(cursorFile); });
    if (hasCursorFile) {
        s.run(106, [&] {
            m_handCursor = loadCursorFile(cursorFile);
            if (!m_handCursor)
                throw Failure(QStringLiteral("Invalid picture"));
        });
    }
    s.run(108, [&] {
        setWindowTitle(QString::fromLatin1(kProductTitle));
        setWindowIcon(QIcon(QStringLiteral(":/tallyfold/tallyfold.png")));
        SetApplicationTitle();
    });
    s.run(110, [&] {
        if (Settings::read(Settings::Key::Snapshot).isEmpty())
            RecordSampleFiles();
    });
    s.run(128, [&] { ListView1->items().addColumnHeader(QStringLiteral("Search Within These Files")); });
    s.run(130, [&] { ListView1->items().setColumnHeaderWidth(1, 7000); });
    s.run(132, [&] { ListView2->items().addColumnHeader(QStringLiteral("Text To Count")); });
    s.run(134, [&] { ListView2->items().setColumnHeaderWidth(1, 7000); });
    s.run(136, [&] { ListView3->items().addColumnHeader(QStringLiteral("Results")); });
    s.run(138, [&] { ListView3->items().addColumnHeader(QStringLiteral("Count")); });
    s.run(140, [&] { ListView3->items().setColumnHeaderWidth(1, 6000); });
    s.run(142, [&] { ListView3->items().setColumnHeaderWidth(2, 1000); });
    s.run(144, [&] {
        const int state = Settings::toInteger(Settings::read(Settings::Key::Check1));
        if (state < 0 || state > 2)
            throw Failure(QStringLiteral("Invalid property value"));
        Check1->setCheckState(state == 0 ? Qt::Unchecked : state == 1 ? Qt::Checked : Qt::PartiallyChecked);
    });
    s.run(146, [&] { setOptionValue(Option1, Settings::toTruth(Settings::read(Settings::Key::Option1))); });
    s.run(148, [&] { setOptionValue(Option2, Settings::toTruth(Settings::read(Settings::Key::Option2))); });
    bool oneCount = false;
    s.run(150, [&] { oneCount = Option1->isChecked(); });
    if (oneCount)
        s.run(152, [&] { Check1->setEnabled(false); });
    else
        s.run(154, [&] { Check1->setEnabled(true); });
    // The size, splits and column widths the user left, over the design's.
    restoreLayout();
}

void Form1::setOptionValue(QRadioButton* option, bool value)
{
    if (value || !option->isChecked()) {
        option->setChecked(value);
        return;
    }
    // An exclusive button cannot be cleared by itself; clearing it must not select the other.
    option->setAutoExclusive(false);
    option->setChecked(false);
    option->setAutoExclusive(true);
}

void Form1::ApplySkin()
{
    if (!QFile::exists(m_programFolder + QStringLiteral("/x/o.cjs")))
        return;
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    const QColor face = QApplication::palette().color(QPalette::Button);
    for (QWidget* w :
         {static_cast<QWidget*>(this), static_cast<QWidget*>(Frame1), static_cast<QWidget*>(Option1),
          static_cast<QWidget*>(Option2), static_cast<QWidget*>(Check1)}) {
        QPalette p = w->palette();
        p.setColor(QPalette::Window, face);
        w->setPalette(p);
    }
}

// The option and check-box handlers trap their failures like the commands (numbered from 100 in
// steps of 2): a failed write must not end the program.
void Form1::storeOptions(Statements& s)
{
    s.run(100, [&] { Settings::write(Settings::Key::Option1, Settings::fromTruth(Option1->isChecked())); });
    s.run(102, [&] { Settings::write(Settings::Key::Option2, Settings::fromTruth(Option2->isChecked())); });
}

void Form1::Option1_Click()
{
    Statements s(m_platform, formLocation("Option1_Click"));
    storeOptions(s);
    s.run(104, [&] { Check1->setEnabled(false); });
}

void Form1::Option2_Click()
{
    Statements s(m_platform, formLocation("Option2_Click"));
    storeOptions(s);
    s.run(104, [&] { Check1->setEnabled(true); });
}

void Form1::Check1_Click()
{
    Statements s(m_platform, formLocation("Check1_Click"));
    // Stored as 0 clear, 1 ticked (2 greyed), not as Qt's own numbering.
    const Qt::CheckState state = Check1->checkState();
    s.run(100, [&] {
        Settings::write(Settings::Key::Check1, QString::number(state == Qt::Unchecked ? 0
                                                               : state == Qt::Checked ? 1
                                                                                      : 2));
    });
}

void Form1::setMousePointer(int value)
{
    m_pointer = value;
    if (value == BusyPointer)
        setCursor(Qt::WaitCursor);
    else if (value == HandPointer && m_handCursor)
        setCursor(*m_handCursor);
    else
        setCursor(Qt::ArrowCursor);
}

void Form1::defaultPointerRule()
{
    if (m_pointer != BusyPointer && m_pointer != DefaultPointer)
        setMousePointer(DefaultPointer);
}

void Form1::handPointerRule()
{
    if (m_pointer != BusyPointer && m_pointer != HandPointer)
        setMousePointer(HandPointer);
}

void Form1::splitColumns()
{
    // Until the user moves the split, the results column takes three fifths of the room beyond
    // the original width, the input lists two.
    const int left = twipsToPixels(kColumnsPlace.width - kRightColumnPlace.width - kGap);
    const int right = twipsToPixels(kRightColumnPlace.width);
    const int extra = std::max(0, m_columns->width() - m_columns->handleWidth() - left - right);
    m_columns->setSizes({left + extra * 2 / 5, right + extra - extra * 2 / 5});
}

bool Form1::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_columns && event->type() == QEvent::Resize && !m_columnsChosen)
        splitColumns();
    bool aList = false;
    for (ListView* list : {ListView1, ListView2, ListView3}) {
        if (!list || (watched != list && watched != list->viewport() && watched != list->header()))
            continue;
        aList = true;
        if (listEvent(list, watched, event))
            return true;
    }
    if (event->type() == QEvent::MouseMove) {
        if (qobject_cast<QPushButton*>(watched)) {
            handPointerRule();
        } else if (aList) {
            defaultPointerRule(); // a list, its rows or its header
        } else if (auto* w = qobject_cast<QWidget*>(watched)) {
            // The frame or the window's background (the holders of the controls). A move over an
            // option button or the check box reaches the frame when they ignore it; those have
            // no pointer rule, so only the frame's or the background's own area counts.
            if (!w->childAt(static_cast<QMouseEvent*>(event)->position().toPoint()))
                defaultPointerRule();
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void Form1::closeEvent(QCloseEvent* event)
{
    // Closing ends the program at once: stop the workers and leave every event loop, nested
    // ones included, without asking anything. A layout change not yet written is written now.
    m_closing = true;
    stopWork();
    if (m_layoutSave->isActive())
        saveLayout();
    event->accept();
    QCoreApplication::exit(0);
}

void Form1::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    scheduleLayoutSave();
}

void Form1::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    scheduleLayoutSave();
}

void Form1::setPosition(double position)
{
    m_progressPosition = position;
    ProgressBar1->setValue(qBound(0, qRound(position), 100)); // a little over 100 shows as full
}

void Form1::setCaption(const QString& caption)
{
    m_progressCaption = caption;
    // The bar expands %p, %v and %m in its format; a file name may hold any of them.
    QString format = caption;
    ProgressBar1->setFormat(format.replace(QLatin1Char('%'), QStringLiteral("%%")));
}

void Form1::processEvents()
{
    QCoreApplication::processEvents();
}

} // namespace tallyfold
