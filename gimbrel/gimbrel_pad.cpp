/*
 * Builds the PTZ joystick pad: a black widget with three tab buttons, a caption, and three pages
 * placed at fixed pixel positions. The pad owns the PTZ engine, which is made in its constructor.
 * Every page button reports its id to the pad's OnButtonPressed and OnButtonReleased. A press
 * starts an engine action, and a release stops the actions that run while held. CJSBall turns the
 * pointer's offset from the ball's centre into pan and tilt speeds, sends moves on press and drag,
 * and sends the four stops on release or once it counts a leave. The preset and tour lists are
 * sized from the engine's maximum indices.
 */
#include "gimbrel/gimbrel_pad.h"

#include "common/lumo_deb.h"
#include "gimbrel/gimbrel_lib.h"
#include "platform/com/com.h"

#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include <cstdio>

namespace gimbrel {

namespace {

constexpr int kTabWidth = 70;
constexpr int kTabHeight = 24;
constexpr int kPageLeft = 5;
constexpr int kPageTop = 66;
// Page size: 217-10 = 207 wide and 380-66-10 = 304 high.
constexpr int kPageWidth = kGimbrelPadWidth - 2 * kPageLeft;
constexpr int kPageHeight = kGimbrelPadHeight - kPageTop - 10;
constexpr int kButtonHeight = 24;

// These two arrays run in parallel with m_tabs and m_pages: index i is the tab named
// kPageNames[i], with id kTabIds[i].
const char* const kPageNames[] = {"General", "Presets", "Lens"};
constexpr int kTabIds[] = {kTabGeneral, kTabPresets, kTabLens};

QLabel* label(const QString& text, QWidget* parent, int x, int y, int width = 80) {
    auto* l = new QLabel(text, parent);
    l->setGeometry(x, y, width, 20);
    return l;
}

QLineEdit* numericEdit(const QString& text, QWidget* parent, int x, int y) {
    auto* edit = new QLineEdit(text, parent);
    // The validator allows digits only, including empty text, so numberOfDigits still has to
    // reject "".
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edit));
    edit->setGeometry(x, y, 44, 22);
    return edit;
}

}  // namespace

// Returns the decimal value, or -1. Examples: "12" gives 12, "" gives -1, "40000" gives -1 because
// it exceeds 32767, and "123456" gives -1 on length. The five-digit cap keeps value at or below
// 99999, so it cannot overflow and any accepted value fits a SHORT.
int numberOfDigits(const QString& text) {
    if (text.isEmpty() || text.size() > 5) return -1;
    int value = 0;
    for (QChar c : text) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c.unicode() - '0');
    }
    return value <= 32767 ? value : -1;
}

// ---- the joystick ball ---------------------------------------------------------

CJSBall::CJSBall(CMainGimbrel* pad, QWidget* parent) : QWidget(parent), m_pad(pad) {
    setObjectName("ball");
    // The ball's constants are relative to the pad, and the ball lives on a page placed at (5,
    // 66), so it lands at (39, 54) on the page.
    setGeometry(kGimbrelBallLeft - kPageLeft, kGimbrelBallTop - kPageTop, kGimbrelBallSize, kGimbrelBallSize);
    // With the elliptic mask, presses outside the circle never reach the ball, and mouseMoveEvent
    // uses it to tell when the pointer is off the ball.
    setMask(QRegion(0, 0, kGimbrelBallSize, kGimbrelBallSize, QRegion::Ellipse));
    setCursor(Qt::OpenHandCursor);
    m_pressTimer.setSingleShot(true);
    m_pressTimer.setTimerType(Qt::PreciseTimer);
    // After 500 ms of a press, leaving the ball counts as a release.
    m_pressTimer.setInterval(500);
    QObject::connect(&m_pressTimer, &QTimer::timeout, this, [this] { pressTimeUp(); });
}

// Size and centre are cached from the mask's bounding box on first use; for the 120-pixel ball the
// centre is (60, 60). An empty mask returns false, so no move is sent.
bool CJSBall::takeGeometry() {
    if (m_geometryKnown) return true;
    const QRect box = mask().boundingRect();
    if (box.isEmpty()) return false;
    m_width = box.width();
    m_height = box.height();
    m_centreX = m_width / 2;
    m_centreY = m_height / 2;
    m_geometryKnown = true;
    return true;
}

void CJSBall::move(Nudge nudge) {
    Izo_Tiltwork* engine = m_pad != nullptr ? m_pad->Engine() : nullptr;
    // A last position of 0 on either axis sends no move, including a real press on column 0 or row
    // 0.
    if (engine == nullptr || !takeGeometry() || m_lastX == 0 || m_lastY == 0) return;
    int dx = m_lastX - m_centreX;
    // Screen y grows downward, so dy is positive above the centre, meaning up.
    int dy = m_centreY - m_lastY;
    // A 10-pixel dead zone around the centre sends no move on that axis.
    if (std::abs(dx) < 10) dx = 0;
    if (std::abs(dy) < 10) dy = 0;
    // Speed grows linearly with distance from the centre: dx 30 on a width of 120 gives 30*2/120 =
    // half of m_maxSpeed, and the rim gives the full speed.
    const int speedX = static_cast<int>(std::abs(dx) * 2.0 / m_width * m_maxSpeed);
    const int speedY = static_cast<int>(std::abs(dy) * 2.0 / m_height * m_maxSpeed);
    LUMO_TRACE(3, "[I] X_VirtPos = %d", dx);
    LUMO_TRACE(3, "[I] Y_VirtPos = %d", dy);
    LUMO_TRACE(3, "[I] X_VirtSpeed = %d", speedX);
    LUMO_TRACE(3, "[I] Y_VirtSpeed = %d", speedY);
    // Each axis is sent on its own, so a diagonal offset moves both pan and tilt.
    if (dx < 0) {
        LUMO_TRACE(3, "CJSBall::OnTimer Move Left with Speed %d ", speedX);
        engine->MoveLeft(1, static_cast<SHORT>(speedX));
        // A nudge stops right after it starts, which makes a short step.
        if (nudge == Nudge::On) engine->MoveLeft(0, 0);
    } else if (dx > 0) {
        LUMO_TRACE(3, "CJSBall::OnTimer Move Right with Speed %d ", speedX);
        engine->MoveRight(1, static_cast<SHORT>(speedX));
        if (nudge == Nudge::On) engine->MoveRight(0, 0);
    }
    if (dy > 0) {
        engine->MoveUp(1, static_cast<SHORT>(speedY));
        if (nudge == Nudge::On) engine->MoveUp(0, 0);
    } else if (dy < 0) {
        engine->MoveDown(1, static_cast<SHORT>(speedY));
        if (nudge == Nudge::On) engine->MoveDown(0, 0);
    }
}

// All four directions are stopped, whichever of them are moving.
void CJSBall::stopAll() {
    Izo_Tiltwork* engine = m_pad != nullptr ? m_pad->Engine() : nullptr;
    if (engine == nullptr) return;
    engine->MoveUp(0, 0);
    engine->MoveDown(0, 0);
    engine->MoveLeft(0, 0);
    engine->MoveRight(0, 0);
}

void CJSBall::mousePressEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    // The right button gives one nudge toward that point, with no drag and no timer.
    if (event->button() == Qt::RightButton) {
        m_lastX = at.x();
        m_lastY = at.y();
        move(Nudge::On);
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    LUMO_TRACE(3, "CJSBall::OnLButtonDown Time is %d", static_cast<int>(QDateTime::currentMSecsSinceEpoch() & 0x7FFFFFFF));
    m_lastX = at.x();
    m_lastY = at.y();
    // Shift with the left button nudges first, but the drag still goes on.
    move((event->modifiers() & Qt::ShiftModifier) ? Nudge::On : Nudge::Off);
    m_dragging = true;
    // The leave flags are reset for each press, and the timer re-arms the leave after 500 ms.
    m_leaveArmed = false;
    m_pointerOff = false;
    m_pressTimer.start();
    setCursor(Qt::ClosedHandCursor);
}

void CJSBall::mouseMoveEvent(QMouseEvent* event) {
    if (!m_dragging) return;
    const QPoint at = event->position().toPoint();
    // The ball holds the pointer while its button is down, so a drag off
    // the ball still comes here: off the ball is no place on it to steer by.
    m_pointerOff = !mask().contains(at);
    if (m_pointerOff) {
        // Before the timer runs out, moving off the ball only stops sending moves, and the last
        // move keeps going.
        if (m_leaveArmed) leave();
        return;
    }
    m_lastX = at.x();
    m_lastY = at.y();
    move(Nudge::Off);
}

void CJSBall::pressTimeUp() {
    m_leaveArmed = true;
    // If the pointer was already off the ball when the timer runs out, the release happens now.
    if (m_dragging && m_pointerOff) leave();
}

void CJSBall::leave() {
    // Leaving counts as a release: the four stops, once per press.
    m_leaveArmed = false;
    m_dragging = false;
    stopAll();
    setCursor(Qt::OpenHandCursor);
}

void CJSBall::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    LUMO_TRACE(3, "CJSBall::OnLButtonUp Time is %d", static_cast<int>(QDateTime::currentMSecsSinceEpoch() & 0x7FFFFFFF));
    // The timer is stopped so it cannot arm a leave after the release.
    m_pressTimer.stop();
    stopAll();
    m_dragging = false;
    setCursor(Qt::OpenHandCursor);
    LUMO_TRACE(3, "[I] 4 Stop messages sent");
}

void CJSBall::leaveEvent(QEvent*) {
    // Leaving counts as a release once the press's timer has run out.
    if (m_leaveArmed) leave();
}

void CJSBall::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The light centre is placed up and to the left (40% across, 35% down) to shade the ball as a
    // sphere.
    QRadialGradient shade(QPointF(width() * 0.4, height() * 0.35), width() * 0.6);
    shade.setColorAt(0, QColor(230, 230, 220));
    shade.setColorAt(1, QColor(60, 70, 90));
    painter.setBrush(shade);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(rect());
}

// ---- the pages -------------------------------------------------------------------

CPageView::CPageView(Kind kind, CMainGimbrel* pad, QWidget* parent) : QWidget(parent), m_kind(kind), m_pad(pad) {
    setGeometry(kPageLeft, kPageTop, kPageWidth, kPageHeight);
    switch (kind) {
    case Kind::General: {
        addButton(kZoomOut, "Wide", 9, 12);
        label("Zoom", this, 9 + 50, 14, 50)->setAlignment(Qt::AlignCenter);
        addButton(kZoomIn, "Tele", 9 + 106, 12);
        m_ball = new CJSBall(pad, this);
        // The ball's bottom is 54+120-1 = 173, so the preset rows start at y = 198.
        const int below = m_ball->geometry().bottom() + 25;
        label("Presets", this, 9, below + 6);
        addButton(kProgramPresetButton, "Set", 9, below + 30);
        label("Preset N0.  ", this, 60, below + 32);
        m_presetEdit = numericEdit("1", this, 140, below + 31);
        for (int i = 0; i < 4; ++i) {
            // Quick presets 1 to 4 sit at x = 9, 57, 105 and 153 on the bottom row, y = 304-24-4 =
            // 276.
            addButton(kQuickPreset1 + i, QString::number(i + 1), 9 + i * 48, kPageHeight - kButtonHeight - 4);
        }
        break;
    }
    case Kind::PresetsAndTours: {
        label("Preset", this, 9, 14);
        label("Tour", this, 110, 14);
        m_presets = new QListWidget(this);
        // The lists and their Go and Run buttons stand above the separator
        // line, Begin, Add, End and the dwell below it.
        const int lower = kPageHeight - 105;
        const int goRow = lower - 6 - kButtonHeight;
        const int listHeight = goRow - 6 - 36;
        m_presets->setObjectName("presets");
        m_presets->setGeometry(9, 36, 92, listHeight);
        m_tours = new QListWidget(this);
        m_tours->setObjectName("tours");
        m_tours->setGeometry(110, 36, 92, listHeight);
        const QString colours = "QListWidget { background: rgb(3,48,115); color: rgb(239,240,222); }"
                                "QListWidget::item:selected { background: rgb(252,207,140); color: rgb(5,5,5); }";
        m_presets->setStyleSheet(colours);
        m_tours->setStyleSheet(colours);
        addButton(kGoToPreset, "Go", 9, goRow);
        addButton(kRunTour, "Run", 110, goRow);
        addButton(kBeginTour, "Begin", 9, lower + 10);
        // Add stays disabled until Begin starts programming a tour.
        addButton(kAddToTour, "Add", 58, lower + 10)->setEnabled(false);
        addButton(kEndTour, "End", 107, lower + 10);
        m_dwellEdit = numericEdit("10", this, 9, lower + 44);
        label("Seconds", this, 58, lower + 45);
        // Filled at construction; the list sizes fall back to the defaults unless the engine
        // reports its maximum indices.
        FillLists();
        break;
    }
    case Kind::LensAndAuxiliaries: {
        label("Focus", this, 9, 14);
        addButton(kFocusNear, "Near", 9, 36);
        addButton(kFocusFar, "Far", 58, 36);
        addButton(kAutoFocus, "Auto", 107, 36);
        label("Iris", this, 9, 70);
        addButton(kIrisOpen, "Open", 9, 92);
        addButton(kIrisClose, "Close", 58, 92);
        addButton(kAutoIris, "Auto", 107, 92);
        label("Auxiliaries", this, 9, 126);
        addButton(kWash, "Wash", 9, 148);
        addButton(kWipe, "Wipe", 58, 148);
        addButton(kTurn180, "180", 107, 148);
        QPushButton* lamps = addButton(kLamps, "Lamps", 156, 148);
        lamps->setCheckable(true);
        break;
    }
    }
}

QPushButton* CPageView::addButton(int id, const QString& text, int x, int y, int width) {
    auto* button = new QPushButton(text, this);
    // The id is stored as the object name, which is how Button finds the button again.
    button->setObjectName(QString::number(id));
    button->setGeometry(x, y, width, kButtonHeight);
    if (id == kLamps) {
        // A toggle: on when it latches, off when it is let go.
        QObject::connect(button, &QPushButton::toggled, this, [this](bool on) {
            if (on) {
                m_pad->OnButtonPressed(kLamps);
            } else {
                m_pad->OnButtonReleased(kLamps);
            }
        });
    } else {
        QObject::connect(button, &QPushButton::pressed, this, [this, id] { m_pad->OnButtonPressed(id); });
        QObject::connect(button, &QPushButton::released, this, [this, id] { m_pad->OnButtonReleased(id); });
    }
    return button;
}

QPushButton* CPageView::Button(int id) const { return findChild<QPushButton*>(QString::number(id)); }

int CPageView::PresetToProgram() const { return m_presetEdit != nullptr ? numberOfDigits(m_presetEdit->text()) : -1; }
// currentRow is -1 with no selection, so these give 0 then; -1 means the page has no list.
int CPageView::SelectedPreset() const { return m_presets != nullptr ? m_presets->currentRow() + 1 : -1; }
int CPageView::SelectedTour() const { return m_tours != nullptr ? m_tours->currentRow() + 1 : -1; }
int CPageView::Dwell() const { return m_dwellEdit != nullptr ? numberOfDigits(m_dwellEdit->text()) : -1; }

void CPageView::FillLists() {
    if (m_presets == nullptr) return;
    SHORT presets = 0, tours = 0;
    if (Izo_Tiltwork* engine = m_pad != nullptr ? m_pad->Engine() : nullptr) {
        engine->GetMaxPresetIdx(&presets);
        engine->GetMaxTourIdx(&tours);
    }
    // With no engine, or a count of zero or less, the lists hold 127 presets and 8 tours.
    if (presets <= 0) presets = 127;
    if (tours <= 0) tours = 8;
    m_presets->clear();
    m_tours->clear();
    char text[64];
    // A single loop fills both lists, so tours are capped at the preset count; for example, 16
    // presets and 32 tours list 16 tours.
    for (int i = 1; i <= presets; ++i) {
        // "%.3d" pads to three digits, as in "Preset 007".
        std::snprintf(text, sizeof text, "%s %.3d", "Preset", i);
        m_presets->addItem(text);
        if (i <= tours) {
            std::snprintf(text, sizeof text, "%s %.3d", "Tour", i);
            m_tours->addItem(text);
        }
    }
    m_presets->setCurrentRow(0);
    m_tours->setCurrentRow(0);
}

// ---- the pad ---------------------------------------------------------------------

CMainGimbrel::CMainGimbrel(QWidget* parent) : QWidget(parent) {
    setObjectName("gimbrelPad");
    setGeometry(0, 0, kGimbrelPadWidth, kGimbrelPadHeight);
    setAutoFillBackground(true);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    black.setColor(QPalette::WindowText, QColor(230, 230, 220));
    setPalette(black);
    // If the engine cannot be created, m_engine stays empty and every engine button does nothing,
    // though the tabs still switch pages.
    if (FAILED(platform::com::createInstance(CLSID_zo_Tiltwork, m_engine)) || !m_engine) {
        m_engine.reset();
        LUMO_TRACE(1, "CMainGimbrel: the PTZ engine could not be created");
    } else {
        m_engine->InitPtz();
        // The engine's virtual speed range matches the maximum speed given to the ball below.
        m_engine->SetVirtSpeedRange(static_cast<SHORT>(m_minSpeed), static_cast<SHORT>(m_speed));
    }
    for (int i = 0; i < 3; ++i) {
        auto* tab = new QPushButton(kPageNames[i], this);
        tab->setObjectName(QString::number(kTabIds[i]));
        tab->setCheckable(true);
        tab->setGeometry(2 + i * kTabWidth, 2, kTabWidth, kTabHeight);
        const int id = kTabIds[i];
        QObject::connect(tab, &QPushButton::clicked, this, [this, id] { ShowPage(id); });
        m_tabs[std::size_t(i)] = tab;
    }
    m_caption = new QLabel("No Camera", this);
    m_caption->setObjectName("caption");
    // The caption sits under the tabs, at y = 2+24+10 = 36.
    m_caption->setGeometry(5, 2 + kTabHeight + 10, kGimbrelPadWidth - 10, 20);
    QFont font("Verdana", 10);
    font.setBold(true);
    m_caption->setFont(font);
    // Pages are made in kTabIds order; index 1 is the presets page, which the control and
    // OnButtonPressed reach directly.
    m_pages[0] = new CPageView(CPageView::Kind::General, this, this);
    m_pages[1] = new CPageView(CPageView::Kind::PresetsAndTours, this, this);
    m_pages[2] = new CPageView(CPageView::Kind::LensAndAuxiliaries, this, this);
    m_pages[0]->Ball()->SetMaxSpeed(m_speed, m_minSpeed);
    ShowPage(kTabGeneral);
    setMask(QRegion(0, 0, kGimbrelPadWidth, kGimbrelPadHeight));
}

CMainGimbrel::~CMainGimbrel() = default;

void CMainGimbrel::SetCaption(const QString& text, const QString& toolTip) {
    m_caption->setText(text);
    m_caption->setToolTip(toolTip);
}
QString CMainGimbrel::Caption() const { return m_caption->text(); }
QString CMainGimbrel::CaptionToolTip() const { return m_caption->toolTip(); }

QPushButton* CMainGimbrel::Tab(int id) const {
    for (QPushButton* tab : m_tabs) {
        if (tab->objectName() == QString::number(id)) return tab;
    }
    return nullptr;
}

int CMainGimbrel::CurrentPage() const {
    for (int i = 0; i < 3; ++i) {
        // Returns the first page that is visible, or not explicitly hidden; after ShowPage only
        // the chosen page is unhidden.
        if (m_pages[std::size_t(i)]->isVisible() || !m_pages[std::size_t(i)]->isHidden()) return i;
    }
    return -1;
}

// An id that is no tab hides every page and unchecks every tab.
void CMainGimbrel::ShowPage(int tabId) {
    for (int i = 0; i < 3; ++i) {
        const bool chosen = kTabIds[i] == tabId;
        m_pages[std::size_t(i)]->setVisible(chosen);
        m_tabs[std::size_t(i)]->setChecked(chosen);
    }
}

void CMainGimbrel::programPreset() {
    const int preset = m_pages[0]->PresetToProgram();
    // A preset number that is not a number programs nothing (it would have
    // programmed the protocol's first preset).
    if (preset < 0) return;
    SHORT count = -1;
    // Only programs when the engine writes a count of 0 or more over the initial -1.
    m_engine->GetMaxPresetIdx(&count);
    if (count >= 0) m_engine->ProgramPreset(static_cast<SHORT>(preset));
}

void CMainGimbrel::OnButtonPressed(int id) {
    // Tab ids are handled before the engine check, so pages switch even without an engine.
    if (id == kTabGeneral || id == kTabPresets || id == kTabLens) {
        ShowPage(id);
        return;
    }
    if (!m_engine) return;
    // Zoom, focus, iris and tour dwell use half the speed; wash, wipe and the 180° turn use the
    // full speed.
    const SHORT half = static_cast<SHORT>(m_speed / 2);
    const SHORT full = static_cast<SHORT>(m_speed);
    CPageView* tours = m_pages[1];
    switch (id) {
    case kZoomIn: m_engine->SetZoomIn(1, half); break;
    case kZoomOut: m_engine->SetZoomOut(1, half); break;
    case kProgramPresetButton: programPreset(); break;
    case kGoToPreset:
        if (tours->SelectedPreset() >= 0) m_engine->MoveToPreset(static_cast<SHORT>(tours->SelectedPreset()));
        break;
    case kRunTour:
        if (tours->SelectedTour() >= 0) m_engine->ActivateTour(1, static_cast<SHORT>(tours->SelectedTour()));
        break;
    case kAddToTour:
        // A dwell that is empty or 0 adds nothing.
        if (tours->SelectedTour() >= 0 && tours->SelectedPreset() >= 0 && tours->Dwell() > 0) {
            m_engine->AddPresetToTour(static_cast<SHORT>(tours->SelectedTour()),
                                      static_cast<SHORT>(tours->SelectedPreset()),
                                      static_cast<SHORT>(tours->Dwell()), half);
        }
        break;
    case kBeginTour:
        if (tours->SelectedTour() >= 0) {
            // Begin enables Add and End disables it, so additions only happen between the two.
            tours->Button(kAddToTour)->setEnabled(true);
            m_engine->ProgramTour(1, static_cast<SHORT>(tours->SelectedTour()));
        }
        break;
    case kEndTour:
        if (tours->SelectedTour() >= 0) {
            tours->Button(kAddToTour)->setEnabled(false);
            m_engine->ProgramTour(0, static_cast<SHORT>(tours->SelectedTour()));
        }
        break;
    case kFocusNear: m_engine->SetFocusNear(1, half); break;
    case kFocusFar: m_engine->SetFocusFar(1, half); break;
    case kAutoFocus: m_engine->SetAutoFocus(1); break;
    case kIrisOpen: m_engine->SetIrisOpen(1, half); break;
    case kIrisClose: m_engine->SetIrisClose(1, half); break;
    case kAutoIris: m_engine->SetAutoIris(1); break;
    case kWash: m_engine->SetWash(1, full); break;
    case kWipe: m_engine->SetWipe(1, full); break;
    case kTurn180: m_engine->MoveCamPan180(full); break;
    case kLamps: m_engine->SetLamps(1); break;
    default:
        // Ids from kQuickPreset1 to kQuickPreset4 go to presets 1 to 4, counted from
        // kQuickPreset1.
        if (id >= kQuickPreset1 && id <= kQuickPreset4) m_engine->MoveToPreset(static_cast<SHORT>(id - kQuickPreset1 + 1));
        break;
    }
}

void CMainGimbrel::OnButtonReleased(int id) {
    if (!m_engine) return;
    // Only actions that run while held get a stop; presets, tours, auto focus and iris, and the
    // turn have no release action.
    switch (id) {
    case kZoomIn: m_engine->SetZoomIn(0, 0); break;
    case kZoomOut: m_engine->SetZoomOut(0, 0); break;
    case kFocusNear: m_engine->SetFocusNear(0, 0); break;
    case kFocusFar: m_engine->SetFocusFar(0, 0); break;
    case kIrisOpen: m_engine->SetIrisOpen(0, 0); break;
    case kIrisClose: m_engine->SetIrisClose(0, 0); break;
    case kWash: m_engine->SetWash(0, 0); break;
    case kWipe: m_engine->SetWipe(0, 0); break;
    case kLamps: m_engine->SetLamps(0); break;
    default: break;
    }
}

}  // namespace gimbrel
