/*
 * Runs the chat window. The constructor builds a read-only view, a one-line input and a menu
 * button, takes its rectangle from the shared ChatSettings and turns capture off there. A typed
 * line goes out through SendInput and a received one comes in through OnReceiveText. Both go
 * through appendLine, which shows the line in its colour, adds it to m_conversation and writes it
 * to an open capture file. The button, the context menu and a right click on the view all open one
 * menu, whose choices run OnCommand and are enabled by IsCommandEnabled. closeEvent calls the
 * closing callback once, and the destructor stores the rectangle and stops any capture.
 */
#include "trennick/panels/chat_wnd.h"

#include "common/ansi_text.h"
#include "common/lumo_deb.h"
#include "tavicore/ui/ui_resources.h"
#include "tavicore/ui/ui_window.h"
#include "trennick/image/bitmap_button.h"
#include "trennick/link/packet_connection.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>
#include <cerrno>

namespace trennick {

namespace {

// The operator's lines show grey, the remote station's red.
const QColor kOwnColour(128, 128, 128);
const QColor kRemoteColour(255, 0, 0);
constexpr int kMinWidth = 325, kMinHeight = 160;
// The menu button's faces of the language library: up, down, focus, disabled.
constexpr ButtonBitmaps kMenuButtonBitmaps{227, 228, 229, 230};

}  // namespace

CChat::CChat(CPacketConnection& link, ChatSettings& settings, std::function<void()> closing)
    : QWidget(nullptr, Qt::Window), m_link(link), m_settings(settings), m_closing(std::move(closing)) {
    setObjectName("CChat");
    setWindowTitle("Chat");
    // The window font comes from the language font, with a point size of at least 6.
    const CCommon::LanguageFont language = CCommon::CreateLanguageFont(0, false);
    QFont font(QString::fromStdString(language.face));
    font.setPointSize(std::max(6, language.height));
    setFont(font);
    setMinimumSize(kMinWidth, kMinHeight);
    QPalette grey = palette();
    grey.setColor(QPalette::Window, QColor(192, 192, 192));
    setPalette(grey);

    m_view = UiSetControlId(new QTextEdit(this), kChatViewId);
    m_view->setReadOnly(true);
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Lets eventFilter catch right clicks on the view's text area.
    m_view->viewport()->installEventFilter(this);
    m_input = UiSetControlId(new QLineEdit(this), kChatInputId);
    // Limits a typed line to kChatInputChars (512) characters.
    m_input->setMaxLength(kChatInputChars);
    connect(m_input, &QLineEdit::returnPressed, this, [this] { SendInput(); });
    m_menuButton = new CBitmapButton(ID_CHAT_MENU_BUTTON, "Menu", this);
    m_menuButton->LoadBitmaps(kMenuButtonBitmaps);
    m_menuButton->setToolTip(QString::fromStdString(UiString(65058, "Chat menu")));
    connect(m_menuButton, &QPushButton::clicked, this, [this] {
        // The menu opens at the button's bottom-right corner, and focus then returns to the input.
        showMenu(m_menuButton->mapToGlobal(QPoint(m_menuButton->width(), m_menuButton->height())));
        m_input->setFocus();
    });

    // A capture never goes on into a new window.
    m_settings.capture = false;
    // The rectangle comes from the settings that the destructor fills on the window's way out.
    setGeometry(m_settings.rect);
    layoutControls();
    show();
    UiKeepOnScreen(this);
    m_input->setFocus();
}

CChat::~CChat() {
    // A minimized window's geometry is not stored, so the last normal rectangle is kept.
    if (!isMinimized()) m_settings.rect = geometry();
    StopCapture();
}

void CChat::layoutControls() {
    const int w = width();
    const int h = height();
    // With a width of 450 and a height of 484, the input sits at (5,451) at 408×28, the button at
    // (418,454) at 22×22 and the view at (5,5) at 440×436; no width or height drops below 10.
    m_input->setGeometry(5, h - 33, std::max(10, w - 5 - 37), 28);
    m_menuButton->setGeometry(w - 32, h - 30, 22, 22);
    m_view->setGeometry(5, 5, std::max(10, w - 10), std::max(10, h - 43 - 5));
}

void CChat::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutControls();
}

void CChat::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // Focus given to the window always goes on to the input.
    m_input->setFocus();
}

// The remote name is kept for the capture header; with no name, the title shows only whether the
// link is up.
void CChat::UpdateTitle(std::string_view name) {
    m_remoteName = std::string(name);
    QString title;
    if (!m_remoteName.empty()) {
        // The name is the peer's card's: 8-bit text, or UTF-8 from a peer that sends it.
        title = QString::fromStdString(UiString(318, "Chat with ") + ansi_text::ToUtf8(m_remoteName));
    } else if (m_link.IsLinkUp()) {
        title = QString::fromStdString(UiString(316, "Chat - connected"));
    } else {
        title = QString::fromStdString(UiString(317, "Chat - not connected"));
    }
    setWindowTitle(title);
}

void CChat::appendLine(const std::string& line, const QColor& colour) {
    QTextCursor cursor(m_view->document());
    cursor.movePosition(QTextCursor::End);
    QTextCharFormat format;
    format.setForeground(colour);
    // The view keeps lines by paragraphs: the line's own end becomes one.
    std::string shown = line;
    while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
    // A new paragraph is started only after existing text, so the view never begins with an empty
    // line.
    if (!m_view->document()->isEmpty()) cursor.insertBlock();
    cursor.insertText(QString::fromUtf8(shown.data(), static_cast<int>(shown.size())), format);
    // Scrolls to the end so the newest line is visible.
    m_view->verticalScrollBar()->setValue(m_view->verticalScrollBar()->maximum());
    // The conversation keeps the line with its own line end, so a capture started later gets the
    // same text.
    m_conversation += line;
    if (m_capture.is_open()) {
        m_capture << line;
        // Each line is flushed at once, so the file holds the conversation up to the last line
        // shown.
        m_capture.flush();
    }
}

void CChat::SendInput() {
    // The line's texts are 8-bit (Windows-1252): a character it has not is
    // refused with a word, the input kept, rather than sent as '?'.
    if (!UiAnsiKeepsAll(this, {m_input->text()})) return;
    const std::string typed = m_input->text().toStdString();
    const std::string text = typed + "\r\n";
    // With the link down nothing is sent. A failed send is only traced. In both cases the line is
    // still shown and the input cleared.
    if (m_link.IsLinkUp() && m_link.SendChatString(ansi_text::ToWindows1252(text)) != 1) {
        LUMO_TRACE(3, "CChat::SendInput() the line did not take the text");
    }
    m_input->clear();
    appendLine(">> " + text, kOwnColour);
}

void CChat::OnReceiveText(std::string_view text) {
    // An empty text adds no line.
    if (text.empty()) return;
    // 8-bit text, or UTF-8 from a peer that sends it.
    appendLine("<< " + ansi_text::ToUtf8(text), kRemoteColour);
}

bool CChat::IsCommandEnabled(WPARAM id) const {
    switch (id) {
    // Copy needs a selection, and Clear needs some text.
    case ID_CHAT_COPY: return m_view->textCursor().hasSelection();
    case ID_CHAT_CLEAR: return !m_view->document()->isEmpty();
    default: return true;
    }
}

void CChat::OnCommand(WPARAM id) {
    switch (id) {
    case ID_CHAT_COPY:
        m_view->copy();
        break;
    case ID_CHAT_CLEAR:
        m_view->clear();
        // The kept conversation is emptied as well, so a capture started later holds no cleared
        // lines.
        m_conversation.clear();
        break;
    case ID_CHAT_CAPTURE:
        if (Capturing()) StopCapture();
        else chooseCapture();
        break;
    case ID_CHAT_CLOSE:
        close();
        break;
    case ID_CHAT_HELP:
        if (m_help) m_help();
        break;
    default:
        break;
    }
}

void CChat::chooseCapture() {
    // Nobody can answer the dialog without a display: as a cancel.
    if (UiUnattended()) return;
    // A name typed without an extension gets ".txt" in the dialog, which asks
    // about replacing that file.
    const QString chosen = UiSaveFileName(this, "Select file to capture chattings to",
                                          QString::fromStdString(m_settings.capturePath),
                                          "Text Documents (*.txt);;All Files (*)", "txt");
    if (chosen.isEmpty()) return;
    const std::string path = chosen.toStdString();
    // A name of "*.*" counts as a cancel.
    if (path == "*.*") return;
    StartCapture(path);
}

bool CChat::StartCapture(const std::string& path) {
    // The path is remembered even when the file cannot be created, and any earlier capture file is
    // closed first.
    m_settings.capturePath = path;
    StopCapture();
    // trunc empties an existing file, so each capture starts fresh.
    m_capture.open(path, std::ios::binary | std::ios::trunc);
    if (!m_capture.is_open()) {
        // errno is read straight after the failed open. Too many open files (EMFILE or ENFILE)
        // gives message 4110, and any other cause gives 4080.
        const int error = errno;
        m_common.ShowMessage(error == EMFILE || error == ENFILE ? 4110 : 4080, 0, path.c_str());
        return false;
    }
    m_capture << UiString(318, "Chat with ") << (m_remoteName.empty() ? std::string("???") : ansi_text::ToUtf8(m_remoteName)) << " on "
              << CCommon::GetDateTimeStamp(true) << "\r\n"
              << m_conversation;
    m_capture.flush();
    m_settings.capture = true;
    return true;
}

void CChat::StopCapture() {
    if (m_capture.is_open()) m_capture.close();
    m_settings.capture = false;
}

// Each entry's enabled state is computed when the menu opens, and Capture shows a check while a
// file is open.
void CChat::showMenu(const QPoint& globalAt) {
    QMenu menu(this);
    auto add = [&](const char* text, WPARAM id) {
        QAction* action = menu.addAction(text, this, [this, id] { OnCommand(id); });
        action->setEnabled(IsCommandEnabled(id));
        return action;
    };
    add("&Copy", ID_CHAT_COPY);
    add("C&lear", ID_CHAT_CLEAR);
    QAction* capture = add("C&apture", ID_CHAT_CAPTURE);
    capture->setCheckable(true);
    capture->setChecked(Capturing());
    menu.addSeparator();
    add("&Help", ID_CHAT_HELP);
    add("&Close", ID_CHAT_CLOSE);
    menu.exec(globalAt);
}

void CChat::contextMenuEvent(QContextMenuEvent* event) { showMenu(event->globalPos()); }

bool CChat::eventFilter(QObject* watched, QEvent* event) {
    // A right press on the view's text area opens the menu and is consumed, so the view does not
    // act on it.
    if (watched == m_view->viewport() && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
        showMenu(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void CChat::closeEvent(QCloseEvent* event) {
    event->accept();
    // m_closed ensures that the closing callback runs only for the first close event.
    if (!m_closed) {
        m_closed = true;
        if (m_closing) m_closing();
    }
}

}  // namespace trennick
