#pragma once
// The program's common help handler: a dialog's or window's Help (its F1 key,
// a Help button or item) opens the program's help document at the window's
// topic through the one handler the application sets. Without a handler
// (a library used on its own) asking for help does nothing.
//
// Thread: the user-interface thread.

#include "tavicore/ui/tavicore_ui_api.h"

#include <functional>
#include <string_view>

class QWidget;

// The topics of the help document: the anchors of the windows' parts.
namespace help_topic {
inline constexpr char kMainWindow[] = "main-window";
inline constexpr char kRemoteWindow[] = "remote-window";
inline constexpr char kCameraSequence[] = "camera-sequence";
inline constexpr char kPtzPanel[] = "ptz-panel";
inline constexpr char kTransfers[] = "transfers";
inline constexpr char kLinkStatistics[] = "link-statistics";
inline constexpr char kChat[] = "chat";
inline constexpr char kAddressBook[] = "address-book";
inline constexpr char kSiteBook[] = "site-book";
inline constexpr char kEventExplorer[] = "event-explorer";
inline constexpr char kPlayer[] = "player";
inline constexpr char kOptions[] = "options";
inline constexpr char kSetupWizard[] = "setup-wizard";
inline constexpr char kMessages[] = "messages";
}  // namespace help_topic

using UiHelpHandler = std::function<void(std::string_view topic)>;

// Sets (or, empty, clears) what opens the help.
TAVICORE_UI_API void UiSetHelpHandler(UiHelpHandler handler);
// Opens the help at `topic` through the handler; false without one.
TAVICORE_UI_API bool UiOpenHelp(std::string_view topic);
// F1 anywhere in `window` opens the help at `topic` (the pointer must outlive
// the window: one of the topics above).
TAVICORE_UI_API void UiGiveHelp(QWidget* window, const char* topic);
