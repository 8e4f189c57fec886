/*
 * Exposes one group's cameras and relays to automation clients as dispatch objects backed by
 * recorder records. Each CTessCamera or CTessRelay keeps its 1-based group and member number, and
 * reads or changes its record through the RecordObject base: get takes a lambda that picks a field
 * out, and change takes a lambda that alters one. CTessCameras and CTessRelays ask the recorder
 * how many members the group has on each count, Item or enumeration. They create the member
 * objects lazily and keep them, so a client asking twice gets the same object. Item accepts a
 * number or a member's exact name.
 */
#include "tessaly/cameras_relays.h"

#include "tessaly/collection.h"

#include <algorithm>

namespace tessaly {

namespace {

using platform::com::ComPtr;
using platform::com::DispatchMember;
using platform::com::dispatchMethod;

// Source names reported with errors through the error object, one per class.
constexpr const char* kCameraSource = "TessCamera";
constexpr const char* kRelaySource = "TessRelay";
constexpr const char* kCamerasSource = "TessCameras";
constexpr const char* kRelaysSource = "TessRelays";

// Getters accept both a property get and a method call, so a script may read a property either
// way; setters answer only a property put.
constexpr WORD kGet = DISPATCH_PROPERTYGET | DISPATCH_METHOD;
constexpr WORD kPut = DISPATCH_PROPERTYPUT;

// The count word a group's get request answers at offset 4, for the group.
template <class Record>
LONG memberCount(CTessFramework* kit, WORD request, SHORT group) {
    // No framework or no connection counts as an empty group rather than an error, so callers need
    // no separate check before looping.
    if (kit == nullptr || !kit->IsConnected()) return 0;
    Record record{};
    // The caller's group is 1-based and the recorder's is 0-based, so group 1 is sent as 0.
    record.group = static_cast<WORD>(group - 1);
    // A nonzero result from the exchange means the request failed, and it also counts as zero
    // members.
    if (kit->Channel().Exchange(request, record) != 0) return 0;
    // Caps the reported count at kMaxMembers and floors it at 0; a report of 20 gives 16, so the
    // collections never build more than 16 objects.
    return std::clamp<LONG>(record.count, 0, kMaxMembers);
}

}  // namespace

// ---- camera ----

CTessCamera::CTessCamera(KitLinkPtr link, SHORT group, SHORT camera)
    : RecordObject<CameraRecord>(std::move(link), {kReqGetCamera, kReqSetCamera, &IID_ITessCamera, kCameraSource,
                                                   TESS_ERROR_READ_PROPERTY}),
      m_group(group),
      m_camera(camera) {}

// Maps each dispatch name and id to a member; a readable and writable property appears twice with
// the same id, once for get and once for put, and the flags tell the two apart.
std::span<const DispatchMember<CTessCamera>> CTessCamera::dispatchMembers() {
    using C = CTessCamera;
    static const DispatchMember<C> table[] = {
        {"Index", 0, &dispatchMethod<&C::get_Index>, kGet},
        {"GroupIndex", 1, &dispatchMethod<&C::get_GroupIndex>, kGet},
        {"Name", 2, &dispatchMethod<&C::get_Name>, kGet},
        {"Name", 2, &dispatchMethod<&C::put_Name>, kPut},
        {"AlarmPopup", 3, &dispatchMethod<&C::get_AlarmPopup>, kGet},
        {"AlarmPopup", 3, &dispatchMethod<&C::put_AlarmPopup>, kPut},
        {"RecordEvents", 4, &dispatchMethod<&C::get_RecordEvents>, kGet},
        {"RecordEvents", 4, &dispatchMethod<&C::put_RecordEvents>, kPut},
        {"EventsNumber", 5, &dispatchMethod<&C::get_EventsNumber>, kGet},
        {"EventsNumber", 5, &dispatchMethod<&C::put_EventsNumber>, kPut},
        {"FramesNumber", 6, &dispatchMethod<&C::get_FramesNumber>, kGet},
        {"FramesNumber", 6, &dispatchMethod<&C::put_FramesNumber>, kPut},
        {"Interval", 7, &dispatchMethod<&C::get_Interval>, kGet},
        {"Interval", 7, &dispatchMethod<&C::put_Interval>, kPut},
        {"DialOnAlarm", 8, &dispatchMethod<&C::get_DialOnAlarm>, kGet},
        {"DialOnAlarm", 8, &dispatchMethod<&C::put_DialOnAlarm>, kPut},
        {"IsSwitched", 9, &dispatchMethod<&C::get_IsSwitched>, kGet},
        {"IsSwitched", 9, &dispatchMethod<&C::put_IsSwitched>, kPut},
        {"ActivateAlarm", 10, &dispatchMethod<&C::ActivateAlarm>},
    };
    // The table is a function-local static, built once and shared by every camera object.
    return table;
}

// Answers from the stored 1-based number without asking the recorder, but still fails when the
// object has no framework, as a class-created object does.
HRESULT CTessCamera::get_Index(SHORT* index) {
    if (index == nullptr) return E_POINTER;
    if (framework() == nullptr) return fail(TESS_ERROR_FRAMEWORK);
    *index = m_camera;
    return S_OK;
}
HRESULT CTessCamera::get_GroupIndex(SHORT* index) {
    if (index == nullptr) return E_POINTER;
    if (framework() == nullptr) return fail(TESS_ERROR_FRAMEWORK);
    *index = m_group;
    return S_OK;
}
HRESULT CTessCamera::get_Name(BSTR* name) {
    // The lambda picks the name text out of the camera record for getString.
    return getString(name, [](const CameraRecord& r) { return getText(r.name); });
}
HRESULT CTessCamera::put_Name(BSTR name) {
    return change([&](CameraRecord& r) { putText(r.name, platform::com::bstrView(name)); });
}
// Used by the collection's Item to match by name; a read failure gives an empty string instead of
// an error, so a failed read does not stop the search.
std::string CTessCamera::NameOrEmpty() {
    CameraRecord record;
    return SUCCEEDED(read(record)) ? getText(record.name) : std::string();
}

// The pointer to member lets the four flag properties share one read path and one write path.
HRESULT CTessCamera::getFlag(VARIANT_BOOL* out, WORD CameraRecord::*field) {
    return get(out, [field](const CameraRecord& r) { return variantBool(r.*field != 0); });
}
HRESULT CTessCamera::putFlag(VARIANT_BOOL value, WORD CameraRecord::*field) {
    // Any VARIANT_BOOL other than VARIANT_FALSE is stored as 1 and VARIANT_FALSE as 0, so
    // VARIANT_TRUE (-1) is kept as 1.
    return change([&](CameraRecord& r) { r.*field = value != VARIANT_FALSE ? 1 : 0; });
}

HRESULT CTessCamera::get_AlarmPopup(VARIANT_BOOL* value) { return getFlag(value, &CameraRecord::alarmPopup); }
HRESULT CTessCamera::put_AlarmPopup(VARIANT_BOOL value) { return putFlag(value, &CameraRecord::alarmPopup); }
HRESULT CTessCamera::get_RecordEvents(VARIANT_BOOL* value) { return getFlag(value, &CameraRecord::recordEvents); }
HRESULT CTessCamera::put_RecordEvents(VARIANT_BOOL value) { return putFlag(value, &CameraRecord::recordEvents); }
HRESULT CTessCamera::get_DialOnAlarm(VARIANT_BOOL* value) { return getFlag(value, &CameraRecord::dialOnAlarm); }
HRESULT CTessCamera::put_DialOnAlarm(VARIANT_BOOL value) { return putFlag(value, &CameraRecord::dialOnAlarm); }
HRESULT CTessCamera::get_IsSwitched(VARIANT_BOOL* value) { return getFlag(value, &CameraRecord::switched); }
HRESULT CTessCamera::put_IsSwitched(VARIANT_BOOL value) { return putFlag(value, &CameraRecord::switched); }

HRESULT CTessCamera::get_EventsNumber(LONG* value) {
    return get(value, [](const CameraRecord& r) { return static_cast<LONG>(r.eventsNumber); });
}
HRESULT CTessCamera::put_EventsNumber(LONG value) {
    // A negative LONG wraps into the DWORD: -1 is stored as 0xFFFFFFFF and reads back as -1
    // through the LONG cast in get_EventsNumber.
    return change([&](CameraRecord& r) { r.eventsNumber = static_cast<DWORD>(value); });
}
HRESULT CTessCamera::get_FramesNumber(LONG* value) {
    return get(value, [](const CameraRecord& r) { return static_cast<LONG>(r.framesNumber); });
}
HRESULT CTessCamera::put_FramesNumber(LONG value) {
    return change([&](CameraRecord& r) { r.framesNumber = static_cast<DWORD>(value); });
}
HRESULT CTessCamera::get_Interval(SHORT* seconds) {
    return get(seconds, [](const CameraRecord& r) { return static_cast<SHORT>(r.intervalSeconds); });
}
HRESULT CTessCamera::put_Interval(SHORT seconds) {
    // The same wrap applies to the WORD: -1 seconds is stored as 65535 and reads back as -1.
    return change([&](CameraRecord& r) { r.intervalSeconds = static_cast<WORD>(seconds); });
}

HRESULT CTessCamera::ActivateAlarm() {
    // Goes through send with its own request and record instead of changing the camera record; the
    // record carries m_group and m_camera as stored.
    return send(kReqActivateAlarm, AlarmRecord{static_cast<WORD>(m_group), static_cast<WORD>(m_camera)});
}

// ---- relay ----

CTessRelay::CTessRelay(KitLinkPtr link, SHORT group, SHORT relay)
    : RecordObject<RelayRecord>(std::move(link), {kReqGetRelay, kReqSetRelay, &IID_ITessRelay, kRelaySource,
                                                  TESS_ERROR_READ_PROPERTY}),
      m_group(group),
      m_relay(relay) {}

std::span<const DispatchMember<CTessRelay>> CTessRelay::dispatchMembers() {
    using R = CTessRelay;
    static const DispatchMember<R> table[] = {
        {"Index", 0, &dispatchMethod<&R::get_Index>, kGet},
        {"GroupIndex", 1, &dispatchMethod<&R::get_GroupIndex>, kGet},
        {"Name", 2, &dispatchMethod<&R::get_Name>, kGet},
        {"Name", 2, &dispatchMethod<&R::put_Name>, kPut},
        {"State", 3, &dispatchMethod<&R::get_State>, kGet},
        {"State", 3, &dispatchMethod<&R::put_State>, kPut},
        {"Active", 4, &dispatchMethod<&R::get_Active>, kGet},
        {"Active", 4, &dispatchMethod<&R::put_Active>, kPut},
    };
    return table;
}

// Same as the camera's: the stored 1-based relay number, with no recorder request.
HRESULT CTessRelay::get_Index(SHORT* index) {
    if (index == nullptr) return E_POINTER;
    if (framework() == nullptr) return fail(TESS_ERROR_FRAMEWORK);
    *index = m_relay;
    return S_OK;
}
HRESULT CTessRelay::get_GroupIndex(SHORT* index) {
    if (index == nullptr) return E_POINTER;
    if (framework() == nullptr) return fail(TESS_ERROR_FRAMEWORK);
    *index = m_group;
    return S_OK;
}
HRESULT CTessRelay::get_Name(BSTR* name) {
    return getString(name, [](const RelayRecord& r) { return getText(r.name); });
}
HRESULT CTessRelay::put_Name(BSTR name) {
    return change([&](RelayRecord& r) { putText(r.name, platform::com::bstrView(name)); });
}
// Empty on a failed read, so a name search by Item goes on past a relay whose record cannot be
// read.
std::string CTessRelay::NameOrEmpty() {
    RelayRecord record;
    return SUCCEEDED(read(record)) ? getText(record.name) : std::string();
}
HRESULT CTessRelay::get_State(LONG* state) {
    return get(state, [](const RelayRecord& r) { return static_cast<LONG>(r.state); });
}
HRESULT CTessRelay::put_State(LONG state) {
    // Only the two relay state constants are accepted; anything else fails before change is
    // called, so the record is not touched.
    if (state != MXRELAY_STATE && state != MXRELAY_MOMENTARY) return fail(TESS_ERROR_INVALID_PROPERTY_VALUE);
    return change([&](RelayRecord& r) { r.state = static_cast<WORD>(state); });
}
HRESULT CTessRelay::get_Active(VARIANT_BOOL* active) {
    return get(active, [](const RelayRecord& r) { return variantBool(r.active != 0); });
}
HRESULT CTessRelay::put_Active(VARIANT_BOOL active) {
    // Stores 1 for any VARIANT_BOOL other than VARIANT_FALSE.
    return change([&](RelayRecord& r) { r.active = active != VARIANT_FALSE ? 1 : 0; });
}

// ---- the collections ----

std::span<const DispatchMember<CTessCameras>> CTessCameras::dispatchMembers() {
    using C = CTessCameras;
    // Item is a plain method, while Count and _NewEnum answer property gets; DISPID_NEWENUM lets
    // scripting languages run for-each over the collection.
    static const DispatchMember<C> table[] = {
        {"Item", 0, &dispatchMethod<&C::Item>},
        {"Count", 1, &dispatchMethod<&C::get_Count>, kGet},
        {"_NewEnum", DISPID_NEWENUM, &dispatchMethod<&C::get__NewEnum>, kGet},
    };
    return table;
}

// Asks the recorder each time, then creates objects only for numbers not yet built, so the vector
// only grows. With counts 3 then 5, the first call builds cameras 1 to 3 and the second adds 4 and
// 5. If a later count is 2, the five objects stay, but only 2 are reachable through Item and
// _NewEnum.
LONG CTessCameras::count() {
    const LONG n = memberCount<CameraRecord>(m_link->framework, kReqGetCamera, m_group);
    for (LONG i = static_cast<LONG>(m_cameras.size()); i < n; ++i) {
        // Numbers are 1-based, so the object at index i is camera i + 1; each object shares the
        // collection's link.
        m_cameras.push_back(ComPtr<CTessCamera>::addRef(new CTessCamera(m_link, m_group, static_cast<SHORT>(i + 1))));
    }
    return n;
}

HRESULT CTessCameras::get_Count(SHORT* count) {
    if (count == nullptr) return E_POINTER;
    if (m_link->framework == nullptr) return kitError(TESS_ERROR_FRAMEWORK, IID__ITessCameras, kCamerasSource);
    *count = static_cast<SHORT>(this->count());
    return S_OK;
}

HRESULT CTessCameras::Item(VARIANT index, ITessCamera** camera) {
    if (camera == nullptr) return E_POINTER;
    *camera = nullptr;
    if (m_link->framework == nullptr) return kitError(TESS_ERROR_FRAMEWORK, IID__ITessCameras, kCamerasSource);
    // Refreshes the count first so that every object findItem may name exists.
    const LONG n = count();
    LONG position = 0;
    // Numbers are checked against n, and names are compared by reading camera records through
    // NameOrEmpty, so a name lookup costs recorder requests.
    if (findItem(index, n, [this](LONG i) { return m_cameras[static_cast<std::size_t>(i)]->NameOrEmpty(); },
                 position) != ItemIndex::Found) {
        // A camera the group does not have: the kit's own code, not a subscript text.
        return kitError(TESS_ERROR_INVALID_CAMERA_INDEX, IID__ITessCameras, kCamerasSource);
    }
    // position is 0-based from findItem, matching the vector's order.
    CTessCamera* chosen = m_cameras[static_cast<std::size_t>(position)].get();
    // The vector keeps its own reference; this one belongs to the caller.
    chosen->AddRef();
    *camera = chosen;
    return S_OK;
}

HRESULT CTessCameras::get__NewEnum(IUnknown** enumerator) {
    if (enumerator == nullptr) return E_POINTER;
    // With no framework, count() gives 0 and the enumerator is empty rather than failing.
    return enumerateMembers(count(), [this](LONG i) -> IDispatch* {
        CTessCamera* c = m_cameras[static_cast<std::size_t>(i)].get();
        // Each member handed to the enumerator gets its own reference.
        c->AddRef();
        return static_cast<ITessCamera*>(c);
    }, enumerator);
}

std::span<const DispatchMember<CTessRelays>> CTessRelays::dispatchMembers() {
    using R = CTessRelays;
    static const DispatchMember<R> table[] = {
        {"Item", 0, &dispatchMethod<&R::Item>},
        {"Count", 1, &dispatchMethod<&R::get_Count>, kGet},
        {"_NewEnum", DISPID_NEWENUM, &dispatchMethod<&R::get__NewEnum>, kGet},
    };
    return table;
}

LONG CTessRelays::count() {
    // Same lazy growth as the camera collection, over the relay records.
    const LONG n = memberCount<RelayRecord>(m_link->framework, kReqGetRelay, m_group);
    for (LONG i = static_cast<LONG>(m_relays.size()); i < n; ++i) {
        m_relays.push_back(ComPtr<CTessRelay>::addRef(new CTessRelay(m_link, m_group, static_cast<SHORT>(i + 1))));
    }
    return n;
}

HRESULT CTessRelays::get_Count(LONG* count) {
    if (count == nullptr) return E_POINTER;
    if (m_link->framework == nullptr) return kitError(TESS_ERROR_FRAMEWORK, IID__ITessRelays, kRelaysSource);
    *count = this->count();
    return S_OK;
}

HRESULT CTessRelays::Item(VARIANT index, ITessRelay** relay) {
    if (relay == nullptr) return E_POINTER;
    *relay = nullptr;
    if (m_link->framework == nullptr) return kitError(TESS_ERROR_FRAMEWORK, IID__ITessRelays, kRelaysSource);
    const LONG n = count();
    LONG position = 0;
    const ItemIndex found =
        findItem(index, n, [this](LONG i) { return m_relays[static_cast<std::size_t>(i)]->NameOrEmpty(); }, position);
    // Unlike the cameras, the error keeps findItem's kind, a type mismatch or an out-of-range
    // subscript, with the Relays prefix.
    if (found != ItemIndex::Found) return itemIndexError(found, "Relays", IID__ITessRelays, kRelaysSource);
    CTessRelay* chosen = m_relays[static_cast<std::size_t>(position)].get();
    chosen->AddRef();
    *relay = chosen;
    return S_OK;
}

HRESULT CTessRelays::get__NewEnum(IUnknown** enumerator) {
    if (enumerator == nullptr) return E_POINTER;
    // Enumerates the first count() relays, each with a fresh reference.
    return enumerateMembers(count(), [this](LONG i) -> IDispatch* {
        CTessRelay* r = m_relays[static_cast<std::size_t>(i)].get();
        r->AddRef();
        return static_cast<ITessRelay*>(r);
    }, enumerator);
}

}  // namespace tessaly
