#pragma once
// Whether a program's windows can be shown, asked before its application
// object exists: Qt ends a program at its start when its platform finds no
// display (a program run by a service, or over a remote login without a
// display), with no word the program could add. A platform named in
// QT_QPA_PLATFORM is the user's own choice and counts as reachable, as does
// a named Wayland display; otherwise the X display DISPLAY names must accept
// a connection.
//
// The connection that answered is kept until UiReleaseDisplayProbe, called
// once the application object (and with it the program's own connection)
// exists: an X server starts afresh when its last client leaves and refuses a
// connection made meanwhile, so on a display nobody else uses the probe's
// close would make the program's own connection fail ("could not connect to
// display").
//
// Threads: any; it touches no Qt object. Nothing throws.

#include "tavicore/ui/tavicore_ui_api.h"

TAVICORE_UI_API bool UiDisplayReachable();
TAVICORE_UI_API void UiReleaseDisplayProbe();
