/*
 * Builds the watchdog's Qt dialogs and its optional main window, and makes a timed message box out
 * of QMessageBox. A message-box type is split into an icon nibble and a button nibble. Each nibble
 * is mapped to Qt icons and buttons, and each button carries the numeric answer id its caller
 * compares with. When nobody can answer (UiUnattended), each dialog reports its text instead and
 * returns at once. The main window's menu actions post WM_COMMAND ids to the application's main
 * window, so those commands are handled there, not here.
 */
#include "gantrel/gantrel_dialogs.h"

#include "gantrel/main_frame.h"
#include "gantrel/tool_help_app.h"
#include "tavicore/ui/ui_window.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>
#include <map>
#include <vector>

namespace gantrel {
namespace {

// Id of the single timer each TimedMessageBox call sets on its own message target; the target is
// created anew in each call.
constexpr platform::UINT_PTR kBoxTimer = 1;

QString qt(const std::string& text) { return QString::fromStdString(text); }

// Picks the icon from bits 4 to 7 of the type. For example, type 0x31 masks to 0x30, which is
// kMbIconExclamation, and gives Warning. Any value not listed, including 0, shows no icon.
QMessageBox::Icon iconOf(UINT type) {
    switch (type & 0xF0) {
    case kMbIconStop: return QMessageBox::Critical;
    case 0x20: return QMessageBox::Question;
    case kMbIconExclamation: return QMessageBox::Warning;
    case 0x40: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

// The answers a box's buttons give.
constexpr int kIdAbort = 3;
constexpr int kIdRetry = 4;
constexpr int kIdIgnore = 5;
constexpr int kIdTryAgain = 10;
constexpr int kIdContinue = 11;

// One button to add: a standard Qt button, or, when standard is NoButton, a custom button labelled
// text with the given role. answer is the id TimedMessageBox returns when that button is clicked.
struct BoxButton {
    QMessageBox::StandardButton standard;  // NoButton: a button of its own text
    const char* text;
    QMessageBox::ButtonRole role;
    int answer;
};

// The buttons of a message-box type (its low four bits), left to right; an
// unknown set shows OK.
std::vector<BoxButton> buttonsOf(UINT type) {
    // Shared rows for the sets below. OK and Cancel carry the IDOK and IDCANCEL answers that
    // callers compare with.
    constexpr BoxButton ok{QMessageBox::Ok, nullptr, QMessageBox::AcceptRole, IDOK};
    constexpr BoxButton cancel{QMessageBox::Cancel, nullptr, QMessageBox::RejectRole, IDCANCEL};
    constexpr BoxButton yes{QMessageBox::Yes, nullptr, QMessageBox::YesRole, IDYES};
    constexpr BoxButton no{QMessageBox::No, nullptr, QMessageBox::NoRole, IDNO};
    constexpr BoxButton retry{QMessageBox::Retry, nullptr, QMessageBox::AcceptRole, kIdRetry};
    // For example, type 0x34 masks to 0x04 and gives Yes then No. The values 7 to 15 fall to the
    // default, a single OK button.
    switch (type & 0x0F) {
    case kMbOkCancel: return {ok, cancel};
    case kMbAbortRetryIgnore:
        return {{QMessageBox::Abort, nullptr, QMessageBox::RejectRole, kIdAbort},
                retry,
                {QMessageBox::Ignore, nullptr, QMessageBox::AcceptRole, kIdIgnore}};
    case kMbYesNoCancel: return {yes, no, cancel};
    case kMbYesNo: return {yes, no};
    case kMbRetryCancel: return {retry, cancel};
    // Try Again and Continue have no standard Qt button, so they are added by their text; the
    // ampersand marks each one's mnemonic.
    case kMbCancelTryContinue:
        return {cancel,
                {QMessageBox::NoButton, "&Try Again", QMessageBox::AcceptRole, kIdTryAgain},
                {QMessageBox::NoButton, "&Continue", QMessageBox::AcceptRole, kIdContinue}};
    default: return {ok};
    }
}

// Posts a command to the main window, if there is one.
void command(CToolHelpApp& app, UINT id) {
    // The command is queued, so it runs later from the main window's message loop and not inside
    // the menu action's signal. With no main window the command is dropped.
    if (app.MainWindow() != 0) platform::PostMessage(app.MainWindow(), WM_COMMAND, id, 0);
}

}  // namespace

// Looks the id up in a fixed table built on the first call. An id missing from the table gives an
// empty string, so a caption or tip built from it is blank.
std::string LoadString(UINT id) {
    static const std::map<UINT, const char*> kStrings = {
        {kStrNotSpying, "Not Spying...."},
        {kStrSpying, "Spying...."},
        {kStrFinishSpying, "Finish Spying"},
        {kStrStartSpying, "Start Spying"},
        {kStrStartWatchDog, "Start Watch Dog"},
        {kStrWatchDogActive, "Watch Dog Is Active..."},
        {kStrWatchDogNotActive, "Watch Dog Is Not Active..."},
        {kStrFinishWatchDog, "Finish Watch Dog"},
        {kStrAppName, "ToolHelp"},
        {kStrLookForNight, "Look for night application"},
    };
    auto found = kStrings.find(id);
    return found != kStrings.end() ? found->second : "";
}

int TimedMessageBox(QWidget* owner, const std::string& text, const std::string& caption, UINT type,
                    DWORD timeoutMs) {
    // An unattended run reports the box and returns 0, the same value a timeout returns, so
    // callers need no separate branch for it.
    if (UiUnattended()) {
        UiReportBox(text, caption);
        return 0;  // nobody can answer: as if it timed out
    }
    // The box starts with no buttons; they are added one at a time below so each can be tagged
    // with its answer id.
    QMessageBox box(iconOf(type), qt(caption), UiWrappableText(qt(text)), QMessageBox::NoButton, owner);
    box.setObjectName(kUiMessageBoxName);
    // Each button answers its own id; the close box and Escape answer Cancel
    // where there is one, else the only button.
    std::map<QAbstractButton*, int> answers;
    QAbstractButton* escape = nullptr;
    const std::vector<BoxButton> buttons = buttonsOf(type);
    for (const BoxButton& wanted : buttons) {
        QAbstractButton* button = wanted.standard != QMessageBox::NoButton
                                      ? box.addButton(wanted.standard)
                                      : box.addButton(QString::fromLatin1(wanted.text), wanted.role);
        UiSetControlId(button, wanted.answer);
        answers[button] = wanted.answer;
        // Escape goes to Cancel when the set has one, and to the button itself when OK is the only
        // button. In Abort/Retry/Ignore and Yes/No neither applies, so no escape button is set.
        if (wanted.answer == IDCANCEL || buttons.size() == 1) escape = button;
    }
    box.setEscapeButton(escape);
    bool timedOut = false;
    // The timer closes the box with done(0). timedOut marks that path, so a second tick does
    // nothing and the result is read as a timeout rather than as a button.
    UiMessageTarget timer([&](UINT msg, WPARAM, LPARAM) -> LRESULT {
        if (msg == platform::WM_TIMER && !timedOut) {
            timedOut = true;
            box.done(0);
        }
        return 0;
    });
    // The period is clamped to at least 10 ms, so a timeoutMs of 0 becomes 10.
    platform::SetTimer(timer.hwnd(), kBoxTimer, std::max<DWORD>(timeoutMs, 10));
    box.exec();
    // The timer is stopped as soon as exec returns, so a later tick cannot call done on a box that
    // is no longer running.
    platform::KillTimer(timer.hwnd(), kBoxTimer);
    if (timedOut) return 0;
    // A clicked button that is not in the map, including no button at all, is answered as
    // IDCANCEL.
    const auto answered = answers.find(box.clickedButton());
    return answered != answers.end() ? answered->second : IDCANCEL;
}

int TimedMessageBox(const std::string& text, UINT type, DWORD timeoutMs) {
    const UINT buttons = type & 0x0F;
    // Only these button sets gain a default icon. For example, type 0x01 (OK/Cancel, no icon)
    // becomes 0x31, while type 0x05 (Retry/Cancel) stays without an icon.
    const bool warns = buttons == kMbOk || buttons == kMbOkCancel || buttons == kMbYesNoCancel || buttons == kMbYesNo;
    if ((type & 0xF0) == 0 && warns) type |= kMbIconExclamation;
    // The application's other windows wait while the box is up.
    std::vector<QWidget*> disabled;
    // Only windows that were visible and enabled are disabled and recorded, so a window that was
    // already disabled stays disabled afterwards.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->isEnabled()) {
            window->setEnabled(false);
            disabled.push_back(window);
        }
    }
    // The caption is always the application's name from kStrAppName.
    const int answer = TimedMessageBox(nullptr, text, LoadString(kStrAppName), type, timeoutMs);
    for (QWidget* window : disabled) window->setEnabled(true);
    return answer;
}

int TimedMessageBox(UINT stringId, UINT type, DWORD timeoutMs) {
    return TimedMessageBox(LoadString(stringId), type, timeoutMs);
}

// Goes through UiMessageBox, not TimedMessageBox. It has no timeout and disables no windows, and
// because its type is only the stop icon, the button nibble is 0.
void ShowStopBox(const std::string& text) { UiMessageBox(nullptr, text, LoadString(kStrAppName), kMbIconStop); }

// The two buttons end the dialog with IDOK or IDCANCEL through done; Ask compares exec's result
// with these values.
CCommandLineDlg::CCommandLineDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Command Line "));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Enter the process to debug:"), this));
    m_edit = UiSetControlId(new QLineEdit(this), kEditId);
    // At most 256 characters can be typed.
    m_edit->setMaxLength(static_cast<int>(256));
    layout->addWidget(m_edit);
    auto* buttons = new QHBoxLayout;
    auto* ok = UiSetControlId(new QPushButton(QStringLiteral("OK"), this), kOkId);
    auto* exit = UiSetControlId(new QPushButton(QStringLiteral("Exit Gantrel"), this), kExitId);
    ok->setDefault(true);
    buttons->addWidget(ok);
    buttons->addWidget(exit);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, [this] { done(IDOK); });
    connect(exit, &QPushButton::clicked, this, [this] { done(IDCANCEL); });
}

std::string CCommandLineDlg::Text() const { return m_edit->text().toStdString(); }

std::optional<std::string> CCommandLineDlg::Ask() {
    if (UiUnattended()) {
        UiReportBox("Enter the process to debug: nobody can answer, the watchdog ends", "Command Line ");
        return std::nullopt;
    }
    CCommandLineDlg dialog;
    // Closing the dialog from its title bar or with Escape also gives a result other than IDOK,
    // which counts as "Exit Gantrel".
    if (dialog.exec() != IDOK) return std::nullopt;
    return dialog.Text();
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("About Gantrel"));
    auto* layout = new QHBoxLayout(this);
    auto* icon = new QLabel(this);
    icon->setPixmap(GantrelIcon().pixmap(32, 32));
    layout->addWidget(icon);
    layout->addWidget(new QLabel(QStringLiteral("Gantrel Version 1.3"), this));
    auto* ok = UiSetControlId(new QPushButton(QStringLiteral("OK"), this), IDOK);
    layout->addWidget(ok);
    connect(ok, &QPushButton::clicked, this, [this] { done(IDOK); });
}

// The dialog is modal and has no owner. When unattended, it reports its text and returns without
// waiting.
void CAboutDlg::Show() {
    if (UiUnattended()) {
        UiReportBox("Gantrel Version 1.3", "About Gantrel");
        return;
    }
    CAboutDlg dialog;
    dialog.exec();
}

CGantrelWnd::CGantrelWnd(CToolHelpApp& app) : m_app(app) {
    setWindowTitle(QString::fromLatin1(kWatchdogTitle));
    setWindowIcon(GantrelIcon());
    struct Item {
        const char* text;
        UINT id;
    };
    // Each action captures its command id by value and, when triggered, posts it through command;
    // the window itself handles no commands.
    const auto addMenu = [this](const char* title, std::initializer_list<Item> items) {
        QMenu* menu = menuBar()->addMenu(QString::fromLatin1(title));
        for (const Item& item : items) {
            QAction* action = menu->addAction(QString::fromLatin1(item.text));
            const UINT id = item.id;
            connect(action, &QAction::triggered, this, [this, id] { command(m_app, id); });
        }
    };
    addMenu("&File", {{"E&xit", ID_APP_EXIT}});
    addMenu("Load/Terminate", {{"Load Day Mode", ID_LOAD_DAY_MODE},
                               {"Load Night Mode", ID_LOAD_NIGHT_MODE},
                               {"Terminate Day Mode", ID_TERMINATE_DAY_MODE},
                               {"Terminate Night Mode", ID_TERMINATE_NIGHT_MODE},
                               {"Switch Mode", ID_SWITCH_MODE}});
    addMenu("Look For", {{"Night", ID_LOOK_FOR_NIGHT}});
    addMenu("&Help", {{"&About ToolHelp...", ID_APP_ABOUT}});
    // The state stays in the status bar: a menu's prompt only covers it while it shows.
    m_state = new QLabel(statusBar());
    statusBar()->addWidget(m_state, 1);
    resize(400, 160);
}

void CGantrelWnd::SetTip(const std::string& tip) {
    m_state->setText(qt(tip));
    setWindowIcon(GantrelIcon());
}

// Drawn at run time: a filled circle with a bold white G on a transparent 32×32 pixmap. Each call
// paints a new pixmap.
QIcon GantrelIcon() {
    QPixmap picture(32, 32);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(32, 96, 160));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(1, 1, 30, 30);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(20);
    painter.setFont(font);
    painter.drawText(QRect(0, 0, 32, 32), Qt::AlignCenter, QStringLiteral("G"));
    // The painter is ended before the pixmap goes into QIcon, because an active painter is still
    // drawing on it.
    painter.end();
    return QIcon(picture);
}

}  // namespace gantrel
