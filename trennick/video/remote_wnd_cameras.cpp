// CRemoteWnd's cameras: the site's adapters and cameras from its hardware
// profile, the quad view and the choice of camera and adapter, the video
// toolbar of the site's cameras with its trigger marks, the main window's
// adapters toolbar, the PTZ panel and the window's title after the camera.
#include "trennick/video/remote_wnd.h"

#include "common/ansi_text.h"
#include "common/fixed_text.h"
#include "common/kc_reg.h"
#include "common/lumo_deb.h"
#include "resources/glossel_ids.h"
#include "tavicore/capture_base.h"
#include "tavicore/db_lumo.h"
#include "tavicore/product_key.h"
#include "tavicore/ui/ui_help.h"
#include "tavicore/ui/ui_resources.h"
#include "tavicore/ui/ui_toolbar.h"
#include "tavicore/ui/ui_window.h"
#include "trennick/clients/zo_ptz_ui.h"
#include "trennick/image/animate_ctrl.h"
#include "trennick/image/bitmap_button.h"
#include "trennick/link/hw_profile_list.h"
#include "trennick/link/packet_connection.h"
#include "trennick/link/prot_list.h"
#include "trennick/ui/window_text.h"
#include "trennick/video/video_mgr.h"

#include <QApplication>
#include <QToolBar>

#include <algorithm>
#include <atomic>

namespace trennick {

namespace {

// Guards the trigger handling against re-entry through nested message loops
// (a sound, a dialog) in the whole process.
std::atomic<bool> g_triggerBusy{false};

}  // namespace

WORD CRemoteWnd::currentAdapter() const {
    WORD adapter = 0;
    if (m_database != nullptr) m_database->GetCurrentAdapter(&adapter);
    return std::min<WORD>(adapter, kMaxAdapters - 1);
}

bool CRemoteWnd::profile(tagHWProfile& out) const {
    return m_database != nullptr && m_database->GetHWProfiles(&out) != 0;
}

int CRemoteWnd::quadInputs(const tagHWProfile& hw, WORD adapter) const {
    // Camera records of type 1 or 2 are the adapter's quad inputs.
    if (adapter >= kMaxAdapters) return 0;
    return std::min<int>(readDeviceData(hw.adapters[adapter]).quadInputCount, kQuadInputsPerAdapter);
}


void CRemoteWnd::quadView(WPARAM command) {
    tagHWProfile hw{};
    const WORD adapter = currentAdapter();
    const bool quadHere = profile(hw) && quadInputs(hw, adapter) > 0;
    if (quadHere) {
        // The link selects the page in the site's profile as it asks for it.
        const WORD page = command == ID_RW_QUAD ? 1 : 2;
        if (m_capture != nullptr && m_capture->SetVideoInput(hw.currentAdapter, page, 1)) {
            showSelectedInput(kInputPage);
        }
        return;
    }
    if (command != ID_RW_QUAD || m_host == nullptr || m_host->splitMode()) return;
    m_host->setSplitMode(true);
    // The bar shows the split view from here on, whatever changed it since
    // the click that asked for it.
    UpdateLumoraBar();
    m_controls[ID_RW_SNAPSHOT]->setEnabled(false);
    if (m_videoMgr != nullptr) m_videoMgr->ResizeVideoWindow(TRUE, TRUE, TRUE);
}

bool CRemoteWnd::QuadViewShown() const {
    if (m_host != nullptr && m_host->splitMode()) return true;
    tagHWProfile hw{};
    const WORD adapter = currentAdapter();
    return profile(hw) && quadInputs(hw, adapter) > 0 && readDeviceData(hw.adapters[adapter]).pageSelected != 0;
}

void CRemoteWnd::ShowQuadView(bool on) {
    if (on == QuadViewShown()) return;
    if (on) {
        quadView(ID_RW_QUAD);
        return;
    }
    tagHWProfile hw{};
    profile(hw);
    SelectCamera(hw.adapters[currentAdapter()].selectedInput);
}

void CRemoteWnd::QuadSettingsTaken(bool splitWasOn, int camerasInCycle) {
    if (m_videoMgr != nullptr) m_videoMgr->ResizeVideoWindow(TRUE, TRUE, TRUE);
    if (!splitWasOn) return;
    m_controls[ID_RW_SNAPSHOT]->setEnabled(false);
    if (camerasInCycle <= 1) OnCommand(ID_RW_CAMERA_FIRST);
}

void CRemoteWnd::SplitViewEnded() {
    m_controls[ID_RW_SNAPSHOT]->setEnabled(true);
    UpdateLumoraBar();
}

bool CRemoteWnd::SelectCamera(WORD camera) {
    // The link selects the camera in the site's profile as it asks for it:
    // the video that carries no camera and the recorder take it from there;
    // the PTZ panel takes it once the site answers (onRpcDone), so that the
    // camera reaches the PTZ box once per pick.
    const bool asked = m_capture != nullptr && m_capture->SetVideoInput(currentAdapter(), camera, 0);
    if (m_host != nullptr) m_host->setSplitMode(false);
    m_controls[ID_RW_SNAPSHOT]->setEnabled(true);
    if (asked) showSelectedInput(kInputCamera);
    return asked;
}

void CRemoteWnd::showSelectedInput(WPARAM kind) {
    UpdateLumoraBar();
    setTitle(cameraTitle(kind));
}

void CRemoteWnd::ptzTakesSelectedCamera() {
    if (m_ptz == nullptr) return;
    tagHWProfile hw{};
    profile(hw);
    const tagAdapterBlock& block = hw.adapters[currentAdapter()];
    const WORD camera = std::min<WORD>(block.selectedInput, kCamerasPerAdapter - 1);
    m_ptz->SendCommandText(camera, fixed_text::Read(block.cameras[camera].name, sizeof block.cameras[camera].name));
}

void CRemoteWnd::selectAdapter(WORD adapter) {
    if (m_lumoraBar == nullptr) return;
    if ((m_holdFlags & 1) != 0) OnCommand(ID_RW_HOLD);
    m_lumoraBar->SetAdapter(adapter);
    if (m_database != nullptr) m_database->UpdateCurrentAdapter(adapter);
    if (m_host != nullptr) m_host->setSplitMode(false);
    m_controls[ID_RW_SNAPSHOT]->setEnabled(true);
    UpdateAdaptersToolBar();
}

void CRemoteWnd::ShowLumoraBar(BOOL show) {
    if (!connected()) return;
    if (show) {
        CreateLumoraBar();
        UpdateLumoraBar();
    } else {
        destroyLumoraBar();
    }
}

bool CRemoteWnd::GoesWhenHosted(const QWidget* window) const {
    return WidgetWithin(window, m_lumoraBar.get());
}

void CRemoteWnd::CreateLumoraBar() {
    if (m_lumoraBar != nullptr || m_database == nullptr || m_hosted > 0) return;
    tagHWProfile hw{};
    profile(hw);
    const WORD adapter = currentAdapter();
    bool ptz = false;
    if (m_ptzEnabled != 0) {
        const std::string program = m_host != nullptr ? m_host->ptzProgram() : std::string("tiltcab");
        // F1 in the panel opens the help at the panel's own topic.
        m_ptz = std::make_unique<CZoPtzUI>(m_host != nullptr ? m_host->instanceId() : std::string(), program,
                                           [] { UiOpenHelp(help_topic::kPtzPanel); });
        ptz = m_ptz->Started();
        MovePtzPanel();
    }
    m_lumoraBar = std::make_unique<CLumoraToolBarControl>(Handle(), adapter, m_capture, m_database, ptz ? 1 : 0,
                                                          WORD(quadInputs(hw, adapter)));
    if (m_lumoraBar->CreateToolBar(Handle()) == 0) {
        LUMO_TRACE(1, "Failed to create Lumora control");
        m_lumoraBar.reset();
        return;
    }
    if (m_settings != nullptr) m_lumoraBar->SetAlwaysOnTop(int(m_settings->alwaysOnTop));
    // Placed before it is shown, so that it is mapped at its place at once.
    // Shown first, it was mapped at the screen's corner and moved after; a
    // window manager's late answer for the corner could leave it there.
    m_lumoraBar->AlignBottom(this);
    m_lumoraBar->show();
    raise();
}

void CRemoteWnd::UpdateLumoraBar() {
    if (m_lumoraBar == nullptr) return;
    tagHWProfile hw{};
    profile(hw);
    const WORD adapter = currentAdapter();
    m_lumoraBar->UpdateAdapter(adapter);
    // The mode button is down while the split view runs or the site shows
    // one of its quad inputs; otherwise the selected camera's button is.
    const bool pageShown = quadInputs(hw, adapter) > 0 && readDeviceData(hw.adapters[adapter]).pageSelected != 0;
    if ((m_host != nullptr && m_host->splitMode()) || pageShown) {
        m_lumoraBar->PushModeButton();
    } else {
        m_lumoraBar->PushCamerabutton(hw.adapters[adapter].selectedInput);
        m_lumoraBar->PopUpModeButton();
    }
    m_lumoraBar->UpdateDisplayRelayBitmaps();
    m_lumoraBar->UpdateNamesOfCamerasAndRelays();
}

void CRemoteWnd::destroyLumoraBar() {
    m_ptz.reset();
    m_ptzShown = false;
    if (m_lumoraBar == nullptr) return;
    m_lumoraBar.reset();
    if (QToolBar* adapters = m_host != nullptr ? m_host->adaptersToolBar() : nullptr) adapters->hide();
    LUMO_TRACE(5, "CRemoteWnd::DestroyLumoraBar()::LumoraBar destroyed");
}

void CRemoteWnd::UpdateAdaptersToolBar() {
    const WORD adapter = currentAdapter();
    LUMO_TRACE(5, "CRemoteWnd::UpdateAdaptersToolBar() m_wAdapter=%ld", long(adapter));
    QToolBar* bar = m_host != nullptr ? m_host->adaptersToolBar() : nullptr;
    if (bar == nullptr) {
        LUMO_TRACE(1, "!::IsWindow(m_pAdaptersToolBar->m_hWnd)");
        return;
    }
    tagHWProfile hw{};
    if (!profile(hw) || hw.adaptersNumber <= 1) {
        bar->hide();
        return;
    }
    const int adapters = std::min<int>(hw.adaptersNumber, kRwAdapterButtons);
    const WORD current = std::min<WORD>(hw.currentAdapter, kMaxAdapters - 1);
    if (m_lumoraBar != nullptr) m_lumoraBar->SetAdapter(current);
    for (QAction* action : bar->actions()) {
        const WPARAM id = WPARAM(action->data().toULongLong());
        if (id < ID_RW_ADAPTER_FIRST || id >= ID_RW_ADAPTER_FIRST + kRwAdapterButtons) continue;
        const int index = int(id - ID_RW_ADAPTER_FIRST);
        action->setVisible(index < adapters);
        action->setChecked(index == current);
    }
    bar->show();
}

void CRemoteWnd::togglePtzPanel() {
    if (m_ptz == nullptr) return;
    if (m_ptzShown) {
        m_ptz->SetCamera(0);
        m_ptzShown = false;
        return;
    }
    ptzTakesSelectedCamera();
    MovePtzPanel();
    // Shown only when the box took it: a box not up yet (or gone) shows nothing,
    // and the next press shows it rather than hiding it.
    m_ptzShown = m_ptz->SetCamera(1);
}

void CRemoteWnd::MovePtzPanel() {
    if (m_ptz == nullptr) return;
    // The box knows its own size: it takes its place beside this frame,
    // clear of the video, of the program's other shown windows (the main
    // window, the camera toolbar...) and within the screen.
    const auto edges = [](const QRect& r) { return PtzBoxBeside{r.left(), r.top(), r.right(), r.bottom()}; };
    PtzBoxPlace place{};
    place.beside = edges(frameGeometry());
    place.inside = edges(geometry());
    for (const QWidget* other : QApplication::topLevelWidgets()) {
        if (place.clearCount == kPtzBoxClearFrames) break;
        if (other == this || !other->isVisible() || other->windowType() == Qt::Popup ||
            other->windowType() == Qt::ToolTip) {
            continue;
        }
        place.clear[place.clearCount++] = edges(other->frameGeometry());
    }
    m_ptz->SendMove(place);
}

void CRemoteWnd::onReceivedTrigger() {
    LUMO_TRACE(5, "CRemoteWnd::OnReceivedTrigger");
    if (m_database == nullptr || m_connection == nullptr) return;
    if (g_triggerBusy.exchange(true)) {
        LUMO_TRACE(5, "CRemoteWnd::OnReceivedTrigger - reentrance");
        return;
    }
    const tagTrigger note = m_connection->GetTriggerNotification();
    tagHWProfile hw{};
    profile(hw);
    const WORD current = currentAdapter();
    const int adapters = std::min<int>(hw.adaptersNumber, kMaxAdapters);
    bool any = false;
    int lastAdapter = 0;
    m_lastTriggered.clear();
    for (int a = 0; a < adapters; ++a) {
        // The notification holds 16 cameras per adapter whatever the profile claims.
        const int cameras = std::min<int>(hw.adapters[a].camerasNumber, kCamerasPerAdapter);
        for (int c = 0; c < cameras; ++c) {
            if (note.entries[a][c][0] != 1) continue;
            any = true;
            lastAdapter = a;
            m_lastTriggered.emplace_back(a, c);
            if (m_autoTrack != 0 && c != hw.adapters[current].selectedInput) {
                if (m_host != nullptr && m_host->splitMode()) m_host->setSplitMode(false);
                if (m_capture != nullptr) m_capture->SetVideoInput(WORD(a), WORD(c), 0);
            }
        }
    }
    ++m_triggersHandled;
    if (any) {
        if (m_lumoraBar != nullptr && (lastAdapter == current || m_autoTrack != 0)) {
            static_assert(sizeof(tagTrigger) == sizeof(tagTriggerEntry) * kMaxAdapters * kCamerasPerAdapter);
            m_lumoraBar->SetTriggerIdentification(reinterpret_cast<const tagTriggerEntry*>(&note), WORD(lastAdapter));
        }
        if (m_host != nullptr) m_host->playEventSound(1);
    }
    g_triggerBusy = false;
}

std::string CRemoteWnd::cameraTitle(WPARAM kind) {
    tagHWProfile hw{};
    if (!profile(hw)) return {};
    const WORD adapter = currentAdapter();
    const tagAdapterBlock& block = hw.adapters[adapter];
    const std::string adapterName = ProfileName(block.name);
    std::string cameraName;
    if (kind == kInputPage) {
        // The selected entry among the adapter's quad inputs.
        const tagAdapterDeviceData data = readDeviceData(block);
        if (data.selectedPage < std::min<int>(data.quadInputCount, kQuadInputsPerAdapter)) {
            const char* name = data.quadInputs[data.selectedPage];
            cameraName = ProfileName(name, kSettingsNameBytes);
        }
    } else {
        const WORD camera = std::min<WORD>(block.selectedInput, kCamerasPerAdapter - 1);
        cameraName = ProfileName(block.cameras[camera].name);
    }
    return adapterName + " - " + cameraName;
}

void CRemoteWnd::setTitle(const std::string& text) {
    const std::string instance = m_host != nullptr ? m_host->instanceId() : std::string();
    const std::string title = instance.empty() ? text : UiString(10000, "Velmoor") + instance + "-" + text;
    SetWindowTextIfChanged(this, title);
}

void CRemoteWnd::onReceivedProfile() {
    ++m_profilesSeen;
    setTitle(cameraTitle(0));
    LUMO_TRACE(5, "CRemoteWnd::OnReceivedHWProfiles() m_Comms->m_HWProfileReceived=%ld", long(m_profilesSeen));
    tagHWProfile hw{};
    if (profile(hw) && hw.adaptersNumber > 0 && m_hosted == 0 && connected()) {
        CreateLumoraBar();
        UpdateLumoraBar();
    }
}

void CRemoteWnd::onRpcDone(WPARAM kind) {
    if (m_hosted > 0) return;
    CreateLumoraBar();
    showSelectedInput(kind);
    if (kind == kInputCamera) ptzTakesSelectedCamera();
    if (kind == 2 && m_lumoraBar != nullptr) m_lumoraBar->UpdateDisplayVideoInput();
    if ((kind == kInputCamera || kind == kInputPage) && m_host != nullptr) m_host->inputSwitchDone();
}

}  // namespace trennick
