/*
 * Reads the audio file settings from the Audio registry key, and each value falls back to its
 * default when it is missing. The file name falls back to test_1.aud in the home folder.
 */
#include "parlotun/wizard_settings.h"

#include "common/kc_reg.h"
#include "platform/folders.h"

namespace parlotun {

WizardSettings WizardSettings::Read() {
    WizardSettings settings;
    CKcReg reg("Quennel", "Corvasta", "1.000.0", "Audio");
    reg.GetDwordDefault(nullptr, "ReadDataFromFile", &settings.readDataFromFile);
    reg.GetDwordDefault(nullptr, "WriteDataToFile", &settings.writeDataToFile);
    char name[CKcReg::kTextBytes] = {};
    const std::string fallback = (platform::homeFolder() / "test_1.aud").string();
    // Copies at most one byte less than the buffer, so the zero-filled name stays terminated and a
    // longer path is cut short.
    fallback.copy(name, sizeof name - 1);
    DWORD size = sizeof name;
    reg.GetStringDefault(nullptr, "FileName", name, &size);
    settings.fileName = name;
    return settings;
}

}  // namespace parlotun
