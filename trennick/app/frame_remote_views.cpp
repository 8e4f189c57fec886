/*
 * Handles the main frame's commands for the connected site's views: snapshots, the link profile
 * window, and the camera sequence with its quad settings dialog. OnCommand dispatches each command
 * id and returns false for ids it does not own. A snapshot either grabs the picture shown locally
 * (fast) or is asked of the site over the link. A stored picture is filed into the site's event
 * file and shown in the snapshot window. Dialogs live in unique_ptrs that are released to
 * deleteLater when they finish, and the null pointer then lets another one open. Site and camera
 * names are read from the remote database's hardware profile each time they are needed.
 */
#include "trennick/app/frame_remote_views.h"

#include "common/ansi_text.h"
#include "common/fixed_text.h"
#include "common/lumo_deb.h"
#include "platform/message_window.h"
#include "tavicore/db_lumo.h"
#include "tavicore/event_file.h"
#include "tavicore/settings_records.h"
#include "trennick/station/station_messages.h"
#include "trennick/app/kiv_app.h"
#include "trennick/app/main_frame.h"
#include "trennick/image/snapshot_wnd.h"
#include "trennick/panels/profile_wnd.h"
#include "trennick/panels/remote_quad_dlg.h"
#include "trennick/record/remote_quad.h"
#include "trennick/video/remote_wnd.h"
#include "trennick/video/video_main.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace trennick {

namespace {

// The local date and time as the system's short forms.
void dateAndTime(std::string& date, std::string& time) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r writes into the local tm rather than a shared static buffer. %x and %X then give
    // the locale's short date and time.
    localtime_r(&now, &local);
    char d[64] = {}, t[64] = {};
    std::strftime(d, sizeof d, "%x", &local);
    std::strftime(t, sizeof t, "%X", &local);
    date = d;
    time = t;
}

// The tuning values of the link profile window in the video settings.
ProfileTuning tuningOf(const VideoRecord& v) {
    ProfileTuning t;
    t.flag = v.EnablePerfectCompression;
    t.word1 = v.DefaultRateOnDOA;
    t.word2 = v.Background;
    t.packetLength = v.CompressPacketLength;
    t.a = v.slowContrast;
    t.b = v.fastContrast;
    t.c = v.slowTracking;
    t.d = v.fastTracking;
    // The key-frame values are unsigned in the record and signed in the tuning; storeTuning clamps
    // negatives back to zero.
    t.first = LONG(v.KeyFrameContrast);
    t.second = LONG(v.KeyFrameTracking);
    t.blockBytes = v.BytesPerFrame;
    return t;
}

void storeTuning(VideoRecord& v, const ProfileTuning& t) {
    v.EnablePerfectCompression = t.flag;
    v.DefaultRateOnDOA = t.word1;
    v.Background = t.word2;
    // The packet length from the window is capped, so a value above kMaxCompressPacketLength is
    // saved as the cap.
    v.CompressPacketLength = std::min<DWORD>(t.packetLength, kMaxCompressPacketLength);
    v.slowContrast = t.a;
    v.fastContrast = t.b;
    v.slowTracking = t.c;
    v.fastTracking = t.d;
    // A negative value becomes 0 rather than wrapping; -1 would otherwise be stored as 4294967295.
    v.KeyFrameContrast = DWORD(std::max<LONG>(t.first, 0));
    v.KeyFrameTracking = DWORD(std::max<LONG>(t.second, 0));
    v.BytesPerFrame = t.blockBytes;
}

}  // namespace

CFrameRemoteViews::CFrameRemoteViews(CMainFrame& frame) : m_frame(frame) {}

CFrameRemoteViews::~CFrameRemoteViews() = default;

bool CFrameRemoteViews::OnCommand(WPARAM id) {
    // Both ids open the choice dialog, while ID_SNAPSHOT_STORED skips it and uses the choice
    // ReadSnapshotChoice returns.
    switch (id) {
    case ID_REQUEST_SNAPSHOT:
    case ID_SNAPSHOT_DIALOG:
        OnRequestSnapshot();
        return true;
    case ID_SNAPSHOT_STORED:
        TakeSnapshot(ReadSnapshotChoice());
        return true;
    case ID_START_PROFILE:
        onStartProfile();
        return true;
    case ID_END_PROFILE:
        // The window is only closed here; it is released in OnChildClosed once kMsgChildClosed for
        // it arrives.
        if (m_profile != nullptr) m_profile->close();
        return true;
    case ID_QUAD_SETTINGS:
        onQuadSettings();
        return true;
    case ID_SEQUENCE_ON:
    case ID_SEQUENCE_SECOND:
        onSequence(id);
        return true;
    default:
        // Ids not listed return false so the frame's own handling runs.
        return false;
    }
}

// report logs at trace level 1 and shows an error box; tell below logs at level 3 and shows an
// information box.
void CFrameRemoteViews::report(const std::string& message) {
    LUMO_TRACE(1, "CMainFrame: %s", message.c_str());
    m_frame.App().Ui().ShowMessage(message, m_frame.App().Title(), kMsgKindError);
}

void CFrameRemoteViews::tell(const std::string& message) {
    LUMO_TRACE(3, "CMainFrame: %s", message.c_str());
    m_frame.App().Ui().ShowMessage(message, m_frame.App().Title(), kMsgKindInfo);
}

// ---- snapshots ----

DWORD CFrameRemoteViews::snapshotMode() const {
    CPacketConnection* link = m_frame.Connection();
    // Without a link, or with a protocol version other than 2, the mode is 0.
    if (link == nullptr || link->GetProtocolVersion() != 2) return 0;
    auto profile = std::make_unique<tagHWProfile>();
    bool capable = false;
    if (m_frame.RemoteDB() != nullptr && m_frame.RemoteDB()->GetHWProfiles(profile.get(), 0) != 0 &&
        profile->currentAdapter < kMaxAdapters) {
        tagAdapterDeviceData device{};
        // The device bytes are copied into a local struct, so the fields are read from an aligned
        // copy.
        std::memcpy(&device, profile->adapters[profile->currentAdapter].deviceData, sizeof device);
        capable = device.swCapability != 0;
    }
    // Both results carry kSnapshotModeCompressOnly. kSnapshotModeNoLarge is added unless the
    // current adapter reports a nonzero swCapability, including when the profile cannot be read.
    return capable ? kSnapshotModeCompressOnly : kSnapshotModeCompressOnly | kSnapshotModeNoLarge;
}

void CFrameRemoteViews::OnRequestSnapshot() {
    // One snapshot dialog at a time: a second request raises the open one.
    if (m_snapshotDialog != nullptr) {
        m_snapshotDialog->raise();
        return;
    }
    m_snapshotDialog = std::make_unique<CReceiveSnapshot>(&m_frame, snapshotMode());
    m_snapshotDialog->setWindowModality(Qt::WindowModal);
    QObject::connect(m_snapshotDialog.get(), &QDialog::finished, &m_frame, [this](int result) {
        // The choice is read before the release, since m_snapshotDialog is null afterwards.
        const SnapshotChoice choice = m_snapshotDialog->Choice();
        // Deleted once its own signal has returned.
        m_snapshotDialog.release()->deleteLater();
        // Only an accepted dialog takes a snapshot; a cancel just drops the dialog.
        if (result == QDialog::Accepted) TakeSnapshot(choice);
    });
    m_snapshotDialog->open();
}

void CFrameRemoteViews::TakeSnapshot(const SnapshotChoice& choice) {
    // A nonzero fast flag uses the picture shown locally and never touches the link.
    if (choice.fast != 0) {
        takeFastSnapshot();
        return;
    }
    CPacketConnection* link = m_frame.Connection();
    if (link == nullptr || !link->IsLinkUp() || !link->IsConnected()) {
        tell("No site is connected: there is nobody to ask for a snapshot.");
        return;
    }
    // A station without cameras (another operator's) ignores the request:
    // asked, it would never answer.
    if (!m_frame.PeerProfileIn()) {
        tell("The connected station has told no cameras: it cannot send a snapshot.");
        return;
    }
    ++m_snapshotsRequested;
    link->SendGetSnapshot(choice.resolution, choice.compression, choice.quality);
}

void CFrameRemoteViews::takeFastSnapshot() {
    CVideoMain* video = m_frame.VideoMain();
    // With no video window or no picture shown, the fast snapshot ends with a trace only and no
    // message to the user.
    HDIB picture = video != nullptr ? video->VideoMgr().GetPicture() : nullptr;
    if (picture == nullptr) {
        LUMO_TRACE(3, "CMainFrame: fast snapshot: no picture is shown");
        return;
    }
    std::string why;
    // A failure to file the picture into the event file is reported, but the bitmap is still
    // written and shown.
    if (!SaveReceivedSnapshot(picture, why)) report("The snapshot was not stored: " + why);
    const std::filesystem::path folder = std::filesystem::path(m_frame.Settings().general.HomeDir) / "Snapshots";
    std::error_code error;
    // With an error_code, create_directories does not throw; a failure surfaces when SaveDIB below
    // cannot write.
    std::filesystem::create_directories(folder, error);
    // Each fast snapshot overwrites the same file name in that folder.
    const std::string file = (folder / "QbSnap.BMP").string();
    if (!SaveDIB(file.c_str(), picture)) {
        report("The snapshot could not be written to " + file);
        return;
    }
    ShowReceivedSnapshot(file);
}

BOOL CFrameRemoteViews::ShowReceivedSnapshot(const std::string& bitmapFile) {
    // The window is created on first use and kept; m_snapshotPlaced resets with each new window so
    // it is positioned once.
    if (m_snapshotWindow == nullptr) {
        m_snapshotWindow = std::make_unique<CSnapshotWnd>(&m_frame);
        m_snapshotWindow->SetFailureReporter([this](const std::string& why) { report(why); });
        m_snapshotPlaced = false;
    }
    std::string date, time;
    dateAndTime(date, time);
    std::string site, camera;
    auto profile = std::make_unique<tagHWProfile>();
    // Site and camera stay empty when the profile cannot be read, and the caption then starts with
    // " - ".
    if (m_frame.RemoteDB() != nullptr && m_frame.RemoteDB()->GetHWProfiles(profile.get(), 0) != 0) {
        site = m_frame.ConnectedSiteName(*profile);
        const WORD adapter = profile->currentAdapter;
        if (adapter < kMaxAdapters) {
            const WORD input = profile->adapters[adapter].selectedInput;
            // The selected input is bounds-checked before indexing cameras; an out-of-range input
            // leaves the camera name empty.
            if (input < kCamerasPerAdapter) {
                camera = ProfileName(profile->adapters[adapter].cameras[input].name);
            }
        }
    }
    // ShowSnapshot gets two strings: the first holds site, camera, date and time; the second holds
    // the date and time alone, padded with spaces.
    const BOOL shown = m_snapshotWindow->ShowSnapshot(bitmapFile, site + " - " + camera + " " + date + " " + time,
                                                      "  " + date + "  " + time + " ");
    if (!m_snapshotPlaced) {
        // Its first showing, at its size: beside the main window, not over it.
        m_snapshotPlaced = true;
        m_snapshotWindow->move(m_frame.PlaceBeside(*m_snapshotWindow));
    }
    return shown;
}

bool CFrameRemoteViews::SaveReceivedSnapshot(HDIB image, std::string& why) {
    const auto* info = reinterpret_cast<const BITMAPINFOHEADER*>(image);
    // The || chain reads the header only after the null check. Only a plain BITMAPINFOHEADER with
    // 24 bits per pixel and a nonzero total size is accepted.
    if (image == nullptr || info->biSize != sizeof(BITMAPINFOHEADER) || info->biBitCount != 24 ||
        DIBTotalBytes(image) == 0) {
        why = "the picture is not a 24-bit bitmap";
        return false;
    }
    BYTE site[kSiteInfoBytes] = {};
    m_frame.GetSiteInfo(site);
    // Filed under the site's name by its letters: a folder's name is UTF-8.
    const std::string station = ansi_text::ToUtf8(fixed_text::Read(reinterpret_cast<const char*>(site) + 256, 256));
    tagEventHeader header{};
    header.dwType = EVENT_TYPE_MANUAL;
    auto profile = std::make_unique<tagHWProfile>();
    if (m_frame.RemoteDB() != nullptr && m_frame.RemoteDB()->GetHWProfiles(profile.get(), 0) != 0 &&
        profile->currentAdapter < kMaxAdapters) {
        header.wAdapter = profile->currentAdapter;
        // The camera is clamped to the last input, so an out-of-range selection is filed under
        // kCamerasPerAdapter - 1.
        header.wCamera = std::min<WORD>(profile->adapters[header.wAdapter].selectedInput, kCamerasPerAdapter - 1);
    }
    DWORD latest = 0;
    // The new event number is one past the latest; with no earlier event, or a failed lookup, it
    // is 1.
    if (!CEventFile::evGetLatestEventIndex(station.c_str(), &header, &latest)) latest = 0;
    header.dwEventNumber = latest + 1;
    BITMAPINFOHEADER bitmap = *info;
    // The image size is recomputed from width and the absolute height, because a bottom-up DIB has
    // a negative height. For example, 640 by -480 gives 480 rows of DIBRowBytes(640, 24) bytes.
    bitmap.biSizeImage = DWORD(DIBRowBytes(bitmap.biWidth, 24) * std::size_t(std::abs(bitmap.biHeight)));
    CEventFile file(1, &header, static_cast<char*>(nullptr), station.c_str());
    WORD error = 0;
    // Opening counts as failed when GetLastError returns 0 or reports a nonzero error.
    if (file.GetLastError(&error) == 0 || error != 0) {
        why = "the event file for " + station + " could not be opened (error " + std::to_string(error) + ")";
        return false;
    }
    tagEventSnapshot snapshot{};
    snapshot.dwSize = bitmap.biSizeImage;
    // The record's size is the recomputed image size, while the bits come from the original image.
    if (!file.AddSnapShot(&snapshot, &bitmap, FindDIBBits(image), 0)) {
        file.GetLastError(&error);
        why = "the picture could not be written to the event file (error " + std::to_string(error) + ")";
        return false;
    }
    return true;
}

// ---- link profile ----

void CFrameRemoteViews::onStartProfile() {
    // One window at most: a second command leaves the open one as it is.
    if (m_profile != nullptr) return;
    // A dialog of the main window: it opens over it.
    m_profile = std::make_unique<CProfile>(&m_frame, [this] { return m_frame.App().Now(); });
    // The tuning is copied out of the video settings; the callback writes changed values back
    // through storeTuning with its clamps.
    m_profile->SetData(m_frame.Connection(), tuningOf(m_frame.Settings().video),
                       [this](const ProfileTuning& t) { storeTuning(m_frame.Settings().video, t); });
    CProfile* window = m_profile.get();
    m_profile->SetClosedHandler([this, window] {
        // Only the low 16 bits of the window's address fit beside the child id, which goes in the
        // high word of lParam. OnChildClosed checks just the high word.
        const LPARAM handle = LPARAM(reinterpret_cast<std::uintptr_t>(window) & 0xFFFF);
        platform::PostMessage(m_frame.Hwnd(), kMsgChildClosed, 2, LPARAM(kChildProfile << 16) | handle);
    });
    m_profile->show();
}

void CFrameRemoteViews::OnChildClosed(LPARAM lParam) {
    // Messages for other children, or arriving with no profile window held, are ignored.
    if (((DWORD(lParam) >> 16) & 0xFFFF) != kChildProfile || m_profile == nullptr) return;
    // The pointer is released and the deletion deferred to the event loop through deleteLater.
    m_profile.release()->deleteLater();
}

// ---- camera sequence ----

CRemoteQuad* CFrameRemoteViews::SplitView() const {
    CReceivedVideo* video = m_frame.ReceivedVideo();
    return video != nullptr ? video->Recorder().SplitView() : nullptr;
}

void CFrameRemoteViews::onSequence(WPARAM id) {
    LUMO_TRACE(5, "ENTER %s", "CMainFrame::OnSequence");
    // The remote window knows the site's quad inputs: it asks the site for
    // one, or runs the split view over the cameras of the cycle.
    CVideoMain* video = m_frame.VideoMain();
    if (CRemoteWnd* remote = video != nullptr ? video->RemoteWnd() : nullptr) {
        // The command is posted, so the remote window handles it later from the loop; with no
        // remote window it is dropped.
        platform::PostMessage(remote->Handle(), WM_COMMAND, id, 0);
    }
    LUMO_TRACE(5, "LEAVE %s", "CMainFrame::OnSequence");
}

void CFrameRemoteViews::onQuadSettings() {
    CRemoteQuad* quad = SplitView();
    // Nothing opens without a split view, and only one quad dialog can be open at a time.
    if (quad == nullptr || m_quadDialog != nullptr) return;
    QuadDialogValues values;
    auto profile = std::make_unique<tagHWProfile>();
    int cameras = kQuadCameras;
    if (m_frame.RemoteDB() != nullptr && m_frame.RemoteDB()->GetHWProfiles(profile.get(), 0) != 0 &&
        profile->currentAdapter < kMaxAdapters) {
        const tagAdapterBlock& adapter = profile->adapters[profile->currentAdapter];
        values.adapterName = ProfileName(adapter.name);
        // The count is clamped to 1..kQuadCameras: an adapter reporting 0 cameras gives one, and
        // one reporting more gives kQuadCameras.
        cameras = std::clamp<int>(adapter.camerasNumber, 1, kQuadCameras);
        for (int c = 0; c < cameras; ++c) {
            values.cameras.push_back(ProfileName(adapter.cameras[c].name));
        }
    } else {
        // Without a readable profile, kQuadCameras default names are made, numbered from 1.
        for (int c = 0; c < cameras; ++c) values.cameras.push_back("Camera #" + std::to_string(c + 1));
    }
    for (int c = 0; c < cameras; ++c) values.inCycle.push_back(quad->rqIsCameraInCycle(WORD(c)) != FALSE);
    // Delays go from milliseconds to whole seconds, truncating, so 2500 ms shows as 2. The minimum
    // is at least 1 and the maximum at least the minimum.
    values.delaySeconds = quad->SplitDelayMs() / 1000;
    values.minSeconds = std::max<DWORD>(quad->MinSplitDelayMs() / 1000, 1);
    values.maxSeconds = std::max<DWORD>(quad->MaxSplitDelayMs() / 1000, values.minSeconds);
    m_quadDialog = std::make_unique<CRemoteQuadDlg>(&m_frame, values);
    m_quadDialog->setWindowModality(Qt::WindowModal);
    QObject::connect(m_quadDialog.get(), &QDialog::finished, &m_frame, [this](int result) {
        // The values are copied before the release, since m_quadDialog is null afterwards.
        const QuadDialogValues chosen = m_quadDialog->Values();
        m_quadDialog.release()->deleteLater();
        // The split view and video are looked up anew rather than captured; the result is dropped
        // when either is missing or the dialog was not accepted.
        CRemoteQuad* q = SplitView();
        CReceivedVideo* video = m_frame.ReceivedVideo();
        if (result != QDialog::Accepted || q == nullptr || video == nullptr) return;
        const bool splitBefore = video->Recorder().IsSplitOrAutoSwitchMode() != FALSE;
        int ticked = 0;
        for (std::size_t c = 0; c < chosen.inCycle.size(); ++c) {
            q->SetCameraInSequence(WORD(c), chosen.inCycle[c] ? TRUE : FALSE);
            if (chosen.inCycle[c]) ++ticked;
        }
        q->SetSplitDelayMs(chosen.delaySeconds * 1000);
        q->AssignPanes();
        // Split mode turns on only with more than one camera in the cycle; one or none turns it
        // off.
        video->Recorder().SetSplitMode(ticked > 1 ? TRUE : FALSE);
        // The remote window is told the split state from before the change and how many cameras
        // were ticked.
        if (CRemoteWnd* remote = m_frame.VideoMain()->RemoteWnd()) remote->QuadSettingsTaken(splitBefore, ticked);
    });
    // open() is window-modal and returns at once; the finished handler does the rest.
    m_quadDialog->open();
}

}  // namespace trennick
