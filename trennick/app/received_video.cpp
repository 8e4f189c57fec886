/*
 * Counts each received frame, notes the picture size it tells and hands it to the CVideoRecorder,
 * switching the recorder's input first when the frame's camera changes. The recorder calls back
 * through the host methods, which the main frame serves: the clock, posted messages, record start
 * and finish notices, the disk-full notice and the remote capture object's input choice. Attach
 * gives the recorder the remote database once, and Step calls it on every loop pass. The recording
 * status word keeps only the operator's bit 0, and EnableRecord 0 forces it off.
 */
#include "trennick/app/received_video.h"

#include "trennick/app/kiv_app.h"

#include "common/lumo_deb.h"
#include "tavicore/db_lumo.h"
#include "tavicore/product_key.h"
#include "tavicore/ui/ui_resources.h"
#include "trennick/app/main_frame.h"
#include "trennick/link/common_base.h"
#include "trennick/link/packet_connection.h"
#include "trennick/link/prot_list.h"
#include "trennick/video/lumora_remote.h"
#include "trennick/video/video_main.h"

#include <cstdio>
#include <cstring>

namespace trennick {

namespace {

// The picture size a received frame tells: a block packet gives its width and
// height in 8x8 luma blocks (bytes 5 and 6 of its 11-byte header), an H.263
// picture its source format. False when the frame tells none.
bool pictureSizeOf(const BYTE* frame, DWORD length, DWORD& width, DWORD& height) {
    constexpr DWORD kBlockPacketHeadBytes = 11;
    if (frame != nullptr && length >= kBlockPacketHeadBytes && frame[0] == 1) {
        // A block packet with zero blocks in either direction tells no size, so the last known
        // size stays.
        if (frame[5] == 0 || frame[6] == 0) return false;
        // For example, 22 by 18 blocks give 176 by 144.
        width = DWORD(frame[5]) * 8;
        height = DWORD(frame[6]) * 8;
        return true;
    }
    int format = 0;
    // Any frame that is not a block packet, including a short one that starts with 1, is read as
    // an H.263 picture; a source format other than 1 to 3 tells no size.
    if (!CCommon::GetH263SourceFormat(frame, length, format)) return false;
    switch (format) {
    case 1: width = 128; height = 96; return true;
    case 2: width = 176; height = 144; return true;
    case 3: width = 352; height = 288; return true;
    default: return false;
    }
}

}  // namespace

void CReceivedVideo::snapshotWritten() {
    ++m_framesWritten;
    if (CVideoMain* video = m_frame.VideoMain()) {
        if (CRemoteWnd* remote = video->RemoteWnd()) remote->BlinkIndicator();
    }
}

// The recorder gets this object as its host, so its callbacks land in the methods below from
// construction on.
CReceivedVideo::CReceivedVideo(CMainFrame& frame) : m_frame(frame), m_mgr(std::make_unique<CVideoRecorder>(*this)) {
    // Read once, at construction: a later change of the setting is not seen by this object.
    m_enableRecord = ProductDwordBack("Video", "EnableRecord", 1) != 0;
}

CReceivedVideo::~CReceivedVideo() = default;

void CReceivedVideo::Attach() {
    // The guard makes repeated calls from Step cheap, and the database is handed over once.
    if (m_attached) return;
    m_mgr->Attach(m_frame.RemoteDB());
    m_attached = true;
}

void CReceivedVideo::Step(CPacketConnection& link) {
    Attach();
    // Protocol version 2 gives stream version 2; every other version, including 0, gives 1.
    m_mgr->SetStreamVersion(link.GetProtocolVersion() == 2 ? 2 : 1);
}

void CReceivedVideo::OnVideoFrame(const VideoFrame& frame) {
    ++m_framesTaken;
    const DWORD length = static_cast<DWORD>(frame.data.size());
    // The result is ignored: when the frame tells no size, the previous size (QCIF at first)
    // stays.
    pictureSizeOf(frame.data.data(), length, m_pictureWidth, m_pictureHeight);
    const WORD camera = static_cast<WORD>(frame.camera);
    // The input switches before the frame is passed on, so the frame counts for its own camera.
    if (camera != m_mgr->CurrentCamera()) m_mgr->SetCurrentVideoInput(camera);
    m_mgr->OnVideoFrame(frame.data.data(), length, frame.camera, frame.kind);
}

DWORD CReceivedVideo::nowMs() { return m_frame.App().Now(); }

void CReceivedVideo::selectVideoInput(WORD adapter, WORD camera, WORD page) {
    // The capture object that stands for the site's card sends the request.
    if (CLumoraRemote* capture = m_frame.RemoteCapture()) {
        // A nonzero page selects its zero-based page with flag 1, so page 3 sends 2; page 0 sends
        // the camera with flag 0.
        capture->SetVideoInput(adapter, page != 0 ? WORD(page - 1) : camera, page != 0 ? 1 : 0);
    }
}

void CReceivedVideo::splitModeChanged() {
    if (CVideoMain* video = m_frame.VideoMain()) video->VideoMgr().ResizeVideoWindow(TRUE, TRUE, TRUE);
}

void CReceivedVideo::SetRecordingStatus(BOOL requested, WORD mask) {
    if (!m_enableRecord) {
        LUMO_TRACE(3, "CVideoMain::SetRecordingStatus Recording is disabled");
        requested = FALSE;
    }
    // Only bit 0 of the mask is honoured; with mask 0 the word stays as it was, yet the files are
    // still closed below.
    if ((mask & 1) != 0) m_statusWord = requested ? (m_statusWord | 1) : (m_statusWord & ~1);
    m_recording = m_statusWord != 0;
    m_mgr->CloseAllEventFiles();
}

void CReceivedVideo::GetRecordingStatus(BOOL& writeOk, BOOL& recording, WORD& word) const {
    writeOk = m_lastWriteOk;
    recording = m_recording;
    word = m_statusWord;
}

void CReceivedVideo::setRecordingValues(BOOL writeOk, BOOL recording, WORD word) {
    m_lastWriteOk = writeOk;
    m_recording = recording;
    m_statusWord = word;
}

void CReceivedVideo::postToMainWindow(UINT message, WPARAM wParam, LPARAM lParam) {
    platform::PostMessage(m_frame.Hwnd(), message, wParam, lParam);
}

std::string CReceivedVideo::storageStation() { return m_frame.RecordingStation(); }

void CReceivedVideo::recordFileOpened(const std::string& fileName) { m_frame.NotifyRecordStart(fileName.c_str(), 1, 0); }

void CReceivedVideo::recordFileClosed(const std::string& fileName) {
    m_recordedFiles.push_back(fileName);
    // The list keeps the newest 64 names; the 65th close drops the oldest.
    if (m_recordedFiles.size() > 64) m_recordedFiles.pop_front();
    m_frame.NotifyRecordFinish(fileName.c_str(), 1, 0);
}

void CReceivedVideo::recordingDiskFull(const std::string& fileName) {
    const std::string format = UiString(kStrDiskFull, "The disk is full: %s cannot be written.");
    char text[1024];
    // The text is cut at 1023 characters when the name is long.
    std::snprintf(text, sizeof text, format.c_str(), fileName.c_str());
    m_frame.ShowLinkNotice(text);
}

void CReceivedVideo::receivedPictureSize(DWORD& width, DWORD& height) {
    width = m_pictureWidth;
    height = m_pictureHeight;
}

}  // namespace trennick
