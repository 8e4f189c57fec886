#pragma once
// How the engine's windows are made: a frame, dialog or control is a Qt widget
// class under the system's class name; its private messages and timers arrive
// through a platform message window that it owns (UiMessageTarget), so other
// threads may post to it by handle; each child control carries its resource
// number as its object name ("id1003"), so code and tests find it by number.
// Message boxes answer with the system's numbers.
//
// Threads: widgets and their message targets live on the user-interface thread;
// PostMessage to a target's handle is allowed from any thread.

#include "platform/message_window.h"
#include "platform/types.h"
#include "tavicore/ui/tavicore_ui_api.h"

#include <QString>
#include <QWidget>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

inline constexpr UINT WM_COMMAND = 0x0111;

// Dialog results and message-box answers.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// Message-box styles: buttons in the low four bits, the icon in the next four.
inline constexpr UINT MB_OK = 0x00;
inline constexpr UINT MB_OKCANCEL = 0x01;
inline constexpr UINT MB_YESNO = 0x04;
inline constexpr UINT MB_ICONSTOP = 0x10;
inline constexpr UINT MB_ICONQUESTION = 0x20;
inline constexpr UINT MB_ICONEXCLAMATION = 0x30;
inline constexpr UINT MB_ICONINFORMATION = 0x40;

// The message window a widget owns for its private messages and timers: every
// message is handed to the handler given at construction. Created at once; the
// handler runs on the creating thread only.
class TAVICORE_UI_API UiMessageTarget : public platform::MessageWindow {
public:
    using Handler = std::function<LRESULT(UINT msg, WPARAM wParam, LPARAM lParam)>;
    explicit UiMessageTarget(Handler handler);
    ~UiMessageTarget() override;

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    Handler m_handler;
};

// The 8-bit texts of the older world that the system keeps as they are (a
// business card's, the address book's: Windows-1252) as shown, and a shown
// text as such 8-bit text ('?' for a character the code page has not).
TAVICORE_UI_API QString UiFromAnsi(std::string_view text);
TAVICORE_UI_API std::string UiToAnsi(const QString& text);
// Whether UiToAnsi keeps every character of the texts. When it does not, the
// user is told which characters cannot be kept (a message box over `parent`;
// unattended, the report) and the answer is false, so that the caller stores
// nothing rather than a text with '?' in their place.
TAVICORE_UI_API bool UiAnsiKeepsAll(QWidget* parent, std::initializer_list<QString> texts);

// The object name that marks a control with its resource number.
TAVICORE_UI_API QString UiControlName(int controlId);
// Names `widget` by its resource number; returns it.
template <typename T>
T* UiSetControlId(T* widget, int controlId) {
    widget->setObjectName(UiControlName(controlId));
    return widget;
}
// The child of `parent` with that resource number, or null.
template <typename T = QWidget>
T* UiControl(const QWidget* parent, int controlId) {
    return parent != nullptr ? parent->findChild<T*>(UiControlName(controlId)) : nullptr;
}

// A modal message box over `parent` (the desktop when null): the caption, the
// text, the buttons and the icon of `type`; answers IDOK, IDCANCEL, IDYES or
// IDNO. With a parent it blocks only the parent's window and the windows
// that window belongs to; without one, the whole program. Closing it by its close box answers IDCANCEL (IDNO for Yes/No).
TAVICORE_UI_API int UiMessageBox(QWidget* parent, const std::string& text, const std::string& caption,
                              UINT type);
// Without a display nobody can answer a box. A program that finds none sets
// itself unattended: every box then goes to standard error and the trace and
// answers at once (OK, Cancel or No) instead of waiting. Stop boxes go to
// standard error and the trace in any case.
TAVICORE_UI_API void UiSetUnattended(bool unattended);
TAVICORE_UI_API bool UiUnattended();
// True when the Qt platform in use shows nothing (offscreen, minimal).
TAVICORE_UI_API bool UiPlatformHasNoDisplay();
// Writes a box's caption and text to standard error and the trace.
TAVICORE_UI_API void UiReportBox(const std::string& text, const std::string& caption);
// The object name of every such box, for those that look for it.
inline constexpr const char* kUiMessageBoxName = "UiMessageBox";
// A box's text with places to wrap in its long words: a path or name longer
// than a line gets a zero-width space after each path separator and, where a
// part is still too long, every few characters, so that it wraps inside the
// box instead of running past its edge. Shorter words are left as they are.
TAVICORE_UI_API QString UiWrappableText(const QString& text);

// Where a file dialog of the programs starts: the program folder, their
// working folder, never the folder of the executables (nor whatever folder
// a program happened to be started in); with `name`, that name in it.
TAVICORE_UI_API QString UiFileDialogStart(const QString& name = QString());

// Asks where to save a file: a save dialog titled `title` opening at `start`,
// offering the ";;"-separated `filter`. A name typed without an extension gets
// `defaultSuffix` inside the dialog or, when that is empty, the extension of
// the filter chosen there (its first pattern's, in lower case: "*.JPG" gives
// ".jpg"), so the question whether to replace an existing file names the file
// that will be written. A name in a folder that does not exist is refused with
// a box saying so, and the dialog stays open (nothing could be written there).
// A name that `refusal`, when given, says why cannot be taken (its text is
// not empty) is refused the same way, before any question about replacing it.
// Empty when cancelled, and when unattended (nobody to answer);
// `chosenFilter`, when given, receives the number of the filter in use, 1 for
// the first.
using UiSaveRefusal = std::function<QString(const QString& chosen)>;
TAVICORE_UI_API QString UiSaveFileName(QWidget* parent, const QString& title, const QString& start,
                                       const QString& filter, const QString& defaultSuffix,
                                       int* chosenFilter = nullptr, const UiSaveRefusal& refusal = {});

// Centres a top-level widget on the desktop (the primary screen).
TAVICORE_UI_API void UiCentreOnDesktop(QWidget* widget);
// Moves a top-level widget so that its frame (title bar included) lies inside the
// available area of the screen it opens on: the screen holding its frame's centre,
// else the nearest one. A frame larger than that area keeps its title bar and
// top-left corner on the screen. Call it after the size and position are set.
TAVICORE_UI_API void UiKeepOnScreen(QWidget* widget);
// Shows a top-level window with its frame (title bar included) at `place`,
// the place its frame had when it was stored (frameGeometry().topLeft()):
// once the window system has framed it (a window manager's decoration, or
// none), the frame is put there, inside the available area of its screen as
// UiKeepOnScreen keeps it.
TAVICORE_UI_API void UiShowAtPlace(QWidget* window, const QPoint& place);
// The available area of the screen a frame opens on (as UiKeepOnScreen
// chooses it); empty when there is no screen.
TAVICORE_UI_API QRect UiAvailableArea(const QRect& frame);
// `place` moved down (`down`) or up past each of the frames of `taken` it
// meets, until it meets none.
TAVICORE_UI_API QRect UiPastTaken(QRect place, const std::vector<QRect>& taken, bool down = true);
// Of `places`, each moved inside `area` (unless it is empty), the first of
// those that cover the least: of `window` first (what it covers of it counts
// four times), then of the frames of `others`.
TAVICORE_UI_API QRect UiLeastCovering(const std::vector<QRect>& places, const QRect& window,
                                      const std::vector<QRect>& others, const QRect& area);
