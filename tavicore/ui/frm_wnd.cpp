/*
 * Plays one stored event in its own dialog: frames come from the retriever, the drawer decodes
 * them and PictureControl paints them on a black ground, above a speed slider and a wrapping
 * toolbar with a time panel. The constructor opens the event and prepares the drawer, Create
 * builds the controls, and SetFrameWindow decodes the current frame and shows the window; later
 * steps report failure to open through m_lastError. Playing runs a platform timer whose ticks
 * reach onMessage and then OnTimer, which steps forwards or backwards and calls showFrame.
 * DestroyWindow tears everything down exactly once, saves the speed and position, tells the
 * explorer, and deletes the dialog later.
 */
#include "tavicore/ui/frm_wnd.h"

#include "common/kc_reg.h"
#include "common/lumo_deb.h"
#include "platform/replace_file.h"
#include "platform/time_convert.h"
#include "tavicore/product_key.h"
#include "tavicore/ui/digit_panel.h"
#include "tavicore/ui/properties_wnd.h"
#include "tavicore/ui/ui_resources.h"
#include "tavicore/ui/ui_window.h"
#include "tavicore/ui/wrap_bar.h"

#include <QAction>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPainter>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>

namespace {

// Shared by every player and set through SetHelpWindow; while it is 0, OnHelp posts nothing.
std::atomic<platform::HWND> g_helpWindow{0};

// The toolbar's buttons in image order.
constexpr UINT kToolbarButtons[] = {
    CFrmWnd::ID_PLAYER_STOP,       CFrmWnd::ID_PLAYER_PAUSE,      CFrmWnd::ID_PLAYER_PLAY_BACKWARD,
    CFrmWnd::ID_PLAYER_PLAY_FORWARD, CFrmWnd::ID_PLAYER_PREVIOUS, CFrmWnd::ID_PLAYER_NEXT,
    CFrmWnd::ID_PLAYER_COPY,       CFrmWnd::ID_PLAYER_PROPERTIES, CFrmWnd::ID_PLAYER_SAVE_FRAME,
    CFrmWnd::ID_PLAYER_DRAW,       CFrmWnd::ID_PLAYER_HELP,
};
// Passed to SetBorder together with the retriever's rtvIsLastPreFrame answer each time a frame is
// shown.
constexpr COLORREF kPreAlarmBorder = 0x0000FF;  // pure red
// Slider position used when the stored speed is missing or lies outside 1..10.
constexpr int kDefaultSpeed = 5;

SYSTEMTIME calendarOf(const FILETIME& time) {
    SYSTEMTIME st{};
    platform::fileTimeToSystemTime(time, st);
    return st;
}

// Asks where to save, in the programs' save dialog starting at `defaultName` in
// the program folder; a typed name gets the chosen filter's extension. Empty
// when cancelled; `filter`, when given, receives the number of the filter chosen.
QString askForFile(QWidget* parent, const QString& defaultName, const QString& filters, int* filter = nullptr) {
    return UiSaveFileName(parent, QString(), UiFileDialogStart(defaultName), filters, QString(), filter);
}

}  // namespace

// The picture control: painted by the player's drawer.
class CFrmWnd::PictureControl : public QWidget {
public:
    // WA_OpaquePaintEvent stops Qt from clearing the control before painting, so paintPicture does
    // its own black filling.
    PictureControl(CFrmWnd& owner, QWidget* ground) : QWidget(ground), m_owner(owner) {
        UiSetControlId(this, kPictureId);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        m_owner.paintPicture(painter);
    }

private:
    CFrmWnd& m_owner;
};

void CFrmWnd::SetHelpWindow(platform::HWND window) { g_helpWindow = window; }

// The unnamed int is ignored. Either failure, opening the event or getting its first frame, sets
// m_lastError to 1, and many handlers then return without acting.
CFrmWnd::CFrmWnd(CFrameRtv* retriever, WPARAM treeItem, platform::HWND notifyWindow, int,
                 const std::string& stationText, const std::string& cameraText, QWidget* parent,
                 std::vector<CFrmWnd*>* playerList)
    : QDialog(parent), m_playerList(playerList), m_stationText(stationText), m_cameraText(cameraText),
      m_treeItem(treeItem), m_retriever(retriever), m_notifyWindow(notifyWindow) {
    m_target = std::make_unique<UiMessageTarget>(
        [this](UINT msg, WPARAM wParam, LPARAM lParam) { return onMessage(msg, wParam, lParam); });
    if (m_retriever == nullptr || !m_retriever->rtvOpenEvent()) {
        LUMO_TRACE(5, "CFrmWnd::CFrmWnd() m_pFrmRtv->rtvOpenEvent() failed\n");
        m_lastError = 1;
    } else if ((m_frame = m_retriever->rtvGetFirstFrame()) == nullptr) {
        LUMO_TRACE(5, "CFrmWnd::CFrmWnd() m_pFrmRtv->rtvGetFirstFrame() failed\n");
        m_lastError = 1;
    } else {
        m_retriever->rtvGetFrameSize(&m_frameSize);
        m_eventType = m_retriever->rtvGetEventType();
        if (IsStream()) {
            BITMAPINFOHEADER format{};
            format.biSize = sizeof format;
            format.biWidth = m_frameSize.cx;
            format.biHeight = m_frameSize.cy;
            // The format is picked from the event-type bits: 0x100 gives 3, otherwise 0x4 gives 4,
            // otherwise 0.
            format.biCompression = (m_eventType & 0x100) != 0 ? 3 : (m_eventType & 0x4) != 0 ? 4 : 0;
            m_drawer.PrepareFrame(&format);
        } else {
            // A non-stream frame buffer starts with its own bitmap header, which is handed to the
            // drawer as is.
            m_drawer.PrepareFrame(reinterpret_cast<BITMAPINFOHEADER*>(m_frame));
        }
    }
    // Registered even when opening failed; DestroyWindow is the only place that removes it again.
    if (m_playerList != nullptr) m_playerList->push_back(this);
}

CFrmWnd::~CFrmWnd() {
    // Does nothing when DestroyWindow has already run, because m_destroyed guards it.
    if (!m_destroyed) DestroyWindow();
}

// Bits 0x300 are tested before 0x4, so an event with both is Zo10.
CFrmWnd::Kind CFrmWnd::CompressionKind() const {
    if ((m_eventType & 0x300) != 0) return Kind::Zo10;
    if ((m_eventType & 0x4) != 0) return Kind::H263;
    return Kind::Jpeg;
}

// Jpeg has a section of its own, while Zo10 and H263 share the H263 section and differ only by
// speedValueName.
const char* CFrmWnd::speedSection() const {
    return CompressionKind() == Kind::Jpeg ? "Player\\Slider\\Speed" : "Player\\Slider\\Speed\\H263";
}

const char* CFrmWnd::speedValueName() const {
    switch (CompressionKind()) {
    case Kind::Zo10: return "ZO10";
    case Kind::H263: return "MX";
    default: return "Jpeg";
    }
}

// For H263, position 1 gives 90 ms and position 10 gives 0, which is raised to 1 ms. For other
// kinds, position 5 gives 500 ms.
UINT CFrmWnd::CalculateTimeElapse(Kind kind, int position) {
    const int period = kind == Kind::H263 ? 100 - 10 * position : 1000 - 100 * position;
    return UINT(std::max(period, 1));
}

// Example: 100 snapshots over 20 s give 5 frames per second. Position 5 adds 0, so the period is
// 200 ms. Position 10 adds 50, giving 55 fps and 18 ms. Position 1 adds -40, the rate is raised to
// 1, and the period is 1000 ms.
UINT CFrmWnd::CalculateJpegTimeElapse(const tagEventHeader& header, int position) {
    const ULONGLONG start = platform::fileTimeValue(header.ftStartTime);
    const ULONGLONG end = platform::fileTimeValue(header.ftEndTime);
    const ULONGLONG seconds = end > start ? (end - start) / platform::kFileTicksPerSecond : 0;
    // An event whose frames all fall in one second has no duration to divide
    // by: its rate counts as unbounded and it plays as fast as the timer goes.
    if (seconds == 0) return 1;
    double rate = double(header.dwSnapShotNum) / double(seconds) + double(10 * position - 50);
    if (rate < 1.0) rate = 1.0;
    const UINT period = UINT(1000.0 / rate);
    return std::max<UINT>(period, 1);
}

// m_created is what lets DestroyWindow send WM_PLAYER_CLOSED; a player that was never created
// stays silent.
BOOL CFrmWnd::Create() {
    m_created = true;
    OnInitDialog();
    return TRUE;
}

void CFrmWnd::OnInitDialog() {
    // The picture lies on a black ground that takes whatever room the window
    // gives it beyond the frame's proportions.
    m_ground = new QWidget(this);
    m_ground->setAutoFillBackground(true);
    QPalette black = m_ground->palette();
    black.setColor(QPalette::Window, Qt::black);
    m_ground->setPalette(black);
    m_picture = new PictureControl(*this, m_ground);
    CreateToolBar();
    CreateSlider();
    // The minimum width is the widest tool item. The minimum height is the slider plus the toolbar
    // wrapped to that width, plus 16.
    setMinimumSize(m_toolbar->WidestItem(),
                   m_slider->sizeHint().height() + m_toolbar->HeightForWidth(m_toolbar->WidestItem()) + 16);
    const DWORD snapshots = m_retriever != nullptr ? m_retriever->rtvGetSnapshotNumber() : 0;
    // With fewer than two snapshots there is nothing to step to, so the playing and stepping
    // buttons and the slider are disabled.
    if (snapshots < 2) {
        for (UINT id : {ID_PLAYER_PLAY_FORWARD, ID_PLAYER_PLAY_BACKWARD, ID_PLAYER_NEXT, ID_PLAYER_PREVIOUS,
                        ID_PLAYER_STOP, ID_PLAYER_PAUSE}) {
            enableButton(id, false);
        }
        m_slider->setEnabled(false);
    }
    // This matches OnPlayBwdButton and OnPrevButton, which refuse streams as well.
    if (IsStream()) {
        enableButton(ID_PLAYER_PREVIOUS, false);
        enableButton(ID_PLAYER_PLAY_BACKWARD, false);
    }
    Button(ID_PLAYER_DRAW)->setVisible(false);
    // Deletion goes only through DestroyWindow's deleteLater, after the explorer has been told.
    setAttribute(Qt::WA_DeleteOnClose, false);
    // Only children that exist at this point get the filter, so presses and focus on any of them
    // reach eventFilter.
    for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
    installEventFilter(this);
}

void CFrmWnd::CreateToolBar() {
    m_toolbar = UiSetControlId(new CWrapBar(this), kToolbarId);
    const QPixmap strip = UiMaskedBitmap(kToolbarBitmap);
    int image = 0;
    for (UINT id : kToolbarButtons) {
        auto* action = new QAction(QString::fromStdString(UiString(id)).left(80), this);
        action->setObjectName(UiControlName(int(id)));
        action->setToolTip(QString::fromStdString(UiString(id)).left(80));
        // The strip is cut into cells 16 wide and 15 high in kToolbarButtons order: the fourth
        // button, play forward, takes x 48..63.
        if (!strip.isNull()) action->setIcon(QIcon(strip.copy(image * 16, 0, 16, 15)));
        ++image;
        QObject::connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
        m_toolbar->AddAction(action);
        m_buttons.emplace_back(id, action);
        // A separator follows Next, closing the stepping group before the copy and save buttons.
        if (id == ID_PLAYER_NEXT) m_toolbar->AddSeparator();
    }
    m_toolbar->AddSeparator();
    auto* slot = UiSetControlId(new QWidget(m_toolbar), kPanelSlotId);
    auto* slotLayout = new QVBoxLayout(slot);
    slotLayout->setContentsMargins(2, 0, 2, 0);
    m_toolbar->AddWidget(slot);
    m_digitPanel = new CDigitPanel();
    m_digitPanel->Create(slot, kPanelId, 2, 1);
    slotLayout->addWidget(m_digitPanel);
    // This shows the first frame's time at once; it does nothing when opening failed.
    setFrameTime();
}

void CFrmWnd::CreateSlider() {
    CKcReg reg = ProductKey(speedSection());
    DWORD position = kDefaultSpeed;
    // The stored value is written back even when unchanged, so the key always holds a valid
    // position from here on.
    if (!reg.GetDword(speedSection(), speedValueName(), &position) || position < 1 || position > 10) {
        position = kDefaultSpeed;
    }
    reg.SetDword(speedSection(), speedValueName(), &position);
    m_slider = UiSetControlId(new QSlider(Qt::Horizontal, this), kSliderId);
    m_slider->setRange(1, 10);
    m_slider->setTickInterval(1);
    m_slider->setTickPosition(QSlider::TicksBelow);
    m_slider->setPageStep(1);
    m_slider->setSingleStep(1);
    m_slider->setValue(int(position));
    // Called directly because setValue runs before the connection exists, and m_period must be set
    // before any play starts.
    OnHScroll(int(position));
    QObject::connect(m_slider, &QSlider::valueChanged, this, [this](int value) { OnHScroll(value); });
}

// The slider itself is not deleted here; only its position is saved under the current compression
// kind's value name.
void CFrmWnd::DestroySlider() {
    if (m_slider == nullptr) return;
    DWORD position = DWORD(m_slider->value());
    CKcReg reg = ProductKey(speedSection());
    reg.SetDword(speedSection(), speedValueName(), &position);
}

// If the Jpeg header cannot be read, m_period keeps its earlier value. A playing player calls
// startTimer again with the new period.
void CFrmWnd::OnHScroll(int position) {
    if (CompressionKind() == Kind::Jpeg) {
        tagEventHeader header{};
        if (m_retriever != nullptr && m_retriever->rtvGetEventHeader(&header)) {
            m_period = CalculateJpegTimeElapse(header, position);
        }
    } else {
        m_period = CalculateTimeElapse(CompressionKind(), position);
    }
    if (m_playing) startTimer();
}

// This is a linear search over m_buttons. Ids that are not on the toolbar, such as
// ID_PLAYER_SAVE_EVENT, give nullptr, which enableButton ignores.
QAction* CFrmWnd::Button(UINT id) const {
    for (const auto& [commandId, action] : m_buttons) {
        if (commandId == id) return action;
    }
    return nullptr;
}

void CFrmWnd::enableButton(UINT id, bool on) {
    if (QAction* action = Button(id)) action->setEnabled(on);
}

// True when there is no frame, no retriever or no frame info, or when the info's magic is "NVID";
// such frames are painted as message text instead.
bool CFrmWnd::IsNoVidFrame() const {
    if (m_frame == nullptr || m_retriever == nullptr) return true;
    const tagEventSnapshot* info = m_retriever->rtvGetFrameInfo();
    return info == nullptr || std::memcmp(info->chMagic, "NVID", 4) == 0;
}

void CFrmWnd::setFrameTime() {
    if (m_retriever == nullptr || m_lastError != 0) return;
    const SYSTEMTIME time = calendarOf(m_retriever->rtvGetFrameTime());
    m_drawer.SetFrameTime(time);
    // While playing, the panel is only updated when it is visible; when stopped it is always
    // updated.
    if (m_digitPanel != nullptr && (!m_playing || m_digitPanel->isVisible())) {
        m_digitPanel->SetTime(time.wHour, time.wMinute, time.wSecond);
    }
}

// The frame is decoded before the first show. m_placed is set only at the end, so the move made
// here does not store a position through moveEvent.
void CFrmWnd::SetFrameWindow(long x, long y) {
    if (m_frame != nullptr) {
        m_drawer.SetBorder(m_retriever->rtvIsLastPreFrame(), kPreAlarmBorder);
        m_drawer.SetDrawWindow(this, m_picture);
        int ready = 0;
        if (!IsNoVidFrame()) {
            m_drawer.DecodeFrame(reinterpret_cast<BITMAPINFOHEADER*>(m_frame), m_retriever->rtvGetImageSize(), &ready);
        }
    }
    naturalSize();
    move(int(x), int(y));
    show();
    UiKeepOnScreen(this);
    m_picture->repaint();
    m_placed = 1;
}

QSize CFrmWnd::framePixels() const {
    // A floor of 16 pixels keeps a zero-sized frame from giving an empty picture or an empty base
    // for scaling.
    return {std::max<int>(int(m_frameSize.cx), 16), std::max<int>(int(m_frameSize.cy), 16)};
}

void CFrmWnd::naturalSize() {
    // As wide as the frame (or the widest tool button, for a tiny frame): the
    // tool bar wraps to that width, and the picture shows at its own size.
    const QSize frame = framePixels();
    // A frame 176 wide with a widest tool item of 300 gives a window 300 wide.
    const int width = std::max(frame.width(), m_toolbar->WidestItem());
    resize(width, frame.height() + m_slider->sizeHint().height() + m_toolbar->HeightForWidth(width));
}

void CFrmWnd::layoutChildren() {
    const int width = this->width(), height = this->height();
    // Layout works upwards from the bottom: the toolbar at the bottom, the slider above it at half
    // the width starting a quarter in, and the ground taking whatever is left.
    const int barHeight = m_toolbar->HeightForWidth(width);
    const int sliderHeight = m_slider->sizeHint().height();
    m_toolbarRows = m_toolbar->RowsForWidth(width);
    m_toolbar->setGeometry(0, height - barHeight, width, barHeight);
    m_slider->setGeometry(width / 4, height - barHeight - sliderHeight, width / 2, sliderHeight);
    const QSize ground(width, std::max(height - barHeight - sliderHeight, 0));
    m_ground->setGeometry(QRect(QPoint(0, 0), ground));
    // The picture keeps the frame's proportions, as large as the ground
    // allows, in its middle.
    const QSize picture = framePixels().scaled(ground, Qt::KeepAspectRatio);
    m_picture->setGeometry(QRect(QPoint((ground.width() - picture.width()) / 2, (ground.height() - picture.height()) / 2),
                                 picture));
}

void CFrmWnd::paintPicture(QPainter& painter) {
    if (IsNoVidFrame() && m_frame != nullptr) {
        painter.fillRect(m_picture->rect(), Qt::black);
        m_drawer.DrawMessageText(&painter);
        return;
    }
    // The black fill is done once, on the next paint after m_eraseBackground is set, and the flag
    // is then cleared.
    if (m_eraseBackground) {
        painter.fillRect(m_picture->rect(), Qt::black);
        m_eraseBackground = 0;
    }
    m_drawer.DrawFrame(&painter, reinterpret_cast<BITMAPINFOHEADER*>(m_frame), m_picture);
}

// Decoding is timed and traced only while playing. The repaint is synchronous, so the new picture
// is drawn before the time and properties are updated.
void CFrmWnd::showFrame(bool playing) {
    m_drawer.SetBorder(m_retriever->rtvIsLastPreFrame(), kPreAlarmBorder);
    if (!IsNoVidFrame()) {
        const auto started = std::chrono::steady_clock::now();
        int ready = 0;
        m_drawer.DecodeFrame(reinterpret_cast<BITMAPINFOHEADER*>(m_frame), m_retriever->rtvGetImageSize(), &ready);
        if (playing) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
            LUMO_TRACE(1, "ChecgeFrame = %ld", long(ms.count()));
        }
    }
    m_picture->repaint();
    m_retriever->rtvGetEventInfo();
    setFrameTime();
    DisplayProperties(m_retriever->rtvGetFrameInfo());
}

void CFrmWnd::startTimer() {
    // The timer's ticks carry the id it was started with; SetTimer's result
    // only says whether it started.
    if (m_target != nullptr && platform::SetTimer(m_target->hwnd(), kPlayTimerId, m_period) == 0) {
        LUMO_TRACE(1, "CFrmWnd::startTimer the play timer did not start");
    }
}

void CFrmWnd::stopTimer() {
    if (m_target != nullptr) platform::KillTimer(m_target->hwnd(), kPlayTimerId);
}

// The backward button is disabled only for non-streams, because for a stream it is already off;
// OnPauseButton enables it again.
void CFrmWnd::OnPlayFwdButton() {
    startTimer();
    enableButton(ID_PLAYER_PLAY_FORWARD, false);
    if (!IsStream()) enableButton(ID_PLAYER_PLAY_BACKWARD, false);
    m_playing = 1;
    m_forward = 1;
}

// Forward is enabled again so the direction can be switched while playing. m_forward set to 0
// makes OnTimer step with rtvGetPrevFrame.
void CFrmWnd::OnPlayBwdButton() {
    if (IsStream()) return;  // a stream plays forwards only
    startTimer();
    enableButton(ID_PLAYER_PLAY_BACKWARD, false);
    enableButton(ID_PLAYER_PLAY_FORWARD, true);
    m_playing = 1;
    m_forward = 0;
}

void CFrmWnd::OnPauseButton() {
    stopTimer();
    enableButton(ID_PLAYER_PLAY_FORWARD, true);
    if (!IsStream()) enableButton(ID_PLAYER_PLAY_BACKWARD, true);
    m_playing = 0;
}

// Stop pauses and then rewinds to the first frame and redisplays it; it stops short if the event
// never opened or has no first frame.
void CFrmWnd::OnStopButton() {
    OnPauseButton();
    if (m_retriever == nullptr || m_lastError != 0) return;
    m_retriever->rtvGetNextFrame();
    m_frame = m_retriever->rtvGetFirstFrame();
    if (m_frame == nullptr) return;
    m_drawer.SetBorder(m_retriever->rtvIsLastPreFrame(), kPreAlarmBorder);
    // A stream's decoder starts again from its first picture, which is then
    // shown: each later picture is decoded from the ones before it.
    if (IsStream()) m_drawer.ResetFrame();
    if (!IsNoVidFrame()) {
        int ready = 0;
        m_drawer.DecodeFrame(reinterpret_cast<BITMAPINFOHEADER*>(m_frame), m_retriever->rtvGetImageSize(), &ready);
    }
    m_picture->repaint();
    setFrameTime();
    refreshProperties();
}

// Reaching either end during play therefore rewinds to the first frame and pauses.
void CFrmWnd::endOfPlay() { OnStopButton(); }

// Ticks from another timer, or those arriving after a pause or after destruction, are ignored.
void CFrmWnd::OnTimer(platform::UINT_PTR id) {
    if (m_destroyed || id != kPlayTimerId || !m_playing || m_retriever == nullptr) return;
    const DWORD index = m_retriever->rtvGetFrameIndex();
    const DWORD count = m_retriever->rtvGetSnapshotNumber();
    // Forward play ends at the last index, for example index 9 of 10. Backward play ends at index
    // 0. A count of 0 always ends.
    if (m_forward ? index + 1 >= count : index == 0) {
        endOfPlay();
        return;
    }
    BYTE* frame = m_forward ? m_retriever->rtvGetNextFrame() : m_retriever->rtvGetPrevFrame();
    if (frame == nullptr) {
        // The timer stops; the player is paused with its play buttons ready,
        // not left playing without a timer.
        OnPauseButton();
        return;
    }
    m_frame = frame;
    showFrame(true);
}

// This never steps past the last snapshot, and it leaves any running play untouched.
void CFrmWnd::OnNextButton() {
    if (m_retriever == nullptr || m_lastError != 0) return;
    if (m_retriever->rtvGetFrameIndex() + 1 >= m_retriever->rtvGetSnapshotNumber()) return;
    if (BYTE* frame = m_retriever->rtvGetNextFrame()) {
        m_frame = frame;
        showFrame(false);
    }
}

// The frame is stepped back first. Landing on index 0 goes through endOfPlay, which shows the
// first frame, instead of through showFrame.
void CFrmWnd::OnPrevButton() {
    if (m_retriever == nullptr || m_lastError != 0 || IsStream()) return;
    BYTE* frame = m_retriever->rtvGetPrevFrame();
    if (frame == nullptr) return;
    m_frame = frame;
    if (m_retriever->rtvGetFrameIndex() == 0) {
        endOfPlay();
        return;
    }
    showFrame(false);
}

// The drawer is told with 1 when the current frame is a no-video frame.
void CFrmWnd::OnCopyFrame() { m_drawer.CopyToClipboard(IsNoVidFrame() ? 1 : 0); }

// The filter number starts at 1. Only the second filter, JPEG, picks the JPEG format, and any
// other picks BMP. A cancelled dialog gives an empty path and nothing is saved.
void CFrmWnd::OnSaveButton() {
    int index = 1;
    const QString path = askForFile(this, "Frame", " BMP files (*.BMP);; JPEG Files (*.JPG)", &index);
    if (path.isEmpty()) return;
    const WORD format = index == 2 ? CDrawer::kFormatJpeg : CDrawer::kFormatBmp;
    const std::string file = path.toStdString();
    const BOOL saved = IsNoVidFrame() ? m_drawer.SaveNoVideoFrame(file.c_str(), format)
                                      : m_drawer.SaveFrame(file.c_str(), format);
    if (!saved) tellNotSaved("picture", path, std::strerror(errno));
}

void CFrmWnd::OnSaveEvent() {
    if (m_retriever == nullptr) return;
    const QString path = askForFile(this, "EVENT.TRG", " TRG files (*.TRG)");
    if (path.isEmpty()) return;
    char source[PATH_MAX] = {};  // as long as a path the system opens can be
    // When the retriever cannot name its file, the save ends without a message.
    if (!m_retriever->rtvGetFileName(source, sizeof source)) return;
    // The copy takes the name only once whole and on the disk: a file already
    // under it stays as it was when the copy cannot be finished.
    if (const int error = platform::CopyFileDurably(source, path.toStdString()); error != 0) {
        LUMO_TRACE(3, "CFrmWnd::OnSaveEvent %s could not be copied: %s", source, std::strerror(error));
        tellNotSaved("event", path, std::strerror(error));
    }
}

// The reason is shown to the user in a warning box that has only an OK button.
void CFrmWnd::tellNotSaved(const char* what, const QString& path, const std::string& reason) {
    UiMessageBox(this, std::string("The ") + what + " could not be saved as \"" + path.toStdString() + "\": " + reason + ".",
                 UiString(10000, "Velmoor"), MB_OK | MB_ICONEXCLAMATION);
}

void CFrmWnd::OnHelp() {
    const platform::HWND main = g_helpWindow.load();
    // The help request is posted, so the player does not wait for the main window to handle it.
    if (main != 0) platform::PostMessage(main, WM_PLAYER_HELP, kHelpTopicPlayer, 0);
}

// The properties window is created once and reused. Its notify window is m_target's handle, so its
// closing arrives in onMessage, which then clears m_properties.
void CFrmWnd::OnProperties() {
    if (m_retriever == nullptr || m_lastError != 0 || m_target == nullptr) return;
    if (m_properties == nullptr) {
        tagEventHeader header{};
        m_retriever->rtvGetEventHeader(&header);
        m_properties = new CPropertiesWnd(1, m_stationText, m_cameraText, &header, m_retriever->rtvGetEventSize(),
                                          nullptr, m_target->hwnd());
        m_properties->Create();
    }
    m_properties->move(frameGeometry().right() + 1, frameGeometry().top());
    m_properties->show();
    UiKeepOnScreen(m_properties);
    refreshProperties();
}

void CFrmWnd::refreshProperties() {
    if (m_retriever != nullptr) DisplayProperties(m_retriever->rtvGetFrameInfo());
}

void CFrmWnd::DisplayProperties(const tagEventSnapshot* snapshot) {
    // Only a visible properties window is refreshed.
    if (m_properties == nullptr || !m_properties->isVisible() || m_retriever == nullptr) return;
    tagEventHeader header{};
    m_retriever->rtvGetEventHeader(&header);
    m_properties->SetEventInfo(&header, m_stationText, m_cameraText, m_retriever->rtvGetEventSize());
    m_properties->SetSnapshotInfo(snapshot);
}

// Without a retriever, these return index 0 and an all-zero time.
DWORD CFrmWnd::GetSnapshotIndex() { return m_retriever != nullptr ? m_retriever->rtvGetFrameIndex() : 0; }

FILETIME CFrmWnd::GetSnapshotTime() { return m_retriever != nullptr ? m_retriever->rtvGetFrameTime() : FILETIME{}; }

// Returns 1 only for a frame of exactly 352 by 288, and 0 for any other size.
int CFrmWnd::GetCurrentVideoResulotion() const { return m_frameSize.cx == 352 && m_frameSize.cy == 288 ? 1 : 0; }

void CFrmWnd::SendImageToRemote() {
    if (m_remoteWindow != 0 && platform::IsWindow(m_remoteWindow) && m_retriever != nullptr) {
        // The send is synchronous and passes the image size and the current frame's buffer; the
        // layout is redone afterwards.
        platform::SendMessage(m_remoteWindow, WM_SEND_IMAGE, m_retriever->rtvGetImageSize(),
                              reinterpret_cast<LPARAM>(m_frame));
    }
    if (m_toolbar != nullptr) layoutChildren();
}

void CFrmWnd::OnCommand(UINT id) {
    switch (id) {
    case ID_PLAYER_STOP: OnStopButton(); break;
    case ID_PLAYER_PAUSE: OnPauseButton(); break;
    case ID_PLAYER_PLAY_BACKWARD: OnPlayBwdButton(); break;
    case ID_PLAYER_PLAY_FORWARD: OnPlayFwdButton(); break;
    case ID_PLAYER_PREVIOUS: OnPrevButton(); break;
    case ID_PLAYER_NEXT: OnNextButton(); break;
    case ID_PLAYER_COPY: OnCopyFrame(); break;
    case ID_PLAYER_PROPERTIES: OnProperties(); break;
    case ID_PLAYER_SAVE_FRAME: OnSaveButton(); break;
    case ID_PLAYER_HELP: OnHelp(); break;
    case ID_PLAYER_SAVE_EVENT: OnSaveEvent(); break;
    // OK and Cancel both destroy the player; unknown ids are ignored.
    case IDOK:
    case IDCANCEL: DestroyWindow(); break;
    default: break;
    }
}

LRESULT CFrmWnd::onMessage(UINT msg, WPARAM wParam, LPARAM) {
    if (msg == platform::WM_TIMER) {
        OnTimer(wParam);
        return 0;
    }
    // The properties window is already going away, so only the pointer is dropped.
    if (msg == WM_PROPERTIES_CLOSED) {
        m_properties = nullptr;
        return 1;
    }
    return 0;
}

void CFrmWnd::storePosition() {
    CKcReg reg = ProductKey("Player");
    // Positions are stored as DWORD, so x = -10 is stored as 4294967286.
    DWORD x = DWORD(pos().x()), y = DWORD(pos().y());
    reg.SetDword("Player", "xPos", &x);
    reg.SetDword("Player", "yPos", &y);
}

void CFrmWnd::DestroyWindow() {
    if (m_destroyed) return;
    // Set first, so that calls arriving during teardown, from closeEvent, done or the destructor,
    // return at once.
    m_destroyed = true;
    if (m_properties != nullptr) {
        m_properties->DestroyWindow();
        m_properties = nullptr;
    }
    // The timer is stopped before m_target is reset, while its window handle still exists.
    if (m_playing) stopTimer();
    m_playing = 0;
    DestroySlider();
    if (m_digitPanel != nullptr) m_digitPanel->DestroyPanel();
    delete m_digitPanel;
    m_digitPanel = nullptr;
    if (m_placed) storePosition();
    hide();
    m_target.reset();  // no timer or message reaches the window any more
    if (m_playerList != nullptr) {
        std::erase(*m_playerList, this);
        m_playerList = nullptr;
    }
    // The explorer hears of it while the window's tree item is still the one
    // it gave, before anything else can happen to its tree.
    if (m_created && m_notifyWindow != 0 && platform::IsWindow(m_notifyWindow)) {
        platform::SendMessage(m_notifyWindow, WM_PLAYER_CLOSED, m_treeItem, 0);
    }
    // Deleted later rather than now, since this may run inside one of the dialog's own event
    // handlers.
    deleteLater();
}

void CFrmWnd::done(int) {
    // QDialog would only hide the window: the explorer would keep it as the
    // event's player, and a play would go on unseen.
    DestroyWindow();
}

// The close is accepted and then carried out by DestroyWindow, which hides and deletes the dialog.
void CFrmWnd::closeEvent(QCloseEvent* event) {
    event->accept();
    DestroyWindow();
}

void CFrmWnd::moveEvent(QMoveEvent* event) {
    QDialog::moveEvent(event);
    // The position is saved on every move once the window has been placed, until it is destroyed.
    if (m_placed && !m_destroyed) storePosition();
}

void CFrmWnd::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // Resizes that come before OnInitDialog builds the toolbar are skipped.
    if (m_toolbar == nullptr) return;
    layoutChildren();
    if (m_digitPanel != nullptr) {
        m_digitPanel->RecalcLayout();
        m_digitPanel->SizeToContent();
    }
}

void CFrmWnd::mouseDoubleClickEvent(QMouseEvent* event) {
    QDialog::mouseDoubleClickEvent(event);
    // A double-click restores the natural size: as wide as the frame, with the toolbar wrapped to
    // fit.
    if (m_toolbar != nullptr) naturalSize();
}

void CFrmWnd::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    // Save event is offered only in this menu; it is not on the toolbar.
    for (UINT id : {ID_PLAYER_SAVE_EVENT, ID_PLAYER_SAVE_FRAME, ID_PLAYER_COPY, ID_PLAYER_PROPERTIES}) {
        QAction* action = menu.addAction(QString::fromStdString(UiString(id)));
        QObject::connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
    }
    menu.exec(event->globalPos());
}

// Presses and focus changes are observed only, never consumed. A press also tells the explorer
// which tree item this player belongs to.
bool CFrmWnd::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress && !m_destroyed) {
        if (m_notifyWindow != 0 && platform::IsWindow(m_notifyWindow)) {
            platform::SendMessage(m_notifyWindow, WM_PLAYER_CLICKED, m_treeItem, 0);
        }
        refreshProperties();
    } else if (event->type() == QEvent::FocusIn && !m_destroyed) {
        refreshProperties();
    }
    return QDialog::eventFilter(watched, event);
}
