#include "trennick/link/hello_login.h"

#include "common/fixed_text.h"
#include "tavicore/users_manager.h"
#include "trennick/link/prot_list.h"
#include "trennick/link/station_info.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace trennick {

namespace {

// The texts a scrambled field may hold. A field holds the scrambled text
// (random start, random bits behind its end) and zeros behind it: its text is
// what the bytes up to the last non-zero one say, or one byte more when the
// text's own last byte is 0. An empty field is the empty text.
std::vector<std::string> fieldTexts(const BYTE* userRecord, DWORD offset) {
    const char* field = reinterpret_cast<const char*>(userRecord + offset);
    std::size_t used = kUserTextFieldBytes;
    while (used > 0 && field[used - 1] == 0) --used;
    if (used == 0) return {std::string()};
    std::vector<std::string> texts;
    for (std::size_t n = used; n <= std::min<std::size_t>(used + 1, kUserTextFieldBytes); ++n) {
        texts.push_back(CUsersManager::Decrypt(std::string_view(field, n)));
    }
    return texts;
}

bool anyIs(const std::vector<std::string>& texts, const std::string& expected,
           bool (*same)(std::string_view, std::string_view)) {
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return same(t, expected); });
}

}  // namespace

void ScrambleHelloLogin(UserRecord& record, const std::function<std::string(std::string_view)>& scramble) {
    auto scrambleField = [&](DWORD offset, DWORD lengthOffset) {
        char* field = reinterpret_cast<char*>(record.data() + offset);
        const std::string plain = fixed_text::Read(field, kUserTextFieldBytes);
        const std::string scrambled = scramble(plain);
        const WORD length = static_cast<WORD>(std::min<std::size_t>(scrambled.size(), kUserTextFieldBytes));
        std::memset(field, 0, kUserTextFieldBytes);
        std::memcpy(field, scrambled.data(), length);
        std::memcpy(record.data() + lengthOffset, &length, sizeof length);
    };
    scrambleField(kUserNameOffset, kUserNameLengthOffset);
    scrambleField(kUserPasswordOffset, kUserPasswordLengthOffset);
}

WORD HelloLoginRefusal(const BYTE* userRecord, std::span<const KnownUser> users) {
    if (userRecord == nullptr) return ID_DSVD_WRONGUSER;
    const std::vector<std::string> names = fieldTexts(userRecord, kUserNameOffset);
    const auto user = std::find_if(users.begin(), users.end(),
                                   [&](const KnownUser& u) { return anyIs(names, u.name, SameUserName); });
    if (user == users.end()) return ID_DSVD_WRONGUSER;
    if (!anyIs(fieldTexts(userRecord, kUserPasswordOffset), user->password, SameUserPassword)) return ID_DSVD_WRONGPWD;
    return 0;
}

}  // namespace trennick
