/*
 * The frame's side of the interface that the connected station's request and reply handlers call.
 * Each method reaches into CMainFrame: its link, its station, its remote settings database, its
 * kit integration, its views and its video window. It either forwards the call or tells the user.
 * Notices are built from resource strings with snprintf, traced, kept as the frame's last notice
 * and shown as timed boxes. Kit notifications are skipped when no kit is attached. The path stored
 * by kitEventFiled is the one that kitEventReceived and announceEvent use, so filing must be
 * reported before those two calls for the same event.
 */
#include "trennick/app/frame_requests_host.h"

#include "common/lumo_deb.h"
#include "tavicore/db_lumo.h"
#include "tavicore/station_identity.h"
#include "tavicore/ui/ui_resources.h"
#include "trennick/app/frame_remote_settings.h"
#include "trennick/app/frame_remote_views.h"
#include "trennick/app/kiv_app.h"
#include "trennick/app/night_tess_integration.h"
#include "trennick/image/image_wnd.h"
#include "trennick/kit/tess_integration.h"
#include "trennick/link/packet_connection.h"
#include "trennick/video/video_main.h"

#include <QApplication>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

namespace trennick {

CPacketConnection* FrameRequestsHost::link() {
    return m_frame.m_pConnection;
}

std::string FrameRequestsHost::connectedStationId() {
    return m_frame.m_station.ConnectedStationId();
}

CDBLumo* FrameRequestsHost::remoteSettings() {
    return m_frame.RemoteDB();
}

// With an empty resource string the argument itself is shown. Otherwise the string is a format
// whose one argument is the given text, and the result is cut to the 1023 characters the buffer
// holds.
void FrameRequestsHost::showMessage(UINT stringId, const std::string& argument) {
    const std::string format = UiString(stringId);
    std::string text = argument;
    if (!format.empty()) {
        char buffer[1024];
        std::snprintf(buffer, sizeof buffer, format.c_str(), argument.c_str());
        text = buffer;
    }
    m_frame.m_app.Ui().ShowMessage(text, m_frame.m_app.Title(), kMsgKindInfo);
}

void FrameRequestsHost::showTimedMessage(UINT stringId) {
    m_frame.ShowTimedMessage(UiString(stringId), m_frame.m_app.Title(),
                             m_frame.m_settings.general.TimeOutForMesageBoxesMS);
}

void FrameRequestsHost::postToFrame(UINT message, WPARAM wParam, LPARAM lParam) {
    platform::PostMessage(m_frame.Hwnd(), message, wParam, lParam);
}

std::string FrameRequestsHost::connectedStationName() {
    return m_frame.m_station.ConnectedStationName();
}

// With no place where it was kept, the lost-event text names only the site. Otherwise the damaged
// or not-filed text names both the site and that place.
void FrameRequestsHost::tellEventNotFiled(const UnfiledEvent& event) {
    char text[2048];
    if (event.keptAt.empty()) {
        const std::string format = UiString(kStrEventNotFiledLost);
        std::snprintf(text, sizeof text, format.c_str(), event.site.c_str());
    } else {
        const std::string format = UiString(event.damaged ? kStrEventDamaged : kStrEventNotFiled);
        std::snprintf(text, sizeof text, format.c_str(), event.site.c_str(), event.keptAt.c_str());
    }
    LUMO_TRACE(1, "CMainFrame: %s", text);
    m_frame.m_lastNotice = text;
    m_frame.ShowTimedMessage(text, m_frame.m_app.Title(), m_frame.m_settings.general.TimeOutForMesageBoxesMS);
}

void FrameRequestsHost::eventListNotTaken(const std::string& site, const std::string& why) {
    // The kit learns that the list failed before the user sees the site and the reason.
    if (CTessIntegration* kit = m_frame.m_pTessIntegration) kit->NotifyListDownloadFinished(kTessDownloadListFailed);
    char text[2048];
    std::snprintf(text, sizeof text, UiString(kStrEventListNotTaken).c_str(), site.c_str(), why.c_str());
    LUMO_TRACE(1, "CMainFrame: %s", text);
    m_frame.m_lastNotice = text;
    m_frame.ShowTimedMessage(text, m_frame.m_app.Title(), m_frame.m_settings.general.TimeOutForMesageBoxesMS);
}

bool FrameRequestsHost::sendFile(const std::string& path, const std::string& title) {
    return m_frame.SendFile(path, title) != FALSE;
}

bool FrameRequestsHost::settingsErrorReport(UINT message, const BYTE* block, DWORD length) {
    CRemoteSetMgr* mgr = m_frame.m_pRemoteSetMgr.get();
    if (mgr == nullptr) return false;
    // The block goes on with 8 for kMsgSettingsErrorReport and 12 for any other message. The
    // result is false only when there is no settings manager, so the caller can tell that the
    // report went nowhere.
    mgr->OnReceivedSettingsErr(block, length, message == kMsgSettingsErrorReport ? 8 : 12);
    return true;
}

bool FrameRequestsHost::thisStationGuid(std::string& guid) {
    CUUIDdb ids;
    char text[kGuidTextBytes] = {};
    if (!ids.dbGUIDThisReadKey(text, sizeof text)) return false;
    guid = text;
    return true;
}

int FrameRequestsHost::peerTimeKind() {
    CPacketConnection* l = m_frame.m_pConnection;
    // The result is 2 only when a link exists, is up and speaks protocol version 2. It is 0 in
    // every other case, including when there is no link.
    return l != nullptr && l->IsLinkUp() && l->GetProtocolVersion() == 2 ? 2 : 0;
}

void FrameRequestsHost::beep() {
    QApplication::beep();
}

void FrameRequestsHost::showCardPicture(const std::string& picturePath, const std::string& caption,
                                        const std::string& text) {
    // Without a local picture window nothing is shown and the path is not remembered as the card
    // picture.
    CLocalImage* picture = m_frame.localImage();
    if (picture == nullptr) return;
    picture->setWindowTitle(QString::fromLocal8Bit(caption.c_str()));
    picture->ShowImageFile(picturePath.c_str(), text.c_str(), FALSE);
    picture->setVisible(true);
    m_frame.m_cardPicture = picturePath;
}

void FrameRequestsHost::showSnapshot(const std::string& bitmapPath) {
    if (m_frame.m_views != nullptr) m_frame.m_views->ShowReceivedSnapshot(bitmapPath);
}

void FrameRequestsHost::kitNoEvents() {
    if (CTessIntegration* kit = m_frame.m_pTessIntegration) kit->NotifyListDownloadFinished(kTessDownloadNoEvents);
}

void FrameRequestsHost::kitEventNotFound() {
    if (CTessIntegration* kit = m_frame.m_pTessIntegration) {
        kit->NotifyEventDownloadFinished("", 0, 0, kTessDownloadEventNotFound);
    }
}

void FrameRequestsHost::kitEventFiled(const std::string& newPath) { m_lastFiled = newPath; }

void FrameRequestsHost::kitEventListReceived(const std::string& station, const tagEventDirListCamera& list) {
    // Only the night integration takes list data; any other kit, or none, hears nothing of the
    // list.
    auto* kit = dynamic_cast<CNightTessIntegration*>(m_frame.m_pTessIntegration);
    if (kit == nullptr) return;
    // The clients that asked for the list hear that it is here (0) or why it cannot be walked.
    const LONG answer = kit->OnEventListData(station.c_str(), list.dwType, list.wAdapter, list.wCamera);
    kit->NotifyListDownloadFinished(static_cast<DWORD>(answer));
}

void FrameRequestsHost::kitAlarm(WPARAM a, LPARAM b, int source, const std::string& time) {
    if (CTessIntegration* kit = m_frame.m_pTessIntegration) {
        kit->NotifyAlarmDetected(static_cast<WORD>(a), static_cast<WORD>(b), static_cast<WORD>(source), time.c_str());
    }
}

bool FrameRequestsHost::dispatchCommand(WPARAM kind, const std::string& text) {
    CPacketConnection* l = m_frame.m_pConnection;
    // No link, empty text, or text longer than 0xFFFF bytes is refused, because the length is sent
    // as a WORD. A 70000-byte text would otherwise wrap to 4464. The result is true only when the
    // send returns a positive count.
    if (l == nullptr || text.empty() || text.size() > 0xFFFF) return false;
    LUMO_TRACE(5, "CMainFrame::OnCmdToDispatch kind %lu: %s", static_cast<unsigned long>(kind), text.c_str());
    return l->SendLumoraRPC(text.c_str(), static_cast<WORD>(text.size())) > 0;
}

bool FrameRequestsHost::isAsked(const tagEventHeader& header) const {
    // With no asked event nothing matches. The start times are compared byte for byte as whole
    // file times.
    return m_asked.has_value() && m_asked->wAdapter == header.wAdapter && m_asked->wCamera == header.wCamera &&
           std::memcmp(&m_asked->ftStartTime, &header.ftStartTime, sizeof header.ftStartTime) == 0;
}

// An event the operator asked for is shown in any case; any other when its
// filed copy reads back as the camera and kind that were filed.
bool FrameRequestsHost::eventToBeShown(const std::string& path, const tagEventHeader& header) {
    // A match skips reading the file, so the asked event is shown even if its copy cannot be read
    // back.
    if (isAsked(header)) return true;
    tagEventHeader filed{};
    CEventFile file(9, nullptr, const_cast<char*>(path.c_str()), nullptr);
    WORD error = 0;
    file.GetLastError(&error);
    // Only the low 16 bits of the type are compared. For example, 0x00030005 and 0x00070005 count
    // as the same kind. Any error opening the copy means the event is not shown.
    return error == 0 && file.GetEventHeader(&filed) && filed.wCamera == header.wCamera &&
           (filed.dwType & 0xFFFF) == (header.dwType & 0xFFFF);
}

// The event goes with its time, by which the kit asked for it and finds it
// in its list.
void FrameRequestsHost::kitEventReceived(const tagEventHeader& header) {
    if (CTessIntegration* kit = m_frame.m_pTessIntegration) {
        kit->NotifyEventDownloadFinished(m_lastFiled.c_str(), header.ftStartTime.dwLowDateTime,
                                         header.ftStartTime.dwHighDateTime, kTessDownloadDone);
    }
}

// The explorer hears of the event (its station and header); the event the
// operator asked for opens in the player.
void FrameRequestsHost::announceEvent(const std::string& station, const tagEventHeader& header) {
    // The count and the sound come first. The header and station are copied into a heap block
    // whose ownership passes with the posted message.
    ++m_frame.m_eventsAnnounced;
    m_frame.PlayEventSound(2);
    auto event = std::make_unique<ExpReceivedEvent>();
    event->station = station;
    event->header = header;
    m_frame.m_videoMain->PostToDebrief(kMsgEventReceived, 0,
                                       std::make_unique<platform::PostedBlock<ExpReceivedEvent>>(std::move(event)));
    // The asked event is cleared before the player opens, so a later copy of the same event does
    // not open it a second time.
    if (isAsked(header)) {
        m_asked.reset();
        m_frame.OpenEventPlayer(m_lastFiled, header.wAdapter, header.wCamera);
    }
}

void FrameRequestsHost::announceEventList(const tagEventDirListCamera& list) {
    auto head = std::make_unique<ExpListHead>();
    // The list record is written as bytes into the head block that the explorer receives.
    CEventFile::evListRecordToBytes(&list, head->data());
    m_frame.m_videoMain->PostToDebrief(kMsgEventListReceived, 0,
                                       std::make_unique<platform::PostedBlock<ExpListHead>>(std::move(head)));
}

bool FrameRequestsHost::inputAlarmEnabled(WPARAM adapter, LPARAM input) {
    CDBLumo* db = m_frame.RemoteDB();
    // An adapter index at or past kMaxAdapters, or a negative input, is refused before the profile
    // is read, so the adapter array is never indexed with it.
    if (db == nullptr || adapter >= WPARAM(kMaxAdapters) || input < 0) return false;
    auto profile = std::make_unique<tagHWProfile>();
    if (db->GetHWProfiles(profile.get()) == 0) return false;
    // For example, adapter 1 of 2 with 4 cameras enables inputs 0 to 3 but not input 4. When no
    // profile can be read, no input is enabled.
    return adapter < profile->adaptersNumber && input < LPARAM(profile->adapters[adapter].camerasNumber);
}

void FrameRequestsHost::kitInput(WPARAM adapter, LPARAM input) {
    if (CTessIntegration* kit = m_frame.m_pTessIntegration) {
        kit->NotifyBeforeDialOnAlarm(static_cast<WORD>(adapter), static_cast<WORD>(input));
    }
}

void FrameRequestsHost::kitDownloadStopped(LONG fileKind) {
    CTessIntegration* kit = m_frame.m_pTessIntegration;
    if (kit == nullptr) return;
    // Only the event-list kind is reported as a cancelled list. Every other kind is reported as a
    // cancelled event download, with an empty path and zero time.
    if (fileKind == kFileKindEventList) {
        kit->NotifyListDownloadFinished(kTessDownloadCancelled);
    } else {
        kit->NotifyEventDownloadFinished("", 0, 0, kTessDownloadCancelled);
    }
}

}  // namespace trennick
