#pragma once
// The string the main window shows when the site refused the login's user
// name ("<WrongUser>"): the lParam of kMsgLoginRefused, as
// kWrongPasswordStringId is for a refused password.

#include "platform/types.h"

namespace trennick {

inline constexpr LPARAM kWrongUserStringId = 61415;

}  // namespace trennick
