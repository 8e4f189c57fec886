/*
 * Runs the file-transfer window: a send queue list under a toolbar, and a lower band with a
 * sending and a receiving panel that can be collapsed into a status bar. Prepare builds the
 * widgets once, Open then loads the kept queue, and ShowOpened places and shows the window; the
 * destructor saves queue and placement only after Open has run. OnTransferStatus drives
 * ProcessTransfer, which polls the link's send and receive states and updates the panels, status
 * bar, queue head and history files. The step notes system files, received files and an emptied
 * queue in StepMarks, and followMarks uses them to hide or show the window. Menu, toolbar, button
 * and context commands all go through OnCommand, and updateCommands enables each recorded action
 * through IsCommandEnabled.
 */
#include "trennick/panels/file_transfer_wnd.h"

#include "common/ansi_text.h"
#include "common/fixed_text.h"
#include "common/kc_reg.h"
#include "common/lumo_deb.h"
#include "platform/file_exception.h"
#include "platform/replace_file.h"
#include "tavicore/product_key.h"
#include "tavicore/ui/ui_resources.h"
#include "tavicore/ui/ui_window.h"
#include "trennick/image/my_controls.h"
#include "trennick/link/file_transfer.h"
#include "trennick/link/packet_connection.h"
#include "trennick/panels/clipboard_files.h"
#include "trennick/panels/file_history_dlg.h"
#include "trennick/panels/gauge_control.h"
#include "trennick/panels/release_check.h"
#include "trennick/panels/w95_list_view.h"
#include "trennick/panels/w95_status_bar.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace trennick {

namespace {

// Pixel sizes shared by layoutChildren and Panel::Place: the queue list starts under a toolbar
// this tall, each panel control is kButtonSize high, and the panels keep kPanelLeft from the left
// edge, with the same margin to the right in the minimum width.
constexpr int kToolBarHeight = 30;
constexpr int kButtonSize = 22;
constexpr int kPanelLeft = 5;
// The widest rate a panel shows: the link's rate is a 32-bit count.
constexpr const char* kWidestRate = "2147483647 CPS";

}  // namespace

// Turns a queue row's type text into the kind handed to SetSendStatus: the clipboard-file text
// maps to kFileKindClipboard, and any other text is left to FileKindOfTypeText.
LONG SendTypeOfText(const std::string& typeText) {
    if (typeText == kTypeClipboardFile) return kFileKindClipboard;
    return FileKindOfTypeText(typeText);
}

// The provider is built on the first call and reused; Prepare makes that first call, so the first
// queued file does not pay for loading it.
QIcon ShellIcon(const std::string& path) {
    static QFileIconProvider provider;
    return provider.icon(QFileInfo(QString::fromStdString(path)));
}

// A file whose type has no description gets the type name "File", so the queue's type column and a
// received history line never stay empty.
std::string ShellTypeName(const std::string& path) {
    static QMimeDatabase database;
    const QString comment = database.mimeTypeForFile(QString::fromStdString(path)).comment();
    return comment.isEmpty() ? std::string("File") : comment.toStdString();
}

// One row of the lower band: label, name, percent, rate and stop button, with
// the gauge below.
struct CFileTransfer::Panel {
    // Every widget is made a child of parent, so Qt deletes it with the window; the Panel only
    // holds the pointers. Reset at the end leaves the row disabled, with a blank name, 0% and 0
    // CPS, until panelUpdate enables it.
    Panel(QWidget* parent, bool receive, CFileTransfer& owner) {
        label = new QLabel(receive ? "Receiving:" : "Sending:", parent);
        name = new QLabel(parent);
        percent = new QLabel("0%", parent);
        rate = new QLabel("0 CPS", parent);
        const QString side = receive ? "receiving" : "sending";
        label->setObjectName(side + "Label");
        name->setObjectName(side + "Name");
        percent->setObjectName(side + "Percent");
        rate->setObjectName(side + "Rate");
        stop = new QPushButton(parent);
        stop->setIcon(owner.styleIcon(QStyle::SP_BrowserStop));
        stop->setToolTip(receive ? "Stop receiving" : "Stop sending");
        UiSetControlId(stop, static_cast<int>(receive ? ID_FT_STOP_RECEIVING : ID_FT_STOP_SENDING));
        // The labels' column holds both labels, and the rate field the widest
        // rate it can show: no text is cut, and the stop button beside the
        // rate never moves.
        const QFontMetrics metrics = label->fontMetrics();
        // With the font's widths, for example 52 for "Sending:" and 66 for "Receiving:", the label
        // column is 70 pixels, and never less than 60.
        const int widestLabel = std::max(metrics.horizontalAdvance("Sending:"), metrics.horizontalAdvance("Receiving:"));
        labelWidth = std::max(60, widestLabel + 4);
        // The name ends a blank before the percent beside it, never running into it.
        name->setContentsMargins(0, 0, name->fontMetrics().horizontalAdvance(' '), 0);
        // The rate field fits kWidestRate plus 4 pixels, and is at least 60; Width and the
        // window's minimum width follow from it.
        rateWidth = std::max(60, rate->fontMetrics().horizontalAdvance(kWidestRate) + 4);
        gauge = new CGaugeControl(parent);
        gauge->SetRange(0, 100);
        // The click goes through OnCommand, the same path as the menu, so stopping runs
        // ProcessTransfer at once and then refreshes the commands.
        QObject::connect(stop, &QPushButton::clicked, parent, [&owner, receive] {
            owner.OnCommand(receive ? ID_FT_STOP_RECEIVING : ID_FT_STOP_SENDING);
        });
        Reset();
    }
    // The row at (x, y) and its gauge below the name; the gauge's row is
    // free right of the gauge (see GaugeRowRight).
    void Place(int x, int y) {
        // Columns from x: label, then the name (150 wide), the percent (50), the rate and the stop
        // button. With x 5, labelWidth 70 and rateWidth 100: name 75 to 225, percent 225 to 275,
        // rate 275 to 375, stop 375 to 397; the gauge sits under the name, 26 pixels lower.
        const int nameLeft = x + labelWidth;
        label->setGeometry(x, y, labelWidth, kButtonSize);
        name->setGeometry(nameLeft, y, 150, kButtonSize);
        percent->setGeometry(nameLeft + 150, y, 50, kButtonSize);
        rate->setGeometry(nameLeft + 200, y, rateWidth, kButtonSize);
        stop->setGeometry(nameLeft + 200 + rateWidth, y, kButtonSize, kButtonSize);
        gauge->setGeometry(nameLeft, y + kButtonSize + 4, 150, 15);
    }
    // The width of the row from its left edge to the stop button's right edge.
    int Width() const { return labelWidth + 200 + rateWidth + kButtonSize; }
    // Where the gauge's row is free: from the gauge's right edge on.
    int GaugeRowRight(int x) const { return x + labelWidth + 155; }
    // Hides or shows all six controls together; layoutChildren calls it for the lower band as it
    // expands or collapses.
    void SetVisible(bool on) {
        for (QWidget* w : {static_cast<QWidget*>(label), static_cast<QWidget*>(name), static_cast<QWidget*>(percent),
                           static_cast<QWidget*>(rate), static_cast<QWidget*>(stop), static_cast<QWidget*>(gauge)}) {
            w->setVisible(on);
        }
    }
    // Clearing fullName lets the next panelUpdate with a name show it again; shownPercent is left
    // alone here, and panelReset clears it.
    void Reset() {
        fullName.clear();
        name->setText(" ");
        percent->setText("0%");
        rate->setText("0 CPS");
        gauge->SetPos(0);
        for (QWidget* w : {static_cast<QWidget*>(label), static_cast<QWidget*>(name), static_cast<QWidget*>(percent),
                           static_cast<QWidget*>(rate), static_cast<QWidget*>(stop), static_cast<QWidget*>(gauge)}) {
            w->setEnabled(false);
        }
    }

    QLabel* label;
    QLabel* name;
    QLabel* percent;
    QLabel* rate;
    QPushButton* stop;
    CGaugeControl* gauge;
    int labelWidth = 60;
    int rateWidth = 60;
    // The full, uncompacted name on display; empty means the panel takes the next non-empty name
    // it is given. PanelName returns it.
    std::string fullName;
    // The percent last put on the gauge; panelUpdate skips a percent equal to it.
    LONG shownPercent = 0;
};

// Only stores the references; the widgets come from Prepare. With WA_DeleteOnClose off, close()
// only hides the window, and the object lives on for its owner.
CFileTransfer::CFileTransfer(FileTransferHost& host, CPacketConnection& link) : m_host(host), m_link(link) {
    setObjectName("CFileTransfer");
    setAttribute(Qt::WA_DeleteOnClose, false);
}

// A window that never passed Open has no queue or placement worth saving. The history dialog is
// finished first, so it writes its column widths into m_placement before savePlacement stores
// them.
CFileTransfer::~CFileTransfer() {
    if (!m_created) return;
    if (m_history != nullptr) m_history->done(IDCANCEL);
    SaveQueue();
    savePlacement();
}

// Runs once: m_built stays false after a failed build, so the next call runs buildWindow again.
// loadPlacement comes first because buildWindow sizes and lays out the window from
// m_placement.expanded.
bool CFileTransfer::Prepare() {
    if (m_built) return true;
    loadPlacement();
    try {
        buildWindow();
    } catch (...) {
        LUMO_TRACE(1, "CFileTransfer::OnCreate Failed to create toolbar");
        return false;
    }
    m_built = true;
    // The desktop's icons and type names load their databases on first use:
    // done here, a queued file's row is made at once.
    const std::string queueFile = m_host.transferSettings().queueFile;
    (void)ShellIcon(queueFile);
    (void)ShellTypeName(queueFile);
    // Nothing more is done ahead: no system window, no painting, no showing
    // that a user or an assistive tool could notice; the first showing makes
    // and paints the window.
    setGeometry(m_placement.left == -1 ? 0 : m_placement.left, m_placement.top == -1 ? 0 : m_placement.top,
                m_placement.width, m_placement.height);
    // A stored left or top of -1 means no position; the window waits at 0 until ShowOpened places
    // it.
    return true;
}

// Prepares if needed and loads the queue file only the first time. m_created also allows the
// destructor to save.
bool CFileTransfer::Open() {
    if (!Prepare()) return false;
    if (m_created) return true;
    m_created = true;
    loadQueue();
    updateCommands();
    return true;
}

// Three ways to show: minimised at 0,0 when asked, or when there is no position (left still -1);
// beside the main window the first time one is offered; otherwise at the stored place, moved back
// onto the screen if needed.
void CFileTransfer::ShowOpened(bool startMinimised) {
    const bool wasVisible = isVisible();
    std::optional<QPoint> beside;
    if (!m_placeStored) {
        // The first opening of an instance: beside the main window, not over it.
        m_placeStored = true;
        beside = m_host.firstPlace(*this);
        if (beside) {
            m_placement.left = beside->x();
            m_placement.top = beside->y();
        }
    }
    const bool noPosition = m_placement.left == -1;
    if (noPosition || startMinimised) {
        m_placement.left = 0;
        m_placement.top = 0;
        setGeometry(0, 0, m_placement.width, m_placement.height);
        showMinimized();
    } else if (beside) {
        // The place beside the main window is the frame's: its title bar
        // included, the window covers none of the windows it was placed clear of.
        resize(m_placement.width, m_placement.height);
        UiShowAtPlace(this, *beside);
    } else {
        setGeometry(m_placement.left, m_placement.top, m_placement.width, m_placement.height);
        show();
        UiKeepOnScreen(this);
    }
    // Run after showing, since the viewport's width, which the default widths depend on, is only
    // right once the window has its size.
    placeQueueColumns();
    if (!wasVisible) {
        // Shown now, the window and each of its widgets have asked for a
        // later repaint of their own; its first exposure paints them all
        // anyway, and those requests would paint the whole window a second
        // time straight after. Changes made from here on ask anew.
        QCoreApplication::removePostedEvents(this, QEvent::UpdateLater);
        for (QWidget* child : findChildren<QWidget*>()) QCoreApplication::removePostedEvents(child, QEvent::UpdateLater);
    }
}

// The stored pair is used only when queueColumn1 is set. With a 400-pixel viewport and nothing
// stored: column 0 is 400*3/4-2 = 298 and column 1 is 102. A narrower viewport counts as 100 (73
// and 27).
void CFileTransfer::placeQueueColumns() {
    // Queue column widths: stored, or three quarters of the list for the path.
    const int client = std::max(100, m_queue->viewport()->width());
    const int column0 = m_placement.queueColumn1 == -1 ? client * 3 / 4 - 2 : m_placement.queueColumn0;
    const int column1 = m_placement.queueColumn1 == -1 ? client - column0 : m_placement.queueColumn1;
    m_queue->setColumnWidth(0, column0);
    m_queue->setColumnWidth(1, column1);
}

void CFileTransfer::ShowOnceAnnounced() {
    // The window shows at once unless the link is up, files are queued and sending is idle. In
    // that case the next step announces the first file, and ShowAfterStep shows the window once it
    // has.
    if (!m_link.IsLinkUp() || m_queue->GetItemCount() == 0 || m_link.GetFileSendStatus() > SEND_IDLE) {
        ShowOpened(false);
        return;
    }
    ShowAfterStep();
}

// m_showPending is cleared by whichever comes first, this timer or ProcessTransfer, so the other
// does nothing. The step shows the window only when it sent no system file and did not empty the
// queue; the timer shows it if no step came in time.
void CFileTransfer::ShowAfterStep() {
    m_showPending = true;
    QTimer::singleShot(kShowOnceAnnouncedMs, this, [this] {
        if (!m_showPending) return;
        m_showPending = false;
        ShowOpened(false);
    });
}

bool CFileTransfer::CreateWnd(bool startMinimised) {
    if (!Open()) return false;
    ShowOpened(startMinimised);
    return true;
}

// Each standard icon is fetched from the style once and kept in m_styleIcons; later calls return
// the kept one.
const QIcon& CFileTransfer::styleIcon(QStyle::StandardPixmap which) {
    auto found = m_styleIcons.find(which);
    if (found == m_styleIcons.end()) {
        found = m_styleIcons.emplace(which, QApplication::style()->standardIcon(which)).first;
    }
    return found->second;
}

// Records the id with its action, so updateCommands can enable or disable it through
// IsCommandEnabled.
QAction* CFileTransfer::addCommand(QMenu* menu, const char* text, WPARAM id) {
    QAction* action = menu->addAction(text, this, [this, id] { OnCommand(id); });
    m_actions.emplace_back(id, action);
    return action;
}

void CFileTransfer::buildWindow() {
    setWindowTitle(QString::fromStdString(UiString(kStrTransferTitle, "File transfer")));
    setAcceptDrops(true);
    QPalette grey = palette();
    grey.setColor(QPalette::Window, QColor(192, 192, 192));
    // The idle panels' greyed texts stay readable on the light grey: dark
    // grey, where the style's greyed text is nearly the face's own grey.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        // Greyed text in all three roles is set to a darker grey (96) than the light face (192),
        // so disabled panels stay readable.
        grey.setColor(QPalette::Disabled, role, QColor(96, 96, 96));
    }
    setPalette(grey);

    QMenu* file = menuBar()->addMenu("&File");
    addCommand(file, "&Add files...", ID_FT_ADD_FILES);
    addCommand(file, "&Remove", ID_FT_REMOVE);
    addCommand(file, "&Send queued files", ID_FT_SEND_QUEUED);
    addCommand(file, "&Open", ID_FT_OPEN);
    file->addSeparator();
    addCommand(file, "&Receive", ID_FT_RECEIVE);
    addCommand(file, "Se&nd clipboard contents", ID_FT_SEND_CLIPBOARD);
    file->addSeparator();
    addCommand(file, "Sen&t history", ID_FT_SENT_HISTORY);
    addCommand(file, "Re&ceived history", ID_FT_RECEIVED_HISTORY);
    file->addSeparator();
    addCommand(file, "Op&tions", ID_FT_OPTIONS);
    addCommand(file, "&Close", ID_FT_CLOSE);
    // Enabled states are worked out again each time the menu opens, since the clipboard and the
    // history files' sizes change without the window being told.
    connect(file, &QMenu::aboutToShow, this, [this] { updateCommands(); });

    auto* central = new QWidget(this);
    setCentralWidget(central);
    m_toolBar = new QToolBar(central);
    // Toolbar actions are recorded with the same ids as the menu items, so a button and its menu
    // item are always enabled or disabled together.
    auto tool = [&](QStyle::StandardPixmap pixmap, const char* tip, WPARAM id) {
        QAction* action = m_toolBar->addAction(styleIcon(pixmap), tip);
        connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
        m_actions.emplace_back(id, action);
    };
    tool(QStyle::SP_FileDialogNewFolder, "Add files", ID_FT_ADD_FILES);
    tool(QStyle::SP_TrashIcon, "Remove", ID_FT_REMOVE);
    tool(QStyle::SP_ArrowForward, "Send queued files", ID_FT_SEND_QUEUED);
    tool(QStyle::SP_DialogOpenButton, "Open", ID_FT_OPEN);
    tool(QStyle::SP_FileDialogDetailedView, "Options", ID_FT_OPTIONS);

    m_queue = new CW95ListView(central);
    m_queue->InsertColumn(0, 200, "File");
    m_queue->InsertColumn(1, 100, "Type");
    m_queue->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_queue, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) { showQueueMenu(at); });

    m_statusBar = new CW95StatusBar(central);
    m_statusBar->Create(central);
    m_statusBar->SetupPanes();
    // Both buttons share one square in the bottom-right corner; layoutChildren shows only one of
    // them, so collapsing or expanding swaps them.
    m_collapse = UiSetControlId(new QPushButton("\u25B2", central), static_cast<int>(ID_FT_COLLAPSE));
    m_expand = UiSetControlId(new QPushButton("\u25BC", central), static_cast<int>(ID_FT_EXPAND));
    m_collapse->setToolTip("Show less");
    m_expand->setToolTip("Show more");
    connect(m_collapse, &QPushButton::clicked, this, [this] { OnCommand(ID_FT_COLLAPSE); });
    connect(m_expand, &QPushButton::clicked, this, [this] { OnCommand(ID_FT_EXPAND); });

    // The sending panel (false) sits above the receiving panel (true); the panels capture *this
    // for their stop buttons.
    m_sending = std::make_unique<Panel>(central, false, *this);
    m_receiving = std::make_unique<Panel>(central, true, *this);
    // The copy animation is the program's light-grey animation control; it
    // plays its frames as text while no clip is open.
    m_animation = new CMyAnimCtrl(central);
    m_animation->setObjectName("animation");
    // The window is never narrower than a panel's row.
    const int rowWidth = std::max(m_sending->Width(), m_receiving->Width());
    // With panel rows 392 wide, the window is at least 5+392+5 = 402 wide, or kMinTrackWidth if
    // that is more.
    m_minimumWidth = std::max(kMinTrackWidth, kPanelLeft + rowWidth + kPanelLeft);
    applyMinimumSize();
    layoutChildren();
}

void CFileTransfer::layoutChildren() {
    QWidget* central = centralWidget();
    // Resize events can come while buildWindow is still creating children; until the queue exists
    // there is nothing to lay out.
    if (central == nullptr || m_queue == nullptr) return;
    const int w = central->width();
    const int h = central->height();
    const bool expanded = m_placement.expanded != 0;
    m_toolBar->setGeometry(0, 0, w, kToolBarHeight);
    const int band = expanded ? kLowerBandHeight : 0;
    // The list ends above the button row (kStatusBarHeight) and, when expanded, above the band
    // too. It never starts its bottom above the toolbar, so a very short window gives it zero
    // height rather than a negative one.
    const int listBottom = std::max(kToolBarHeight, h - kStatusBarHeight - band);
    m_queue->setGeometry(0, kToolBarHeight, w, listBottom - kToolBarHeight);
    m_statusBar->setVisible(!expanded);
    m_statusBar->Reposition();
    m_collapse->setGeometry(w - kStatusBarHeight, h - kStatusBarHeight, kStatusBarHeight, kStatusBarHeight);
    m_expand->setGeometry(m_collapse->geometry());
    m_collapse->setVisible(expanded);
    m_expand->setVisible(!expanded);
    m_sending->SetVisible(expanded);
    m_receiving->SetVisible(expanded);
    m_animation->setVisible(expanded);
    if (expanded) {
        // The animation lies in the sending gauge's row, right of the gauge
        // and above the receiving row: it covers no control.
        const int sendingTop = listBottom + 8;
        const int receivingTop = sendingTop + 60;
        m_sending->Place(kPanelLeft, sendingTop);
        m_receiving->Place(kPanelLeft, receivingTop);
        const int left = m_sending->GaugeRowRight(kPanelLeft);
        const int top = sendingTop + kButtonSize + 4;
        m_animation->setGeometry(left, top, std::clamp(w - kPanelLeft - left, 0, 100), receivingTop - 4 - top);
    }
}

void CFileTransfer::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    layoutChildren();
}

void CFileTransfer::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        // A minimised window has no useful size to lay out; layout runs again when it is restored.
        // Commands are refreshed on every state change.
        if (!isMinimized()) layoutChildren();
        updateCommands();
    }
}

// Clears the card first, so input shorter than the card leaves the rest zero, and a null card
// leaves it all zero. Longer input is cut to the card's size.
void CFileTransfer::SetSettings(const BYTE* card, std::size_t bytes) {
    m_card.fill(0);
    if (card != nullptr) std::memcpy(m_card.data(), card, std::min(bytes, m_card.size()));
}

// The card keeps the station's 8-bit letters; a history line keeps UTF-8, and
// no byte of the peer's that would end its field or its line.
std::string CFileTransfer::stationName() const {
    // Reads the 64-byte station field at offset 8 and replaces ';' and control bytes (CR and LF
    // among them) with blanks. For example "Hub;2\r" becomes "Hub 2 ", which keeps the history
    // line's four fields on one line.
    std::string name = ansi_text::ToUtf8(fixed_text::Read(m_card.data() + 8, 64));
    const auto endsField = [](char c) { return c == ';' || static_cast<unsigned char>(c) < 0x20; };
    std::replace_if(name.begin(), name.end(), endsField, ' ');
    return name;
}

// ---- queue ----

void CFileTransfer::AddFileToQueue(const std::string& path, const std::string& typeText, bool start) {
    // Only files that exist are queued: a switch of a command line that
    // reached here as a name ("/NOSPLASH") or an empty name never is.
    std::error_code error;
    // The error_code overload of is_regular_file does not throw: a missing or unreadable path is
    // simply not a regular file and is only traced.
    if (path.empty() || !std::filesystem::is_regular_file(path, error)) {
        LUMO_TRACE(3, "CFileTransfer::AddFileToQueue %s is not a file", path.c_str());
        return;
    }
    // The desktop's icon and type name (a millisecond or two between them)
    // follow once the step that announces the file is over, or within
    // kShowOnceAnnouncedMs: the announcement does not wait for them. Until
    // then a row queued without a type text has none, and its file is
    // announced as an ordinary file.
    const int row = m_queue->InsertItemWithIcon(-1, path, QIcon());
    // A type given by the caller is kept; fillQueueDetails fills only an empty type column from
    // the desktop.
    if (!typeText.empty()) m_queue->SetItemText(row, 1, typeText);
    // One timer serves a whole burst of adds. ProcessTransfer also calls fillQueueDetails, which
    // clears the flag, so a timer that fires later does nothing.
    if (!m_detailsPending) {
        m_detailsPending = true;
        QTimer::singleShot(kShowOnceAnnouncedMs, this, [this] { fillQueueDetails(); });
    }
    updateCommands();
    // Sending starts only when the settings ask for it and the caller allows it; AddFilesToQueue
    // allows it only for the list's last part.
    if (m_host.transferSettings().SendOnAdd() && start) OnCommand(ID_FT_SEND_QUEUED);
}

void CFileTransfer::fillQueueDetails() {
    if (!m_detailsPending) return;
    m_detailsPending = false;
    for (int row = 0; row < m_queue->GetItemCount(); ++row) {
        // Rows that already have an icon are skipped: rows loaded from the queue file, clipboard
        // rows and rows filled earlier.
        if (m_queue->ItemHasIcon(row)) continue;
        const std::string path = m_queue->GetItemText(row, 0);
        m_queue->SetItemIcon(row, ShellIcon(path));
        if (m_queue->GetItemText(row, 1).empty()) m_queue->SetItemText(row, 1, ShellTypeName(path));
    }
}

// Splits a comma list and cuts each part to 259 characters. For "a.txt,b.txt" both are queued and
// only b.txt may start sending. An empty last part, as after a trailing comma, is dropped, and an
// empty middle part is rejected by AddFileToQueue.
void CFileTransfer::AddFilesToQueue(const std::string& list, const std::string& typeText) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = list.find(',', start);
        parts.push_back(list.substr(start, std::min<std::size_t>(259, comma == std::string::npos ? std::string::npos
                                                                                                : comma - start)));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        if (last && parts[i].empty()) break;
        AddFileToQueue(parts[i], typeText, last);
    }
}

// A missing queue file gives an empty queue, because the stream fails and the loop never runs.
// Each line is cut to 510 characters and its CR and LF are trimmed. Only the path field is used,
// cut to 255; the type is taken from the desktop again.
void CFileTransfer::loadQueue() {
    std::ifstream in(m_host.transferSettings().queueFile, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() > 510) line.resize(510);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        std::vector<std::string> fields;
        CCommon::SplitFields(line, fields, 2, ';');
        if (fields.empty() || fields[0].empty()) continue;
        std::string path = fields[0].substr(0, 255);
        const int row = m_queue->InsertItemWithIcon(-1, path, ShellIcon(path));
        m_queue->SetItemText(row, 1, ShellTypeName(path));
    }
}

void CFileTransfer::SaveQueue() {
    const TransferSettings settings = m_host.transferSettings();
    std::string content;
    // With ForgetQueue set, the content stays empty and the kept queue file is replaced by an
    // empty one. Otherwise pending type names are filled first, and each row is written as
    // "path;type" and CRLF, the form loadQueue reads.
    if (!settings.ForgetQueue()) {
        fillQueueDetails();
        for (int r = 0; r < m_queue->GetItemCount(); ++r) {
            content += m_queue->GetItemText(r, 0) + ";" + m_queue->GetItemText(r, 1) + "\r\n";
        }
    }
    // The new queue takes the kept one's place only once it is whole: a full
    // disk leaves the kept queue as it was, not an empty or cut file.
    const int error = platform::ReplaceFileContent(settings.queueFile, content);
    if (error != 0) tellWriteFailure(error, settings.queueFile);
}

void CFileTransfer::appendHistory(const std::string& file, const std::string& path, const std::string& type) {
    // Opened in append mode per line, so lines the history dialog leaves in place stay, and any
    // line written meanwhile goes to the end.
    std::FILE* out = std::fopen(file.c_str(), "ab");
    if (out == nullptr) {
        tellWriteFailure(errno, file);
        return;
    }
    const HistoryLine line{path, type, stationName(),
                           CCommon::GetDateTimeStamp(m_host.transferSettings().LongDate())};
    const std::string text = FormatHistoryLine(line);
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    // errno is taken right after fwrite, before fclose can change it. A failed write is reported
    // in place of a failed close, so one failure is told at most once.
    const int writeError = errno;
    const bool closed = std::fclose(out) == 0;
    if (!written) tellWriteFailure(writeError, file);
    else if (!closed) tellWriteFailure(errno, file);
}

// Every failure is traced; the user is told only about too many open files or a full disk, and
// other causes stay in the trace.
void CFileTransfer::tellWriteFailure(int error, const std::string& file) {
    LUMO_TRACE(1, "CFileTransfer: %s cannot be written: %s", file.c_str(), std::strerror(error));
    const int cause = platform::fileCauseFromErrno(error);
    if (cause == platform::kCauseTooManyOpen) message(kStrTooManyOpenFiles, 0, file);
    else if (cause == platform::kCauseDiskFull) message(kStrDiskFull, 0, file);
}

// Takes the head entry away once its send has ended; with an empty queue nothing is deleted, and
// the commands are refreshed either way.
void CFileTransfer::removeEntry0() {
    if (m_queue->GetItemCount() > 0) m_queue->DeleteItems(0);
    updateCommands();
}

// ---- placement ----

void CFileTransfer::loadPlacement() {
    // The stored value is used only if its size matches TransferPlacement exactly; otherwise the
    // defaults stay and m_placeStored stays false, so the first showing goes beside the main
    // window. Stored sizes are raised to the minimum tracking size.
    CKcReg reg = ProductKey("General");
    TransferPlacement stored;
    DWORD size = sizeof stored;
    if (reg.GetBinary(nullptr, kTransferPlacementValue, reinterpret_cast<BYTE*>(&stored), &size) &&
        size == sizeof stored) {
        m_placeStored = true;
        m_placement = stored;
        m_placement.width = std::max<LONG>(m_placement.width, kMinTrackWidth);
        m_placement.height = std::max<LONG>(m_placement.height, kMinTrackHeight);
    }
}

void CFileTransfer::savePlacement() {
    // A window closed while minimised is stored without a position and with a 540 by 250 size; on
    // the next run ShowOpened finds left -1 and opens it minimised at 0,0.
    if (isMinimized()) {
        m_placement.left = -1;
        m_placement.top = -1;
        m_placement.width = 540;
        m_placement.height = 250;
    } else {
        const QRect frame = geometry();
        m_placement.left = frame.x();
        m_placement.top = frame.y();
        m_placement.width = frame.width();
        m_placement.height = frame.height();
    }
    // Queue column widths are stored together with the window; placeQueueColumns uses them only
    // when column 1 was stored.
    m_placement.queueColumn1 = m_queue->GetColumnWidth(1);
    m_placement.queueColumn0 = m_queue->GetColumnWidth(0);
    CKcReg reg = ProductKey("General");
    reg.SetBinary(nullptr, kTransferPlacementValue, reinterpret_cast<const BYTE*>(&m_placement), sizeof m_placement);
}

// ---- panels and the status bar ----

void CFileTransfer::panelUpdate(bool receive, const std::string& name, LONG percent, LONG rate) {
    // A non-empty name enables the whole row. The name is compacted to the label's width, measured
    // in the label's font, only when the panel has no name yet, so one transfer is laid out once.
    // A percent or rate of -1 leaves that field as it is.
    Panel& panel = receive ? *m_receiving : *m_sending;
    if (!name.empty()) {
        for (QWidget* w : {static_cast<QWidget*>(panel.label), static_cast<QWidget*>(panel.name),
                           static_cast<QWidget*>(panel.percent), static_cast<QWidget*>(panel.rate),
                           static_cast<QWidget*>(panel.stop), static_cast<QWidget*>(panel.gauge)}) {
            w->setEnabled(true);
        }
        if (panel.fullName.empty()) {
            panel.fullName = name;
            const QFontMetrics metrics(panel.name->font());
            panel.name->setText(QString::fromStdString(CCommon::CompactPathToWindow(
                name, panel.name->contentsRect().width(), [&](std::string_view t) {
                    return metrics.horizontalAdvance(QString::fromUtf8(t.data(), static_cast<int>(t.size())));
                })));
        }
    }
    // A percent equal to the one shown is skipped, so the gauge and the text change only when the
    // value changes.
    if (percent != -1 && percent != panel.shownPercent) {
        panel.shownPercent = percent;
        panel.gauge->SetPos(percent);
        panel.percent->setText(QString::number(percent) + "%");
    }
    if (rate != -1) panel.rate->setText(QString::number(rate) + " CPS");
}

// Resets the shown percent too, so the next transfer's first percent is compared with the 0% that
// Reset put up.
void CFileTransfer::panelReset(bool receive) {
    Panel& panel = receive ? *m_receiving : *m_sending;
    panel.Reset();
    panel.shownPercent = 0;
}

void CFileTransfer::resetSide(bool receive) {
    m_statusBar->EndProgress(receive);
    panelReset(receive);
}

std::string CFileTransfer::PanelName(bool receive) const {
    return (receive ? m_receiving : m_sending)->fullName;
}
// Return the panel's texts as shown, with "%" and " CPS".
std::string CFileTransfer::PanelPercent(bool receive) const {
    return (receive ? m_receiving : m_sending)->percent->text().toStdString();
}
std::string CFileTransfer::PanelRate(bool receive) const {
    return (receive ? m_receiving : m_sending)->rate->text().toStdString();
}

void CFileTransfer::startAnimation(bool on) {
    // The copy animation plays only while the lower band shows.
    const bool play = on && m_placement.expanded != 0;
    if (play) {
        m_flags |= kFlagAnimation;
        static const char* kFrames[] = {"\u25B6    ", " \u25B6   ", "  \u25B6  ", "   \u25B6 ", "    \u25B6"};
        m_animation->setText(kFrames[m_animationFrame++ % 5]);
    } else {
        m_flags &= static_cast<BYTE>(~kFlagAnimation);
        m_animationFrame = 0;
        m_animation->setText(" ");
    }
}

void CFileTransfer::applyMinimumSize() {
    // The band's height is added to the minimum height only while the band shows.
    setMinimumSize(m_minimumWidth, kMinTrackHeight + (m_placement.expanded != 0 ? kLowerBandHeight : 0));
}

void CFileTransfer::setExpanded(bool expand) {
    if ((m_placement.expanded != 0) == expand) return;
    // The band's height is added to the height the window has now: taken
    // before the new minimum, which alone could already grow the window.
    const int target = height() + (expand ? kLowerBandHeight : -kLowerBandHeight);
    m_placement.expanded = expand ? 1 : 0;
    applyMinimumSize();
    if (!isMaximized()) resize(width(), std::max(target, minimumHeight()));
    // Grown at the screen's foot, the window rises so that its band and the
    // collapse button stay on the screen.
    if (isVisible() && !isMaximized()) UiKeepOnScreen(this);
    layoutChildren();
    // The animation runs again only if the band now shows and a transfer is active; the new size
    // is kept in the placement.
    startAnimation(expand && TransferActive());
    m_placement.width = width();
    m_placement.height = height();
}

// ---- the transfer step ----

void CFileTransfer::OnTransferStatus(LONG readResult) {
    // Results -1 and -2 clear both sides' progress and panels. The step itself runs only while the
    // link is up, and never for -3.
    if (readResult == -1 || readResult == -2) {
        resetSide(false);
        resetSide(true);
    }
    if (m_link.IsLinkUp() && readResult != -3) ProcessTransfer();
}

bool CFileTransfer::isClipboardTemp(const std::string& path) const {
    // A clipboard file is recognised by a name that GetClipboardFormatOfFile maps to a format and
    // a parent folder that is exactly the program folder's Temp; the folder comparison is on
    // paths, not on the disk.
    if (CCommon::GetClipboardFormatOfFile(std::filesystem::path(path).filename().string()) == 0) return false;
    const std::filesystem::path folder = std::filesystem::path(m_host.transferSettings().programFolder) / "Temp";
    return std::filesystem::path(path).parent_path() == folder;
}

void CFileTransfer::deleteClipboardFile(const std::string& path) {
    // A clipboard file is ours to remove once it has gone (or was refused):
    // recognised by its name in the temporary folder, whatever its format.
    if (path.empty() || !isClipboardTemp(path)) return;
    std::error_code error;
    std::filesystem::remove(path, error);
}

void CFileTransfer::stepSending(const TransferSettings& settings, bool progressShown, StepMarks& marks) {
    ULONGLONG total = 0, done = 0;
    LONG kind = 0, rate = -1;
    std::string name;
    const LONG sent = m_link.GetSendStatus(&total, &done, &kind, &rate, &name);
    // Event, event-list and remote-settings files mark the step as a system-file step; followMarks
    // then keeps the window hidden.
    if (kind == kFileKindEvent || kind == kFileKindEventList || kind == kFileKindRemoteSettings) marks.systemFile = true;
    // Card pictures pass through the link without touching the queue, the panels or the status
    // bar.
    if (kind != kFileKindCardPicture) {
        switch (sent) {
        case SEND_IDLE:
            // A new file is taken from the queue head only when auto-send is on. A
            // site-information entry is not sent as a file: it is removed, and the main window is
            // asked to send the site information.
            if (m_queue->GetItemCount() > 0 && settings.AutoSend()) {
                const std::string path = m_queue->GetItemText(0, 0);
                const std::string type = m_queue->GetItemText(0, 1);
                if (type == kTypeSiteInformation) {
                    removeEntry0();
                    resetSide(false);
                    m_host.postCommand(kMainCmdSendSiteInfo);
                } else if (m_link.SetSendStatus(1, SendTypeOfText(type), path.c_str()) == 1) {
                    // Opened and announced now rather than at the next pass.
                    m_link.ProcessSending();
                    m_statusBar->StartProgress(false, path);
                    panelUpdate(false, path, 0, -1);
                    m_flags |= kFlagActive;
                }
            }
            break;
        case SEND_START:
            m_statusBar->StartProgress(false, name);
            panelUpdate(false, name, -1, -1);
            // A send that starts falls through, so its first percent is shown in the same step.
            [[fallthrough]];
        case SEND_SENDING: {
            const bool starting = sent == SEND_START || m_statusBar->Gauge(false).isHidden();
            if (sent == SEND_SENDING && m_statusBar->Gauge(false).isHidden()) m_statusBar->StartProgress(false, name);
            if (starting || progressShown) {
                // For example, 512 of 2048 bytes gives 25%. A total of 0 shows 0, and the value is
                // capped at 100.
                const LONG percent = total == 0 ? 0 : static_cast<LONG>(std::min<ULONGLONG>(done * 100 / total, 100));
                m_statusBar->SetProgress(percent, false);
                panelUpdate(false, name, percent, rate);
            } else if (rate != -1) {
                // The link has a new rate once per rate interval, at one
                // step only: it is shown at that step.
                panelUpdate(false, name, -1, rate);
            }
            m_flags |= kFlagActive;
            break;
        }
        case SEND_REFUSED:
        case SEND_FAILED:
        case SEND_STOPPED:
            // The head entry goes, whatever ended the send; a clipboard temp file is deleted, the
            // side is made ready and the host is told.
            resetSide(false);
            removeEntry0();
            deleteClipboardFile(name);
            readySend();
            m_host.sendEnded(sent, name);
            break;
        case SEND_COMPLETE:
            // Only ordinary files are written to the sent history. Details are filled first, so
            // the line carries the type name, not an empty field.
            if (kind == kFileKindAny && m_queue->GetItemCount() > 0) {
                fillQueueDetails();
                appendHistory(settings.sentFile, m_queue->GetItemText(0, 0), m_queue->GetItemText(0, 1));
            }
            deleteClipboardFile(name);
            removeEntry0();
            resetSide(false);
            readySend();
            // An emptied queue is marked, so followMarks hides the window.
            if (m_queue->GetItemCount() == 0) marks.queueSent = true;
            m_host.sendEnded(sent, name);
            break;
        case SEND_USER_DISCONNECTING:
            m_host.postCommand(kMainCmdDisconnect);
            resetSide(false);
            readySend();
            // m_inStep covers the message box: a ProcessTransfer called while the box is open
            // returns at once and does not step twice.
            m_inStep = true;
            message(kStrConnectionLostRead, 1, "");
            m_inStep = false;
            SaveQueue();
            break;
        default:
            break;
        }
    }
}

void CFileTransfer::stepReceiving(const TransferSettings& settings, bool progressShown, StepMarks& marks) {
    ULONGLONG total = 0, done = 0;
    LONG kind = 0, rate = -1;
    std::string name;
    const LONG received = m_link.GetReceiveStatus(&total, &done, &kind, &rate, &name);
    if (kind == kFileKindEvent || kind == kFileKindEventList || kind == kFileKindRemoteSettings) marks.systemFile = true;
    // A negative kind skips every receive state.
    if (kind >= 0) {
        switch (received) {
        case REC_READY:
            readyReceive(settings.receiveFolder);
            break;
        case REC_RECEIVING: {
            // A receive counts as starting at 0 bytes, or while its gauge is still hidden, as when
            // it was already running before the window came up.
            const bool starting = done == 0 || m_statusBar->Gauge(true).isHidden();
            if (starting) {
                m_statusBar->StartProgress(true, name);
                panelUpdate(true, name, -1, -1);
            }
            if (starting || progressShown) {
                const LONG percent = total == 0 ? 0 : static_cast<LONG>(std::min<ULONGLONG>(done * 100 / total, 100));
                m_statusBar->SetProgress(percent, true);
                panelUpdate(true, name, percent, rate);
            }
            m_flags |= kFlagActive;
            // A receiving step makes followMarks show the window.
            marks.receiving = true;
            break;
        }
        case REC_COMPLETE: {
            resetSide(true);
            std::string path;
            // The name the link kept is preferred, since it can differ from the announced one;
            // otherwise the receive folder and the announced name are joined.
            if (!m_link.GetReceivedFileName(path)) path = settings.receiveFolder + name;
            if (kind == kFileKindAny) {
                appendHistory(settings.receivedFile, path, ShellTypeName(path));
                // For ordinary files, 0 opens the file at once, 2 asks first, and any other value
                // leaves it. The answer 512 is the same value accepted by this file's other
                // questions.
                const int open = settings.OpenReceived();
                if (open == 0) {
                    CCommon::ShellOpen(path);
                } else if (open == 2) {
                    // The question names the file that was kept, which may
                    // differ from the announced name ("<name> (2)<ext>").
                    m_inStep = true;
                    const int answer = message(kStrOpenReceived, 1, std::filesystem::path(path).filename().string());
                    m_inStep = false;
                    if (answer == 512) CCommon::ShellOpen(path);
                }
            } else if (kind == kFileKindClipboard) {
                // Received clipboard files go onto the clipboard instead of into the history.
                PutReceivedOnClipboard(path);
            }
            m_host.fileArrived(path, kind);
            readyReceive(settings.receiveFolder);
            break;
        }
        case REC_STOPPED:
        case REC_WAIT_USER:
        case REC_FAILED:
            resetSide(true);
            readyReceive(settings.receiveFolder);
            break;
        case REC_USER_DISCONNECTING:
            m_host.postCommand(kMainCmdDisconnect);
            m_statusBar->EndProgress(true);
            SaveQueue();
            readyReceive(settings.receiveFolder);
            panelReset(true);
            break;
        default:
            break;
        }
    }
}

void CFileTransfer::ProcessTransfer() {
    // Re-entry from inside a message box shown by a step is refused.
    if (m_inStep) return;
    // Whether the last step left a transfer running, before this step finds out anew.
    const bool wasActive = TransferActive();
    // The steps set kFlagActive again if either side is still transferring; wasActive keeps the
    // previous step's answer for comparison.
    m_flags &= static_cast<BYTE>(~kFlagActive);
    StepMarks marks;
    const TransferSettings settings = m_host.transferSettings();
    const bool progressShown = progressDue();

    // Sending is stepped before receiving, each with the same settings and the same progress
    // decision.
    stepSending(settings, progressShown, marks);
    stepReceiving(settings, progressShown, marks);

    // The flashing icon, the animation and the commands follow the progress;
    // a transfer that starts or ends shows at once.
    const bool changed = wasActive != TransferActive();
    if (progressShown || changed) {
        // While minimised and transferring, the window icon alternates between two arrows at each
        // shown step.
        if (TransferActive() && isMinimized()) {
            m_iconAlternate = !m_iconAlternate;
            setWindowIcon(styleIcon(m_iconAlternate ? QStyle::SP_ArrowUp : QStyle::SP_ArrowDown));
        }
        startAnimation(TransferActive());
    }
    // Runs at every step, so rows queued during the step get their icon and type without waiting
    // for the timer.
    fillQueueDetails();
    if (m_showPending) {
        // The step that announced the window's first file is over.
        m_showPending = false;
        if (!marks.systemFile && !marks.queueSent) ShowOpened(false);
    }
    followMarks(marks);
    // Commands are refreshed at each shown step, when activity changes and at every step while
    // idle.
    if (progressShown || changed || !TransferActive()) updateCommands();
}

void CFileTransfer::followMarks(const StepMarks& marks) {
    // A window the user had open comes back, where it was, once the system
    // file that hid it has arrived or failed; one opened by this step for
    // that file stays hidden, as does one whose queue was sent empty.
    if (marks.systemFile && isVisible() && m_stepped) m_hiddenForSystemFile = true;
    // An emptied queue cancels any return.
    if (marks.queueSent) m_hiddenForSystemFile = false;
    m_stepped = true;
    if (marks.systemFile || marks.queueSent) {
        if (isVisible()) setVisible(false);
        return;
    }
    // The window comes back either for a file being received or because a system file hid it;
    // either way the mark is used up.
    const bool show = marks.receiving || m_hiddenForSystemFile;
    m_hiddenForSystemFile = false;
    if (show && !isVisible()) setVisible(true);
}

// Returns true at most once per kProgressShownMs, and moves the next due time on from this call.
bool CFileTransfer::progressDue() {
    const auto now = std::chrono::steady_clock::now();
    if (now < m_nextProgressShown) return false;
    m_nextProgressShown = now + std::chrono::milliseconds(kProgressShownMs);
    return true;
}

// Making a side ready again and stopping it are never refused (a receive is
// made ready only once it no longer receives), so their results go unread.
void CFileTransfer::readySend() { (void)m_link.SetSendStatus(-1, 0, nullptr); }
// A receive is made ready in the configured folder, the same folder REC_COMPLETE uses for files
// the link did not name.
void CFileTransfer::readyReceive(const std::string& folder) { (void)m_link.SetReceiveStatus(1, folder.c_str()); }
void CFileTransfer::stopSend() { (void)m_link.SetSendStatus(0, 0, nullptr); }
void CFileTransfer::stopReceive() { (void)m_link.SetReceiveStatus(0, nullptr); }

// Stops both sides, clears the panels, the active flag and the animation, then makes both sides
// ready again in this order, so the link is left waiting, not stopped.
void CFileTransfer::ResetTransfer() {
    stopSend();
    stopReceive();
    resetSide(false);
    resetSide(true);
    m_flags &= static_cast<BYTE>(~kFlagActive);
    startAnimation(false);
    readySend();
    readyReceive(m_host.transferSettings().receiveFolder);
}

// Returns 1 when nothing is being transferred (resetting only during a disconnect), 0 when the
// user says no to stopping, 2 after stopping a transfer, and 1 after stopping during a disconnect.
int CFileTransfer::CloseFileTransfer(bool hideMessage) {
    const LONG sent = m_link.GetFileSendStatus();
    const LONG received = m_link.GetFileReceiveStatus();
    const bool disconnecting = sent == SEND_USER_DISCONNECTING || received == REC_USER_DISCONNECTING;
    const bool sending = sent == SEND_ANNOUNCED || sent == SEND_SENDING || sent == WAIT_CRC_CONFIRM;
    const bool receiving = received == REC_RECEIVING;
    if (!sending && !receiving) {
        if (disconnecting) ResetTransfer();
        return 1;
    }
    if (!disconnecting) {
        if (hideMessage) {
            LUMO_TRACE(3, "CFileTransfer::CloseFileTransfer bHideMessage = %d", 1);
        } else if (message(kStrCloseWhileTransfer, 2, "") != 512) {
            return 0;
        }
    }
    ResetTransfer();
    return disconnecting ? 1 : 2;
}

void CFileTransfer::CloseWithoutAsking() {
    // The flag holds only for the duration of close(), so closeEvent passes it as hideMessage and
    // skips the question only for this close.
    m_closeWithoutAsking = true;
    close();
    m_closeWithoutAsking = false;
}

void CFileTransfer::closeEvent(QCloseEvent* event) {
    // A 0 result keeps the window open; otherwise it hides (it is not deleted) and the host is
    // told.
    if (CloseFileTransfer(m_closeWithoutAsking) == 0) {
        event->ignore();
        return;
    }
    event->accept();
    m_host.windowClosing();
}

// ---- commands ----

bool CFileTransfer::IsCommandEnabled(WPARAM id) const {
    // Queue commands need at least one row. Options need a link that is not up, and Receive needs
    // IsLinkDown. Clipboard sending needs any clipboard format.
    const bool queued = m_queue != nullptr && m_queue->GetItemCount() > 0;
    switch (id) {
    case ID_FT_REMOVE: case ID_FT_REMOVE_CTX:
    case ID_FT_SEND_QUEUED: case ID_FT_SEND_QUEUED_SYS: case ID_FT_SEND_QUEUED_CTX:
    case ID_FT_OPEN: case ID_FT_OPEN_CTX:
        return queued;
    case ID_FT_OPTIONS:
        return !m_link.IsLinkUp();
    case ID_FT_RECEIVE:
        return m_link.IsLinkDown() != FALSE;
    case ID_FT_SEND_CLIPBOARD: {
        const QMimeData* data = QApplication::clipboard()->mimeData();
        return data != nullptr && !data->formats().isEmpty();
    }
    case ID_FT_SENT_HISTORY:
    case ID_FT_RECEIVED_HISTORY: {
        const TransferSettings settings = m_host.transferSettings();
        std::error_code error;
        // A history command is enabled only when its file exists and is not empty; a size error
        // counts as disabled.
        const auto size = std::filesystem::file_size(id == ID_FT_SENT_HISTORY ? settings.sentFile
                                                                              : settings.receivedFile, error);
        return !error && size > 0;
    }
    default:
        return true;
    }
}

void CFileTransfer::updateCommands() {
    for (auto& [id, action] : m_actions) action->setEnabled(IsCommandEnabled(id));
}

void CFileTransfer::OnCommand(WPARAM id) {
    switch (id) {
    case ID_FT_ADD_FILES:
        addFilesDialog();
        break;
    case ID_FT_REMOVE:
    case ID_FT_REMOVE_CTX:
        // Both removal commands pass -1 to DeleteItems.
        m_queue->DeleteItems(-1);
        break;
    case ID_FT_SEND_QUEUED:
    case ID_FT_SEND_QUEUED_SYS:
    case ID_FT_SEND_QUEUED_CTX:
        sendQueued();
        break;
    case ID_FT_OPEN:
    case ID_FT_OPEN_CTX:
        // Every selected row's file is opened in turn.
        for (int r = m_queue->GetNextSelected(-1); r >= 0; r = m_queue->GetNextSelected(r)) {
            CCommon::ShellOpen(m_queue->GetItemText(r, 0));
        }
        break;
    case ID_FT_OPTIONS:
        m_host.postCommand(kMainCmdOptionsPage4);
        break;
    case ID_FT_RECEIVE:
        m_host.postCommand(kMainCmdListen);
        break;
    case ID_FT_SEND_CLIPBOARD:
        SendClipboardContents();
        break;
    case ID_FT_SENT_HISTORY:
        showHistory(false);
        break;
    case ID_FT_RECEIVED_HISTORY:
        showHistory(true);
        break;
    case ID_FT_CLOSE:
        close();
        break;
    case ID_FT_STOP_SENDING:
        // The step runs at once after stopping, so the panel resets and the host hears of the end
        // without waiting for the next status.
        stopSend();
        ProcessTransfer();
        break;
    case ID_FT_STOP_RECEIVING:
        stopReceive();
        ProcessTransfer();
        break;
    case ID_FT_COLLAPSE:
    case ID_FT_COLLAPSE2:
        setExpanded(false);
        break;
    case ID_FT_EXPAND:
    case ID_FT_EXPAND2:
        setExpanded(true);
        break;
    case ID_FT_HELP:
        m_host.showHelp();
        break;
    default:
        break;
    }
    // Every command ends by refreshing the enabled states, since most change the queue or the
    // link.
    updateCommands();
}

void CFileTransfer::sendQueued() {
    // With the link up, the step sends the queue on its own. Otherwise, after an optional yes, the
    // main window is asked to connect, and the step takes the queue from there.
    if (m_link.IsLinkUp()) return;  // the transfer step sends the queue
    const int count = m_queue->GetItemCount();
    if (count == 0) return;
    if (m_host.transferSettings().ConfirmSend()) {
        const int answer = count == 1 ? message(kStrSendQueuedOne, 2, "") : messageCount(kStrSendQueuedMany, 2, count);
        if (answer != 512) return;
    }
    m_host.postCommand(kMainCmdConnect);
}

void CFileTransfer::addFilesDialog() {
    // Nobody can answer a dialog without a display: nothing is added.
    if (UiUnattended()) {
        LUMO_TRACE(3, "Add File Fail Code: %ld\n", 0L);
        return;
    }
    // The main window is deactivated around the file dialog and activated again after it.
    m_host.activateMain(false);
    const QStringList paths = QFileDialog::getOpenFileNames(this, "Add file(s) to Queue", UiFileDialogStart(),
                                                            "All Files (*)");
    m_host.activateMain(true);
    for (const QString& p : paths) {
        const std::string path = p.toStdString();
        if (path == "*.*") continue;
        // A file is queued only when the release check returns 0, and each accepted file may start
        // sending.
        if (CheckReleaseFile(path) == 0) AddFileToQueue(path, "", true);
    }
}

// Adapts the release check to this window: the remote version comes from the host, and messages go
// through the common message box, where 512 counts as yes.
int CFileTransfer::CheckReleaseFile(const std::string& path) {
    ReleaseCheckUi ui;
    ui.remote = [this](int& kind, std::string& release) { return m_host.remoteVersion(kind, release); };
    ui.tell = [this](unsigned id, const std::string& image, const std::string& unit) {
        m_common.ShowMessage(id, 1, image.c_str(), unit.c_str());
    };
    ui.ask = [this](unsigned id, const std::string& image, const std::string& unit) {
        return m_common.ShowMessage(id, 2, image.c_str(), unit.c_str()) == 512;
    };
    return trennick::CheckReleaseFile(path, ui);
}

CFileHistory* CFileTransfer::History() const { return m_history; }

void CFileTransfer::showHistory(bool received) {
    // Only one history dialog at a time; a second request is ignored while m_history is set.
    if (m_history != nullptr) return;
    const TransferSettings settings = m_host.transferSettings();
    auto* dialog = new CFileHistory(this, received ? settings.receivedFile : settings.sentFile, received, *m_queue,
                                    received ? m_placement.receivedColumns : m_placement.sentColumns);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->SetHelp([this] { m_host.showHelp(); });
    // The dialog deletes itself on close; when it finishes, the history commands are enabled
    // again, since their file may now be empty.
    connect(dialog, &QDialog::finished, this, [this] { updateCommands(); });
    m_history = dialog;
    // open() shows the dialog window-modal and returns at once.
    dialog->open();
}

void CFileTransfer::showQueueMenu(const QPoint& at) {
    const int last = m_queue->GetItemCount() - 1;
    // The menu appears only for a click at or above the last row's bottom, so blank space below
    // the rows gives none. Send is disabled while the link is up.
    if (last < 0 || at.y() > m_queue->GetItemRect(last).bottom()) return;
    QMenu menu;
    menu.addAction("&Remove", this, [this] { OnCommand(ID_FT_REMOVE_CTX); });
    QAction* send = menu.addAction("&Send", this, [this] { OnCommand(ID_FT_SEND_QUEUED_CTX); });
    send->setEnabled(!m_link.IsLinkUp());
    menu.addAction("&Open", this, [this] { OnCommand(ID_FT_OPEN_CTX); });
    menu.exec(m_queue->viewport()->mapToGlobal(at));
}

void CFileTransfer::dragEnterEvent(QDragEnterEvent* event) {
    // Any drag carrying URLs is accepted; non-local ones are dropped silently in dropEvent.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void CFileTransfer::dropEvent(QDropEvent* event) {
    for (const QUrl& url : event->mimeData()->urls()) {
        if (!url.isLocalFile()) continue;
        const std::string path = url.toLocalFile().toStdString();
        // Each local file whose path is at most 255 bytes is queued, and may start sending.
        if (path.size() <= 255) AddFileToQueue(path, "", true);
    }
}

// ---- clipboard ----

void CFileTransfer::SendClipboardContents() {
    // sendQueued runs before the clipboard files are written, with the queue as it stands at that
    // moment.
    sendQueued();
    const QMimeData* data = QApplication::clipboard()->mimeData();
    if (data == nullptr) return;
    const std::string folder = (std::filesystem::path(m_host.transferSettings().programFolder) / "Temp").string();
    // The clipboard is written as files into the program folder's Temp; the step deletes them
    // again once sent or refused.
    const ClipboardWrite written = WriteClipboardFiles(*data, folder);
    for (const std::string& path : written.paths) {
        // Rows get the window icon, so fillQueueDetails skips them, and the clipboard type text,
        // so SendTypeOfText sends them as clipboard kind.
        const int row = m_queue->InsertItemWithIcon(-1, path, windowIcon());
        m_queue->SetItemText(row, 1, kTypeClipboardFile);
    }
    if (written.failedMessage != 0) message(written.failedMessage, 0, written.failedPath);
    updateCommands();
}

void CFileTransfer::PutReceivedOnClipboard(const std::string& path) {
    if (QMimeData* data = ReadClipboardFile(path)) {
        // One file per format: each joins what the clipboard already holds, so
        // a text and a picture sent together both land there.
        if (const QMimeData* held = QApplication::clipboard()->mimeData()) {
            // Data the received file lacks is copied from the clipboard as it stands: image, text
            // and every format whose name starts with ClipboardFormatMime(0) minus its last
            // character.
            if (held->hasImage() && !data->hasImage()) data->setImageData(held->imageData());
            if (held->hasText() && !data->hasText()) data->setText(held->text());
            for (const QString& format : held->formats()) {
                if (format.startsWith(ClipboardFormatMime(0).chopped(1)) && !data->hasFormat(format)) {
                    data->setData(format, held->data(format));
                }
            }
        }
        QApplication::clipboard()->setMimeData(data);
    } else {
        LUMO_TRACE(3, "CFileTransfer::PutReceivedOnClipboard %s is not put on the clipboard", path.c_str());
    }
}

// ---- messages ----

int CFileTransfer::message(UINT id, int kind, const std::string& argument) {
    // The kind is passed on unchanged as ShowMessage's button set; callers compare its result with
    // 512.
    return m_common.ShowMessage(id, static_cast<UINT>(kind), argument.c_str());
}

int CFileTransfer::messageCount(UINT id, int kind, int count) {
    return m_common.ShowMessage(id, static_cast<UINT>(kind), count);
}

}  // namespace trennick
