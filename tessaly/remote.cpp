/*
 * Implements the kit's remote-station object. Its dispatch table maps names and dispatch ids to
 * accessors and methods, and each member becomes one or two requests on the framework's channel.
 * Remote-record properties are read under a selector naming the property, then written back as the
 * whole record under a write selector. Snapshot settings use their own record, and actions use the
 * remote-action record. The methods check remoteReady, which also demands remote mode, while
 * record, snapshot and a few status properties use RecordObject's ready. Recorder notifications
 * arrive through OnNotification, which passes each either to the framework's event window or to
 * the object's sinks.
 */
#include "tessaly/remote.h"

#include "platform/time_convert.h"

#include <cstdio>
#include <cstring>

namespace tessaly {

namespace {

using platform::com::DispatchMember;
using platform::com::dispatchMethod;
using platform::com::Variant;

// Source of every error this object leaves in the error object.
constexpr const char* kSource = "TessRemote";
// A getter answers both a property read and a method call, so a script may read a property with or
// without call syntax.
constexpr WORD kGet = DISPATCH_PROPERTYGET | DISPATCH_METHOD;
constexpr WORD kPut = DISPATCH_PROPERTYPUT;
// Room of the receiver id the kit reads.
constexpr std::size_t kReceiverIdRoom = 255;

// *out takes the allocation's result, so on failure it is null and E_OUTOFMEMORY is returned.
HRESULT newText(BSTR* out, const std::string& text) {
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

// The access gives the remote record's get and set codes. A refusedRead of 0 would pass the
// recorder's own code; readProperty does the same on its own.
CTessRemote::CTessRemote(KitLinkPtr link)
    : RecordObject<RemoteRecord>(std::move(link), {kReqGetRemote, kReqSetRemote, &IID_ITessRemote, kSource, 0}) {}

// Sink connections are cut when the object goes.
CTessRemote::~CTessRemote() { m_events.unadviseAll(); }

std::span<const DispatchMember<CTessRemote>> CTessRemote::dispatchMembers() {
    using R = CTessRemote;
    // Built once. A property with a setter has two rows sharing its name and dispatch id, told
    // apart by kGet or kPut; rows without flags are plain methods. Ids are not contiguous: 8, 31,
    // 35 to 38 and 50 have no row.
    static const DispatchMember<R> table[] = {
        {"SiteName", 1, &dispatchMethod<&R::get_SiteName>, kGet},
        {"SitePhone", 2, &dispatchMethod<&R::get_SitePhone>, kGet},
        {"SiteDetails", 3, &dispatchMethod<&R::get_SiteDetails>, kGet},
        {"AnswerRings", 4, &dispatchMethod<&R::get_AnswerRings>, kGet},
        {"AnswerRings", 4, &dispatchMethod<&R::put_AnswerRings>, kPut},
        {"BlockIncomingCalls", 5, &dispatchMethod<&R::get_BlockIncomingCalls>, kGet},
        {"BlockIncomingCalls", 5, &dispatchMethod<&R::put_BlockIncomingCalls>, kPut},
        {"CurrentGroup", 6, &dispatchMethod<&R::get_CurrentGroup>, kGet},
        {"CurrentGroup", 6, &dispatchMethod<&R::put_CurrentGroup>, kPut},
        {"CurrentCamera", 7, &dispatchMethod<&R::get_CurrentCamera>, kGet},
        {"CurrentCamera", 7, &dispatchMethod<&R::put_CurrentCamera>, kPut},
        {"Record", 9, &dispatchMethod<&R::get_Record>, kGet},
        {"Record", 9, &dispatchMethod<&R::put_Record>, kPut},
        {"VideoQuality", 10, &dispatchMethod<&R::get_VideoQuality>, kGet},
        {"VideoQuality", 10, &dispatchMethod<&R::put_VideoQuality>, kPut},
        {"VideoSize", 11, &dispatchMethod<&R::get_VideoSize>, kGet},
        {"VideoSize", 11, &dispatchMethod<&R::put_VideoSize>, kPut},
        {"SnapResolution", 12, &dispatchMethod<&R::get_SnapResolution>, kGet},
        {"SnapResolution", 12, &dispatchMethod<&R::put_SnapResolution>, kPut},
        {"SnapAsJPEG", 13, &dispatchMethod<&R::get_SnapAsJPEG>, kGet},
        {"SnapAsJPEG", 13, &dispatchMethod<&R::put_SnapAsJPEG>, kPut},
        {"SnapQuality", 14, &dispatchMethod<&R::get_SnapQuality>, kGet},
        {"SnapQuality", 14, &dispatchMethod<&R::put_SnapQuality>, kPut},
        {"Dial", 15, &dispatchMethod<&R::Dial>},
        {"Hangup", 16, &dispatchMethod<&R::Hangup>},
        {"GetSnapshot", 17, &dispatchMethod<&R::GetSnapshot>},
        {"TransferFile", 18, &dispatchMethod<&R::TransferFile>},
        {"HoldCall", 19, &dispatchMethod<&R::HoldCall>},
        {"SetParentHWND", 20, &dispatchMethod<&R::SetParentHWND>},
        {"ShowUI", 21, &dispatchMethod<&R::ShowUI>},
        {"SetVideoSourceSize", 22, &dispatchMethod<&R::SetVideoSourceSize>},
        {"SetCurrentRelay", 23, &dispatchMethod<&R::SetCurrentRelay>},
        {"GetRelayState", 24, &dispatchMethod<&R::GetRelayState>},
        {"IsDeviceConnected", 25, &dispatchMethod<&R::IsDeviceConnected>},
        {"IsSequence", 26, &dispatchMethod<&R::IsSequence>},
        {"Sequence", 27, &dispatchMethod<&R::Sequence>},
        {"SetCameraInSequence", 28, &dispatchMethod<&R::SetCameraInSequence>},
        {"SetSequenceDelay", 29, &dispatchMethod<&R::SetSequenceDelay>},
        {"GetFileStatus", 30, &dispatchMethod<&R::GetFileStatus>},
        {"CancelFileReceiving", 32, &dispatchMethod<&R::CancelFileReceiving>},
        {"ArmSys", 33, &dispatchMethod<&R::ArmSys>},
        {"DisarmSys", 34, &dispatchMethod<&R::DisarmSys>},
        {"SiteID", 39, &dispatchMethod<&R::get_SiteID>, kGet},
        {"SiteVersion", 40, &dispatchMethod<&R::get_SiteVersion>, kGet},
        {"DeviceStatus", 41, &dispatchMethod<&R::get_DeviceStatus>, kGet},
        {"IsSysArm", 42, &dispatchMethod<&R::get_IsSysArm>, kGet},
        {"GetFileGroup", 43, &dispatchMethod<&R::GetFileGroup>},
        {"GetFileCamera", 44, &dispatchMethod<&R::GetFileCamera>},
        {"GetFileSnapshotCounter", 45, &dispatchMethod<&R::GetFileSnapshotCounter>},
        {"GetFileStartTime", 46, &dispatchMethod<&R::GetFileStartTime>},
        {"GetFileFinishTime", 47, &dispatchMethod<&R::GetFileFinishTime>},
        {"AutoTriggerTrack", 48, &dispatchMethod<&R::get_AutoTriggerTrack>, kGet},
        {"AutoTriggerTrack", 48, &dispatchMethod<&R::put_AutoTriggerTrack>, kPut},
        {"GetReceiverID", 49, &dispatchMethod<&R::GetReceiverID>},
        {"SetEventMode", 51, &dispatchMethod<&R::SetEventMode>},
        {"GetEventMode", 52, &dispatchMethod<&R::GetEventMode>},
        {"FreeEvents", 53, &dispatchMethod<&R::FreeEvents>},
        {"SequenceMode", 54, &dispatchMethod<&R::get_SequenceMode>, kGet},
        {"SequenceMode", 54, &dispatchMethod<&R::put_SequenceMode>, kPut},
        {"AudioMute", 55, &dispatchMethod<&R::AudioMute>},
        {"AudioRecording", 56, &dispatchMethod<&R::get_AudioRecording>, kGet},
        {"AudioMuted", 57, &dispatchMethod<&R::get_AudioMuted>, kGet},
        {"GetProfile", 58, &dispatchMethod<&R::GetProfile>},
        {"SetProfile", 59, &dispatchMethod<&R::SetProfile>},
        {"GetProfileState", 60, &dispatchMethod<&R::GetProfileState>},
        {"CancelProfile", 61, &dispatchMethod<&R::CancelProfile>},
    };
    return table;
}

// ---- the remote record's properties ----

HRESULT CTessRemote::readProperty(RemoteSelector selector, RemoteRecord& record) {
    // RecordObject's ready check applies here, not remoteReady.
    if (HRESULT hr = ready(); FAILED(hr)) return hr;
    // Cleared on every read so nothing of an earlier answer goes out; only the selector tells the
    // recorder which property to fill.
    record = RemoteRecord{};
    record.selector = selector;
    const LONG answer = exchange(kReqGetRemote, record);
    // Unlike RecordObject::read, a refused read keeps the recorder's own code, including
    // TESS_ERROR_FRAMEWORK when the framework went during the request.
    return answer == 0 ? S_OK : fail(answer);
}

template <class T, class Field>
HRESULT CTessRemote::getProperty(RemoteSelector selector, T* out, Field field) {
    // The pointer is checked before any request, so a null out costs no round trip.
    if (out == nullptr) return E_POINTER;
    RemoteRecord record;
    if (HRESULT hr = readProperty(selector, record); FAILED(hr)) return hr;
    *out = field(record);
    return S_OK;
}

template <class Field>
HRESULT CTessRemote::getPropertyText(RemoteSelector selector, BSTR* out, Field field) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    RemoteRecord record;
    if (HRESULT hr = readProperty(selector, record); FAILED(hr)) return hr;
    // field converts the answered record's text, and newText allocates the result.
    return newText(out, field(record));
}

template <class Mutate>
HRESULT CTessRemote::changeProperty(RemoteSelector selector, Mutate mutate, RemoteSelector writeSelector) {
    RemoteRecord record;
    if (HRESULT hr = readProperty(selector, record); FAILED(hr)) return hr;
    mutate(record);
    // The selector is set after mutate, so a mutation cannot change which property is written.
    record.selector = writeSelector;
    // The write repeats no ready check. If the framework went during the read, put returns
    // TESS_ERROR_FRAMEWORK and kitAnswer reports it.
    return kitAnswer(put(kReqSetRemote, record), IID_ITessRemote, kSource);
}

HRESULT CTessRemote::get_SiteName(BSTR* text) {
    // Each site text is read under its own selector, and only the field of that selector is
    // converted.
    return getPropertyText(kSelSiteName, text, [](const RemoteRecord& r) { return getSiteText(r.siteName); });
}
HRESULT CTessRemote::get_SitePhone(BSTR* text) {
    return getPropertyText(kSelSitePhone, text, [](const RemoteRecord& r) { return getSiteText(r.sitePhone); });
}
HRESULT CTessRemote::get_SiteDetails(BSTR* text) {
    return getPropertyText(kSelSiteDetails, text, [](const RemoteRecord& r) { return getSiteText(r.siteDetails); });
}
HRESULT CTessRemote::get_SiteID(BSTR* text) {
    return getPropertyText(kSelSiteId, text, [](const RemoteRecord& r) { return getSiteText(r.siteId); });
}
HRESULT CTessRemote::get_SiteVersion(BSTR* text) {
    return getPropertyText(kSelSiteVersion, text, [](const RemoteRecord& r) { return getSiteText(r.siteVersion); });
}

HRESULT CTessRemote::get_AnswerRings(SHORT* rings) {
    // The WORD is cast to SHORT, so a stored value above 32767 reads negative.
    return getProperty(kSelAnswerRings, rings, [](const RemoteRecord& r) { return static_cast<SHORT>(r.answerRings); });
}
HRESULT CTessRemote::put_AnswerRings(SHORT rings) {
    // No range check is made; a negative SHORT is sent as its WORD pattern, so -1 goes out as
    // 65535.
    return changeProperty(kSelAnswerRings, [&](RemoteRecord& r) { r.answerRings = static_cast<WORD>(rings); });
}

HRESULT CTessRemote::get_BlockIncomingCalls(VARIANT_BOOL* block) {
    // Both halves of this property fail with TESS_METHOD_UNSUPPORTED without a request or a mode
    // check; the getter checks its pointer first.
    if (block == nullptr) return E_POINTER;
    return fail(TESS_METHOD_UNSUPPORTED);
}
HRESULT CTessRemote::put_BlockIncomingCalls(VARIANT_BOOL) { return fail(TESS_METHOD_UNSUPPORTED); }

HRESULT CTessRemote::get_CurrentGroup(SHORT* group) {
    // The recorder counts groups from 0 and the client from 1: a stored 0 reads as 1.
    return getProperty(kSelGroup, group, [](const RemoteRecord& r) { return static_cast<SHORT>(r.group + 1); });
}
HRESULT CTessRemote::put_CurrentGroup(SHORT group) {
    // The client's 1-based group is stored 0-based: putting 3 stores 2.
    return changeProperty(kSelGroup, [&](RemoteRecord& r) { r.group = static_cast<WORD>(group - 1); });
}
HRESULT CTessRemote::get_CurrentCamera(SHORT* camera) {
    // The camera is passed as stored, without the shift that groups get.
    return getProperty(kSelCamera, camera, [](const RemoteRecord& r) { return static_cast<SHORT>(r.camera); });
}
HRESULT CTessRemote::put_CurrentCamera(SHORT camera) {
    return changeProperty(kSelCamera, [&](RemoteRecord& r) { r.camera = static_cast<WORD>(camera); });
}
HRESULT CTessRemote::get_Record(VARIANT_BOOL* record) {
    // Any non-zero recording word reads as true.
    return getProperty(kSelRecord, record, [](const RemoteRecord& r) { return variantBool(r.recording != 0); });
}
HRESULT CTessRemote::put_Record(VARIANT_BOOL record) {
    // VARIANT_TRUE, or any other non-zero value, is sent as 1.
    return changeProperty(kSelRecord, [&](RemoteRecord& r) { r.recording = record != VARIANT_FALSE ? 1 : 0; });
}
HRESULT CTessRemote::get_VideoQuality(SHORT* quality) {
    return getProperty(kSelQuality, quality, [](const RemoteRecord& r) { return static_cast<SHORT>(r.quality); });
}
HRESULT CTessRemote::put_VideoQuality(SHORT quality) {
    // The range 1 to 10 is checked before anything else, so a bad value fails even when the
    // framework is gone.
    if (quality < 1 || quality > 10) return fail(TESS_ERROR_INVALID_PROPERTY_VALUE);
    return changeProperty(kSelQuality, [&](RemoteRecord& r) { r.quality = static_cast<WORD>(quality); });
}

HRESULT CTessRemote::get_VideoSize(LONG* size) {
    return getProperty(kSelCifSize, size, [](const RemoteRecord& r) {
        // Any stored size other than MXREMOTE_TRUE_CIF reads as MXREMOTE_QCIF.
        return r.videoSize == MXREMOTE_TRUE_CIF ? LONG{MXREMOTE_TRUE_CIF} : LONG{MXREMOTE_QCIF};
    });
}
HRESULT CTessRemote::put_VideoSize(LONG size) {
    // The recorder takes a size by its selector: 8 CIF, 9 QCIF. A zoomed CIF
    // picture has no size of its own to ask the site for.
    if (size != MXREMOTE_QCIF && size != MXREMOTE_TRUE_CIF) return fail(TESS_ERROR_INVALID_VALUE);
    // The mutation is empty: the read only confirms that the recorder answers, and the chosen size
    // travels in the write selector alone.
    return changeProperty(kSelCifSize, [](RemoteRecord&) {}, size == MXREMOTE_TRUE_CIF ? kSelCifSize : kSelQcifSize);
}

HRESULT CTessRemote::get_AutoTriggerTrack(LONG* track) {
    return getProperty(kSelAutoTrigger, track, [](const RemoteRecord& r) { return static_cast<LONG>(r.autoTrigger); });
}
HRESULT CTessRemote::put_AutoTriggerTrack(LONG track) {
    // Any non-zero track is sent as 1.
    return changeProperty(kSelAutoTrigger, [&](RemoteRecord& r) { r.autoTrigger = track != 0 ? 1 : 0; });
}

// ---- snapshot settings (shared with the framework's) ----

LONG CTessRemote::readSnapshot(SnapshotRecord& record) {
    // No ready check is made here; every caller makes it first. The raw answer is returned so the
    // caller can report it through fail.
    record = SnapshotRecord{};
    return exchange(kReqGetSnapshot, record);
}

template <class Mutate>
HRESULT CTessRemote::changeSnapshot(Mutate mutate) {
    // Snapshot settings use RecordObject's ready check and this object's error source.
    if (HRESULT hr = ready(); FAILED(hr)) return hr;
    SnapshotRecord record;
    // The whole record is read first, so the put changes only the field that mutate sets.
    if (const LONG answer = readSnapshot(record); answer != 0) return fail(answer);
    mutate(record);
    return kitAnswer(put(kReqSetSnapshot, record), IID_ITessRemote, kSource);
}

HRESULT CTessRemote::get_SnapResolution(LONG* resolution) {
    if (resolution == nullptr) return E_POINTER;
    if (HRESULT hr = ready(); FAILED(hr)) return hr;
    SnapshotRecord record;
    if (const LONG answer = readSnapshot(record); answer != 0) return fail(answer);
    *resolution = record.resolution;
    return S_OK;
}
HRESULT CTessRemote::put_SnapResolution(LONG resolution) {
    // Bounds are inclusive and checked before the ready check.
    if (resolution < MXRESOLUTION_QCIF || resolution > MXRESOLUTION_FULL) return fail(TESS_ERROR_INVALID_PROPERTY_VALUE);
    return changeSnapshot([&](SnapshotRecord& r) { r.resolution = static_cast<WORD>(resolution); });
}
HRESULT CTessRemote::get_SnapAsJPEG(VARIANT_BOOL* jpeg) {
    if (jpeg == nullptr) return E_POINTER;
    if (HRESULT hr = ready(); FAILED(hr)) return hr;
    SnapshotRecord record;
    if (const LONG answer = readSnapshot(record); answer != 0) return fail(answer);
    *jpeg = variantBool(record.jpeg != 0);
    return S_OK;
}
HRESULT CTessRemote::put_SnapAsJPEG(VARIANT_BOOL jpeg) {
    return changeSnapshot([&](SnapshotRecord& r) { r.jpeg = jpeg != VARIANT_FALSE ? 1 : 0; });
}
HRESULT CTessRemote::get_SnapQuality(SHORT* quality) {
    if (quality == nullptr) return E_POINTER;
    if (HRESULT hr = ready(); FAILED(hr)) return hr;
    SnapshotRecord record;
    if (const LONG answer = readSnapshot(record); answer != 0) return fail(answer);
    *quality = static_cast<SHORT>(record.quality);
    return S_OK;
}
HRESULT CTessRemote::put_SnapQuality(SHORT quality) {
    // Quality runs from 1 to 100 inclusive and is checked before the ready check.
    if (quality < 1 || quality > 100) return fail(TESS_ERROR_INVALID_PROPERTY_VALUE);
    return changeSnapshot([&](SnapshotRecord& r) { r.quality = static_cast<WORD>(quality); });
}

// ---- methods ----

HRESULT CTessRemote::remoteReady() const {
    // Stricter than ready: a connected recorder in any mode other than MXMODE_REMOTE fails with
    // the same code as having no recorder.
    CTessFramework* kit = framework();
    if (kit == nullptr) return fail(TESS_ERROR_FRAMEWORK);
    if (!kit->IsConnected() || kit->CurrentMode() != MXMODE_REMOTE) return fail(TESS_ERROR_MXMODE_NONE);
    return S_OK;
}

// For requests that carry neither payload nor answer; a non-zero answer becomes the error.
HRESULT CTessRemote::request(WORD code) {
    if (HRESULT hr = remoteReady(); FAILED(hr)) return hr;
    return kitAnswer(ask(code), IID_ITessRemote, kSource);
}

// Unlike request, a refused action is not an error: the call returns S_OK with *fRC false. Only a
// null flag pointer, a gone framework or the wrong mode fail the call.
HRESULT CTessRemote::action(RemoteAction code, const RemoteActionRecord& record, VARIANT_BOOL* fRC) {
    if (fRC == nullptr) return E_POINTER;
    *fRC = VARIANT_FALSE;
    if (HRESULT hr = remoteReady(); FAILED(hr)) return hr;
    // The code is written into a copy, so the caller's record stays const and the action field
    // always holds the given code.
    RemoteActionRecord sent = record;
    sent.action = code;
    *fRC = variantBool(put(kReqRemoteAction, sent) == 0);
    return S_OK;
}

// The mode is checked before the length error, so a call in the wrong mode fails with
// TESS_ERROR_MXMODE_NONE whatever its path.
HRESULT CTessRemote::pathTooLong(VARIANT_BOOL* fRC) {
    if (fRC == nullptr) return E_POINTER;
    *fRC = VARIANT_FALSE;
    if (HRESULT hr = remoteReady(); FAILED(hr)) return hr;
    return fail(TESS_ERROR_INVALID_VALUE);
}

// Actions that carry only their code send a zeroed record.
HRESULT CTessRemote::simpleAction(RemoteAction code, VARIANT_BOOL* fRC) { return action(code, RemoteActionRecord{}, fRC); }

HRESULT CTessRemote::Dial(BSTR sPhoneNumber, BSTR sUserName, BSTR sPassword, VARIANT_BOOL* fRC) {
    RemoteActionRecord record{};
    // Three texts side by side, each cut so its terminator fits.
    char number[kDialNumberRoom] = {}, user[kDialNameRoom] = {}, password[kDialNameRoom] = {};
    putText(number, platform::com::bstrView(sPhoneNumber));
    putText(user, platform::com::bstrView(sUserName));
    putText(password, platform::com::bstrView(sPassword));
    // The text field holds the number at 0 (50 bytes), the user at 50 (30 bytes) and the password
    // at 80 (30 bytes), 110 bytes in all. A 60-digit number keeps 49 digits and its terminator.
    std::memcpy(record.text, number, sizeof number);
    std::memcpy(record.text + kDialUserAt, user, sizeof user);
    std::memcpy(record.text + kDialPasswordAt, password, sizeof password);
    return action(kRemoteDial, record, fRC);
}
HRESULT CTessRemote::Hangup(VARIANT_BOOL* fRC) { return simpleAction(kRemoteHangup, fRC); }
HRESULT CTessRemote::GetSnapshot(VARIANT_BOOL* fRC) { return simpleAction(kRemoteGetSnapshot, fRC); }
HRESULT CTessRemote::TransferFile(BSTR sFileName, VARIANT_BOOL* fRC) {
    RemoteActionRecord record{};
    // A name of 110 characters or more is refused rather than cut; 109 characters fit with the
    // terminator.
    if (!fitsIn(record.text, platform::com::bstrView(sFileName))) return pathTooLong(fRC);
    putText(record.text, platform::com::bstrView(sFileName));
    return action(kRemoteTransferFile, record, fRC);
}
HRESULT CTessRemote::HoldCall(VARIANT_BOOL fIsHold, VARIANT_BOOL* fRC) {
    RemoteActionRecord record{};
    record.argument = fIsHold != VARIANT_FALSE ? 1 : 0;
    return action(kRemoteHoldCall, record, fRC);
}
HRESULT CTessRemote::SetParentHWND(LONG hWnd, LONG left, LONG top, LONG right, LONG bottom, VARIANT_BOOL* fRC) {
    RemoteActionRecord record{};
    // The five numbers travel as text joined by '|': window 1234 at 0, 0, 640, 480 becomes
    // "1234|0|0|640|480". Five 32-bit values fit well within the 110 bytes.
    std::snprintf(record.text, sizeof record.text, "%ld|%ld|%ld|%ld|%ld", static_cast<long>(hWnd),
                  static_cast<long>(left), static_cast<long>(top), static_cast<long>(right),
                  static_cast<long>(bottom));
    return action(kRemoteSetParent, record, fRC);
}
HRESULT CTessRemote::ShowUI(LONG bShow, VARIANT_BOOL* fRC) {
    // Any non-zero bShow shows the interface; zero hides it.
    return simpleAction(bShow != 0 ? kRemoteShowUi : kRemoteHideUi, fRC);
}
HRESULT CTessRemote::SetVideoSourceSize(LONG vr, VARIANT_BOOL* fRC) {
    if (fRC == nullptr) return E_POINTER;
    *fRC = VARIANT_FALSE;
    // Values other than the two sizes fail before the mode check; *fRC is already false.
    if (vr != MXREMOTE_QCIF && vr != MXREMOTE_TRUE_CIF) return fail(TESS_ERROR_INVALID_VALUE);
    return simpleAction(vr == MXREMOTE_TRUE_CIF ? kRemoteCifSize : kRemoteQcifSize, fRC);
}
HRESULT CTessRemote::AudioMute(VARIANT_BOOL bEnable) {
    // No flag to report in: the recorder's answer is the result.
    if (HRESULT hr = remoteReady(); FAILED(hr)) return hr;
    RemoteActionRecord record{};
    // Built by hand rather than through action(), so a refusal comes back as an error instead of a
    // false flag.
    record.action = kRemoteAudioMute;
    record.argument = bEnable != VARIANT_FALSE ? 1 : 0;
    return kitAnswer(put(kReqRemoteAction, record), IID_ITessRemote, kSource);
}

// The relay methods are methods of a remote station: in another mode they
// send nothing.
HRESULT CTessRemote::SetCurrentRelay(SHORT nRelay, VARIANT_BOOL bActive) {
    // remoteReady is checked here, and readProperty then checks ready, so both checks must pass.
    if (HRESULT hr = remoteReady(); FAILED(hr)) return hr;
    // The relay and its wanted state are written together under kSelRelay, after a read under the
    // same selector.
    return changeProperty(kSelRelay, [&](RemoteRecord& r) {
        r.relay = static_cast<WORD>(nRelay);
        r.relayValue = bActive != VARIANT_FALSE ? 1 : 0;
    });
}

HRESULT CTessRemote::GetRelayState(SHORT nRelay, VARIANT_BOOL* active) {
    if (active == nullptr) return E_POINTER;
    if (HRESULT hr = remoteReady(); FAILED(hr)) return hr;
    // Built by hand rather than through readProperty, which clears the record and would drop the
    // relay number the recorder needs.
    RemoteRecord record{};
    record.selector = kSelRelay;
    record.relay = static_cast<WORD>(nRelay);
    const LONG answer = exchange(kReqGetRemote, record);
    if (answer != 0) return fail(answer);
    *active = variantBool(record.relayValue != 0);
    return S_OK;
}

HRESULT CTessRemote::IsDeviceConnected(VARIANT_BOOL* connected) {
    if (connected == nullptr) return E_POINTER;
    if (HRESULT hr = remoteReady(); FAILED(hr)) return hr;
    RemoteRecord record{};
    // The remote record goes out zeroed, and only its connected field is taken from the answer.
    const LONG answer = exchange(kReqIsDeviceConnected, record);
    if (answer != 0) return fail(answer);
    *connected = variantBool(record.connected != 0);
    return S_OK;
}

HRESULT CTessRemote::IsSequence(VARIANT_BOOL* sequence) {
    if (sequence == nullptr) return E_POINTER;
    if (HRESULT hr = remoteReady(); FAILED(hr)) return hr;
    // remoteReady is checked here, then ready through readProperty.
    return getProperty(kSelSequence, sequence, [](const RemoteRecord& r) { return variantBool(r.sequence != 0); });
}

HRESULT CTessRemote::Sequence(VARIANT_BOOL sequence) {
    if (HRESULT hr = remoteReady(); FAILED(hr)) return hr;
    // The record carries the state wanted, in the field IsSequence reads: the
    // recorder turns the quad view on or off to it (nothing when it is so).
    return changeProperty(kSelSequence, [&](RemoteRecord& r) { r.sequence = sequence != VARIANT_FALSE ? 1 : 0; });
}

HRESULT CTessRemote::SetCameraInSequence(SHORT camera, VARIANT_BOOL inSequence) {
    if (HRESULT hr = remoteReady(); FAILED(hr)) return hr;
    // Written without a read: a zeroed record with only the selector, the camera (as given) and
    // the flag set.
    RemoteRecord record{};
    record.selector = kSelCameraInSequence;
    record.sequenceCamera = static_cast<WORD>(camera);
    record.inSequence = inSequence != VARIANT_FALSE ? 1 : 0;
    return kitAnswer(put(kReqSetRemote, record), IID_ITessRemote, kSource);
}

HRESULT CTessRemote::SetSequenceDelay(SHORT seconds) {
    if (HRESULT hr = remoteReady(); FAILED(hr)) return hr;
    // A negative delay fails after the mode check; 0 is accepted.
    if (seconds < 0) return fail(TESS_ERROR_INVALID_VALUE);
    RemoteRecord record{};
    record.selector = kSelSequenceDelay;
    record.sequenceDelay = static_cast<DWORD>(seconds);
    return kitAnswer(put(kReqSetRemote, record), IID_ITessRemote, kSource);
}

HRESULT CTessRemote::GetFileStatus(LONG* status, LONG* percent, LONG* size) {
    // All three pointers are checked before any request, and nothing is written on failure.
    if (status == nullptr || percent == nullptr || size == nullptr) return E_POINTER;
    if (HRESULT hr = remoteReady(); FAILED(hr)) return hr;
    FileStatusRecord record{};
    const LONG answer = exchange(kReqFileStatus, record);
    if (answer != 0) return fail(answer);
    *status = static_cast<LONG>(record.status);
    *percent = static_cast<LONG>(record.percent);
    *size = static_cast<LONG>(record.total);
    return S_OK;
}

// These four carry no record; the recorder's answer is the result.
HRESULT CTessRemote::CancelFileReceiving() { return request(kReqCancelFileReceiving); }
HRESULT CTessRemote::ArmSys() { return request(kReqArm); }
HRESULT CTessRemote::DisarmSys() { return request(kReqDisarm); }
HRESULT CTessRemote::FreeEvents() { return request(kReqFreeEvents); }

HRESULT CTessRemote::get_DeviceStatus(LONG* status) {
    if (status == nullptr) return E_POINTER;
    // RecordObject's ready check, not remoteReady, unlike the methods around it.
    if (HRESULT hr = ready(); FAILED(hr)) return hr;
    DwordRecord record{};
    const LONG answer = exchange(kReqDeviceStatus, record);
    if (answer != 0) return fail(answer);
    *status = static_cast<LONG>(record.value);
    return S_OK;
}

HRESULT CTessRemote::get_IsSysArm(LONG* armed) {
    if (armed == nullptr) return E_POINTER;
    if (HRESULT hr = ready(); FAILED(hr)) return hr;
    RemoteRecord record{};
    // The remote record goes out zeroed under request 39, and only its armed field is read back.
    const LONG answer = exchange(kReqIsArmed, record);
    if (answer != 0) return fail(answer);
    *armed = static_cast<LONG>(record.armed);
    return S_OK;
}

HRESULT CTessRemote::fileInformation(BSTR path, FileInformationRecord& record) {
    if (HRESULT hr = remoteReady(); FAILED(hr)) return hr;
    record = FileInformationRecord{};
    // Shared by the five file getters. The path must fit the 256-byte field with its terminator,
    // so at most 255 characters; a longer path is refused rather than cut.
    if (!fitsIn(record.path, platform::com::bstrView(path))) return fail(TESS_ERROR_INVALID_VALUE);
    putText(record.path, platform::com::bstrView(path));
    const LONG answer = exchange(kReqFileInformation, record);
    return answer == 0 ? S_OK : fail(answer);
}

HRESULT CTessRemote::GetFileGroup(BSTR FullPathName, SHORT* group) {
    if (group == nullptr) return E_POINTER;
    FileInformationRecord record;
    if (HRESULT hr = fileInformation(FullPathName, record); FAILED(hr)) return hr;
    *group = static_cast<SHORT>(record.group + 1);
    return S_OK;
}
HRESULT CTessRemote::GetFileCamera(BSTR FullPathName, SHORT* camera) {
    if (camera == nullptr) return E_POINTER;
    FileInformationRecord record;
    if (HRESULT hr = fileInformation(FullPathName, record); FAILED(hr)) return hr;
    *camera = static_cast<SHORT>(record.camera + 1);
    return S_OK;
}
HRESULT CTessRemote::GetFileSnapshotCounter(BSTR FullPathName, LONG* count) {
    if (count == nullptr) return E_POINTER;
    FileInformationRecord record;
    if (HRESULT hr = fileInformation(FullPathName, record); FAILED(hr)) return hr;
    *count = static_cast<LONG>(record.snapshots);
    return S_OK;
}

HRESULT CTessRemote::fileTime(BSTR path, bool finish, SHORT* parts[8]) {
    // All eight outputs are checked before any request, so one null pointer fails with E_POINTER
    // and nothing is written.
    for (int i = 0; i < 8; ++i) {
        if (parts[i] == nullptr) return E_POINTER;
    }
    FileInformationRecord record;
    if (HRESULT hr = fileInformation(path, record); FAILED(hr)) return hr;
    SYSTEMTIME time{};
    // A time the conversion rejects fails with TESS_ERROR_INVALID_VALUE, and no output is written.
    if (!platform::fileTimeToSystemTime(finish ? record.finish : record.start, time)) {
        return fail(TESS_ERROR_INVALID_VALUE);
    }
    // The order matches the getters' parameters. wDayOfWeek follows SYSTEMTIME, with Sunday as 0.
    const WORD values[8] = {time.wYear, time.wMonth, time.wDayOfWeek, time.wDay,
                            time.wHour, time.wMinute, time.wSecond, time.wMilliseconds};
    for (int i = 0; i < 8; ++i) *parts[i] = static_cast<SHORT>(values[i]);
    return S_OK;
}

HRESULT CTessRemote::GetFileStartTime(BSTR FullPathName, SHORT* year, SHORT* month, SHORT* dayOfWeek, SHORT* day,
                                      SHORT* hour, SHORT* minute, SHORT* second, SHORT* milliseconds) {
    // The pointers are gathered in parameter order so fileTime can check and fill them by index.
    SHORT* parts[8] = {year, month, dayOfWeek, day, hour, minute, second, milliseconds};
    return fileTime(FullPathName, false, parts);
}
HRESULT CTessRemote::GetFileFinishTime(BSTR FullPathName, SHORT* year, SHORT* month, SHORT* dayOfWeek, SHORT* day,
                                       SHORT* hour, SHORT* minute, SHORT* second, SHORT* milliseconds) {
    SHORT* parts[8] = {year, month, dayOfWeek, day, hour, minute, second, milliseconds};
    return fileTime(FullPathName, true, parts);
}

HRESULT CTessRemote::GetReceiverID(BSTR* id) {
    if (id == nullptr) return E_POINTER;
    *id = nullptr;
    if (HRESULT hr = remoteReady(); FAILED(hr)) return hr;
    // The answer fills a whole payload block; the id sits at kTessReceiverIdOffset and is read for
    // at most 255 bytes.
    BYTE payload[kTessPayloadBytes] = {};
    const LONG answer = ask(kReqReceiverId, payload, sizeof payload);
    if (answer != 0) return fail(answer);
    return newText(id, payloadText(payload, kTessReceiverIdOffset, kReceiverIdRoom));
}

HRESULT CTessRemote::SetEventMode(LONG mode) {
    if (HRESULT hr = remoteReady(); FAILED(hr)) return hr;
    // The mode is narrowed to a WORD, so only its low 16 bits are sent.
    return kitAnswer(put(kReqSetEventMode, WordRecord{static_cast<WORD>(mode)}),
                     IID_ITessRemote, kSource);
}
HRESULT CTessRemote::GetEventMode(LONG* mode) {
    if (mode == nullptr) return E_POINTER;
    if (HRESULT hr = remoteReady(); FAILED(hr)) return hr;
    WordRecord record{};
    const LONG answer = exchange(kReqGetEventMode, record);
    if (answer != 0) return fail(answer);
    *mode = record.value;
    return S_OK;
}

HRESULT CTessRemote::get_SequenceMode(LONG* mode) {
    if (mode == nullptr) return E_POINTER;
    // Uses RecordObject's ready check and a one-word record.
    if (HRESULT hr = ready(); FAILED(hr)) return hr;
    WordRecord record{};
    const LONG answer = exchange(kReqSequenceMode, record);
    if (answer != 0) return fail(answer);
    *mode = record.value;
    return S_OK;
}
HRESULT CTessRemote::put_SequenceMode(LONG mode) {
    // Only the two sequence modes are accepted, checked before send's ready check.
    if (mode != MXSEQUENCE_MODE_QUAD && mode != MXSEQUENCE_MODE_INSTANT_QUAD) return fail(TESS_ERROR_INVALID_VALUE);
    return send(kReqSequenceMode, WordRecord{static_cast<WORD>(mode)});
}

HRESULT CTessRemote::get_AudioRecording(VARIANT_BOOL* recording) {
    if (recording == nullptr) return E_POINTER;
    if (HRESULT hr = ready(); FAILED(hr)) return hr;
    // Each audio getter makes its own request 66 and takes one field of the answer.
    AudioStateRecord record{};
    const LONG answer = exchange(kReqAudioState, record);
    if (answer != 0) return fail(answer);
    *recording = variantBool(record.recording != 0);
    return S_OK;
}
HRESULT CTessRemote::get_AudioMuted(VARIANT_BOOL* muted) {
    if (muted == nullptr) return E_POINTER;
    if (HRESULT hr = ready(); FAILED(hr)) return hr;
    AudioStateRecord record{};
    const LONG answer = exchange(kReqAudioState, record);
    if (answer != 0) return fail(answer);
    *muted = variantBool(record.muted != 0);
    return S_OK;
}

HRESULT CTessRemote::GetProfile(BSTR sProfileName) {
    if (HRESULT hr = remoteReady(); FAILED(hr)) return hr;
    ProfileRecord record{};
    // A name of 256 characters or more is refused rather than cut.
    if (!fitsIn(record.name, platform::com::bstrView(sProfileName))) return fail(TESS_ERROR_INVALID_VALUE);
    putText(record.name, platform::com::bstrView(sProfileName));
    return kitAnswer(put(kReqGetProfile, record), IID_ITessRemote, kSource);
}
HRESULT CTessRemote::SetProfile(BSTR sProfileName) {
    if (HRESULT hr = remoteReady(); FAILED(hr)) return hr;
    ProfileRecord record{};
    if (!fitsIn(record.name, platform::com::bstrView(sProfileName))) return fail(TESS_ERROR_INVALID_VALUE);
    putText(record.name, platform::com::bstrView(sProfileName));
    return kitAnswer(put(kReqSetProfile, record), IID_ITessRemote, kSource);
}
HRESULT CTessRemote::GetProfileState(LONG mode, LONG* percent, VARIANT_BOOL* inProgress) {
    if (percent == nullptr || inProgress == nullptr) return E_POINTER;
    if (HRESULT hr = remoteReady(); FAILED(hr)) return hr;
    // The mode goes in the request, and the recorder fills result.
    ProfileStateRecord record{0, static_cast<WORD>(mode), 0};
    const LONG answer = exchange(kReqProfileState, record);
    if (answer != 0) return fail(answer);
    *inProgress = variantBool(record.result != kNoProfileTransfer);
    *percent = *inProgress != VARIANT_FALSE ? static_cast<LONG>(record.result) : 0;
    return S_OK;
}
HRESULT CTessRemote::CancelProfile(LONG mode) {
    if (HRESULT hr = remoteReady(); FAILED(hr)) return hr;
    const ProfileStateRecord record{0, static_cast<WORD>(mode), 0};
    return kitAnswer(put(kReqCancelProfile, record), IID_ITessRemote, kSource);
}

// ---- events ----

void CTessRemote::fire(DISPID id, std::span<const Variant> args) { m_events.fire(id, args); }

void CTessRemote::RaiseAlarmDetected(WORD group, WORD camera, WORD source, const std::string& timeStamp) {
    // Group and camera go as shorts, so a WORD above 32767 arrives negative.
    const Variant args[] = {argShort(group), argShort(camera), argLong(source), argText(timeStamp)};
    fire(DISPID_RemoteAlarmDetected, args);
}

LRESULT CTessRemote::OnNotification(WORD code, const BYTE* payload) {
    CTessFramework* kit = framework();
    // Every path returns 0. With the framework gone, the notification is dropped.
    if (kit == nullptr) return 0;
    // Only the two file notifications depend on the mode.
    const bool remoteMode = kit->CurrentMode() == MXMODE_REMOTE;
    // Texts of the notifications are read no further than their fields.
    const std::string text260 = payloadText(payload, 0, 260);
    switch (code) {
    case kTessAfterConnect: {
        const DWORD incoming = payloadDword(payload, 0);
        // When the framework's event window takes the notification, no sink is fired: the window
        // and the dispatch events are alternatives.
        if (kit->SendWindowEvent(kTessEventAfterConnect, &incoming)) return 0;
        fire(DISPID_RemoteAfterConnect, std::array{argBool(incoming != 0)});
        return 0;
    }
    case kTessAfterDisconnect: {
        const WORD reason = payloadWord(payload, 0);
        if (kit->SendWindowEvent(kTessEventAfterDisconnect, &reason)) return 0;
        fire(DISPID_RemoteAfterDisconnect, std::array{argLong(reason)});
        return 0;
    }
    case kTessVideoIsStreaming: {
        // The word is widened into a DWORD so the event window receives a 4-byte value.
        const DWORD resolution = payloadWord(payload, 0);
        if (kit->SendWindowEvent(kTessEventVideoIsStreaming, &resolution)) return 0;
        fire(DISPID_AfterVideoIsStreaming, std::array{argLong(static_cast<LONG>(resolution))});
        return 0;
    }
    case kTessFileAccepted: {
        LONG noWindow = 0;
        // The events window handle is read. File events reach the sinks only in remote mode and
        // only when no window is set (0).
        kit->get_hWndEvents(&noWindow);
        if (remoteMode && noWindow == 0) {
            // The payload holds a word at 0 and a text at 2 of at most 260 bytes.
            fire(DISPID_FileAccepted, std::array{argShort(payloadWord(payload, 0)), argText(payloadText(payload, 2, 260))});
        }
        return 0;
    }
    case kTessFileStarted: {
        LONG noWindow = 0;
        kit->get_hWndEvents(&noWindow);
        if (remoteMode && noWindow == 0) fire(DISPID_FileStarted, {});
        return 0;
    }
    case kTessRecordStart:
    case kTessRecordFinish: {
        // The kind at 260, after the name, tells video (1) from audio (2); any other kind fires
        // nothing. An audio stop also passes the DWORD at 264.
        const DWORD kind = payloadDword(payload, 260);
        if (kind == 1) {
            fire(code == kTessRecordStart ? DISPID_RecordStart : DISPID_RecordFinish,
                 std::array{argText(text260), argLong(0), argLong(0)});
        } else if (kind == 2 && code == kTessRecordStart) {
            fire(DISPID_AudioRecordStart, std::array{argText(text260), argText("")});
        } else if (kind == 2) {
            fire(DISPID_AudioRecordStop,
                 std::array{argText(text260), argText(""), argLong(static_cast<LONG>(payloadDword(payload, 264)))});
        }
        return 0;
    }
    case kTessFullEvents:
        fire(DISPID_FullEvents, {});
        return 0;
    case kTessEventModeChanged:
        fire(DISPID_EventModeChanged, std::array{argLong(payloadWord(payload, 0))});
        return 0;
    case kTessMemoryFree:
        fire(DISPID_MemoryFree, {});
        return 0;
    case kTessLineConnected:
    case kTessLineDisconnected:
    case kTessLineRing: {
        const DISPID id = code == kTessLineConnected      ? DISPID_LineConnected
                          : code == kTessLineDisconnected ? DISPID_LineDisconnected
                                                          : DISPID_LineRing;
        // The three line events share one layout: a DWORD at 0 and a text at 4.
        fire(id, std::array{argLong(static_cast<LONG>(payloadDword(payload, 0))), argText(payloadText(payload, 4, 260))});
        return 0;
    }
    case kTessGetProfileDone:
    case kTessSetProfileDone:
        // The name at 0 and a word at 260, passed as a short.
        fire(code == kTessGetProfileDone ? DISPID_GetProfileDone : DISPID_SetProfileDone,
             std::array{argText(text260), argShort(payloadWord(payload, 260))});
        return 0;
    // Unknown codes are ignored.
    default:
        return 0;
    }
}

}  // namespace tessaly
