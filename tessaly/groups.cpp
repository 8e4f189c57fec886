/*
 * Implements the automation objects for capture groups. CTessGroup reads and writes one group's
 * settings as fields of its group record through the RecordObject helpers get, getString and
 * change. It reads its window geometry from a separate window record fetched on every read. Its
 * actions send one-off requests carrying the zero-based group index (number minus one).
 * CTessGroups keeps a vector of group objects that only Refresh extends; Count, Item and
 * enumeration all clip to the smaller of the framework's group count and that vector's size.
 */
#include "tessaly/groups.h"

#include "tessaly/cameras_relays.h"
#include "tessaly/collection.h"

namespace tessaly {

namespace {

using platform::com::ComPtr;
using platform::com::DispatchMember;
using platform::com::dispatchMethod;

// Source names reported with failures: the group's goes into its RecordObject settings, the
// collection's to kitError and itemIndexError.
constexpr const char* kGroupSource = "TessGroup";
constexpr const char* kGroupsSource = "TessGroups";

}  // namespace

// ---- one group ----

CTessGroup::CTessGroup(KitLinkPtr link, SHORT number)
    : RecordObject<GroupRecord>(link, {kReqGetGroup, kReqSetGroup, &IID_ITessGroup, kGroupSource,
                                       TESS_ERROR_READ_PROPERTY}),
      m_number(number),
      m_cameras(ComPtr<CTessCameras>::addRef(new CTessCameras(link, number))),
      m_relays(ComPtr<CTessRelays>::addRef(new CTessRelays(link, number))) {}

CTessGroup::~CTessGroup() = default;

std::span<const DispatchMember<CTessGroup>> CTessGroup::dispatchMembers() {
    constexpr WORD get = DISPATCH_PROPERTYGET | DISPATCH_METHOD;
    constexpr WORD put = DISPATCH_PROPERTYPUT;
    using G = CTessGroup;
    // Each name maps to a fixed dispatch id, and a settable property has two rows with the same
    // id, told apart by the put or get flags. Getters accept both a property get and a method
    // call. Rows without flags are the plain methods.
    static const DispatchMember<G> table[] = {
        {"Index", 0, &dispatchMethod<&G::get_Index>, get},
        {"Name", 1, &dispatchMethod<&G::get_Name>, get},
        {"Name", 1, &dispatchMethod<&G::put_Name>, put},
        {"Cameras", 2, &dispatchMethod<&G::get_Cameras>, get},
        {"Relays", 3, &dispatchMethod<&G::get_Relays>, get},
        {"Contrast", 4, &dispatchMethod<&G::get_Contrast>, get},
        {"Contrast", 4, &dispatchMethod<&G::put_Contrast>, put},
        {"Brightness", 5, &dispatchMethod<&G::get_Brightness>, get},
        {"Brightness", 5, &dispatchMethod<&G::put_Brightness>, put},
        {"Saturation", 6, &dispatchMethod<&G::get_Saturation>, get},
        {"Saturation", 6, &dispatchMethod<&G::put_Saturation>, put},
        {"Hue", 7, &dispatchMethod<&G::get_Hue>, get},
        {"Hue", 7, &dispatchMethod<&G::put_Hue>, put},
        {"VideoStandard", 8, &dispatchMethod<&G::get_VideoStandard>, get},
        {"VideoStandard", 8, &dispatchMethod<&G::put_VideoStandard>, put},
        {"VideoInput", 9, &dispatchMethod<&G::get_VideoInput>, get},
        {"ViewMode", 10, &dispatchMethod<&G::get_ViewMode>, get},
        {"ViewMode", 10, &dispatchMethod<&G::put_ViewMode>, put},
        {"DetectVideoStandard", 11, &dispatchMethod<&G::DetectVideoStandard>},
        {"RecordEvent", 12, &dispatchMethod<&G::RecordEvent>},
        {"MoveWindow", 13, &dispatchMethod<&G::MoveWindow>},
        {"ShowToolbar", 14, &dispatchMethod<&G::ShowToolbar>},
        {"HideToolbar", 15, &dispatchMethod<&G::HideToolbar>},
        {"x", 16, &dispatchMethod<&G::get_x>, get},
        {"y", 17, &dispatchMethod<&G::get_y>, get},
        {"width", 18, &dispatchMethod<&G::get_width>, get},
        {"height", 19, &dispatchMethod<&G::get_height>, get},
        {"AlwaysOnTop", 20, &dispatchMethod<&G::get_AlwaysOnTop>, get},
        {"Parent", 21, &dispatchMethod<&G::get_Parent>, get},
        {"Parent", 21, &dispatchMethod<&G::put_Parent>, put},
        {"AspectRatio", 22, &dispatchMethod<&G::get_AspectRatio>, get},
        {"AspectRatio", 22, &dispatchMethod<&G::put_AspectRatio>, put},
        {"SerialNumber", 23, &dispatchMethod<&G::get_SerialNumber>, get},
    };
    return table;
}

// Answers the 1-based number held since construction without asking the recorder, but still fails
// when there is no framework.
HRESULT CTessGroup::get_Index(SHORT* index) {
    if (index == nullptr) return E_POINTER;
    if (framework() == nullptr) return fail(TESS_ERROR_FRAMEWORK);
    *index = m_number;
    return S_OK;
}

HRESULT CTessGroup::get_Name(BSTR* name) {
    return getString(name, [](const GroupRecord& r) { return getText(r.name); });
}
HRESULT CTessGroup::put_Name(BSTR name) {
    return change([&](GroupRecord& r) { putText(r.name, platform::com::bstrView(name)); });
}

// A failed read gives an empty string instead of an error, so the caller never has a failure to
// handle per group.
std::string CTessGroup::NameOrEmpty() {
    GroupRecord record;
    return SUCCEEDED(read(record)) ? getText(record.name) : std::string();
}

// The same collection object built in the constructor is handed out on every call, with a
// reference added for the caller. The out pointer is nulled first, so a failure leaves the caller
// with null.
HRESULT CTessGroup::get_Cameras(ITessCameras** cameras) {
    if (cameras == nullptr) return E_POINTER;
    *cameras = nullptr;
    if (framework() == nullptr) return fail(TESS_ERROR_FRAMEWORK);
    m_cameras->AddRef();
    *cameras = m_cameras.get();
    return S_OK;
}
HRESULT CTessGroup::get_Relays(ITessRelays** relays) {
    if (relays == nullptr) return E_POINTER;
    *relays = nullptr;
    if (framework() == nullptr) return fail(TESS_ERROR_FRAMEWORK);
    m_relays->AddRef();
    *relays = m_relays.get();
    return S_OK;
}

// Shared by the four picture setters through a pointer to member. The range 1 to 100 is inclusive:
// 0 or 101 fails before any request is made, and 50 is stored as WORD 50.
HRESULT CTessGroup::putPicture(SHORT value, WORD GroupRecord::*field) {
    if (value < 1 || value > 100) return fail(TESS_ERROR_INVALID_PROPERTY_VALUE);
    return change([&](GroupRecord& r) { r.*field = static_cast<WORD>(value); });
}

HRESULT CTessGroup::get_Contrast(SHORT* value) {
    return get(value, [](const GroupRecord& r) { return static_cast<SHORT>(r.contrast); });
}
HRESULT CTessGroup::put_Contrast(SHORT value) { return putPicture(value, &GroupRecord::contrast); }
HRESULT CTessGroup::get_Brightness(SHORT* value) {
    return get(value, [](const GroupRecord& r) { return static_cast<SHORT>(r.brightness); });
}
HRESULT CTessGroup::put_Brightness(SHORT value) { return putPicture(value, &GroupRecord::brightness); }
HRESULT CTessGroup::get_Saturation(SHORT* value) {
    return get(value, [](const GroupRecord& r) { return static_cast<SHORT>(r.saturation); });
}
HRESULT CTessGroup::put_Saturation(SHORT value) { return putPicture(value, &GroupRecord::saturation); }
HRESULT CTessGroup::get_Hue(SHORT* value) {
    return get(value, [](const GroupRecord& r) { return static_cast<SHORT>(r.hue); });
}
HRESULT CTessGroup::put_Hue(SHORT value) { return putPicture(value, &GroupRecord::hue); }

HRESULT CTessGroup::get_VideoStandard(LONG* standard) {
    return get(standard, [](const GroupRecord& r) { return static_cast<LONG>(r.videoStandard); });
}
HRESULT CTessGroup::put_VideoStandard(LONG standard) {
    // Only the two standard constants are accepted; any other value fails without contacting the
    // recorder.
    if (standard != MXSTANDARD_NTSC && standard != MXSTANDARD_PAL) return fail(TESS_ERROR_INVALID_PROPERTY_VALUE);
    return change([&](GroupRecord& r) { r.videoStandard = static_cast<WORD>(standard); });
}
HRESULT CTessGroup::get_VideoInput(SHORT* input) {
    return get(input, [](const GroupRecord& r) { return static_cast<SHORT>(r.videoInput); });
}
HRESULT CTessGroup::get_ViewMode(LONG* view) {
    return get(view, [](const GroupRecord& r) { return static_cast<LONG>(r.viewMode); });
}
HRESULT CTessGroup::put_ViewMode(LONG view) {
    // Only the split and single view constants are accepted.
    if (view != MXSVIEW_SPLIT && view != MXVIEW_SINGLE) return fail(TESS_ERROR_INVALID_PROPERTY_VALUE);
    return change([&](GroupRecord& r) { r.viewMode = static_cast<WORD>(view); });
}

HRESULT CTessGroup::DetectVideoStandard(LONG* standard) {
    if (standard == nullptr) return E_POINTER;
    if (HRESULT hr = ready(); FAILED(hr)) return hr;
    // A remote station has no video source of its own to look at.
    if (framework()->CurrentMode() == MXMODE_REMOTE) return fail(TESS_ERROR_MXMODE_REMOTE);
    // The record carries the zero-based index (group 3 sends 2) and a zero value that the recorder
    // fills in. A nonzero answer is passed to fail as the error itself.
    GroupWordRecord record{static_cast<WORD>(m_number - 1), 0};
    const LONG answer = exchange(kReqDetectStandard, record);
    if (answer != 0) return fail(answer);
    *standard = record.value;
    return S_OK;
}

HRESULT CTessGroup::RecordEvent() {
    if (HRESULT hr = ready(); FAILED(hr)) return hr;
    const GroupWordRecord record{static_cast<WORD>(m_number - 1), 0};
    // Unlike DetectVideoStandard, any nonzero answer here collapses to
    // TESS_ERROR_OPERATION_FAILED.
    const LONG answer = put(kReqRecordEvent, record);
    return answer == 0 ? S_OK : fail(TESS_ERROR_OPERATION_FAILED);
}

HRESULT CTessGroup::MoveWindow(SHORT x, SHORT y, SHORT width, SHORT height, VARIANT_BOOL alwaysOnTop,
                               VARIANT_BOOL* fRC) {
    // The recorder's verdict comes back in fRC, not in the HRESULT. S_OK is returned even when the
    // move is refused, and only a failed ready check returns an error, leaving fRC false.
    if (fRC == nullptr) return E_POINTER;
    *fRC = VARIANT_FALSE;
    if (HRESULT hr = ready(); FAILED(hr)) return hr;
    // Any nonzero alwaysOnTop, not just VARIANT_TRUE, is sent as 1.
    const GroupWindowRecord window{static_cast<WORD>(m_number - 1), x, y, width, height, 0,
                                   alwaysOnTop != VARIANT_FALSE ? 1u : 0u};
    *fRC = variantBool(put(kReqSetGroupWindow, window) == 0);
    return S_OK;
}

// The same request shows the toolbar with value 1 and hides it with value 0.
HRESULT CTessGroup::ShowToolbar() { return send(kReqGroupToolbar, GroupWordRecord{static_cast<WORD>(m_number - 1), 1}); }
HRESULT CTessGroup::HideToolbar() { return send(kReqGroupToolbar, GroupWordRecord{static_cast<WORD>(m_number - 1), 0}); }

// The record is cleared and only its group index set before the exchange. TESS_ERROR_MXMODE_NONE,
// the channel's answer when no recorder is held, is passed through unchanged, and every other
// failure is reported as TESS_ERROR_READ_PROPERTY.
HRESULT CTessGroup::readWindow(GroupWindowRecord& window) {
    if (HRESULT hr = ready(); FAILED(hr)) return hr;
    window = GroupWindowRecord{};
    window.group = static_cast<WORD>(m_number - 1);
    const LONG answer = exchange(kReqGetGroupWindow, window);
    return answer == 0 ? S_OK : fail(answer == TESS_ERROR_MXMODE_NONE ? answer : TESS_ERROR_READ_PROPERTY);
}

// Every call fetches a fresh window record, so reading x and then y makes two requests and may see
// two different window states.
template <class T, class Field>
HRESULT CTessGroup::getWindow(T* out, Field field) {
    if (out == nullptr) return E_POINTER;
    GroupWindowRecord window;
    if (HRESULT hr = readWindow(window); FAILED(hr)) return hr;
    *out = field(window);
    return S_OK;
}

HRESULT CTessGroup::get_x(SHORT* value) { return getWindow(value, [](const GroupWindowRecord& w) { return w.x; }); }
HRESULT CTessGroup::get_y(SHORT* value) { return getWindow(value, [](const GroupWindowRecord& w) { return w.y; }); }
HRESULT CTessGroup::get_width(SHORT* value) {
    return getWindow(value, [](const GroupWindowRecord& w) { return w.width; });
}
HRESULT CTessGroup::get_height(SHORT* value) {
    return getWindow(value, [](const GroupWindowRecord& w) { return w.height; });
}
HRESULT CTessGroup::get_AlwaysOnTop(VARIANT_BOOL* value) {
    return getWindow(value, [](const GroupWindowRecord& w) { return variantBool(w.alwaysOnTop != 0); });
}

// Gate for Parent, AspectRatio and SerialNumber: it returns S_OK only in day or night mode, and
// any other mode fails with TESS_ERROR_INVALID_WORK_MODE.
HRESULT CTessGroup::dayOrNight() const {
    CTessFramework* kit = framework();
    if (kit == nullptr) return fail(TESS_ERROR_FRAMEWORK);
    const LONG mode = kit->CurrentMode();
    return mode == MXMODE_DAY || mode == MXMODE_NIGHT ? S_OK : fail(TESS_ERROR_INVALID_WORK_MODE);
}

HRESULT CTessGroup::get_Parent(LONG* hwnd) {
    if (HRESULT hr = dayOrNight(); FAILED(hr)) return hr;
    return get(hwnd, [](const GroupRecord& r) { return static_cast<LONG>(r.parentWindow); });
}
HRESULT CTessGroup::put_Parent(LONG hwnd) {
    if (HRESULT hr = dayOrNight(); FAILED(hr)) return hr;
    // The window handle travels as the LONG's bits cast to a DWORD.
    return change([&](GroupRecord& r) { r.parentWindow = static_cast<DWORD>(hwnd); });
}
HRESULT CTessGroup::get_AspectRatio(VARIANT_BOOL* value) {
    if (HRESULT hr = dayOrNight(); FAILED(hr)) return hr;
    return get(value, [](const GroupRecord& r) { return variantBool(r.aspectRatio != 0); });
}
HRESULT CTessGroup::put_AspectRatio(VARIANT_BOOL value) {
    if (HRESULT hr = dayOrNight(); FAILED(hr)) return hr;
    return change([&](GroupRecord& r) { r.aspectRatio = value != VARIANT_FALSE ? 1 : 0; });
}
HRESULT CTessGroup::get_SerialNumber(BSTR* serial) {
    if (HRESULT hr = dayOrNight(); FAILED(hr)) return hr;
    return getString(serial, [](const GroupRecord& r) { return getText(r.serialNumber); });
}

// ---- the collection ----

ComPtr<CTessGroups> CTessGroups::make(KitLinkPtr link) {
    return ComPtr<CTessGroups>::addRef(new CTessGroups(std::move(link)));
}

std::span<const DispatchMember<CTessGroups>> CTessGroups::dispatchMembers() {
    constexpr WORD get = DISPATCH_PROPERTYGET | DISPATCH_METHOD;
    using G = CTessGroups;
    static const DispatchMember<G> table[] = {
        {"Item", 0, &dispatchMethod<&G::Item>},
        {"Count", 1, &dispatchMethod<&G::get_Count>, get},
        {"_NewEnum", DISPID_NEWENUM, &dispatchMethod<&G::get__NewEnum>, get},
    };
    return table;
}

// Only grows the vector. With 2 objects and a count of 4, groups 3 and 4 are created with their
// 1-based numbers. When the count falls, the extra objects stay, but Count, Item and _NewEnum clip
// to the smaller size.
void CTessGroups::Refresh() {
    const LONG wanted = count();
    for (LONG i = static_cast<LONG>(m_groups.size()); i < wanted; ++i) {
        m_groups.push_back(ComPtr<CTessGroup>::addRef(new CTessGroup(m_link, static_cast<SHORT>(i + 1))));
    }
}

// With no framework the count is 0, so every clipped size built from it is 0 too.
LONG CTessGroups::count() const {
    CTessFramework* kit = m_link->framework;
    return kit != nullptr ? kit->GroupCount() : 0;
}

HRESULT CTessGroups::get_Count(LONG* count) {
    if (count == nullptr) return E_POINTER;
    if (m_link->framework == nullptr) return kitError(TESS_ERROR_FRAMEWORK, IID__ITessGroups, kGroupsSource);
    *count = std::min<LONG>(this->count(), static_cast<LONG>(m_groups.size()));
    return S_OK;
}

HRESULT CTessGroups::Item(VARIANT index, ITessGroup** group) {
    if (group == nullptr) return E_POINTER;
    *group = nullptr;
    if (m_link->framework == nullptr) return kitError(TESS_ERROR_FRAMEWORK, IID__ITessGroups, kGroupsSource);
    // findItem resolves the VARIANT to a position below n, comparing names through NameOrEmpty.
    // Any other result than Found becomes the collection's index error.
    const LONG n = std::min<LONG>(count(), static_cast<LONG>(m_groups.size()));
    LONG position = 0;
    const ItemIndex found =
        findItem(index, n, [this](LONG i) { return m_groups[static_cast<std::size_t>(i)]->NameOrEmpty(); }, position);
    if (found != ItemIndex::Found) return itemIndexError(found, "Groups", IID__ITessGroups, kGroupsSource);
    CTessGroup* chosen = m_groups[static_cast<std::size_t>(position)].get();
    // A reference is added for the caller, as the out parameter requires.
    chosen->AddRef();
    *group = chosen;
    return S_OK;
}

HRESULT CTessGroups::get__NewEnum(IUnknown** enumerator) {
    if (enumerator == nullptr) return E_POINTER;
    // There is no framework check here as in Count and Item; without a framework n is simply 0.
    const LONG n = std::min<LONG>(count(), static_cast<LONG>(m_groups.size()));
    return enumerateMembers(n, [this](LONG i) -> IDispatch* {
        CTessGroup* g = m_groups[static_cast<std::size_t>(i)].get();
        // Each element handed to the enumerator carries a reference of its own, added here.
        g->AddRef();
        return static_cast<ITessGroup*>(g);
    }, enumerator);
}

}  // namespace tessaly
