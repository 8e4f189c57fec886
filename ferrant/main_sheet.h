#pragma once
// CMainSheet: the remote settings editor's window. A tabbed sheet of the
// station pages (adapters first, profiles active when it opens), with its own
// buttons below the tabs (send, fetch, close, messages; cancel, a progress bar
// and a status line while busy). While the host sends or fetches the
// settings the sheet is busy: its tabs are locked until the host's
// end-of-transfer call.
//
// The sheet asks its control to fire events through `request` (0x8001 send,
// 0x8002 fetch, 0x8004 cancel); the control posts them, so the events come
// after the button's handler has returned.
//
// GUI thread only.

#include "ferrant/settings_page.h"
#include "morvel/morvel_lib.h"

#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;

namespace ferrant {

class CAdaptersPage;
class CMessageDlg;
class CProfilesPage;
class CUsersPage;

inline constexpr UINT kMsgUploadRequest = 0x8001;
inline constexpr UINT kMsgDownloadRequest = 0x8002;
inline constexpr UINT kMsgCancelRequest = 0x8004;

class CMainSheet : public QWidget {
public:
    static constexpr int kSheetId = 101;
    static constexpr int kSendId = 1521, kFetchId = 1520, kCloseId = 1522, kMessagesId = 1523, kStopId = 1526;
    static constexpr int kProgressId = 1524, kStatusId = 1525;
    enum Kind : int {
        kAdapters = 0, kDialOnAlarm = 1, kRecording = 2, kCommunication = 3, kUsers = 4, kDateTime = 5,
        kProfiles = 6, kRemoteControl = 7, kScheduler = 8, kKinds = 9,
    };

    CMainSheet();
    ~CMainSheet() override;

    void SetStore(IRemSetDB* store);
    std::function<void(UINT message)> request;
    // The sheet ended (closed by the user or by the host).
    std::function<void()> onEnded;

    // Adds a page of that kind as the last tab, or removes it (and deletes it);
    // nothing when the slot is already so.
    void AddPage(int kind);
    void RemovePage(int kind);
    CSettingsPage* Page(int kind) const;
    CAdaptersPage* Adapters() const;
    CUsersPage* Users() const;
    CProfilesPage* Profiles() const;
    CSettingsPage* ActivePage() const;
    void SetActiveKind(int kind);

    // Shows the sheet (CreateUI): its buttons by the flags, the profiles page active.
    void Open();
    // Ends the sheet: the active page stores, the message dialog goes.
    void End();
    bool IsOpen() const { return m_open; }
    bool Busy() const { return m_busy; }

    void SetUploadEnabled(bool on);
    void SetDownloadEnabled(bool on);
    bool UploadEnabled() const { return m_uploadEnabled; }
    // Progress of the host's transfer (0 to 100).
    void SetProgress(int percent);
    // The site's report on one user of the record (message types 4 to 12,
    // the user's index from 0): the progress bar shows how far through the
    // record's users the report has come. Other types and indexes change nothing.
    void ShowUserStep(int type, int user);
    // The host's end of a transfer: the busy display goes, the active page reloads.
    void EndTransfer();
    // A message of the host, shown in the message dialog.
    void ShowMessage(int type, const std::string& text, int first, int second);
    // The loaded profile's name in the title.
    void SetTitleName(const std::string& name);
    // A profile was loaded (0x8003): sending follows the upload flag.
    void OnProfileLoaded();
    // The host's Refresh: the record takes the site's list from the store,
    // and sending follows the upload flag.
    void TakeSitesList();
    void StoreActive();
    void ReloadActive();

    void OnSend();
    void OnFetch();
    void OnClose();
    void OnMessages();
    void OnStop();

    CMessageDlg& Messages() { return *m_messages; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    CSettingsPage* makePage(int kind);
    void enterBusy(UINT statusText);
    void leaveBusy();
    void setTabsEnabled(bool on);
    void enableSend();
    void fitTabs();

    CPageTabs* m_tabs;
    std::array<CSettingsPage*, kKinds> m_pages{};
    QPushButton* m_send;
    QPushButton* m_fetch;
    QPushButton* m_close;
    QPushButton* m_showMessages;
    QPushButton* m_stop;
    QProgressBar* m_progress;
    QLabel* m_status;
    CMessageDlg* m_messages;
    IRemSetDB* m_store = nullptr;
    bool m_uploadEnabled = false;
    bool m_downloadEnabled = false;
    bool m_open = false;
    // The record holds a list to send: the site's own, fetched, or a profile
    // the operator loaded. The defaults the sheet opens with are neither, and
    // sent they would overwrite the site's settings.
    bool m_holdsList = false;
    bool m_busy = false;
    // The transfer did not go through: an error message came while busy (the
    // site or the host refused it) or the operator stopped it.
    bool m_failed = false;
};

}  // namespace ferrant
