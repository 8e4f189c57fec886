#include "platform/shipped_defaults.h"

#include "platform/folders.h"
#include "platform/testing/child_process.h"
#include "platform/testing/system_calls.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>
#include <fstream>
#include <sstream>

namespace {

std::string readAll(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ShippedDefaults, MissingFilesAreCopiedAndTheUsersAreKept) {
    const std::filesystem::path shipped = platform::homeFolder() / "shipped";
    std::filesystem::create_directories(shipped / "modems");
    std::ofstream(shipped / "modems" / "A.ini") << "[Modem]\nType=DATA\n";
    std::ofstream(shipped / "top.txt") << "shipped";
    ::setenv("VELMOOR_DATA", shipped.c_str(), 1);
    EXPECT_EQ(platform::shippedDataFolder(), shipped);

    const std::filesystem::path program = platform::programFolder();
    std::ofstream(program / "top.txt") << "the user's own";
    EXPECT_EQ(platform::installShippedDefaults(), 1);
    EXPECT_EQ(readAll(program / "modems" / "A.ini"), "[Modem]\nType=DATA\n");
    EXPECT_EQ(readAll(program / "top.txt"), "the user's own");
    EXPECT_EQ(platform::installShippedDefaults(), 0);  // nothing left to copy

    ::setenv("VELMOOR_DATA", (platform::homeFolder() / "none").c_str(), 1);
    EXPECT_EQ(platform::installShippedDefaults(), -1);
    ::unsetenv("VELMOOR_DATA");
}

// A copy in the home that is, byte for byte, a file an earlier release
// shipped is brought up to date; one the user edited, or one of a path the
// earlier releases are not named for, stays as it is.
TEST(ShippedDefaults, AnUntouchedCopyOfAnEarlierReleaseIsBroughtUpToDateAndAnEditedOneKept) {
    const std::filesystem::path shipped = platform::homeFolder() / "geliefert \xC3\xBC";
    const std::string folder = "Prot\xC3\xB6kolle";
    std::filesystem::create_directories(shipped / folder);
    const std::string now = "[Commands]\nInit=I%N1%N0%N1%N255\n";
    const std::string before = "[Commands]\nInit=N136%N1%N0%N1%N255\n";
    // The SHA-256 of `before`.
    const char* beforeDigest = "40d6373f7d1ab869b2cb1659800f71b706befb5e744ad5b7a0f554c8e397b034";
    const platform::ShippedBefore earlier[] = {{"Prot\xC3\xB6kolle/Kamera S\xC3\xBC" "d.ini", beforeDigest},
                                               {"Prot\xC3\xB6kolle/Andere.ini", beforeDigest}};
    struct Case {
        const char* name;
        std::string inHome;   // empty: none
        std::string expected;
    } cases[] = {
        {"Kamera S\xC3\xBC" "d.ini", before, now},                                   // untouched: replaced
        {"Kamera S\xC3\xBC" "d.ini", before + "; Jürgens Änderung\n", before + "; Jürgens Änderung\n"},  // edited
        {"Zweite.ini", before, before},                                               // not named
        {"Kamera S\xC3\xBC" "d.ini", "", now},                                         // missing: copied
    };
    ::setenv("VELMOOR_DATA", shipped.c_str(), 1);
    const std::filesystem::path program = platform::programFolder();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " holding \"" + c.inHome + "\"");
        std::filesystem::remove_all(program / folder);
        std::filesystem::remove_all(shipped / folder);
        std::filesystem::create_directories(shipped / folder);
        std::ofstream(shipped / folder / c.name) << now;
        if (!c.inHome.empty()) {
            std::filesystem::create_directories(program / folder);
            std::ofstream(program / folder / c.name) << c.inHome;
        }
        const int expectedCopies = c.expected == now ? 1 : 0;
        EXPECT_EQ(platform::installShippedDefaults(earlier), expectedCopies);
        EXPECT_EQ(readAll(program / folder / c.name), c.expected);
        EXPECT_EQ(platform::installShippedDefaults(earlier), 0) << "a second start copies nothing";
    }
    ::unsetenv("VELMOOR_DATA");
}

}  // namespace

// Copies the shipped defaults into the program folder once the parent traces it.
VELMOOR_TEST_CHILD(defaultsUnderTrace) {
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) return velmoor::testing::kCannotBeTraced;
    ::raise(SIGSTOP);
    const int copied = platform::installShippedDefaults();
    // Ends at once: the leak check at exit cannot run while traced.
    ::_exit(copied == 2 ? 0 : 3);
}

namespace {

// A default copied into the program folder is whole on the disk before it
// takes its name, and the name before the start goes on: a power cut never
// leaves a half file there that a later start would keep as the user's own.
// The copier is a child process whose system calls are stopped and read.
TEST(ShippedDefaults, ACopiedDefaultIsOnTheDiskBeforeItTakesItsName) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the calls are read from x86-64 registers";
#else
    const std::filesystem::path shipped = platform::homeFolder() / "geliefert \xC3\xA9";
    const std::filesystem::path modems = "Modems \xC3\x84";
    std::filesystem::create_directories(shipped / modems);
    std::ofstream(shipped / modems / "Gr\xC3\xBC\xC3\x9F" "e.ini") << "[Modem]\nType=DATA\n";
    std::ofstream(shipped / "oben \xE2\x82\xAC.txt") << "geliefert";
    ::setenv("VELMOOR_DATA", shipped.c_str(), 1);
    std::vector<std::string> steps;
    ASSERT_NO_FATAL_FAILURE(velmoor::testing::followChildsDiskSteps("defaultsUnderTrace", {}, steps));
    if (::testing::Test::IsSkipped()) return;
    const std::filesystem::path program = platform::programFolder();
    for (const std::filesystem::path& copy :
         {program / modems / "Gr\xC3\xBC\xC3\x9F" "e.ini", program / "oben \xE2\x82\xAC.txt"}) {
        SCOPED_TRACE(copy.string());
        const auto naming = velmoor::testing::namingIn(steps, copy.string());
        ASSERT_TRUE(naming.has_value()) << "the copy never took its name";
        EXPECT_TRUE(naming->onTheDiskBefore) << "the copy was not on the disk when it took its name";
        EXPECT_TRUE(naming->nameOnTheDisk) << "the name was not on the disk when the copying ended";
    }
    EXPECT_EQ(readAll(program / modems / "Gr\xC3\xBC\xC3\x9F" "e.ini"), "[Modem]\nType=DATA\n");
    EXPECT_EQ(readAll(program / "oben \xE2\x82\xAC.txt"), "geliefert");
#endif
}

}  // namespace
