/*
 * Tests home_path::Rebased, which maps a stored folder path onto the current home. The test points
 * the home variable at a new folder, makes one folder that holds a settings store (registry.db)
 * and one that only has a program subfolder, and then checks each stored path against its expected
 * result. Paths under an earlier home's program folder are moved under this home; all other paths
 * come back unchanged.
 */
#include "common/home_path.h"

#include "platform/folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Folders of an earlier home (gone, or still holding its settings store) are
// this home's; every other folder stays as it is.
TEST(HomePath, FoldersOfAnEarlierHomeAreRebasedOthersStay) {
    // Homes side by side in the test's own home.
    const fs::path root = platform::homeFolder();
    // Keeps the home variable's current value, which the test puts back once every case has been
    // checked.
    const std::string own = root.string();
    ::setenv("VELMOOR_HOME", (root / "velmoor-current-home").c_str(), 1);
    // The home is read back through homeFolder and normalized, so the expected paths use the same
    // form of the home that Rebased sees, not just the text that was set.
    const std::string home = platform::homeFolder().lexically_normal().string();
    const std::string gone = (root / "velmoor-gone-home").string();
    const fs::path copied = root / "velmoor-copied-home";
    const fs::path plain = root / "velmoor-plain-folder";
    fs::create_directories(copied);
    // The settings store is what makes this folder count as an earlier home. The plain folder
    // below has a program subfolder but no store, so its paths must stay as they are.
    std::ofstream(copied / "registry.db") << "settings";
    fs::create_directories(plain / "program");
    struct Case {
        const char* what;
        std::string stored;
        std::string expected;
    };
    const Case cases[] = {
        {"in this home", home + "/program/Receive/", home + "/program/Receive/"},
        {"this home's program folder", home + "/program", home + "/program"},
        {"a home that was moved away", gone + "/program/Receive/", home + "/program/Receive/"},
        {"a home that was copied", copied.string() + "/program", home + "/program"},
        {"deep in a copied home", copied.string() + "/program/data/Zürich 50%_1/", home + "/program/data/Zürich 50%_1/"},
        {"a folder named program the user chose", (plain / "program" / "Events").string(),
         (plain / "program" / "Events").string()},
        {"a folder outside any home", "/srv/Events/", "/srv/Events/"},
        {"a longer name is no program folder", gone + "/programs/x", gone + "/programs/x"},
        {"relative", "Receive/", "Receive/"},
        {"empty", "", ""},
    };
    // Relative and empty paths are also in the cases: neither one names a home, so each comes back
    // unchanged.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(home_path::Rebased(c.stored), c.expected);
    }
    ::setenv("VELMOOR_HOME", own.c_str(), 1);
}

}  // namespace
