#include "trennick/app/frame_station_host.h"

#include "tavicore/ui/ui_resources.h"
#include "trennick/app/frame_panels.h"
#include "trennick/app/frame_remote_settings.h"
#include "trennick/app/kiv_app.h"
#include "trennick/app/received_video.h"
#include "trennick/audio/aud_comp.h"
#include "trennick/link/file_transfer.h"
#include "trennick/station/station_messages.h"
#include "trennick/ui/message.h"
#include "trennick/video/video_main.h"

#include <QToolBar>

namespace trennick {

int FrameStationHost::ask(UINT stringId, int kind, const std::string& fallback) {
    if (stringId != UINT(kReasonAskKeep) && stringId != UINT(kReasonAskDisconnect)) {
        return m_frame.message(stringId, kind, fallback);
    }
    // A question about the call: nobody is asked about a call that is gone.
    // Taken down by the call's end, it answers Yes: the call is disconnected,
    // and an exit the user asked for goes on.
    m_callQuestion = UiString(stringId, fallback.c_str());
    m_callQuestionEnded = false;
    const int answer = m_frame.message(stringId, kind, fallback);
    m_callQuestion.clear();
    return m_callQuestionEnded ? kAnswerYes : answer;
}

void FrameStationHost::beforeRead() {
    if (m_frame.m_firstPass) {
        m_frame.m_firstPass = false;
        if (QToolBar* bar = m_frame.m_wndToolBar) {
            m_frame.removeToolBar(bar);
            bar->setParent(&m_frame, Qt::Tool);
            bar->move(50, 50);
            bar->hide();
        }
    }
    if (m_frame.m_pAudComp != nullptr) m_frame.m_pAudComp->ProcessVoice();
}

void FrameStationHost::afterRead() {
    if (m_frame.m_video != nullptr) m_frame.m_video->Step(*m_frame.m_pConnection);
    m_frame.m_videoMain->ProcessRemoteVideo();
}

bool FrameStationHost::driveTransfer(LONG lastRead) {
    return m_frame.m_panels != nullptr && m_frame.m_panels->TransferStep(lastRead);
}

void FrameStationHost::afterTransfer() {
    if (m_frame.m_pRemoteSetMgr != nullptr) m_frame.m_pRemoteSetMgr->UpdateTransferProgress();
    m_frame.m_app.Windows().RemoteWindowStep(m_frame);
}

void FrameStationHost::refresh(bool forceCaption) {
    m_frame.UpdateCaption(forceCaption);
    m_frame.UpdateStatus();
}

void FrameStationHost::autoConnect() {
    const std::string& target = !m_frame.m_app.DValue().empty() ? m_frame.m_app.DValue() : m_frame.m_app.SValue();
    if (!target.empty()) m_frame.AutoConnect(target);
}

bool FrameStationHost::queueFileInWindow(const std::string& path, const std::string& typeText) {
    return m_frame.m_app.Windows().SendFile(m_frame, path, typeText) ||
           (m_frame.m_panels != nullptr && m_frame.m_panels->SendFile(path, typeText));
}

void FrameStationHost::siteForgotten() {
    m_frame.showHisCard("", "", "");
}

void FrameStationHost::stopTalk() {
    if (m_frame.m_pAudComp != nullptr) m_frame.m_pAudComp->StopVoiceCompressProcess();
}

void FrameStationHost::onCallStateChanged(const CallStateChanged& event) {
    // A new call has an end of its own to tell, whether it comes up or not.
    if (event.state == CallState::Dialing) {
        m_frame.m_lineEndTold = false;
        return;
    }
    if (event.state == CallState::Listening || event.state == CallState::Disconnected) {
        m_frame.m_callProfileIn = false;
        if (m_frame.m_pRemoteSetMgr != nullptr) m_frame.m_pRemoteSetMgr->OnCallEnded();
        if (!m_callQuestion.empty()) {
            m_callQuestionEnded = true;
            EndMessagesSaying(QString::fromStdString(m_callQuestion));
        }
    }
    if (event.state == CallState::Listening) {
        m_frame.UpdateCaption(true);
        // Back to listening, the talk button is enabled again; the next
        // call's profiles say whether that call can talk. A sound device of
        // this station's that refused keeps it greyed: outside a call nothing
        // tries the device again, so talk could do nothing; the next call does.
        const CAudComp* audio = m_frame.m_pAudComp.get();
        m_frame.showTalk(audio != nullptr && audio->SoundDeviceRefused() ? kTalkWithoutSoundDevice : "");
    }
    if (event.state == CallState::Connected) {
        if (m_frame.m_pRemoteSetMgr != nullptr) m_frame.m_pRemoteSetMgr->OnCallStarted();
        // The status line names the peer as soon as the call is up, not at
        // the next periodic update: a short call would never show it.
        m_frame.UpdateCaption(true);
        m_frame.m_lineEndTold = false;
        // Speech starts only when the peer's hardware profile says it has
        // audio; until then (and for good from a peer that sends none)
        // pressing talk would do nothing.
        if (!m_frame.m_callProfileIn) m_frame.showTalk(kTalkWithoutPeerAudio);
        // A chat window opened while no call ran says the link is up; the
        // transfer window's histories name the new call's station.
        if (CFramePanels* panels = m_frame.m_panels.get(); panels != nullptr) {
            if (panels->Chat() != nullptr) panels->Chat()->UpdateTitle("");
            panels->PeerCardChanged();
        }
    }
    // The event explorer follows the link: its connected station and requests.
    CPacketConnection* link = m_frame.m_pConnection;
    m_frame.m_videoMain->SelectDebriefCamera(link != nullptr && link->IsLinkUp());
}

void FrameStationHost::onNotice(const std::string& text) {
    m_frame.ShowLinkNotice(text);
}

void FrameStationHost::onArmChanged(const ArmChanged& event) {
    m_frame.showArm(event);
}

void FrameStationHost::onTransferEnded(const TransferEnded& ended) {
    if (ended.direction == TransferDirection::Send) {
        m_frame.notifySendEnded(ended.fileKind, ended.path, ended.result);
    } else {
        if (ended.result == REC_USER_DISCONNECTING) m_frame.notifyDownloadCut(ended.fileKind);
        // A settings list that did not arrive ends the fetch waiting for it.
        CRemoteSetMgr* settings = m_frame.GetRemoteSetMgr();
        if (ended.fileKind == kFileKindRemoteSettings && ended.result != REC_COMPLETE && settings != nullptr) {
            settings->OnSettingsListNotReceived();
        }
    }
}

void FrameStationHost::onPeerCard(const PeerCard& event) {
    m_frame.showPeerCard(event);
}

}  // namespace trennick
