#pragma once
// The PTZ keyboard program's settings: the local port's line in the registry
// (HKEY_CURRENT_USER Software\Quennel\Dorvik\1.0\Comms), kept within their
// limits and written back at every start, and the stored configurations of
// Dorvik.ini in the program folder. The status line that names a line.
//
// Any thread; failures of the registry or the file leave the defaults.

#include <string>
#include <vector>

namespace dorvik {

struct LineSettings {
    int port = 1;        // COM1 to COM4
    int baud = 9600;     // 9600, 14400, 19200, 38400, 56000 or 115200
    int parity = 0;      // 0 none, 1 odd, 2 even, 3 mark, 4 space
    int stopBits = 2;    // 0 one, 1 one and a half, 2 two
    int dataBits = 8;
};

struct CommsSettings {
    LineSettings line;
    std::string activeConfig = "Manual";
};

struct StoredConfig {
    std::string name;
    LineSettings line;
};

// The largest listed rate not above the value (below 14400: 9600).
int snapBaudRate(int baud);
// 1..4.
int limitPort(int port);

// Reads the Comms values, limits them, writes them back, and writes the two
// tables of the codes' names (Macros\Parity, Macros\StopBits).
CommsSettings ReadCommsSettings();
void WriteCommsSettings(const CommsSettings& settings);

// The file of the stored configurations.
std::string ConfigFilePath();
// [Config_1] .. in order: at most NumConfig of them and at most 20; the first
// without a Name shows its section's name, a later one without a Name ends the list.
std::vector<StoredConfig> ReadStoredConfigs(const std::string& file);

// Connection states of the reader.
enum class LinkState { None = 0, Connecting = 1, Connected = 2 };
// "<state> COM<n> <baud> <data bits>-<parity>-<stop bits>", for example
// "Connected: COM1 9600 8-None-1"; a value without a name shows as "?".
std::string StatusText(int state, const LineSettings& line);

}  // namespace dorvik
