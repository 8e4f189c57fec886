/*
 * Answers the remote settings manager's requests by forwarding each one to the main frame. Files
 * go through the frame's send path, profile results and notices go to the frame, and the hardware
 * profile is read from the frame's remote database. The site text handed to the base is read from
 * the first 256 bytes of the frame's site information each time the base calls the lambda. It is
 * empty when that information cannot be had.
 */
#include "trennick/app/frame_remote_settings.h"

#include "common/fixed_text.h"
#include "tavicore/db_lumo.h"
#include "tavicore/ui/ui_resources.h"
#include "trennick/app/frame_panels.h"
#include "trennick/app/kiv_app.h"
#include "trennick/app/main_frame.h"

#include <cstring>

namespace trennick {

FrameRemoteSetHost::FrameRemoteSetHost(CMainFrame& frame)
    : RemoteSetMgrHost(frame.Connection(),
                       [&frame] {
                           // The lambda holds the frame by reference, so the base must not call it
                           // after the frame is gone.
                           BYTE site[kSiteInfoBytes] = {};
                           if (!frame.GetSiteInfo(site)) return std::string();
                           const char* guid = reinterpret_cast<const char*>(site);
                           return fixed_text::Read(guid, 256);
                       }),
      m_frame(frame) {}

bool FrameRemoteSetHost::sendFile(const std::string& path, const std::string& typeText) {
    // Any nonzero BOOL from the frame counts as the file being taken.
    return m_frame.SendFile(path, typeText) != FALSE;
}

bool FrameRemoteSetHost::queuedFilesGo() {
    // Without the transfer window's queue the station sends the file itself.
    CFramePanels* panels = m_frame.Panels();
    // transferSettings() builds a fresh copy from the frame's records on each call, so this
    // follows the current AutoSend setting.
    return panels == nullptr || panels->transferSettings().AutoSend();
}

void FrameRemoteSetHost::notifyGetProfileDone(const std::string& path, WORD result) {
    m_frame.NotifyGetProfileDone(path.c_str(), result);
}

void FrameRemoteSetHost::notifySetProfileDone(const std::string& path, WORD result) {
    m_frame.NotifySetProfileDone(path.c_str(), result);
}

void FrameRemoteSetHost::closeFileTransferWindow() { m_frame.CloseFileTransferWindow(); }

bool FrameRemoteSetHost::remoteHWProfile(tagHWProfile& profile) {
    CDBLumoRemote* db = m_frame.RemoteDB();
    // The && stops GetHWProfiles from being called without a database. A zero return from it
    // counts as no profile.
    return db != nullptr && db->GetHWProfiles(&profile) != 0;
}

bool FrameRemoteSetHost::siteLocked() { return m_frame.SiteLocked(); }

std::string FrameRemoteSetHost::instanceId() { return m_frame.App().GetInstanceId(); }

std::string FrameRemoteSetHost::text(UINT stringId) { return UiString(stringId); }

void FrameRemoteSetHost::showNotice(const std::string& text) { m_frame.ShowLinkNotice(text); }

QWidget* FrameRemoteSetHost::window() { return &m_frame; }

}  // namespace trennick
