/*
 * Reads and writes the watchdog's settings in the Quennel/Gantrel/Config key through CKcReg,
 * opening the key afresh for each call. The two helpers pass each value's fallback into the
 * registry getters and return what is left in the buffer. ReadUpToMenu and ReadRest use each
 * field's current value as its fallback, so the struct's initialisers act as the defaults.
 */
#include "gantrel/watch_settings.h"

#include "common/kc_reg.h"

namespace gantrel {
namespace {

CKcReg configKey() { return CKcReg(kCompany, kProduct, nullptr, kSection); }

DWORD readDword(CKcReg& reg, const char* name, DWORD fallback) {
    DWORD value = fallback;
    reg.GetDwordDefault(nullptr, name, &value);
    return value;
}

std::string readString(CKcReg& reg, const char* name, const std::string& fallback) {
    // The buffer is zero-filled, and at most kTextBytes-1 bytes of the fallback are copied, so the
    // text always stays zero-terminated; a longer fallback is cut short.
    char text[CKcReg::kTextBytes] = {};
    fallback.copy(text, sizeof text - 1);
    // The buffer's full capacity is given as its size.
    DWORD size = sizeof text;
    reg.GetStringDefault(nullptr, name, text, &size);
    // The string ends at the first zero byte in the buffer.
    return text;
}

}  // namespace

void WatchSettings::ReadUpToMenu() {
    CKcReg reg = configKey();
    // Example: with no "Type Of Menu" value, typeOfMenu keeps its initialiser of 2.
    serverWatchState = readDword(reg, "Server Watch State", serverWatchState);
    typeOfMenu = readDword(reg, "Type Of Menu", typeOfMenu);
}

void WatchSettings::ReadRest() {
    CKcReg reg = configKey();
    debugMode = readDword(reg, "Debug Mode", debugMode);
    isMessageWD = readDword(reg, "IsMessageWD", isMessageWD);
    wdDelayMs = readDword(reg, "WDDelayMS", wdDelayMs);
    forceReboot = readDword(reg, "Force Reboot", forceReboot);
    checkStallMode = readDword(reg, "Check Stall Mode", checkStallMode);
    idleLoopSlice = readDword(reg, "Idle Loop Slice", idleLoopSlice);
    mailSlotMode = readDword(reg, "Mail Slot Mode", mailSlotMode);
    mailSlotTimeout = readDword(reg, "Mail Slot Timeout", mailSlotTimeout);
    closeWaitMs = readDword(reg, "CloseWaitMS", closeWaitMs);
    rebootCommand = readString(reg, "Reboot Command", rebootCommand);
}

void WriteServerWatchState(DWORD state) {
    CKcReg reg = configKey();
    reg.SetDword(nullptr, "Server Watch State", &state);
}

DWORD ReadShowMainWindow() {
    CKcReg reg = configKey();
    // Falls back to 0 when the value is absent.
    return readDword(reg, "Show Main Window", 0);
}

std::string ReadMailSlot() {
    CKcReg reg = configKey();
    return readString(reg, "Mail Slot", kDefaultMailSlot);
}

std::string ReadCmdLine() {
    CKcReg reg = configKey();
    // An empty fallback means no supervised command line.
    return readString(reg, "CmdLine", "");
}

void WriteCmdLine(const std::string& commandLine) {
    CKcReg reg = configKey();
    reg.SetString(nullptr, "CmdLine", commandLine.c_str());
}

}  // namespace gantrel
