/*
 * Implements the kit's root object. The constructor builds every sub-object on one shared KitLink,
 * then connects the channel to the chosen recorder instance while holding its notifications, takes
 * the recorder's mode and version from its identity record and reads the group count. A mode
 * change is either asked of a recorder already in a mode, or done by starting the mode's program
 * and pumping this thread's messages until onAnnounce sets the connected flag. Recorder
 * notifications reach OnNotification: the framework handles announce, goodbye, mode,
 * authorization, alarm and group codes itself and routes the rest to a sub-object by code. Each
 * event goes out as a window message when an event window is set, otherwise through a COM
 * connection point. Calls that wait hold their own reference and stop once a sink has released the
 * framework meanwhile.
 */
#include "tessaly/framework.h"

#include "common/kc_reg.h"
#include "common/lumo_deb.h"
#include "platform/local_bus.h"
#include "tessaly/day_night.h"
#include "tessaly/event_exp.h"
#include "tessaly/groups.h"
#include "tessaly/program_launcher.h"
#include "tessaly/remote.h"
#include "tessaly/serial_out.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <tuple>

namespace tessaly {

namespace {

using platform::com::ComPtr;
using platform::com::DispatchMember;
using platform::com::dispatchMethod;

constexpr const char* kSource = "TessFramework";
// Rooms include the terminator: cut keeps at most room - 1 characters, so a receiver ID keeps 259
// and a user name or password 49.
constexpr std::size_t kReceiverIdRoom = 260;
constexpr std::size_t kLoginTextRoom = 50;

// The kit's settings key: Software\Quennel\TESSALY\1.000.0\Config.
CKcReg kitSettings() { return CKcReg("Quennel", "TESSALY", "1.000.0", "Config"); }
// Read by the constructor (default 30000 ms when absent) and written back by the destructor.
constexpr const char kChangeModeTimeoutValue[] = "Change Mode Timeout";

// The kit's own text limits: a text that would not fit is cut (its
// terminator always fits).
std::string cut(std::string_view text, std::size_t room) { return std::string(text.substr(0, room - 1)); }

// Hands out a new reference the caller owns; *out is cleared first so every failure leaves it
// null, and a sub-object already reset gives TESS_ERROR_FRAMEWORK.
template <class I, class T>
HRESULT handOut(const ComPtr<T>& object, I** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!object) return tessError(TESS_ERROR_FRAMEWORK);
    object->AddRef();
    *out = static_cast<I*>(object.get());
    return S_OK;
}

// The first recorder version whose identity carries its mode: every version
// of this recorder does.
constexpr std::tuple<WORD, WORD, WORD> kFirstModeVersion{1, 0, 0};

}  // namespace

// A mode of 0 is read as S_OK whatever the version; a recorder with major version 0 fails, e.g.
// mode 2 at 0.9.5 gives TESS_ERROR_INVALID_SERVER_VERSION while mode 2 at 1.2.3 gives S_OK.
HRESULT modeReadResult(LONG mode, WORD major, WORD minor, WORD build) {
    if (mode == 0) return S_OK;
    if (major < 1) return tessError(TESS_ERROR_INVALID_SERVER_VERSION);
    return std::tuple(major, minor, build) >= kFirstModeVersion ? S_OK : tessError(TESS_ERROR_INVALID_MODE);
}

// The framework's channel: its notifications go to the framework.
class CTessFramework::ChannelImpl : public CKitChannel {
public:
    explicit ChannelImpl(CTessFramework& framework) : m_framework(framework) {}
    // Set by the destructor so notifications arriving during teardown are dropped and answered
    // with 0.
    bool closing = false;
    // The framework is built and not being destroyed: its references count.
    bool built = false;

    // A notification handled while a request waits may let the framework's
    // last holder go (a sink releases it): the framework, and this channel,
    // live until the request has come back.
    LONG Request(WORD code, const void* payload, std::size_t bytes, void* answer, std::size_t answerBytes) override {
        // While the constructor or destructor runs built is false and no reference is taken;
        // otherwise keep outlives the request, so a sink releasing the framework cannot destroy
        // it, and the channel it owns, under the call.
        ComPtr<CTessFramework> keep;
        if (built) keep = ComPtr<CTessFramework>::addRef(&m_framework);
        return CKitChannel::Request(code, payload, bytes, answer, answerBytes);
    }

protected:
    LRESULT OnNotification(WORD code, const BYTE* payload, platform::HWND sender) override {
        return closing ? 0 : m_framework.OnNotification(code, payload, sender);
    }

private:
    CTessFramework& m_framework;
};

CKitChannel& CTessFramework::Channel() { return *m_channel; }
// Reports 0 whenever no recorder is held, even if m_mode still holds an older value.
LONG CTessFramework::CurrentMode() const { return m_channel->IsConnected() ? m_mode : 0; }
bool CTessFramework::IsConnected() const { return m_channel->IsConnected(); }

CTessFramework::CTessFramework() : m_link(std::make_shared<KitLink>()) {
    // Sub-objects reach the framework through this back-pointer in the shared link; the destructor
    // clears it.
    m_link->framework = this;
    DWORD timeout = kDefaultChangeModeTimeoutMs;
    kitSettings().GetDwordDefault(nullptr, kChangeModeTimeoutValue, &timeout);
    m_changeModeTimeoutMs = timeout;
    // The registered message number is the default IDMessageEvents.
    m_eventMessage = static_cast<LONG>(platform::RegisterWindowMessage(kTessEventMessageName));
    m_groups = CTessGroups::make(m_link);
    m_day = ComPtr<CTessDay>::addRef(new CTessDay(m_link));
    m_night = ComPtr<CTessNight>::addRef(new CTessNight(m_link));
    m_remote = ComPtr<CTessRemote>::addRef(new CTessRemote(m_link));
    m_serialOut = ComPtr<CTessSerialOut>::addRef(new CTessSerialOut(m_link));
    m_eventExp = ComPtr<CTessEventExp>::addRef(new CTessEventExp(m_link));
    m_channel = std::make_unique<ChannelImpl>(*this);
    // The recorder may notify while the requests below wait; nobody holds
    // the framework yet, so those notifications are handled once it is built.
    m_channel->HoldNotifications();
    // m_receiverId is still empty here. On success the identity gives the mode, and
    // AfterModeChanged reports that mode as both old and new; without a recorder the group count
    // is left at 0 and the groups object is refreshed anyway.
    if (m_channel->Connect(0, m_receiverId)) {
        takeIdentity();
        rereadGroups();
        raiseAfterModeChanged(m_mode, m_mode);
    } else {
        rereadGroups();
    }
    // Held notifications are released only after all the setup above, and built is set after that,
    // so references are counted only from here on.
    m_channel->DeliverHeldLater();
    m_channel->built = true;
}

// Clearing closing, built and the link's back-pointer before tearing down means notifications are
// dropped and sub-objects that clients still hold no longer reach this object.
CTessFramework::~CTessFramework() {
    DWORD timeout = m_changeModeTimeoutMs;
    kitSettings().SetDword(nullptr, kChangeModeTimeoutValue, &timeout);
    m_channel->closing = true;
    m_channel->built = false;
    m_link->framework = nullptr;
    m_groups.reset();
    m_day.reset();
    m_night.reset();
    m_remote.reset();
    m_serialOut.reset();
    m_eventExp.reset();
    m_channel.reset();  // detaches from the recorder
    m_events.unadviseAll();
}

std::span<const DispatchMember<CTessFramework>> CTessFramework::dispatchMembers() {
    // A property's get and put entries share one DISPID; a get entry can also be called as a
    // method.
    constexpr WORD get = DISPATCH_PROPERTYGET | DISPATCH_METHOD;
    constexpr WORD put = DISPATCH_PROPERTYPUT;
    using F = CTessFramework;
    static const DispatchMember<F> table[] = {
        {"Mode", 1, &dispatchMethod<&F::get_Mode>, get},
        {"Mode", 1, &dispatchMethod<&F::put_Mode>, put},
        {"hWndEvents", 2, &dispatchMethod<&F::get_hWndEvents>, get},
        {"hWndEvents", 2, &dispatchMethod<&F::put_hWndEvents>, put},
        {"IDMessageEvents", 3, &dispatchMethod<&F::get_IDMessageEvents>, get},
        {"IDMessageEvents", 3, &dispatchMethod<&F::put_IDMessageEvents>, put},
        {"Version", 4, &dispatchMethod<&F::get_Version>, get},
        {"SnapResolution", 5, &dispatchMethod<&F::get_SnapResolution>, get},
        {"SnapResolution", 5, &dispatchMethod<&F::put_SnapResolution>, put},
        {"SnapAsJPEG", 6, &dispatchMethod<&F::get_SnapAsJPEG>, get},
        {"SnapAsJPEG", 6, &dispatchMethod<&F::put_SnapAsJPEG>, put},
        {"Groups", 7, &dispatchMethod<&F::get_Groups>, get},
        {"LockMode", 8, &dispatchMethod<&F::LockMode>},
        {"UnlockMode", 9, &dispatchMethod<&F::UnlockMode>},
        {"LockInterfaces", 10, &dispatchMethod<&F::LockInterfaces>},
        {"UnlockInterfaces", 11, &dispatchMethod<&F::UnlockInterfaces>},
        {"SilentLogin", 12, &dispatchMethod<&F::SilentLogin>},
        {"SilentLogout", 13, &dispatchMethod<&F::SilentLogout>},
        {"Day", 14, &dispatchMethod<&F::get_Day>, get},
        {"Night", 15, &dispatchMethod<&F::get_Night>, get},
        {"Remote", 16, &dispatchMethod<&F::get_Remote>, get},
        {"SerialOut", 17, &dispatchMethod<&F::get_SerialOut>, get},
        {"ActivateTask", 18, &dispatchMethod<&F::ActivateTask>},
        {"EventExp", 19, &dispatchMethod<&F::get_EventExp>, get},
        {"ReceiverInstanceID", 20, &dispatchMethod<&F::get_ReceiverInstanceID>, get},
        {"ReceiverInstanceID", 20, &dispatchMethod<&F::put_ReceiverInstanceID>, put},
    };
    return table;
}

// ---- mode ----

HRESULT CTessFramework::get_Mode(LONG* mode) {
    if (mode == nullptr) return E_POINTER;
    *mode = CurrentMode();
    // *mode is written before the version check, so a caller sees the mode even when the result is
    // a failure.
    return modeReadResult(*mode, m_version[0], m_version[1], m_version[2]);
}

HRESULT CTessFramework::put_Mode(LONG mode) {
    // Held to the end of the call so onlyThisCallHoldsIt can tell whether a sink let go during the
    // wait.
    const ComPtr<CTessFramework> keep = ComPtr<CTessFramework>::addRef(this);
    return platform::com::guarded("CTessFramework::put_Mode", [&]() -> HRESULT {
        if (mode == CurrentMode()) return S_OK;
        // A recorder already in a mode switches itself: the request carries the current and the
        // wanted mode, and its answer becomes the result.
        if (IsConnected() && m_mode != 0) {
            m_connectedFlag = mode == 0;
            const ModeChangeRecord change{static_cast<WORD>(m_mode), static_cast<WORD>(mode)};
            return tessError(Channel().Put(kReqChangeMode, change));
        }
        // Reached only with a nonzero wanted mode and no recorder in a mode, so the wait below is
        // for the connected flag to turn true, which onAnnounce does.
        if (!startProgramForMode(mode, m_receiverId)) return tessError(TESS_ERROR_LAUNCH_SERVER);
        const bool connected = waitForConnectedFlag(mode != 0);
        // A sink released the framework during the wait: the outcome is reported as a framework
        // failure.
        if (onlyThisCallHoldsIt()) return tessError(TESS_ERROR_FRAMEWORK);
        return connected ? S_OK : tessError(TESS_ERROR_LAUNCH_SERVER);
    });
}

bool CTessFramework::waitForConnectedFlag(bool wanted) {
    // Already there: no loop is run.
    if (m_connectedFlag == wanted) return true;
    // The recorder announces itself (or says goodbye) through this thread's
    // queue: the wait pumps it, and a quitting application ends it.
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (m_connectedFlag == wanted) loop.quit();
    });
    bool quitting = false;
    QMetaObject::Connection quit;
    if (QCoreApplication::instance() != nullptr) {
        quit = QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &loop, [&] {
            quitting = true;
            loop.quit();
        });
    }
    // QTimer takes an int, so the time-out is clamped, e.g. 0xFFFFFFFF ms becomes 0x7FFFFFFF.
    deadline.start(static_cast<int>(std::min<DWORD>(m_changeModeTimeoutMs, 0x7FFFFFFF)));
    // Each handled message may be the announcement; a zero-interval timer
    // looks once the queue has been worked through.
    check.start(0);
    loop.exec();
    QObject::disconnect(quit);
    // A quitting application counts as arrival, so put_Mode then reports S_OK.
    return quitting || m_connectedFlag == wanted;
}

HRESULT CTessFramework::get_hWndEvents(LONG* hwnd) {
    if (hwnd == nullptr) return E_POINTER;
    *hwnd = m_eventWindow;
    return S_OK;
}
HRESULT CTessFramework::put_hWndEvents(LONG hwnd) {
    // Any nonzero value switches every event from COM to window messages.
    m_eventWindow = hwnd;
    return S_OK;
}
HRESULT CTessFramework::get_IDMessageEvents(LONG* message) {
    if (message == nullptr) return E_POINTER;
    *message = m_eventMessage;
    return S_OK;
}
HRESULT CTessFramework::put_IDMessageEvents(LONG message) {
    m_eventMessage = message;
    return S_OK;
}

HRESULT CTessFramework::get_Version(BSTR* version) {
    if (version == nullptr) return E_POINTER;
    *version = nullptr;
    // Only a held recorder in a mode has an identity to report.
    if (!IsConnected() || m_mode == 0) return tessError(TESS_ERROR_MXMODE_NONE);
    const std::string id = payloadText(Channel().Identity().data(), 0, kTessInstanceIdBytes);
    char text[128];
    // Produces the instance ID, a newline and the version, e.g. "A\n1.2.3"; snprintf cuts longer
    // text at 127 characters.
    std::snprintf(text, sizeof text, "%s\n%d.%d.%d", id.c_str(), m_version[0], m_version[1], m_version[2]);
    *version = SysAllocString(text);
    return *version != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Release returns the count left; 1 means only the calling method's keep remains, so the call must
// hold one.
bool CTessFramework::onlyThisCallHoldsIt() {
    AddRef();
    return Release() == 1;
}

// ---- snapshot settings ----

LONG CTessFramework::readSnapshot(SnapshotRecord& record) {
    // Zeroed first so a failed exchange leaves zeros; the getters below still write the field and
    // then return the failure.
    record = {};
    return Channel().Exchange(kReqGetSnapshot, record);
}

HRESULT CTessFramework::get_SnapResolution(LONG* resolution) {
    if (resolution == nullptr) return E_POINTER;
    SnapshotRecord record;
    const LONG answer = readSnapshot(record);
    *resolution = record.resolution;
    return tessError(answer);
}
template <class Change>
HRESULT CTessFramework::changeSnapshot(Change change) {
    const ComPtr<CTessFramework> keep = ComPtr<CTessFramework>::addRef(this);
    SnapshotRecord record;
    if (const LONG answer = readSnapshot(record); answer != 0) return tessError(answer);
    // A sink released the framework while the read waited: the write is not sent.
    if (onlyThisCallHoldsIt()) return tessError(TESS_ERROR_FRAMEWORK);
    change(record);
    return tessError(Channel().Put(kReqSetSnapshot, record));
}

HRESULT CTessFramework::put_SnapResolution(LONG resolution) {
    // The LONG is cut to a WORD, e.g. 70000 is sent as 4464.
    return changeSnapshot([resolution](SnapshotRecord& record) { record.resolution = static_cast<WORD>(resolution); });
}
HRESULT CTessFramework::get_SnapAsJPEG(VARIANT_BOOL* jpeg) {
    if (jpeg == nullptr) return E_POINTER;
    SnapshotRecord record;
    const LONG answer = readSnapshot(record);
    *jpeg = variantBool(record.jpeg != 0);
    return tessError(answer);
}
HRESULT CTessFramework::put_SnapAsJPEG(VARIANT_BOOL jpeg) {
    // Any nonzero VARIANT_BOOL is stored as 1.
    return changeSnapshot([jpeg](SnapshotRecord& record) { record.jpeg = jpeg != VARIANT_FALSE ? 1 : 0; });
}

// ---- locks and login ----

HRESULT CTessFramework::LockMode(VARIANT_BOOL* fRC) {
    // fRC tells whether the recorder accepted; only a TESS_ERROR_MXMODE_NONE answer becomes a
    // failing HRESULT, other refusals return S_OK with fRC false.
    if (fRC == nullptr) return E_POINTER;
    const DwordRecord lock{1};
    const LONG answer = Channel().Put(kReqLockMode, lock);
    *fRC = variantBool(answer == 0);
    return answer == TESS_ERROR_MXMODE_NONE ? tessError(answer) : S_OK;
}
HRESULT CTessFramework::UnlockMode(VARIANT_BOOL* fRC) {
    if (fRC == nullptr) return E_POINTER;
    // The value 0 is what releases the lock.
    const DwordRecord unlock{0};
    const LONG answer = Channel().Put(kReqLockMode, unlock);
    *fRC = variantBool(answer == 0);
    return answer == TESS_ERROR_MXMODE_NONE ? tessError(answer) : S_OK;
}
HRESULT CTessFramework::LockInterfaces() { return tessError(Channel().Put(kReqLockInterfaces, DwordRecord{1})); }
HRESULT CTessFramework::UnlockInterfaces() { return tessError(Channel().Put(kReqLockInterfaces, DwordRecord{0})); }

HRESULT CTessFramework::SilentLogin(BSTR sName, BSTR sPassword, VARIANT_BOOL* fRC) {
    if (fRC == nullptr) return E_POINTER;
    // Kept so onAnnounce can log the same user in again after the recorder's mode changes.
    m_userName = cut(platform::com::bstrView(sName), kLoginTextRoom);
    m_password = cut(platform::com::bstrView(sPassword), kLoginTextRoom);
    LoginRecord login{};
    login.login = 1;
    putText(login.name, m_userName);
    putText(login.password, m_password);
    const LONG answer = Channel().Put(kReqLogin, login);
    *fRC = variantBool(answer == 0);
    return answer == TESS_ERROR_MXMODE_NONE ? tessError(answer) : S_OK;
}
HRESULT CTessFramework::SilentLogout() {
    // An all-zero record, login flag 0, logs out.
    LoginRecord logout{};
    return tessError(Channel().Put(kReqLogin, logout));
}

// ---- the object model ----

HRESULT CTessFramework::get_Groups(ITessGroups** groups) { return handOut(m_groups, groups); }
HRESULT CTessFramework::get_Day(ITessDay** day) { return handOut(m_day, day); }
HRESULT CTessFramework::get_Night(ITessNight** night) { return handOut(m_night, night); }
HRESULT CTessFramework::get_Remote(ITessRemote** remote) {
    return handOut(m_remote, remote);
}
HRESULT CTessFramework::get_SerialOut(ITessSerialOut** serialOut) {
    return handOut(m_serialOut, serialOut);
}
HRESULT CTessFramework::get_EventExp(ITessEventExp** eventExp) {
    return handOut(m_eventExp, eventExp);
}

// A negative count shows as 0 and one above kMaxGroups as kMaxGroups.
LONG CTessFramework::GroupCount() const { return std::clamp<LONG>(m_recorderGroups, 0, kMaxGroups); }

void CTessFramework::rereadGroups() {
    // Reset first: with no recorder or a failed request the count stays 0, and the groups object
    // is refreshed in every case.
    m_recorderGroups = 0;
    if (IsConnected()) {
        GroupRecord record{};
        record.index = 0xFFFF;  // no group: only the count is asked
        if (Channel().Exchange(kReqGetGroup, record) == 0) m_recorderGroups = record.count;
    }
    if (m_groups) m_groups->Refresh();
}

// ---- scheduler tasks ----

HRESULT CTessFramework::ActivateTask(LONG nEvent, LONG nParam, BSTR bstrParam) {
    // Loading and unloading are mode changes; any other operation needs the recorder in a mode.
    if (nEvent == MXSCHED_EVT_LOAD) return put_Mode(MXMODE_REMOTE);
    if (nEvent == MXSCHED_EVT_UNLOAD) return put_Mode(MXMODE_NONE);
    if (CurrentMode() == 0) return tessError(TESS_ERROR_MXMODE_NONE);
    TaskRecord task{};
    task.operation = static_cast<DWORD>(nEvent);
    task.parameter = static_cast<DWORD>(nParam);
    putText(task.text, platform::com::bstrView(bstrParam));
    return tessError(Channel().Put(kReqActivateTask, task));
}

// ---- the recorder instance ----

HRESULT CTessFramework::get_ReceiverInstanceID(BSTR* id) {
    if (id == nullptr) return E_POINTER;
    *id = SysAllocStringLen(m_receiverId.data(), static_cast<UINT>(m_receiverId.size()));
    return *id != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT CTessFramework::put_ReceiverInstanceID(BSTR id) {
    const ComPtr<CTessFramework> keep = ComPtr<CTessFramework>::addRef(this);
    return platform::com::guarded("CTessFramework::put_ReceiverInstanceID", [&]() -> HRESULT {
        const std::string wanted = cut(platform::com::bstrView(id), kReceiverIdRoom);
        // The same ID, after cutting, leaves the connection untouched.
        if (wanted == m_receiverId) return S_OK;
        m_receiverId = wanted;
        m_channel->Disconnect();
        m_mode = 0;
        m_connectedFlag = false;
        const bool connected = m_channel->Connect(0, m_receiverId);
        // Connecting may wait, and so may the group request below: each is followed by a check
        // that a sink has not released the framework.
        if (onlyThisCallHoldsIt()) return tessError(TESS_ERROR_FRAMEWORK);
        if (connected) takeIdentity();
        rereadGroups();
        if (onlyThisCallHoldsIt()) return tessError(TESS_ERROR_FRAMEWORK);
        // AfterModeChanged is raised only when the new instance was reached.
        if (connected) raiseAfterModeChanged(m_mode, m_mode);
        return S_OK;
    });
}

void CTessFramework::takeIdentity() {
    const auto& identity = Channel().Identity();
    // The mode word is read as signed; the three version words follow each other 2 bytes apart
    // from kTessVersionOffset.
    m_mode = static_cast<SHORT>(payloadWord(identity.data(), kTessInfoModeOffset));
    for (int i = 0; i < 3; ++i) m_version[i] = payloadWord(identity.data(), kTessVersionOffset + 2 * i);
    m_connectedFlag = m_mode != 0;
}

bool CTessFramework::sameInstanceId(const BYTE* payload) const {
    return payloadText(payload, 0, kTessInstanceIdBytes) == m_receiverId;
}

// ---- events ----

bool CTessFramework::SendWindowEvent(WPARAM number, const void* record) {
    // SendMessage is synchronous, which is why the record only has to live during the call.
    if (m_eventWindow == 0) return false;
    platform::SendMessage(static_cast<platform::HWND>(static_cast<DWORD>(m_eventWindow)),
                          static_cast<UINT>(m_eventMessage), number, reinterpret_cast<LPARAM>(record));
    return true;
}

void CTessFramework::raiseAfterModeChanged(LONG announcedMode, LONG newMode) {
    // The window record carries the announced and the new mode as two words.
    const WORD record[2] = {static_cast<WORD>(announcedMode), static_cast<WORD>(newMode)};
    if (SendWindowEvent(kTessEventAfterModeChange, record)) return;
    const platform::com::Variant args[] = {argLong(newMode)};
    m_events.fire(DISPID_AfterModeChanged, std::span<const platform::com::Variant>(args));
}

LRESULT CTessFramework::OnNotification(WORD code, const BYTE* payload, platform::HWND sender) {
    // A sink may let go of the framework from inside its event.
    ComPtr<CTessFramework> keep = ComPtr<CTessFramework>::addRef(this);
    switch (code) {
    case kTessAnnounce:
        onAnnounce(payload, sender);
        return 0;
    case kTessGoodbye:
        onGoodbye(payload);
        return 0;
    case kTessBeforeModeChanged: {
        // The words at offsets 0 and 2 are the two modes; COM sinks get them sign-extended from
        // SHORT.
        const WORD record[2] = {payloadWord(payload, 0), payloadWord(payload, 2)};
        if (SendWindowEvent(kTessEventBeforeModeChange, record)) return 0;
        const platform::com::Variant args[] = {argLong(static_cast<SHORT>(record[0])),
                                               argLong(static_cast<SHORT>(record[1]))};
        m_events.fire(DISPID_BeforeModeChanged, std::span<const platform::com::Variant>(args));
        return 0;
    }
    case kTessAuthorizationError: {
#pragma pack(push, 1)
        // Packed so a window receiver gets a 2-byte code followed directly by 100 bytes of text,
        // 102 in all.
        struct {
            WORD code;
            char text[100];
        } record{};
#pragma pack(pop)
        record.code = payloadWord(payload, 0);
        // The text starts at payload offset 2 and is cut to the record's 100 bytes.
        putText(record.text, payloadText(payload, 2, sizeof record.text));
        if (SendWindowEvent(kTessEventAuthorizationError, &record)) return 0;
        const platform::com::Variant args[] = {argLong(static_cast<SHORT>(record.code)), argText(getText(record.text))};
        m_events.fire(DISPID_AuthorizationError, std::span<const platform::com::Variant>(args));
        return 0;
    }
    case kTessAlarmDetected:
        onAlarm(payload);
        return 0;
    case kTessGroupsChanged:
        rereadGroups();
        return 0;
    default:
        return routeToObjects(code, payload);
    }
}

void CTessFramework::onAnnounce(const BYTE* payload, platform::HWND sender) {
    // Announcements of other recorder instances are ignored.
    if (!sameInstanceId(payload)) return;
    const LONG announced = static_cast<SHORT>(payloadWord(payload, kTessInfoModeOffset));
    const LONG previous = m_mode;
    // The version comes from the new identity, but the mode is taken from the announcement itself.
    if (m_channel->Connect(sender, m_receiverId)) {
        const auto& identity = Channel().Identity();
        for (int i = 0; i < 3; ++i) m_version[i] = payloadWord(identity.data(), kTessVersionOffset + 2 * i);
        rereadGroups();
    }
    m_mode = announced;
    m_connectedFlag = announced != 0;
    // An unchanged mode raises no event and logs no one in.
    if (announced == previous) return;
    // Stored credentials are replayed for the new mode; the outcome is not checked.
    if (!m_userName.empty() || !m_password.empty()) {
        platform::com::Bstr name(m_userName), password(m_password);
        VARIANT_BOOL done = VARIANT_FALSE;
        SilentLogin(name.get(), password.get(), &done);
    }
    raiseAfterModeChanged(announced, announced);
}

void CTessFramework::onGoodbye(const BYTE* payload) {
    // A goodbye names its instance and mode; a negative mode matches any current mode, otherwise
    // it must equal m_mode, e.g. leaving 2 while in 1 is ignored.
    if (!sameInstanceId(payload)) return;
    const LONG leaving = static_cast<SHORT>(payloadWord(payload, kTessInfoModeOffset));
    if (leaving >= 0 && leaving != m_mode) return;
    m_channel->Forget();
    m_connectedFlag = false;
    // The channel is forgotten either way, but with the mode already 0 no event is raised.
    if (m_mode == 0) return;
    m_mode = 0;
    rereadGroups();
    raiseAfterModeChanged(leaving, MXMODE_NONE);
}

void CTessFramework::onAlarm(const BYTE* payload) {
#pragma pack(push, 1)
    // Packed to 56 bytes for window receivers: three words and 50 bytes of time stamp.
    struct {
        WORD group;
        WORD camera;
        WORD source;
        char timeStamp[50];
    } record{};
#pragma pack(pop)
    // Group and camera become one-based: a payload 0 is reported as 1.
    record.group = static_cast<WORD>(payloadWord(payload, 2) + 1);
    record.camera = static_cast<WORD>(payloadWord(payload, 4) + 1);
    record.source = payloadWord(payload, 6);
    putText(record.timeStamp, payloadText(payload, 8, sizeof record.timeStamp));
    if (SendWindowEvent(kTessEventAlarmDetected, &record)) return;
    // In remote mode the remote object raises the alarm as its own event instead of the
    // framework's.
    if (CurrentMode() == MXMODE_REMOTE && m_remote) {
        m_remote->RaiseAlarmDetected(record.group, record.camera, record.source, getText(record.timeStamp));
        return;
    }
    const platform::com::Variant args[] = {argShort(record.group), argShort(record.camera), argLong(record.source),
                                           argText(getText(record.timeStamp))};
    m_events.fire(DISPID_FrameworkAlarmDetected, std::span<const platform::com::Variant>(args));
}

// Connection codes follow the current mode: night mode gets all three, remote mode only connect
// and disconnect, and any other mode drops them with 0.
LRESULT CTessFramework::routeToObjects(WORD code, const BYTE* payload) {
    const LONG mode = CurrentMode();
    switch (code) {
    case kTessAfterConnect:
    case kTessAfterDisconnect:
    case kTessBeforeDialOnAlarm:
        if (mode == MXMODE_NIGHT && m_night) return m_night->OnNotification(code, payload);
        if (mode == MXMODE_REMOTE && m_remote && code != kTessBeforeDialOnAlarm) {
            return m_remote->OnNotification(code, payload);
        }
        return 0;
    case kTessSetSerialOutConfigAck:
    case kTessGetSerialOutConfigAck:
    case kTessSerialOutDataWriteAck:
    case kTessSerialOutDataRead:
    case kTessTermSerialOutAck:
    case kTessSerialOutError:
    case kTessSerialOutDataReadAck:
    case kTessSetActiveProtocol:
        // The serial output codes go to the serial output object, or are answered with 0 when it
        // is gone.
        return m_serialOut ? m_serialOut->OnNotification(code, payload) : 0;
    case kTessListDownloadStarted:
    case kTessListDownloadFinished:
    case kTessEventDownloadStarted:
    case kTessEventDownloadFinished:
        // List and event download codes go to the event list object.
        return m_eventExp ? m_eventExp->OnNotification(code, payload) : 0;
    default:
        // 9 to 16 and 29 to 33: the remote station's.
        return m_remote ? m_remote->OnNotification(code, payload) : 0;
    }
}

}  // namespace tessaly
