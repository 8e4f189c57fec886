// The wizard program as a person starts it: one instance at a time; a second
// start brings the first one's wizard to the top and ends.

#include "parlotun/parlotun_app.h"
#include "platform/folders.h"
#include "platform/local_bus.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <csignal>
#include <thread>

TEST(ParlotunProgram, ASecondStartBringsTheFirstToTheTopAndEnds) {
    platform::Process first = platform::Process::start("parlotun");
    ASSERT_TRUE(first.valid());
    // Its hidden main window is there once it runs its wizard.
    ASSERT_EQ(platform::waitUntilReady(first, parlotun::kWhizClass, 60000), platform::ReadyResult::Ready);
    platform::Process second = platform::Process::start("parlotun");
    ASSERT_TRUE(second.valid());
    const platform::ProcessExit end = second.wait(60000);
    EXPECT_EQ(end.kind, platform::ProcessExit::Kind::Exited);
    EXPECT_EQ(end.code, 0);
    EXPECT_EQ(first.wait(0).kind, platform::ProcessExit::Kind::Running);
    EXPECT_EQ(platform::windowProcessId(platform::FindWindow(parlotun::kWhizClass, nullptr)),
              static_cast<DWORD>(first.pid()));
    // The program's version is stamped in the maker's ini file.
    std::ifstream stamps(platform::windowsFolder() / "Quennel.ini");
    const std::string text((std::istreambuf_iterator<char>(stamps)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Parlotun=1.0.0.0"), std::string::npos) << text;
    first.kill(SIGTERM);
    first.wait(30000);
}
