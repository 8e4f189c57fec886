#pragma once
// Whether a program's windows can be shown, asked before its application
// object exists: Qt ends a program at its start when its platform finds no
// display (a program run by a service, or over a remote login without a
// display), with no word the program could add. A platform named in
// QT_QPA_PLATFORM is the user's own choice and counts as reachable, as does
// a named Wayland display; otherwise the X display DISPLAY names must accept
// a connection.
//
// Threads: any; it touches no Qt object. Nothing throws.

#include "tavicore/ui/tavicore_ui_api.h"

TAVICORE_UI_API bool UiDisplayReachable();
