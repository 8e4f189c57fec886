// Fuzzes the PTZ protocol files: the input's text is a protocol file of the
// PtzData folder, loaded as the active protocol and as a serial line's
// settings, and every virtual command is built from it.
//
// Input: 12 bytes of command values (camera, speed, preset, dwell seconds,
// tour: little-endian 16-bit numbers; then the client's speed scale, its
// minimum and maximum as two signed bytes), then the file. The protocol's name
// is the file's own [General] ProtocolName when it is a plain file name, so a
// file names itself as the shipped ones do.

#include "platform/ini_file.h"
#include "platform/testing/fuzz_home.h"
#include "tiltwork/ptz_protocol.h"

#include <cstring>
#include <filesystem>
#include <string>

using namespace tiltwork;

namespace {

constexpr std::size_t kValueBytes = 12;

SHORT word(const uint8_t* p) { return static_cast<SHORT>(p[0] | (p[1] << 8)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kValueBytes) return 0;
    const std::string folder = fuzzing::home() + "/PtzData";
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    const std::string probe = folder + "/probe.ini";
    fuzzing::writeFile(probe, data + kValueBytes, size - kValueBytes);
    std::string name = platform::iniReadValue(probe, "General", "ProtocolName").value_or("probe");
    if (name.size() > 64 || name.find('\0') != std::string::npos || protocolFilePath(folder, name).empty()) {
        name = "probe";
    }
    std::filesystem::rename(probe, protocolFilePath(folder, name), ignored);

    CPtzProtocol protocol;
    PtzSerialParams serial;
    protocol.ReadProtocolSerialParams(folder, name, &serial);
    if (protocol.ReadProtocolFile(folder, name) != kPtzNoError) return 0;
    std::string text;
    int count = 0;
    protocol.GetProtocolName(&text);
    protocol.GetNumPresets(&count);
    protocol.GetNumTours(&count);
    protocol.GetMaxPhysCmdLen(&count);

    PtzParams params;
    params.camera = word(data);
    params.speed = word(data + 2);
    params.preset = word(data + 4);
    params.dwellSeconds = word(data + 6);
    params.tour = word(data + 8);
    protocol.SetVirtualSpeedRange(static_cast<int8_t>(data[10]), static_cast<int8_t>(data[11]));
    for (int command = 0; command < kPtzCommandCount; ++command) {
        BYTE out[kMaxPhysicalCommand] = {};
        WORD length = 0;
        // Half the room as well, so a command longer than its buffer is met.
        protocol.BuildPhysicalCommand(command, params, out, sizeof out, &length);
        protocol.BuildPhysicalCommand(command, params, out, sizeof out / 2, &length);
    }
    return 0;
}
