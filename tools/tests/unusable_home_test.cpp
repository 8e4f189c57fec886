// The command-line programs and the windowed ones given a home they cannot
// use: each says so, naming itself, the home and the reason, and ends with a
// non-zero code before it writes anything, as the operator's program does at
// its start. The windowed ones run without a display here: they tell it on
// standard error, and no box waits for an answer.

#include "platform/folders.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string quoted(const std::string& word) { return "'" + word + "'"; }

// The off-screen platform, and no display at all: no platform named, no X
// or Wayland display.
const std::string kOffScreen = "QT_QPA_PLATFORM=offscreen";
const std::string kNoDisplay = "-u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY";

struct Home {
    fs::path path;
    const char* reason;
};

struct Program {
    const char* name;
    std::vector<std::string> args;  // what would otherwise use the home at once
};

// Everything under `root` but the file `left` out: each path with its kind
// and, for a file, its size.
std::set<std::string> listing(const fs::path& root, const fs::path& left) {
    std::set<std::string> entries;
    std::error_code error;
    for (auto entry = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, error);
         !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
        if (entry->path() == left) continue;
        entries.insert(entry->path().string() +
                       (entry->is_directory() ? "/" : " (" + std::to_string(entry->file_size()) + " bytes)"));
    }
    EXPECT_FALSE(error) << error.message();
    return entries;
}

// Unusable homes under a root of their own: a file, a folder inside a file,
// homes whose program or run folder is a file, a path too long, a folder that
// cannot be written.
class UnusableHome : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root / "Gda\xC5\x84sk" / "home");
        fs::create_directories(root / "Caf\xC3\xA9 \xE2\x80\x9ENord\xE2\x80\x9C");
        std::ofstream(root / "Gr\xC3\xBC\xC3\x9F" "e.txt") << "a file, not a folder";
        std::ofstream(root / "Gda\xC5\x84sk" / "home" / "program") << "a file, not a folder";
        std::ofstream(root / "Caf\xC3\xA9 \xE2\x80\x9ENord\xE2\x80\x9C" / "run") << "a file, not a folder";
        fs::path longHome = root;
        while (longHome.string().size() < 300) longHome /= "\xC3\x9C" "berwachung Zentrale";
        homes = {
            {root / "Gr\xC3\xBC\xC3\x9F" "e.txt", "is not a folder"},
            {root / "Gr\xC3\xBC\xC3\x9F" "e.txt" / "Zuhause", "cannot be made"},
            {root / "Gda\xC5\x84sk" / "home", "is not a folder"},
            {root / "Caf\xC3\xA9 \xE2\x80\x9ENord\xE2\x80\x9C", "is not a folder"},
            {longHome, "too long"},
        };
        // Permissions do not bind the superuser: a folder it cannot write
        // is a case where they do.
        if (::geteuid() != 0) {
            fs::create_directories(readOnly);
            fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
            homes.push_back({readOnly, "cannot be written"});
        }
    }
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(readOnly, fs::perms::owner_all, ignored);
        EXPECT_EQ(readAll(root / "Gr\xC3\xBC\xC3\x9F" "e.txt"), "a file, not a folder");
        EXPECT_EQ(readAll(root / "Gda\xC5\x84sk" / "home" / "program"), "a file, not a folder");
        EXPECT_EQ(readAll(root / "Caf\xC3\xA9 \xE2\x80\x9ENord\xE2\x80\x9C" / "run"), "a file, not a folder");
    }

    // Runs each program in each of the homes, in `environment` (by default
    // the off-screen platform), and checks what it said and that it left
    // everything as it found it.
    void expectEachRefusesEachHome(const std::vector<Program>& programs,
                                   const std::string& environment = kOffScreen) {
        for (const Program& program : programs) {
            for (const Home& home : homes) expectRefused(program, home, environment);
        }
    }

    void expectRefused(const Program& program, const Home& home, const std::string& environment) {
        const fs::path errors = root / "stderr.txt";
        SCOPED_TRACE(std::string(program.name) + " in " + home.path.string());
        const std::set<std::string> before = listing(root, errors);
        const auto path = platform::findProgram(program.name);
        ASSERT_TRUE(path.has_value());
        std::string command = "exec env " + environment + " " + quoted("VELMOOR_HOME=" + home.path.string()) +
                              " " + quoted(path->string());
        for (const std::string& word : program.args) command += " " + quoted(word);
        platform::Process process =
            platform::Process::start("sh", {"-c", command + " 2>" + quoted(errors.string())});
        ASSERT_TRUE(process.valid());
        const platform::ProcessExit exit = process.wait(60000);
        if (exit.kind == platform::ProcessExit::Kind::Running) process.kill(SIGKILL);
        ASSERT_EQ(exit.kind, platform::ProcessExit::Kind::Exited) << "it ran on in a home it cannot use";
        EXPECT_NE(exit.code, 0);
        const std::string text = readAll(errors);
        EXPECT_NE(text.find(std::string(program.name) + ": The settings and data folder " + home.path.string() +
                            " cannot be used: "),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find(home.reason), std::string::npos) << text;
        EXPECT_EQ(listing(root, errors), before) << "it made or changed something";
    }

    const fs::path root = platform::homeFolder() / "Zentrale J\xC3\xBCrgen \xC3\x96z";
    const fs::path readOnly = root / "Nur lesen \xC3\xA9t\xC3\xA9";
    std::vector<Home> homes;
};

}  // namespace

TEST_F(UnusableHome, EachProgramSaysWhyAndEndsWithoutWriting) {
    const std::string schedule = (root / "Wochenplan Caf\xC3\xA9.txt").string();
    std::ofstream(schedule) << "";
    expectEachRefusesEachHome({
        {"velmoor-reg", {"set", "Software\\Quennel\\Gantrel\\Config", "Debug Mode", "dword", "1"}},
        {"velmoor-site", {"--port", "0"}},
        {"velmoor-replo", {"export", (root / "Ereignis.trg").string(), (root / "Film.avi").string()}},
        {"velmoor-kit", {"--instance", "2", "get Version"}},
        {"velmoor-dde", {"request", "Status"}},
        {"velmoor-schedule", {schedule}},
        {"velmoor-demo-station", {"/U2"}},
        {"velmoor-regsvr", {}},
        {"velmoor-speech-loop", {"--frames", "1"}},
        {"velmoor-demo", {"1"}},
        {"mailslot-reader", {"YwEngineMsgSlot"}},
    });
}

// The watchdog, the log viewer, the exporter, the setup wizard, the PTZ
// keyboard bridge, the PTZ box and the trace viewer (in its window and as a
// printer) each end at their start, where they ran on in the home or failed
// later with a reason of their own.
TEST_F(UnusableHome, EachWindowedProgramWithoutADisplaySaysWhyAndEndsWithoutWriting) {
    const std::string log = (root / "Protokoll Gare \xE2\x80\x9ENord\xE2\x80\x9C.log").string();
    const std::vector<Program> programs = {
        {"gantrel", {"/opt/velmoor/trennick"}},
        {"chronview", {log}},
        {"reelmak", {(root / "Ereignis.trg").string()}},
        {"parlotun", {}},
        {"dorvik", {}},
        {"tiltcab", {"2"}},
        {"LumoDebWin", {}},
        {"LumoDebWin", {"--print"}},
    };
    for (const std::string& environment : {kOffScreen, kNoDisplay}) {
        SCOPED_TRACE(environment);
        expectEachRefusesEachHome(programs, environment);
    }
}

// A program that is only a window, started where no display can be reached
// in a home it can use, says so and ends, where nobody could see or close it.
TEST(WindowedProgram, OneThatIsOnlyAWindowEndsWhereNoDisplayCanBeReached) {
    for (const char* program : {"chronview", "parlotun", "tiltcab", "LumoDebWin"}) {
        SCOPED_TRACE(program);
        const auto path = platform::findProgram(program);
        ASSERT_TRUE(path.has_value());
        const fs::path errors = platform::homeFolder() / "Fehler J\xC3\xBCrgen.txt";
        platform::Process process = platform::Process::start(
            "sh", {"-c", "exec env " + kNoDisplay + " " + quoted(path->string()) + " 2>" + quoted(errors.string())});
        ASSERT_TRUE(process.valid());
        const platform::ProcessExit exit = process.wait(60000);
        if (exit.kind == platform::ProcessExit::Kind::Running) process.kill(SIGKILL);
        ASSERT_EQ(exit.kind, platform::ProcessExit::Kind::Exited) << "it ran on with nobody to see it";
        EXPECT_NE(exit.code, 0);
        EXPECT_NE(readAll(errors).find(std::string(program) + ": its window needs a display, and no display can be reached"),
                  std::string::npos)
            << readAll(errors);
    }
}
