#pragma once
// The cameras and relays of one group: their collections, which a group hands
// out, and one object per camera (84-byte camera record, requests 6 and 7) or
// relay (64-byte relay record, requests 14 and 15). The collections count
// what the recorder reports for the group (at most kMaxMembers).
//
// Thread: the framework's. Failures through the error object.

#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"
#include "platform/com/dispatch.h"
#include "tessaly/record_object.h"

#include <span>
#include <vector>

namespace tessaly {

// The most cameras or relays of one group the kit keeps objects for.
inline constexpr LONG kMaxMembers = 16;

class CTessCamera
    : public platform::com::ComObject<CTessCamera, platform::com::DispatchImpl<CTessCamera, ITessCamera>>,
      public RecordObject<CameraRecord> {
public:
    // An object of no framework (created by its class id): every member fails.
    CTessCamera() : CTessCamera(std::make_shared<KitLink>(), 0, 0) {}
    // group and camera: 1-based.
    CTessCamera(KitLinkPtr link, SHORT group, SHORT camera);

    static std::span<const platform::com::DispatchMember<CTessCamera>> dispatchMembers();

    HRESULT get_Index(SHORT* index) override;
    HRESULT get_GroupIndex(SHORT* index) override;
    HRESULT get_Name(BSTR* name) override;
    HRESULT put_Name(BSTR name) override;
    HRESULT get_AlarmPopup(VARIANT_BOOL* value) override;
    HRESULT put_AlarmPopup(VARIANT_BOOL value) override;
    HRESULT get_RecordEvents(VARIANT_BOOL* value) override;
    HRESULT put_RecordEvents(VARIANT_BOOL value) override;
    HRESULT get_EventsNumber(LONG* value) override;
    HRESULT put_EventsNumber(LONG value) override;
    HRESULT get_FramesNumber(LONG* value) override;
    HRESULT put_FramesNumber(LONG value) override;
    HRESULT get_Interval(SHORT* seconds) override;
    HRESULT put_Interval(SHORT seconds) override;
    HRESULT get_DialOnAlarm(VARIANT_BOOL* value) override;
    HRESULT put_DialOnAlarm(VARIANT_BOOL value) override;
    HRESULT get_IsSwitched(VARIANT_BOOL* value) override;
    HRESULT put_IsSwitched(VARIANT_BOOL value) override;
    HRESULT ActivateAlarm() override;

    std::string NameOrEmpty();

protected:
    void prepare(CameraRecord& record) const override {
        record.group = static_cast<WORD>(m_group - 1);
        record.camera = static_cast<WORD>(m_camera - 1);
    }

private:
    HRESULT getFlag(VARIANT_BOOL* out, WORD CameraRecord::*field);
    HRESULT putFlag(VARIANT_BOOL value, WORD CameraRecord::*field);

    SHORT m_group;
    SHORT m_camera;
};

class CTessRelay : public platform::com::ComObject<CTessRelay, platform::com::DispatchImpl<CTessRelay, ITessRelay>>,
                   public RecordObject<RelayRecord> {
public:
    CTessRelay() : CTessRelay(std::make_shared<KitLink>(), 0, 0) {}
    CTessRelay(KitLinkPtr link, SHORT group, SHORT relay);

    static std::span<const platform::com::DispatchMember<CTessRelay>> dispatchMembers();

    HRESULT get_Index(SHORT* index) override;
    HRESULT get_GroupIndex(SHORT* index) override;
    HRESULT get_Name(BSTR* name) override;
    HRESULT put_Name(BSTR name) override;
    HRESULT get_State(LONG* state) override;
    HRESULT put_State(LONG state) override;
    HRESULT get_Active(VARIANT_BOOL* active) override;
    HRESULT put_Active(VARIANT_BOOL active) override;

    std::string NameOrEmpty();

protected:
    void prepare(RelayRecord& record) const override {
        record.group = static_cast<WORD>(m_group - 1);
        record.relay = static_cast<WORD>(m_relay - 1);
    }

private:
    SHORT m_group;
    SHORT m_relay;
};

class CTessCameras
    : public platform::com::ComObject<CTessCameras, platform::com::DispatchImpl<CTessCameras, ITessCameras>> {
public:
    CTessCameras(KitLinkPtr link, SHORT group) : m_link(std::move(link)), m_group(group) {}

    static std::span<const platform::com::DispatchMember<CTessCameras>> dispatchMembers();

    HRESULT Item(VARIANT index, ITessCamera** camera) override;
    HRESULT get_Count(SHORT* count) override;
    HRESULT get__NewEnum(IUnknown** enumerator) override;

private:
    // The recorder's count for the group (request 6), at most kMaxMembers;
    // the objects for them exist afterwards.
    LONG count();

    KitLinkPtr m_link;
    SHORT m_group;
    std::vector<platform::com::ComPtr<CTessCamera>> m_cameras;
};

class CTessRelays
    : public platform::com::ComObject<CTessRelays, platform::com::DispatchImpl<CTessRelays, ITessRelays>> {
public:
    CTessRelays(KitLinkPtr link, SHORT group) : m_link(std::move(link)), m_group(group) {}

    static std::span<const platform::com::DispatchMember<CTessRelays>> dispatchMembers();

    HRESULT Item(VARIANT index, ITessRelay** relay) override;
    HRESULT get_Count(LONG* count) override;
    HRESULT get__NewEnum(IUnknown** enumerator) override;

private:
    LONG count();

    KitLinkPtr m_link;
    SHORT m_group;
    std::vector<platform::com::ComPtr<CTessRelay>> m_relays;
};

}  // namespace tessaly
