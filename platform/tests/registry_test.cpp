/*
 * Tests a registry-shaped key and value store kept in a SQLite file, registry.db, in the home
 * folder. It is driven through the RegistryKey wrapper and through the Windows-shaped Reg*
 * functions. The early tests stay in one process and check value types and exact sizes, names that
 * match without regard to case but keep their first spelling, enumeration order, subtree deletion,
 * handles to deleted keys, separate roots, path rules and refused arguments. Later tests use child
 * roles started through ChildProcess, or a plain fork, to check what other processes and
 * connections see: concurrent writers, a killed writer, the write-ahead log size, recovery from a
 * damaged file, write and read batches, and walks by index while keys change. Tests that point
 * VELMOOR_HOME or XDG_DATA_HOME at another registry put the variable back before they end.
 */
#include "platform/registry.h"

#include "platform/folders.h"
#include "platform/testing/child_process.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace platform;

namespace {

// Base key path shared by most tests. Each test builds its own subkeys beneath it, such as
// "\\Shared", "\\Batch" or "\\Walk", so that different cases do not collide.
constexpr const char* kBase = "Software\\Quennel\\Velmoor\\1.000.0";

// Copies the characters of the text as raw bytes, with no terminator added. So bytesOf("one")
// gives three bytes, which is how the tests compare REG_SZ data that was written without a
// terminator.
std::vector<BYTE> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

// Creates the key or opens it if it already exists, with full access. A failure is recorded as a
// non-fatal expectation carrying the path, and the key is still returned, so the caller goes on
// with a key that may be empty.
RegistryKey createdKey(HKEY root, std::string_view path) {
    RegistryKey key;
    EXPECT_EQ(RegistryKey::create(root, path, KEY_ALL_ACCESS, key), ERROR_SUCCESS) << path;
    return key;
}

// One value to store and read back. `what` serves as both the value name and the trace label,
// `type` is the REG_* type, and `data` holds the exact bytes, which may be empty.
struct ValueCase {
    const char* what;
    DWORD type;
    std::vector<BYTE> data;
};

// Builds the cases for the round-trip test. They cover REG_SZ with and without a terminator, empty
// data, REG_DWORD, binary data with embedded zeros, a 5000-byte value and REG_NONE.
std::vector<ValueCase> valueCases() {
    std::vector<BYTE> big(5000);
    for (std::size_t i = 0; i < big.size(); ++i) {
        // Fills the large value with a pattern that wraps at 256. For example, i = 37 gives 259,
        // which is stored as 3, so a shifted or truncated copy is caught by the byte comparison.
        big[i] = static_cast<BYTE>(i * 7);
    }
    return {
        {"text without terminator", REG_SZ, bytesOf("abc")},
        {"text with terminator", REG_SZ, bytesOf(std::string_view("abc\0", 4))},
        {"empty text", REG_SZ, {}},
        {"only a terminator", REG_SZ, {0}},
        {"dword", REG_DWORD, {0x78, 0x56, 0x34, 0x12}},
        {"binary with zeros", REG_BINARY, {0, 1, 0, 2, 0}},
        {"empty binary", REG_BINARY, {}},
        {"large binary", REG_BINARY, big},
        {"untyped", REG_NONE, {9, 9}},
    };
}

}  // namespace

// For every case, a value must come back with the type it was written with and exactly the byte
// count it was written with. This holds whether the caller asks only for the size, gives exactly
// enough room, gives one byte too few, or reads the whole value.
TEST(Registry, ValuesKeepTypeAndExactSize) {
    RegistryKey key = createdKey(HKEY_CURRENT_USER, kBase);
    for (const auto& c : valueCases()) {
        SCOPED_TRACE(c.what);
        // The stored size is the data length, so it is 0 for the empty cases. All later size
        // checks compare against this value.
        DWORD size = static_cast<DWORD>(c.data.size());
        ASSERT_EQ(key.setValue(c.what, c.type, c.data.data(), size), ERROR_SUCCESS);

        // Null data: type and size only.
        DWORD type = 99;
        // Sentinels: type 99 is no REG_* type, so it must be overwritten, and reported starts at 0
        // so a query that fills in nothing shows up as a mismatch.
        DWORD reported = 0;
        ASSERT_EQ(key.queryValue(c.what, &type, nullptr, &reported), ERROR_SUCCESS);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(reported, size);

        // Exact room: the same bytes.
        std::vector<BYTE> out(size + 8, 0xEE);
        // Room equal to the stored size must succeed. The 8 extra 0xEE bytes in `out` let the test
        // check that nothing was written after the last data byte.
        reported = size;
        ASSERT_EQ(key.queryValue(c.what, &type, out.data(), &reported), ERROR_SUCCESS);
        EXPECT_EQ(reported, size);
        EXPECT_TRUE(std::equal(c.data.begin(), c.data.end(), out.begin()));
        EXPECT_EQ(out[size], 0xEE) << "wrote past the room it was given";

        // One byte short: ERROR_MORE_DATA, the needed size, the buffer untouched.
        if (size > 0) {
            std::fill(out.begin(), out.end(), 0xEE);
            reported = size - 1;
            type = 99;
            EXPECT_EQ(key.queryValue(c.what, &type, out.data(), &reported), ERROR_MORE_DATA);
            EXPECT_EQ(reported, size);
            EXPECT_EQ(type, c.type);
            // A query that fails with ERROR_MORE_DATA must still report the type and the needed
            // size. It must leave every byte of the caller's buffer unchanged.
            EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](BYTE b) { return b == 0xEE; }));
        }

        // readValue sizes its buffer from the stored value itself, so the whole data comes back
        // without the caller choosing a room.
        RegistryValue whole;
        ASSERT_EQ(key.readValue(c.what, whole), ERROR_SUCCESS);
        EXPECT_EQ(whole.type, c.type);
        EXPECT_EQ(whole.data, c.data);
    }
}

// A REG_SZ value stored without its terminator gets one appended only when the caller's room has
// space for it. Either way the reported size stays the stored 3 bytes.
TEST(Registry, TextWithoutTerminatorIsTerminatedOnlyWhenThereIsRoom) {
    RegistryKey key = createdKey(HKEY_CURRENT_USER, kBase);
    ASSERT_EQ(key.setValue("Name", REG_SZ, reinterpret_cast<const BYTE*>("abc"), 3), ERROR_SUCCESS);
    // The buffer is prefilled with 'x'. After the first query, room[3] must be the added
    // terminator for EXPECT_STREQ to see "abc".
    char room[8];
    std::memset(room, 'x', sizeof room);
    DWORD size = sizeof room;
    ASSERT_EQ(RegQueryValueEx(key.handle(), "Name", nullptr, nullptr,
                              reinterpret_cast<BYTE*>(room), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(size, 3u);
    EXPECT_STREQ(room, "abc");

    std::memset(room, 'x', sizeof room);
    // Room of exactly 3 holds the text but not a terminator. Byte 3 must keep its 'x', which gives
    // "abcx".
    size = 3;
    ASSERT_EQ(RegQueryValueEx(key.handle(), "Name", nullptr, nullptr,
                              reinterpret_cast<BYTE*>(room), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::string(room, 4), "abcx");
}

TEST(Registry, RewriteReplacesTypeAndSize) {
    RegistryKey key = createdKey(HKEY_CURRENT_USER, kBase);
    // "long text" is 9 characters, so 10 bytes includes the terminator. The rewrite as a 4-byte
    // REG_DWORD must leave no trace of that length or type.
    ASSERT_EQ(key.setValue("V", REG_SZ, reinterpret_cast<const BYTE*>("long text"), 10), ERROR_SUCCESS);
    DWORD number = 7;
    ASSERT_EQ(key.setValue("V", REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4), ERROR_SUCCESS);
    RegistryValue value;
    ASSERT_EQ(key.readValue("V", value), ERROR_SUCCESS);
    EXPECT_EQ(value.type, REG_DWORD);
    // 7 is expected as {7, 0, 0, 0}, the in-memory layout of a DWORD on a little-endian machine.
    EXPECT_EQ(value.data, (std::vector<BYTE>{7, 0, 0, 0}));
}

TEST(Registry, NamesAreCaseInsensitiveAndKeepTheirCase) {
    {
        RegistryKey key = createdKey(HKEY_CURRENT_USER, "Software\\Quennel\\Velmoor");
        ASSERT_EQ(key.setValue("LastAccess", REG_BINARY, bytesOf("1").data(), 1), ERROR_SUCCESS);
        // The second write uses the same name in other capitals. It must replace the first value,
        // not add a second one.
        ASSERT_EQ(key.setValue("LASTACCESS", REG_BINARY, bytesOf("2").data(), 1), ERROR_SUCCESS);
    }
    DWORD disposition = 0;
    RegistryKey again;
    // The path is reopened in different capitals, and the disposition proves it reached the
    // existing key rather than making a new one.
    ASSERT_EQ(RegistryKey::create(HKEY_CURRENT_USER, "SOFTWARE\\quennel\\VELMOOR", KEY_ALL_ACCESS,
                                  again, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    RegistryValue value;
    ASSERT_EQ(again.readValue("lastaccess", value), ERROR_SUCCESS);
    EXPECT_EQ(value.data, bytesOf("2"));

    std::string name;
    ASSERT_EQ(again.enumValue(0, name), ERROR_SUCCESS);
    // Enumeration returns the spelling first used when the value was created, not the "LASTACCESS"
    // spelling of the later write. Index 1 must be past the end, since only one value exists.
    EXPECT_EQ(name, "LastAccess");
    EXPECT_EQ(again.enumValue(1, name), ERROR_NO_MORE_ITEMS);

    RegistryKey software;
    ASSERT_EQ(RegistryKey::open(HKEY_CURRENT_USER, "software", KEY_READ, software), ERROR_SUCCESS);
    ASSERT_EQ(software.enumSubKey(0, name), ERROR_SUCCESS);
    // The subkey under "software" is reported with the capitals it was created with, as the
    // spelling of kBase gives it.
    EXPECT_EQ(name, "Quennel");
    RegistryKey root;
    // An empty path opens the root itself, and its first subkey keeps the "Software" spelling even
    // though the lookup above used lower case.
    ASSERT_EQ(RegistryKey::open(HKEY_CURRENT_USER, "", KEY_READ, root), ERROR_SUCCESS);
    ASSERT_EQ(root.enumSubKey(0, name), ERROR_SUCCESS);
    EXPECT_EQ(name, "Software");
}

// Subkeys are walked in order without regard to case, whatever order they were made in. Values are
// walked in the order they were first written.
TEST(Registry, EnumerationOrderIsStable) {
    RegistryKey key = createdKey(HKEY_CURRENT_USER, kBase);
    for (const char* sub : {"b", "A", "c", "B2", "a1"}) {
        RegistryKey child = createdKey(key.handle(), sub);
    }
    std::vector<std::string> keys;
    std::string name;
    for (DWORD i = 0; key.enumSubKey(i, name) == ERROR_SUCCESS; ++i) {
        keys.push_back(name);
    }
    // Compared without case, "A" < "a1" < "b" < "B2" < "c", while the creation order was b, A, c,
    // B2, a1.
    EXPECT_EQ(keys, (std::vector<std::string>{"A", "a1", "b", "B2", "c"}));

    // Values: in the order first written; a rewrite keeps the place.
    BYTE one = 1;
    // "ALPHA" rewrites "Alpha" in place. After "mid" is deleted, "last" is appended at the end, so
    // the expected order is zeta, Alpha, last.
    for (const char* v : {"zeta", "Alpha", "mid", "ALPHA"}) {
        ASSERT_EQ(key.setValue(v, REG_BINARY, &one, 1), ERROR_SUCCESS);
    }
    ASSERT_EQ(key.deleteValue("mid"), ERROR_SUCCESS);
    ASSERT_EQ(key.setValue("last", REG_BINARY, &one, 1), ERROR_SUCCESS);
    std::vector<std::string> values;
    for (DWORD i = 0; key.enumValue(i, name) == ERROR_SUCCESS; ++i) {
        values.push_back(name);
    }
    EXPECT_EQ(values, (std::vector<std::string>{"zeta", "Alpha", "last"}));
}

// Uses the raw Reg* calls with their Windows conventions: too small a name buffer yields
// ERROR_MORE_DATA with the needed room including the terminator, while success reports the length
// without it.
TEST(Registry, WindowsShapedEnumerationReportsRoomNeeded) {
    HKEY key = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, kBase, 0, nullptr, REG_OPTION_NON_VOLATILE,
                             KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    HKEY child = 0;
    ASSERT_EQ(RegCreateKeyEx(key, "Adapters", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child,
                             nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegCloseKey(child), ERROR_SUCCESS);
    DWORD number = 42;
    ASSERT_EQ(RegSetValueEx(key, "Count", 0, REG_DWORD, reinterpret_cast<BYTE*>(&number), 4),
              ERROR_SUCCESS);

    char name[16];
    DWORD room = 8;  // "Adapters" needs 9 with its terminator
    EXPECT_EQ(RegEnumKeyEx(key, 0, name, &room, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    EXPECT_EQ(room, 9u);
    // {1, 1} is a sentinel time. Passing it asks the enumeration to fill in the key's last-write
    // time as well as its name.
    FILETIME written{1, 1};
    // `room` now holds the 9 reported by the failing call, so the retry has exactly enough space.
    ASSERT_EQ(RegEnumKeyEx(key, 0, name, &room, nullptr, nullptr, nullptr, &written), ERROR_SUCCESS);
    EXPECT_STREQ(name, "Adapters");
    // On success the room counts characters without the terminator, so "Adapters" gives 8, not 9.
    EXPECT_EQ(room, 8u);
    room = sizeof name;
    EXPECT_EQ(RegEnumKeyEx(key, 1, name, &room, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);

    DWORD type = 0;
    DWORD value = 0;
    // Two bytes cannot hold a REG_DWORD, so the value part fails with ERROR_MORE_DATA and
    // valueSize is set to the needed 4. The retry reuses that 4.
    DWORD valueSize = 2;
    room = sizeof name;
    EXPECT_EQ(RegEnumValue(key, 0, name, &room, nullptr, &type, reinterpret_cast<BYTE*>(&value),
                           &valueSize),
              ERROR_MORE_DATA);
    EXPECT_EQ(valueSize, 4u);
    // The room is reset before the retry so the name has its full space again.
    room = sizeof name;
    ASSERT_EQ(RegEnumValue(key, 0, name, &room, nullptr, &type, reinterpret_cast<BYTE*>(&value),
                           &valueSize),
              ERROR_SUCCESS);
    EXPECT_STREQ(name, "Count");
    // "Count" has 5 characters, reported without the terminator.
    EXPECT_EQ(room, 5u);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(value, 42u);
    room = sizeof name;
    // Null type and data pointers are accepted. Past the only value, the answer is
    // ERROR_NO_MORE_ITEMS.
    EXPECT_EQ(RegEnumValue(key, 1, name, &room, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST(Registry, DeleteValueAndSubtree) {
    RegistryKey base = createdKey(HKEY_CURRENT_USER, kBase);
    // One create call with a multi-level path makes every missing level on the way.
    RegistryKey deep = createdKey(base.handle(), "Stations\\Local Servers\\{X}\\Adapters\\0");
    DWORD n = 3;
    ASSERT_EQ(deep.setValue("NumberOfCameras", REG_DWORD, reinterpret_cast<BYTE*>(&n), 4),
              ERROR_SUCCESS);
    RegistryKey sibling = createdKey(base.handle(), "StationsOther");
    ASSERT_EQ(base.setValue("Keep", REG_DWORD, reinterpret_cast<BYTE*>(&n), 4), ERROR_SUCCESS);

    EXPECT_EQ(base.deleteValue("Missing"), ERROR_FILE_NOT_FOUND);
    // "keep" in lower case removes the value written as "Keep".
    ASSERT_EQ(base.deleteValue("keep"), ERROR_SUCCESS);
    EXPECT_EQ(base.queryValue("Keep", nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);

    // Deleting a key takes its whole subtree with it.
    ASSERT_EQ(base.deleteSubKey("stations\\local servers"), ERROR_SUCCESS);
    RegistryKey gone;
    EXPECT_EQ(RegistryKey::open(base.handle(), "Stations\\Local Servers\\{X}\\Adapters\\0",
                                KEY_READ, gone),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegistryKey::open(base.handle(), "Stations\\Local Servers", KEY_READ, gone),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegistryKey::open(base.handle(), "Stations", KEY_READ, gone), ERROR_SUCCESS);
    EXPECT_EQ(RegistryKey::open(base.handle(), "StationsOther", KEY_READ, gone), ERROR_SUCCESS);
    // The second delete finds nothing and reports ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(base.deleteSubKey("Stations\\Local Servers"), ERROR_FILE_NOT_FOUND);

    // A key still open when it is deleted reports it.
    EXPECT_EQ(deep.queryValue("NumberOfCameras", nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    EXPECT_EQ(deep.setValue("NumberOfCameras", REG_DWORD, reinterpret_cast<BYTE*>(&n), 4),
              ERROR_KEY_DELETED);
    std::string name;
    EXPECT_EQ(deep.enumSubKey(0, name), ERROR_KEY_DELETED);
    RegistryKey under;
    EXPECT_EQ(RegistryKey::create(deep.handle(), "More", KEY_ALL_ACCESS, under), ERROR_KEY_DELETED);

    // Re-created, the path is a fresh, empty key.
    RegistryKey again = createdKey(base.handle(), "Stations\\Local Servers\\{X}\\Adapters\\0");
    EXPECT_EQ(again.queryValue("NumberOfCameras", nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    // A handle from before the deletion keeps referring to the old key. Re-creating the same path
    // does not revive that handle.
    EXPECT_EQ(deep.queryValue("NumberOfCameras", nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
}

TEST(Registry, RootsAreSeparate) {
    // The three roots used here each hold their own tree. The same path under each must keep its
    // own value.
    const HKEY roots[] = {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE};
    for (DWORD i = 0; i < 3; ++i) {
        RegistryKey key = createdKey(roots[i], "Software\\Quennel");
        // The root's index, 0, 1 or 2, is stored as a 4-byte value, and the read loop below
        // expects {i, 0, 0, 0} back.
        ASSERT_EQ(key.setValue("Root", REG_DWORD, reinterpret_cast<BYTE*>(&i), 4), ERROR_SUCCESS);
    }
    for (DWORD i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        RegistryKey key;
        ASSERT_EQ(RegistryKey::open(roots[i], "Software\\Quennel", KEY_READ, key), ERROR_SUCCESS);
        RegistryValue value;
        ASSERT_EQ(key.readValue("Root", value), ERROR_SUCCESS);
        EXPECT_EQ(value.data, (std::vector<BYTE>{static_cast<BYTE>(i), 0, 0, 0}));
    }
    // This key exists only under HKEY_LOCAL_MACHINE, so opening the same path under
    // HKEY_CURRENT_USER must fail.
    RegistryKey only = createdKey(HKEY_LOCAL_MACHINE, "Software\\Quennel\\ZOH263DEC");
    RegistryKey other;
    EXPECT_EQ(RegistryKey::open(HKEY_CURRENT_USER, "Software\\Quennel\\ZOH263DEC", KEY_READ, other),
              ERROR_FILE_NOT_FOUND);
    // Closing a root is harmless; a root cannot be deleted through an empty path.
    EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, ""), ERROR_INVALID_PARAMETER);
}

TEST(Registry, PathsAndDispositions) {
    struct PathCase {
        const char* path;
        LONG create;
    };
    // A trailing backslash is accepted, while a leading backslash, an empty component from a
    // doubled backslash, or a lone backslash is refused.
    const PathCase cases[] = {
        {"Software\\Quennel\\ZOH263DEC\\", ERROR_SUCCESS},  // trailing backslash ignored
        {"Software\\Quennel\\ZOH263DEC", ERROR_SUCCESS},
        {"\\Software", ERROR_INVALID_PARAMETER},
        {"Software\\\\Quennel", ERROR_INVALID_PARAMETER},
        {"\\", ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        HKEY key = 0;
        EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, c.path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                 &key, nullptr),
                  c.create);
        if (c.create == ERROR_SUCCESS) {
            EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
        }
    }
    // A single 256-character key name is refused, and the 255-character name after pop_back is
    // accepted.
    std::string tooLong(256, 'k');
    RegistryKey key;
    EXPECT_EQ(RegistryKey::create(HKEY_CURRENT_USER, tooLong, KEY_ALL_ACCESS, key),
              ERROR_INVALID_PARAMETER);
    tooLong.pop_back();
    DWORD disposition = 0;
    // The first create reports a new key. The second create of the same path reports
    // REG_OPENED_EXISTING_KEY and replaces the handle held in `key`.
    ASSERT_EQ(RegistryKey::create(HKEY_CURRENT_USER, tooLong, KEY_ALL_ACCESS, key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    ASSERT_EQ(RegistryKey::create(HKEY_CURRENT_USER, tooLong, KEY_ALL_ACCESS, key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    // open never creates anything: a missing path is ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(RegistryKey::open(HKEY_CURRENT_USER, "No\\Such\\Key", KEY_READ, key),
              ERROR_FILE_NOT_FOUND);
}

TEST(Registry, BadHandlesAndArgumentsAreRefused) {
    HKEY key = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, kBase, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                             &key, nullptr),
              ERROR_SUCCESS);
    BYTE data[4] = {};
    DWORD size = 4;
    // A data buffer without a size pointer is refused, and so is null data with a nonzero size. A
    // null result pointer for open is refused as well.
    EXPECT_EQ(RegQueryValueEx(key, "X", nullptr, nullptr, data, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegSetValueEx(key, "X", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, kBase, 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
    // With valid arguments, the only remaining problem is the missing value.
    EXPECT_EQ(RegQueryValueEx(key, "X", nullptr, nullptr, data, &size), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // After the close the handle is dead. Closing it again or querying through it gives
    // ERROR_INVALID_HANDLE, as does a made-up handle number.
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValueEx(key, "X", nullptr, nullptr, data, &size), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegSetValueEx(0x1234567, "X", 0, REG_BINARY, data, 4), ERROR_INVALID_HANDLE);

    // A key opened for reading cannot be written.
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, kBase, 0, KEY_READ, &key), ERROR_SUCCESS);
    // A handle opened with KEY_READ may be queried but not written. It also cannot create a child
    // key.
    EXPECT_EQ(RegSetValueEx(key, "X", 0, REG_BINARY, data, 4), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegQueryValueEx(key, "X", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    HKEY child = 0;
    EXPECT_EQ(RegCreateKeyEx(key, "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr),
              ERROR_ACCESS_DENIED);
    ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

// Each home folder holds its own registry.db. Switching VELMOOR_HOME moves every later call to the
// other file, and switching back finds the first file's data again.
TEST(Registry, AnotherHomeHasItsOwnRegistry) {
    RegistryKey key = createdKey(HKEY_CURRENT_USER, kBase);
    DWORD one = 1;
    ASSERT_EQ(key.setValue("Here", REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_SUCCESS);

    std::string first = std::getenv("VELMOOR_HOME");
    std::string second = first + "/other";
    ::setenv("VELMOOR_HOME", second.c_str(), 1);
    RegistryKey there;
    EXPECT_EQ(RegistryKey::open(HKEY_CURRENT_USER, kBase, KEY_READ, there), ERROR_FILE_NOT_FOUND);
    // The mere attempt to open in the new home creates that home's registry.db.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(second) / "registry.db"));
    // Keys opened in the earlier home are no longer valid.
    EXPECT_EQ(key.queryValue("Here", nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);

    ::setenv("VELMOOR_HOME", first.c_str(), 1);
    RegistryKey back;
    ASSERT_EQ(RegistryKey::open(HKEY_CURRENT_USER, kBase, KEY_READ, back), ERROR_SUCCESS);
    EXPECT_EQ(back.queryValue("Here", nullptr, nullptr, nullptr), ERROR_SUCCESS);
}

// With VELMOOR_HOME unset, the registry file goes under XDG_DATA_HOME, and HOME does not count
// while that variable is set. Setting VELMOOR_HOME again overrides both. The original variables
// are saved first and put back at the end.
TEST(Registry, WithoutVelmoorHomeTheDataFolderDecidesAndHomeNoLonger) {
    const std::string velmoorHome = std::getenv("VELMOOR_HOME");
    const char* oldData = std::getenv("XDG_DATA_HOME");
    const std::string data = oldData != nullptr ? oldData : "";
    const bool hadData = oldData != nullptr;
    const char* oldUser = std::getenv("HOME");
    const std::string user = oldUser != nullptr ? oldUser : "";
    const std::string dataA = velmoorHome + "/data-a", dataB = velmoorHome + "/data-b";
    ::unsetenv("VELMOOR_HOME");
    ::setenv("XDG_DATA_HOME", dataA.c_str(), 1);
    RegistryKey key = createdKey(HKEY_CURRENT_USER, kBase);
    DWORD one = 1;
    ASSERT_EQ(key.setValue("InA", REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_SUCCESS);
    // The file appears in a subfolder of dataA, which shows XDG_DATA_HOME chose the location.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(dataA) / "velmoor" / "registry.db"));
    // HOME comes after the data folder: changing it leaves the registry open.
    ::setenv("HOME", (velmoorHome + "/elsewhere").c_str(), 1);
    EXPECT_EQ(key.queryValue("InA", nullptr, nullptr, nullptr), ERROR_SUCCESS);
    // Another data folder is another registry.
    ::setenv("XDG_DATA_HOME", dataB.c_str(), 1);
    RegistryKey there;
    EXPECT_EQ(RegistryKey::open(HKEY_CURRENT_USER, kBase, KEY_READ, there), ERROR_FILE_NOT_FOUND);
    // Moving to dataB opens a different registry and invalidates handles from dataA, just as a
    // change of VELMOOR_HOME does.
    EXPECT_EQ(key.queryValue("InA", nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
    // VELMOOR_HOME set again comes first.
    ::setenv("VELMOOR_HOME", velmoorHome.c_str(), 1);
    RegistryKey own = createdKey(HKEY_CURRENT_USER, kBase);
    // Back in the VELMOOR_HOME registry, the value written under dataA is absent.
    EXPECT_EQ(own.queryValue("InA", nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    // XDG_DATA_HOME is restored to its old value, or removed if it was not set before. HOME is
    // only put back when it had a value.
    if (hadData) {
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
    if (oldUser != nullptr) ::setenv("HOME", user.c_str(), 1);
}

// ---- Several processes at once -------------------------------------------------

namespace {

// Each writer process runs 2 threads × 1500 values = 3000 values. The two writers together store
// the 6000 values that are counted at the end.
constexpr int kThreadsPerWriter = 2;
constexpr int kValuesPerThread = 1500;
constexpr int kKeysShared = 40;

// Spreads the values over 40 keys by index, so every writer creates the same keys at the same
// time. For example, i = 45 goes to "...\\Shared\\K5".
std::string keyPathFor(int i) { return std::string(kBase) + "\\Shared\\K" + std::to_string(i % kKeysShared); }

// Makes each value name unique across processes and threads, for example "second-1-42" for thread
// 1 of writer "second" at index 42.
std::string valueNameFor(const std::string& writer, int thread, int i) {
    return writer + "-" + std::to_string(thread) + "-" + std::to_string(i);
}

// Each value goes through its own create/set/close, as the settings store does, into
// keys that every writer creates at the same time.
int writeValues(const std::string& writer) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreadsPerWriter; ++t) {
        // t is captured by value because each thread needs its own number. `failures` is shared
        // and atomic, so the counts from both threads add up.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kValuesPerThread; ++i) {
                HKEY key = 0;
                if (RegCreateKeyEx(HKEY_CURRENT_USER, keyPathFor(i).c_str(), 0, nullptr, 0,
                                   KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) {
                    ++failures;
                    continue;
                }
                std::string name = valueNameFor(writer, t, i);
                // The value's text is its own name, and the size includes the terminator. The
                // reader below checks both the text and name.size() + 1.
                if (RegSetValueEx(key, name.c_str(), 0, REG_SZ,
                                  reinterpret_cast<const BYTE*>(name.c_str()),
                                  static_cast<DWORD>(name.size() + 1)) != ERROR_SUCCESS) {
                    ++failures;
                }
                RegCloseKey(key);
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    // The exit code is 0 only if no create or set failed in either thread.
    return failures == 0 ? 0 : 1;
}

}  // namespace

VELMOOR_TEST_CHILD(registry_writer) { return writeValues(args.at(0)); }

// Writes V0 to V499, each holding its own index as a DWORD, then kills itself with SIGKILL so it
// ends without any normal shutdown. The return 2 is reached only if the signal does not end the
// process.
VELMOOR_TEST_CHILD(registry_writer_killed) {
    RegistryKey key;
    if (RegistryKey::create(HKEY_CURRENT_USER, kBase, KEY_ALL_ACCESS, key) != ERROR_SUCCESS) {
        return 1;
    }
    for (DWORD i = 0; i < 500; ++i) {
        std::string name = "V" + std::to_string(i);
        if (key.setValue(name, REG_DWORD, reinterpret_cast<BYTE*>(&i), 4) != ERROR_SUCCESS) {
            return 1;
        }
    }
    std::raise(SIGKILL);
    return 2;
}

// Two processes write at once into shared keys that both of them create. Afterwards every value
// must be present with its exact text, and every key must exist exactly once.
TEST(Registry, TwoProcessesWritingAtOnceLoseNothing) {
    auto first = velmoor::testing::ChildProcess::start("registry_writer", {"first"});
    auto second = velmoor::testing::ChildProcess::start("registry_writer", {"second"});
    EXPECT_EQ(first.wait(std::chrono::seconds(100)), 0);
    EXPECT_EQ(second.wait(std::chrono::seconds(100)), 0);

    int found = 0;
    for (const std::string writer : {"first", "second"}) {
        for (int t = 0; t < kThreadsPerWriter; ++t) {
            for (int i = 0; i < kValuesPerThread; ++i) {
                HKEY key = 0;
                ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, keyPathFor(i).c_str(), 0, KEY_READ, &key),
                          ERROR_SUCCESS);
                std::string name = valueNameFor(writer, t, i);
                // The zeroed buffer together with the stored terminator lets `name == text`
                // compare as a C string. The size check confirms the terminator was stored.
                char text[64] = {};
                DWORD size = sizeof text;
                DWORD type = 0;
                if (RegQueryValueEx(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text),
                                    &size) == ERROR_SUCCESS &&
                    type == REG_SZ && size == name.size() + 1 && name == text) {
                    ++found;
                }
                RegCloseKey(key);
            }
        }
    }
    EXPECT_EQ(found, 2 * kThreadsPerWriter * kValuesPerThread);

    // Every shared key exists once, whatever the race to create it.
    RegistryKey shared;
    ASSERT_EQ(RegistryKey::open(HKEY_CURRENT_USER, std::string(kBase) + "\\Shared", KEY_READ, shared),
              ERROR_SUCCESS);
    std::string name;
    DWORD keys = 0;
    while (shared.enumSubKey(keys, name) == ERROR_SUCCESS) {
        ++keys;
    }
    // Exactly 40 subkeys means two processes racing to create the same path never produced
    // duplicates.
    EXPECT_EQ(keys, static_cast<DWORD>(kKeysShared));
}

// Writes 3000 values of 1 KB, each in its own commit, then tells how large
// the write-ahead log grew. args: the file for that size.
VELMOOR_TEST_CHILD(registry_many_commits) {
    // Each setValue outside a batch is its own commit. The loop records the largest size the log
    // file reaches while the 3000 commits run.
    RegistryKey key;
    if (RegistryKey::create(HKEY_CURRENT_USER, kBase, KEY_ALL_ACCESS, key) != ERROR_SUCCESS) {
        return 1;
    }
    std::vector<BYTE> value(1024, 0x5A);
    std::uintmax_t largest = 0;
    const auto log = homeFolder() / "registry.db-wal";
    for (int i = 0; i < 3000; ++i) {
        if (key.setValue("V" + std::to_string(i), REG_BINARY, value.data(), DWORD(value.size())) != ERROR_SUCCESS) {
            return 2;
        }
        std::error_code error;
        largest = std::max(largest, std::filesystem::file_size(log, error));
    }
    // The child reports through a file because its exit code only carries success or a failure
    // step: 1 for create, 2 for a write, 3 for the report file.
    FILE* out = std::fopen(args.at(0).c_str(), "w");
    if (out == nullptr) return 3;
    std::fprintf(out, "%ju", largest);
    std::fclose(out);
    return 0;
}

// A program's writes keep the write-ahead log small, and its end empties it:
// the store stays near its real size.
TEST(Registry, WriteAheadLogStaysSmallAndIsEmptiedAtTheEnd) {
    const std::string report = (homeFolder() / "largest-log").string();
    auto child = velmoor::testing::ChildProcess::start("registry_many_commits", {report});
    // The child has ended at this point, so the checks below see the log as the child's end left
    // it.
    ASSERT_EQ(child.wait(std::chrono::seconds(100)), 0);
    std::uintmax_t largest = 0;
    FILE* in = std::fopen(report.c_str(), "r");
    ASSERT_NE(in, nullptr);
    ASSERT_EQ(std::fscanf(in, "%ju", &largest), 1);
    std::fclose(in);
    EXPECT_GT(largest, 0u);
    // About 3 MB of value data passes through the log, yet it must never reach 1 MiB. The log
    // therefore has to be folded back into the database as the writes go.
    EXPECT_LT(largest, 1024u * 1024u);
    std::error_code error;
    const std::uintmax_t left = std::filesystem::file_size(homeFolder() / "registry.db-wal", error);
    // A missing log file counts as empty, just like one of size 0.
    EXPECT_EQ(error ? 0 : left, 0u);
    // Everything written is there.
    RegistryKey key;
    ASSERT_EQ(RegistryKey::open(HKEY_CURRENT_USER, kBase, KEY_READ, key), ERROR_SUCCESS);
    BYTE last[1024] = {};
    DWORD size = sizeof last;
    DWORD type = 0;
    // Reading V2999, the last value written, shows that the values written before the end reached
    // the database.
    ASSERT_EQ(key.queryValue("V2999", &type, last, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 1024u);
}

TEST(Registry, KilledWriterLeavesEverythingItWrote) {
    auto child = velmoor::testing::ChildProcess::start("registry_writer_killed");
    // The test expects 128 + SIGKILL, which is 137 on Linux where SIGKILL is 9, as the exit code
    // of a child that died by SIGKILL.
    EXPECT_EQ(child.wait(std::chrono::seconds(60)), 128 + SIGKILL);

    RegistryKey key;
    ASSERT_EQ(RegistryKey::open(HKEY_CURRENT_USER, kBase, KEY_READ, key), ERROR_SUCCESS);
    for (DWORD i = 0; i < 500; ++i) {
        DWORD value = 0xFFFFFFFF;
        DWORD size = 4;
        ASSERT_EQ(key.queryValue("V" + std::to_string(i), nullptr, reinterpret_cast<BYTE*>(&value),
                                 &size),
                  ERROR_SUCCESS)
            << i;
        EXPECT_EQ(value, i);
    }

    // The database is opened directly and read-only to run SQLite's integrity check. The callback
    // appends the first column of each row, and a healthy file yields the single row "ok".
    sqlite3* db = nullptr;
    std::string file = (homeFolder() / "registry.db").string();
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    std::string verdict;
    sqlite3_exec(
        db, "PRAGMA integrity_check",
        [](void* out, int, char** columns, char**) {
            *static_cast<std::string*>(out) += columns[0] ? columns[0] : "";
            return 0;
        },
        &verdict, nullptr);
    sqlite3_close(db);
    EXPECT_EQ(verdict, "ok");
}

// A damaged database is never used: at open it is kept aside under a dated
// name, a fresh registry starts from the defaults, and the notice says where
// the damaged file went (once).
TEST(Registry, DamagedDatabaseIsKeptAsideAndAFreshOneStarts) {
    namespace fs = std::filesystem;
    // Each case builds a healthy registry in its own home, damages the file while another home is
    // active, then reopens it. Opening must set the file aside and start an empty registry.
    const std::string home = std::getenv("VELMOOR_HOME");
    struct Case {
        const char* what;
        // The damage is `bytes` copies of 'J' written from `offset`. Offset 0 overwrites the file
        // header, and offset 4096 leaves the header intact but ruins data further on.
        long offset;      // where the damage goes
        std::size_t bytes;
    };
    const Case cases[] = {{"not a database at all", 0, 8192}, {"a table page overwritten", 4096, 4096}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own home ("damaged0", "damaged1"), so files set aside by one case are
        // not counted in the next.
        const std::string here = home + "/damaged" + std::to_string(n++);
        fs::create_directories(here);
        ::setenv("VELMOOR_HOME", here.c_str(), 1);
        {
            // 200 values make the database larger than a header, so the second case's damage at
            // offset 4096 lands inside the file.
            RegistryKey key = createdKey(HKEY_CURRENT_USER, kBase);
            for (int i = 0; i < 200; ++i) {
                DWORD v = DWORD(i);
                ASSERT_EQ(key.setValue("V" + std::to_string(i), REG_DWORD, reinterpret_cast<BYTE*>(&v), 4),
                          ERROR_SUCCESS);
            }
        }
        // A healthy registry produces no notice: the empty string means nothing was set aside.
        EXPECT_EQ(TakeDamagedRegistryNotice(), "");
        // Away and back: the database is closed (and its log folded in) meanwhile.
        ::setenv("VELMOOR_HOME", home.c_str(), 1);
        RegistryKey elsewhere = createdKey(HKEY_CURRENT_USER, kBase);
        // The damage is written only once the log is gone. Otherwise, pages still waiting in the
        // log could be applied over it.
        ASSERT_FALSE(fs::exists(here + "/registry.db-wal"));
        {
            // "r+b" opens for update without truncating, so only the chosen byte range changes.
            std::FILE* file = std::fopen((here + "/registry.db").c_str(), "r+b");
            ASSERT_NE(file, nullptr);
            std::fseek(file, c.offset, SEEK_SET);
            std::string junk(c.bytes, 'J');
            std::fwrite(junk.data(), 1, junk.size(), file);
            std::fclose(file);
        }
        ::setenv("VELMOOR_HOME", here.c_str(), 1);
        auto keptAside = [&] {
            int files = 0;
            for (const auto& entry : fs::directory_iterator(here)) {
                const std::string name = entry.path().filename().string();
                // Counts names that start with "registry.db.damaged-" and do not contain "-wal".
                // This way the set-aside database itself is counted, not a log kept with it.
                files += name.rfind("registry.db.damaged-", 0) == 0 && name.find("-wal") == std::string::npos;
            }
            return files;
        };
        RegistryKey key;
        // The fresh registry has no "Software" key, which shows none of the damaged data was
        // carried over.
        ASSERT_EQ(RegistryKey::open(HKEY_CURRENT_USER, "Software", KEY_READ, key), ERROR_FILE_NOT_FOUND);
        const std::string kept = TakeDamagedRegistryNotice();
        EXPECT_EQ(kept.rfind(here + "/registry.db.damaged-", 0), 0u) << kept;
        EXPECT_TRUE(fs::exists(kept));
        // The notice is handed out once. A second take returns the empty string.
        EXPECT_EQ(TakeDamagedRegistryNotice(), "");
        // Checked and kept aside once.
        EXPECT_EQ(keptAside(), 1);
        // The fresh one works and keeps what is written.
        RegistryKey fresh = createdKey(HKEY_CURRENT_USER, kBase);
        DWORD one = 1;
        EXPECT_EQ(fresh.setValue("Fresh", REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_SUCCESS);
        EXPECT_EQ(fresh.queryValue("Fresh", nullptr, nullptr, nullptr), ERROR_SUCCESS);
        ::setenv("VELMOOR_HOME", home.c_str(), 1);
    }
}

namespace {

// What another process sees: "missing", "deleted key" or the value's text.
std::string valueSeenElsewhere(const std::string& path, const std::string& name) {
    // Returns "no key" when the key cannot be opened, "missing" when the value cannot be read, and
    // otherwise the value's bytes as text.
    RegistryKey key;
    if (RegistryKey::open(HKEY_CURRENT_USER, path, KEY_READ, key) != ERROR_SUCCESS) {
        return "no key";
    }
    RegistryValue value;
    if (key.readValue(name, value) != ERROR_SUCCESS) {
        return "missing";
    }
    return std::string(value.data.begin(), value.data.end());
}

}  // namespace

// args: key path, value name, expected; exit 0 when this process sees it so.
VELMOOR_TEST_CHILD(registry_reader) { return valueSeenElsewhere(args.at(0), args.at(1)) == args.at(2) ? 0 : 1; }

// Exit 0 only when the key at args[0] and its subtree were deleted by this process.
VELMOOR_TEST_CHILD(registry_deleter) { return RegDeleteKey(HKEY_CURRENT_USER, args.at(0).c_str()) == ERROR_SUCCESS ? 0 : 1; }

// Values of the registry key named `name` as another connection sees them.
int valuesSeenByAnotherConnection(const char* name) {
    // Counts values through a separate read-only SQLite connection, joining the vals and keys
    // tables on the key id and filtering on keys.name. It returns -1 when the open or the query
    // fails. A failed open still hands back a handle that must be closed, which is why close is
    // called.
    sqlite3* db = nullptr;
    const std::string file = (homeFolder() / "registry.db").string();
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return -1;
    }
    sqlite3_stmt* s = nullptr;
    int count = -1;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM vals JOIN keys ON vals.key = keys.id WHERE keys.name = ?1", -1,
                           &s, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(s, 1, name, -1, SQLITE_STATIC);
        if (sqlite3_step(s) == SQLITE_ROW) count = sqlite3_column_int(s, 0);
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return count;
}

// A child made by fork never uses its parent's connection: it opens its own,
// sees what the parent committed, and the parent's goes on working after it.
TEST(Registry, ForkedChildOpensItsOwnConnection) {
    RegistryKey key = createdKey(HKEY_CURRENT_USER, std::string(kBase) + "\\Fork");
    const DWORD parentValue = 17;
    ASSERT_EQ(key.setValue("Parent", REG_DWORD, reinterpret_cast<const BYTE*>(&parentValue), 4), ERROR_SUCCESS);
    // The parent opens `key` and writes before the fork, so the child inherits an open handle of
    // the parent's connection.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Handles opened before the fork belong to the parent's connection.
        DWORD size = 4;
        DWORD seen = 0;
        // In the child, the inherited handle must be refused, not used through the parent's
        // connection.
        const bool oldHandleRefused = key.queryValue("Parent", nullptr, reinterpret_cast<BYTE*>(&seen), &size) ==
                                      ERROR_INVALID_HANDLE;
        RegistryKey own = createdKey(HKEY_CURRENT_USER, std::string(kBase) + "\\Fork");
        size = 4;
        const bool read = own.queryValue("Parent", nullptr, reinterpret_cast<BYTE*>(&seen), &size) == ERROR_SUCCESS;
        const DWORD childValue = 23;
        const bool written = own.setValue("Child", REG_DWORD, reinterpret_cast<const BYTE*>(&childValue), 4) ==
                             ERROR_SUCCESS;
        // _exit ends the child without running the test framework's exit handlers or static
        // destructors that belong to the parent.
        own.release();
        ::_exit(oldHandleRefused && read && seen == parentValue && written ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    DWORD seen = 0;
    DWORD size = 4;
    // The parent's pre-fork handle still works after the child ends, and it sees the value the
    // child committed.
    EXPECT_EQ(key.queryValue("Child", nullptr, reinterpret_cast<BYTE*>(&seen), &size), ERROR_SUCCESS);
    EXPECT_EQ(seen, 23u);
}

TEST(Registry, BatchCommitsEverythingAtItsEnd) {
    const std::string path = std::string(kBase) + "\\Batch";
    {
        // While the batch is alive, writes go into one open transaction. They commit at commit()
        // or at the end of the scope, not at each call.
        RegistryBatch batch;
        RegistryKey key = createdKey(HKEY_CURRENT_USER, path);
        ASSERT_EQ(key.setValue("a", REG_SZ, reinterpret_cast<const BYTE*>("one"), 3), ERROR_SUCCESS);
        {
            RegistryBatch nested;  // joins the outer one: nothing commits here
        }
        ASSERT_EQ(key.setValue("b", REG_SZ, reinterpret_cast<const BYTE*>("two"), 3), ERROR_SUCCESS);
        // This process reads its own writes; another connection sees nothing
        // before the commit.
        RegistryValue value;
        ASSERT_EQ(key.readValue("a", value), ERROR_SUCCESS);
        EXPECT_EQ(value.data, bytesOf("one"));
        // The other connection sees no values of "Batch" yet, because the transaction holding "a"
        // and "b" is still open.
        EXPECT_EQ(valuesSeenByAnotherConnection("Batch"), 0);
        // A failed call inside the batch undoes only itself.
        EXPECT_EQ(key.deleteValue("never written"), ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(batch.commit(), ERROR_SUCCESS);
        EXPECT_EQ(valuesSeenByAnotherConnection("Batch"), 2);
    }
    // Separate processes read each value after the batch scope ends. This confirms the commit
    // reached the shared file.
    for (const auto& [name, text] : {std::pair{"a", "one"}, std::pair{"b", "two"}}) {
        EXPECT_EQ(velmoor::testing::ChildProcess::start("registry_reader", {path, name, text})
                      .wait(std::chrono::seconds(30)),
                  0)
            << name;
    }
}

// A home changed during a batch takes effect after it: every call of the batch
// goes to the database the batch began on, and its changes are committed there
// (none is lost with a database closed under the open transaction).
TEST(Registry, BatchKeepsItsDatabaseUntilItEnds) {
    // The home is switched to a second folder while the batch is open. Every call before commit()
    // must still go to the first folder's database.
    const std::string path = std::string(kBase) + "\\PinnedBatch";
    const std::string first = std::getenv("VELMOOR_HOME");
    const std::string second = first + "/other";
    {
        RegistryBatch batch;
        RegistryKey key = createdKey(HKEY_CURRENT_USER, path);
        ASSERT_EQ(key.setValue("a", REG_SZ, reinterpret_cast<const BYTE*>("one"), 3), ERROR_SUCCESS);
        ::setenv("VELMOOR_HOME", second.c_str(), 1);
        // This write lands in the first home's database, inside the batch's transaction.
        EXPECT_EQ(key.setValue("b", REG_SZ, reinterpret_cast<const BYTE*>("two"), 3), ERROR_SUCCESS);
        RegistryKey again;
        // The path is found because the open still goes to the database the batch began on.
        EXPECT_EQ(RegistryKey::open(HKEY_CURRENT_USER, path, KEY_READ, again), ERROR_SUCCESS);
        EXPECT_EQ(batch.commit(), ERROR_SUCCESS);
        // After the batch the new home's registry is used: the key is not there.
        EXPECT_EQ(key.queryValue("a", nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
        RegistryKey there;
        EXPECT_EQ(RegistryKey::open(HKEY_CURRENT_USER, path, KEY_READ, there), ERROR_FILE_NOT_FOUND);
    }
    ::setenv("VELMOOR_HOME", first.c_str(), 1);
    // Back in the first home, "a" and "b" are both present, so neither write was lost when the
    // database changed after the commit.
    RegistryKey back;
    ASSERT_EQ(RegistryKey::open(HKEY_CURRENT_USER, path, KEY_READ, back), ERROR_SUCCESS);
    for (const auto& [name, text] : {std::pair{"a", "one"}, std::pair{"b", "two"}}) {
        RegistryValue value;
        ASSERT_EQ(back.readValue(name, value), ERROR_SUCCESS) << name;
        EXPECT_EQ(value.data, bytesOf(text)) << name;
    }
}

namespace {

// args: key path, value name, text; exit 0 when this process wrote the value.
VELMOOR_TEST_CHILD(registry_value_writer) {
    RegistryKey key;
    if (RegistryKey::open(HKEY_CURRENT_USER, args.at(0), KEY_ALL_ACCESS, key) != ERROR_SUCCESS) {
        return 1;
    }
    const std::string& text = args.at(2);
    // The text is stored without a terminator, so a reader's bytes equal bytesOf of the same text.
    return key.setValue(args.at(1), REG_SZ, reinterpret_cast<const BYTE*>(text.data()), DWORD(text.size())) ==
                   ERROR_SUCCESS
               ? 0
               : 1;
}

}  // namespace

// The reads of a read batch see one state of the database: a value another
// process writes meanwhile (at once, not held up) is seen only once the batch
// ends; a nested batch ends nothing.
TEST(Registry, ReadBatchSeesOneStateAndHoldsNoWriterUp) {
    const std::string path = std::string(kBase) + "\\ReadBatch";
    RegistryKey key = createdKey(HKEY_CURRENT_USER, path);
    ASSERT_EQ(key.setValue("a", REG_SZ, reinterpret_cast<const BYTE*>("one"), 3), ERROR_SUCCESS);
    auto valueOfA = [&] {
        RegistryValue value;
        return key.readValue("a", value) == ERROR_SUCCESS ? value.data : std::vector<BYTE>{};
    };
    {
        // Reads inside this scope all see the database as it was at the first read.
        const RegistryReadBatch reads;
        EXPECT_EQ(valueOfA(), bytesOf("one"));
        // The child writes "two" and must finish within 30 s while the read batch is open, which
        // shows the reader does not block a writer.
        EXPECT_EQ(velmoor::testing::ChildProcess::start("registry_value_writer", {path, "a", "two"})
                      .wait(std::chrono::seconds(30)),
                  0);
        // Still "one": the change made by the other process is not visible inside the read batch.
        EXPECT_EQ(valueOfA(), bytesOf("one"));
        {
            const RegistryReadBatch nested;
        }
        // Ending the nested batch did not end the outer one, so the old state is still what the
        // reads see.
        EXPECT_EQ(valueOfA(), bytesOf("one"));
    }
    // Once the outer batch ends, the next read sees the child's "two".
    EXPECT_EQ(valueOfA(), bytesOf("two"));
}

TEST(Registry, KeyDeletedByAnotherProcessIsNotOpenedFromMemory) {
    const std::string path = std::string(kBase) + "\\Remembered\\Deep";
    {
        // The path is created and opened twice, so this process has looked up the key before
        // another process deletes it.
        RegistryKey key = createdKey(HKEY_CURRENT_USER, path);
        RegistryKey again;
        ASSERT_EQ(RegistryKey::open(HKEY_CURRENT_USER, path, KEY_READ, again), ERROR_SUCCESS);
    }
    ASSERT_EQ(velmoor::testing::ChildProcess::start("registry_deleter", {std::string(kBase) + "\\Remembered"})
                  .wait(std::chrono::seconds(30)),
              0);
    RegistryKey gone;
    // The open must consult the database, not anything this process learned earlier, and so finds
    // the key gone.
    EXPECT_EQ(RegistryKey::open(HKEY_CURRENT_USER, path, KEY_READ, gone), ERROR_FILE_NOT_FOUND);
    // Created again, it is a new key with none of the old values.
    RegistryKey fresh = createdKey(HKEY_CURRENT_USER, path);
    std::string name;
    // The re-created key has no values, so nothing of the deleted key came back.
    EXPECT_EQ(fresh.enumValue(0, name), ERROR_NO_MORE_ITEMS);
    // Deleted by this process, the same.
    ASSERT_EQ(RegDeleteKey(HKEY_CURRENT_USER, (std::string(kBase) + "\\Remembered").c_str()), ERROR_SUCCESS);
    EXPECT_EQ(RegistryKey::open(HKEY_CURRENT_USER, path, KEY_READ, gone), ERROR_FILE_NOT_FOUND);
}

namespace {

// args: key path, value name; exit 0 when this process removed the value.
VELMOOR_TEST_CHILD(registry_value_remover) {
    // Exit 0 only when this process removed the value args[1] from the key args[0].
    RegistryKey key;
    if (RegistryKey::open(HKEY_CURRENT_USER, args.at(0), KEY_ALL_ACCESS, key) != ERROR_SUCCESS) {
        return 1;
    }
    return key.deleteValue(args.at(1)) == ERROR_SUCCESS ? 0 : 1;
}

// Names found at `index` and on until the end, subkeys or values.
std::vector<std::string> walkFrom(const RegistryKey& key, bool values, DWORD index) {
    // Walks from `index` until the first call that is not ERROR_SUCCESS. Both the end of the list
    // and any error stop the walk.
    std::vector<std::string> found;
    std::string name;
    while ((values ? key.enumValue(index, name) : key.enumSubKey(index, name)) == ERROR_SUCCESS) {
        found.push_back(name);
        ++index;
    }
    return found;
}

}  // namespace

// A walk by index always finds what the key holds at the moment of each call:
// a change made between two steps, by this process or another, counts as if
// the walk had started again at that index.
TEST(Registry, WalkByIndexSeesChangesMadeDuringIt) {
    const std::string path = std::string(kBase) + "\\Walk";
    struct Case {
        const char* what;
        bool values;
        // Done after items 0 and 1 were found; the names expected from index 2 on.
        std::function<void(RegistryKey&)> change;
        std::vector<std::string> after;
    };
    BYTE one = 1;
    // Each case reads items 0 and 1, applies its change, then reads from index 2 on. Removing v0
    // shifts v2 down to index 1, so index 2 is v3. Adding v5 appends it at the end. A subkey "a"
    // sorts before k0, so index 2 becomes k1.
    const std::vector<Case> cases = {
        {"values, nothing changed", true, [](RegistryKey&) {}, {"v2", "v3", "v4"}},
        {"values, first removed here", true, [](RegistryKey& k) { ASSERT_EQ(k.deleteValue("v0"), ERROR_SUCCESS); },
         {"v3", "v4"}},
        {"values, one added here", true,
         [&](RegistryKey& k) { ASSERT_EQ(k.setValue("v5", REG_BINARY, &one, 1), ERROR_SUCCESS); },
         {"v2", "v3", "v4", "v5"}},
        {"values, first removed by another process", true,
         [&](RegistryKey&) {
             ASSERT_EQ(velmoor::testing::ChildProcess::start("registry_value_remover", {path, "v0"})
                           .wait(std::chrono::seconds(30)),
                       0);
         },
         {"v3", "v4"}},
        {"subkeys, nothing changed", false, [](RegistryKey&) {}, {"k2", "k3", "k4"}},
        {"subkeys, first removed here", false, [](RegistryKey& k) { ASSERT_EQ(k.deleteSubKey("k0"), ERROR_SUCCESS); },
         {"k3", "k4"}},
        {"subkeys, one added before them here", false, [](RegistryKey& k) { createdKey(k.handle(), "a"); },
         {"k1", "k2", "k3", "k4"}},
        {"subkeys, first removed by another process", false,
         [&](RegistryKey&) {
             ASSERT_EQ(velmoor::testing::ChildProcess::start("registry_deleter", {path + "\\k0"})
                           .wait(std::chrono::seconds(30)),
                       0);
         },
         {"k3", "k4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous case left. ERROR_FILE_NOT_FOUND is accepted for the first case,
        // when nothing exists yet.
        const LONG cleared = RegDeleteKey(HKEY_CURRENT_USER, path.c_str());
        ASSERT_TRUE(cleared == ERROR_SUCCESS || cleared == ERROR_FILE_NOT_FOUND);
        RegistryKey key = createdKey(HKEY_CURRENT_USER, path);
        // Every case starts with the same five values v0 to v4 and five subkeys k0 to k4.
        for (int i = 0; i < 5; ++i) {
            const std::string n = std::to_string(i);
            ASSERT_EQ(key.setValue("v" + n, REG_BINARY, &one, 1), ERROR_SUCCESS);
            createdKey(key.handle(), "k" + n);
        }
        std::string name;
        ASSERT_EQ(c.values ? key.enumValue(0, name) : key.enumSubKey(0, name), ERROR_SUCCESS);
        ASSERT_EQ(c.values ? key.enumValue(1, name) : key.enumSubKey(1, name), ERROR_SUCCESS);
        // Checks that index 1 really named the second item, so the expected lists after index 2
        // rest on a known starting point.
        EXPECT_EQ(name, c.values ? "v1" : "k1");
        c.change(key);
        EXPECT_EQ(walkFrom(key, c.values, 2), c.after);
    }
}

// Walks through several keys at once, as a copy of a tree does, and a walk
// that goes back, each find what they would alone.
TEST(Registry, InterleavedWalksKeepTheirOwnPlace) {
    // Walks of different keys, and two walks of the same key in opposite directions, are mixed
    // call by call. Each must return what it would return alone.
    const std::string path = std::string(kBase) + "\\Tree";
    RegistryKey top = createdKey(HKEY_CURRENT_USER, path);
    BYTE one = 1;
    for (const char* sub : {"a", "b", "c"}) {
        RegistryKey child = createdKey(top.handle(), sub);
        for (const char* v : {"x", "y", "z"}) {
            ASSERT_EQ(child.setValue(std::string(sub) + v, REG_BINARY, &one, 1), ERROR_SUCCESS);
        }
    }
    std::vector<std::string> seen;
    std::string name;
    for (DWORD i = 0; top.enumSubKey(i, name) == ERROR_SUCCESS; ++i) {
        RegistryKey child;
        // `child` and `same` are two handles to one key, and each walks on its own.
        ASSERT_EQ(RegistryKey::open(top.handle(), name, KEY_READ, child), ERROR_SUCCESS);
        RegistryKey same;
        ASSERT_EQ(RegistryKey::open(top.handle(), name, KEY_READ, same), ERROR_SUCCESS);
        std::string other;
        for (DWORD j = 0; child.enumValue(j, name) == ERROR_SUCCESS; ++j) {
            seen.push_back(name);
            // 2 - min(j, 2) counts down from 2. With j = 0, 1, 2, `same` reads indices 2, 1, 0,
            // while `child` reads 0, 1, 2. This gives the pairs ax/az, ay/ay, az/ax.
            ASSERT_EQ(same.enumValue(2 - std::min<DWORD>(j, 2), other), ERROR_SUCCESS);
            seen.push_back(other);
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"ax", "az", "ay", "ay", "az", "ax", "bx", "bz", "by", "by", "bz", "bx",
                                              "cx", "cz", "cy", "cy", "cz", "cx"}));
    // The inner loops reused `name`, but the walk of `top` from index 1 still gives b then c.
    EXPECT_EQ(walkFrom(top, false, 1), (std::vector<std::string>{"b", "c"}));
}

// A subkey is found by its name whatever the case, and tells the name as it
// was stored.
TEST(Registry, SubKeyNameTellsTheStoredSpelling) {
    // subKeyName looks up one direct child without regard to case and returns the name as it was
    // stored. Empty names, names containing a backslash and names over the length limit are
    // refused, and `stored` stays empty on every failure.
    RegistryKey parent = createdKey(HKEY_CURRENT_USER, std::string(kBase) + "\\Spelling");
    createdKey(parent.handle(), "MixedCase");
    const struct {
        const char* asked;
        LONG result;
        const char* stored;
    } cases[] = {
        {"MixedCase", ERROR_SUCCESS, "MixedCase"},
        {"mixedcase", ERROR_SUCCESS, "MixedCase"},
        {"MIXEDCASE", ERROR_SUCCESS, "MixedCase"},
        {"Mixed", ERROR_FILE_NOT_FOUND, ""},
        {"", ERROR_INVALID_PARAMETER, ""},
        {"MixedCase\\Deeper", ERROR_INVALID_PARAMETER, ""},
    };
    for (const auto& c : cases) {
        std::string stored;
        EXPECT_EQ(parent.subKeyName(c.asked, stored), c.result) << c.asked;
        EXPECT_EQ(stored, c.stored) << c.asked;
    }
    std::string stored;
    EXPECT_EQ(parent.subKeyName(std::string(300, 'x'), stored), ERROR_INVALID_PARAMETER);
    RegistryKey readOnly;
    // A handle opened only with KEY_QUERY_VALUE may not look up subkey names.
    ASSERT_EQ(RegistryKey::open(parent.handle(), "", KEY_QUERY_VALUE, readOnly), ERROR_SUCCESS);
    EXPECT_EQ(readOnly.subKeyName("MixedCase", stored), ERROR_ACCESS_DENIED);
    ASSERT_EQ(RegDeleteKey(HKEY_CURRENT_USER, (std::string(kBase) + "\\Spelling").c_str()), ERROR_SUCCESS);
    // After the key is deleted through its path, the old handle reports ERROR_KEY_DELETED.
    EXPECT_EQ(parent.subKeyName("MixedCase", stored), ERROR_KEY_DELETED);
}

// A registry whose schema is current is opened, read and given back its own
// values without a write lock: all of it goes on while another connection
// holds the writer's lock.
TEST(Registry, CurrentRegistryIsOpenedAndRewrittenUnchangedWithoutAWrite) {
    const std::string home = std::getenv("VELMOOR_HOME");
    const std::string path = std::string(kBase) + "\\NoWrite";
    {
        RegistryKey key = createdKey(HKEY_CURRENT_USER, path);
        ASSERT_EQ(key.setValue("a", REG_SZ, reinterpret_cast<const BYTE*>("one"), 3), ERROR_SUCCESS);
    }
    // Another home closes this one's connection; the next call opens it anew.
    ::setenv("VELMOOR_HOME", (home + "/elsewhere").c_str(), 1);
    RegistryKey elsewhere;
    EXPECT_EQ(RegistryKey::open(HKEY_CURRENT_USER, path, KEY_READ, elsewhere), ERROR_FILE_NOT_FOUND);

    sqlite3* writer = nullptr;
    // A separate connection opens the same file, and BEGIN IMMEDIATE takes SQLite's write lock at
    // once. It keeps that lock until the COMMIT below.
    ASSERT_EQ(sqlite3_open_v2((home + "/registry.db").c_str(), &writer, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    ::setenv("VELMOOR_HOME", home.c_str(), 1);
    {
        RegistryKey key;
        // Reopening the home must succeed while another connection holds the write lock, so the
        // open cannot need a write.
        ASSERT_EQ(RegistryKey::open(HKEY_CURRENT_USER, path, KEY_ALL_ACCESS, key), ERROR_SUCCESS);
        RegistryValue value;
        ASSERT_EQ(key.readValue("a", value), ERROR_SUCCESS);
        EXPECT_EQ(value.data, bytesOf("one"));
        // Writing back the exact same type and bytes must also succeed under the held lock, so an
        // unchanged value is not written.
        EXPECT_EQ(key.setValue("a", REG_SZ, reinterpret_cast<const BYTE*>("one"), 3), ERROR_SUCCESS);
    }
    // The outside transaction still commits cleanly, which shows nothing else took the lock in the
    // meantime.
    EXPECT_EQ(sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(writer);
    // A changed value is still written.
    RegistryKey key = createdKey(HKEY_CURRENT_USER, path);
    ASSERT_EQ(key.setValue("a", REG_SZ, reinterpret_cast<const BYTE*>("two"), 3), ERROR_SUCCESS);
    RegistryValue value;
    ASSERT_EQ(key.readValue("a", value), ERROR_SUCCESS);
    EXPECT_EQ(value.data, bytesOf("two"));
}

// Key and value names compare without regard to the case of any letter, not
// only of ASCII ones: a name typed in other capitals finds the key or value
// as it was first spelled, and never makes a second one beside it.
TEST(Registry, NamesMatchWithoutRegardToTheCaseOfAnyLetter) {
    struct Case {
        const char* made;
        const char* typed;
        bool same;
    };
    // Pairs of a name as first made and the same name typed again. `same` says whether they must
    // count as one name. Letters with accents, umlauts, Polish and Greek letters match their
    // capitals. A missing accent is a different name.
    const Case kCases[] = {
        {"Café", "CAFÉ", true},
        {"Ärzte", "ÄRZTE", true},
        {"Jürgen", "jÜRGEN", true},
        {"Łódź", "ŁÓDŹ", true},
        {"Σοφία", "ΣΟΦΊΑ", true},
        {"Café", "CAFE", false},      // an accent is no case
        {"Kelvin", "\u212Aelvin", false},  // the Kelvin sign is no K
    };
    RegistryKey base = createdKey(HKEY_CURRENT_USER, kBase);
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.made) + " / " + c.typed);
        RegistryKey made = createdKey(base.handle(), c.made);
        ASSERT_EQ(made.setValue(c.made, REG_BINARY, bytesOf("1").data(), 1), ERROR_SUCCESS);

        DWORD disposition = 0;
        RegistryKey typed;
        // Creating under the typed name must open the made key when the names match, and make a
        // second key beside it when they do not.
        ASSERT_EQ(RegistryKey::create(base.handle(), c.typed, KEY_ALL_ACCESS, typed, &disposition), ERROR_SUCCESS);
        EXPECT_EQ(disposition, c.same ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY);
        std::string stored;
        ASSERT_EQ(base.subKeyName(c.typed, stored), ERROR_SUCCESS);
        // The lookup returns the made spelling for matching names, and the typed spelling of the
        // new key otherwise.
        EXPECT_EQ(stored, c.same ? c.made : c.typed);

        // The value under the typed name: read, written over and deleted as the made one.
        RegistryValue value;
        EXPECT_EQ(made.readValue(c.typed, value), c.same ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
        // Writing "2" under the typed name overwrites the made value when the names match. When
        // they do not, it adds a second value, which the enumeration below then lists.
        ASSERT_EQ(made.setValue(c.typed, REG_BINARY, bytesOf("2").data(), 1), ERROR_SUCCESS);
        std::vector<std::string> names;
        std::string name;
        for (DWORD i = 0; made.enumValue(i, name) == ERROR_SUCCESS; ++i) names.push_back(name);
        const std::vector<std::string> expected =
            c.same ? std::vector<std::string>{c.made} : std::vector<std::string>{c.made, c.typed};
        EXPECT_EQ(names, expected);
        ASSERT_EQ(made.readValue(c.made, value), ERROR_SUCCESS);
        EXPECT_EQ(value.data, bytesOf(c.same ? "2" : "1"));
        ASSERT_EQ(made.deleteValue(c.typed), ERROR_SUCCESS);
        // Deleting the typed value removes the made one only when the names match.
        EXPECT_EQ(made.readValue(c.made, value), c.same ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS);

        // Deleting the typed name deletes the made key when they are one.
        ASSERT_EQ(base.deleteSubKey(c.typed), ERROR_SUCCESS);
        RegistryKey gone;
        EXPECT_EQ(RegistryKey::open(base.handle(), c.made, KEY_READ, gone), c.same ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS);
        if (!c.same) {
            ASSERT_EQ(base.deleteSubKey(c.made), ERROR_SUCCESS);
        }
    }
    std::string name;
    // Each case removed every key it made, so base must have no subkeys left.
    EXPECT_EQ(base.enumSubKey(0, name), ERROR_NO_MORE_ITEMS);
}
