#include "tavicore/stations_mgr.h"

#include "platform/com/com.h"
#include "platform/folders.h"
#include "platform/registry.h"
#include "tavicore/explorer_store.h"
#include "tavicore/testing/explorer_test_support.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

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

namespace {

namespace fs = std::filesystem;

constexpr const char* kSiteId = "{0C0FFEE0-0000-4000-8000-00000000C0DE}";

// Works in another home while it lives (the servers registered there, and
// the stations directories that the home's settings name), then goes back to
// the test's own home.
class InHome {
public:
    explicit InHome(const fs::path& home) : m_before(std::getenv("VELMOOR_HOME")) {
        ::setenv("VELMOOR_HOME", home.c_str(), 1);
        m_directory = std::make_unique<explorertest::Directory>(true);
    }
    ~InHome() {
        m_directory.reset();
        ::setenv("VELMOOR_HOME", m_before.c_str(), 1);
    }
    InHome(const InHome&) = delete;
    InHome& operator=(const InHome&) = delete;

    IZoStationsMgr* directory() const { return m_directory->get(); }

    // The numbers of the alarms the event explorer lists for the site's
    // camera 3, newest first.
    std::vector<DWORD> listedAlarms() const {
        CExplorerStore store(directory());
        ExpBuildOptions options;
        options.kind = EVENT_TYPE_AUTOMATIC;
        const auto tree = store.BuildStationTree(options);
        std::vector<DWORD> numbers;
        for (const ExpStationItem& station : tree->stations) {
            if (station.id != kSiteId || station.adapters.empty() || station.adapters[0].cameras.size() < 3) continue;
            for (const tagEventHeader& event : station.adapters[0].cameras[2].events) {
                numbers.push_back(+event.dwEventNumber);  // a copy: the header is packed
            }
        }
        return numbers;
    }

private:
    std::string m_before;
    std::unique_ptr<explorertest::Directory> m_directory;
};

// The event files (".trg") of a folder, by name.
std::vector<std::string> eventFilesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".trg") names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Files an alarm of the site (camera 3) as the program files one, started at
// 8:`minute`; its path.
std::string fileAlarm(DWORD number, WORD minute) {
    return explorertest::storeEvent(kSiteId, EVENT_TYPE_AUTOMATIC, 0, 2, number, explorertest::at(8, minute, 0));
}

}  // namespace

// A home moved or copied elsewhere keeps its known site's events in the new
// place: an alarm filed there lands in the new home's event folder, and the
// events that came with the home are still listed beside it. The first home
// is not written into (moved: not made again; copied: its events unchanged).
TEST(CStationsMgr, AMovedOrCopiedHomeFilesAndListsItsSitesEventsInTheNewPlace) {
    struct Case {
        const char* what;
        bool moved;  // else copied
    };
    for (const Case& c : {Case{"moved", true}, Case{"copied", false}}) {
        SCOPED_TRACE(c.what);
        const fs::path parent = platform::homeFolder() / (std::string("rev Zo\xC3\xAB ") + c.what);
        const fs::path first = parent / "op home J\xC3\xBCrgen \xC3\x96z";
        const fs::path second = parent / "Verschoben home \xE2\x80\x9EGare Nord\xE2\x80\x9C \xE2\x80\x93 Caf\xC3\xA9";
        fs::create_directories(first);
        std::string earlier;
        {
            InHome home(first);
            ASSERT_NE(home.directory(), nullptr);
            explorertest::addStation(home.directory(), kSiteId, "Gare \xE2\x80\x9ENord\xE2\x80\x9C",
                                     {{"Karte", {"Eingang", "Hof", "Kasse \xC3\x9C"}}});
            earlier = fileAlarm(1, 0);
        }
        const fs::path tail = fs::path(earlier).lexically_relative(first);
        ASSERT_EQ(tail.begin()->string(), "program") << earlier;
        if (c.moved) {
            ASSERT_EQ(::rename(first.c_str(), second.c_str()), 0);
        } else {
            fs::copy(first, second, fs::copy_options::recursive);
        }

        InHome home(second);
        ASSERT_NE(home.directory(), nullptr);
        const std::string filed = fileAlarm(2, 5);
        EXPECT_EQ(filed, (second / tail).replace_filename(fs::path(filed).filename()).string());
        EXPECT_TRUE(fs::is_regular_file(filed));
        EXPECT_EQ(home.listedAlarms(), (std::vector<DWORD>{2, 1})) << "the events that came with the home";
        if (c.moved) {
            EXPECT_FALSE(fs::exists(first)) << "the home's old place was made again";
        } else {
            EXPECT_EQ(eventFilesIn(fs::path(earlier).parent_path()),
                      std::vector<std::string>{fs::path(earlier).filename().string()})
                << "the copy wrote into the original";
        }
    }
}
