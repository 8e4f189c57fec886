// Global atoms outlive their process and are shared by the processes of one home.

#include "platform/global_atom.h"
#include "platform/testing/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

// Runs in a child process and exits with 0 only when the add succeeded, so the parent's wait can
// tell.
VELMOOR_TEST_CHILD(addAtom) { return platform::GlobalAddAtom(args.at(0)) ? 0 : 1; }

TEST(GlobalAtom, AnAtomAddedByAnEndedProcessIsFoundUntilDeleted) {
    EXPECT_FALSE(platform::GlobalFindAtom("Reload The Server"));
    auto child = velmoor::testing::ChildProcess::start("addAtom", {"Reload The Server"});
    ASSERT_EQ(child.wait(std::chrono::seconds(20)), 0);
    // The atom added as "Reload The Server" is still found after its adding process has ended, and
    // under another casing.
    EXPECT_TRUE(platform::GlobalFindAtom("RELOAD the server"));
    EXPECT_TRUE(platform::GlobalAddAtom("reload the server"));  // still one
    EXPECT_TRUE(platform::GlobalDeleteAtom("Reload The Server"));
    EXPECT_FALSE(platform::GlobalFindAtom("Reload The Server"));
    EXPECT_FALSE(platform::GlobalDeleteAtom("Reload The Server"));
    // An empty name and a 256-character name are both refused.
    EXPECT_FALSE(platform::GlobalAddAtom(""));
    EXPECT_FALSE(platform::GlobalAddAtom(std::string(256, 'a')));
    EXPECT_TRUE(platform::GlobalAddAtom("a/../b\\c"));  // any bytes are safe
    EXPECT_TRUE(platform::GlobalFindAtom("A/../B\\C"));
}
