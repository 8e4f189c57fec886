/*
 * Loads a PTZ protocol from an INI file in a protocol folder and turns client parameters into the
 * bytes of a physical command. ReadProtocolFile checks that [General] ProtocolName matches the
 * requested name, then reads the command templates, the preset, tour, speed, dwell and camera
 * ranges, and the serial settings into a State, which is committed only when every check passes.
 * BuildPhysicalCommand needs a loaded protocol and a virtual speed range from
 * SetVirtualSpeedRange. It scales the client's values into the protocol's ranges with scale, and
 * expand writes the bytes of the command's %-separated template.
 */
#include "tiltwork/ptz_protocol.h"

#include "common/kc_ini.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <strings.h>
#include <vector>

namespace tiltwork {

namespace {

// The position of each key is its command number; ReadProtocolFile reads each key from [Commands]
// in this order, and ptzCommandKey uses the same order.
constexpr std::string_view kCommandKeys[kPtzCommandCount] = {
    "Active", "ZoomInStart", "ZoomInStop", "ZoomOutStart", "ZoomOutStop", "AutoFocusOn", "AutoFocusOff",
    "FocusNearStart", "FocusNearStop", "FocusFarStart", "FocusFarStop", "AutoIrisOn", "AutoIrisOff",
    "IrisOpenStart", "IrisOpenStop", "IrisCloseStart", "IrisCloseStop", "AuxOn", "AuxOff", "WashOn", "WashOff",
    "WipeOn", "WipeOff", "LampsOn", "LampsOff", "PowerReset", "Clear", "LeftStart", "LeftStop", "RightStart",
    "RightStop", "UpStart", "UpStop", "DownStart", "DownStop", "GlobalModeStart", "GlobalModeStop",
    "ProgramPreset", "SeekToPreset", "Patrol", "RemovePreset", "SetAlarm", "SeekToAlarm", "DefineTourStart",
    "AddPresetToTour", "DefineTourStop", "StartTour", "StopTour", "RemoveTour", "Turn180Degrees", "Init", "Term",
};

// The template buffer in ReadProtocolFile holds this many characters plus the terminator.
constexpr int kTemplateChars = 255;
// ReadProtocolFile cuts names to this length, and nameMatches reads ProtocolName into a buffer one
// larger than this.
constexpr std::size_t kMaxNameChars = 256;

// A decimal number as the C library reads one: leading blanks, a sign, digits
// up to the first other character; none reads as 0. Kept modulo 2^32, which
// leaves every low byte right.
std::uint32_t readNumber(std::string_view text) {
    // Example: "-1" gives 1, then 0 - 1 = 0xFFFFFFFF, whose low byte is 0xFF; " 12x" gives 12.
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10u + std::uint32_t(text[i] - '0');
    return negative ? 0u - value : value;
}

// Clamps to 0..high, and a negative high allows only 0. For example, camera 20 with high 16 gives
// 16.
SHORT limited(SHORT value, int high) { return static_cast<SHORT>(std::clamp<int>(value, 0, std::max(high, 0))); }

SHORT readShort(CKcIni& ini, const char* key, int fallback) {
    // Starts at the fallback so a value GetInt does not set stays the default; the int is then
    // narrowed to SHORT.
    int value = fallback;
    ini.GetInt(key, &value, fallback);
    return static_cast<SHORT>(value);
}

// The name check both readers make first: [General] ProtocolName equals the
// protocol's name, case aside.
bool nameMatches(const std::string& path, std::string_view name) {
    CKcIni ini(path.c_str(), "General");
    char written[kMaxNameChars + 1] = {};
    ini.GetString("ProtocolName", written, sizeof written, "");
    // The lengths are compared first, so a name can't match a prefix; an empty or missing
    // ProtocolName never matches, because both callers reject empty names.
    return std::string(name).size() == std::strlen(written) && ::strcasecmp(std::string(name).c_str(), written) == 0;
}

}  // namespace

std::string_view ptzCommandKey(int command) {
    // Out-of-range numbers give an empty view instead of indexing the table.
    return command >= 0 && command < kPtzCommandCount ? kCommandKeys[command] : std::string_view();
}

std::string protocolFilePath(std::string_view folder, std::string_view name) {
    // Rejects empty names, any slash or backslash, and "." or "..", so the path stays a direct
    // child of the folder.
    if (name.empty() || name.find_first_of("/\\") != std::string_view::npos || name == "." || name == "..") {
        return {};
    }
    std::string path(folder);
    // Example: folder "data" and name "PelcoD" give "data/PelcoD.ini"; an empty folder gives
    // "PelcoD.ini".
    if (!path.empty() && path.back() != '/') path += '/';
    return path + std::string(name) + ".ini";
}

std::string findProtocolFile(std::string_view folder, std::string_view name) {
    const std::string path = protocolFilePath(folder, name);
    std::error_code error;
    if (path.empty() || std::filesystem::exists(path, error)) return path;
    // Protocol names are told without regard to case (a site's settings may
    // spell PelcoD as PELCOD): the file whose name matches but for case.
    const std::string wanted = std::filesystem::path(path).filename().string();
    const std::filesystem::path where = std::filesystem::path(path).parent_path();
    // If the directory can't be opened, the error_code overload gives an end iterator, so the loop
    // is skipped and the exact path is returned.
    for (const auto& entry : std::filesystem::directory_iterator(where.empty() ? "." : where, error)) {
        const std::string file = entry.path().filename().string();
        if (::strcasecmp(file.c_str(), wanted.c_str()) == 0 && entry.is_regular_file(error)) {
            return (where / file).string();
        }
    }
    return path;
}

LONG CPtzProtocol::ReadProtocolFile(std::string_view folder, std::string_view name) {
    if (name.empty()) return kPtzIllegalParameter;
    State next;
    // Builds into a local State, so an early return leaves any protocol that is already loaded
    // untouched.
    next.name = std::string(name.substr(0, kMaxNameChars));
    next.path = findProtocolFile(folder, next.name);
    // A name that would reach outside the folder names no protocol file.
    if (next.path.empty() || !nameMatches(next.path, next.name)) return kPtzIniFile;

    // A missing key leaves that command's template empty, and BuildPhysicalCommand then returns
    // kPtzNoCommand for it.
    CKcIni ini(next.path.c_str(), "Commands");
    for (int i = 0; i < kPtzCommandCount; ++i) {
        char text[kTemplateChars + 1] = {};
        ini.GetString(std::string(kCommandKeys[i]).c_str(), text, sizeof text, "");
        next.templates[std::size_t(i)] = text;
    }
    ini.SetSection("General");
    next.presetMin = readShort(ini, "MinPreset_Range", 0);
    next.presetMax = readShort(ini, "MaxPreset_Range", 127);
    // Equal bounds are allowed here and for tours, which is one preset or tour; the speed range
    // below must be strictly increasing.
    if (next.presetMax < next.presetMin) return kPtzPresetRange;
    next.tourMin = readShort(ini, "MinTour_Range", 0);
    next.tourMax = readShort(ini, "MaxTour_Range", 4);
    if (next.tourMax < next.tourMin) return kPtzTourRange;
    next.speedMin = readShort(ini, "MinSpeed_Range", 1);
    next.speedMax = readShort(ini, "MaxSpeed_Range", 127);
    if (next.speedMax <= next.speedMin) return kPtzSpeedRange;
    next.dwellMultiplier = readShort(ini, "DwellMultiplier_x100_Sec", 50);
    // Both camera bounds are read without an order check; BuildPhysicalCommand compares the scaled
    // camera with cameraMax on each call.
    next.cameraMin = readShort(ini, "MinCameraID_Range", 127);
    next.cameraMax = readShort(ini, "MaxCameraID_Range", 255);

    ini.SetSection("RS_DataFormat");
    ini.GetInt("Baud", reinterpret_cast<int*>(&next.serial.baud), 9600);
    ini.GetInt("BitNum", reinterpret_cast<int*>(&next.serial.dataBits), 8);
    ini.GetInt("Parity", reinterpret_cast<int*>(&next.serial.parity), 0);
    ini.GetInt("StopBit", reinterpret_cast<int*>(&next.serial.stopBits), 2);
    char word[32] = {};
    ini.GetString("ProtocolType", word, sizeof word, "RS485");
    // The match is exact and case-sensitive: RS422 is 1, RS232 is 2, and anything else, RS485
    // included, is 0.
    next.serial.protocolType = std::strcmp(word, "RS422") == 0 ? 1 : std::strcmp(word, "RS232") == 0 ? 2 : 0;
    ini.GetString("Duplex", word, sizeof word, "Half");
    next.serial.duplex = std::strcmp(word, "Full") == 0 ? 1 : 0;

    // The state is committed only after every range check has passed.
    m_state = std::move(next);
    m_loaded = true;
    return kPtzNoError;
}

// Reads only the serial section, without loading the protocol or changing this object; *out is
// written only on success.
LONG CPtzProtocol::ReadProtocolSerialParams(std::string_view folder, std::string_view name,
                                            PtzSerialParams* out) const {
    if (out == nullptr) return kPtzUnknown;
    if (name.empty()) return kPtzIllegalParameter;
    const std::string path = findProtocolFile(folder, name);
    if (path.empty() || !nameMatches(path, name)) return kPtzIniFile;
    CKcIni ini(path.c_str(), "RS_DataFormat");
    PtzSerialParams read;
    ini.GetInt("Baud", reinterpret_cast<int*>(&read.baud), 9600);
    ini.GetInt("BitNum", reinterpret_cast<int*>(&read.dataBits), 8);
    ini.GetInt("Parity", reinterpret_cast<int*>(&read.parity), 0);
    ini.GetInt("StopBit", reinterpret_cast<int*>(&read.stopBits), 2);
    // Here ProtocolType and Duplex are read as numbers with default 0, while ReadProtocolFile maps
    // their words.
    ini.GetInt("ProtocolType", reinterpret_cast<int*>(&read.protocolType), 0);
    ini.GetInt("Duplex", reinterpret_cast<int*>(&read.duplex), 0);
    *out = read;
    return kPtzNoError;
}

LONG CPtzProtocol::SetVirtualSpeedRange(SHORT minimum, SHORT maximum) {
    // A strict minimum < maximum keeps the divisor in scale above zero; for example, 5 and 5 is
    // rejected.
    if (minimum >= maximum) return kPtzIllegalParameter;
    m_virtualMin = minimum;
    m_virtualMax = maximum;
    m_virtualSet = true;
    return kPtzNoError;
}

CPtzProtocol::Scaled CPtzProtocol::scale(const PtzParams& params) const {
    const State& s = m_state;
    Scaled out;
    // Example: cameraMin 127 and camera 3 give address 130; any camera above 16 is treated as 16.
    out.camera = static_cast<BYTE>(s.cameraMin + limited(params.camera, 16));
    // scale runs only after SetVirtualSpeedRange has succeeded, so the clamp bounds are ordered.
    const SHORT speed = std::clamp(params.speed, m_virtualMin, m_virtualMax);
    const double ratio = double(speed - m_virtualMin) / double(m_virtualMax - m_virtualMin);
    // A linear map of the virtual range onto the protocol's. With virtual 0..100, speed 50 and
    // protocol 1..127, the ratio is 0.5 and the result is 1 + 63 = 64.
    out.speed = static_cast<WORD>(static_cast<std::int64_t>(s.speedMin + ratio * double(s.speedMax - s.speedMin)));
    // Whole units per second times 100, so in integers: 50 units and 10 s are
    // 5 units exactly (a single-precision 0.01 made it 4.99... and then 4).
    out.dwell = static_cast<BYTE>(std::int64_t(s.dwellMultiplier) * params.dwellSeconds / 100);
    // The preset is clamped to the span of the range and then offset by presetMin, for example
    // 0..127 with preset 200 gives 127; the BYTE keeps only the low 8 bits.
    out.preset = static_cast<BYTE>(s.presetMin + limited(params.preset, s.presetMax - s.presetMin));
    out.tour = static_cast<BYTE>(s.tourMin + limited(params.tour, s.tourMax - s.tourMin));
    return out;
}

std::size_t CPtzProtocol::expand(const std::string& text, const Scaled& values,
                                 std::array<BYTE, kMaxPhysicalCommand>& work) const {
    std::size_t p = 0;
    auto emit = [&](BYTE b) {
        // Bytes past the work area are dropped, so p never exceeds kMaxPhysicalCommand.
        if (p < work.size()) work[p++] = b;
    };
    struct Checksum {
        int first = 0, last = 0;
        std::size_t at = 0;
        bool recorded = false;
    } sum;

    std::size_t start = 0;
    // The <= lets the piece after the last '%' be handled; start then becomes size + 1 and the
    // loop ends.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('%', start), text.size());
        const std::string_view token(text.data() + start, end - start);
        start = end + 1;
        if (token.empty()) continue;
        // The first letter of a piece picks its bytes: C is literal text, N a decimal byte,
        // I/P/D/T the scaled values, HS/LS the high or low speed byte, and Z a checksum. Example:
        // "CAB%N255%I" gives 'A', 'B', 0xFF and the camera.
        switch (token[0]) {
        case 'C':
            for (char c : token.substr(1)) emit(static_cast<BYTE>(c));
            break;
        case 'N':
            if (token.size() > 1) emit(static_cast<BYTE>(readNumber(token.substr(1))));
            break;
        case 'I': emit(values.camera); break;
        case 'P': emit(values.preset); break;
        case 'D': emit(values.dwell); break;
        case 'T': emit(values.tour); break;
        case 'H':
            if (token.size() > 1 && token[1] == 'S') emit(static_cast<BYTE>(values.speed >> 8));
            break;
        case 'L':
            if (token.size() > 1 && token[1] == 'S') emit(static_cast<BYTE>(values.speed & 0xFF));
            break;
        case 'Z': {
            // Zdt sums from index d through the byte just before the placeholder, and Zdn sums
            // through index n. Only the last Z piece is kept, because each one overwrites sum.
            if (token.size() < 3 || token[1] < '0' || token[1] > '9') break;
            int last = 0;
            if (token[2] == 'T') {
                if (p == 0) break;
                last = int(p) - 1;
            } else {
                last = static_cast<std::int32_t>(readNumber(token.substr(2)));
            }
            if (p >= work.size()) break;
            sum = {token[1] - '0', last, p, true};
            // The placeholder is a zero byte, filled in after the whole template so later bytes in
            // its range count. Example: 0xFF 0x01 0x02 then Z1T puts 0x03 at index 3.
            emit(0);
            break;
        }
        default:
            break;
        }
    }
    if (sum.recorded && sum.first <= sum.last) {
        // The sum never reads past the work area, whatever end the template names.
        const int last = std::min(sum.last, kMaxPhysicalCommand - 1);
        for (int k = sum.first; k <= last; ++k) work[sum.at] = static_cast<BYTE>(work[sum.at] + work[std::size_t(k)]);
    }
    return p;
}

LONG CPtzProtocol::BuildPhysicalCommand(int command, const PtzParams& params, BYTE* out, std::size_t size,
                                        WORD* length) const {
    if (!m_loaded) return kPtzNoProtocol;
    if (out == nullptr || length == nullptr || command < 0 || command >= kPtzCommandCount) {
        return kPtzIllegalParameter;
    }
    const std::string& text = m_state.templates[std::size_t(command)];
    if (text.empty()) return kPtzNoCommand;
    // The output and its length are cleared before the later checks, so every later failure leaves
    // zeros and length 0.
    std::memset(out, 0, size);
    *length = 0;
    if (!m_virtualSet) return kPtzNoVirtualSpeed;
    // The protocol's addresses end at MaxCameraID_Range: past it a camera
    // would get an address that means something else on the line (another
    // device, or every camera at once).
    if (m_state.cameraMin + limited(params.camera, 16) > m_state.cameraMax) return kPtzCameraRange;
    std::array<BYTE, kMaxPhysicalCommand> work{};
    const std::size_t p = expand(text, scale(params), work);
    if (p == 0) return kPtzIllegalFormat;
    // A command longer than the caller's buffer is reported and nothing is copied.
    if (p > size) return kPtzBufferTooShort;
    std::memcpy(out, work.data(), p);
    *length = static_cast<WORD>(p);
    return kPtzNoError;
}

LONG CPtzProtocol::GetProtocolName(std::string* name) const {
    if (!m_loaded) return kPtzNoProtocol;
    if (name == nullptr) return kPtzIllegalParameter;
    *name = m_state.name;
    return kPtzNoError;
}

LONG CPtzProtocol::GetMaxPhysCmdLen(int* length) const {
    if (!m_loaded) return kPtzNoProtocol;
    if (length == nullptr) return kPtzIllegalParameter;
    *length = kMaxPhysicalCommand;
    return kPtzNoError;
}

LONG CPtzProtocol::GetNumPresets(int* count) const {
    if (!m_loaded) return kPtzNoProtocol;
    if (count == nullptr) return kPtzIllegalParameter;
    *count = m_state.presetMax - m_state.presetMin + 1;
    return kPtzNoError;
}

LONG CPtzProtocol::GetNumTours(int* count) const {
    if (!m_loaded) return kPtzNoProtocol;
    if (count == nullptr) return kPtzIllegalParameter;
    *count = m_state.tourMax - m_state.tourMin + 1;
    return kPtzNoError;
}

}  // namespace tiltwork
