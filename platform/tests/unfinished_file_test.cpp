// Files written under a hidden name until they are whole: removed unless
// finished, and removed when an ending signal ends the program.

#include "platform/folders.h"
#include "platform/unfinished_file.h"
#include "platform/testing/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Only the entries' file names, as a set so comparison ignores order; without an error_code,
// directory_iterator throws filesystem_error if the folder is missing.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

}  // namespace

// Leaves one file unfinished and one finished under "Fertig Öz.avi" in the
// folder args[0], tells the parent through the file args[1], then waits for
// a signal.
VELMOOR_TEST_CHILD(unfinishedFilesWriter) {
    // Installed before any file is made, so a signal arriving after creation finds the names
    // already listed.
    platform::RemoveUnfinishedFilesAtEndingSignals();
    const fs::path folder = args.at(0);
    platform::UnfinishedFile unfinished, finished;
    // Exit codes 3 and 4 tell the parent which step failed.
    if (unfinished.create(folder, ".part.") != 0 || finished.create(folder, ".part.") != 0) return 3;
    // Once renamed, the finished file is no longer the handler's to remove.
    if (finished.finish(folder / "Fertig \xC3\x96z.avi") != 0) return 4;
    // Written only after both files exist, so the parent never counts the folder too early.
    std::ofstream(args.at(1)) << "ready";
    // pause returns whenever a handled signal does not end the program; the loop waits again.
    for (;;) ::pause();
}

TEST(UnfinishedFile, AnEndingSignalRemovesTheUnfinishedFilesAndEndsTheProgramAsItWould) {
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(signal);
        // A folder and ready file per signal, so one run never sees another's leftovers.
        const fs::path folder = platform::homeFolder() / ("Ausfuhr \xE2\x80\x9ENord\xE2\x80\x9C " + std::to_string(signal));
        const fs::path ready = platform::homeFolder() / ("bereit " + std::to_string(signal));
        fs::create_directories(folder);
        auto child = velmoor::testing::ChildProcess::start("unfinishedFilesWriter", {folder.string(), ready.string()});
        // Polls up to 30 s; the ASSERT below stops the test if the child never got ready.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!fs::exists(ready) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(fs::exists(ready));
        EXPECT_EQ(namesIn(folder).size(), 2u);
        ::kill(child.pid(), signal);
        // 128 + signal, e.g. 143 for SIGTERM (15).
        EXPECT_EQ(child.wait(std::chrono::seconds(30)), 128 + signal);
        EXPECT_EQ(namesIn(folder), std::set<std::string>{"Fertig \xC3\x96z.avi"});
    }
}

TEST(UnfinishedFile, AFileNotFinishedGoesWithItsOwner) {
    const fs::path folder = platform::homeFolder() / "Caf\xC3\xA9 \xE2\x80\x93 Kamera";
    fs::create_directories(folder);
    std::string name;
    {
        platform::UnfinishedFile file;
        ASSERT_EQ(file.create(folder, ".part."), 0);
        name = file.name();
        EXPECT_EQ(fs::path(name).parent_path(), folder);
        // rfind from position 0 only matches at the start, so this checks that the file name
        // begins with the prefix.
        EXPECT_EQ(fs::path(name).filename().string().rfind(".part.", 0), 0u);
        EXPECT_TRUE(fs::exists(name));
    }
    // Leaving the block ran the destructor, which discarded the file.
    EXPECT_FALSE(fs::exists(name));
    EXPECT_TRUE(fs::is_empty(folder));
}
