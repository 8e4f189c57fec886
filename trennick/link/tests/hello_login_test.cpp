// The login of a hello's user record, checked against a station's users.

#include "trennick/link/hello_login.h"
#include "trennick/link/prot_list.h"
#include "trennick/link/testing/hello_login_record.h"

#include <gtest/gtest.h>

using namespace trennick;

TEST(HelloLogin, TheRecordsLoginIsCheckedAsTheUsersListChecksALogin) {
    // Only admin has an empty password; the other user's name and password hold non-ASCII letters,
    // so the cases reach case folding beyond ASCII.
    const KnownUser users[] = {{"admin", ""}, {"Jürgen Öz", "Gare „Nord“ – Café"}};
    struct Case {
        const char* name;
        const char* password;
        WORD refusal;
    };
    // Names match without regard to case, as "JÜRGEN ÖZ" shows, while passwords must match
    // exactly; a name that is only the start of a user's, or an empty one, is a wrong user.
    const Case cases[] = {
        {"Jürgen Öz", "Gare „Nord“ – Café", 0},
        {"JÜRGEN ÖZ", "Gare „Nord“ – Café", 0},
        {"admin", "", 0},
        {"Jürgen Öz", "gare „nord“ – café", ID_DSVD_WRONGPWD},
        {"Jürgen Öz", "", ID_DSVD_WRONGPWD},
        {"admin", "Gare „Nord“ – Café", ID_DSVD_WRONGPWD},
        {"Jürgen", "Gare „Nord“ – Café", ID_DSVD_WRONGUSER},
        {"", "", ID_DSVD_WRONGUSER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / " + c.password);
        // A fresh zeroed block for each case keeps no bytes of the previous record.
        StationInfoBlock block{};
        WriteHelloLogin(block.userRecord, c.name, c.password);
        EXPECT_EQ(HelloLoginRefusal(block.userRecord, users), c.refusal);
    }
    // A record nobody filled in names nobody.
    const BYTE empty[kUserRecordBytes] = {};
    EXPECT_EQ(HelloLoginRefusal(empty, users), ID_DSVD_WRONGUSER);
}
