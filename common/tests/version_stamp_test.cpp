/*
 * Tests the module version stamp. RecordModuleVersion and WriteVersionRecord write a module's
 * version and start time into two sections of the stamp file. GetModuleVersionStrings and
 * GetFileVersionStrings cut their texts to the caller's buffers, or leave the buffers alone when
 * no version is found. GetTimeStampString gives the local time in a fixed pattern from a
 * per-thread buffer. Each result is read back from the file through platform::iniReadValue.
 */
#include "common/version_stamp.h"

#include "platform/folders.h"
#include "platform/ini_file.h"
#include "platform/library.h"
#include "platform/time_convert.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <thread>

namespace {

std::string stamped(const char* section, const char* key) {
    // value_or turns a key that is not there into "<missing>", so an absent record compares
    // unequal to any text that was written.
    return platform::iniReadValue("Quennel.ini", section, key).value_or("<missing>");
}

// The test library with a version note, built beside the test programs.
struct NotedLibrary {
    // The library is loaded when the struct is built and freed in its destructor. A failed load
    // leaves the handle null, which each test asserts on before using it.
    HMODULE handle = platform::loadLibrary("vlmfixture_noted.dll");
    ~NotedLibrary() { platform::freeLibrary(handle); }
    // Any address inside a module names that module for the stamp functions, and an exported
    // symbol is one such address.
    const void* address() const { return platform::librarySymbol(handle, "vlmFixtureValue"); }
};

bool looksLikeAStamp(const std::string& text) {
    // Four-digit year, two-digit month, day, hour, minute and second, then four digits of
    // milliseconds, written with the separators GetTimeStampString uses.
    static const std::regex form(R"(\d{4}/\d{2}/\d{2} - \d{2}:\d{2}:\d{2}\.\d{4})");
    return std::regex_match(text, form);
}

}  // namespace

TEST(VersionStamp, RecordsVersionAndTimeInQuennelIni) {
    NotedLibrary library;
    ASSERT_NE(library.handle, nullptr) << "the test library vlmfixture_noted is built with the platform tests";
    // Stale values from an earlier start are overwritten.
    ASSERT_TRUE(platform::iniWriteString("Quennel.ini", "Version", "AMBRELSB", "0.9"));
    ASSERT_TRUE(platform::iniWriteString("Quennel.ini", "Last Access", "AMBRELSB", "old"));
    ASSERT_TRUE(platform::iniWriteString("Quennel.ini", "Version", "other", "1.1"));

    RecordModuleVersion("AMBRELSB", library.address());
    // The stamp file is written to the platform's Windows folder, not to the program's home.
    EXPECT_TRUE(std::filesystem::exists(platform::windowsFolder() / "Quennel.ini"));
    // The version note of the test library holds 2.3.4.5.
    EXPECT_EQ(stamped("Version", "AMBRELSB"), "2.3.4.5");
    EXPECT_TRUE(looksLikeAStamp(stamped("Last Access", "AMBRELSB"))) << stamped("Last Access", "AMBRELSB");
    EXPECT_EQ(stamped("Version", "other"), "1.1");  // other modules' records stay
}

TEST(VersionStamp, ModuleWithoutVersionGetsNA) {
    // The C library carries no version note of ours.
    RecordModuleVersion("trennick", reinterpret_cast<const void*>(&std::strlen));
    EXPECT_EQ(stamped("Version", "trennick"), "N/A");
    EXPECT_TRUE(looksLikeAStamp(stamped("Last Access", "trennick")));
    // An address in no module at all is recorded the same way.
    RecordModuleVersion("nowhere", reinterpret_cast<const void*>(std::uintptr_t{16}));
    EXPECT_EQ(stamped("Version", "nowhere"), "N/A");
}

TEST(VersionStamp, NullKeyWritesNothing) {
    ASSERT_TRUE(platform::iniWriteString("Quennel.ini", "Version", "keep", "1.0"));
    // WriteVersionRecord returns at once for a null key, so neither section is touched.
    RecordModuleVersion(nullptr, nullptr);
    EXPECT_EQ(stamped("Version", "keep"), "1.0");
    // Only the seeded Version section is there, which shows that the null key did not add a Last
    // Access record either.
    EXPECT_EQ(platform::iniSectionNames("Quennel.ini"), std::vector<std::string>{"Version"});
}

TEST(VersionStamp, VersionStringsAreBoundedAndKeptWhenAbsent) {
    NotedLibrary library;
    ASSERT_NE(library.handle, nullptr);
    char description[8];
    char version[4];
    EXPECT_EQ(GetModuleVersionStrings(library.address(), description, sizeof description, version, sizeof version),
              TRUE);
    EXPECT_STREQ(description, "Velmoor");
    EXPECT_STREQ(version, "2.3");

    std::strcpy(description, "keep");
    std::strcpy(version, "me");
    // A file that does not exist and a null file name both return FALSE, and neither call touches
    // the two buffers.
    EXPECT_EQ(GetFileVersionStrings((platform::homeFolder() / "none.so").c_str(), description, sizeof description,
                                    version, sizeof version),
              FALSE);
    EXPECT_EQ(GetFileVersionStrings(nullptr, description, sizeof description, version, sizeof version), FALSE);
    EXPECT_STREQ(description, "keep");
    EXPECT_STREQ(version, "me");
}

TEST(VersionStamp, TimeStampIsTheLocalTime) {
    ::setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
    ::tzset();
    SYSTEMTIME before = platform::currentLocalTime();
    std::string stamp = GetTimeStampString();
    ASSERT_TRUE(looksLikeAStamp(stamp)) << stamp;
    SYSTEMTIME read{};
    // The stamp is parsed back into SYSTEMTIME fields, so the check compares times rather than
    // texts.
    ASSERT_EQ(std::sscanf(stamp.c_str(), "%4hu/%2hu/%2hu - %2hu:%2hu:%2hu.%4hu", &read.wYear, &read.wMonth, &read.wDay,
                          &read.wHour, &read.wMinute, &read.wSecond, &read.wMilliseconds),
              7);
    FILETIME a{};
    FILETIME b{};
    ASSERT_TRUE(platform::systemTimeToFileTime(before, a));
    ASSERT_TRUE(platform::systemTimeToFileTime(read, b));
    // FILETIME counts 100-nanosecond units, so 5 times 10,000,000 is five seconds. The stamp may
    // not be earlier than the time taken before it, and must be less than five seconds later.
    auto apart = static_cast<long long>(platform::fileTimeValue(b)) - static_cast<long long>(platform::fileTimeValue(a));
    EXPECT_GE(apart, 0);
    EXPECT_LT(apart, 5LL * 10000000);
    EXPECT_EQ(stamp.substr(stamp.size() - 5, 1), ".");
    // %04d prints milliseconds below 1000 with a leading zero: for example 37 becomes 0037.
    EXPECT_EQ(stamp.substr(stamp.size() - 4, 1), "0");  // milliseconds take four digits
}

TEST(VersionStamp, EachThreadHasItsOwnStampBuffer) {
    const char* mine = GetTimeStampString();
    const char* theirs = nullptr;
    std::thread([&] { theirs = GetTimeStampString(); }).join();
    // Compares addresses: the other thread's stamp lives in its own buffer, so the pointers
    // differ.
    EXPECT_NE(mine, theirs);
    EXPECT_EQ(GetTimeStampString(), mine);  // the same thread reuses its buffer
}

// A record the file cannot take (a version text that would break its line)
// costs only that line: the module's time and the other modules' records
// are still written.
TEST(VersionStamp, ARecordTheFileCannotTakeLosesNoOtherLine) {
    WriteVersionRecord("sound", "1.0");
    // The CR LF would start a new line and inject a section. The file refuses the combined write,
    // and WriteVersionRecord then writes each line on its own.
    WriteVersionRecord("broken", "1.0\r\n[Injected]");
    EXPECT_EQ(stamped("Version", "sound"), "1.0");
    EXPECT_TRUE(looksLikeAStamp(stamped("Last Access", "sound")));
    // Only the version line with the line break is lost; the module's Last Access line still
    // arrives.
    EXPECT_EQ(stamped("Version", "broken"), "<missing>");
    EXPECT_TRUE(looksLikeAStamp(stamped("Last Access", "broken")));
    // The injected text never becomes a section of its own.
    EXPECT_EQ(stamped("Injected", "x"), "<missing>");

    // A trailing line feed on its own is refused the same way, and the time is still written.
    WriteVersionRecord("alone", "2.0\n");
    EXPECT_EQ(stamped("Version", "alone"), "<missing>");
    EXPECT_TRUE(looksLikeAStamp(stamped("Last Access", "alone")));
}
