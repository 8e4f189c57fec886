#include "tavicore/stations_mgr.h"

#include "platform/com/com.h"
#include "platform/folders.h"
#include "platform/registry.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

std::string storageValue(const char* name) {
    platform::RegistryKey key;
    if (platform::RegistryKey::open(platform::HKEY_CURRENT_USER, "Software\\Quennel\\Velmoor\\Common\\Storage",
                                    platform::KEY_READ, key) != ERROR_SUCCESS) {
        return "<no key>";
    }
    platform::RegistryValue value;
    if (key.readValue(name, value) != ERROR_SUCCESS) {
        return "<no value>";
    }
    std::string text(value.data.begin(), value.data.end());
    return text.substr(0, text.find('\0'));
}

void setStorageValue(const char* name, const std::string& text) {
    platform::RegistryKey key;
    ASSERT_EQ(platform::RegistryKey::create(platform::HKEY_CURRENT_USER, "Software\\Quennel\\Velmoor\\Common\\Storage",
                                            platform::KEY_ALL_ACCESS, key),
              ERROR_SUCCESS);
    ASSERT_EQ(key.setValue(name, platform::REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), DWORD(text.size() + 1)),
              ERROR_SUCCESS);
}

// Works in another folder while it lives, then goes back.
class WorkingFolder {
public:
    explicit WorkingFolder(const std::filesystem::path& folder) : m_before(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~WorkingFolder() { std::filesystem::current_path(m_before); }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    std::filesystem::path m_before;
};

}  // namespace

// A home named relative to the working folder is the folder it names from
// where the program starts: the storage folder stored in it names that
// folder whole, so the program started next from another folder, with the
// home named whole, keeps its events in the same folder.
TEST(CStationsMgr, AHomeNamedFromTheWorkingFolderStoresItsFoldersWhole) {
    namespace fs = std::filesystem;
    const fs::path parent = platform::homeFolder();
    const std::string name = "Zuhause J\xC3\xBCrgen \xC3\x96z";
    const fs::path program = parent / name / "program";
    {
        WorkingFolder here(parent);
        ::setenv("VELMOOR_HOME", name.c_str(), 1);
        {
            CStationsMgr manager;
            EXPECT_EQ(manager.DefaultStorage(), program.string());
        }
        // Named whole from here on, wherever we work.
        ::setenv("VELMOOR_HOME", (parent / name).c_str(), 1);
    }
    EXPECT_EQ(storageValue("DefaultPath"), program.string());
    fs::create_directories(parent / "anderswo");
    WorkingFolder elsewhere(parent / "anderswo");
    CStationsMgr manager;
    EXPECT_EQ(manager.DefaultStorage(), program.string());
}

TEST(CStationsMgr, UnregisteredServerLeavesGetNull) {
    CStationsMgr manager;
    EXPECT_EQ(manager.Get(), nullptr);
    // The folders were still read and stored.
    EXPECT_EQ(storageValue("DefaultPath"), platform::programFolder().string());
}

TEST(CStationsMgr, DefaultsAreStoredAndHandedToTheServer) {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    platform::com::ensureServersRegistered();
    {
        CStationsMgr manager;
        ASSERT_NE(manager.Get(), nullptr);
        const std::string current = platform::programFolder().string();
        EXPECT_EQ(storageValue("DefaultPath"), current);
        EXPECT_EQ(storageValue("StationsDBFolder"), current);
        char folder[260];
        ASSERT_EQ(manager.Get()->GetWorkingFolder(folder), S_OK);
        EXPECT_EQ(std::string(folder), current + "/StationsDB");
        ASSERT_EQ(manager.Get()->StartQueryStation("{11111111-2222-3333-4444-555555555555}"), S_FALSE);
        ASSERT_EQ(manager.Get()->GetStorageWorkingFolder(folder), S_OK);
        EXPECT_EQ(std::string(folder), current);
    }
    // A stored folder with a trailing separator works as without it.
    const std::string elsewhere = (platform::homeFolder() / "elsewhere").string();
    std::filesystem::create_directories(elsewhere);
    setStorageValue("StationsDBFolder", elsewhere + "/");
    CStationsMgr manager;
    ASSERT_NE(manager.Get(), nullptr);
    char folder[260];
    manager.Get()->GetWorkingFolder(folder);
    EXPECT_EQ(std::string(folder), elsewhere + "/StationsDB");
    EXPECT_TRUE(std::filesystem::is_directory(elsewhere + "/StationsDB"));
    CoUninitialize();
}

TEST(CStationsMgr, GlobalStartsNull) { EXPECT_EQ(stationsMgr, nullptr); }
