/*
 * Tests the loader that maps Windows-style module names onto shared objects. libraryCandidates
 * turns a name into the ordered paths to try, and loadLibrary walks them and reports a failure
 * through LibraryError; librarySymbol and freeLibrary then work on the returned handle. The
 * fixture libraries must sit beside the test executable, and the failure and lifetime cases write
 * their own files under homeFolder(). The last test asks the dynamic loader directly whether a
 * file is still mapped after its last free.
 */
#include "platform/library.h"

#include "platform/folders.h"

#include <dlfcn.h>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

TEST(Library, NamesMapToSharedObjects) {
    const fs::path here = platform::executableFolder();
    struct Case {
        const char* name;
        std::vector<fs::path> candidates;
    };
    // A ".dll" suffix in any case, or no suffix, becomes "lib" plus ".so", while any other suffix
    // is kept. A bare name is tried beside the executable first and then as given, so the loader's
    // own search applies. A mixed-case name adds a lower-case variant after each exact one, and
    // backslashes become slashes. A name with a folder gets only its own path. An empty name, or
    // one ending in a separator, gives no candidates.
    const std::vector<Case> cases = {
        {"qel.dll", {here / "libqel.so", "libqel.so"}},
        {"qel", {here / "libqel.so", "libqel.so"}},
        {"ZoCodec.DLL", {here / "libZoCodec.so", here / "libzocodec.so", "libZoCodec.so", "libzocodec.so"}},
        {"plugins\\zocodec.dll", {"plugins/libzocodec.so"}},
        {"/opt/v/libfoo.so.1", {"/opt/v/libfoo.so.1"}},
        {"libfoo.so", {here / "libfoo.so", "libfoo.so"}},
        {"notes.txt", {here / "notes.txt", "notes.txt"}},
        {"", {}},
        {"folder\\", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::libraryCandidates(c.name), c.candidates);
    }
}

TEST(Library, LoadsBesideTheProgramAndFindsSymbols) {
    // The two fixtures return different values, 42 and 7, so the result proves which file was
    // loaded. The upper-case name only resolves through the lower-case candidate
    // libvlmfixture_plain.so.
    for (auto [name, value] : {std::pair{"vlmfixture_noted.dll", 42}, std::pair{"VLMFIXTURE_PLAIN.DLL", 7}}) {
        SCOPED_TRACE(name);
        platform::LibraryError error;
        HMODULE library = platform::loadLibrary(name, &error);
        ASSERT_NE(library, nullptr) << error.text;
        auto function = reinterpret_cast<int (*)()>(platform::librarySymbol(library, "vlmFixtureValue"));
        ASSERT_NE(function, nullptr);
        EXPECT_EQ(function(), value);
        // An unknown export and a null symbol name both give null rather than failing.
        EXPECT_EQ(platform::librarySymbol(library, "noSuchExport"), nullptr);
        EXPECT_EQ(platform::librarySymbol(library, nullptr), nullptr);
        EXPECT_TRUE(platform::freeLibrary(library));
    }
    // A name with a folder, in the Windows form.
    std::string path = platform::executableFolder().string() + "\\vlmfixture_plain.dll";
    // The backslash form resolves to the same fixture because separators are converted before
    // loading.
    HMODULE library = platform::loadLibrary(path);
    ASSERT_NE(library, nullptr);
    EXPECT_TRUE(platform::freeLibrary(library));
    // Freeing a null handle counts as success, and a symbol looked up on a null handle is null.
    EXPECT_TRUE(platform::freeLibrary(nullptr));
    EXPECT_EQ(platform::librarySymbol(nullptr, "vlmFixtureValue"), nullptr);
}

TEST(Library, FallsBackToTheLoaderSearch) {
    // A name that already ends in .so.6 is kept, and the bare candidate lets the system search
    // find the math library, which has no copy beside the executable.
    HMODULE library = platform::loadLibrary("libm.so.6");
    ASSERT_NE(library, nullptr);
    EXPECT_NE(platform::librarySymbol(library, "cos"), nullptr);
    EXPECT_TRUE(platform::freeLibrary(library));
}

TEST(Library, ReportsWhyALoadFailed) {
    platform::LibraryError error;
    EXPECT_EQ(platform::loadLibrary("nosuchlibrary.dll", &error), nullptr);
    EXPECT_EQ(error.code, platform::kErrorModuleNotFound);
    EXPECT_FALSE(error.text.empty());

    fs::path folder = platform::homeFolder() / "libs";
    fs::create_directories(folder);
    // A text file named like a library gets as far as the loader and fails there, so the code must
    // be a bad module, not a missing one. The text must name libbroken.so, the file mapped from
    // "broken.dll".
    std::ofstream(folder / "libbroken.so") << "not a library";
    error = {};
    EXPECT_EQ(platform::loadLibrary((folder / "broken.dll").string(), &error), nullptr);
    EXPECT_EQ(error.code, platform::kErrorBadModule);
    EXPECT_NE(error.text.find("libbroken.so"), std::string::npos) << error.text;

    error = {};
    // The folder exists but the file does not, which still counts as not found.
    EXPECT_EQ(platform::loadLibrary((folder / "absent.dll").string(), &error), nullptr);
    EXPECT_EQ(error.code, platform::kErrorModuleNotFound);
}

// Whether the library file is mapped into this process.
bool isLoaded(const fs::path& file) {
    // RTLD_NOLOAD returns a handle only for a file that is already mapped and never loads it; the
    // dlclose gives back the reference just taken, so the check leaves the count unchanged.
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) ::dlclose(handle);
    return handle != nullptr;
}

// UntilFreed lets the last free unmap the file, while Process keeps it mapped. The second round
// per case checks that loading and freeing an already kept library behaves the same. The non-ASCII
// names pass through file.string().
TEST(Library, ALibraryLoadedForTheProcessStaysLoadedAfterItsLastFree) {
    struct Case {
        const char* file;
        platform::LibraryLifetime lifetime;
        bool staysLoaded;
    };
    const Case cases[] = {
        {"libZähler-frei.so", platform::LibraryLifetime::UntilFreed, false},
        {"libZähler-behalten.so", platform::LibraryLifetime::Process, true},
    };
    const fs::path folder = platform::homeFolder() / "Bibliotheken-äöü";
    fs::create_directories(folder);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // A fresh copy of its own: a library file is never rewritten in place.
        const fs::path file = folder / c.file;
        // copy_file with default options fails when the target exists, so a copy left by an
        // earlier run is removed first.
        fs::remove(file);
        fs::copy_file(platform::executableFolder() / "libvlmfixture_plain.so", file);
        for (int load = 0; load < 2; ++load) {
            platform::LibraryError error;
            HMODULE library = platform::loadLibrary(file.string(), &error, c.lifetime);
            ASSERT_NE(library, nullptr) << error.text;
            auto function = reinterpret_cast<int (*)()>(platform::librarySymbol(library, "vlmFixtureValue"));
            ASSERT_NE(function, nullptr);
            EXPECT_EQ(function(), 7);
            EXPECT_TRUE(isLoaded(file));
            EXPECT_TRUE(platform::freeLibrary(library));
            EXPECT_EQ(isLoaded(file), c.staysLoaded);
        }
    }
}
