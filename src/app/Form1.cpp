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
#include <QStyleFactory>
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

} // namespace

Form1::Form1(Platform& platform, QString programFolder, QWidget* parent)
    : QWidget(parent), m_platform(platform), m_programFolder(std::move(programFolder))
{
    setObjectName(QStringLiteral("Form1"));
    createControls();
}

Form1::~Form1()
{
    stopWorkers();
}

void Form1::stopWorkers()
{
    if (m_stopCount)
        m_stopCount();
    if (m_stopScan)
        m_stopScan();
}

void Form1::createControls()
{
    auto place = [this](QWidget* w, Place p) {
        w->setGeometry(twipsToPixels(p.left), twipsToPixels(p.top), twipsToPixels(p.width),
                       twipsToPixels(p.height));
    };
    setFixedSize(twipsToPixels(15960), twipsToPixels(6030));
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

    auto makeList = [&](const char* name, bool checkBoxes, Place p) {
        auto* list = new ListView(checkBoxes, this);
        list->setObjectName(QLatin1String(name));
        list->setToolTip(QLatin1String(kListTip));
        place(list, p);
        list->viewport()->setMouseTracking(true);
        list->viewport()->installEventFilter(this);
        list->header()->setMouseTracking(true);
        list->header()->installEventFilter(this);
        return list;
    };
    ListView1 = makeList("ListView1", false, {120, 120, 7800, 1815});
    ListView2 = makeList("ListView2", false, {120, 3075, 7800, 1815});
    ListView3 = makeList("ListView3", true, {8040, 2100, 7800, 2265});

    for (int i = 0; i < 13; ++i) {
        auto* button = new QPushButton(QLatin1String(kButtonCaptions[i]), this);
        button->setObjectName(QStringLiteral("PushButton%1").arg(i + 1));
        button->setFont(buttonFont);
        button->setMouseTracking(true);
        button->installEventFilter(this);
        place(button, kButtonPlaces[i]);
        PushButtons[size_t(i)] = button;
    }
    const std::array<void (Form1::*)(), 13> clicks = {
        &Form1::PushButton1_Click,  &Form1::PushButton2_Click,  &Form1::PushButton3_Click,
        &Form1::PushButton4_Click,  &Form1::PushButton5_Click,  &Form1::PushButton6_Click,
        &Form1::PushButton7_Click,  &Form1::PushButton8_Click,  &Form1::PushButton9_Click,
        &Form1::PushButton10_Click, &Form1::PushButton11_Click, &Form1::PushButton12_Click,
        &Form1::PushButton13_Click};
    for (size_t i = 0; i < clicks.size(); ++i)
        connect(PushButtons[i], &QPushButton::clicked, this, clicks[i]);

    Frame1 = new QGroupBox(QStringLiteral("Count Option"), this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    place(Frame1, {8040, 45, 7800, 1400});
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

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(true);
    ProgressBar1->setAlignment(Qt::AlignCenter);
    setCaption(idleProgressCaption());
    place(ProgressBar1, {8040, 5490, 7800, 405});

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

bool Form1::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseMove) {
        if (qobject_cast<QPushButton*>(watched)) {
            handPointerRule();
        } else if (watched == Frame1) {
            // A move over an option button or the check box reaches the frame when they ignore
            // it; those controls have no pointer rule, so only the frame's own area counts.
            if (!Frame1->childAt(static_cast<QMouseEvent*>(event)->position().toPoint()))
                defaultPointerRule();
        } else {
            defaultPointerRule(); // a list or its header
        }
    }
    return QWidget::eventFilter(watched, event);
}

void Form1::mouseMoveEvent(QMouseEvent* event)
{
    // Moves that controls ignore travel up to the window; only its own background counts.
    if (!childAt(event->position().toPoint()))
        defaultPointerRule();
    QWidget::mouseMoveEvent(event);
}

void Form1::closeEvent(QCloseEvent* event)
{
    // Closing ends the program at once: stop the workers and leave every event loop, nested
    // ones included, without asking anything.
    m_closing = true;
    stopWorkers();
    event->accept();
    QCoreApplication::exit(0);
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

bool Form1::waitFor(const std::function<bool()>& ready)
{
    while (!m_closing && !ready()) {
        QEventLoop loop;
        connect(this, &Form1::workReady, &loop, &QEventLoop::quit);
        if (ready() || m_closing)
            break;
        loop.exec();
    }
    return !m_closing;
}

} // namespace tallyfold
