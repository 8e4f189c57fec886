// CRemoteWnd's controls: the button row, the status pictures, the lower panel
// with the frame-rate slider and the statistics, their tool tips and layout.
#include "trennick/video/remote_wnd.h"

#include "common/fixed_text.h"
#include "common/kc_reg.h"
#include "common/lumo_deb.h"
#include "resources/glossel_ids.h"
#include "tavicore/capture_base.h"
#include "tavicore/db_lumo.h"
#include "tavicore/product_key.h"
#include "tavicore/ui/ui_resources.h"
#include "tavicore/ui/ui_toolbar.h"
#include "tavicore/ui/ui_window.h"
#include "trennick/clients/zo_ptz_ui.h"
#include "trennick/image/animate_ctrl.h"
#include "trennick/image/bitmap_button.h"
#include "trennick/image/my_controls.h"
#include "trennick/link/hw_profile_list.h"
#include "trennick/link/packet_connection.h"
#include "trennick/link/prot_list.h"
#include "trennick/ui/window_text.h"
#include "trennick/video/video_mgr.h"

#include <QAction>
#include <QKeySequence>
#include <QLabel>
#include <QSlider>

#include <algorithm>

namespace trennick {

namespace {

constexpr DWORD kBlinkPeriodMs = 1000;
// Buttons are 22 pixels square and are placed 23 pixels apart, so neighbours in the row have a
// one-pixel gap.
constexpr int kButtonSize = 22;
constexpr int kButtonStep = 23;
constexpr int kRowTop = 6;  // the row's distance below the picture (separator 4, gap 2)
// ToolTipText cuts every tip to this many bytes; a shorter text is returned unchanged.
constexpr size_t kToolTipChars = 79;

}  // namespace

// Registers the button in m_controls under its id, replacing any earlier entry there, and routes
// its click to OnCommand with the same id; the button never takes keyboard focus.
CBitmapButton* CRemoteWnd::addButton(WPARAM id, const char* text, std::initializer_list<UINT> bitmaps) {
    auto* button = new CBitmapButton(id, text, this);
    const UINT* b = bitmaps.begin();
    const std::size_t n = bitmaps.size();
    // Up to four bitmap ids are used and missing ones become 0, e.g. {430, 429} loads {430, 429,
    // 0, 0}; ids beyond the fourth are ignored.
    button->LoadBitmaps({n > 0 ? b[0] : 0, n > 1 ? b[1] : 0, n > 2 ? b[2] : 0, n > 3 ? b[3] : 0});
    button->setFixedSize(kButtonSize, kButtonSize);
    button->setFocusPolicy(Qt::NoFocus);
    QObject::connect(button, &QPushButton::clicked, this, [this, id] { OnCommand(id); });
    m_controls[id] = button;
    return button;
}

// If the bitmap cannot be loaded, the picture shows its text instead, so every picture stays
// visible in some form.
QLabel* CRemoteWnd::addPicture(WPARAM id, UINT bitmap, const char* text) {
    auto* picture = new QLabel(this);
    UiSetControlId(picture, int(id));
    const QPixmap pixmap = UiBitmap(bitmap);
    if (pixmap.isNull()) {
        picture->setText(text);
    } else {
        picture->setPixmap(pixmap);
    }
    m_controls[id] = picture;
    return picture;
}

// The tool tip loop at the end covers only controls already in m_controls, so it must stay last;
// m_videoArea and m_holdClip are never entered there and get no tip.
void CRemoteWnd::buildControls() {
    // resource bitmaps: 476 324 227-230 488-491 421 423 441 429 430 106-109 437-440 434 435 309-313
    m_videoArea = new QWidget(this);
    m_videoArea->setObjectName("VideoArea");
    m_videoArea->hide();
    m_idle = addPicture(ID_RW_IDLE_PICTURE, 476, "no picture");
    // The hold clip, the frame-rate slider and the statistics text are the
    // program's light-grey controls.
    m_holdClip = new CMyAnimCtrl(this);
    UiSetControlId(m_holdClip, int(ID_RW_HOLD_CLIP));
    m_holdClip->setAlignment(Qt::AlignCenter);
    // Shown in the clip's place when the clip cannot be played.
    m_holdClip->setText(QString::fromStdString(UiString(32805, "Video is on hold")));
    m_holdClip->hide();
    const WPARAM separatorIds[] = {77643, 77, 777};
    for (std::size_t i = 0; i < m_separators.size(); ++i) {
        // Each separator is registered under the id at the same index in separatorIds.
        m_separators[i] = addPicture(separatorIds[i], 324, "");
        m_separators[i]->setScaledContents(true);
        m_separators[i]->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    }
    // The panel starts closed: its close and open buttons share one spot, and openPanel and
    // closePanel swap which one is shown.
    addButton(ID_RW_PANEL_CLOSE, "<<", {IDB_SMALL_LESS, IDB_SMALL_LESS_DOWN})->hide();
    addButton(ID_RW_PANEL_OPEN, ">>", {IDB_SMALL_MORE, IDB_SMALL_MORE_DOWN});
    addButton(ID_RW_MENU, "Menu", {227, 228, 229, 230});
    addButton(ID_RW_SNAPSHOT, "Snap", {491, 488, 489, 490});
    addButton(ID_RW_HOLD, "Hold", {IDB_SMALL_HOLDU, IDB_SMALL_HOLDD, IDB_SMALL_HOLDF, IDB_SMALL_HOLDX})->setEnabled(false);
    addButton(ID_RW_START, "Rec", {423, 421, 421, 441});
    // Stop sits on Start's spot, and UpdateVideoButtons shows one or the other.
    addButton(ID_RW_STOP, "Stop", {430, 429})->hide();
    addButton(ID_RW_CIF, "CIF", {108, 106, 107, 109})->setEnabled(false);
    // QCIF sits on CIF's spot, and showSizeButtons picks which one shows.
    addButton(ID_RW_QCIF, "QCIF", {437, 440, 439, 438})->hide();
    // The recording mark is placed over the size buttons' spot as well.
    addPicture(ID_RW_BLINK, 434, "REC")->hide();
    m_stalledMark = addPicture(ID_RW_STALLED, 312, "Stall");
    m_stalledMark->hide();
    addPicture(ID_RW_SPARE, 311, "")->hide();
    addPicture(ID_RW_HOLDING, IDB_HOLD, "Hold")->hide();
    addPicture(ID_RW_PAUSED, 313, "Pause")->hide();
    addPicture(ID_RW_MARK_LEFT, 309, "-");
    addPicture(ID_RW_MARK_RIGHT, 310, "+");
    m_slider = new CMySliderCtrl(Qt::Horizontal, this);
    UiSetControlId(m_slider, int(ID_RW_SLIDER));
    // The slider value is the frame rate itself, so the settings only ever receive values from 0
    // to 100.
    m_slider->setRange(0, 100);
    m_slider->setTickInterval(10);
    m_slider->setTickPosition(QSlider::TicksBelow);
    m_slider->setPageStep(10);
    m_slider->setSingleStep(5);
    m_controls[ID_RW_SLIDER] = m_slider;
    // The end of a drag (or a click or key on the slider) sets the rate.
    QObject::connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
        // While the thumb is dragged, nothing is sent, because sliderReleased commits the end
        // value; an unchanged rate or missing settings also send nothing.
        if (m_slider->isSliderDown() || m_settings == nullptr || DWORD(value) == m_settings->frameRate) return;
        m_settings->frameRate = DWORD(value);
        // Without a connection the rate is only kept in the settings.
        if (connected()) sendVideoSettings();
    });
    QObject::connect(m_slider, &QSlider::sliderReleased, this, [this] {
        if (m_settings == nullptr || DWORD(m_slider->value()) == m_settings->frameRate) return;
        m_settings->frameRate = DWORD(m_slider->value());
        if (connected()) sendVideoSettings();
    });
    m_statistics = new CMyStaticText(this);
    UiSetControlId(m_statistics, int(ID_RW_STATISTICS));
    m_statistics->setObjectName("VideoStatistics");
    m_controls[ID_RW_STATISTICS] = m_statistics;
    // F1 is the window's help command.
    auto* help = new QAction(this);
    help->setShortcut(QKeySequence(Qt::Key_F1));
    help->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(help, &QAction::triggered, this, [this] { OnCommand(ID_RW_HELP); });
    addAction(help);
    // Tips are set once here; only the Hold tip depends on state, so showStatusPicture sets it
    // again.
    for (const auto& [id, control] : m_controls) control->setToolTip(QString::fromStdString(ToolTipText(id)));
}

// Ids with no case (separators, slider, statistics, status pictures) get an empty tip.
std::string CRemoteWnd::ToolTipText(WPARAM id) const {
    // resource strings: 65041 65043-65046 65050-65052 65060 65070 65071 32802 32805 32822
    std::string text;
    switch (id) {
    case ID_RW_CIF: text = UiString(65070, "Large picture"); break;
    case ID_RW_QCIF: text = UiString(65071, "Small picture"); break;
    case ID_RW_START: text = UiString(65050, "Start recording"); break;
    case ID_RW_BLINK: text = UiString(65052, "Recording"); break;
    case ID_RW_MENU: text = "Remote Camera menu"; break;
    case ID_RW_PANEL_CLOSE: text = UiString(65041, "Close the control panel"); break;
    case ID_RW_PANEL_OPEN: text = UiString(65060, "Open the control panel"); break;
    case ID_RW_MARK_LEFT: text = UiString(65043, "Slower"); break;
    case ID_RW_MARK_RIGHT: text = UiString(65045, "Faster"); break;
    case ID_RW_STALLED: text = UiString(65046, "No picture"); break;
    // Any set bit in m_holdFlags gives the on-hold text.
    case ID_RW_HOLD: text = m_holdFlags != 0 ? UiString(32805, "On hold") : UiString(32802, "Hold"); break;
    case ID_RW_FRAME_32822: text = UiString(32822, "Full screen"); break;
    case ID_RW_SNAPSHOT: text = UiString(65044, "Snapshot"); break;
    case ID_RW_STOP: text = UiString(65051, "Stop recording"); break;
    default: break;
    }
    if (text.size() > kToolTipChars) text.resize(kToolTipChars);
    return text;
}

// A closed panel adds nothing; an open one adds the large height only when the settings ask for
// it, otherwise the normal height.
int CRemoteWnd::panelGrowth() const {
    if (!m_panelOpen) return 0;
    return m_settings != nullptr && m_settings->largePanel != 0 ? kLargePanelHeight : kPanelHeight;
}

QSize CRemoteWnd::MaximumWindowSize() const {
    // The same growth the opened panel takes: a smaller limit would cut off
    // the bottom of the large panel.
    return QSize(m_pictureWidth, m_pictureHeight + kButtonRowHeight + panelGrowth());
}

// Sizes below the idle picture are raised to it; controls are placed before the fixed size is set,
// and only then are the bar and the PTZ panel moved to the new frame.
void CRemoteWnd::layOut(int width, int height) {
    m_pictureWidth = std::max(width, kIdleWidth);
    m_pictureHeight = std::max(height, kIdleHeight);
    placeControls();
    setFixedSize(MaximumWindowSize());
    if (m_lumoraBar != nullptr && m_lumoraBar->isVisible()) m_lumoraBar->AlignBottom(this);
    MovePtzPanel();
}

void CRemoteWnd::placeControls() {
    const int w = m_pictureWidth;
    const int h = m_pictureHeight;
    // The picture and the idle picture stay centred on the picture area.
    if (QWidget* child = m_videoMgr != nullptr ? m_videoMgr->VideoWindow() : nullptr) {
        m_videoArea->setGeometry(0, 0, w, h);
        // The video child is centred, e.g. in a picture 352 wide, a child 176 wide moves to x =
        // 88.
        child->move((w - child->width()) / 2, (h - child->height()) / 2);
    } else {
        m_videoArea->setGeometry(0, 0, w, h);
    }
    m_idle->setGeometry((w - kIdleWidth) / 2, (h - kIdleHeight) / 2, kIdleWidth, kIdleHeight);
    m_holdClip->setGeometry(0, 0, w, h);
    // The first separator runs 4 pixels high along the picture's bottom edge.
    m_separators[0]->setGeometry(0, h, w, 4);
    const int row = h + kRowTop;
    m_controls[ID_RW_PANEL_CLOSE]->move(w - 27, row);
    m_controls[ID_RW_PANEL_OPEN]->move(w - 27, row);
    // The row is filled right to left, one step per button; for w = 320 the open/close button is
    // at 293, then Menu at 270, Snap 247, Hold 224, Rec 201 and CIF 178.
    int x = w - 27;
    for (WPARAM id : {ID_RW_MENU, ID_RW_SNAPSHOT, ID_RW_HOLD, ID_RW_START, ID_RW_CIF}) {
        x -= kButtonStep;
        m_controls[id]->move(x, row);
        if (id == ID_RW_START) m_controls[ID_RW_STOP]->move(x, row);
        if (id == ID_RW_CIF) {
            m_controls[ID_RW_QCIF]->move(x, row);
            m_controls[ID_RW_BLINK]->setGeometry(x, row, kButtonSize, kButtonSize);
        }
    }
    for (WPARAM id : {ID_RW_STALLED, ID_RW_SPARE, ID_RW_HOLDING, ID_RW_PAUSED}) {
        // All four status pictures share the row's left corner, starting 3 pixels above it and 27
        // high, and their visibility decides which one shows.
        m_controls[id]->setGeometry(0, row - 3, kButtonSize, 27);
    }
    // The lower panel: the slider between its two marks, the statistics below.
    const int panel = h + kButtonRowHeight;
    // A window no wider than the idle picture uses a fixed slider position and width; a wider one
    // gets a 10% margin and 80% width, e.g. w = 400 gives x 40 and width 320, with the right mark
    // at 361.
    const int sliderX = w <= kIdleWidth ? 23 : w / 10;
    const int sliderW = w <= kIdleWidth ? 109 : w * 8 / 10;
    // The left mark ends one pixel before the slider, so on a narrow window it starts at x 0.
    m_controls[ID_RW_MARK_LEFT]->setGeometry(sliderX - 23, panel + 4, kButtonSize, kButtonSize);
    m_slider->setGeometry(sliderX, panel, sliderW, 30);
    m_controls[ID_RW_MARK_RIGHT]->setGeometry(sliderX + sliderW + 1, panel + 4, kButtonSize, kButtonSize);
    m_separators[1]->setGeometry(0, panel + 34, w, 4);
    m_statistics->setGeometry(10, panel + 44, w - 20, 13);
    m_separators[2]->setGeometry(0, panel + 62, w, 4);
    for (QWidget* control : {m_controls[ID_RW_MARK_LEFT], static_cast<QWidget*>(m_slider),
                             m_controls[ID_RW_MARK_RIGHT], static_cast<QWidget*>(m_separators[1]),
                             static_cast<QWidget*>(m_statistics), static_cast<QWidget*>(m_separators[2])}) {
        // Each layout pass sets the panel controls' visibility again from m_panelOpen, so only
        // layOut is needed to open or close the panel.
        control->setVisible(m_panelOpen);
    }
}

void CRemoteWnd::openPanel(bool controlHeld) {
    // Holding Control opens the normal panel even when the settings asked for the large one.
    if (controlHeld && m_settings != nullptr) m_settings->largePanel = 0;
    m_panelOpen = true;
    m_controls[ID_RW_PANEL_OPEN]->hide();
    m_controls[ID_RW_PANEL_CLOSE]->show();
    // The flag must be set before layOut so that panelGrowth counts the panel in the new height.
    layOut(m_pictureWidth, m_pictureHeight);
    refreshStatistics(0);
    // Focus goes to the slider so the keys change the frame rate at once.
    m_slider->setFocus();
}

void CRemoteWnd::closePanel() {
    m_panelOpen = false;
    // Closing always forgets the large panel, so the next plain open gets the normal height.
    if (m_settings != nullptr) m_settings->largePanel = 0;
    m_controls[ID_RW_PANEL_CLOSE]->hide();
    m_controls[ID_RW_PANEL_OPEN]->show();
    layOut(m_pictureWidth, m_pictureHeight);
}

void CRemoteWnd::showSizeButtons() {
    try {
        // When the picture is not CIF size the CIF button is offered, otherwise the QCIF one; an
        // exception is only traced, and whatever was already set stays.
        const bool qcif = !IsCifSize();
        setShown(m_controls[ID_RW_CIF], qcif);
        setShown(m_controls[ID_RW_QCIF], !qcif);
        // Only CIF is enabled here; QCIF's enabled state is left as it was.
        if (qcif) m_controls[ID_RW_CIF]->setEnabled(true);
    } catch (...) {
        LUMO_TRACE(1, "%s, %s, LINE %d", "ERROR!!!!! Exception", "Remwnd", __LINE__);
    }
}

void CRemoteWnd::showStatusPicture() {
    // Bit 0 of m_holdFlags shows the hold picture; the pause picture shows only without it and
    // while paused.
    const bool holding = (m_holdFlags & 1) != 0;
    m_controls[ID_RW_HOLDING]->setVisible(holding);
    m_controls[ID_RW_PAUSED]->setVisible(!holding && m_state == RemoteState::Paused);
    m_controls[ID_RW_HOLD]->setToolTip(QString::fromStdString(ToolTipText(ID_RW_HOLD)));
}

// Shown or hidden only when that changes: a pass or a picture that finds the
// control already shown or hidden as asked makes no widget call. A control
// never shown or hidden by hand still is, so that it keeps that state when
// the window itself shows.
void CRemoteWnd::setShown(QWidget* control, bool shown) {
    if (control == nullptr) return;
    // A control hidden by an explicit call and asked to hide has isHidden() true against shown
    // false, so it is settled and nothing is called.
    const bool settled = control->testAttribute(Qt::WA_WState_ExplicitShowHide) && control->isHidden() != shown;
    if (!settled) control->setVisible(shown);
}

// Each admitted picture clears the mark: the widget is touched only when
// the mark changes.
void CRemoteWnd::setStalled(bool stalled) {
    // The flag is stored on every call, even when the mark is already right.
    m_stalled = stalled;
    setShown(m_stalledMark, stalled);
}

void CRemoteWnd::UpdateVideoButtons(BOOL recording) {
    const bool up = linkUp();
    QWidget* start = m_controls[ID_RW_START];
    QWidget* stop = m_controls[ID_RW_STOP];
    // A hold while linked and not recording disables both record buttons and hides the size
    // buttons, leaving the mark as it is.
    if (up && m_holdFlags != 0 && !recording) {
        start->setEnabled(false);
        stop->setEnabled(false);
        setShown(m_controls[ID_RW_CIF], false);
        setShown(m_controls[ID_RW_QCIF], false);
        return;
    }
    // Recording wins even without a link: Stop and the mark show, and picture size changes are
    // blocked.
    if (recording) {
        setShown(start, false);
        start->setEnabled(false);
        setShown(stop, true);
        stop->setEnabled(true);
        setShown(m_controls[ID_RW_BLINK], true);
        m_controls[ID_RW_CIF]->setEnabled(false);
        m_controls[ID_RW_QCIF]->setEnabled(false);
    } else if (up) {
        setShown(start, true);
        start->setEnabled(true);
        setShown(stop, false);
        stop->setEnabled(false);
        setShown(m_controls[ID_RW_BLINK], false);
        m_controls[ID_RW_CIF]->setEnabled(true);
        m_controls[ID_RW_QCIF]->setEnabled(true);
        // A hold that ended hid the size buttons: the picture's own comes back.
        if (m_state == RemoteState::Receiving || m_state == RemoteState::Paused) showSizeButtons();
    } else {
        start->setEnabled(false);
        m_controls[ID_RW_CIF]->setEnabled(false);
        m_controls[ID_RW_QCIF]->setEnabled(false);
    }
}

void CRemoteWnd::BlinkIndicator() {
    QWidget* blink = m_controls[ID_RW_BLINK];
    // While held, the mark is hidden but neither the timer nor the lit state changes.
    if ((m_holdFlags & 1) != 0) {
        blink->hide();
        return;
    }
    const DWORD t = now();
    // A zero time means the mark has never changed, so the first call changes it at once; the
    // unsigned difference stays right across a clock wrap; e.g. changes at 50000 and 51000, none
    // at 50999.
    if (m_lastBlinkMs != 0 && t - m_lastBlinkMs < kBlinkPeriodMs) return;
    m_lastBlinkMs = t;
    m_blinkOn = !m_blinkOn;
    // Only a picture label gets the other bitmap; m_blinkOn flips either way.
    if (auto* picture = qobject_cast<QLabel*>(blink)) picture->setPixmap(UiBitmap(m_blinkOn ? 434 : 435));
}

}  // namespace trennick
