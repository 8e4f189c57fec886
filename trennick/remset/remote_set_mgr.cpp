/*
 * Moves a site's settings between this station and the site over the packet link, creating the
 * settings store COM object and the editor control that drive it. An upload reads the store,
 * builds a list with CRemoteSetList, writes it to the list file and hands the file to the host to
 * send. A fetch asks the site for its list, and OnReceivedSettings checks what arrives before it
 * replaces the store. m_awaiting records what the site still owes: an upload answer, a fetched
 * list or nothing. m_kitPath and m_kitUpload hold a kit's profile transfer so that its end is
 * reported exactly once, and m_editorShown decides whether messages go to the editor or to a host
 * notice.
 */
#include "trennick/remset/remote_set_mgr.h"

#include "common/lumo_deb.h"
#include "platform/com/com.h"
#include "platform/folders.h"
#include "platform/replace_file.h"
#include "tavicore/product_key.h"
#include "trennick/link/file_transfer.h"
#include "trennick/link/packet_connection.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

namespace trennick {
namespace {

namespace fs = std::filesystem;

// The file name at the end of the list path, used both in the settings folder and in the
// program-folder fallback.
constexpr const char* kListFile = "SetList.Bin";
// File type names handed to sendFile: one for a settings list, one for the store's system profile.
constexpr const char* kSetListType = "Set List";
constexpr const char* kSetSysListType = "Set Sys List";
// The editor lists message types 0 to 104. A failure of this station's own
// is listed as type 3 (that of the lost connection), which leads to no page.
constexpr LONG kLastEditorMessageType = 104;
// transferFailed uses this type for this station's own failures, so they are listed without
// leading the editor to a page.
constexpr LONG kNoPageMessage = 3;

// Codes whose message also ends the transfer.
bool abortsTransfer(LONG code) {
    // OnSettingsEvent shows the message first and then calls AbortTransfer for these codes.
    switch (code) {
    case 14: case 16: case 17: case 18: case 19: case 21: case 22: case 23: case 63: case 64:
        return true;
    default:
        return false;
    }
}

// The bytes of a list file, or nothing when it cannot be read whole.
bool readList(const std::string& path, std::vector<BYTE>& bytes) {
    // A size of 0 gives true with no bytes; DispatchList then refuses the empty list, so an empty
    // file is never taken as settings.
    DWORD size = 0;
    if (!CRemoteSetList::GetSetListFileSize(path, size)) return false;
    bytes.assign(size, 0);
    return size == 0 || CRemoteSetList::ReadSetFile(bytes.data(), size, path) != 0;
}

DWORD percentOf(ULONGLONG done, ULONGLONG total) {
    // A total of 0 is treated as 1 to avoid dividing by zero. The result is truncated, so done
    // 1023 of total 2048 gives 49.
    if (total == 0) total = 1;
    return static_cast<DWORD>(static_cast<double>(done) * 100.0 / static_cast<double>(total));
}

}  // namespace

bool RemoteSetMgrHost::ptzEnabled() {
    // Any non-zero PtzEnabled value under the "Ptz" product key counts as enabled.
    CKcReg reg = ProductKey("Ptz");
    DWORD enabled = 0;
    reg.GetDwordDefault(nullptr, "PtzEnabled", &enabled);
    return enabled != 0;
}

CRemoteSetMgr::CRemoteSetMgr(RemoteSetMgrHost& host) : m_host(host) {
    // The result is kept so the destructor calls CoUninitialize only after a CoInitialize that
    // succeeded.
    m_comInitialised = SUCCEEDED(CoInitialize(nullptr));
}

CRemoteSetMgr::~CRemoteSetMgr() {
    // The editor UI and both interfaces are released before COM is uninitialised, since they must
    // not outlive it.
    m_control.DestroyUI();
    m_store.reset();
    m_unknown.reset();
    if (m_comInitialised) CoUninitialize();
}

BOOL CRemoteSetMgr::CreateManager(CPacketConnection* link) {
    m_link = link;
    // Both interfaces are cleared first, so a repeated call replaces the old store; on any failure
    // the manager is left with no store.
    m_store.reset();
    m_unknown.reset();
    if (FAILED(CoCreateInstance(CLSID_RemSetDB, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, m_unknown.putVoid())) ||
        !m_unknown) {
        if (link != nullptr) LUMO_TRACE(5, "ERROR: CoCreateInstance CLSID_RemSetDB Failed");
        return 0;
    }
    if (FAILED(m_unknown->QueryInterface(IID_IRemSetDB, m_store.putVoid())) || !m_store) {
        if (link != nullptr) LUMO_TRACE(5, "ERROR: QueryInterface IID_IRemSetDB Failed");
        m_unknown.reset();
        return 0;
    }
    // The editor's buttons call back into this manager. The created and destructed events keep
    // m_editorShown in step with the editor, which is what tellUser checks.
    RemoteSetCtlEvents events;
    events.upload = [this] { UploadSettings(); };
    events.download = [this] { OnDownLoadRemoteSetCtl(); };
    events.cancel = [this] { OnCancelRemoteSetCtl(); };
    events.created = [this] { m_editorShown = true; };
    events.destructed = [this] { m_editorShown = false; };
    // Without the editor control the manager still transfers; only the UI is missing.
    if (m_control.Create(events)) {
        m_control.SetRSDB(m_unknown.get());
        m_control.CreateControlWindow(m_host.window());
    } else {
        LUMO_TRACE(3, "CRemoteSetMgr::CreateManager the settings editor control is missing: transfers only");
    }
    return 1;
}

bool CRemoteSetMgr::linkUp() const { return m_link != nullptr && m_link->IsLinkUp(); }

// With instance "A" the path is programFolder/RSettings/<wireNameFolder("A")>/SetList.Bin. If the
// folder cannot be made, the path falls back to SetList.Bin in the program folder.
std::string CRemoteSetMgr::ListPath() const {
    std::error_code error;
    fs::path folder = platform::programFolder() / "RSettings";
    const std::string instance = m_host.instanceId();
    if (!instance.empty()) folder /= wireNameFolder(instance);
    fs::create_directories(folder, error);
    if (!fs::is_directory(folder, error)) return (platform::programFolder() / kListFile).string();
    return (folder / kListFile).string();
}

// Ends a transfer with a site code (3 for a lost link), clearing what was awaited so a late answer
// is ignored.
void CRemoteSetMgr::endWithEvent(LONG code) {
    m_awaiting = Awaiting::Nothing;
    StopProgressTimer();
    // The message goes while the editor still shows the transfer, so the
    // editor knows that it failed (the users still to be sent stay so).
    OnSettingsEvent(code, 0, 0);
    ResetTransferDisplay();
}

// Each failure goes through transferFailed. On success m_awaiting stays UploadAnswer until
// OnFinishUpgrade, OnCallEnded, a cancel or an aborting code clears it.
BOOL CRemoteSetMgr::UploadSettings() {
    const std::string path = ListPath();
    if (!m_store) {
        LUMO_TRACE(1, "CRemoteSetMgr::UploadSettings() Error Refering to IRemSetDB");
        return transferFailed("The settings were not sent: there is no settings store.");
    }
    tagHWProfile profile{};
    // The return value is not checked; on failure the profile stays zero-initialised.
    m_host.remoteHWProfile(profile);
    if (!linkUp()) {
        endWithEvent(3);
        return 0;
    }
    auto settings = std::make_unique<tagRemSettings>();
    if (const HRESULT hr = m_store->Get(settings.get()); hr != RSDB_OK) {
        LUMO_TRACE(5, "ERROR:CRemoteSetMgr::UploadSettings() RemsetDB ret Error Number %d", int(hr));
        return transferFailed("The settings were not sent: the settings store could not be read (error " +
                              std::to_string(long(hr)) + ").");
    }
    CRemoteSetList list(m_host);
    const DWORD size = list.GetListSize(profile, *settings);
    LUMO_TRACE(5, "CRemoteSetMgr::UploadSettings() GetListSize return %d", int(size));
    // The buffer has exactly GetListSize bytes, so CreateList has room for every record it would
    // write.
    std::vector<BYTE> buffer(size);
    const DWORD built = list.CreateList(profile, *settings, buffer.data(), size);
    if (built == 0) {
        LUMO_TRACE(5, "ERROR:CRemoteSetMgr::CreateList Failed ");
        return transferFailed("The settings were not sent: no settings list could be made of them.");
    }
    if (!CRemoteSetList::CreateSetFile(buffer.data(), built, path)) {
        LUMO_TRACE(5, "ERROR:CRemoteSetMgr::CreateSetListFile Failed ");
        return transferFailed("The settings were not sent: the list file " + path + " could not be written.");
    }
    // The direction is set before sending so UpdateTransferProgress reads the send side of the
    // link.
    SetTransferDirection(2);
    if (!m_host.sendFile(path, kSetListType)) {
        LUMO_TRACE(1, "CRemoteSetMgr::UploadSettings() the link did not take %s", path.c_str());
        return transferFailed("The settings were not sent: the link did not take the list file (another file may "
                              "be on its way).");
    }
    m_awaiting = Awaiting::UploadAnswer;
    return 1;
}

// Clears the wait and stops progress before telling the user; always returns 0 so callers can
// return its result.
BOOL CRemoteSetMgr::transferFailed(const std::string& why) {
    m_awaiting = Awaiting::Nothing;
    StopProgressTimer();
    // Told while the editor still shows the transfer, so the editor knows
    // that it failed (the users still to be sent stay so).
    tellUser(kNoPageMessage, why, 0, 0);
    ResetTransferDisplay();
    return 0;
}

void CRemoteSetMgr::OnSettingsListNotReceived() {
    // Only a fetch (direction 1) is concerned; an upload's missing answer is handled elsewhere.
    if (m_direction != 1) return;
    m_awaiting = Awaiting::Nothing;
    LUMO_TRACE(1, "CRemoteSetMgr::OnSettingsListNotReceived the site's settings list did not arrive");
    if (!m_kitPath.empty()) m_host.notifyGetProfileDone(std::exchange(m_kitPath, {}), 0);
    // exchange resets m_fetchStopped so the next fetch starts clear.
    if (!m_editorShown || std::exchange(m_fetchStopped, false)) {
        // The link has told the operator why, or the operator stopped the
        // fetch; nothing waits on the screen.
        StopProgressTimer();
        ResetTransferDisplay();
        return;
    }
    transferFailed("The settings were not fetched: the list the site sent could not be received here.");
}

void CRemoteSetMgr::OnCallEnded() {
    // Makes the next OnCallStarted refresh the editor's state value 19.
    m_heldFromEndedCall = true;
    const Awaiting was = std::exchange(m_awaiting, Awaiting::Nothing);
    if (was == Awaiting::Nothing) return;
    const bool upload = was == Awaiting::UploadAnswer;
    LUMO_TRACE(1, "CRemoteSetMgr::OnCallEnded the call ended before the site %s",
               upload ? "answered the upload" : "sent its list");
    // Ended here: a list still on its way is not told again when its receive ends.
    SetTransferDirection(0);
    m_fetchStopped = false;
    tellKitNotDone(was);
    if (!m_editorShown) {
        // The program tells the operator that the call ended; nothing waits on the screen.
        StopProgressTimer();
        ResetTransferDisplay();
        return;
    }
    transferFailed(upload ? "The call ended before the site confirmed the settings: they may not have been taken."
                          : "The settings were not fetched: the call ended before the site's list arrived.");
}

void CRemoteSetMgr::OnCallStarted() {
    // Runs only once per ended call, because exchange clears the flag.
    if (std::exchange(m_heldFromEndedCall, false)) m_control.UpdateData(19, 0);
}

BOOL CRemoteSetMgr::DownloadSettings() {
    if (!linkUp()) {
        endWithEvent(3);
        return 0;
    }
    // Direction, stop flag and held flag are reset before the request, so old state cannot silence
    // this fetch's failure.
    SetTransferDirection(1);
    m_fetchStopped = false;
    m_heldFromEndedCall = false;
    if (m_link->SendGetSettings() == 0) {
        return transferFailed("The settings were not fetched: the request could not be sent to the site.");
    }
    m_awaiting = Awaiting::FetchedList;
    // Without an admin connection value 19 goes to 0. With one, it goes to 1 unless the site is
    // locked on a protocol other than 1, when it is left as it was.
    if (!m_link->IsAdminConnected()) {
        m_control.UpdateData(19, 0);
    } else if (!(m_host.siteLocked() && m_link->GetProtocolVersion() != 1)) {
        m_control.UpdateData(19, 1);
    }
    return 1;
}

BOOL CRemoteSetMgr::UploadSysSettings() {
    if (!m_store) return 0;
    BSTR name = nullptr;
    const HRESULT hr = m_store->GetSystemProfileName(&name);
    // The name is copied out and the BSTR freed before hr is checked; SysFreeString accepts null.
    const std::string path = name != nullptr ? std::string(name, SysStringByteLen(name)) : std::string();
    SysFreeString(name);
    if (hr != RSDB_OK) {
        LUMO_TRACE(5, "ERROR:CRemoteSetMgr::UploadSysSettings() Error Number %d", int(hr));
        LUMO_TRACE(3, "CRemoteSetMgr::UploadSysSettings() Sys Profile was not found");
        return 0;
    }
    LUMO_TRACE(3, "CRemoteSetMgr::UploadSysSettings() Sys Profile Found Sys profile name is %s", path.c_str());
    return m_host.sendFile(path, kSetSysListType) ? 1 : 0;
}

BOOL CRemoteSetMgr::DownloadSysSettings() {
    if (!linkUp()) return 0;
    return m_link->SendGetSysSettings() != 0 ? 1 : 0;
}

BOOL CRemoteSetMgr::ReportSettingsError(const BYTE (&entry)[8]) {
    // The 8-byte entry is sent whole; without a link nothing is sent and 0 is returned.
    if (m_link == nullptr) return 0;
    return m_link->SendSettingsError(entry, sizeof entry) != 0 ? 1 : 0;
}

int CRemoteSetMgr::OnReceivedSettings() {
    std::string received;
    if (m_link == nullptr || !m_link->GetReceivedFileName(received)) {
        LUMO_TRACE(5, "CRemoteSetMgr::OnReceivedSettings->GetRecivingFileName(szFileName) Failed");
        return 0;
    }
    // Only the list of a fetch that waits is taken: a list nobody asked for,
    // or one whose fetch was stopped or ended, changes no settings.
    if (m_awaiting != Awaiting::FetchedList) {
        LUMO_TRACE(1, "CRemoteSetMgr::OnReceivedSettings %s came while no fetch waits: the settings stay",
                   received.c_str());
        return 0;
    }
    m_awaiting = Awaiting::Nothing;
    std::vector<BYTE> bytes;
    if (!readList(received, bytes)) {
        LUMO_TRACE(5, "CRemoteSetMgr::OnReceivedSettings-> GetSetListFileSize Failed");
        // The kit is told of the failed fetch with 0, and m_kitPath is cleared so it is told only
        // once.
        if (!m_kitPath.empty()) m_host.notifyGetProfileDone(std::exchange(m_kitPath, {}), 0);
        return 0;
    }
    // The list is checked before it replaces anything.
    auto settings = std::make_unique<tagRemSettings>();
    CRemoteSetList list(m_host);
    const bool taken = list.DispatchList(bytes.data(), DWORD(bytes.size()), *settings);
    if (!m_kitPath.empty()) {
        // The kit's file appears whole or not at all: the kit may read it as
        // soon as it exists.
        const bool copied =
            taken && platform::ReplaceFileContent(
                         m_kitPath, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())) == 0;
        m_host.notifyGetProfileDone(std::exchange(m_kitPath, {}), copied ? 1 : 0);
    }
    // Progress and display are reset on both outcomes, before the refusal is reported.
    StopProgressTimer();
    ResetTransferDisplay();
    if (!taken) {
        LUMO_TRACE(1, "CRemoteSetMgr::OnReceivedSettings the list of %lu bytes was refused: the settings stay",
                   static_cast<unsigned long>(bytes.size()));
        // These counters only count outcomes; nothing in this file reads them.
        ++m_listsRefused;
        tellUser(LONG(kStrRemoteSettingsUnknown), kDamagedListText, 0, 0);
        return 0;
    }
    // The store is replaced only after the whole list was parsed into a fresh record.
    if (m_store) m_store->Set(settings.get());
    m_control.Refresh();
    ++m_listsStored;
    m_host.logEntry(kLogSettingsReceived);
    return 1;
}

int CRemoteSetMgr::OnReceivedSysSettings() {
    LUMO_TRACE(5, "CRemoteSetMgr::OnReceivedSysSettings-> Sys Setting Recived ");
    return 1;
}

void CRemoteSetMgr::OnReceivedSettingsErr(const BYTE* buffer, DWORD length, int entryBytes) {
    // Only 8- and 12-byte entries are read; any other size is ignored whole.
    if (buffer == nullptr || (entryBytes != 8 && entryBytes != 12)) return;
    // Whole entries only: a tail shorter than an entry is not read.
    for (DWORD at = 0; length - at >= DWORD(entryBytes); at += DWORD(entryBytes)) {
        DWORD words[3] = {};
        std::memcpy(words, buffer + at, std::size_t(entryBytes));
        // The code is the high 16 bits of the first word in host byte order. In an 8-byte entry, a
        // second word of 0x00030002 gives first 2 and second 3.
        const LONG code = LONG(words[0] >> 16);
        if (entryBytes == 8) {
            OnSettingsEvent(code, LONG(words[1] & 0xFFFF), LONG(words[1] >> 16));
        } else {
            OnSettingsEvent(code, LONG(words[1]), LONG(words[2]));
        }
    }
}

// The site confirmed an upload: the kit is told of success and the wait ends.
void CRemoteSetMgr::OnFinishUpgrade() {
    LUMO_TRACE(5, "CRemoteSetMgr::OnFinishUpgrade()->Got Finish Upgrade");
    m_awaiting = Awaiting::Nothing;
    if (!m_kitPath.empty()) m_host.notifySetProfileDone(std::exchange(m_kitPath, {}), 1);
    StopProgressTimer();
    ResetTransferDisplay();
    ++m_uploadsFinished;
    m_host.logEntry(kLogUploadFinished);
}

// Maps a site code to a string id. Code 5 gives 65146 and code 21 gives 65161. Codes 2, 15, 20,
// 45, 86 and 87, negative codes and codes above 103 map to the unknown id.
UINT CRemoteSetMgr::MessageId(LONG code) {
    if (code == 0) return 65142;
    if (code == 1) return 65143;
    if (code >= 3 && code <= 10) return UINT(65144 + code - 3);
    if (code >= 11 && code <= 14) return UINT(65153 + code - 11);
    if (code >= 16 && code <= 19) return UINT(65157 + code - 16);
    if (code >= 21 && code <= 44) return UINT(65161 + code - 21);
    if (code >= 46 && code <= 80) return UINT(65185 + code - 46);
    if (code >= 81 && code <= 85) return UINT(65222 + code - 81);
    // The switch is tested before the 90 to 97 range; none of its cases lie in that range.
    switch (code) {
    case 88: return 65227;
    case 89: return 65236;
    case 98: return 65241;
    case 99: return 65239;
    case 100: return 65238;
    case 101: return 65237;
    case 102: return 65249;
    case 103: return 65250;
    default: break;
    }
    if (code >= 90 && code <= 97) return UINT(65228 + code - 90);
    return kStrRemoteSettingsUnknown;
}

std::string CRemoteSetMgr::messageText(UINT stringId, LONG code) {
    std::string text = m_host.text(stringId);
    // When the host has no text for the id, the code's number stands in, so a message is never
    // empty.
    if (text.empty()) text = "Remote settings message " + std::to_string(code);
    return text;
}

void CRemoteSetMgr::OnSettingsEvent(LONG code, LONG first, LONG second) {
    const UINT id = MessageId(code);
    // An unknown code is passed on as the unknown id; ShowMessage then only traces it.
    if (id == kStrRemoteSettingsUnknown) {
        ShowMessage(LONG(kStrRemoteSettingsUnknown), messageText(id, code), first, second);
        return;
    }
    const std::string text = messageText(id, code);
    // Code 0 is only traced, never shown.
    if (code == 0) {
        TraceMessage(code, text);
        return;
    }
    ShowMessage(code, text, first, second);
    if (code == 16) TraceMessage(code, text);
    if (abortsTransfer(code)) AbortTransfer();
}

void CRemoteSetMgr::ShowMessage(LONG code, const std::string& text, LONG first, LONG second) {
    if (m_link != nullptr) LUMO_TRACE(5, "Remote Settings Error Num %d::%s", int(code), text.c_str());
    // Codes 13 and 81 and the unknown id are traced (when there is a link) but never shown.
    if (code == 13 || code == 81 || code == LONG(kStrRemoteSettingsUnknown)) return;
    tellUser(code, text, first, second);
}

void CRemoteSetMgr::tellUser(LONG code, const std::string& text, LONG first, LONG second) {
    // A code is listed in the editor only while it is shown and only for codes 0 to 104. Anything
    // else, or a message the editor declines, becomes a host notice.
    const bool listed = m_editorShown && code >= 0 && code <= kLastEditorMessageType;
    if (!listed || !m_control.UserMessage(code, text, first, second)) m_host.showNotice(text);
}

void CRemoteSetMgr::TraceMessage(LONG code, const std::string& text) {
    LUMO_TRACE(5, "Remote Settings Error Num %d::%s", int(code), text.c_str());
}

void CRemoteSetMgr::tellKitNotDone(Awaiting was) {
    // m_kitPath wins because its file is already going; both fields end up empty either way.
    const std::string kit = !m_kitPath.empty() ? std::exchange(m_kitPath, {}) : std::exchange(m_kitUpload, {});
    m_kitUpload.clear();
    if (kit.empty()) return;
    // A wait of Nothing notifies no one, so a kit is never told twice.
    if (was == Awaiting::UploadAnswer) m_host.notifySetProfileDone(kit, 0);
    if (was == Awaiting::FetchedList) m_host.notifyGetProfileDone(kit, 0);
}

void CRemoteSetMgr::AbortTransfer() {
    // The site refused what it was sent: a kit's upload is told so now.
    tellKitNotDone(std::exchange(m_awaiting, Awaiting::Nothing));
    if (m_link != nullptr) m_link->CancelSending();
    ResetTransferDisplay();
}

void CRemoteSetMgr::ResetTransferDisplay() { m_control.UpdateData(8, 0); }

void CRemoteSetMgr::OnDownLoadRemoteSetCtl() {
    LUMO_TRACE(3, "CRemoteSetMgr::OnDownLoadRemoteSetCtl()");
    DownloadSettings();
}

void CRemoteSetMgr::OnCancelRemoteSetCtl() {
    // The stop flag is set only during a fetch, so the later OnSettingsListNotReceived stays quiet
    // instead of reporting a failure.
    m_fetchStopped = m_direction == 1;
    m_awaiting = Awaiting::Nothing;
    if (m_link != nullptr) {
        // Stopping a side is never refused.
        (void)m_link->SetSendStatus(0, 0, nullptr);
        (void)m_link->SetReceiveStatus(0, nullptr);
    }
    m_host.closeFileTransferWindow();
    StopProgressTimer();
    ResetTransferDisplay();
}

void CRemoteSetMgr::UpdateTransferProgress() {
    // Called on each progress tick. It first hands a queued kit upload to m_kitPath once its file
    // starts going.
    takeKitUploadWhenItGoes();
    if (m_link == nullptr || !m_link->IsLinkUp() || !m_link->IsConnected() || m_direction == 0) return;
    ULONGLONG total = 1, done = 0;
    LONG kind = -1;
    const LONG state = m_direction == 2 ? m_link->GetSendStatus(&total, &done, &kind, nullptr, nullptr)
                                        : m_link->GetReceiveStatus(&total, &done, &kind, nullptr, nullptr);
    // The send side reports a running file as SEND_SENDING, the receive side as REC_RECEIVING.
    if (kind == kFileKindRemoteSettings && (state == REC_RECEIVING || state == SEND_SENDING)) {
        m_control.UpdateData(7, LONG(percentOf(done, total)));
    }
}

bool CRemoteSetMgr::InitSettingsControl() {
    // Returns false when the editor control is missing.
    if (ControlMissing()) return false;
    m_control.UpdateData(5, 0);
    m_control.UpdateData(6, 0);
    tagHWProfile profile{};
    // Without a link or profile the editor gets the fixed values in the else branch: one adapter,
    // with 8 for types 1 to 3.
    if (linkUp() && m_host.remoteHWProfile(profile)) {
        const tagAdapterBlock& first = profile.adapters[0];
        m_control.UpdateData(9, profile.adaptersNumber);
        m_control.UpdateData(1, first.camerasNumber);
        m_control.UpdateData(2, first.relaysNumber);
        m_control.UpdateData(3, first.camerasNumber);
        m_control.UpdateData(20, 1);
        const int protocol = m_link->GetProtocolVersion();
        if (m_host.siteLocked() && protocol != 1) m_control.UpdateData(19, 0);
        if (!m_link->IsAdminConnected()) {
            m_control.UpdateData(19, 0);
            m_control.UpdateData(20, 0);
        }
        if (protocol == 1) {
            for (auto [type, value] : {std::pair{10, 0}, {15, 1}, {16, 1}, {11, 1}, {12, 1}, {18, 0}, {22, 0},
                                       {23, 0}, {24, 0}, {25, 0}, {26, 1}}) {
                m_control.UpdateData(type, value);
            }
        } else {
            for (auto [type, value] : {std::pair{12, 0}, {18, 1}, {22, 1}, {22, 1}, {24, 1}}) {
                m_control.UpdateData(type, value);
            }
            const std::string version = m_host.siteVersionText();
            bool old = false;
            // Any version text containing one of these substrings counts as old; "2.81" already
            // matches "2.8", so "3.0" is the only kind of text here that stays new.
            for (const char* v : {"2.6", "2.7", "2.8", "2.81"}) old = old || version.find(v) != std::string::npos;
            m_control.UpdateData(25, old ? 0 : 1);
            m_control.UpdateData(23, old ? 0 : 1);
            m_control.UpdateData(26, old ? 1 : 0);
            // The current adapter is capped at the last table entry. The capability DWORD is
            // copied out byte by byte rather than read through a pointer into the block.
            const WORD current = std::min<WORD>(profile.currentAdapter, kMaxAdapters - 1);
            DWORD capability = 0;
            std::memcpy(&capability,
                        reinterpret_cast<const BYTE*>(&profile.adapters[current]) + offsetof(tagAdapterBlock, deviceData) +
                            offsetof(tagAdapterDeviceData, swCapability),
                        sizeof capability);
            m_control.UpdateData(28, capability != 0 ? 1 : 0);
        }
    } else {
        for (auto [type, value] : {std::pair{9, 1}, {1, 8}, {2, 8}, {3, 8}, {20, 0}, {19, 0}, {22, 1}, {23, 1},
                                   {24, 1}, {25, 1}, {26, 0}}) {
            m_control.UpdateData(type, value);
        }
    }
    m_control.UpdateData(17, m_host.ptzEnabled() ? 1 : 0);
    m_control.CreateUI();
    m_host.logEntry(kLogSettingsUiOpened);
    return true;
}

void CRemoteSetMgr::DestroySettingsUI() { m_control.DestroyUI(); }

int CRemoteSetMgr::GetProfileFromSite(const std::string& path) {
    if (!linkUp()) {
        endWithEvent(3);
        return 0;
    }
    ULONGLONG total = 1, done = 0;
    LONG kind = -1;
    // A fetch is refused while a remote-settings file is already being received.
    if (m_link->GetReceiveStatus(&total, &done, &kind, nullptr, nullptr) == REC_RECEIVING &&
        kind == kFileKindRemoteSettings) {
        return 0;
    }
    if (m_link->SendGetSettings() == 0) return 0;
    m_awaiting = Awaiting::FetchedList;
    // The kit path is cut to MAX_PATH - 1 characters; it is set only after the request went out.
    m_kitPath = path.substr(0, MAX_PATH - 1);
    SetTransferDirection(1);
    m_fetchStopped = false;
    return 1;
}

int CRemoteSetMgr::SendProfileToSite(const std::string& path) {
    if (!linkUp()) {
        endWithEvent(3);
        return 0;
    }
    if (!CPacketConnection::FileExists(path)) return 0;
    ULONGLONG total = 1, done = 0;
    LONG kind = -1;
    if (m_link->GetSendStatus(&total, &done, &kind, nullptr, nullptr) == SEND_SENDING && kind == kFileKindRemoteSettings) {
        return 0;
    }
    // Only a list that holds settings goes to the site.
    std::vector<BYTE> bytes;
    // The file is parsed into a scratch record only to check it; the store is not touched.
    auto check = std::make_unique<tagRemSettings>();
    CRemoteSetList list(m_host);
    if (!readList(path, bytes) || !list.DispatchList(bytes.data(), DWORD(bytes.size()), *check)) {
        LUMO_TRACE(1, "CRemoteSetMgr::SendProfileToSite %s is not a settings list: not sent", path.c_str());
        return 0;
    }
    // A file left in the queue would never go: the kit is told so at once
    // rather than waiting for an end that cannot come.
    if (!m_host.queuedFilesGo()) {
        LUMO_TRACE(1, "CRemoteSetMgr::SendProfileToSite auto-send is off: %s would stay in the queue, not sent",
                   path.c_str());
        return 0;
    }
    if (!m_host.sendFile(path, kSetListType)) return 0;
    // The site's end of an upload belongs to the kit only once its file goes.
    m_kitUpload = path.substr(0, MAX_PATH - 1);
    // Called at once in case the link has already started the file.
    takeKitUploadWhenItGoes();
    SetTransferDirection(2);
    m_awaiting = Awaiting::UploadAnswer;
    return 1;
}

// The kit is given the upload's end only once the link reports this exact file starting or being
// sent. Until then, a site answer belongs to another transfer.
void CRemoteSetMgr::takeKitUploadWhenItGoes() {
    if (m_kitUpload.empty() || m_link == nullptr) return;
    LONG kind = -1;
    std::string name;
    const LONG state = m_link->GetSendStatus(nullptr, nullptr, &kind, nullptr, &name);
    if (kind == kFileKindRemoteSettings && name == m_kitUpload && (state == SEND_START || state == SEND_SENDING)) {
        m_kitPath = std::exchange(m_kitUpload, {});
    }
}

int CRemoteSetMgr::GetProfileTransferProgress(bool upload, DWORD& percent) {
    // 0xFFFF means no running transfer of the settings kind; the function always returns 1.
    percent = 0xFFFF;
    if (m_link == nullptr) return 1;
    ULONGLONG total = 1, done = 0;
    LONG kind = -1;
    const LONG state = upload ? m_link->GetSendStatus(&total, &done, &kind, nullptr, nullptr)
                              : m_link->GetReceiveStatus(&total, &done, &kind, nullptr, nullptr);
    if (kind == kFileKindRemoteSettings && state == (upload ? LONG{SEND_SENDING} : LONG{REC_RECEIVING})) percent = percentOf(done, total);
    return 1;
}

int CRemoteSetMgr::CancelProfileTransfer(bool upload) {
    if (m_link == nullptr) return 1;
    ULONGLONG total = 1, done = 0;
    LONG kind = -1;
    const LONG state = upload ? m_link->GetSendStatus(&total, &done, &kind, nullptr, nullptr)
                              : m_link->GetReceiveStatus(&total, &done, &kind, nullptr, nullptr);
    // Only a running remote-settings transfer is stopped; the kit fields are cleared without any
    // notification.
    if (kind == kFileKindRemoteSettings && state == (upload ? LONG{SEND_SENDING} : LONG{REC_RECEIVING})) {
        // Stopping a side is never refused.
        if (upload) {
            (void)m_link->SetSendStatus(0, 0, nullptr);
        } else {
            m_fetchStopped = true;
            (void)m_link->SetReceiveStatus(0, nullptr);
        }
        m_host.closeFileTransferWindow();
        m_link->CancelSending();
        m_awaiting = Awaiting::Nothing;
        m_kitPath.clear();
        m_kitUpload.clear();
    }
    return 1;
}

}  // namespace trennick
