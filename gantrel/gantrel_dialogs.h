#pragma once
// The watchdog's windows besides the tray: its texts (string resources), the
// dialog that asks for the program to supervise, the about box, the timed
// message box, a stop box, and the main window when it is shown.
//
// Threads: the window thread. Without a display nobody can answer: the
// dialogs then go to standard error and the trace and answer at once (the
// command-line dialog as "Exit Gantrel", a timed box as timed out).

#include "platform/types.h"

#include <QDialog>
#include <QIcon>
#include <QMainWindow>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;

namespace gantrel {

class CToolHelpApp;

// String resources.
enum : UINT {
    kStrNotSpying = 61450,
    kStrSpying = 61451,
    kStrFinishSpying = 61452,
    kStrStartSpying = 61453,
    kStrStartWatchDog = 61454,
    kStrWatchDogActive = 61455,
    kStrWatchDogNotActive = 61456,
    kStrFinishWatchDog = 61457,
    kStrAppName = 57344,
    kStrLookForNight = 32777,
};
// The text of a string resource ("" for an unknown id).
std::string LoadString(UINT id);

// Message-box types: the buttons in the low four bits, the icon in the next four.
inline constexpr UINT kMbOk = 0x00;
inline constexpr UINT kMbOkCancel = 0x01;
inline constexpr UINT kMbAbortRetryIgnore = 0x02;
inline constexpr UINT kMbYesNoCancel = 0x03;
inline constexpr UINT kMbYesNo = 0x04;
inline constexpr UINT kMbRetryCancel = 0x05;
inline constexpr UINT kMbCancelTryContinue = 0x06;
inline constexpr UINT kMbIconStop = 0x10;
inline constexpr UINT kMbIconExclamation = 0x30;

// Shows a message box with the buttons of its type for at most timeoutMs: 0
// when it timed out, else the id of the button pressed (IDOK, IDCANCEL, 3
// Abort, 4 Retry, 5 Ignore, IDYES, IDNO, 10 Try Again, 11 Continue). The text
// form adds the exclamation icon when the type has no icon and its buttons
// are OK, OK/Cancel, Yes/No/Cancel or Yes/No, and uses the application's name
// as the caption; the resource form loads its text first.
int TimedMessageBox(QWidget* owner, const std::string& text, const std::string& caption, UINT type,
                    DWORD timeoutMs);
int TimedMessageBox(const std::string& text, UINT type, DWORD timeoutMs);
int TimedMessageBox(UINT stringId, UINT type, DWORD timeoutMs);

// A box with the stop icon, under the application's name.
void ShowStopBox(const std::string& text);

// Dialog 131: "Enter the process to debug:".
class CCommandLineDlg : public QDialog {
public:
    static constexpr int kDialogId = 131;
    static constexpr int kEditId = 1000;
    static constexpr int kOkId = 1;
    static constexpr int kExitId = 2;

    explicit CCommandLineDlg(QWidget* parent = nullptr);
    // The text typed, or nullopt for "Exit Gantrel".
    static std::optional<std::string> Ask();
    std::string Text() const;

private:
    QLineEdit* m_edit = nullptr;
};

// Dialog 100: "About Gantrel".
class CAboutDlg : public QDialog {
public:
    static constexpr int kDialogId = 100;
    explicit CAboutDlg(QWidget* parent = nullptr);
    static void Show();
};

// The main window, shown when "Show Main Window" is set: the tray's tip in its
// status bar (without a notification area the only place it shows), and the
// mode commands in its menu.
class CGantrelWnd : public QMainWindow {
public:
    explicit CGantrelWnd(CToolHelpApp& app);
    void SetTip(const std::string& tip);

private:
    CToolHelpApp& m_app;
    QLabel* m_state = nullptr;
};

// The watchdog's icon (icon 128).
QIcon GantrelIcon();

}  // namespace gantrel
