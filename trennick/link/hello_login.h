#pragma once
// The login a hello carries: the caller's user name and password, each
// scrambled in its field of the hello's user record (kUserRecordBytes),
// checked against the users a station keeps.

#include "platform/types.h"
#include "trennick/link/link_host.h"

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace trennick {

struct KnownUser {
    std::string name;
    std::string password;
};

// Makes a logged-in user's record (plain name and password) the record a
// hello carries, as the users file keeps it: the name and the password
// scrambled by `scramble`, each with the length of its scrambled text (a
// scrambled text may end in zero bytes, so the receiver needs them to read it
// back); the rights and the login time as they are.
void ScrambleHelloLogin(UserRecord& record, const std::function<std::string(std::string_view)>& scramble);

// ID_DSVD_WRONGUSER when no user has the record's name, ID_DSVD_WRONGPWD when
// the user of that name has another password, 0 when both match. Names and
// passwords compare as the users manager compares a login with its users.
WORD HelloLoginRefusal(const BYTE* userRecord, std::span<const KnownUser> users);

}  // namespace trennick
