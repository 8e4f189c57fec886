#pragma once
// Czo_Tiltwork: the PTZ engine object (Tiltwork.zo_Tiltwork.1). A client picks
// a protocol file of the PtzData folder, a camera and a virtual speed range,
// then gives pan, tilt, zoom, focus, iris, preset and tour commands; each
// command is built into the receiver's bytes by the process's protocol
// (tiltwork/ptz_protocol.h), escaped ("\" doubled, a zero byte as "\0") and
// written to the recorder's serial out (port 0) through the automation kit.
// Kit errors that arrive later as events are fired as TiltworkError.
//
// Thread: apartment; every method, the kit's events and the hidden window run
// on the creating thread. Failures return 0x80040000 OR an engine error code,
// which is also the last error; nothing throws. Without the kit the engine
// works for everything but sending (0x80040006).

#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"
#include "platform/com/connection_point.h"
#include "platform/com/dispatch.h"
#include "tessaly/tessaly_lib.h"
#include "tiltwork/ptz_protocol.h"
#include "tiltwork/tiltwork_lib.h"

#include <array>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tiltwork {

// Engine error codes beyond the protocol's.
enum EngineError : LONG {
    kEngineNoMoreProtocols = 22,
    kEngineEnumNotStarted = 24,
    kEngineSetProtocolFailed = 28,
    kEngineBadIndex = 29,
    kEngineNullPointer = 30,
    kEngineKitBase = 40,
    kEngineKitUnknown = 74,
};

// The text of an engine error code; "" outside 0..74.
const char* engineErrorText(LONG code);
// The engine's error for a kit code: 40 + the code while the engine has a text
// for it, else "TESS-Unknown Error" (74).
LONG engineErrorOfKitCode(LONG kitCode);

// The folder of the protocol files.
std::filesystem::path protocolFolder();
// The protocol shared by the engines of the process that are alive: every
// engine holds it, and the first engine made after the last one went gets a
// new protocol, with none loaded.
std::shared_ptr<CPtzProtocol> sharedProtocol();

// The messages of the engine's hidden window.
inline constexpr UINT kMsgNewPtz = 0x8064;
inline constexpr UINT kMsgKitError = 0x8065;
// Size of the escaped command buffer.
inline constexpr std::size_t kEscapedRoom = 520;

}  // namespace tiltwork

class Czo_Tiltwork
    : public platform::com::ComObject<Czo_Tiltwork, platform::com::DispatchImpl<Czo_Tiltwork, Izo_Tiltwork>,
                                      platform::com::ConnectionPointContainerImpl<Czo_Tiltwork>> {
public:
    // Loads the kit (TessFramework made by its class).
    Czo_Tiltwork();
    // Uses the given framework; null: no kit.
    explicit Czo_Tiltwork(ITessFramework* kit);
    ~Czo_Tiltwork() override;

    static std::span<const platform::com::DispatchMember<Czo_Tiltwork>> dispatchMembers();
    std::span<platform::com::ConnectionPoint* const> connectionPoints() { return m_points; }

    HRESULT GetFirstEnumPtz(BSTR* pszPtzName) override;
    HRESULT GetNextEnumPtz(BSTR* pszPtzName) override;
    HRESULT SetActivePtz(BSTR* pszPtzName) override;
    HRESULT GetActivePtz(BSTR* pszPtzName) override;
    HRESULT SetCamera(SHORT nCamIdx) override;
    HRESULT GetCamera(SHORT* nCamIdx) override;
    HRESULT GetEngLastError(LONG* nLastError) override;
    HRESULT GetLastErrDescript(LONG nErrID, BSTR* pszError) override;
    HRESULT GetBufferMaxSize(SHORT* pnBufMaxSize) override;
    HRESULT SendPtzCmd(SHORT nCmdID, SHORT nCamID, SHORT nParam1, SHORT nParam2) override;
    HRESULT GetMaxPresetIdx(SHORT* pnMaxPresetIdx) override;
    HRESULT GetMaxTourIdx(SHORT* pnMaxTourIdx) override;
    HRESULT SetZoomIn(LONG nActive, SHORT nSpeed) override;
    HRESULT SetZoomOut(LONG nActive, SHORT nSpeed) override;
    HRESULT SetAutoFocus(LONG nActive) override;
    HRESULT SetFocusNear(LONG nActive, SHORT nSpeed) override;
    HRESULT SetFocusFar(LONG nActive, SHORT nSpeed) override;
    HRESULT SetAutoIris(LONG nActive) override;
    HRESULT SetIrisOpen(LONG nActive, SHORT nSpeed) override;
    HRESULT SetIrisClose(LONG nActive, SHORT nSpeed) override;
    HRESULT SetAux(LONG nActive) override;
    HRESULT SetWash(LONG nActive, SHORT nSpeed) override;
    HRESULT SetWipe(LONG nActive, SHORT nSpeed) override;
    HRESULT SetLamps(LONG nActive) override;
    HRESULT SetPwrReset() override;
    HRESULT ClearAll() override;
    HRESULT SetVirtSpeedRange(SHORT nMin, SHORT nMax) override;
    HRESULT MoveLeft(LONG nActive, SHORT nSpeed) override;
    HRESULT MoveRight(LONG nActive, SHORT nSpeed) override;
    HRESULT MoveUp(LONG nActive, SHORT nSpeed) override;
    HRESULT MoveDown(LONG nActive, SHORT nSpeed) override;
    HRESULT SetGlobalMode(LONG nActive) override;
    HRESULT ProgramPreset(SHORT nPresetID) override;
    HRESULT MoveToPreset(SHORT nPresetID) override;
    HRESULT DeletePreset(SHORT nPresetID) override;
    HRESULT SetPatrol(SHORT nPresetID, SHORT nSpeed) override;
    HRESULT ProgramBookmark(SHORT nBMarkID) override;
    HRESULT MoveToBookmark(SHORT nBMarkID, SHORT nSpeed) override;
    HRESULT ProgramTour(LONG nActive, SHORT nTourID) override;
    HRESULT AddPresetToTour(SHORT nTourID, SHORT nPresetID, SHORT nDwellSec, SHORT nSpeed) override;
    HRESULT DeleteTour(SHORT nTourID) override;
    HRESULT MoveCamPan180(SHORT nSpeed) override;
    HRESULT GetLastPtzCmd(BSTR* pszCmd) override;
    HRESULT InitPtz() override;
    HRESULT GetPtzParam_Baudrate(BSTR* pszProtocol, LONG* value) override;
    HRESULT GetPtzParam_DataBits(BSTR* pszProtocol, LONG* value) override;
    HRESULT GetPtzParam_ParityBit(BSTR* pszProtocol, LONG* value) override;
    HRESULT GetPtzParam_StopBits(BSTR* pszProtocol, LONG* value) override;
    HRESULT GetPtzParam_SerialType(BSTR* pszProtocol, LONG* value) override;
    HRESULT GetPtzParam_DuplexMode(BSTR* pszProtocol, LONG* value) override;
    HRESULT IsVirtActivePtz(SHORT* pnResult) override;
    HRESULT IsTiltworkError(LONG nErrID, SHORT* pnResult) override;
    HRESULT ActivateTour(LONG nActive, SHORT nTourID) override;
    HRESULT SetInit() override;
    HRESULT SetTerm() override;
    HRESULT LinkReceiverInstanceID(BSTR sReceiverID) override;

    // The kit's events, from the sink through the hidden window.
    void OnKitError(LONG kitCode);
    bool HasKit() const { return static_cast<bool>(m_serialOut); }
    LONG SendType() const { return m_sendType; }

private:
    class KitSink;
    class HiddenWindow;

    void loadKit(ITessFramework* kit);
    void releaseKit();
    // A command of the protocol: built from the block (camera set here) and
    // sent with the data index. `sendOnly` skips the error bookkeeping of the
    // build (SetCamera, SetInit, SetTerm); a failed build never sends.
    HRESULT command(const char* method, int virtualCommand, tiltwork::PtzParams block, SHORT dataIndex);
    HRESULT startStop(const char* method, LONG active, int start, SHORT startIndex, int stop, SHORT stopIndex,
                      SHORT speed, bool withSpeed);
    HRESULT send(SHORT dataIndex, std::size_t length);
    HRESULT fail(LONG code);
    HRESULT kitFailure(HRESULT hr);
    // Loads a protocol named by the kit and sets the send type from its name.
    LONG setProtocolForKit(const std::string& name);
    LONG setProtocol(const std::string& name);
    HRESULT serialParam(BSTR* protocol, LONG* value, LONG tiltwork::PtzSerialParams::*field);

    std::shared_ptr<tiltwork::CPtzProtocol> m_protocol = tiltwork::sharedProtocol();
    LONG m_lastError = 0;
    SHORT m_camera = 0;
    std::vector<BYTE> m_raw = std::vector<BYTE>(260);
    WORD m_rawLength = 0;
    LONG m_sendType = 0;
    std::vector<std::string> m_enum;
    std::size_t m_enumNext = 0;
    bool m_enumOpen = false;

    platform::com::ComPtr<ITessFramework> m_kit;
    platform::com::ComPtr<ITessSerialOut> m_serialOut;
    platform::com::SinkConnection m_kitEvents;
    std::unique_ptr<HiddenWindow> m_window;

    platform::com::ConnectionPoint m_events{*this, DIID__Izo_TiltworkEvents};
    std::array<platform::com::ConnectionPoint*, 1> m_points{&m_events};
};
