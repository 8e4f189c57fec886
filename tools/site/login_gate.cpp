#include "tools/site/login_gate.h"

#include "tavicore/users_manager.h"
#include "trennick/link/prot_list.h"
#include "trennick/link/station_info.h"

#include <algorithm>
#include <string_view>

namespace site {

using namespace trennick;

std::uint32_t LoginGate::HoldFor(const std::string& address) const {
    const int refusals = Refusals(address);
    if (refusals == 0) return 0;
    std::uint64_t hold = kFirstHoldMs;
    for (int n = 1; n < refusals && hold < kLongestHoldMs; ++n) hold *= 2;
    return std::uint32_t(std::min<std::uint64_t>(hold, kLongestHoldMs));
}

int LoginGate::Refusals(const std::string& address) const {
    const auto found = m_refusals.find(address);
    return found == m_refusals.end() ? 0 : found->second;
}

void LoginGate::Refused(const std::string& address) {
    int& count = m_refusals[address];
    count = std::min(count + 1, 1000);
}

void LoginGate::Accepted(const std::string& address) { m_refusals.erase(address); }

WORD LoginRefusal(const BYTE* userRecord, const std::string& user, const std::string& password) {
    // A field holds the scrambled text (random start, random bits behind
    // its end) and zeros behind it: its text is what the bytes up to the
    // last non-zero one say (one more when the text's own last byte is 0).
    // The texts compare as the users manager compares a login with the user
    // it keeps: the name without regard to the case of any letter, both on
    // their first bytes as a record takes them, a text kept in 8 bits read by
    // its letters.
    auto matches = [&](DWORD offset, const std::string& expected, bool (*same)(std::string_view, std::string_view)) {
        const char* f = reinterpret_cast<const char*>(userRecord + offset);
        std::size_t used = kUserTextFieldBytes;
        while (used > 0 && f[used - 1] == 0) --used;
        for (std::size_t n = used; n <= std::min<std::size_t>(used + 1, kUserTextFieldBytes); ++n) {
            if (n > 0 && same(CUsersManager::Decrypt(std::string_view(f, n)), expected)) return true;
        }
        return expected.empty() && used == 0;
    };
    if (!matches(kUserNameOffset, user, SameUserName)) return ID_DSVD_WRONGUSER;
    if (!matches(kUserPasswordOffset, password, SameUserPassword)) return ID_DSVD_WRONGPWD;
    return 0;
}

}  // namespace site
