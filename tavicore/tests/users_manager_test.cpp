/*
 * Tests for CUsersManager, which keeps the list of program users in a scrambled users file and
 * runs the login. The helpers build fixed-width _tag_user records. saveUsers writes a file through
 * a manager, and the tests then load it back through new managers. ScriptedUi stands in for the
 * login, warning and stop dialogs: it plays back the users it is given and then cancels. The tests
 * cover scrambling, the round trip of the file and its order, leftover temporary files, file
 * sizes, refused files, name and password limits, duplicates, login flows and rights. Two child
 * processes cover concurrent saves, and a traced child covers durability and file mode.
 */
#include "tavicore/users_manager.h"

#include "common/ansi_text.h"
#include "platform/folders.h"
#include "platform/named_lock.h"
#include "platform/testing/child_process.h"
#include "platform/testing/system_calls.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The folder is created on every call, so a manager built from this path finds it even when the
// file does not exist yet.
std::string usersFolder() {
    fs::path folder = platform::homeFolder() / "users";
    fs::create_directories(folder);
    return folder.string();
}

fs::path usersFile() { return fs::path(usersFolder()) / kUsersFileName; }

// The record is zeroed first, and at most size − 1 bytes are copied, so each field stays
// NUL-terminated and longer text is cut.
_tag_user makeUser(const char* name, const char* password, DWORD rights) {
    _tag_user u{};
    std::strncpy(u.name, name, sizeof u.name - 1);
    std::strncpy(u.password, password, sizeof u.password - 1);
    u.rights = rights;
    return u;
}

std::vector<std::string> namesOf(CUsersManager& m) {
    std::vector<std::string> names;
    _tag_user u{};
    // ReadFirstUser and ReadNextUser return 1 while a user is produced. Any other value ends the
    // walk, so an empty list gives no names.
    for (int r = m.ReadFirstUser(&u); r == 1; r = m.ReadNextUser(&u)) {
        names.emplace_back(u.name);
    }
    return names;
}

std::vector<char> readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeBytes(const fs::path& path, const std::vector<char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Writes a users file with the given users through a manager.
void saveUsers(const std::vector<_tag_user>& users) {
    CUsersManager m(usersFolder().c_str(), "software\\Quennel\\Velmoor\\1.000.0");
    m.Load();  // builds the path; the file may not exist yet
    m.DiscardUserList();
    // Users are added from last to first. An ASSERT failure, such as a duplicate name, returns
    // from this helper only, and the calling test is still marked failed.
    for (auto it = users.rbegin(); it != users.rend(); ++it) {
        ASSERT_EQ(m.AddUser(&*it), USER_OK);
    }
    ASSERT_EQ(m.Save(), USER_OK);
}

// The dialogs of a login, scripted.
class ScriptedUi : public CUsersManagerUi {
public:
    std::vector<_tag_user> typed;  // one entry per login dialog shown; then cancel
    std::size_t shown = 0;
    int warnings = 0;
    std::vector<UINT> stopMessages;

    // Each call hands back the next scripted user and returns 1. Once the list runs out, it
    // returns 2 (cancel). shown counts every dialog, including the cancelled ones.
    int RunLoginDialog(_tag_user* out, const char*) override {
        if (shown >= typed.size()) {
            ++shown;
            return 2;  // cancelled
        }
        *out = typed[shown++];
        return 1;
    }
    void RunDefaultPasswordWarning() override { ++warnings; }
    void ShowStopMessage(UINT id) override { stopMessages.push_back(id); }
    int RunUsersDialog(CUsersManager&) override { return 1; }
};

}  // namespace

TEST(UsersScrambling, RoundTripsAndDiffersEachTime) {
    const std::string k29(29, '\x80');  // the most zero bits a text can have
    const std::string texts[] = {"", "a", "admin", "Pass Word 123", k29, std::string(200, 'x')};
    for (const auto& text : texts) {
        SCOPED_TRACE(text.size());
        std::string first = CUsersManager::Encrypt(text);
        EXPECT_EQ(CUsersManager::Decrypt(first), text);
        if (!text.empty()) {
            bool differs = false;
            // Up to eight more scramblings are tried, because a single fresh scramble could by
            // chance give the same bytes.
            for (int i = 0; i < 8 && !differs; ++i) {
                differs = CUsersManager::Encrypt(text) != first;
            }
            EXPECT_TRUE(differs);
        }
    }
    EXPECT_EQ(CUsersManager::Decrypt(""), "");
}

TEST(UsersFile, LoadSaveLoadReversesOrderAndKeepsEveryField) {
    _tag_user a = makeUser("admin", "", 1);
    _tag_user b = makeUser("Bob", "Secret", 2);
    b.lastLogin = 123456;
    // Filling the unused bytes shows that the load and save pass carries fields the manager itself
    // does not use.
    std::memset(b.unused, 0xA5, sizeof b.unused);
    _tag_user c = makeUser("carol", "pw", 4);
    saveUsers({a, b, c});
    const auto firstBytes = readBytes(usersFile());
    EXPECT_EQ(firstBytes.size(), kUsersFileMinBytes);

    CUsersManager m(usersFolder().c_str(), "software\\Quennel\\Velmoor\\1.000.0");
    ASSERT_EQ(m.Load(), USER_OK);
    EXPECT_EQ(namesOf(m), (std::vector<std::string>{"carol", "Bob", "admin"}));
    _tag_user got{};
    // "BOB" finds "Bob": name lookups ignore case.
    ASSERT_EQ(m.GetUser("BOB", &got), USER_OK);
    EXPECT_STREQ(got.password, "Secret");
    EXPECT_EQ(+got.rights, 2u);
    EXPECT_EQ(+got.lastLogin, 123456u);
    EXPECT_EQ(+got.unused[15], 0xA5);

    ASSERT_EQ(m.Save(), USER_OK);
    EXPECT_NE(readBytes(usersFile()), firstBytes);  // scrambled afresh each save
    ASSERT_EQ(m.Load(), USER_OK);
    // After this second load the order is reversed again, compared with the first load.
    EXPECT_EQ(namesOf(m), (std::vector<std::string>{"admin", "Bob", "carol"}));
    // No temporary file is left beside the users file.
    int files = 0;
    // Only the users file may remain in the folder. Any temporary file from Save would raise the
    // count.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(usersFolder())) {
        ++files;
    }
    EXPECT_EQ(files, 1);
}

// A save killed before its rename leaves its temporary file beside the users
// file: the next load clears it, and only such files.
TEST(UsersFile, LoadClearsWhatAKilledSaveLeft) {
    saveUsers({makeUser("admin", "", 1)});
    const std::string base = std::string(kUsersFileName) + ".";
    // The names removed here are the users file's name, a dot and exactly six letters or digits.
    // The kept names differ by length, by a '-', by having no dot or by a different base name.
    const std::vector<std::string> leftovers = {base + "a1B2c3", base + "ZZZZZZ", base + "000000"};
    const std::vector<std::string> kept = {base + "a1B2c",  base + "a1B2c34", base + "a1-2c3", base + "bak",
                                           std::string("XMRTPC32.DLL.a1B2c3"), std::string(kUsersFileName) + "a1B2c3"};
    for (const auto& name : leftovers) writeBytes(fs::path(usersFolder()) / name, {'x'});
    for (const auto& name : kept) writeBytes(fs::path(usersFolder()) / name, {'k'});
    fs::create_directories(fs::path(usersFolder()) / (base + "Folder"));
    // The directory and the symlink match the leftover pattern, yet must survive, so only regular
    // files are cleared.
    fs::create_symlink(usersFile(), fs::path(usersFolder()) / (base + "link00"));

    CUsersManager m(usersFolder().c_str(), "software\\Quennel\\Velmoor\\1.000.0");
    ASSERT_EQ(m.Load(), USER_OK);
    for (const auto& name : leftovers) EXPECT_FALSE(fs::exists(fs::path(usersFolder()) / name)) << name;
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(fs::path(usersFolder()) / name)) << name;
    EXPECT_TRUE(fs::is_directory(fs::path(usersFolder()) / (base + "Folder")));
    EXPECT_TRUE(fs::is_symlink(fs::path(usersFolder()) / (base + "link00")));
    EXPECT_EQ(m.GetUserCount(), 1);
}

TEST(UsersFile, SizeIsAtLeastTheRandomFillAndGrowsByRecord) {
    struct Case { int users; std::size_t bytes; };
    // Up to 58 users, the file stays at 12340 bytes. Beyond that, the sizes match 116 + 208 ×
    // users, for example 116 + 208 × 59 = 12388 and 116 + 208 × 60 = 12596.
    constexpr Case kCases[] = {{1, 12340}, {58, 12340}, {59, 12388}, {60, 12596}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.users);
        std::vector<_tag_user> users;
        for (int i = 0; i < c.users; ++i) {
            users.push_back(makeUser(("user" + std::to_string(i)).c_str(), "p", 4));
        }
        saveUsers(users);
        EXPECT_EQ(fs::file_size(usersFile()), c.bytes);
        CUsersManager m(usersFolder().c_str(), "");
        ASSERT_EQ(m.Load(), USER_OK);
        EXPECT_EQ(m.GetUserCount(), c.users);
    }
}

TEST(UsersFile, BadFilesAreRefusedWholeAndReleaseTheMutex) {
    saveUsers({makeUser("admin", "", 1), makeUser("bob", "pw", 2)});
    const auto good = readBytes(usersFile());
    struct Case { const char* what; std::size_t offset; std::vector<char> bytes; std::size_t cutTo; };
    const Case kCases[] = {
        {"version 2", 4, {2, 0}, 0},
        {"tag", 12, {'M', 'X', 'P', 'X'}, 0},
        {"magic", 0, {0x4D, 0x5A, 0x1A, 0x05}, 0},
        {"count beyond the file", 6, {0x00, 0x01}, 0},
        {"file cut in the head", 0, {}, 60},
        {"file cut in the records", 0, {}, 116 + 208 + 100},
        {"name length past its field", 116 + 180, {91, 0}, 0},
        {"password length past its field", 116 + 208 + 182, {0x7F, 0x7F}, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        auto bytes = good;
        // Each case overwrites bytes at its offset in a copy of the good file, or cuts the copy to
        // cutTo bytes when cutTo is not 0.
        std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + static_cast<long>(c.offset));
        if (c.cutTo != 0) {
            bytes.resize(c.cutTo);
        }
        writeBytes(usersFile(), bytes);
        {
            CUsersManager m(usersFolder().c_str(), "");
            // A refused file leaves the list wholly empty: no count and no first user, with no
            // partial list loaded from the good part.
            EXPECT_EQ(m.Load(), E_USER_BADFILE);
            EXPECT_EQ(m.GetUserCount(), 0);
            _tag_user u{};
            EXPECT_EQ(m.ReadFirstUser(&u), 0);
            // Another thread can take the mutex: Load let it go.
            bool free = false;
            // The check runs in another thread and opens the mutex by name, the way another
            // process would, to find whether Load still holds it.
            std::thread([&] {
                platform::NamedMutex other("VlmUsrMgrMutex");
                free = other.tryLock();
                if (free) {
                    other.release();
                }
            }).join();
            EXPECT_TRUE(free);
        }
        // The destructor saved nothing over the refused file.
        EXPECT_EQ(readBytes(usersFile()), bytes);
    }
    // Bytes 8 to 11 are not checked.
    auto stamped = good;
    // Changing byte 8 must not make Load refuse the file.
    stamped[8] = 0;
    writeBytes(usersFile(), stamped);
    CUsersManager m(usersFolder().c_str(), "");
    EXPECT_EQ(m.Load(), USER_OK);
    EXPECT_EQ(m.GetUserCount(), 2);
}

TEST(UsersFile, MissingFileIsMinusFive) {
    CUsersManager m(usersFolder().c_str(), "");
    EXPECT_EQ(m.Load(), E_USER_NOFILE);
    EXPECT_EQ(m.GetUserCount(), 0);
    // The path is built even when the file is missing.
    EXPECT_EQ(m.filePath(), usersFile().string());
}

TEST(UsersList, NamesAndPasswordsAreCutTo29AndComparedSo) {
    CUsersManager m(usersFolder().c_str(), "");
    const std::string longName(40, 'n');
    // The password's first 29 characters are kept, and "TAIL" falls beyond them.
    const std::string longPassword = std::string(29, 'p') + "TAIL";
    _tag_user u = makeUser(longName.c_str(), longPassword.c_str(), 2);
    ASSERT_EQ(m.AddUser(&u), USER_OK);
    _tag_user got{};
    ASSERT_EQ(m.GetUser(longName.c_str(), &got), USER_OK);
    EXPECT_EQ(std::string(got.name), std::string(29, 'n'));
    EXPECT_EQ(std::string(got.password), std::string(29, 'p'));

    struct Case { std::string name, password; int result; };
    const Case kCases[] = {
        {longName, longPassword, USER_OK},
        {longName, std::string(29, 'p') + "OTHER", USER_OK},  // beyond 29 never counts
        {std::string(29, 'N'), std::string(29, 'p'), USER_OK},  // names ignore case
        {longName, std::string(29, 'P'), E_USER_WRONGPASSWORD},  // passwords do not
        {longName, std::string(28, 'p'), E_USER_WRONGPASSWORD},
        {"nobody", "x", E_USER_NOTFOUND},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name + "/" + c.password);
        _tag_user typed = makeUser(c.name.c_str(), c.password.c_str(), 0);
        // Cases in order: the original password, a password that differs only past 29 characters,
        // the name in capitals, the password in capitals, 28 characters, and an unknown name.
        EXPECT_EQ(m.ValidateUser(&typed), c.result);
    }

    // PutUser cuts too, and the cut survives a save and load.
    _tag_user put = makeUser(longName.c_str(), (std::string(60, 'q')).c_str(), 2);
    ASSERT_EQ(m.PutUser(longName.c_str(), &put), USER_OK);
    // Load's result is not checked. The AddUser after it must succeed for Save to write the cut
    // password.
    m.Load();
    ASSERT_EQ(m.AddUser(&put), USER_OK);
    ASSERT_EQ(m.Save(), USER_OK);
    CUsersManager again(usersFolder().c_str(), "");
    ASSERT_EQ(again.Load(), USER_OK);
    ASSERT_EQ(again.GetUser(longName.c_str(), &got), USER_OK);
    EXPECT_EQ(std::string(got.password), std::string(29, 'q'));
}

TEST(UsersList, UniqueNamesAndAdminCannotBeRemoved) {
    saveUsers({makeUser("Admin", "", 1), makeUser("bob", "x", 2)});
    CUsersManager m(usersFolder().c_str(), "");
    ASSERT_EQ(m.Load(), USER_OK);
    _tag_user dup = makeUser("BOB", "y", 4);
    // "BOB" clashes with the stored "bob" because names ignore case.
    EXPECT_EQ(m.AddUser(&dup), E_USER_EXISTS);
    for (const char* name : {"admin", "ADMIN", "aDmIn"}) {
        EXPECT_EQ(m.RemoveUser(name), E_USER_REFUSED);
    }
    EXPECT_EQ(m.RemoveUser("nobody"), E_USER_NOTFOUND);
    // RemoveUser writes the file at once. The second manager below reads it without any explicit
    // Save.
    EXPECT_EQ(m.RemoveUser("BoB"), USER_OK);
    // Removing saves at once.
    CUsersManager other(usersFolder().c_str(), "");
    ASSERT_EQ(other.Load(), USER_OK);
    EXPECT_EQ(namesOf(other), (std::vector<std::string>{"Admin"}));
}

TEST(UsersLogin, SilentAdminWhenNoUserHasAPassword) {
    saveUsers({makeUser("admin", "", 1), makeUser("bob", "", 4)});
    CUsersManager m(usersFolder().c_str(), "");
    ASSERT_EQ(m.Load(), USER_OK);
    ScriptedUi ui;
    m.SetUi(&ui);
    // No user has a password, so no dialog is shown, the warning runs once, and admin is logged
    // in.
    ASSERT_EQ(m.DoLoginDialog("caption"), USER_OK);
    EXPECT_EQ(+ui.shown, 0u);
    EXPECT_EQ(+ui.warnings, 1);
    _tag_user who{};
    ASSERT_EQ(m.GetLoginUser(&who), 1);
    EXPECT_STREQ(who.name, "admin");
    EXPECT_NE(+who.lastLogin, 0u);
    _tag_user stored{};
    m.GetUser("admin", &stored);
    EXPECT_EQ(+stored.lastLogin, who.lastLogin);  // stamped into the list
}

TEST(UsersLogin, SilentLoginWithoutAdminFails) {
    saveUsers({makeUser("bob", "", 4)});
    CUsersManager m(usersFolder().c_str(), "");
    ASSERT_EQ(m.Load(), USER_OK);
    ScriptedUi ui;
    m.SetUi(&ui);
    // Every password is empty but there is no admin, so the login is refused with the no-users
    // stop message.
    EXPECT_EQ(m.DoLoginDialog(nullptr), E_USER_REFUSED);
    EXPECT_EQ(ui.stopMessages, std::vector<UINT>{kStringNoUsers});
    EXPECT_EQ(m.IsUserLogin(), 0);
}

TEST(UsersLogin, EmptyListFailsWithTheStopMessage) {
    // No Load is made here, so the list is empty whatever file the folder holds.
    CUsersManager m(usersFolder().c_str(), "");
    ScriptedUi ui;
    m.SetUi(&ui);
    EXPECT_EQ(m.DoLoginDialog(nullptr), E_USER_REFUSED);
    EXPECT_EQ(ui.stopMessages, std::vector<UINT>{kStringNoUsers});
}

TEST(UsersLogin, DialogRepeatsUntilValidOrCancelled) {
    saveUsers({makeUser("admin", "root", 1), makeUser("bob", "pw", 2)});
    CUsersManager m(usersFolder().c_str(), "");
    ASSERT_EQ(m.Load(), USER_OK);
    ScriptedUi ui;
    // Tries in order: an unknown name, the right name with the password in the wrong case, then
    // "BOB" with "pw", which succeeds on the third dialog.
    ui.typed = {makeUser("nobody", "pw", 0), makeUser("bob", "PW", 0), makeUser("BOB", "pw", 0)};
    m.SetUi(&ui);
    ASSERT_EQ(m.DoLoginDialog("Login"), USER_OK);
    EXPECT_EQ(+ui.shown, 3u);
    _tag_user who{};
    ASSERT_EQ(m.GetLoginUser(&who), 1);
    // The logged-in name is the stored "bob", not the typed "BOB".
    EXPECT_STREQ(who.name, "bob");
    EXPECT_EQ(m.IsUserLogin(), 1);

    // A new login logs out first; cancelling leaves nobody logged in.
    ScriptedUi cancel;
    // The scripted UI has no users, so the first dialog is cancelled.
    m.SetUi(&cancel);
    EXPECT_EQ(m.DoLoginDialog("Login"), E_USER_REFUSED);
    EXPECT_EQ(m.IsUserLogin(), 0);
    EXPECT_EQ(m.GetLoginUser(&who), 0);
}

TEST(UsersLogin, RightsMeetRequirementsByLevel) {
    struct Case { DWORD rights; DWORD required; int result; };
    // Rights 1 meets every requirement listed, 2 meets 2 and 4, and 4 meets only 4. 4 fails 3 but
    // meets 6, 2 fails 0x101 but meets 0x102, and 8 fails 7.
    constexpr Case kCases[] = {
        {1, 1, 1}, {2, 1, 0}, {4, 1, 0},
        {1, 2, 1}, {2, 2, 1}, {4, 2, 0},
        {1, 4, 1}, {2, 4, 1}, {4, 4, 1},
        {4, 3, 0}, {4, 6, 1}, {2, 0x101, 0}, {2, 0x102, 1}, {8, 7, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.rights << " needs " << c.required);
        // Each case writes a one-user file afresh, so no state from an earlier case is carried
        // over.
        saveUsers({makeUser("admin", "pw", c.rights)});
        CUsersManager m(usersFolder().c_str(), "");
        ASSERT_EQ(m.Load(), USER_OK);
        EXPECT_EQ(m.AssertLoginUser(c.required, 0), 0);  // nobody logged in yet
        ScriptedUi ui;
        ui.typed = {makeUser("admin", "pw", 0)};
        m.SetUi(&ui);
        ASSERT_EQ(m.DoLoginDialog(nullptr), USER_OK);
        EXPECT_EQ(m.AssertLoginUser(c.required, 1), c.result);
    }
}

VELMOOR_TEST_CHILD(users_saver) {
    const std::string me = args.at(0);
    // Each round loads, adds "<letter><i>" and saves. A failed load returns 10 and a failed save
    // returns 11.
    for (int i = 0; i < 30; ++i) {
        CUsersManager m(usersFolder().c_str(), "");
        if (m.Load() != USER_OK) {
            return 10;
        }
        _tag_user u = makeUser((me + std::to_string(i)).c_str(), "pw", 4);
        m.AddUser(&u);
        if (m.Save() != USER_OK) {
            return 11;
        }
    }
    return 0;
}

TEST(UsersFile, TwoProcessesSavingAtOnceLeaveAValidFile) {
    saveUsers({makeUser("admin", "", 1)});
    auto first = velmoor::testing::ChildProcess::start("users_saver", {"a"});
    auto second = velmoor::testing::ChildProcess::start("users_saver", {"b"});
    EXPECT_EQ(first.wait(std::chrono::seconds(60)), 0);
    EXPECT_EQ(second.wait(std::chrono::seconds(60)), 0);
    CUsersManager m(usersFolder().c_str(), "");
    ASSERT_EQ(m.Load(), USER_OK);
    // Load and save exclude each other one by one, so one process may save over
    // the other's last addition; the file is whole and readable all the same.
    EXPECT_GE(m.GetUserCount(), 2);
    // The upper bound is admin plus 30 names from each child, 61 in all, and the lower bound is
    // admin plus one.
    EXPECT_LE(m.GetUserCount(), 61);
    _tag_user u{};
    EXPECT_EQ(m.GetUser("admin", &u), USER_OK);
    for (int r = m.ReadFirstUser(&u); r == 1; r = m.ReadNextUser(&u)) {
        const std::string name = u.name;
        // Child names are at most three characters, from "a0" up to "b29".
        EXPECT_TRUE(name == "admin" || ((name[0] == 'a' || name[0] == 'b') && name.size() <= 3))
            << name;
        EXPECT_STREQ(u.password, name == "admin" ? "" : "pw");
    }
}

// Adds a user to the users file once the parent traces it.
VELMOOR_TEST_CHILD(usersSaverUnderTrace) {
    CUsersManager m(usersFolder().c_str(), "");
    m.Load();  // builds the path; the file may not exist yet
    _tag_user u = makeUser("J\xC3\xBCrgen \xC3\x96z", "Gr\xC3\xBC\xC3\x9F" "e", 4);
    // The user is added before tracing starts, so only Save's system calls fall inside the traced
    // window.
    if (m.AddUser(&u) != USER_OK) return 11;
    // PTRACE_TRACEME followed by SIGSTOP stops the child until the parent is attached and
    // following it.
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) return velmoor::testing::kCannotBeTraced;
    ::raise(SIGSTOP);
    const int saved = m.Save();
    // Ends at once: the leak check at exit cannot run while traced.
    ::_exit(saved == USER_OK ? 0 : 12);
}

// A saved users file is on the disk before it takes its name, and its name
// before the save returns, so a power cut leaves the old list or the new one;
// it is readable by its owner alone whatever the umask or its mode before.
// The saver is a child process whose system calls are stopped and read.
TEST(UsersFile, ASaveIsOnTheDiskAndReadableByItsOwnerAlone) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the calls are read from x86-64 registers";
#else
    struct Case {
        const char* what;
        mode_t umask;
        fs::perms before;  // none: no users file before the save
    };
    const Case cases[] = {
        {"a first save, umask 000", 0, fs::perms::none},
        {"a file open to all, umask 022", 022, fs::perms::owner_read | fs::perms::owner_write |
                                                   fs::perms::group_read | fs::perms::others_read},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with no users file. The second case then gives the file a mode readable
        // by group and others.
        fs::remove(usersFile());
        if (c.before != fs::perms::none) {
            saveUsers({makeUser("admin", "", 1)});
            fs::permissions(usersFile(), c.before);
        }
        // The umask is set before the child starts, so the child inherits it. It is put back right
        // after the child's steps are read.
        const mode_t umaskBefore = ::umask(c.umask);
        std::vector<std::string> steps;
        velmoor::testing::followChildsDiskSteps("usersSaverUnderTrace", {}, steps);
        ::umask(umaskBefore);
        // The helper may skip the test or fail fatally. Either way, this case stops here without
        // reading further steps.
        if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
        const auto naming = velmoor::testing::namingIn(steps, usersFile().string());
        ASSERT_TRUE(naming.has_value()) << "the users file never took its name";
        EXPECT_TRUE(naming->onTheDiskBefore) << "the list was not on the disk when it took the name";
        EXPECT_TRUE(naming->nameOnTheDisk) << "the name was not on the disk when the save returned";
        // Whatever the umask (000 here) or the old mode (0644), the saved file must end with mode
        // 0600.
        EXPECT_EQ(fs::status(usersFile()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
        CUsersManager m(usersFolder().c_str(), "");
        ASSERT_EQ(m.Load(), USER_OK);
        _tag_user got{};
        ASSERT_EQ(m.GetUser("J\xC3\xBCrgen \xC3\x96z", &got), USER_OK);
        EXPECT_STREQ(got.password, "Gr\xC3\xBC\xC3\x9F" "e");
        EXPECT_EQ(std::distance(fs::directory_iterator(usersFolder()), fs::directory_iterator()), 1)
            << "a temporary file was left beside the users file";
    }
#endif
}

namespace {

// A name as the login dialog keeps it: 8-bit text (Latin-1).
std::string eightBit(const char* utf8) { return ansi_text::ToWindows1252(utf8); }

}  // namespace

// User names compare without regard to the case of any letter, whether the
// name was kept in UTF-8 or in the login dialog's 8-bit text; passwords still
// compare with regard to case.
TEST(UsersList, NamesMatchWithoutRegardToTheCaseOfAnyLetter) {
    struct Case {
        std::string stored, typed;
        bool same;
    };
    // Same means the typed name is taken for the stored user. "Jurgen" and "OLAF" differ by a
    // letter, not by case, so they are different names.
    const Case kCases[] = {
        {"Jürgen", "JÜRGEN", true},
        {"Élodie", "ÉLODIE", true},
        {eightBit("Jürgen"), eightBit("JÜRGEN"), true},
        {eightBit("Élodie"), "éLODIE", true},  // 8-bit kept, UTF-8 typed
        {"Øystein", eightBit("ØYSTEIN"), true},
        {"Jürgen", "Jurgen", false},
        {"Ölaf", "OLAF", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.stored + " / " + c.typed);
        saveUsers({makeUser("admin", "root", 1), makeUser(c.stored.c_str(), "Pw", 2)});
        CUsersManager m(usersFolder().c_str(), "");
        ASSERT_EQ(m.Load(), USER_OK);
        _tag_user twin = makeUser(c.typed.c_str(), "x", 2);
        // When the names differ, the twin is added with the password "x".
        EXPECT_EQ(m.AddUser(&twin), c.same ? E_USER_EXISTS : USER_OK);
        _tag_user got{};
        ASSERT_EQ(m.GetUser(c.typed.c_str(), &got), USER_OK);
        EXPECT_EQ(std::string(got.name), c.same ? c.stored : c.typed);
        _tag_user login = makeUser(c.typed.c_str(), "Pw", 0);
        // When the names differ, the typed name finds the twin, whose password is "x", so "Pw" is
        // refused.
        EXPECT_EQ(m.ValidateUser(&login), c.same ? USER_OK : E_USER_WRONGPASSWORD);
        _tag_user wrongCase = makeUser(c.typed.c_str(), "PW", 0);
        EXPECT_EQ(m.ValidateUser(&wrongCase), E_USER_WRONGPASSWORD);
    }
}
