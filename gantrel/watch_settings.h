#pragma once
// The watchdog's settings under Software\Quennel\Gantrel\Config (current
// user): each value is read with its default and written back at once, so
// after the first start every value exists. Changes made through the tray menu
// are not written, except the watch state when the window goes.
//
// Besides the values of the system's table the watchdog keeps two of this
// platform: how long a program asked to close is given before it is
// terminated, and the command that restarts the machine.
//
// Thread: the window thread; nothing throws.

#include "platform/types.h"

#include <string>

namespace gantrel {

inline constexpr char kCompany[] = "Quennel";
inline constexpr char kProduct[] = "Gantrel";
inline constexpr char kSection[] = "Config";
inline constexpr char kDefaultMailSlot[] = "\\\\.\\mailslot\\YwEngineMsgSlot";
inline constexpr char kDefaultRebootCommand[] = "systemctl reboot";

// The values read when the main window is created, in the order they are read.
struct WatchSettings {
    DWORD serverWatchState = 0;  // "Server Watch State"
    DWORD typeOfMenu = 2;        // "Type Of Menu"
    DWORD debugMode = 0;         // "Debug Mode"
    DWORD isMessageWD = 1;       // "IsMessageWD"
    DWORD wdDelayMs = 120000;    // "WDDelayMS"
    DWORD forceReboot = 0;       // "Force Reboot"
    DWORD checkStallMode = 0;    // "Check Stall Mode"
    DWORD idleLoopSlice = 60000; // "Idle Loop Slice"
    DWORD mailSlotMode = 1;      // "Mail Slot Mode"
    DWORD mailSlotTimeout = 10000;  // "Mail Slot Timeout"
    DWORD closeWaitMs = 60000;      // "CloseWaitMS": a program asked to close is terminated after this
    std::string rebootCommand = kDefaultRebootCommand;  // "Reboot Command"

    // Reads the values up to and including "Type Of Menu"; `rest` reads the others.
    void ReadUpToMenu();
    void ReadRest();
};

// "Server Watch State", written when the window goes.
void WriteServerWatchState(DWORD state);

// "Show Main Window" and "Mail Slot", read (and written back) at start.
DWORD ReadShowMainWindow();
std::string ReadMailSlot();

// "CmdLine": the supervised program's command line ("" when none).
std::string ReadCmdLine();
void WriteCmdLine(const std::string& commandLine);

}  // namespace gantrel
