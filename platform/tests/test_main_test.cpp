// The shared test main gives each test case the environment the program
// started with: what one test set or changed (a COM port's device, the
// telephony lines) is gone in the next, whatever the order. The two cases
// below run only when this program runs them again, in a child, in order.

#include "platform/process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using platform::Process;
using platform::ProcessExit;

namespace {

constexpr const char* kKept = "VELMOOR_TEST_KEPT";        // given by the parent: changed, then back
constexpr const char* kAdded = "VELMOOR_COM7";            // set by the first case: gone in the second
constexpr const char* kKeptValue = "Ærø – Leitstelle Süd";

TEST(DISABLED_EnvironmentOrder, FirstChangesTheEnvironment) {
    ASSERT_STREQ(std::getenv(kKept), kKeptValue);
    ::setenv(kKept, "Kabel Nord – ttyÆ1", 1);
    ::setenv(kAdded, "/dev/pts/Ø", 1);
}

TEST(DISABLED_EnvironmentOrder, SecondSeesTheStartEnvironment) {
    EXPECT_STREQ(std::getenv(kKept), kKeptValue);
    EXPECT_EQ(std::getenv(kAdded), nullptr) << std::getenv(kAdded);
}

TEST(TestMain, WhatATestSetsInTheEnvironmentIsGoneInTheNext) {
    ::setenv(kKept, kKeptValue, 1);
    Process child = Process::start("/proc/self/exe", {"--gtest_also_run_disabled_tests", "--gtest_shuffle=0",
                                                      "--gtest_filter=DISABLED_EnvironmentOrder.*"});
    ::unsetenv(kKept);
    const ProcessExit exit = child.wait(60000);
    ASSERT_EQ(exit.kind, ProcessExit::Kind::Exited);
    EXPECT_EQ(exit.code, 0) << "the second case saw the first one's environment";
}

}  // namespace
