/*
 * Checks how the instance name is taken from command-line arguments. The first /U or -u switch
 * that carries a value wins, whether the value follows "=", ":" or the letter directly. A bare /U,
 * an argument without a switch sign, and another switch's value name nothing, and when nothing
 * matches the result is empty.
 */
#include "common/instance_switch.h"

#include <gtest/gtest.h>

namespace {

struct InstanceCase {
    std::vector<std::string> args;
    std::string instance;
};

TEST(InstanceSwitch, TheFirstUSwitchWithAValueNamesTheInstance) {
    const InstanceCase cases[] = {
        {{"/NOSPLASH", "/U6", "/P=*"}, "6"},
        {{"-u=7"}, "7"},
        {{"/U:Caf\xC3\xA9"}, "Caf\xC3\xA9"},
        {{"/U", "/U=4", "/U5"}, "4"},  // a switch without a value names none
        {{"U6", "/P=U6"}, ""},          // not a switch, and another switch
        {{}, ""},
        {{"/NOSPLASH", "/I"}, ""},
    };
    for (const InstanceCase& c : cases) {
        SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args.front());
        EXPECT_EQ(InstanceOfArguments(c.args), c.instance);
    }
    // InstanceOfSwitch is given the switch without its sign. It returns nullopt, not an empty
    // text, when the switch has no value or is not U.
    EXPECT_EQ(InstanceOfSwitch("U=12"), "12");
    EXPECT_EQ(InstanceOfSwitch("U="), std::nullopt);
    EXPECT_EQ(InstanceOfSwitch("P6"), std::nullopt);
}

}  // namespace
