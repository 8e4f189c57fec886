#pragma once
// Folders named in the settings, for the home the program runs in. The
// settings live in the home ($VELMOOR_HOME) with the folders they name, so a
// home copied or moved elsewhere (a backup restored, an instance made from a
// template) brings settings that name the folders of the home it came from:
// every program reads such a folder as the same folder of its own home, and
// writes that back. A folder the user chose outside the home stays as it is.
//
// A named folder belongs to an earlier home when it lies in a program
// folder ("<old home>/program/...") whose home is gone (moved) or still
// holds a settings store (copied). Thread-safe (no state).

#include <string>
#include <string_view>

namespace home_path {

// The folder `stored` names, in the home in use: a folder of an earlier home
// moved into this one, any other as it is.
std::string Rebased(std::string_view stored);

}  // namespace home_path
