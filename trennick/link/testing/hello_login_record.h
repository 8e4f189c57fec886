#pragma once
// A hello's user record holding a login, as a caller sends it.

#include "tavicore/users_manager.h"
#include "trennick/link/hello_login.h"
#include "trennick/link/station_info.h"

#include <cstring>
#include <string_view>

namespace trennick {

inline void WriteHelloLogin(BYTE (&userRecord)[kUserRecordBytes], std::string_view name, std::string_view password) {
    _tag_user user{};
    static_assert(sizeof user == kUserRecordBytes);
    SetUserText(user.name, name);
    SetUserText(user.password, password);
    UserRecord record{};
    std::memcpy(record.data(), &user, record.size());
    ScrambleHelloLogin(record, [](std::string_view plain) { return CUsersManager::Encrypt(plain); });
    std::memcpy(userRecord, record.data(), record.size());
}

}  // namespace trennick
