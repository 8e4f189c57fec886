/*
 * Declares the adapter through which the remote station window reaches the main frame. Each
 * override forwards to the frame, posts it a message, or drives its LCD panel, recorder or profile
 * window.
 */
#pragma once
// FrameRemoteView: what the remote station window asks of the
// main window (RemoteWndHost). User-interface thread only.

#include "trennick/app/main_frame.h"
#include "trennick/video/remote_wnd.h"

namespace trennick {

// Holds only a reference to the frame, so the frame must outlive it; it owns none of the windows
// it touches.
class FrameRemoteView : public RemoteWndHost {
public:
    explicit FrameRemoteView(CMainFrame& frame);
    void frameCommand(WPARAM id) override;
    void toggleHold() override;
    bool isRecording() override;
    void playEventSound(int kind) override;
    void videoOpened() override;
    bool activityNoticesAsked() override;
    void pointerActivity() override;
    void filesDropped(const std::vector<std::string>& paths) override;
    bool remoteVersion(int& kind, std::string& text) override;
    std::string instanceId() override;
    std::string holdClipFolder() override;
    QToolBar* adaptersToolBar() override;
    void showVideoLamp(bool on) override;
    void setFrameRateMeter(double framesPerSecond) override;
    void showRemoteImage(bool on) override;
    void frameDecoded(DWORD length, DWORD decodeMs) override;
    void videoStreamChanged(bool open) override;
    void inputSwitchDone() override;
    bool splitMode() override;
    // Does nothing when the mode is already as asked or there is no received video. It also does
    // nothing when asked to turn on without a split view.
    void setSplitMode(bool on) override;
    void showMessage(UINT stringId, const std::string& fallback) override;

private:
    CMainFrame& m_frame;
};

}  // namespace trennick
