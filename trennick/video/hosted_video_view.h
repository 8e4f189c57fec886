#pragma once
// HostedVideoView: shows the received video in the video child while a kit
// client's window hosts it. The remote station window neither decodes nor
// counts frames then (its toolbar and statistics are gone with the video);
// without this view the hosted picture would stand still.
//
// Threads: the user-interface thread (the pipeline's owner).

#include "trennick/video/pipeline/video_pipeline.h"

namespace trennick {

class CVideoMgr;

class HostedVideoView : public VideoPictureView {
public:
    explicit HostedVideoView(CVideoMgr& videoMgr) : m_videoMgr(videoMgr) {}

    // A frame is taken while the video child is in a host.
    bool admitFrame(DWORD frameBytes) override;
    void pictureReady(DWORD frameBytes, DWORD decodeMs) override;
    DWORD nowMs() override;

private:
    CVideoMgr& m_videoMgr;
};

}  // namespace trennick
