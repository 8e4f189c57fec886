#pragma once
// The main window's side of the connected station's requests and replies
// (see FrameRequestsHost). Thread: the user-interface thread.

#include "trennick/app/main_frame.h"
#include "trennick/station/remote_requests.h"

#include <optional>

namespace trennick {

// What the handlers of the connected station's requests and replies need of
// the frame.
class FrameRequestsHost : public RemoteRequestsHost {
public:
    explicit FrameRequestsHost(CMainFrame& frame) : m_frame(frame) {}
    CPacketConnection* link() override;
    std::string connectedStationId() override;
    CDBLumo* remoteSettings() override;
    void showMessage(UINT stringId, const std::string& argument) override;
    void showTimedMessage(UINT stringId) override;
    void postToFrame(UINT message, WPARAM wParam, LPARAM lParam) override;
    std::string connectedStationName() override;
    // A timed notice: no box waits for an answer during the call.
    void tellEventNotFiled(const UnfiledEvent& event) override;
    void eventListNotTaken(const std::string& site, const std::string& why) override;
    bool sendFile(const std::string& path, const std::string& title) override;
    bool settingsErrorReport(UINT message, const BYTE* block, DWORD length) override;
    bool thisStationGuid(std::string& guid) override;
    // A peer of the second protocol keeps the times of its events in the
    // second kind; those are converted when they arrive.
    int peerTimeKind() override;
    void beep() override;
    // The card's picture in the local picture window, with the date and time.
    void showCardPicture(const std::string& picturePath, const std::string& caption, const std::string& text) override;
    void showSnapshot(const std::string& bitmapPath) override;
    void kitNoEvents() override;
    void kitEventNotFound() override;
    // The filed event's path goes with the kit's notification of it.
    void kitEventFiled(const std::string& newPath) override;
    void kitEventListReceived(const std::string&, const tagEventDirListCamera& list) override;
    void kitAlarm(WPARAM a, LPARAM b, int source, const std::string& time) override;
    // A command to forward goes to the site as a text request.
    bool dispatchCommand(WPARAM kind, const std::string& text) override;
    // An event filed for the connected station is shown when the operator
    // asked for it or its filed copy reads back as filed: the kit hears of it
    // (its path and the two values the kit's event information gives) and the
    // frame announces it with the event sound, to the event explorer, and (an
    // event the operator asked for) in the player.
    bool eventToBeShown(const std::string& path, const tagEventHeader& header) override;
    void eventAsked(const tagEventHeader& header) override { m_asked = header; }
    void kitEventReceived(const tagEventHeader& header) override;
    void announceEvent(const std::string& station, const tagEventHeader& header) override;
    // The received list goes on to the event explorer.
    void announceEventList(const tagEventDirListCamera& list) override;
    // An input of the site's profile (its adapter and camera exist there).
    bool inputAlarmEnabled(WPARAM adapter, LPARAM input) override;
    void kitInput(WPARAM adapter, LPARAM input) override;
    void kitDownloadStopped(LONG fileKind) override;

private:
    CMainFrame& m_frame;
    std::string m_lastFiled;  // the path of the event filed last
    // Whether a filed event is the one the operator asked for (its adapter,
    // camera and start time): only that one plays when it comes.
    bool isAsked(const tagEventHeader& header) const;
    std::optional<tagEventHeader> m_asked;  // the event the operator asked for last
};

}  // namespace trennick
