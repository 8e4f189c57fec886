/*
 * Keeps the serial line and the active configuration's name in a CKcReg key, reads the named
 * configurations from an INI file next to the program, and formats the status text. Reading the
 * settings also writes macro name-to-value tables for parity and stop bits into sub-keys, clamps
 * the port, snaps the baud rate to a listed value and writes the result straight back, so the key
 * always holds the normalised values. Stored configurations are read in section order and stop at
 * the first unnamed section after the first one.
 */
#include "dorvik/dorvik_settings.h"

#include "common/kc_ini.h"
#include "common/kc_reg.h"
#include "platform/folders.h"

#include <algorithm>
#include <array>

namespace dorvik {

namespace {

constexpr int kBaudRates[] = {9600, 14400, 19200, 38400, 56000, 115200};
constexpr const char* kParityNames[] = {"None", "Odd", "Even", "Mark", "Space"};
constexpr const char* kStopBitNames[] = {"1", "1.5", "2"};
// Caps how many Config_n sections are read, whatever NumConfig says.
constexpr int kMaxConfigs = 20;

CKcReg commsKey(const char* section = "Comms") { return CKcReg("Quennel", "Dorvik", "1.0", section); }

// The value starts as the fallback, so the fallback is what is returned whenever the read leaves
// it unchanged.
int readDword(CKcReg& key, const char* name, int fallback) {
    DWORD value = static_cast<DWORD>(fallback);
    key.GetDwordDefault(nullptr, name, &value);
    return static_cast<int>(value);
}

void writeDword(CKcReg& key, const char* name, int value) {
    const DWORD v = static_cast<DWORD>(value);
    key.SetDword(nullptr, name, &v);
}

}  // namespace

// Picks the highest listed rate not above baud: 50000 gives 38400, 200000 gives 115200, and
// anything below 9600 gives 9600.
int snapBaudRate(int baud) {
    int snapped = kBaudRates[0];
    for (int rate : kBaudRates) {
        if (baud >= rate) snapped = rate;
    }
    return snapped;
}

// For example, 0 becomes 1 and 9 becomes 4.
int limitPort(int port) { return std::clamp(port, 1, 4); }

CommsSettings ReadCommsSettings() {
    CKcReg parity = commsKey("Comms\\Macros\\Parity");
    const char* parityNames[] = {"NOPARITY", "ODDPARITY", "EVENPARITY", "MARKPARITY", "SPACEPARITY"};
    // Each macro name's value is its index, matching the parity and stop-bit indices kept in
    // LineSettings.
    for (int i = 0; i < 5; ++i) writeDword(parity, parityNames[i], i);
    CKcReg stops = commsKey("Comms\\Macros\\StopBits");
    const char* stopNames[] = {"ONESTOPBIT", "ONE5STOPBITS", "TWOSTOPBITS"};
    for (int i = 0; i < 3; ++i) writeDword(stops, stopNames[i], i);

    CommsSettings settings;
    CKcReg comms = commsKey();
    settings.line.port = limitPort(readDword(comms, "COMPortNumber_1-4", 1));
    settings.line.baud = snapBaudRate(readDword(comms, "BaudRate_BPS", 9600));
    // Parity, stop bits and data bits are taken as stored, with no range check.
    settings.line.parity = readDword(comms, "Parity", 0);
    settings.line.stopBits = readDword(comms, "StopBits", 2);
    settings.line.dataBits = readDword(comms, "DataBits", 8);
    // The buffer starts as "Manual", which stays the active name when the key holds no
    // ActiveConfig.
    char active[256] = "Manual";
    DWORD size = sizeof active;
    comms.GetStringDefault(nullptr, "ActiveConfig", active, &size);
    settings.activeConfig = active;
    // Writing back at once stores the clamped port and snapped baud rate, along with any defaults
    // used.
    WriteCommsSettings(settings);
    return settings;
}

void WriteCommsSettings(const CommsSettings& settings) {
    CKcReg comms = commsKey();
    writeDword(comms, "COMPortNumber_1-4", settings.line.port);
    writeDword(comms, "BaudRate_BPS", settings.line.baud);
    writeDword(comms, "Parity", settings.line.parity);
    writeDword(comms, "StopBits", settings.line.stopBits);
    writeDword(comms, "DataBits", settings.line.dataBits);
    comms.SetString(nullptr, "ActiveConfig", settings.activeConfig.c_str());
}

std::string ConfigFilePath() { return (platform::programFolder() / "Dorvik.ini").string(); }

std::vector<StoredConfig> ReadStoredConfigs(const std::string& file) {
    CKcIni ini(file.c_str(), "General");
    int count = 0;
    ini.GetInt("NumConfig", &count, 0);
    std::vector<StoredConfig> configs;
    for (int n = 1; n <= std::min(count, kMaxConfigs); ++n) {
        const std::string section = "Config_" + std::to_string(n);
        ini.SetSection(section.c_str());
        char name[256] = {};
        ini.GetString("Name", name, sizeof name, "");
        StoredConfig config;
        // An unnamed first section is named after itself ("Config_1"); an unnamed later one ends
        // the list, so NumConfig 5 with Config_3 unnamed yields two configurations.
        if (name[0] == '\0') {
            if (n > 1) break;
            config.name = section;
        } else {
            config.name = name;
        }
        ini.GetInt("PortId", &config.line.port, 1);
        ini.GetInt("Boudrate", &config.line.baud, 9600);
        ini.GetInt("Parity", &config.line.parity, 0);
        ini.GetInt("StopBits", &config.line.stopBits, 2);
        ini.GetInt("DataBits", &config.line.dataBits, 8);
        configs.push_back(config);
    }
    return configs;
}

// States 0 to 2 have their own texts and any other state is unknown. An unlisted baud rate, data
// bits outside 5 to 8, or an out-of-range parity or stop-bit index are shown as "?". For example,
// state 0 with port 2, 9600 baud, 8 data bits, parity 0 and stop-bit index 0 gives "None COM2 9600
// 8-None-1".
std::string StatusText(int state, const LineSettings& line) {
    const char* stateText = state == 0 ? "None" : state == 1 ? "Trying to connect..." : state == 2 ? "Connected:"
                                                                                                 : "Unknown Status...";
    auto named = [](const char* const* names, int count, int value) {
        return value >= 0 && value < count ? std::string(names[value]) : std::string("?");
    };
    const bool listedBaud = std::find(std::begin(kBaudRates), std::end(kBaudRates), line.baud) != std::end(kBaudRates);
    const std::string baud = listedBaud ? std::to_string(line.baud) : "?";
    const std::string data = line.dataBits >= 5 && line.dataBits <= 8 ? std::to_string(line.dataBits) : "?";
    char text[160];
    std::snprintf(text, sizeof text, "COM%ld %s %s-%s-%s", static_cast<long>(line.port), baud.c_str(), data.c_str(),
                  named(kParityNames, 5, line.parity).c_str(), named(kStopBitNames, 3, line.stopBits).c_str());
    return std::string(stateText) + " " + text;
}

}  // namespace dorvik
