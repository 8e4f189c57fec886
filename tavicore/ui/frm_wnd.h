#pragma once
// CFrmWnd: the player window of one recorded event. It shows the event's frames
// one at a time, plays them forwards or backwards on a timer whose period
// follows a speed slider (remembered per compression kind), steps frame by
// frame, shows the frame's time on an LED digit panel in its toolbar, saves
// the frame as a BMP or JPEG picture, saves the event file under a new name,
// copies the frame to the clipboard, hands it to a remote-view window and keeps
// a properties window beside itself. Frames come from a frame retrieval object
// (owned) and are decoded and painted by a CDrawer, so H.263 and block-stream
// events go through the decoder server. The window opens at the frame's size,
// its tool bar wrapping into as many rows as that width needs; made larger,
// the picture keeps the frame's proportions on a black ground.
//
// Stream events (kinds with bits 0x304) depend on earlier frames: they play
// forwards only. A play whose next frame cannot be read pauses, its buttons
// ready for another try.
//
// Life: construct (opens the event; GetLastError 1 when that failed and the
// object is to be deleted), Create, SetFrameWindow; DestroyWindow (the close
// box, OK, Cancel) tells the notify window WM_PLAYER_CLOSED at once and the
// object deletes itself soon after.
//
// Threads: the user-interface thread only.

#include "platform/message_window.h"
#include "platform/types.h"
#include "tavicore/explorer_tree.h"
#include "tavicore/frame_rtv.h"
#include "tavicore/ui/drawer.h"
#include "tavicore/ui/tavicore_ui_api.h"
#include "tavicore/ui/ui_window.h"

#include <QDialog>
#include <memory>
#include <string>
#include <vector>

class CDigitPanel;
class CPropertiesWnd;
class QAction;
class QSlider;
class CWrapBar;

class CFrmWnd;

class TAVICORE_UI_API CFrmWnd : public QDialog {
public:
    static constexpr UINT kDialogId = 219;
    static constexpr int kPictureId = 1099;
    static constexpr int kToolbarId = 224;
    static constexpr UINT kToolbarBitmap = 224;
    static constexpr int kSliderId = 132;
    static constexpr int kPanelId = 100;
    static constexpr int kPanelSlotId = 999;
    static constexpr UINT kContextMenu = 240;
    // The id of the play timer, the wParam of its ticks.
    static constexpr platform::UINT_PTR kPlayTimerId = 0;

    static constexpr UINT ID_PLAYER_STOP = 32109;
    static constexpr UINT ID_PLAYER_PAUSE = 32110;
    static constexpr UINT ID_PLAYER_PLAY_BACKWARD = 32107;
    static constexpr UINT ID_PLAYER_PLAY_FORWARD = 32112;
    static constexpr UINT ID_PLAYER_PREVIOUS = 32919;
    static constexpr UINT ID_PLAYER_NEXT = 32113;
    static constexpr UINT ID_PLAYER_COPY = 32114;
    static constexpr UINT ID_PLAYER_PROPERTIES = 32115;
    static constexpr UINT ID_PLAYER_SAVE_FRAME = 32116;
    static constexpr UINT ID_PLAYER_DRAW = 32120;
    static constexpr UINT ID_PLAYER_HELP = 32130;
    static constexpr UINT ID_PLAYER_SAVE_EVENT = 32900;

    // The speeds' compression kinds.
    enum class Kind { Jpeg, H263, Zo10 };

    // Opens the event through `retriever` (owned). The int is not used.
    // `playerList` (may be null) gets this window until it is destroyed.
    CFrmWnd(CFrameRtv* retriever, WPARAM treeItem, platform::HWND notifyWindow, int, const std::string& stationText,
            const std::string& cameraText, QWidget* parent, std::vector<CFrmWnd*>* playerList);
    ~CFrmWnd() override;

    // Makes the window (its toolbar, digit panel and slider). TRUE.
    BOOL Create();
    // Paints the first frame, sizes the window to the frame and places it at (x, y).
    void SetFrameWindow(long x, long y);
    void DestroyWindow();

    WORD GetLastError() const { return m_lastError; }
    WPARAM GetHTREEITEM() const { return m_treeItem; }
    // The explorer gave the event another tree item (its camera's events were shown again).
    void SetTreeItem(WPARAM item) { m_treeItem = item; }
    DWORD GetSnapshotIndex();
    FILETIME GetSnapshotTime();
    int GetCurrentVideoResulotion() const;
    void SethRemWnd(platform::HWND window) { m_remoteWindow = window; }
    void SetWindowSize(SIZE) {}
    void DrawFrame() {}
    void SendImageToRemote();
    void DisplayProperties(const tagEventSnapshot* snapshot);

    // The commands of the toolbar and the context menu.
    void OnCommand(UINT id);
    void OnStopButton();
    void OnPauseButton();
    void OnPlayBwdButton();
    void OnPlayFwdButton();
    void OnPrevButton();
    void OnNextButton();
    void OnCopyFrame();
    void OnProperties();
    void OnSaveButton();
    void OnSaveEvent();
    void OnHelp();
    // A tick of the play timer.
    void OnTimer(platform::UINT_PTR id);
    // The speed slider moved to `position` (1 to 10).
    void OnHScroll(int position);

    // What the window shows, for its owner and tests.
    bool IsPlaying() const { return m_playing != 0; }
    bool IsForward() const { return m_forward != 0; }
    UINT PeriodMs() const { return m_period; }
    Kind CompressionKind() const;
    bool IsStream() const { return (m_eventType & 0x304) != 0; }
    QAction* Button(UINT id) const;
    QSlider* Slider() const { return m_slider; }
    // The tool bar's rows at the window's width.
    int ToolbarRows() const { return m_toolbarRows; }
    CDigitPanel* DigitPanel() const { return m_digitPanel; }
    CPropertiesWnd* Properties() const { return m_properties; }
    CDrawer& Drawer() { return m_drawer; }
    CFrameRtv* Retriever() const { return m_retriever.get(); }
    QWidget* Picture() const { return m_picture; }
    platform::HWND MessageHandle() const { return m_target != nullptr ? m_target->hwnd() : 0; }
    // True when the frame shown is a no-video frame.
    bool IsNoVidFrame() const;

    // The period of a speed position for a kind; a JPEG event's period comes
    // from its frame count and its duration.
    static UINT CalculateTimeElapse(Kind kind, int position);
    static UINT CalculateJpegTimeElapse(const tagEventHeader& header, int position);

    // The application's main window, told WM_PLAYER_HELP by the help command.
    static void SetHelpWindow(platform::HWND window);

protected:
    // Escape (and any other end of the dialog) closes the window as its close box does.
    void done(int result) override;
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Tells the user that the picture or the event was not saved, and why.
    void tellNotSaved(const char* what, const QString& path, const std::string& reason);
    class PictureControl;
    friend class PictureControl;

    void OnInitDialog();
    void CreateToolBar();
    void CreateSlider();
    void DestroySlider();
    void paintPicture(class QPainter& painter);
    void showFrame(bool playing);
    void setFrameTime();
    void startTimer();
    void stopTimer();
    void endOfPlay();
    void enableButton(UINT id, bool on);
    // The frame's size in pixels (at least 16 x 16).
    QSize framePixels() const;
    // Sizes the window to the frame.
    void naturalSize();
    // Places the picture, the slider and the tool bar in the window.
    void layoutChildren();
    void storePosition();
    void refreshProperties();
    const char* speedValueName() const;
    const char* speedSection() const;
    LRESULT onMessage(UINT msg, WPARAM wParam, LPARAM lParam);

    int m_playing = 0;
    int m_forward = 1;
    UINT m_period = 750;
    QSlider* m_slider = nullptr;
    int m_eraseBackground = 1;
    WORD m_lastError = 0;
    std::vector<CFrmWnd*>* m_playerList;
    int m_placed = 0;
    int m_toolbarRows = 1;
    std::string m_stationText, m_cameraText;
    WPARAM m_treeItem;
    BYTE* m_frame = nullptr;
    std::unique_ptr<CFrameRtv> m_retriever;
    CWrapBar* m_toolbar = nullptr;
    CDrawer m_drawer;
    SIZE m_frameSize{};
    std::vector<std::pair<UINT, QAction*>> m_buttons;
    platform::HWND m_remoteWindow = 0;
    DWORD m_eventType = 0;
    platform::HWND m_notifyWindow;
    CDigitPanel* m_digitPanel = nullptr;
    CPropertiesWnd* m_properties = nullptr;
    QWidget* m_ground = nullptr;  // the black ground under the picture
    QWidget* m_picture = nullptr;
    bool m_destroyed = false;
    bool m_created = false;
    std::unique_ptr<UiMessageTarget> m_target;
};
