/*
 * Holds the program's texts in a table keyed by resource id and shows them in message boxes. Ids 1
 * to 7 and 8 to 14 are the choice lists for echo cancellation and automatic gain; the rest are
 * captions and error texts. Both boxes take their caption from the table and show the stop icon
 * over the application's active window.
 */
#include "parlotun/parlotun_strings.h"

#include "tavicore/ui/ui_window.h"

#include <QApplication>
#include <map>

namespace parlotun {

std::string LoadString(UINT id) {
    // A function static, built once on the first call; the language makes that first build
    // thread-safe, so lookups work from any thread.
    static const std::map<UINT, const char*> kStrings = {
        {1, "Off"},
        {2, "20ms Span, 160ms Delay Line"},
        {3, "40ms Span, 320ms Delay Line"},
        {4, "60ms Span, 480ms Delay Line"},
        {5, "80ms Span, 640ms Delay Line"},
        {6, "100ms Span, 800ms Delay Line"},
        {7, "150ms Span, 1200ms Delay Line"},
        {8, "Off"},
        {9, "When at least 1 input is selected"},
        {10, "When at least 2 inputs are selected"},
        {11, "When at least 3 inputs are selected"},
        {12, "When at least 4 inputs are selected"},
        {13, "When at least 5 inputs are selected"},
        {14, "When all 6 inputs are selected"},
        {kStrWarningCaption, "Ambrel Wizard Error"},
        {kStrFatalCaption, "Ambrel Wizard, FATAL Error"},
        {kStrNoCom, "Unable to initialize COM interface"},
        {kStrNoControl, "Unable to access dialog control"},
        {kStrNoThread, "Failed to create system thread object"},
        {kStrNoEvent, "Failed to create system event object"},
        {kStrNoMemory, "Failed to allocate memory"},
        {kStrNoRecording, "Unable to initiate audio recording"},
        {kStrNoPlayback, "Unable to initiate audio playback"},
        {kStrNoCaptureDriver, "Unable to initialize video capture driver"},
        {kStrNoHardware,
         "Unable to detect the Ambrel hardware. Please exit the program and carefully check your installation!"},
        {kStrNoShortcut, "Failed to create a desktop shortcut"},
        {kStrShortcutName, "Ambrel Parlotun"},
        {kStrProgramFile, "parlotun"},
    };
    auto found = kStrings.find(id);
    // An id missing from the table, for example 29, gives an empty string and no error.
    return found != kStrings.end() ? found->second : "";
}

void WarningBox(UINT textId) {
    // Differs from FatalBoxText only in its caption and in looking up its text by id.
    UiMessageBox(QApplication::activeWindow(), LoadString(textId), LoadString(kStrWarningCaption), MB_ICONSTOP);
}

void FatalBox(UINT textId) { FatalBoxText(LoadString(textId)); }

void FatalBoxText(const std::string& text) {
    UiMessageBox(QApplication::activeWindow(), text, LoadString(kStrFatalCaption), MB_ICONSTOP);
}

}  // namespace parlotun
