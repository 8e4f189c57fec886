// The watchdog's rules that need no process: which exceptions are fatal and
// their names, the supervised program's name taken from a command line, the
// debugger's thread table, and the tray menu for each state.

#include "gantrel/command_line.h"
#include "gantrel/exception_names.h"
#include "gantrel/main_frame.h"
#include "gantrel/thread_table.h"
#include "gantrel/tray_icon.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace gantrel;

// Each code is checked twice: ClassifyException must give its class, and GetExceptionName its
// name. The last three cases are not among the named codes, so they must fall to Other with the
// name "Unknown!".
TEST(ExceptionNames, EachCodeHasItsClassAndName) {
    struct Case {
        DWORD code;
        ExceptionClass kind;
        const char* name;
    };
    const Case cases[] = {
        {0xC0000005, ExceptionClass::Fatal, "STATUS_ACCESS_VIOLATION"},
        {0xC0000006, ExceptionClass::Fatal, "STATUS_IN_PAGE_ERROR"},
        {0xC0000017, ExceptionClass::Fatal, "STATUS_NO_MEMORY"},
        {0xC000001D, ExceptionClass::Fatal, "STATUS_ILLEGAL_INSTRUCTION"},
        {0xC000008C, ExceptionClass::Fatal, "STATUS_ARRAY_BOUNDS_EXCEEDED"},
        {0xC000008E, ExceptionClass::Fatal, "STATUS_FLOAT_DIVIDE_BY_ZERO"},
        {0xC0000094, ExceptionClass::Fatal, "STATUS_INTEGER_DIVIDE_BY_ZERO"},
        {0xC00000FD, ExceptionClass::Fatal, "STATUS_STACK_OVERFLOW"},
        {0x00000000, ExceptionClass::Known, "STATUS_WAIT_0"},
        {0x80000003, ExceptionClass::Known, "STATUS_BREAKPOINT"},
        {0xC000008F, ExceptionClass::Known, "STATUS_FLOAT_INEXACT_RESULT"},
        {0xC0000093, ExceptionClass::Known, "STATUS_FLOAT_UNDERFLOW"},
        {0xC0000096, ExceptionClass::Known, "STATUS_PRIVILEGED_INSTRUCTION"},
        {0xC000013A, ExceptionClass::Known, "STATUS_CONTROL_C_EXIT"},
        {0x40010005, ExceptionClass::Other, "Unknown!"},  // a console break
        {0xE06D7363, ExceptionClass::Other, "Unknown!"},
        {0xC0000007, ExceptionClass::Other, "Unknown!"},
    };
    // SCOPED_TRACE puts the expected name on any failure in this pass of the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ClassifyException(c.code), c.kind);
        EXPECT_STREQ(GetExceptionName(c.code), c.name);
    }
}

// The cases say how the name is found. A quoted first word gives its text without the quotes,
// spaces kept. An unquoted word ends at whitespace. There is no name when the text is empty,
// starts with a switch, or its quoted word is empty.
TEST(CommandLine, TheProgramIsTheTextBeforeItsFirstSwitch) {
    struct Case {
        const char* text;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {"trennick /U2 /I", "trennick"},
        {"\"/opt/velmoor/bin/trennick\" /U2", "/opt/velmoor/bin/trennick"},
        {"\"C:\\Program Files\\Velmoor\\trennick.exe\" -x", "C:\\Program Files\\Velmoor\\trennick.exe"},
        {"build/bin/trennick -U2", "build/bin/trennick"},
        {"velmoor-site --port 1", "velmoor-site"},  // a '-' inside a word is part of the name
        {"/usr/bin/sleep 60", "/usr/bin/sleep"},
        {"-x trennick", std::nullopt},
        {"  -U2", std::nullopt},
        {"\"\" /U2", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ProgramNameOfCommandLine(c.text), c.name);
    }
    // An empty quoted word must survive as an empty entry, while the double space between "/U2"
    // and "-x" yields no word of its own.
    EXPECT_EQ(SplitCommandLine("\"/opt/my dir/trennick\" /U2  -x \"\""),
              (std::vector<std::string>{"/opt/my dir/trennick", "/U2", "-x", ""}));
    // Folders are dropped after either '/' or '\' and the extension goes too, so
    // "/OPT/BIN/TRENNICK.EXE" and "C:\VELMOOR\TRENNICK" both give "TRENNICK".
    EXPECT_EQ(ProgramTitle("/OPT/BIN/TRENNICK.EXE"), "TRENNICK");
    EXPECT_EQ(ProgramTitle("C:\\VELMOOR\\TRENNICK"), "TRENNICK");
}

// Ids are added downward from 4000 to 2001, exactly 2000 of them, each mapped to id + 1. So
// lookups such as Find(3000) expect 3001 whatever the order they were added in.
TEST(ThreadTable, KeepsAtMostTwoThousandThreadsSortedById) {
    CThreadTable table;
    for (DWORD id = 4000; id >= 2001; --id) ASSERT_TRUE(table.Add(id, static_cast<pid_t>(id + 1)));
    EXPECT_EQ(table.Count(), 2000u);
    EXPECT_FALSE(table.Add(7, 8));  // the 2001st live thread is not recorded
    EXPECT_FALSE(table.Find(7).has_value());
    EXPECT_EQ(table.Find(3000), 3001);
    // Removing 3000 must leave its neighbours 2999 and 3001 findable, and the second Remove of the
    // same id must change nothing.
    table.Remove(3000);
    table.Remove(3000);  // absent: nothing happens
    EXPECT_FALSE(table.Find(3000).has_value());
    EXPECT_EQ(table.Find(2999), 3000);
    EXPECT_EQ(table.Find(3001), 3002);
    // With one entry removed, Add succeeds again, so the 2000 limit counts entries held, not calls
    // made.
    EXPECT_TRUE(table.Add(7, 8));
    EXPECT_EQ(table.Find(7), 8);
    table.Clear();
    EXPECT_EQ(table.Count(), 0u);
}

TEST(TrayMenu, OffersWhatTheStateAllows) {
    // Each item becomes its text, or "-" for a separator (command 0), so whole menus compare as
    // lists of what the user sees.
    auto texts = [](const std::vector<TrayMenuItem>& items) {
        std::vector<std::string> out;
        for (const auto& item : items) out.push_back(item.command == 0 ? "-" : item.text);
        return out;
    };
    EXPECT_EQ(texts(BuildTrayMenu(2, 0, 0, true)),
              (std::vector<std::string>{"E&xit", "About...", "-", "Finish Watch Dog"}));
    EXPECT_EQ(texts(BuildTrayMenu(2, 0, 1, false)),
              (std::vector<std::string>{"E&xit", "About...", "-", "Start Watch Dog"}));
    EXPECT_EQ(texts(BuildTrayMenu(2, 1, 0, true)),
              (std::vector<std::string>{"E&xit", "About...", "-", "Start Spying", "Finish Watch Dog"}));
    EXPECT_EQ(texts(BuildTrayMenu(1, 1, 1, true)),
              (std::vector<std::string>{"E&xit", "About...", "-", "Load Day Mode", "Load Night Mode",
                                        "Terminate Day Mode", "Terminate Night Mode", "Switch Mode", "Finish Spying",
                                        "Finish Watch Dog"}));
    const auto items = BuildTrayMenu(1, 1, 1, false);
    // Items are found by position: index 3 is the first mode item and index 8 the spying item,
    // both after the three fixed entries.
    EXPECT_EQ(items[3].command, static_cast<UINT>(ID_LOAD_DAY_MODE));
    EXPECT_EQ(items[8].command, static_cast<UINT>(ID_SPY));
    EXPECT_EQ(items.back().command, static_cast<UINT>(ID_WD_START));
}
