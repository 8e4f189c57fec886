/*
 * Builds the editor's window: a tab widget with one page per kind, created in kTabOrder, the
 * buttons, a busy row and a modeless message dialog. Pages are held in m_pages by kind, so every
 * lookup goes by kind rather than by tab position; only the profiles page gets the store and the
 * title and loaded callbacks. Send is enabled only while both the upload flag and m_holdsList are
 * set, and m_holdsList is set only by a loaded profile or a list taken from the store. Send and
 * fetch enter the busy state and ask the control through `request`; the host's EndTransfer leaves
 * it and reports m_failed to the users page.
 */
#include "ferrant/main_sheet.h"

#include "ferrant/adapter_pages.h"
#include "ferrant/editor_dialogs.h"
#include "ferrant/editor_state.h"
#include "ferrant/settings_page.h"
#include "ferrant/profiles_page.h"
#include "ferrant/scheduler_page.h"
#include "ferrant/station_pages.h"
#include "ferrant/users_page.h"
#include "tavicore/ui/ui_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QVBoxLayout>

namespace ferrant {

namespace {

// The kinds in their tab order at creation.
constexpr int kTabOrder[] = {0, 1, 2, 3, 4, 5, 7, 8, 6};

}  // namespace

CMainSheet::CMainSheet() : QWidget(nullptr, Qt::Window) {
    SetDialogName(this, kSheetId);
    setWindowTitle(EditorText(101));
    m_tabs = new CPageTabs(this);
    // AddPage puts each page at the end, so the profiles page (kind 6) ends up as the last tab.
    for (int kind : kTabOrder) AddPage(kind);
    m_send = UiSetControlId(new QPushButton(EditorText(138), this), kSendId);
    m_fetch = UiSetControlId(new QPushButton(EditorText(139), this), kFetchId);
    m_close = UiSetControlId(new QPushButton(EditorText(140), this), kCloseId);
    m_showMessages = UiSetControlId(new QPushButton(EditorText(141), this), kMessagesId);
    m_stop = UiSetControlId(new QPushButton(EditorText(142), this), kStopId);
    m_progress = UiSetControlId(new QProgressBar(this), kProgressId);
    m_progress->setRange(0, 100);
    m_status = UiSetControlId(new QLabel(this), kStatusId);
    connect(m_send, &QPushButton::clicked, this, [this] { OnSend(); });
    connect(m_fetch, &QPushButton::clicked, this, [this] { OnFetch(); });
    connect(m_close, &QPushButton::clicked, this, [this] { OnClose(); });
    connect(m_showMessages, &QPushButton::clicked, this, [this] { OnMessages(); });
    connect(m_stop, &QPushButton::clicked, this, [this] { OnStop(); });

    auto* busyRow = new QHBoxLayout;
    busyRow->addWidget(m_status, 1);
    busyRow->addWidget(m_progress, 1);
    busyRow->addWidget(m_stop);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    for (QPushButton* b : {m_send, m_fetch, m_close, m_showMessages}) buttons->addWidget(b);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs, 1);
    layout->addLayout(busyRow);
    layout->addLayout(buttons);
    // The busy row starts hidden; enterBusy shows it and leaveBusy hides it again.
    for (QWidget* w : std::initializer_list<QWidget*>{m_stop, m_progress, m_status}) w->hide();

    m_messages = new CMessageDlg(this);
    m_messages->setWindowFlag(Qt::Window);
    // The main page is switched first; the adapter sheet's page changes only when the target is
    // the adapters page, its adapterKind is not -1 and that page exists. A mainKind of -1 changes
    // nothing, since Page(-1) is null.
    m_messages->onGo = [this](CMessageDlg::Target target) {
        SetActiveKind(target.mainKind);
        if (target.mainKind == kAdapters && target.adapterKind >= 0 && Adapters() != nullptr) {
            Adapters()->Sheet().SetActiveKind(target.adapterKind);
        }
    };
    resize(640, 560);
}

CMainSheet::~CMainSheet() = default;

CSettingsPage* CMainSheet::makePage(int kind) {
    switch (kind) {
    case kAdapters: return new CAdaptersPage;
    case kDialOnAlarm: return new CDialOnAlarmPage;
    case kRecording: return new CRecordingPage;
    case kCommunication: return new CCommunicationPage;
    case kUsers: return new CUsersPage;
    case kDateTime: return new CDateTimePage;
    case kRemoteControl: return new CRemoteControlPage;
    case kScheduler: return new CSchedulerPage;
    // Every kind not named above, kProfiles among them, builds the profiles page; AddPage has
    // already refused kinds outside 0 to kKinds - 1. It takes the store m_store holds now, and
    // SetStore passes on any later one.
    default: {
        auto* profiles = new CProfilesPage;
        profiles->SetStore(m_store);
        profiles->onTitle = [this](const std::string& name) { SetTitleName(name); };
        profiles->onProfileLoaded = [this] { OnProfileLoaded(); };
        return profiles;
    }
    }
}

void CMainSheet::AddPage(int kind) {
    // A filled slot is left as it is, so each kind has at most one page.
    if (kind < 0 || kind >= kKinds || m_pages[std::size_t(kind)] != nullptr) return;
    CSettingsPage* page = makePage(kind);
    m_pages[std::size_t(kind)] = page;
    m_tabs->AddPage(page);
}

void CMainSheet::RemovePage(int kind) {
    if (kind < 0 || kind >= kKinds || m_pages[std::size_t(kind)] == nullptr) return;
    // The slot is cleared before the page is deleted, so Page(kind) never returns the deleted
    // page.
    CSettingsPage* page = std::exchange(m_pages[std::size_t(kind)], nullptr);
    m_tabs->RemovePage(page);
    delete page;
}

CSettingsPage* CMainSheet::Page(int kind) const {
    return kind >= 0 && kind < kKinds ? m_pages[std::size_t(kind)] : nullptr;
}
// The cast relies on makePage having built that page type for the slot.
CAdaptersPage* CMainSheet::Adapters() const { return static_cast<CAdaptersPage*>(Page(kAdapters)); }
CUsersPage* CMainSheet::Users() const { return static_cast<CUsersPage*>(Page(kUsers)); }
CProfilesPage* CMainSheet::Profiles() const { return static_cast<CProfilesPage*>(Page(kProfiles)); }
CSettingsPage* CMainSheet::ActivePage() const { return m_tabs->ActivePage(); }

void CMainSheet::SetActiveKind(int kind) {
    if (CSettingsPage* page = Page(kind)) m_tabs->SetActivePage(page);
}

void CMainSheet::SetStore(IRemSetDB* store) {
    m_store = store;
    if (CProfilesPage* profiles = Profiles()) profiles->SetStore(store);
}

void CMainSheet::Open() {
    setWindowTitle(EditorText(101));
    // Each opening starts without a list to send, so Send stays disabled until a profile is loaded
    // or the site's list is taken.
    m_holdsList = false;
    enableSend();
    m_fetch->setEnabled(m_downloadEnabled);
    m_messages->Clear();
    m_open = true;
    for (CSettingsPage* page : m_pages) {
        if (page != nullptr) page->OnSheetOpened();
    }
    // The page left open at the last end stored then: the record is the
    // defaults now, and nothing of that page's controls goes into it.
    if (CSettingsPage* profiles = Page(kProfiles)) m_tabs->StartAt(profiles);
    if (CSettingsPage* active = ActivePage()) active->OnSetActive();
    fitTabs();
    // Over the window that owns it (the host's), as a dialog of that window
    // opens, within the screen.
    if (const QWidget* owner = parentWidget(); owner != nullptr && !isVisible()) {
        // The size the window was given, if any, else its hint, centred on the owner and then kept
        // on screen; a sheet already visible keeps its place.
        QRect place(QPoint(), testAttribute(Qt::WA_Resized) ? size() : sizeHint());
        place.moveCenter(owner->frameGeometry().center());
        move(place.topLeft());
        UiKeepOnScreen(this);
    }
    show();
    raise();
}

void CMainSheet::fitTabs() {
    // Wide enough for every tab of the sheet and of the adapter sheet (the
    // host adds pages before it opens the sheet).
    int tabs = m_tabs->tabBar()->sizeHint().width();
    if (Adapters() != nullptr) tabs = std::max(tabs, Adapters()->Sheet().Tabs().tabBar()->sizeHint().width());
    const int margins = 60;
    // Only ever widens: a tab bar 500 wide makes a narrower window 560 wide.
    if (width() < tabs + margins) resize(tabs + margins, height());
}

void CMainSheet::End() {
    if (!m_open) return;
    // The active page stores before the window hides, so the edits on the shown page reach the
    // record; leaving busy here also restores the cursor.
    StoreActive();
    if (m_busy) leaveBusy();
    m_messages->hide();
    m_open = false;
    hide();
    // Reached only when the sheet was open, so a second End neither hides nor calls onEnded again.
    if (onEnded) onEnded();
}

void CMainSheet::closeEvent(QCloseEvent* event) {
    // The window's own close goes through End, so storing, leaving busy and onEnded happen just as
    // for the Close button.
    event->ignore();
    OnClose();
}

void CMainSheet::SetUploadEnabled(bool on) {
    m_uploadEnabled = on;
    enableSend();
}

void CMainSheet::enableSend() { m_send->setEnabled(m_uploadEnabled && m_holdsList); }

void CMainSheet::SetDownloadEnabled(bool on) {
    m_downloadEnabled = on;
    m_fetch->setEnabled(on);
}

void CMainSheet::SetProgress(int percent) {
    // 100 straight after 0 is a transfer that has not started: the bar stays at 0.
    if (percent == 100 && m_progress->value() <= 0) percent = 0;
    m_progress->setValue(std::clamp(percent, 0, 100));
}

void CMainSheet::ShowUserStep(int type, int user) {
    if (type < 4 || type > 12 || user < 0 || user >= RS_MAX_USERS) return;
    // With twelve users, user 0 gives 100 / 12 = 8 in integer division and user 11 gives 100.
    m_progress->setValue((user + 1) * 100 / RS_MAX_USERS);
}

void CMainSheet::EndTransfer() {
    if (m_busy) leaveBusy();
    ReloadActive();
}

void CMainSheet::ShowMessage(int type, const std::string& text, int first, int second) {
    // While busy, any type outside 4 to 12 marks the transfer failed; types 4 to 12 go to the
    // users page with `first` as the user's index, and every message is added to the dialog.
    if (m_busy && (type < 4 || type > 12)) m_failed = true;
    if (type > 3 && type <= 12 && Users() != nullptr) Users()->OnUserMessage(type, first);
    m_messages->Add({type, text, first, second});
}

void CMainSheet::SetTitleName(const std::string& name) {
    // An empty name leaves the plain title; otherwise the name is shown by its letters after a
    // dash.
    setWindowTitle(name.empty() ? EditorText(101) : EditorText(101) + QStringLiteral(" - ") + FieldLetters(name));
}

void CMainSheet::OnProfileLoaded() {
    m_holdsList = true;
    enableSend();
}

void CMainSheet::TakeSitesList() {
    CProfilesPage* profiles = Profiles();
    // When the store gives no list, sending stays as it was.
    if (profiles == nullptr || !profiles->TakeFromStore()) return;
    m_holdsList = true;
    enableSend();
}

void CMainSheet::StoreActive() {
    if (CSettingsPage* active = ActivePage()) active->Store();
}

void CMainSheet::ReloadActive() {
    if (CSettingsPage* active = ActivePage()) active->Reload();
}

void CMainSheet::setTabsEnabled(bool on) {
    m_tabs->tabBar()->setEnabled(on);
    if (Adapters() != nullptr) Adapters()->Sheet().SetTabsEnabled(on);
}

void CMainSheet::enterBusy(UINT statusText) {
    for (QPushButton* b : {m_send, m_fetch, m_close, m_showMessages}) b->hide();
    m_progress->setValue(0);
    m_progress->show();
    m_status->setText(EditorText(statusText));
    m_status->show();
    m_stop->show();
    // The wait cursor is pushed only on the first entry and popped once in leaveBusy, so repeated
    // entries do not stack it.
    if (!m_busy) QApplication::setOverrideCursor(Qt::WaitCursor);
    m_busy = true;
    // Each transfer starts unfailed; error messages and Stop set it again.
    m_failed = false;
}

void CMainSheet::leaveBusy() {
    m_progress->setValue(0);
    for (QWidget* w : std::initializer_list<QWidget*>{m_progress, m_status, m_stop}) w->hide();
    for (QPushButton* b : {m_send, m_fetch, m_close, m_showMessages}) b->show();
    setTabsEnabled(true);
    // The users page learns the outcome before the busy flag clears.
    if (Users() != nullptr) Users()->OnTransferEnded(m_failed);
    if (m_busy) QApplication::restoreOverrideCursor();
    m_busy = false;
}

void CMainSheet::OnSend() {
    // Only a Yes goes on: old messages are cleared and the active page stores, so the record holds
    // the shown edits before the upload is asked for.
    if (UiMessageBox(this, EditorTextStd(146), EditorTextStd(143), MB_YESNO | MB_ICONQUESTION) != IDYES) return;
    m_messages->Clear();
    StoreActive();
    setTabsEnabled(false);
    enterBusy(144);
    if (request) request(kMsgUploadRequest);
}

void CMainSheet::OnFetch() {
    setTabsEnabled(false);
    enterBusy(145);
    if (request) request(kMsgDownloadRequest);
    enableSend();
}

void CMainSheet::OnClose() { End(); }

void CMainSheet::OnMessages() { m_messages->ShowList(); }

void CMainSheet::OnStop() {
    // Stop marks the transfer failed only while busy, but the cancel request goes out either way.
    if (m_busy) m_failed = true;
    if (request) request(kMsgCancelRequest);
}

}  // namespace ferrant
