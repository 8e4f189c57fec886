#pragma once
// TessRemote: the kit's handle on a recorder that runs as a remote station
// (mode 3). It dials sites and hangs up, sizes, records and holds their video,
// moves relays and camera sequences, fetches snapshots, files and settings
// profiles, and raises the remote station's events. Properties are fields of
// the 868-byte remote record (requests 26 and 27, one selector per property);
// methods need remote mode and a recorder, else TESS_ERROR_MXMODE_NONE.
// Camera and relay numbers are the site's own, from 0; groups count from 1.
//
// Thread: the framework's. Failures through the error object.

#include "platform/com/com_object.h"
#include "platform/com/connection_point.h"
#include "platform/com/dispatch.h"
#include "tessaly/record_object.h"

#include <array>
#include <span>

namespace tessaly {

class CTessRemote
    : public platform::com::ComObject<CTessRemote, platform::com::DispatchImpl<CTessRemote, ITessRemote>,
                                      platform::com::ConnectionPointContainerImpl<CTessRemote>>,
      public RecordObject<RemoteRecord> {
public:
    // An object of no framework (created by its class id): every member fails.
    CTessRemote() : CTessRemote(std::make_shared<KitLink>()) {}
    explicit CTessRemote(KitLinkPtr link);
    ~CTessRemote() override;

    static std::span<const platform::com::DispatchMember<CTessRemote>> dispatchMembers();
    std::span<platform::com::ConnectionPoint* const> connectionPoints() { return m_points; }

    HRESULT get_SiteName(BSTR* text) override;
    HRESULT get_SitePhone(BSTR* text) override;
    HRESULT get_SiteDetails(BSTR* text) override;
    HRESULT get_AnswerRings(SHORT* rings) override;
    HRESULT put_AnswerRings(SHORT rings) override;
    HRESULT get_BlockIncomingCalls(VARIANT_BOOL* block) override;
    HRESULT put_BlockIncomingCalls(VARIANT_BOOL block) override;
    HRESULT get_CurrentGroup(SHORT* group) override;
    HRESULT put_CurrentGroup(SHORT group) override;
    HRESULT get_CurrentCamera(SHORT* camera) override;
    HRESULT put_CurrentCamera(SHORT camera) override;
    HRESULT get_Record(VARIANT_BOOL* record) override;
    HRESULT put_Record(VARIANT_BOOL record) override;
    HRESULT get_VideoQuality(SHORT* quality) override;
    HRESULT put_VideoQuality(SHORT quality) override;
    HRESULT get_VideoSize(LONG* size) override;
    HRESULT put_VideoSize(LONG size) override;
    HRESULT get_SnapResolution(LONG* resolution) override;
    HRESULT put_SnapResolution(LONG resolution) override;
    HRESULT get_SnapAsJPEG(VARIANT_BOOL* jpeg) override;
    HRESULT put_SnapAsJPEG(VARIANT_BOOL jpeg) override;
    HRESULT get_SnapQuality(SHORT* quality) override;
    HRESULT put_SnapQuality(SHORT quality) override;
    HRESULT Dial(BSTR sPhoneNumber, BSTR sUserName, BSTR sPassword, VARIANT_BOOL* fRC) override;
    HRESULT Hangup(VARIANT_BOOL* fRC) override;
    HRESULT GetSnapshot(VARIANT_BOOL* fRC) override;
    HRESULT TransferFile(BSTR sFileName, VARIANT_BOOL* fRC) override;
    HRESULT HoldCall(VARIANT_BOOL fIsHold, VARIANT_BOOL* fRC) override;
    HRESULT SetParentHWND(LONG hWnd, LONG left, LONG top, LONG right, LONG bottom, VARIANT_BOOL* fRC) override;
    HRESULT ShowUI(LONG bShow, VARIANT_BOOL* fRC) override;
    HRESULT SetVideoSourceSize(LONG vr, VARIANT_BOOL* fRC) override;
    HRESULT SetCurrentRelay(SHORT nRelay, VARIANT_BOOL bActive) override;
    HRESULT GetRelayState(SHORT nRelay, VARIANT_BOOL* active) override;
    HRESULT IsDeviceConnected(VARIANT_BOOL* connected) override;
    HRESULT IsSequence(VARIANT_BOOL* sequence) override;
    HRESULT Sequence(VARIANT_BOOL sequence) override;
    HRESULT SetCameraInSequence(SHORT camera, VARIANT_BOOL inSequence) override;
    HRESULT SetSequenceDelay(SHORT seconds) override;
    HRESULT GetFileStatus(LONG* status, LONG* percent, LONG* size) override;
    HRESULT CancelFileReceiving() override;
    HRESULT ArmSys() override;
    HRESULT DisarmSys() override;
    HRESULT get_SiteID(BSTR* text) override;
    HRESULT get_SiteVersion(BSTR* text) override;
    HRESULT get_DeviceStatus(LONG* status) override;
    HRESULT get_IsSysArm(LONG* armed) override;
    HRESULT GetFileGroup(BSTR FullPathName, SHORT* group) override;
    HRESULT GetFileCamera(BSTR FullPathName, SHORT* camera) override;
    HRESULT GetFileSnapshotCounter(BSTR FullPathName, LONG* count) override;
    HRESULT GetFileStartTime(BSTR FullPathName, SHORT* year, SHORT* month, SHORT* dayOfWeek, SHORT* day,
                             SHORT* hour, SHORT* minute, SHORT* second, SHORT* milliseconds) override;
    HRESULT GetFileFinishTime(BSTR FullPathName, SHORT* year, SHORT* month, SHORT* dayOfWeek, SHORT* day,
                              SHORT* hour, SHORT* minute, SHORT* second, SHORT* milliseconds) override;
    HRESULT get_AutoTriggerTrack(LONG* track) override;
    HRESULT put_AutoTriggerTrack(LONG track) override;
    HRESULT GetReceiverID(BSTR* id) override;
    HRESULT SetEventMode(LONG mode) override;
    HRESULT GetEventMode(LONG* mode) override;
    HRESULT FreeEvents() override;
    HRESULT get_SequenceMode(LONG* mode) override;
    HRESULT put_SequenceMode(LONG mode) override;
    HRESULT AudioMute(VARIANT_BOOL bEnable) override;
    HRESULT get_AudioRecording(VARIANT_BOOL* recording) override;
    HRESULT get_AudioMuted(VARIANT_BOOL* muted) override;
    HRESULT GetProfile(BSTR sProfileName) override;
    HRESULT SetProfile(BSTR sProfileName) override;
    HRESULT GetProfileState(LONG mode, LONG* percent, VARIANT_BOOL* inProgress) override;
    HRESULT CancelProfile(LONG mode) override;

    // Notifications 5, 6, 9 to 16 and 29 to 33 in remote mode.
    LRESULT OnNotification(WORD code, const BYTE* payload);
    // Alarm at the site (notification 4 in remote mode); group and camera 1-based.
    void RaiseAlarmDetected(WORD group, WORD camera, WORD source, const std::string& timeStamp);

protected:
    void prepare(RemoteRecord&) const override {}

private:
    // The checks of a method: remote mode and a recorder.
    HRESULT remoteReady() const;
    // A file path that does not fit its field: refused, nothing sent.
    HRESULT pathTooLong(VARIANT_BOOL* fRC);
    HRESULT readProperty(RemoteSelector selector, RemoteRecord& record);
    template <class T, class Field>
    HRESULT getProperty(RemoteSelector selector, T* out, Field field);
    template <class Field>
    HRESULT getPropertyText(RemoteSelector selector, BSTR* out, Field field);
    // Reads the property, changes it, and writes it with `writeSelector`.
    template <class Mutate>
    HRESULT changeProperty(RemoteSelector selector, Mutate mutate, RemoteSelector writeSelector);
    template <class Mutate>
    HRESULT changeProperty(RemoteSelector selector, Mutate mutate) {
        return changeProperty(selector, mutate, selector);
    }
    HRESULT action(RemoteAction code, const RemoteActionRecord& record, VARIANT_BOOL* fRC);
    HRESULT simpleAction(RemoteAction code, VARIANT_BOOL* fRC);
    HRESULT request(WORD code);
    LONG readSnapshot(SnapshotRecord& record);
    template <class Mutate>
    HRESULT changeSnapshot(Mutate mutate);
    HRESULT fileInformation(BSTR path, FileInformationRecord& record);
    HRESULT fileTime(BSTR path, bool finish, SHORT* parts[8]);
    void fire(DISPID id, std::span<const platform::com::Variant> args);

    platform::com::ConnectionPoint m_events{*this, DIID__TessRemoteEvents};
    std::array<platform::com::ConnectionPoint*, 1> m_points{&m_events};
};

}  // namespace tessaly
