// A file's content replaced whole, and a file kept aside under a dated name.

#include "platform/folders.h"
#include "platform/replace_file.h"

#include <gtest/gtest.h>

#include <algorithm>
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
