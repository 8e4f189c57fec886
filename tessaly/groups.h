#pragma once
// The capture groups: the collection the framework owns (_ITessGroups) and
// one TessGroup per group the recorder reports. A group's properties are
// fields of its 176-byte group record (requests 4 and 5), its window those of
// the window record (29 and 30); it hands out its camera and relay
// collections.
//
// Thread: the framework's. Failures through the error object.

#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"
#include "platform/com/dispatch.h"
#include "tessaly/record_object.h"

#include <span>
#include <vector>

namespace tessaly {

class CTessCameras;
class CTessRelays;

// The most groups the kit keeps objects for.
inline constexpr LONG kMaxGroups = 6;

class CTessGroup : public platform::com::ComObject<CTessGroup, platform::com::DispatchImpl<CTessGroup, ITessGroup>>,
                   public RecordObject<GroupRecord> {
public:
    // An object of no framework (created by its class id): every member fails.
    CTessGroup() : CTessGroup(std::make_shared<KitLink>(), 0) {}
    // number: 1-based.
    CTessGroup(KitLinkPtr link, SHORT number);
    ~CTessGroup() override;

    static std::span<const platform::com::DispatchMember<CTessGroup>> dispatchMembers();

    HRESULT get_Index(SHORT* index) override;
    HRESULT get_Name(BSTR* name) override;
    HRESULT put_Name(BSTR name) override;
    HRESULT get_Cameras(ITessCameras** cameras) override;
    HRESULT get_Relays(ITessRelays** relays) override;
    HRESULT get_Contrast(SHORT* value) override;
    HRESULT put_Contrast(SHORT value) override;
    HRESULT get_Brightness(SHORT* value) override;
    HRESULT put_Brightness(SHORT value) override;
    HRESULT get_Saturation(SHORT* value) override;
    HRESULT put_Saturation(SHORT value) override;
    HRESULT get_Hue(SHORT* value) override;
    HRESULT put_Hue(SHORT value) override;
    HRESULT get_VideoStandard(LONG* standard) override;
    HRESULT put_VideoStandard(LONG standard) override;
    HRESULT get_VideoInput(SHORT* input) override;
    HRESULT get_ViewMode(LONG* view) override;
    HRESULT put_ViewMode(LONG view) override;
    HRESULT DetectVideoStandard(LONG* standard) override;
    HRESULT RecordEvent() override;
    HRESULT MoveWindow(SHORT x, SHORT y, SHORT width, SHORT height, VARIANT_BOOL alwaysOnTop,
                       VARIANT_BOOL* fRC) override;
    HRESULT ShowToolbar() override;
    HRESULT HideToolbar() override;
    HRESULT get_x(SHORT* value) override;
    HRESULT get_y(SHORT* value) override;
    HRESULT get_width(SHORT* value) override;
    HRESULT get_height(SHORT* value) override;
    HRESULT get_AlwaysOnTop(VARIANT_BOOL* value) override;
    HRESULT get_Parent(LONG* hwnd) override;
    HRESULT put_Parent(LONG hwnd) override;
    HRESULT get_AspectRatio(VARIANT_BOOL* value) override;
    HRESULT put_AspectRatio(VARIANT_BOOL value) override;
    HRESULT get_SerialNumber(BSTR* serial) override;

    SHORT Number() const { return m_number; }
    // The group's name, empty when it cannot be read (for Item by name).
    std::string NameOrEmpty();

protected:
    void prepare(GroupRecord& record) const override { record.index = static_cast<WORD>(m_number - 1); }

private:
    // A picture value 1-100.
    HRESULT putPicture(SHORT value, WORD GroupRecord::*field);
    HRESULT readWindow(GroupWindowRecord& window);
    template <class T, class Field>
    HRESULT getWindow(T* out, Field field);
    // Parent, AspectRatio and SerialNumber belong to a day or night recorder.
    HRESULT dayOrNight() const;

    SHORT m_number;
    platform::com::ComPtr<CTessCameras> m_cameras;
    platform::com::ComPtr<CTessRelays> m_relays;
};

class CTessGroups
    : public platform::com::ComObject<CTessGroups, platform::com::DispatchImpl<CTessGroups, ITessGroups>> {
public:
    static platform::com::ComPtr<CTessGroups> make(KitLinkPtr link);
    explicit CTessGroups(KitLinkPtr link) : m_link(std::move(link)) {}

    static std::span<const platform::com::DispatchMember<CTessGroups>> dispatchMembers();

    HRESULT Item(VARIANT index, ITessGroup** group) override;
    HRESULT get_Count(LONG* count) override;
    HRESULT get__NewEnum(IUnknown** enumerator) override;

    // The recorder's group count changed: objects for the groups it has now.
    void Refresh();

private:
    LONG count() const;

    KitLinkPtr m_link;
    std::vector<platform::com::ComPtr<CTessGroup>> m_groups;
};

}  // namespace tessaly
