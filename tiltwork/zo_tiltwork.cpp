/*
 * Implements the engine behind Izo_Tiltwork by turning each client call into a virtual command,
 * having the protocol parser build the physical bytes into m_raw, and writing them escaped through
 * the kit's serial-out object. A protocol comes from an INI file in the PtzData folder, chosen by
 * the client (SetActivePtz) or taken from the kit (GetActivePtz, InitPtz, LinkReceiverInstanceID).
 * Failures pass through fail(), which stores m_lastError and returns the engine HRESULT. Kit
 * errors that arrive outside any call go from KitSink through a posted message to the hidden
 * window, then OnKitError, which fires TiltworkError to the clients. The window is created before
 * the kit is loaded, because the sink needs its handle.
 */
#include "tiltwork/zo_tiltwork.h"

#include "common/lumo_deb.h"
#include "common/serial_out_escape.h"
#include "platform/folders.h"
#include "platform/message_window.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <strings.h>

using platform::com::Bstr;
using platform::com::bstrView;
using namespace tiltwork;

namespace tiltwork {

namespace {

// Indexed by engine error code, so an entry's position is its code. Positions from kEngineKitBase
// on carry the kit's own codes shifted by that base, as engineErrorOfKitCode maps them. Adding or
// removing an entry shifts every code after it, and the array must keep exactly
// kTiltworkErrorCount entries.
constexpr const char* kErrorTexts[kTiltworkErrorCount] = {
    "No Error",
    "INI file was not found or damaged",
    "file exists but failed to open",
    "virtual command does not exist in the file",
    "Illegal parameter",
    "The parameter exceeds the virtual range",
    "The virtual ranges are illegal",
    "The preset is out of range",
    "The tour number is out of range",
    "The camera ID out of range",
    "Failed to build physical command",
    "Illegal command format in the INI file",
    "The phisical cmd length supplied by the client too short",
    "The protocol was not selected yet",
    "Invalid tour range (Max<Min)",
    "Invalid preset range (Max<Min)",
    "Invalid speed range (Max <= Min)",
    "Virtual speed is not set",
    "Unknown Error",
    "Unknown Error",
    "No Error",
    "Unknown Error",
    "No more protocols",
    "Invalide buffer size",
    "Protocol enumeration was not intialized",
    "TESS initialization failed",
    "Failed to initialize Serial out interface",
    "Memory allocation failed",
    "Failed to set active protocol",
    "Index is not valid",
    "Invalid buffer pointer",
    "Unknown Error", "Unknown Error", "Unknown Error", "Unknown Error", "Unknown Error",
    "Unknown Error", "Unknown Error", "Unknown Error", "Unknown Error",
    "TESS-No Error",
    "TESS-General Error",
    "TESS-Error disconnected",
    "TESS-Method is not supported",
    "TESS-Remote mode general error",
    "TESS-Read property error",
    "TESS-Write property error",
    "TESS-Framework error",
    "TESS-Illigal Serial port",
    "TESS-Illigal virtual command",
    "TESS-Bad CRC",
    "TESS-Serial parsing error",
    "TESS-Serial out write error",
    "TESS-Serial out read error",
    "TESS-Serail termination error",
    "TESS-Serail Illigal command token",
    "TESS-Serial Illigal device token",
    "TESS-Serial Illigal port type token",
    "TESS-Serial Illigal work mode token",
    "TESS-Serial Illegal baudrate token",
    "TESS-Serial Illegal data bits token",
    "TESS-Serial Illegal parity bit token",
    "TESS-Serial Illegal stop bit token",
    "TESS-Serial Illegal token",
    "TESS-Serial Illegal device",
    "TESS-Serial Illegal work mode",
    "TESS-Serial Illegal baud rate",
    "TESS-Serial Illegal data bit",
    "TESS-Serial Illegal parity",
    "TESS-Serial Illegal stop bit",
    "TESS-Serial Illegal port type",
    "TESS-Invalid command length",
    "TESS-No TESS Mode",
    "TESS-Serial Port configuration failed",
    "TESS-Unknown Error",
};

// The first kit code the engine has no text of its own for.
constexpr LONG kKitCodesWithText = kEngineKitUnknown - kEngineKitBase;
// Protocol names travel as at most 99 characters.
constexpr std::size_t kMaxProtocolName = 99;

// A null pointer and a null BSTR both give an empty name; otherwise the name is cut at its first
// NUL and then at 99 characters, so "virt\0xyz" becomes "virt".
std::string nameOf(BSTR* text) {
    if (text == nullptr || *text == nullptr) return {};
    std::string_view view = bstrView(*text);
    view = view.substr(0, view.find('\0'));
    return std::string(view.substr(0, kMaxProtocolName));
}

// The caller owns the new BSTR. The length is passed explicitly, so the view need not end in a
// NUL. If the allocation fails, *out is null and the result is E_OUTOFMEMORY.
HRESULT giveText(BSTR* out, std::string_view text) {
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

// Out-of-range codes give an empty string rather than null, so the text can go straight into the
// trace format.
const char* engineErrorText(LONG code) { return code >= 0 && code < kTiltworkErrorCount ? kErrorTexts[code] : ""; }

// A kit code k in range maps to kEngineKitBase + k, the table entry with the kit's text; for
// example, kit code 3 lands three entries past the base.
LONG engineErrorOfKitCode(LONG kitCode) {
    // Codes the engine has no text for are the kit's unknown error, never an
    // engine error of another meaning.
    if (kitCode < 0 || kitCode >= kKitCodesWithText) return kEngineKitUnknown;
    // k is below kKitCodesWithText here, so the sum stays below kEngineKitUnknown and inside the
    // table.
    return kEngineKitBase + kitCode;
}

// Both protocol enumeration and every protocol file read look in this one folder under the program
// folder.
std::filesystem::path protocolFolder() { return platform::programFolder() / "PtzData"; }

// Every caller gets the same CPtzProtocol as long as at least one shared_ptr to it is alive. Once
// the last one is dropped, the weak_ptr expires and the next call builds a fresh parser with no
// protocol loaded.
std::shared_ptr<CPtzProtocol> sharedProtocol() {
    // Engines may live in several apartments (threads) of the process.
    static std::mutex lock;
    // A weak_ptr, so this static alone does not keep the parser alive after its users are gone.
    static std::weak_ptr<CPtzProtocol> shared;
    // The lock makes the expire-check and the creation one step, so two threads cannot each create
    // their own parser.
    std::lock_guard hold(lock);
    std::shared_ptr<CPtzProtocol> protocol = shared.lock();
    if (protocol == nullptr) {
        protocol = std::make_shared<CPtzProtocol>();
        shared = protocol;
    }
    return protocol;
}

}  // namespace tiltwork

namespace {

// The kit's serial-out event interface, as the engine's sink answers for it.
struct SerialOutEvents : IDispatch {
    // The kit's event DIID, so that advising the sink on the serial-out connection point matches
    // the interface the kit calls.
    static constexpr IID iid = DIID__TessSerialOutEvents;
    using Base = IDispatch;

protected:
    // Protected so the sink is released only through reference counting.
    ~SerialOutEvents() = default;
};

}  // namespace

// The engine's sink of the kit's serial-out events: it does no work inside the
// kit's call, it posts to the engine's hidden window.
class Czo_Tiltwork::KitSink : public platform::com::ComObject<KitSink, SerialOutEvents> {
public:
    // Holds only the engine's window handle, never the engine itself. All the sink's work reaches
    // the engine through posted messages.
    explicit KitSink(platform::HWND window) : m_window(window) {}

    // Reports no type information, so callers must invoke by dispatch id, as the kit does.
    HRESULT GetTypeInfoCount(UINT* count) override {
        if (count != nullptr) *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, void** info) override {
        if (info != nullptr) *info = nullptr;
        return E_NOTIMPL;
    }
    // No name lookup is offered; every name fails.
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    // Accepts dispatch ids 1 to 8 and acts on only two of them; the rest return S_OK untouched so
    // the kit's call does not fail.
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
        if (id < 1 || id > 8) return DISP_E_MEMBERNOTFOUND;
        if (params == nullptr) return DISP_E_PARAMNOTFOUND;
        // Arguments sit in rgvarg in reverse, so rgvarg[0] is the third argument, the kit error
        // code.
        if (id == DISPID_SerialOutError) {
            // (port, data index, kit error): the last argument comes first.
            if (params->cArgs < 3) return DISP_E_PARAMNOTFOUND;
            platform::com::Variant code;
            // The kit may send the code as any numeric variant type; conversion to VT_I4 makes
            // code.lVal valid, and anything that cannot convert is refused with a type mismatch.
            if (FAILED(VariantChangeType(&code, &params->rgvarg[0], 0, VT_I4))) return DISP_E_TYPEMISMATCH;
            // The code travels in wParam and is handled later on the window's thread, not inside
            // the kit's call; with no window (handle 0) the error is dropped.
            if (m_window != 0) platform::PostMessage(m_window, kMsgKitError, WPARAM(code.lVal), 0);
        } else if (id == DISPID_SetActiveProtocol) {
            if (params->cArgs < 3) return DISP_E_PARAMNOTFOUND;
            // rgvarg[2] is the first argument, the protocol name; a non-BSTR gives an empty name
            // and a longer name is cut to 256 characters.
            const VARIANT& name = params->rgvarg[2];
            m_protocol = name.vt == VT_BSTR ? std::string(bstrView(name.bstrVal).substr(0, 256)) : std::string();
            // The message carries no payload; the window only traces it.
            if (m_window != 0) platform::PostMessage(m_window, kMsgNewPtz, 0, 0);
        }
        return S_OK;
    }

private:
    platform::HWND m_window;
    std::string m_protocol;
};

// Delivers the sink's posted messages to the engine on the thread that owns the window.
class Czo_Tiltwork::HiddenWindow : public platform::MessageWindow {
public:
    explicit HiddenWindow(Czo_Tiltwork& engine) : m_engine(engine) {}

protected:
    // Only the two engine messages are handled here; every other message goes to the base window
    // procedure.
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override {
        if (msg == kMsgNewPtz) {
            LUMO_TRACE(3, "Czo_Tiltwork::OnMsg_NewPtz Got new PTZ protocol message");
            return 0;
        }
        if (msg == kMsgKitError) {
            LUMO_TRACE(3, "Czo_Tiltwork::OnMsg_NewPtz Got TESS PTZ error");
            // wParam holds the kit code exactly as KitSink::Invoke posted it; OnKitError maps it
            // to an engine code.
            m_engine.OnKitError(static_cast<LONG>(wParam));
            return 0;
        }
        return MessageWindow::WindowProc(msg, wParam, lParam);
    }

private:
    // The engine owns this window through m_window, so the engine exists for as long as the window
    // does.
    Czo_Tiltwork& m_engine;
};

// The window comes first because loadKit hands its handle to the sink. If the kit cannot be
// created, the engine is still constructed without m_kit or m_serialOut, and calls that need the
// serial out fail later.
Czo_Tiltwork::Czo_Tiltwork() {
    m_window = std::make_unique<HiddenWindow>(*this);
    m_window->create();
    LUMO_TRACE(5, "ENTER Czo_Tiltwork::LoadTESS()");
    platform::com::ComPtr<ITessFramework> kit;
    if (FAILED(platform::com::createInstance(CLSID_TessFramework, kit)) || !kit) {
        LUMO_TRACE(1, "[E] CoCreateInstance() failed");
        return;
    }
    loadKit(kit.get());
}

// Takes a kit supplied by the caller instead of creating one; loadKit adds its own reference. With
// a null kit the engine has no serial out, as when creation fails.
Czo_Tiltwork::Czo_Tiltwork(ITessFramework* kit) {
    m_window = std::make_unique<HiddenWindow>(*this);
    m_window->create();
    if (kit != nullptr) loadKit(kit);
}

// Client advises are dropped first, then the kit connection and references are released.
Czo_Tiltwork::~Czo_Tiltwork() {
    m_events.unadviseAll();
    releaseKit();
}

// Releasing first means loading a second kit does not leave the previous connection or references
// behind.
void Czo_Tiltwork::loadKit(ITessFramework* kit) {
    releaseKit();
    m_kit = platform::com::ComPtr<ITessFramework>::addRef(kit);
    LUMO_TRACE(5, "Czo_Tiltwork::LoadTESS() m_pITessFramework =%d", kit != nullptr ? 1 : 0);
    // If there is no serial out, the kit is dropped as well, so the engine never holds m_kit
    // without m_serialOut from this path.
    if (FAILED(m_kit->get_SerialOut(m_serialOut.put())) || !m_serialOut) {
        LUMO_TRACE(1, "[E] Create SerialOut object failed");
        m_serialOut.reset();
        m_kit.reset();
        return;
    }
    platform::com::ComPtr<IUnknown> sink;
    // The sink is built with the window handle it posts to. If creating or advising it fails, only
    // a trace follows: commands still go out, but kit errors no longer raise TiltworkError.
    if (FAILED(KitSink::createInstance(IID_IUnknown, sink.putVoid(), m_window->hwnd())) ||
        FAILED(m_kitEvents.connect(m_serialOut.get(), DIID__TessSerialOutEvents, sink.get()))) {
        LUMO_TRACE(1, "[E] The serial out's events could not be advised");
    }
}

// The connection is undone while the serial-out object is still held, then both references go.
void Czo_Tiltwork::releaseKit() {
    m_kitEvents.disconnect();
    m_serialOut.reset();
    m_kit.reset();
}

// Each row binds a name and dispatch id to its method. The ids must match the interface's slot
// comments, because clients calling through IDispatch use those numbers. The table is static, so
// it is built once.
std::span<const platform::com::DispatchMember<Czo_Tiltwork>> Czo_Tiltwork::dispatchMembers() {
    using S = Czo_Tiltwork;
    using platform::com::dispatchMethod;
    static const platform::com::DispatchMember<S> table[] = {
        {"GetFirstEnumPtz", 1, &dispatchMethod<&S::GetFirstEnumPtz>},
        {"GetNextEnumPtz", 2, &dispatchMethod<&S::GetNextEnumPtz>},
        {"SetActivePtz", 3, &dispatchMethod<&S::SetActivePtz>},
        {"GetActivePtz", 4, &dispatchMethod<&S::GetActivePtz>},
        {"SetCamera", 5, &dispatchMethod<&S::SetCamera>},
        {"GetCamera", 6, &dispatchMethod<&S::GetCamera>},
        {"GetEngLastError", 7, &dispatchMethod<&S::GetEngLastError>},
        {"GetLastErrDescript", 8, &dispatchMethod<&S::GetLastErrDescript>},
        {"GetBufferMaxSize", 9, &dispatchMethod<&S::GetBufferMaxSize>},
        {"SendPtzCmd", 10, &dispatchMethod<&S::SendPtzCmd>},
        {"GetMaxPresetIdx", 11, &dispatchMethod<&S::GetMaxPresetIdx>},
        {"GetMaxTourIdx", 12, &dispatchMethod<&S::GetMaxTourIdx>},
        {"SetZoomIn", 13, &dispatchMethod<&S::SetZoomIn>},
        {"SetZoomOut", 14, &dispatchMethod<&S::SetZoomOut>},
        {"SetAutoFocus", 15, &dispatchMethod<&S::SetAutoFocus>},
        {"SetFocusNear", 16, &dispatchMethod<&S::SetFocusNear>},
        {"SetFocusFar", 17, &dispatchMethod<&S::SetFocusFar>},
        {"SetAutoIris", 18, &dispatchMethod<&S::SetAutoIris>},
        {"SetIrisOpen", 19, &dispatchMethod<&S::SetIrisOpen>},
        {"SetIrisClose", 20, &dispatchMethod<&S::SetIrisClose>},
        {"SetAux", 21, &dispatchMethod<&S::SetAux>},
        {"SetWash", 22, &dispatchMethod<&S::SetWash>},
        {"SetWipe", 23, &dispatchMethod<&S::SetWipe>},
        {"SetLamps", 24, &dispatchMethod<&S::SetLamps>},
        {"SetPwrReset", 25, &dispatchMethod<&S::SetPwrReset>},
        {"ClearAll", 26, &dispatchMethod<&S::ClearAll>},
        {"SetVirtSpeedRange", 27, &dispatchMethod<&S::SetVirtSpeedRange>},
        {"MoveLeft", 28, &dispatchMethod<&S::MoveLeft>},
        {"MoveRight", 29, &dispatchMethod<&S::MoveRight>},
        {"MoveUp", 30, &dispatchMethod<&S::MoveUp>},
        {"MoveDown", 31, &dispatchMethod<&S::MoveDown>},
        {"SetGlobalMode", 32, &dispatchMethod<&S::SetGlobalMode>},
        {"ProgramPreset", 33, &dispatchMethod<&S::ProgramPreset>},
        {"MoveToPreset", 34, &dispatchMethod<&S::MoveToPreset>},
        {"DeletePreset", 35, &dispatchMethod<&S::DeletePreset>},
        {"SetPatrol", 36, &dispatchMethod<&S::SetPatrol>},
        {"ProgramBookmark", 37, &dispatchMethod<&S::ProgramBookmark>},
        {"MoveToBookmark", 38, &dispatchMethod<&S::MoveToBookmark>},
        {"ProgramTour", 39, &dispatchMethod<&S::ProgramTour>},
        {"AddPresetToTour", 40, &dispatchMethod<&S::AddPresetToTour>},
        {"DeleteTour", 41, &dispatchMethod<&S::DeleteTour>},
        {"MoveCamPan180", 42, &dispatchMethod<&S::MoveCamPan180>},
        {"GetLastPtzCmd", 43, &dispatchMethod<&S::GetLastPtzCmd>},
        {"InitPtz", 44, &dispatchMethod<&S::InitPtz>},
        {"GetPtzParam_Baudrate", 45, &dispatchMethod<&S::GetPtzParam_Baudrate>},
        {"GetPtzParam_DataBits", 46, &dispatchMethod<&S::GetPtzParam_DataBits>},
        {"GetPtzParam_ParityBit", 47, &dispatchMethod<&S::GetPtzParam_ParityBit>},
        {"GetPtzParam_StopBits", 48, &dispatchMethod<&S::GetPtzParam_StopBits>},
        {"GetPtzParam_SerialType", 49, &dispatchMethod<&S::GetPtzParam_SerialType>},
        {"GetPtzParam_DuplexMode", 50, &dispatchMethod<&S::GetPtzParam_DuplexMode>},
        {"IsVirtActivePtz", 51, &dispatchMethod<&S::IsVirtActivePtz>},
        {"IsTiltworkError", 52, &dispatchMethod<&S::IsTiltworkError>},
        {"ActivateTour", 53, &dispatchMethod<&S::ActivateTour>},
        {"SetInit", 54, &dispatchMethod<&S::SetInit>},
        {"SetTerm", 55, &dispatchMethod<&S::SetTerm>},
        {"LinkReceiverInstanceID", 56, &dispatchMethod<&S::LinkReceiverInstanceID>},
    };
    return table;
}

// Codes outside 0..74 collapse to 1. Code 0 clears the last error and returns S_OK, so a parser's
// success code can be passed straight through. For example, code 13 stores 13, traces "The
// protocol was not selected yet" and returns 0x8004000D.
HRESULT Czo_Tiltwork::fail(LONG code) {
    m_lastError = (code >= 0 && code < kTiltworkErrorCount) ? code : 1;
    if (m_lastError == 0) return S_OK;
    LUMO_TRACE(1, "[E] Tiltwork Error(%d)=%s", static_cast<int>(m_lastError), engineErrorText(m_lastError));
    return tiltworkError(m_lastError);
}

// Takes the low 16 bits of the kit's HRESULT as the kit code: 0x80040003 yields kit code 3, mapped
// to kEngineKitBase + 3.
HRESULT Czo_Tiltwork::kitFailure(HRESULT hr) {
    const LONG code = engineErrorOfKitCode(static_cast<LONG>(static_cast<DWORD>(hr) & 0xFFFF));
    return fail(code);
}

// Runs from the hidden window's message handler, outside any client call, so the error is stored
// as the last error and fired as the event, with no HRESULT to return.
void Czo_Tiltwork::OnKitError(LONG kitCode) {
    m_lastError = engineErrorOfKitCode(kitCode);
    m_events.fire(DISPID_TiltworkError, std::array{platform::com::Variant::i4(m_lastError)});
}

// ---- protocols ---------------------------------------------------------------

HRESULT Czo_Tiltwork::GetFirstEnumPtz(BSTR* pszPtzName) {
    // The old list is cleared and the enumeration marked closed before the pointer check, so a
    // failed start never leaves a stale list open.
    m_enumOpen = false;
    m_enum.clear();
    if (pszPtzName == nullptr) return fail(kEngineNullPointer);
    std::error_code error;
    // Folder errors go into error and end the loop, so a missing folder gives an empty list and
    // kEngineNoMoreProtocols.
    for (const auto& entry : std::filesystem::directory_iterator(protocolFolder(), error)) {
        const std::string file = entry.path().filename().string();
        // Keeps regular files longer than four characters that end in ".ini" in any case, so
        // "Pelco.INI" lists as "Pelco" and a file named just ".ini" is skipped.
        if (entry.is_regular_file(error) && file.size() > 4 && ::strcasecmp(file.c_str() + file.size() - 4, ".ini") == 0) {
            m_enum.push_back(file.substr(0, file.size() - 4));
        }
    }
    // Sorted by byte value, so clients get a fixed order in which upper-case names come before
    // lower-case ones.
    std::sort(m_enum.begin(), m_enum.end());
    if (m_enum.empty()) return fail(kEngineNoMoreProtocols);
    m_enumOpen = true;
    m_enumNext = 0;
    // Hands out the first name through the normal path, which also clears the last error.
    return GetNextEnumPtz(pszPtzName);
}

// Walks the list taken at the last GetFirstEnumPtz, so files added since then do not show up.
// Reaching the end closes the enumeration, and further calls fail with kEngineEnumNotStarted until
// the first call is made again.
HRESULT Czo_Tiltwork::GetNextEnumPtz(BSTR* pszPtzName) {
    if (!m_enumOpen) return fail(kEngineEnumNotStarted);
    if (pszPtzName == nullptr) return fail(kEngineNullPointer);
    if (m_enumNext >= m_enum.size()) {
        m_enumOpen = false;
        return fail(kEngineNoMoreProtocols);
    }
    m_lastError = 0;
    return giveText(pszPtzName, m_enum[m_enumNext++]);
}

// On success m_raw is reset to kMaxPhysicalCommand zero bytes, dropping old command bytes and any
// larger size from GetBufferMaxSize. On failure m_raw is untouched and the parser's code is
// returned unchanged.
LONG Czo_Tiltwork::setProtocol(const std::string& name) {
    const LONG code = m_protocol->ReadProtocolFile(protocolFolder().string(), name);
    if (code == 0) m_raw.assign(kMaxPhysicalCommand, 0);
    return code;
}

// The send type changes only on this path: a protocol named "virt" in any case writes as virtual,
// any other as transparent.
LONG Czo_Tiltwork::setProtocolForKit(const std::string& name) {
    LUMO_TRACE(3, "[I] Setting new protocol (%s)", name.c_str());
    const LONG code = setProtocol(name);
    if (code == 0) m_sendType = ::strcasecmp(name.c_str(), "virt") == 0 ? kTiltworkSendVirtual : kTiltworkSendTransparent;
    return code;
}

// Does not change the send type, which stays as the last kit-driven load left it. The parser's
// code goes to fail, so 0 means S_OK.
HRESULT Czo_Tiltwork::SetActivePtz(BSTR* pszPtzName) {
    if (pszPtzName == nullptr) return fail(kPtzIllegalParameter);
    return fail(setProtocol(nameOf(pszPtzName)));
}

// The out pointer is cleared first, so every failure path leaves it null.
HRESULT Czo_Tiltwork::GetActivePtz(BSTR* pszPtzName) {
    if (pszPtzName == nullptr) return fail(kEngineNullPointer);
    *pszPtzName = nullptr;
    std::string name;
    // The protocol already loaded in the parser wins; the kit is asked only when the parser has no
    // name.
    if (m_protocol->GetProtocolName(&name) == 0) {
        m_lastError = 0;
        return giveText(pszPtzName, name);
    }
    if (!m_serialOut) return fail(kPtzNoProtocol);
    LONG type = 0;
    Bstr kitName;
    // A kit failure is mapped through kitFailure, so the error code is a kit-range engine code.
    if (HRESULT hr = m_serialOut->GetActiveProtocol(&type, kitName.put()); FAILED(hr)) return kitFailure(hr);
    name = std::string(bstrView(kitName.get()).substr(0, kMaxProtocolName));
    // Loads the kit's protocol, which also sets the send type, before the name is handed out.
    if (setProtocolForKit(name) != 0) return fail(kEngineSetProtocolFailed);
    m_lastError = 0;
    return giveText(pszPtzName, name);
}

// Loads the protocol the kit reports as active. An empty name from the kit leaves the current
// protocol and send type as they were.
HRESULT Czo_Tiltwork::InitPtz() {
    m_lastError = 0;
    if (!m_serialOut) return fail(kPtzNoProtocol);
    LONG type = 0;
    Bstr kitName;
    if (HRESULT hr = m_serialOut->GetActiveProtocol(&type, kitName.put()); FAILED(hr)) {
        // The kit failure is only recorded in m_lastError and traced; the call itself still
        // returns S_OK.
        kitFailure(hr);
        LUMO_TRACE(1, "Czo_Tiltwork::InitPtz() GetActiveProtocol Failed with error %d ", static_cast<int>(m_lastError));
        return S_OK;
    }
    const std::string name(bstrView(kitName.get()).substr(0, kMaxProtocolName));
    if (!name.empty() && setProtocolForKit(name) != 0) return fail(kEngineSetProtocolFailed);
    return S_OK;
}

// The protocol file is read on every call, with the serial settings taken from it and only the
// member selected by field returned. A null protocol pointer gives an empty name, and the parser's
// code for that comes back as the error.
HRESULT Czo_Tiltwork::serialParam(BSTR* protocol, LONG* value, LONG PtzSerialParams::*field) {
    if (value == nullptr) return fail(kPtzUnknown);
    PtzSerialParams params;
    const LONG code = m_protocol->ReadProtocolSerialParams(protocolFolder().string(), nameOf(protocol), &params);
    if (code != 0) return fail(code);
    *value = params.*field;
    m_lastError = 0;
    return S_OK;
}

HRESULT Czo_Tiltwork::GetPtzParam_Baudrate(BSTR* p, LONG* v) { return serialParam(p, v, &PtzSerialParams::baud); }
HRESULT Czo_Tiltwork::GetPtzParam_DataBits(BSTR* p, LONG* v) { return serialParam(p, v, &PtzSerialParams::dataBits); }
HRESULT Czo_Tiltwork::GetPtzParam_ParityBit(BSTR* p, LONG* v) { return serialParam(p, v, &PtzSerialParams::parity); }
HRESULT Czo_Tiltwork::GetPtzParam_StopBits(BSTR* p, LONG* v) { return serialParam(p, v, &PtzSerialParams::stopBits); }
HRESULT Czo_Tiltwork::GetPtzParam_SerialType(BSTR* p, LONG* v) {
    return serialParam(p, v, &PtzSerialParams::protocolType);
}
HRESULT Czo_Tiltwork::GetPtzParam_DuplexMode(BSTR* p, LONG* v) { return serialParam(p, v, &PtzSerialParams::duplex); }

// ---- queries -----------------------------------------------------------------

HRESULT Czo_Tiltwork::GetCamera(SHORT* nCamIdx) {
    // Returns the last value given to SetCamera, even if the command sent for it failed.
    if (nCamIdx == nullptr) return fail(kEngineNullPointer);
    *nCamIdx = m_camera;
    return S_OK;
}

// Returns E_POINTER instead of calling fail, so reading the last error never overwrites it.
HRESULT Czo_Tiltwork::GetEngLastError(LONG* nLastError) {
    if (nLastError == nullptr) return E_POINTER;
    *nLastError = m_lastError;
    return S_OK;
}

// A code outside the table is answered with the text for kEngineBadIndex and recorded as the last
// error. A valid code leaves the last error untouched. Every outcome returns S_OK, so callers must
// check the last error.
HRESULT Czo_Tiltwork::GetLastErrDescript(LONG nErrID, BSTR* pszError) {
    LONG code = nErrID;
    if (code < 0 || code >= kTiltworkErrorCount) {
        code = kEngineBadIndex;
        m_lastError = code;
    }
    if (pszError == nullptr) {
        LUMO_TRACE(1, "[E] Got buffer with null pointer");
        m_lastError = kEngineNullPointer;
        return S_OK;
    }
    giveText(pszError, engineErrorText(code));
    return S_OK;
}

// The buffer only grows to the parser's maximum command length, with 260 used when the parser
// cannot say, and never shrinks here. For example, a 128-byte buffer and a parser maximum of 300
// give 300. The size is reported as a SHORT.
HRESULT Czo_Tiltwork::GetBufferMaxSize(SHORT* pnBufMaxSize) {
    if (pnBufMaxSize == nullptr) return fail(kEngineNullPointer);
    int size = 0;
    if (m_protocol->GetMaxPhysCmdLen(&size) == 0) {
        LUMO_TRACE(5, "[I] Parser bufsize = %d", size);
    } else {
        LUMO_TRACE(5, "[I] Parser failed to GetMaxPhysCmdLen()");
        size = 260;
    }
    LUMO_TRACE(5, "[I] Current Tiltwork bufsize = %d", static_cast<int>(m_raw.size()));
    if (m_raw.size() < std::size_t(size)) {
        LUMO_TRACE(5, "[I] Calling AllocDataBuffer()");
        m_raw.resize(std::size_t(size));
    }
    LUMO_TRACE(5, "[I] Buffer size = %d", static_cast<int>(m_raw.size()));
    *pnBufMaxSize = static_cast<SHORT>(m_raw.size());
    return S_OK;
}

HRESULT Czo_Tiltwork::SendPtzCmd(SHORT, SHORT, SHORT, SHORT) { return tiltworkError(1); }

// The highest index is the count minus one, so a protocol with no presets reports -1.
HRESULT Czo_Tiltwork::GetMaxPresetIdx(SHORT* pnMaxPresetIdx) {
    if (pnMaxPresetIdx == nullptr) return fail(kPtzIllegalParameter);
    int count = 0;
    if (LONG code = m_protocol->GetNumPresets(&count); code != 0) return fail(code);
    *pnMaxPresetIdx = static_cast<SHORT>(count - 1);
    m_lastError = 0;
    return S_OK;
}

HRESULT Czo_Tiltwork::GetMaxTourIdx(SHORT* pnMaxTourIdx) {
    if (pnMaxTourIdx == nullptr) return fail(kPtzIllegalParameter);
    int count = 0;
    if (LONG code = m_protocol->GetNumTours(&count); code != 0) return fail(code);
    *pnMaxTourIdx = static_cast<SHORT>(count - 1);
    m_lastError = 0;
    return S_OK;
}

// Always gives the same fixed text and leaves the last error as it was.
HRESULT Czo_Tiltwork::GetLastPtzCmd(BSTR* pszCmd) {
    if (pszCmd == nullptr) return fail(kEngineNullPointer);
    return giveText(pszCmd, "Not Supported");
}

// The result follows m_sendType, which only setProtocolForKit changes.
HRESULT Czo_Tiltwork::IsVirtActivePtz(SHORT* pnResult) {
    if (pnResult == nullptr) return fail(kEngineNullPointer);
    *pnResult = m_sendType == kTiltworkSendVirtual ? 1 : 0;
    return S_OK;
}

// Reports 1 for any code in the table, including 0 (No Error); it does not say whether the code is
// a failure.
HRESULT Czo_Tiltwork::IsTiltworkError(LONG nErrID, SHORT* pnResult) {
    if (pnResult == nullptr) return fail(kEngineNullPointer);
    *pnResult = nErrID >= 0 && nErrID < kTiltworkErrorCount ? 1 : 0;
    return S_OK;
}

// The parser decides whether the range is legal, and its code is passed straight to fail.
HRESULT Czo_Tiltwork::SetVirtSpeedRange(SHORT nMin, SHORT nMax) {
    return fail(m_protocol->SetVirtualSpeedRange(nMin, nMax));
}

// Always returns S_OK; a failed load is visible only through the last error. The receiver id is
// copied into a new BSTR before it is handed to the kit.
HRESULT Czo_Tiltwork::LinkReceiverInstanceID(BSTR sReceiverID) {
    LUMO_TRACE(5, "Czo_Tiltwork::LinkReceiverInstanceID");
    LUMO_TRACE(5, "Czo_Tiltwork::LinkReceiverInstanceID m_pITessFramework =%d", m_kit ? 1 : 0);
    if (m_kit) {
        const std::string id(bstrView(sReceiverID));
        LUMO_TRACE(5, "Czo_Tiltwork::LinkReceiverInstanceID RECEIVER ID %s", id.c_str());
        Bstr text(id);
        if (SUCCEEDED(m_kit->put_ReceiverInstanceID(text.get())) && m_serialOut) {
            // The protocol loaded so far may be another recorder's: the receiver
            // now linked names its own. Without an answer the loaded one stays.
            LONG type = 0;
            Bstr kitName;
            if (SUCCEEDED(m_serialOut->GetActiveProtocol(&type, kitName.put()))) {
                const std::string name(bstrView(kitName.get()).substr(0, kMaxProtocolName));
                // The HRESULT from fail is dropped, only the stored code remains, and the
                // GetActivePtz call below can overwrite it.
                if (!name.empty() && setProtocolForKit(name) != 0) fail(kEngineSetProtocolFailed);
            }
        }
    }
    Bstr active;
    // Called only to trace the active name, but when the parser has no protocol this also loads
    // the one the kit reports.
    GetActivePtz(active.put());
    LUMO_TRACE(5, "Czo_Tiltwork::LinkReceiverInstanceID Active PTZ is %s", std::string(bstrView(active.get())).c_str());
    return S_OK;
}

// ---- commands ----------------------------------------------------------------

HRESULT Czo_Tiltwork::send(SHORT dataIndex, std::size_t length) {
    // The first length bytes of m_raw are escaped so that NUL bytes can travel inside a BSTR, and
    // the output is capped at kEscapedRoom.
    const std::string escaped = EscapeSerialOutData(m_raw.data(), length, kEscapedRoom);
    // Output shorter than the raw command means the cap cut it; this is traced and the shortened
    // text is still sent.
    if (escaped.size() < length) {
        LUMO_TRACE(1, "Czo_Tiltwork::ReplaceNULLChar Error ( N > nDestSize ) the command will break");
    }
    LUMO_TRACE(5, "Czo_Tiltwork::ReplaceNULLChar we got %s", escaped.c_str());
    Bstr text(escaped);
    // The data index tells the kit which command this is; the escaped length goes as a SHORT.
    const HRESULT hr = m_serialOut->SerialOutDataWrite(0, m_sendType, text.get(), static_cast<SHORT>(escaped.size()),
                                                       dataIndex, VARIANT_FALSE);
    if (FAILED(hr)) return kitFailure(hr);
    m_lastError = 0;
    return S_OK;
}

// The camera always comes from m_camera and overwrites whatever the caller put in the block. The
// parser builds into m_raw, and the length it reports is the number of bytes send escapes.
HRESULT Czo_Tiltwork::command(const char* method, int virtualCommand, PtzParams block, SHORT dataIndex) {
    LUMO_TRACE(5, "ENTER %s%s", "Czo_Tiltwork::", method);
    block.camera = m_camera;
    WORD length = 0;
    const LONG code = m_protocol->BuildPhysicalCommand(virtualCommand, block, m_raw.data(), m_raw.size(), &length);
    HRESULT hr = S_OK;
    if (code != 0) {
        // A command that could not be built sends nothing: what the buffer
        // held before belongs to another command.
        hr = fail(code);
    } else if (!m_serialOut) {
        m_lastError = 0;
        hr = tiltworkError(6);
    } else {
        hr = send(dataIndex, length);
    }
    LUMO_TRACE(5, "LEAVE %s%s", "Czo_Tiltwork::", method);
    return hr;
}

// For example, MoveLeft(1, 5) sends kLeftStart with speed 5 and data index 12, while MoveLeft(0,
// 5) sends kLeftStop with index 13 and a default block. The speed is never sent on stop, nor for
// commands without one.
HRESULT Czo_Tiltwork::startStop(const char* method, LONG active, int start, SHORT startIndex, int stop,
                                SHORT stopIndex, SHORT speed, bool withSpeed) {
    PtzParams block;
    if (active != 0) {
        if (withSpeed) block.speed = speed;
        return command(method, start, block, startIndex);
    }
    return command(method, stop, block, stopIndex);
}

// The index is stored before the command is built, so the command uses it, and it stays stored
// even if the command fails. The call always returns S_OK; errors stay in m_lastError.
HRESULT Czo_Tiltwork::SetCamera(SHORT nCamIdx) {
    m_camera = nCamIdx;
    command("SetCamera", kActive, {}, 52);
    // Kit failures are 40 and up; below them the build failed.
    if (m_lastError > 0 && m_lastError < kEngineKitBase) {
        LUMO_TRACE(1, "Czo_Tiltwork::SetCamera No Protocol OR Protocol doesn't support SetActiveCamera()");
    }
    return S_OK;
}

HRESULT Czo_Tiltwork::SetInit() {
    // Resets the virtual speed range to 0..100 before the init command, ignoring the parser's
    // result. The call always returns S_OK.
    m_protocol->SetVirtualSpeedRange(0, 100);
    command("SetInit", kInit, {}, 0);
    return S_OK;
}

HRESULT Czo_Tiltwork::SetTerm() {
    // Always returns S_OK, so any failure shows only in the last error.
    command("SetTerm", kTerm, {}, 0);
    return S_OK;
}

// Each start/stop pair carries its own pair of data indices, and the second index is the one sent
// on stop.
HRESULT Czo_Tiltwork::SetZoomIn(LONG a, SHORT s) { return startStop("SetZoomIn", a, kZoomInStart, 46, kZoomInStop, 47, s, true); }
HRESULT Czo_Tiltwork::SetZoomOut(LONG a, SHORT s) { return startStop("SetZoomOut", a, kZoomOutStart, 48, kZoomOutStop, 49, s, true); }
HRESULT Czo_Tiltwork::SetAutoFocus(LONG a) { return startStop("SetAutoFocus", a, kAutoFocusOn, 23, kAutoFocusOff, 24, 0, false); }
HRESULT Czo_Tiltwork::SetFocusNear(LONG a, SHORT s) {
    return startStop("SetFocusNear", a, kFocusNearStart, 31, kFocusNearStop, 32, s, true);
}
HRESULT Czo_Tiltwork::SetFocusFar(LONG a, SHORT s) { return startStop("SetFocusFar", a, kFocusFarStart, 29, kFocusFarStop, 30, s, true); }
HRESULT Czo_Tiltwork::SetAutoIris(LONG a) { return startStop("SetAutoIris", a, kAutoIrisOn, 25, kAutoIrisOff, 26, 0, false); }
HRESULT Czo_Tiltwork::SetIrisOpen(LONG a, SHORT s) { return startStop("SetIrisOpen", a, kIrisOpenStart, 36, kIrisOpenStop, 37, s, true); }
HRESULT Czo_Tiltwork::SetIrisClose(LONG a, SHORT s) {
    return startStop("SetIrisClose", a, kIrisCloseStart, 34, kIrisCloseStop, 35, s, true);
}
HRESULT Czo_Tiltwork::SetAux(LONG a) { return startStop("SetAux", a, kAuxOn, 27, kAuxOff, 28, 0, false); }
HRESULT Czo_Tiltwork::SetWash(LONG a, SHORT s) { return startStop("SetWash", a, kWashOn, 42, kWashOff, 43, s, true); }
HRESULT Czo_Tiltwork::SetWipe(LONG a, SHORT s) { return startStop("SetWipe", a, kWipeOn, 44, kWipeOff, 45, s, true); }
HRESULT Czo_Tiltwork::SetLamps(LONG a) { return startStop("SetLamps", a, kLampsOn, 38, kLampsOff, 39, 0, false); }
HRESULT Czo_Tiltwork::MoveLeft(LONG a, SHORT s) { return startStop("MoveLeft", a, kLeftStart, 12, kLeftStop, 13, s, true); }
HRESULT Czo_Tiltwork::MoveRight(LONG a, SHORT s) { return startStop("MoveRight", a, kRightStart, 14, kRightStop, 15, s, true); }
HRESULT Czo_Tiltwork::MoveUp(LONG a, SHORT s) { return startStop("MoveUp", a, kUpStart, 10, kUpStop, 11, s, true); }
HRESULT Czo_Tiltwork::MoveDown(LONG a, SHORT s) { return startStop("MoveDown", a, kDownStart, 8, kDownStop, 9, s, true); }
HRESULT Czo_Tiltwork::SetGlobalMode(LONG a) {
    return startStop("SetGlobalMode", a, kGlobalModeStart, 50, kGlobalModeStop, 51, 0, false);
}
// Sends a default block, so only the camera is filled in.
HRESULT Czo_Tiltwork::SetPwrReset() { return command("SetPwrReset", kPowerReset, {}, 41); }
HRESULT Czo_Tiltwork::ClearAll() { return command("ClearAll", kClear, {}, 4); }

HRESULT Czo_Tiltwork::ProgramPreset(SHORT preset) {
    PtzParams block;
    block.preset = preset;
    // Only the preset and, through command, the camera are set in the block.
    return command("ProgramPreset", kProgramPreset, block, 18);
}
HRESULT Czo_Tiltwork::MoveToPreset(SHORT preset) {
    PtzParams block;
    block.preset = preset;
    return command("MoveToPreset", kSeekToPreset, block, 17);
}
HRESULT Czo_Tiltwork::DeletePreset(SHORT preset) {
    PtzParams block;
    block.preset = preset;
    return command("DeletePreset", kRemovePreset, block, 2);
}
HRESULT Czo_Tiltwork::SetPatrol(SHORT preset, SHORT speed) {
    PtzParams block;
    block.preset = preset;
    block.speed = speed;
    // The preset and speed both travel in the block.
    return command("SetPatrol", kPatrol, block, 40);
}
HRESULT Czo_Tiltwork::ProgramBookmark(SHORT) { return command("ProgramBookmark", kSetAlarm, {}, 19); }
HRESULT Czo_Tiltwork::MoveToBookmark(SHORT, SHORT speed) {
    PtzParams block;
    block.speed = speed;
    // Only the speed goes into the block.
    return command("MoveToBookmark", kSeekToAlarm, block, 16);
}
HRESULT Czo_Tiltwork::ProgramTour(LONG active, SHORT tour) {
    PtzParams block;
    // Stopping the definition carries no tour number; only the start sets one.
    if (active == 0) return command("ProgramTour", kDefineTourStop, block, 21);
    block.tour = tour;
    return command("ProgramTour", kDefineTourStart, block, 20);
}
HRESULT Czo_Tiltwork::AddPresetToTour(SHORT, SHORT preset, SHORT dwellSeconds, SHORT speed) {
    PtzParams block;
    block.preset = preset;
    block.speed = speed;
    block.dwellSeconds = dwellSeconds;
    // The preset, speed and dwell time travel in the block for the parser to place in the command.
    return command("AddPresetToTour", kAddPresetToTour, block, 1);
}
HRESULT Czo_Tiltwork::DeleteTour(SHORT tour) {
    PtzParams block;
    block.tour = tour;
    // Only the tour number is set in the block.
    return command("DeleteTour", kRemoveTour, block, 3);
}
HRESULT Czo_Tiltwork::MoveCamPan180(SHORT speed) {
    PtzParams block;
    block.speed = speed;
    // Only the speed goes into the block.
    return command("MoveCamPan180", kTurn180Degrees, block, 7);
}
HRESULT Czo_Tiltwork::ActivateTour(LONG active, SHORT tour) {
    PtzParams block;
    // As with ProgramTour, the stop carries no tour number; only the start sets one.
    if (active == 0) return command("ActivateTour", kStopTour, block, 54);
    block.tour = tour;
    return command("ActivateTour", kStartTour, block, 53);
}
