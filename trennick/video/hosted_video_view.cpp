/*
 * Admits frames only while the video manager has a hosted window with a video child, which draws
 * each ready picture.
 */
#include "trennick/video/hosted_video_view.h"

#include "trennick/video/video_mgr.h"

#include <chrono>

namespace trennick {

bool HostedVideoView::admitFrame(DWORD) { return m_videoMgr.IsHostedWindow() && m_videoMgr.VideoWindow() != nullptr; }

void HostedVideoView::pictureReady(DWORD, DWORD) {
    if (CVideoWnd* child = m_videoMgr.VideoWindow()) child->DrawExpandedFrames();
}

DWORD HostedVideoView::nowMs() {
    // Steady-clock milliseconds truncated to DWORD; only differences mean anything.
    return DWORD(std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now().time_since_epoch())
                     .count());
}

}  // namespace trennick
