/*
 * Gives automation clients the recorder's day-mode settings, its night-mode settings and the phone
 * list used at night, each as a dispatch object over one recorder record. CTessDay, CTessNight and
 * CTessPhone derive from RecordObject and add a modeCheck naming the work modes in which their
 * record may be used. CTessNight reads its record through readNight, which also replaces its phone
 * collection whenever the recorder's current group changes. It sends every call action through one
 * request carrying an action code, a word and a text. Recorder notifications reach OnNotification,
 * which offers each one to the framework's window first and fires the connection-point event only
 * when the window does not take it.
 */
#include "tessaly/day_night.h"

#include "tessaly/collection.h"

namespace tessaly {

namespace {

using platform::com::ComPtr;
using platform::com::DispatchMember;
using platform::com::dispatchMethod;
using platform::com::Variant;

// Source names reported with errors through the error object.
constexpr const char* kDaySource = "TessDay";
constexpr const char* kNightSource = "TessNight";
constexpr const char* kPhoneSource = "TessPhone";
constexpr const char* kPhonesSource = "TessPhones";

// Getters also answer a method call; setters answer only a property put.
constexpr WORD kGet = DISPATCH_PROPERTYGET | DISPATCH_METHOD;
constexpr WORD kPut = DISPATCH_PROPERTYPUT;

// Bounds a 1-based group against the framework's group count; it dereferences kit, so callers run
// it only after ready() has succeeded.
bool groupInRange(CTessFramework* kit, SHORT group) { return group >= 1 && group <= kit->GroupCount(); }

}  // namespace

// ---- day ----

CTessDay::CTessDay(KitLinkPtr link)
    : RecordObject<DayRecord>(std::move(link), {kReqGetDay, kReqSetDay, &IID_ITessDay, kDaySource, 0}) {}

// Returns 0 to accept a mode and the error code otherwise; day settings are usable in either day
// or night mode.
LONG CTessDay::modeCheck(LONG mode) const {
    return mode == MXMODE_DAY || mode == MXMODE_NIGHT ? 0 : TESS_ERROR_INVALID_WORK_MODE;
}

std::span<const DispatchMember<CTessDay>> CTessDay::dispatchMembers() {
    using D = CTessDay;
    // Ids here start at 1; no member has id 0.
    static const DispatchMember<D> table[] = {
        {"SuspendAlarms", 1, &dispatchMethod<&D::get_SuspendAlarms>, kGet},
        {"SuspendAlarms", 1, &dispatchMethod<&D::put_SuspendAlarms>, kPut},
        {"CameraSwitchTime", 2, &dispatchMethod<&D::get_CameraSwitchTime>, kGet},
        {"CameraSwitchTime", 2, &dispatchMethod<&D::put_CameraSwitchTime>, kPut},
        {"MinimumSwitchTime", 3, &dispatchMethod<&D::get_MinimumSwitchTime>, kGet},
        {"MinimumSwitchTime", 3, &dispatchMethod<&D::put_MinimumSwitchTime>, kPut},
        {"ViewCamera", 4, &dispatchMethod<&D::ViewCamera>},
        {"ShowVideoSource", 5, &dispatchMethod<&D::ShowVideoSource>},
    };
    return table;
}

HRESULT CTessDay::get_SuspendAlarms(VARIANT_BOOL* value) {
    return get(value, [](const DayRecord& r) { return variantBool(r.suspendAlarms != 0); });
}
HRESULT CTessDay::put_SuspendAlarms(VARIANT_BOOL value) {
    // Any VARIANT_BOOL other than VARIANT_FALSE is stored as 1.
    return change([&](DayRecord& r) { r.suspendAlarms = value != VARIANT_FALSE ? 1 : 0; });
}
HRESULT CTessDay::get_CameraSwitchTime(SHORT* seconds) {
    return get(seconds, [](const DayRecord& r) { return static_cast<SHORT>(r.switchSeconds); });
}
HRESULT CTessDay::put_CameraSwitchTime(SHORT seconds) {
    // A negative number of seconds wraps into the WORD: -5 is stored as 65531 and reads back as
    // -5.
    return change([&](DayRecord& r) { r.switchSeconds = static_cast<WORD>(seconds); });
}
HRESULT CTessDay::get_MinimumSwitchTime(VARIANT_BOOL* value) {
    return get(value, [](const DayRecord& r) { return variantBool(r.minimumSwitch != 0); });
}
HRESULT CTessDay::put_MinimumSwitchTime(VARIANT_BOOL value) {
    return change([&](DayRecord& r) { r.minimumSwitch = value != VARIANT_FALSE ? 1 : 0; });
}

// fSuccess is cleared first, so any early return leaves it false.
HRESULT CTessDay::ViewCamera(SHORT iGroup, SHORT iCamera, VARIANT_BOOL fShow, VARIANT_BOOL* fSuccess) {
    if (fSuccess == nullptr) return E_POINTER;
    *fSuccess = VARIANT_FALSE;
    if (HRESULT hr = ready(); FAILED(hr)) return hr;
    // Only the group is range-checked here; the camera number goes to the recorder after the same
    // shift.
    if (!groupInRange(framework(), iGroup)) return fail(TESS_ERROR_INVALID_ADAPTER_INDEX);
    // Both indexes become 0-based: group 2, camera 3 and fShow true give the record {1, 2, 1}.
    const ViewCameraRecord view{static_cast<WORD>(iGroup - 1), static_cast<WORD>(iCamera - 1),
                                fShow != VARIANT_FALSE ? 1u : 0u};
    *fSuccess = variantBool(put(kReqViewCamera, view) == 0);
    return S_OK;
}

HRESULT CTessDay::ShowVideoSource(SHORT iGroup, VARIANT_BOOL* fSuccess) {
    if (fSuccess == nullptr) return E_POINTER;
    *fSuccess = VARIANT_FALSE;
    if (HRESULT hr = ready(); FAILED(hr)) return hr;
    if (!groupInRange(framework(), iGroup)) return fail(TESS_ERROR_INVALID_ADAPTER_INDEX);
    // Sends the 0-based group with a zero second word.
    const GroupWordRecord source{static_cast<WORD>(iGroup - 1), 0};
    *fSuccess = variantBool(put(kReqShowVideoSource, source) == 0);
    return S_OK;
}

// ---- phones ----

CTessPhone::CTessPhone(KitLinkPtr link, SHORT group, SHORT phone)
    : RecordObject<PhoneRecord>(std::move(link), {kReqGetPhone, kReqSetPhone, &IID_ITessPhone, kPhoneSource,
                                                  TESS_ERROR_READ_PROPERTY}),
      m_group(group),
      m_phone(phone) {}

// Phone records are only usable in night mode.
LONG CTessPhone::modeCheck(LONG mode) const { return mode == MXMODE_NIGHT ? 0 : TESS_ERROR_INVALID_WORK_MODE; }

std::span<const DispatchMember<CTessPhone>> CTessPhone::dispatchMembers() {
    using P = CTessPhone;
    static const DispatchMember<P> table[] = {
        {"PhoneNumber", 0, &dispatchMethod<&P::get_PhoneNumber>, kGet},
        {"PhoneNumber", 0, &dispatchMethod<&P::put_PhoneNumber>, kPut},
        {"Retries", 1, &dispatchMethod<&P::get_Retries>, kGet},
        {"Retries", 1, &dispatchMethod<&P::put_Retries>, kPut},
    };
    return table;
}

HRESULT CTessPhone::get_PhoneNumber(BSTR* number) {
    return getString(number, [](const PhoneRecord& r) { return getText(r.number); });
}
HRESULT CTessPhone::put_PhoneNumber(BSTR number) {
    return change([&](PhoneRecord& r) { putText(r.number, platform::com::bstrView(number)); });
}
HRESULT CTessPhone::get_Retries(SHORT* retries) {
    return get(retries, [](const PhoneRecord& r) { return static_cast<SHORT>(r.retries); });
}
HRESULT CTessPhone::put_Retries(SHORT retries) {
    return change([&](PhoneRecord& r) { r.retries = static_cast<WORD>(retries); });
}
// Item matches phones by number text rather than by name; a failed read gives an empty string so
// the search can go on.
std::string CTessPhone::NumberOrEmpty() {
    PhoneRecord record;
    return SUCCEEDED(read(record)) ? getText(record.number) : std::string();
}

// The phone list has a fixed size, kPhonesPerGroup, built up front, so Count and Item ask the
// recorder nothing about how many phones exist.
CTessPhones::CTessPhones(KitLinkPtr link, SHORT group) : m_link(std::move(link)), m_group(group) {
    for (SHORT i = 1; i <= kPhonesPerGroup; ++i) {
        // Phones are numbered from 1 and share the collection's link and group.
        m_phones.push_back(ComPtr<CTessPhone>::addRef(new CTessPhone(m_link, group, i)));
    }
}

std::span<const DispatchMember<CTessPhones>> CTessPhones::dispatchMembers() {
    using P = CTessPhones;
    static const DispatchMember<P> table[] = {
        {"Item", 0, &dispatchMethod<&P::Item>},
        {"Count", 1, &dispatchMethod<&P::get_Count>, kGet},
        {"_NewEnum", DISPID_NEWENUM, &dispatchMethod<&P::get__NewEnum>, kGet},
    };
    return table;
}

HRESULT CTessPhones::get_Count(SHORT* count) {
    if (count == nullptr) return E_POINTER;
    if (m_link->framework == nullptr) return kitError(TESS_ERROR_FRAMEWORK, IID__ITessPhones, kPhonesSource);
    *count = static_cast<SHORT>(m_phones.size());
    return S_OK;
}

HRESULT CTessPhones::Item(VARIANT index, ITessPhone** phone) {
    if (phone == nullptr) return E_POINTER;
    *phone = nullptr;
    if (m_link->framework == nullptr) return kitError(TESS_ERROR_FRAMEWORK, IID__ITessPhones, kPhonesSource);
    LONG position = 0;
    // An index names a phone by its 1-based number or by its exact phone number.
    const ItemIndex found = findItem(
        index, static_cast<LONG>(m_phones.size()),
        [this](LONG i) { return m_phones[static_cast<std::size_t>(i)]->NumberOrEmpty(); }, position);
    // Errors carry the Phones prefix and the kind findItem found.
    if (found != ItemIndex::Found) return itemIndexError(found, "Phones", IID__ITessPhones, kPhonesSource);
    CTessPhone* chosen = m_phones[static_cast<std::size_t>(position)].get();
    // The collection keeps its own reference; this one belongs to the caller.
    chosen->AddRef();
    *phone = chosen;
    return S_OK;
}

HRESULT CTessPhones::get__NewEnum(IUnknown** enumerator) {
    if (enumerator == nullptr) return E_POINTER;
    // Enumerates all the built phones, with no framework check.
    return enumerateMembers(static_cast<LONG>(m_phones.size()), [this](LONG i) -> IDispatch* {
        CTessPhone* p = m_phones[static_cast<std::size_t>(i)].get();
        p->AddRef();
        return static_cast<ITessPhone*>(p);
    }, enumerator);
}

// ---- night ----

CTessNight::CTessNight(KitLinkPtr link)
    : RecordObject<NightRecord>(link, {kReqGetNight, kReqSetNight, &IID_ITessNight, kNightSource, 0}),
      m_phones(ComPtr<CTessPhones>::addRef(new CTessPhones(link, 1))) {}

// Drops every advised event sink when the night object goes away.
CTessNight::~CTessNight() { m_events.unadviseAll(); }

// Night settings and actions need night mode.
LONG CTessNight::modeCheck(LONG mode) const { return mode == MXMODE_NIGHT ? 0 : TESS_ERROR_INVALID_WORK_MODE; }

std::span<const DispatchMember<CTessNight>> CTessNight::dispatchMembers() {
    using N = CTessNight;
    // Phones is read-only, and the ids from 14 on are plain methods for call handling.
    static const DispatchMember<N> table[] = {
        {"SiteName", 1, &dispatchMethod<&N::get_SiteName>, kGet},
        {"SiteName", 1, &dispatchMethod<&N::put_SiteName>, kPut},
        {"SitePhone", 2, &dispatchMethod<&N::get_SitePhone>, kGet},
        {"SitePhone", 2, &dispatchMethod<&N::put_SitePhone>, kPut},
        {"SiteDetails", 3, &dispatchMethod<&N::get_SiteDetails>, kGet},
        {"SiteDetails", 3, &dispatchMethod<&N::put_SiteDetails>, kPut},
        {"AnswerRings", 4, &dispatchMethod<&N::get_AnswerRings>, kGet},
        {"AnswerRings", 4, &dispatchMethod<&N::put_AnswerRings>, kPut},
        {"BWCameras", 5, &dispatchMethod<&N::get_BWCameras>, kGet},
        {"BWCameras", 5, &dispatchMethod<&N::put_BWCameras>, kPut},
        {"ExitDelay", 6, &dispatchMethod<&N::get_ExitDelay>, kGet},
        {"ExitDelay", 6, &dispatchMethod<&N::put_ExitDelay>, kPut},
        {"EntryDelay", 7, &dispatchMethod<&N::get_EntryDelay>, kGet},
        {"EntryDelay", 7, &dispatchMethod<&N::put_EntryDelay>, kPut},
        {"UnattendedTimeout", 8, &dispatchMethod<&N::get_UnattendedTimeout>, kGet},
        {"UnattendedTimeout", 8, &dispatchMethod<&N::put_UnattendedTimeout>, kPut},
        {"RepeatUntilConnected", 9, &dispatchMethod<&N::get_RepeatUntilConnected>, kGet},
        {"RepeatUntilConnected", 9, &dispatchMethod<&N::put_RepeatUntilConnected>, kPut},
        {"CurrentGroup", 10, &dispatchMethod<&N::get_CurrentGroup>, kGet},
        {"CurrentGroup", 10, &dispatchMethod<&N::put_CurrentGroup>, kPut},
        {"CurrentCamera", 11, &dispatchMethod<&N::get_CurrentCamera>, kGet},
        {"CurrentCamera", 11, &dispatchMethod<&N::put_CurrentCamera>, kPut},
        {"IsConnected", 12, &dispatchMethod<&N::get_IsConnected>, kGet},
        {"Phones", 13, &dispatchMethod<&N::get_Phones>, kGet},
        {"Dial", 14, &dispatchMethod<&N::Dial>},
        {"Hangup", 15, &dispatchMethod<&N::Hangup>},
        {"SendSnapshot", 16, &dispatchMethod<&N::SendSnapshot>},
        {"TransferFile", 17, &dispatchMethod<&N::TransferFile>},
        {"ShowVideoSource", 18, &dispatchMethod<&N::ShowVideoSource>},
        {"HoldCall", 19, &dispatchMethod<&N::HoldCall>},
    };
    return table;
}

// Every night getter and setter reads through here, so the phone collection follows the recorder's
// current group. The record holds the group 0-based: currentGroup 2 means group 3, and if m_phones
// was built for group 1, a new collection for group 3 replaces it. Phone collections handed out
// earlier keep their old group.
HRESULT CTessNight::readNight(NightRecord& record) {
    if (HRESULT hr = read(record); FAILED(hr)) return hr;
    const SHORT group = static_cast<SHORT>(record.currentGroup + 1);
    if (m_phones->Group() != group) {
        m_phones = ComPtr<CTessPhones>::addRef(new CTessPhones(m_link, group));
    }
    return S_OK;
}

// Reads through readNight, then stores the picked field; on a failed read out is left untouched.
template <class T, class Field>
HRESULT CTessNight::getNight(T* out, Field field) {
    if (out == nullptr) return E_POINTER;
    NightRecord record;
    if (HRESULT hr = readNight(record); FAILED(hr)) return hr;
    *out = field(record);
    return S_OK;
}

// Reads, alters and writes back the whole record, so fields the caller did not touch keep the
// recorder's current values.
template <class Mutate>
HRESULT CTessNight::changeNight(Mutate mutate) {
    NightRecord record;
    if (HRESULT hr = readNight(record); FAILED(hr)) return hr;
    mutate(record);
    return write(record);
}

// The field's array size N is deduced, so putSiteText gets each site text's room.
template <std::size_t N>
HRESULT CTessNight::putNightText(char (NightRecord::*field)[N], BSTR text) {
    NightRecord record;
    if (HRESULT hr = readNight(record); FAILED(hr)) return hr;
    // When putSiteText refuses the text, the record is not written and INVALID_VALUE is reported.
    if (!putSiteText(record.*field, platform::com::bstrView(text))) return fail(TESS_ERROR_INVALID_VALUE);
    return write(record);
}

HRESULT CTessNight::get_SiteName(BSTR* text) {
    if (text == nullptr) return E_POINTER;
    NightRecord record;
    if (HRESULT hr = readNight(record); FAILED(hr)) return hr;
    // SysAllocString copies the wide text; a null result is reported as out of memory.
    return (*text = SysAllocString(getSiteText(record.siteName).c_str())) != nullptr ? S_OK : E_OUTOFMEMORY;
}
HRESULT CTessNight::put_SiteName(BSTR text) { return putNightText(&NightRecord::siteName, text); }
HRESULT CTessNight::get_SitePhone(BSTR* text) {
    if (text == nullptr) return E_POINTER;
    NightRecord record;
    if (HRESULT hr = readNight(record); FAILED(hr)) return hr;
    return (*text = SysAllocString(getSiteText(record.sitePhone).c_str())) != nullptr ? S_OK : E_OUTOFMEMORY;
}
HRESULT CTessNight::put_SitePhone(BSTR text) { return putNightText(&NightRecord::sitePhone, text); }
HRESULT CTessNight::get_SiteDetails(BSTR* text) {
    if (text == nullptr) return E_POINTER;
    NightRecord record;
    if (HRESULT hr = readNight(record); FAILED(hr)) return hr;
    return (*text = SysAllocString(getSiteText(record.siteDetails).c_str())) != nullptr ? S_OK : E_OUTOFMEMORY;
}
HRESULT CTessNight::put_SiteDetails(BSTR text) { return putNightText(&NightRecord::siteDetails, text); }

HRESULT CTessNight::get_AnswerRings(SHORT* rings) {
    return getNight(rings, [](const NightRecord& r) { return static_cast<SHORT>(r.answerRings); });
}
HRESULT CTessNight::put_AnswerRings(SHORT rings) {
    return changeNight([&](NightRecord& r) { r.answerRings = static_cast<WORD>(rings); });
}
HRESULT CTessNight::get_BWCameras(VARIANT_BOOL* value) {
    return getNight(value, [](const NightRecord& r) { return variantBool(r.bwCameras != 0); });
}
HRESULT CTessNight::put_BWCameras(VARIANT_BOOL value) {
    return changeNight([&](NightRecord& r) { r.bwCameras = value != VARIANT_FALSE ? 1 : 0; });
}
HRESULT CTessNight::get_ExitDelay(SHORT* value) {
    return getNight(value, [](const NightRecord& r) { return static_cast<SHORT>(r.exitDelay); });
}
HRESULT CTessNight::put_ExitDelay(SHORT value) {
    return changeNight([&](NightRecord& r) { r.exitDelay = static_cast<WORD>(value); });
}
HRESULT CTessNight::get_EntryDelay(SHORT* value) {
    return getNight(value, [](const NightRecord& r) { return static_cast<SHORT>(r.entryDelay); });
}
HRESULT CTessNight::put_EntryDelay(SHORT value) {
    return changeNight([&](NightRecord& r) { r.entryDelay = static_cast<WORD>(value); });
}
HRESULT CTessNight::get_UnattendedTimeout(SHORT* value) {
    return getNight(value, [](const NightRecord& r) { return static_cast<SHORT>(r.unattendedTimeout); });
}
HRESULT CTessNight::put_UnattendedTimeout(SHORT value) {
    return changeNight([&](NightRecord& r) { r.unattendedTimeout = static_cast<WORD>(value); });
}
HRESULT CTessNight::get_RepeatUntilConnected(VARIANT_BOOL* value) {
    return getNight(value, [](const NightRecord& r) { return variantBool(r.repeatUntilConnected != 0); });
}
HRESULT CTessNight::put_RepeatUntilConnected(VARIANT_BOOL value) {
    return changeNight([&](NightRecord& r) { r.repeatUntilConnected = value != VARIANT_FALSE ? 1 : 0; });
}

HRESULT CTessNight::get_CurrentGroup(SHORT* group) {
    // The record's 0-based group is shown 1-based.
    return getNight(group, [](const NightRecord& r) { return static_cast<SHORT>(r.currentGroup + 1); });
}
// Checks readiness and the range before reading the record, so a bad group never reaches the
// recorder.
HRESULT CTessNight::put_CurrentGroup(SHORT group) {
    if (HRESULT hr = ready(); FAILED(hr)) return hr;
    if (!groupInRange(framework(), group)) {
        // Out of range is reported as a subscript error with the kit's help file and topic rather
        // than through fail.
        return platform::com::reportError(kSubscriptOutOfRange, IID_ITessNight, kNightSource,
                                          "Night: Group subscript out of range", kHelpFile, kOutOfRangeTopic);
    }
    // Stored 0-based; the next readNight then rebuilds the phone collection for the new group.
    return changeNight([&](NightRecord& r) { r.currentGroup = static_cast<WORD>(group - 1); });
}
HRESULT CTessNight::get_CurrentCamera(SHORT* camera) {
    // The camera is read and written as given, without the shift the group gets.
    return getNight(camera, [](const NightRecord& r) { return static_cast<SHORT>(r.currentCamera); });
}
HRESULT CTessNight::put_CurrentCamera(SHORT camera) {
    return changeNight([&](NightRecord& r) { r.currentCamera = static_cast<WORD>(camera); });
}
HRESULT CTessNight::get_IsConnected(VARIANT_BOOL* connected) {
    return getNight(connected, [](const NightRecord& r) { return variantBool(r.connected != 0); });
}

// Reads the night record first so m_phones matches the current group before it is handed out.
HRESULT CTessNight::get_Phones(ITessPhones** phones) {
    if (phones == nullptr) return E_POINTER;
    *phones = nullptr;
    NightRecord record;
    if (HRESULT hr = readNight(record); FAILED(hr)) return hr;
    // The caller receives its own reference, and m_phones keeps one too.
    m_phones->AddRef();
    *phones = m_phones.get();
    return S_OK;
}

// The single path for night actions: fRC is cleared and readiness checked, then one request
// carries the action code, the argument word and the text, which is empty for actions that take
// none.
HRESULT CTessNight::action(NightAction code, WORD argument, std::string_view text, VARIANT_BOOL* fRC) {
    if (fRC == nullptr) return E_POINTER;
    *fRC = VARIANT_FALSE;
    if (HRESULT hr = ready(); FAILED(hr)) return hr;
    NightActionRecord record{};
    record.action = code;
    record.argument = argument;
    putText(record.text, text);
    *fRC = variantBool(put(kReqNightAction, record) == 0);
    return S_OK;
}

HRESULT CTessNight::Dial(BSTR sPhoneNumber, VARIANT_BOOL* fRC) {
    return action(kNightDial, 0, platform::com::bstrView(sPhoneNumber), fRC);
}
HRESULT CTessNight::Hangup(VARIANT_BOOL* fRC) { return action(kNightHangup, 0, {}, fRC); }
HRESULT CTessNight::SendSnapshot(VARIANT_BOOL* fRC) { return action(kNightSendSnapshot, 0, {}, fRC); }
HRESULT CTessNight::TransferFile(BSTR sFileName, VARIANT_BOOL* fRC) {
    // A file name too long for the record's text fails before the request; the pointer, fRC and
    // readiness checks run first, so they report as they would in action.
    if (!fitsIn(NightActionRecord{}.text, platform::com::bstrView(sFileName))) {
        if (fRC == nullptr) return E_POINTER;
        *fRC = VARIANT_FALSE;
        if (HRESULT hr = ready(); FAILED(hr)) return hr;
        return fail(TESS_ERROR_INVALID_VALUE);
    }
    return action(kNightTransferFile, 0, platform::com::bstrView(sFileName), fRC);
}
HRESULT CTessNight::ShowVideoSource(SHORT iGroup, VARIANT_BOOL* fRC) {
    // The group goes out as given, without the range check or the 0-based shift that
    // CTessDay::ShowVideoSource applies.
    return action(kNightShowVideoSource, static_cast<WORD>(iGroup), {}, fRC);
}
HRESULT CTessNight::HoldCall(VARIANT_BOOL fIsHold, VARIANT_BOOL* fRC) {
    // The hold flag becomes the argument word: 1 to hold and 0 otherwise.
    return action(kNightHoldCall, fIsHold != VARIANT_FALSE ? 1 : 0, {}, fRC);
}

// Always returns 0; a notification with no framework or an unknown code is dropped.
LRESULT CTessNight::OnNotification(WORD code, const BYTE* payload) {
    CTessFramework* kit = framework();
    if (kit == nullptr) return 0;
    switch (code) {
    case kTessAfterConnect: {
        // The first four bytes say whether the connection was incoming.
        const DWORD incoming = payloadDword(payload, 0);
        // A true return from SendWindowEvent means the window took the event, so the
        // connection-point event is not fired.
        if (kit->SendWindowEvent(kTessEventAfterConnect, &incoming)) return 0;
        const Variant args[] = {argBool(incoming != 0)};
        m_events.fire(DISPID_NightAfterConnect, std::span<const Variant>(args));
        return 0;
    }
    case kTessAfterDisconnect: {
        // The disconnect reason is a word at offset 0, passed on widened to a LONG.
        const WORD reason = payloadWord(payload, 0);
        if (kit->SendWindowEvent(kTessEventAfterDisconnect, &reason)) return 0;
        const Variant args[] = {argLong(reason)};
        m_events.fire(DISPID_NightAfterDisconnect, std::span<const Variant>(args));
        return 0;
    }
    case kTessBeforeDialOnAlarm: {
        // The payload's two words are the 0-based group and camera, and both are shifted to
        // 1-based: words 0 and 4 become group 1, camera 5, for the window and the event alike.
        const WORD record[2] = {static_cast<WORD>(payloadWord(payload, 0) + 1),
                                static_cast<WORD>(payloadWord(payload, 2) + 1)};
        if (kit->SendWindowEvent(kTessEventBeforeDialOnAlarm, record)) return 0;
        const Variant args[] = {argShort(record[0]), argShort(record[1])};
        m_events.fire(DISPID_BeforeDialOnAlarm, std::span<const Variant>(args));
        return 0;
    }
    default:
        // Other notification codes are ignored.
        return 0;
    }
}

}  // namespace tessaly
