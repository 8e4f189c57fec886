#pragma once
// The PTZ joystick control's pad: CMainGimbrel covers the control's window,
// owns the PTZ engine (zo_Tiltwork, made in process) and turns each button of
// its three pages into one engine call; CJSBall is the joystick ball that
// pans and tilts by the pointer's offset from its centre.
//
// Buttons report a press (1125) and a release (1126) with their identifier;
// the pad acts on them by its table. The engine's answers are not looked at
// (it fires its own error event), except the preset and tour counts.
//
// GUI thread only. Without an engine every button and the ball send nothing.

#include "platform/com/com_ptr.h"
#include "tiltwork/tiltwork_lib.h"

#include <QTimer>
#include <QPointer>
#include <QWidget>

#include <array>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace gimbrel {

class CMainGimbrel;

// The private messages between the buttons, the pages and the pad.
inline constexpr unsigned kMsgButtonPressed = 1125;
inline constexpr unsigned kMsgButtonReleased = 1126;

// Button identifiers (the WPARAM of 1125 and 1126).
enum GimbrelButton : int {
    kFocusNear = 101, kFocusFar = 102, kZoomIn = 103, kZoomOut = 104, kBall = 105, kAutoFocus = 106,
    kWash = 107, kWipe = 108, kTurn180 = 109, kIrisOpen = 110, kIrisClose = 111, kAutoIris = 112, kLamps = 113,
    kQuickPreset1 = 114, kQuickPreset4 = 117, kProgramPresetButton = 118, kGoToPreset = 119, kRunTour = 120,
    kAddToTour = 121, kBeginTour = 122, kEndTour = 123,
    kTabGeneral = 277, kTabPresets = 278, kTabLens = 281,
};

// A text of digits as its number; -1 for any other text (empty, a sign, a
// letter, or beyond a 16-bit number).
int numberOfDigits(const QString& text);

class CJSBall : public QWidget {
public:
    CJSBall(CMainGimbrel* pad, QWidget* parent);
    void SetMaxSpeed(int maximum, int minimum) { m_maxSpeed = maximum, m_minSpeed = minimum; }
    bool Dragging() const { return m_dragging; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    enum class Nudge { Off, On };
    void move(Nudge nudge);
    void stopAll();
    bool takeGeometry();

    CMainGimbrel* m_pad;
    int m_lastX = 0, m_lastY = 0;
    int m_maxSpeed = 100, m_minSpeed = 0;
    int m_width = 0, m_height = 0, m_centreX = 0, m_centreY = 0;
    bool m_geometryKnown = false;
    bool m_dragging = false;
    // A press's stops are sent again when the pointer leaves the ball once
    // the press's 500 ms timer has run out (once per press): the timer arms
    // the leave, and a pointer already off the ball then leaves at once.
    QTimer m_pressTimer;
    bool m_leaveArmed = false;
    bool m_pointerOff = false;  // the last point of the press lay off the ball
    void leave();
    void pressTimeUp();
};

class CPageView : public QWidget {
public:
    enum class Kind { General, PresetsAndTours, LensAndAuxiliaries };
    CPageView(Kind kind, CMainGimbrel* pad, QWidget* parent);

    Kind PageKind() const { return m_kind; }
    QPushButton* Button(int id) const;
    CJSBall* Ball() const { return m_ball; }
    QLineEdit* PresetEdit() const { return m_presetEdit; }
    QLineEdit* DwellEdit() const { return m_dwellEdit; }
    QListWidget* Presets() const { return m_presets; }
    QListWidget* Tours() const { return m_tours; }
    // The values the pad reads when a button of this page is pressed.
    int PresetToProgram() const;
    int SelectedPreset() const;
    int SelectedTour() const;
    int Dwell() const;
    // Fills the preset and tour lists from the engine's counts.
    void FillLists();

private:
    QPushButton* addButton(int id, const QString& text, int x, int y, int width = 44);

    Kind m_kind;
    CMainGimbrel* m_pad;
    CJSBall* m_ball = nullptr;
    QLineEdit* m_presetEdit = nullptr;
    QLineEdit* m_dwellEdit = nullptr;
    QListWidget* m_presets = nullptr;
    QListWidget* m_tours = nullptr;
};

class CMainGimbrel : public QWidget {
public:
    explicit CMainGimbrel(QWidget* parent);
    ~CMainGimbrel() override;

    Izo_Tiltwork* Engine() const { return m_engine.get(); }
    int Speed() const { return m_speed; }
    // The caption line's text, and its tool tip (empty: none).
    void SetCaption(const QString& text, const QString& toolTip = {});
    QString Caption() const;
    QString CaptionToolTip() const;
    CPageView* Page(int index) const { return m_pages[std::size_t(index)]; }
    int CurrentPage() const;
    QPushButton* Tab(int id) const;

    // 1125 and 1126 from a button.
    void OnButtonPressed(int id);
    void OnButtonReleased(int id);
    void ShowPage(int tabId);

private:
    void programPreset();

    platform::com::ComPtr<Izo_Tiltwork> m_engine;
    int m_speed = 100;
    int m_minSpeed = 0;
    QLabel* m_caption = nullptr;
    std::array<QPushButton*, 3> m_tabs{};
    std::array<CPageView*, 3> m_pages{};
};

}  // namespace gimbrel
