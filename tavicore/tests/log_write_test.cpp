/*
 * Tests for CLogWrite, which appends fixed-width entry lines to a log and to a backup log beside
 * it. The helpers read a log back: headerLines returns its first eight lines, and entries returns
 * its 121-character lines split into fields. The fixture starts COM and registers the servers
 * before each test, and gives each test a "logs" folder under the home folder. One test runs
 * without registered servers. A child process entry point lets one test run four writers at once
 * against a log that does not exist yet.
 */
#include "tavicore/log_write.h"

#include "platform/com/com.h"
#include "platform/com/com_ptr.h"
#include "platform/folders.h"
#include "platform/registry.h"
#include "platform/testing/child_process.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The entry lines of a log (121 characters), split into their fields.
std::vector<std::vector<std::string>> entries(const std::string& path) {
    // Binary mode keeps any '\r' in the line, and the next step strips it, so logs with either
    // line ending parse the same.
    std::ifstream in(path, std::ios::binary);
    std::vector<std::vector<std::string>> out;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Only entry lines have exactly 121 characters, so header lines and blank lines are
        // skipped here.
        if (line.size() != 121) continue;
        std::vector<std::string> fields;
        std::size_t start = 0;
        // The first seven fields each end at a comma. Everything after the seventh comma is the
        // info field, so a comma inside the info text does not split it.
        for (int i = 0; i < 7; ++i) {
            std::size_t comma = line.find(',', start);
            fields.push_back(line.substr(start, comma - start));
            start = comma + 1;
        }
        std::string info = line.substr(start);
        // When the info is all blanks, find_last_not_of returns npos, and npos + 1 wraps to 0, so
        // the whole field is erased and reads back empty.
        info.erase(info.find_last_not_of(' ') + 1);
        fields.push_back(info);
        out.push_back(fields);
    }
    return out;
}

std::vector<std::string> headerLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    // The loop stops after eight lines, or earlier at the end of the file. A short file therefore
    // gives fewer lines, which the callers' size checks catch.
    while (lines.size() < 8 && std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

class LogWriteTest : public ::testing::Test {
protected:
    // CoInitialize must return S_OK, not S_FALSE, so each test begins in a thread that has no COM
    // state left over from another test.
    void SetUp() override {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        platform::com::ensureServersRegistered();
        folder = (platform::homeFolder() / "logs").string();
        fs::create_directories(folder);
    }
    void TearDown() override { CoUninitialize(); }
    std::string folder;
};

}  // namespace

// With no servers registered, CoCreateInstance returns class-not-registered. AddEntryEx still
// reports 1, and no log file is made.
TEST(CLogWriteUnregistered, EntriesFailQuietly) {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_zo_LogWrite, nullptr, CLSCTX_INPROC_SERVER, IID_Izo_LogWrite, &object),
              REGDB_E_CLASSNOTREG);
    const std::string folder = platform::homeFolder().string();
    CLogWrite log(folder.c_str(), "VelmoorA.log", "Recorder");
    EXPECT_EQ(log.AddEntryEx(nullptr, LOGEVENTID_CONNECT, 0, "anna", 0, "x"), 1);
    EXPECT_FALSE(fs::exists(platform::homeFolder() / "VelmoorA.log"));
    CoUninitialize();
}

TEST_F(LogWriteTest, EveryEntryGoesToTheLogAndItsBackup) {
    // The folder is given with a trailing '/'. GetLogWorkingDir hands it back unchanged, while the
    // log paths checked below have only one separator.
    CLogWrite log((folder + "/").c_str(), "VelmoorA.log", "Recorder");
    char text[260];
    log.GetLogFileName(text);
    EXPECT_STREQ(text, "VelmoorA.log");
    log.GetLogWorkingDir(text);
    EXPECT_EQ(std::string(text), folder + "/");
    char computer[260];
    ASSERT_EQ(log.GetComputerID(computer), 1);

    EXPECT_EQ(log.AddEntryEx("", LOGEVENTID_USER_LOGIN, 1, "anna", 5, "logged in"), 1);
    EXPECT_EQ(log.AddEntryEx(nullptr, LOGEVENTID_DIAL_REASON, 0, std::string(31, 'u').c_str(), 0,
                             std::string(40, 'i').c_str()), 1);
    // This call returns 1 like the others, yet each log holds only two entries afterwards, so an
    // entry with this event id is not written.
    EXPECT_EQ(log.AddEntryEx(nullptr, LOGEVENTID_MAX_EVENTID, 0, "anna", 0, "refused"), 1);

    // No doubled separator after a folder that ends with one.
    const std::string current = folder + "/VelmoorA.log";
    // The backup name does not follow "Main.log" or any other name given to the constructor. Both
    // files must hold the same two entries.
    const std::string backup = folder + "/VelmoorB.log";
    for (const std::string& path : {current, backup}) {
        SCOPED_TRACE(path);
        auto header = headerLines(path);
        ASSERT_EQ(header.size(), 8u);
        EXPECT_EQ(header[2], "Activities Log");
        EXPECT_EQ(header[5], "300");  // MaxSize
        auto e = entries(path);
        ASSERT_EQ(e.size(), 2u);
        EXPECT_EQ(e[0][1], "43");
        EXPECT_EQ(e[0][4], "1");  // status 5 is logged as 1
        EXPECT_EQ(e[0][5], "1");
        EXPECT_EQ(e[0][6], ("\\" + std::string(computer) + "\\Recorder\\anna").substr(0, 30));
        EXPECT_EQ(e[0][7], "logged in");
        EXPECT_EQ(e[1][1], "46");
        EXPECT_EQ(e[1][6], std::string(30, 'u'));  // no prefix
        EXPECT_EQ(e[1][7], std::string(30, 'i'));
    }
}

// Names and notes are counted by their letters, not their bytes: a note keeps
// its first 30 letters (the log's field then holds what fits in its bytes),
// and only a user name of more than 30 letters drops the computer and source.
TEST_F(LogWriteTest, NotesAndUserNamesAreCutByTheirLetters) {
    CLogWrite log((folder + "/").c_str(), "VelmoorA.log", "Recorder");
    char computer[260];
    ASSERT_EQ(log.GetComputerID(computer), 1);
    const std::string prefix = "\\" + std::string(computer) + "\\Recorder\\";
    struct Case {
        const char* user;
        const char* info;
        bool userAlone;            // the user field without the computer and source
        const char* infoReadBack;  // trailing blanks removed
    } cases[] = {
        // 30 letters in 34 bytes: still a short name.
        {"Jürgen Öz Straßenmeister Größe", "Connection with Gare „Nord“ – Café Ünterführung 12", false,
         "Connection with Gare „Nord“ –"},
        // 31 letters: the name alone, cut by the field's 30 bytes between letters.
        {"Ünterführung Café „Zum Löwen“ 1", "Profiles of Gare „Nord“ – Café received", true,
         "Profiles of Gare „Nord“ – Café"},
    };
    for (const Case& c : cases) {
        // Both entries use an empty first argument, the same as the first entry of the test above.
        EXPECT_EQ(log.AddEntryEx("", LOGEVENTID_USER_LOGIN, 0, c.user, 0, c.info), 1);
    }
    auto e = entries(folder + "/VelmoorA.log");
    ASSERT_EQ(e.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].user);
        EXPECT_EQ(e[i][7], cases[i].infoReadBack);
        // A user kept alone is expected without the "\computer\Recorder\" prefix.
        const std::string field = cases[i].userAlone ? std::string(cases[i].user) : prefix + cases[i].user;
        // Only the bytes that the field actually holds are compared, because a cut between letters
        // can leave fewer than 30 bytes.
        EXPECT_EQ(e[i][6], field.substr(0, e[i][6].size()));
        EXPECT_GE(e[i][6].size(), 28u);  // cut by the field's 30 bytes, never shorter than a letter less
    }
}

TEST_F(LogWriteTest, SettingsAreStoredAndUsed) {
    {
        platform::RegistryKey key;
        ASSERT_EQ(platform::RegistryKey::create(platform::HKEY_CURRENT_USER, "Software\\Quennel\\Velmoor\\Common\\Log",
                                                platform::KEY_ALL_ACCESS, key),
                  ERROR_SUCCESS);
        // MaxSize is written before the log is constructed, so the header's MaxSize line shows 7
        // instead of 300.
        DWORD size = 7;
        ASSERT_EQ(key.setValue("MaxSize", platform::REG_DWORD, reinterpret_cast<const BYTE*>(&size), 4),
                  ERROR_SUCCESS);
    }
    CLogWrite log(folder.c_str(), "Main.log", "Src");
    log.AddEntryEx(nullptr, 1, 0, "u", 0, "i");
    EXPECT_EQ(headerLines(folder + "/Main.log")[5], "7");
    EXPECT_TRUE(fs::exists(folder + "/VelmoorB.log"));
    platform::RegistryKey key;
    ASSERT_EQ(platform::RegistryKey::open(platform::HKEY_CURRENT_USER, "Software\\Quennel\\Velmoor\\Common\\Log",
                                          platform::KEY_READ, key),
              ERROR_SUCCESS);
    platform::RegistryValue value;
    ASSERT_EQ(key.readValue("BackUpLogName", value), ERROR_SUCCESS);
    // The stored value may carry a trailing NUL, so only its first 12 bytes are compared with the
    // backup's name.
    EXPECT_EQ(std::string(value.data.begin(), value.data.end()).substr(0, 12), "VelmoorB.log");
}

// A process of the recorder: its own log client, entries into one log that
// may not exist yet.
VELMOOR_TEST_CHILD(log_client) {
    // Exit code 2 means bad arguments or failed COM start. The arguments are the folder, the
    // child's index and the entry count.
    if (args.size() != 3 || CoInitialize(nullptr) != S_OK) return 2;
    {
        // The inner scope destroys the log client before CoUninitialize runs.
        CLogWrite log(args[0].c_str(), "Shared.log", ("P" + args[1]).c_str());
        const int count = std::stoi(args[2]);
        for (int i = 0; i < count; ++i) {
            // Each info text, "index count", is unique across all children, so lost or overwritten
            // entries show up as a smaller set.
            log.AddEntryEx(nullptr, LOGEVENTID_CONNECT, 0, "u", 0, (args[1] + " " + std::to_string(i)).c_str());
        }
    }
    CoUninitialize();
    return 0;
}

TEST_F(LogWriteTest, ProcessesThatFindTheLogMissingNeverEmptyEachOther) {
    std::vector<velmoor::testing::ChildProcess> children;
    for (int p = 0; p < 4; ++p) {
        children.push_back(velmoor::testing::ChildProcess::start("log_client", {folder, std::to_string(p), "150"}));
    }
    for (auto& child : children) {
        EXPECT_EQ(child.wait(std::chrono::seconds(90)), 0);
    }
    for (const char* name : {"/Shared.log", "/VelmoorB.log"}) {
        SCOPED_TRACE(name);
        std::set<std::string> seen;
        for (const auto& e : entries(folder + name)) {
            seen.insert(e[7]);
        }
        // 4 children × 150 entries = 600 distinct info texts, expected in the log and in its
        // backup alike.
        EXPECT_EQ(seen.size(), 600u);
    }
}
