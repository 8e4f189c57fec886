#pragma once
// CPtzProtocol: one PTZ protocol, read from its ini file (PtzData/<name>.ini),
// and the builder that turns a virtual command with its parameters into the
// receiver's bytes through the command's template.
//
// A protocol file has three sections: [General] (the protocol's name and the
// ranges of presets, tours, speeds and camera addresses, the dwell units),
// [RS_DataFormat] (the serial line it wants) and [Commands] (one template per
// virtual command). A template is a list of tokens separated by '%':
//   C<chars>  the characters as bytes      N<number>  one byte, the number's low 8 bits
//   I P D T   camera, preset, dwell, tour  HS LS      high, low byte of the scaled speed
//   Z<s><e>   one checksum byte, the 8-bit sum of positions s..e ("ZsT": up to the byte before it)
//
// Every operation answers an engine error code (PtzError); nothing throws.
// One object per thread; the engine keeps one for its whole process.

#include "platform/types.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace tiltwork {

// The engine's error codes (their texts are the engine's table).
enum PtzError : LONG {
    kPtzNoError = 0,
    kPtzIniFile = 1,
    kPtzNoCommand = 3,
    kPtzIllegalParameter = 4,
    kPtzCameraRange = 9,
    kPtzBuildFailed = 10,
    kPtzIllegalFormat = 11,
    kPtzBufferTooShort = 12,
    kPtzNoProtocol = 13,
    kPtzTourRange = 14,
    kPtzPresetRange = 15,
    kPtzSpeedRange = 16,
    kPtzNoVirtualSpeed = 17,
    kPtzUnknown = 18,
};

// The virtual commands, in the order of their keys in [Commands].
enum PtzCommand : int {
    kActive, kZoomInStart, kZoomInStop, kZoomOutStart, kZoomOutStop, kAutoFocusOn, kAutoFocusOff,
    kFocusNearStart, kFocusNearStop, kFocusFarStart, kFocusFarStop, kAutoIrisOn, kAutoIrisOff,
    kIrisOpenStart, kIrisOpenStop, kIrisCloseStart, kIrisCloseStop, kAuxOn, kAuxOff, kWashOn, kWashOff,
    kWipeOn, kWipeOff, kLampsOn, kLampsOff, kPowerReset, kClear, kLeftStart, kLeftStop, kRightStart,
    kRightStop, kUpStart, kUpStop, kDownStart, kDownStop, kGlobalModeStart, kGlobalModeStop,
    kProgramPreset, kSeekToPreset, kPatrol, kRemovePreset, kSetAlarm, kSeekToAlarm, kDefineTourStart,
    kAddPresetToTour, kDefineTourStop, kStartTour, kStopTour, kRemoveTour, kTurn180Degrees, kInit, kTerm,
    kPtzCommandCount
};
static_assert(kPtzCommandCount == 52);

// The key of a virtual command in [Commands]; "" outside 0..51.
std::string_view ptzCommandKey(int command);

// The longest command the builder makes (its work area).
inline constexpr int kMaxPhysicalCommand = 256;

// The values one command may carry; zero unless the command sets them.
struct PtzParams {
    SHORT camera = 0;
    SHORT speed = 0;
    SHORT preset = 0;
    SHORT dwellSeconds = 0;
    SHORT tour = 0;
};

// [RS_DataFormat] of a protocol file, each value read as a number.
struct PtzSerialParams {
    LONG baud = 9600;
    LONG dataBits = 8;
    LONG parity = 0;
    LONG stopBits = 2;
    LONG protocolType = 0;
    LONG duplex = 0;
};

class CPtzProtocol {
public:
    // Loads `<folder>/<name>.ini` as the active protocol. A load that fails
    // keeps the protocol loaded before it, whole.
    LONG ReadProtocolFile(std::string_view folder, std::string_view name);
    // [RS_DataFormat] of any protocol file; the active protocol is not touched.
    LONG ReadProtocolSerialParams(std::string_view folder, std::string_view name, PtzSerialParams* out) const;
    // The client's speed scale; code 4 unless minimum < maximum.
    LONG SetVirtualSpeedRange(SHORT minimum, SHORT maximum);
    // The bytes of one virtual command into `out` (zero-filled for `size`);
    // code 9 for a camera whose address lies past the protocol's last.
    LONG BuildPhysicalCommand(int command, const PtzParams& params, BYTE* out, std::size_t size,
                              WORD* length) const;

    LONG GetProtocolName(std::string* name) const;
    LONG GetMaxPhysCmdLen(int* length) const;
    LONG GetNumPresets(int* count) const;
    LONG GetNumTours(int* count) const;

    bool Loaded() const { return m_loaded; }
    const std::string& FilePath() const { return m_state.path; }
    const PtzSerialParams& SerialParams() const { return m_state.serial; }

private:
    // Everything a protocol file gives; replaced whole by a load that succeeds.
    struct State {
        std::string name;
        std::string path;
        std::array<std::string, kPtzCommandCount> templates;
        SHORT presetMin = 0, presetMax = 127;
        SHORT tourMin = 0, tourMax = 4;
        SHORT speedMin = 1, speedMax = 127;
        SHORT dwellMultiplier = 50;
        SHORT cameraMin = 127, cameraMax = 255;
        PtzSerialParams serial;
    };
    struct Scaled {
        BYTE camera = 0, preset = 0, dwell = 0, tour = 0;
        WORD speed = 0;
    };

    Scaled scale(const PtzParams& params) const;
    // Expands a template into the 256-byte work area; the bytes emitted.
    std::size_t expand(const std::string& text, const Scaled& values,
                       std::array<BYTE, kMaxPhysicalCommand>& work) const;

    State m_state;
    bool m_loaded = false;
    SHORT m_virtualMin = 0, m_virtualMax = 0;
    bool m_virtualSet = false;
};

// The path of a protocol file, or "" when the name could leave the folder
// (a separator or a parent reference) or is empty.
std::string protocolFilePath(std::string_view folder, std::string_view name);
// The protocol file of a name, its file name matched without regard to case
// when no file is spelled exactly so; "" as protocolFilePath gives it.
std::string findProtocolFile(std::string_view folder, std::string_view name);

}  // namespace tiltwork
