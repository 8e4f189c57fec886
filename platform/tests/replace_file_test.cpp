// A file's content replaced whole, and a file kept aside under a dated name.

#include "platform/folders.h"
#include "platform/replace_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// Each file kept aside gets a name of its own beside it, even two of the same
// name within one second, and keeps every byte; the name is then free for a
// new file. A file that is not there is kept nowhere.
TEST(KeepFileAside, EachFileKeptHasANameOfItsOwnAndKeepsItsBytes) {
    const fs::path folder = platform::homeFolder() / "Données €";
    fs::create_directories(folder);
    const fs::path file = folder / "Adressbuch Grüße.kiv";
    const std::vector<std::string> contents = {"erste \xE2\x80\x93 Fassung", std::string("zweite\0Fassung", 14)};
    std::vector<std::string> kept;
    for (const std::string& content : contents) {
        ASSERT_EQ(platform::ReplaceFileContent(file, content), 0);
        kept.push_back(platform::KeepFileAside(file, "unread"));
        ASSERT_FALSE(kept.back().empty());
        EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(fs::path(kept.back()).parent_path(), folder);
        EXPECT_EQ(kept.back().rfind(file.string() + ".unread-", 0), 0u) << kept.back();
        EXPECT_EQ(readAll(kept.back()), content);
    }
    EXPECT_NE(kept[0], kept[1]);
    EXPECT_EQ(readAll(kept[0]), contents[0]);
    EXPECT_EQ(platform::KeepFileAside(folder / "nicht da.kiv", "unread"), "");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
}

// A file whose name is as long as a name may be (255 bytes) has its content
// replaced as any other: the temporary file beside it has a short name of its
// own, so a long name of letters outside ASCII (two bytes each) fits. The file
// keeps its permissions and no other file is left in its folder.
TEST(ReplaceFileContent, ALongNameIsWrittenAndReplaced) {
    const fs::path folder = platform::homeFolder() / "Lange Namen ü";
    fs::create_directories(folder);
    std::string name;
    while (name.size() < 250) name += "ü";
    ASSERT_EQ(name.size(), 250u);
    const fs::path file = folder / name;
    ASSERT_EQ(platform::ReplaceFileContent(file, "erste Fassung \xE2\x82\xAC"), 0);
    EXPECT_EQ(readAll(file), "erste Fassung \xE2\x82\xAC");
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(platform::ReplaceFileContent(file, "zweite Fassung"), 0);
    EXPECT_EQ(readAll(file), "zweite Fassung");
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{name});
}

// A content that cannot take its name (a folder holds it) gives the error of
// the rename and leaves no temporary file beside it.
TEST(ReplaceFileContent, AContentThatCannotTakeItsNameLeavesNoTemporaryFile) {
    const fs::path folder = platform::homeFolder() / "Belegt ö";
    std::string name;
    while (name.size() < 250) name += "ö";
    const fs::path taken = folder / name;
    fs::create_directories(taken / "Inhalt");
    EXPECT_EQ(platform::ReplaceFileContent(taken, "neu"), EISDIR);
    EXPECT_TRUE(fs::is_directory(taken / "Inhalt"));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}
