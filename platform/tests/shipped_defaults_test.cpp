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
