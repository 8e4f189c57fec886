#pragma once
// Steps the X tests' programs share: the main window's stored place they
// start from, and their wait for the call that shows them on the screen.

#include "tavicore/db_lumo.h"
#include "tavicore/tavicore_globals.h"
#include "tavicore/ui/testing/x_display.h"
#include "trennick/app/main_frame.h"
#include "trennick/app/testing/app_test_support.h"
#include "trennick/station/frame_settings.h"

#include <chrono>
#include <memory>
#include <sstream>
#include <string>

namespace apptest {

// Stores the instance's main window frame at `place` ("x y", as a test hands
// it to its program), not expanded, as it first opens; false when it cannot
// be stored.
inline bool storeMainWindowPlace(const std::string& instance, const std::string& place) {
    gcsVlmInsID = "\\Velmoor" + instance;
    trennick::CFrameSettings settings;
    settings.ReadScreenSettings(trennick::kCaptionHeight, trennick::kMenuHeight, trennick::kFrameHeight);
    std::istringstream(place) >> settings.screen.x >> settings.screen.y;
    settings.screen.expanded = 0;
    return settings.WriteScreenSettings();
}

// Pumps until the main window is on the screen on a call to a site whose
// profile (one adapter) the program holds; false when that took 90 s.
inline bool shownOnCall(trennick::CMainFrame* frame) {
    auto profile = std::make_unique<tagHWProfile>();
    return pumpUntil(
        [&] {
            return frame->PostCreateDone() && uitest::shownOnScreen(frame) && frame->Connection()->IsConnected() &&
                   frame->RemoteDB()->GetHWProfiles(profile.get(), 0) != 0 && profile->adaptersNumber == 1;
        },
        std::chrono::seconds(90));
}

}  // namespace apptest
