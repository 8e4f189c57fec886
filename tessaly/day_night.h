#pragma once
// The day and night objects the framework creates once (TessDay, TessNight),
// and the night's dial-on-alarm phone numbers (TessPhones, TessPhone). The day
// object sets camera switching and alarm suspension and shows a camera or a
// group's video source; it needs a day or night recorder. The night object
// reads and writes the dial-on-alarm configuration (232-byte night record,
// requests 21 and 22), places and ends calls (request 25) and raises the night
// events; it needs a night recorder.
//
// Thread: the framework's. Failures through the error object.

#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"
#include "platform/com/connection_point.h"
#include "platform/com/dispatch.h"
#include "tessaly/record_object.h"

#include <array>
#include <span>
#include <vector>

namespace tessaly {

// The dial-on-alarm numbers of one group.
inline constexpr LONG kPhonesPerGroup = 4;

class CTessDay : public platform::com::ComObject<CTessDay, platform::com::DispatchImpl<CTessDay, ITessDay>>,
                 public RecordObject<DayRecord> {
public:
    // Objects of no framework (created by their class ids): every member fails.
    CTessDay() : CTessDay(std::make_shared<KitLink>()) {}
    explicit CTessDay(KitLinkPtr link);

    static std::span<const platform::com::DispatchMember<CTessDay>> dispatchMembers();

    HRESULT get_SuspendAlarms(VARIANT_BOOL* value) override;
    HRESULT put_SuspendAlarms(VARIANT_BOOL value) override;
    HRESULT get_CameraSwitchTime(SHORT* seconds) override;
    HRESULT put_CameraSwitchTime(SHORT seconds) override;
    HRESULT get_MinimumSwitchTime(VARIANT_BOOL* value) override;
    HRESULT put_MinimumSwitchTime(VARIANT_BOOL value) override;
    HRESULT ViewCamera(SHORT iGroup, SHORT iCamera, VARIANT_BOOL fShow, VARIANT_BOOL* fSuccess) override;
    HRESULT ShowVideoSource(SHORT iGroup, VARIANT_BOOL* fSuccess) override;

protected:
    void prepare(DayRecord&) const override {}
    LONG modeCheck(LONG mode) const override;
};

class CTessPhone : public platform::com::ComObject<CTessPhone, platform::com::DispatchImpl<CTessPhone, ITessPhone>>,
                   public RecordObject<PhoneRecord> {
public:
    CTessPhone() : CTessPhone(std::make_shared<KitLink>(), 0, 0) {}
    // group and phone: 1-based.
    CTessPhone(KitLinkPtr link, SHORT group, SHORT phone);

    static std::span<const platform::com::DispatchMember<CTessPhone>> dispatchMembers();

    HRESULT get_PhoneNumber(BSTR* number) override;
    HRESULT put_PhoneNumber(BSTR number) override;
    HRESULT get_Retries(SHORT* retries) override;
    HRESULT put_Retries(SHORT retries) override;

    std::string NumberOrEmpty();

protected:
    void prepare(PhoneRecord& record) const override {
        record.group = static_cast<WORD>(m_group - 1);
        record.phone = static_cast<WORD>(m_phone - 1);
    }
    LONG modeCheck(LONG mode) const override;

private:
    SHORT m_group;
    SHORT m_phone;
};

class CTessPhones
    : public platform::com::ComObject<CTessPhones, platform::com::DispatchImpl<CTessPhones, ITessPhones>> {
public:
    CTessPhones(KitLinkPtr link, SHORT group);

    static std::span<const platform::com::DispatchMember<CTessPhones>> dispatchMembers();

    HRESULT Item(VARIANT index, ITessPhone** phone) override;
    HRESULT get_Count(SHORT* count) override;
    HRESULT get__NewEnum(IUnknown** enumerator) override;

    SHORT Group() const { return m_group; }

private:
    KitLinkPtr m_link;
    SHORT m_group;
    std::vector<platform::com::ComPtr<CTessPhone>> m_phones;
};

class CTessNight
    : public platform::com::ComObject<CTessNight, platform::com::DispatchImpl<CTessNight, ITessNight>,
                                      platform::com::ConnectionPointContainerImpl<CTessNight>>,
      public RecordObject<NightRecord> {
public:
    CTessNight() : CTessNight(std::make_shared<KitLink>()) {}
    explicit CTessNight(KitLinkPtr link);
    ~CTessNight() override;

    static std::span<const platform::com::DispatchMember<CTessNight>> dispatchMembers();
    std::span<platform::com::ConnectionPoint* const> connectionPoints() { return m_points; }

    HRESULT get_SiteName(BSTR* text) override;
    HRESULT put_SiteName(BSTR text) override;
    HRESULT get_SitePhone(BSTR* text) override;
    HRESULT put_SitePhone(BSTR text) override;
    HRESULT get_SiteDetails(BSTR* text) override;
    HRESULT put_SiteDetails(BSTR text) override;
    HRESULT get_AnswerRings(SHORT* rings) override;
    HRESULT put_AnswerRings(SHORT rings) override;
    HRESULT get_BWCameras(VARIANT_BOOL* value) override;
    HRESULT put_BWCameras(VARIANT_BOOL value) override;
    HRESULT get_ExitDelay(SHORT* value) override;
    HRESULT put_ExitDelay(SHORT value) override;
    HRESULT get_EntryDelay(SHORT* value) override;
    HRESULT put_EntryDelay(SHORT value) override;
    HRESULT get_UnattendedTimeout(SHORT* value) override;
    HRESULT put_UnattendedTimeout(SHORT value) override;
    HRESULT get_RepeatUntilConnected(VARIANT_BOOL* value) override;
    HRESULT put_RepeatUntilConnected(VARIANT_BOOL value) override;
    HRESULT get_CurrentGroup(SHORT* group) override;
    HRESULT put_CurrentGroup(SHORT group) override;
    HRESULT get_CurrentCamera(SHORT* camera) override;
    HRESULT put_CurrentCamera(SHORT camera) override;
    HRESULT get_IsConnected(VARIANT_BOOL* connected) override;
    HRESULT get_Phones(ITessPhones** phones) override;
    HRESULT Dial(BSTR sPhoneNumber, VARIANT_BOOL* fRC) override;
    HRESULT Hangup(VARIANT_BOOL* fRC) override;
    HRESULT SendSnapshot(VARIANT_BOOL* fRC) override;
    HRESULT TransferFile(BSTR sFileName, VARIANT_BOOL* fRC) override;
    HRESULT ShowVideoSource(SHORT iGroup, VARIANT_BOOL* fRC) override;
    HRESULT HoldCall(VARIANT_BOOL fIsHold, VARIANT_BOOL* fRC) override;

    // Notifications 5, 6 and 7 in night mode.
    LRESULT OnNotification(WORD code, const BYTE* payload);

protected:
    void prepare(NightRecord&) const override {}
    LONG modeCheck(LONG mode) const override;

private:
    // Every read looks at the current group: the phones follow it.
    HRESULT readNight(NightRecord& record);
    template <class T, class Field>
    HRESULT getNight(T* out, Field field);
    template <class Mutate>
    HRESULT changeNight(Mutate mutate);
    // A site's text: one the record's code page cannot keep is refused
    // (TESS_ERROR_INVALID_VALUE) and nothing is written.
    template <std::size_t N>
    HRESULT putNightText(char (NightRecord::*field)[N], BSTR text);
    HRESULT action(NightAction code, WORD argument, std::string_view text, VARIANT_BOOL* fRC);

    platform::com::ComPtr<CTessPhones> m_phones;
    platform::com::ConnectionPoint m_events{*this, DIID__TessNightEvents};
    std::array<platform::com::ConnectionPoint*, 1> m_points{&m_events};
};

}  // namespace tessaly
