// A file's content replaced whole, a file copied whole, and a file kept aside
// under a dated name.

#include "platform/folders.h"
#include "platform/replace_file.h"
#include "platform/testing/child_process.h"
#include "platform/testing/system_calls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <csignal>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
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

// A text of `bytes` bytes, of two-byte letters, that says where it was cut.
std::string letters(std::size_t bytes, const std::string& tag) {
    std::string text = tag;
    while (text.size() + 2 <= bytes) text += "ß";
    text.resize(bytes, '.');
    return text;
}

// The file or folder an open file descriptor of a process names.
std::string pathOf(pid_t pid, unsigned long long fd) {
    std::error_code error;
    const fs::path target =
        fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), error);
    return error ? std::string() : target.string();
}

}  // namespace

// Replaces the file's content with a long text once the parent traces it.
VELMOOR_TEST_CHILD(replaceUnderTrace) {
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) return velmoor::testing::kCannotBeTraced;
    ::raise(SIGSTOP);
    const int error = platform::ReplaceFileContent(args.at(0), letters(200000, "neu "));
    // Ends at once: the leak check at exit cannot run while traced.
    ::_exit(error == 0 ? 0 : 3);
}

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

// The content reaches the disk before the rename gives it the file's name,
// and the rename reaches the disk before the call returns: a power cut at any
// moment leaves the old content or the new one, never an empty file. The
// writer is a child process whose system calls are stopped and read.
TEST(ReplaceFileContent, TheContentIsOnTheDiskBeforeItTakesTheName) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the calls are read from x86-64 registers";
#else
    const fs::path folder = platform::homeFolder() / "Sicherung Ä";
    fs::create_directories(folder);
    const fs::path file = folder / "Adressbuch Grüße.kiv";
    ASSERT_EQ(platform::ReplaceFileContent(file, "alt"), 0);
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    auto child = velmoor::testing::ChildProcess::start("replaceUnderTrace", {file.string()});
    // What the writer asked of the disk, in order: "sync <path>" and "rename".
    std::vector<std::string> steps;
    int status = 0;
    const auto followed = velmoor::testing::followSystemCalls(
        child.pid(),
        [&](const user_regs_struct& regs) {
            if (regs.orig_rax == SYS_fsync || regs.orig_rax == SYS_fdatasync) {
                steps.push_back("sync " + pathOf(child.pid(), regs.rdi));
            } else if (regs.orig_rax == SYS_rename || regs.orig_rax == SYS_renameat ||
                       regs.orig_rax == SYS_renameat2) {
                steps.push_back("rename");
            }
            return true;
        },
        &status);
    if (followed == velmoor::testing::Followed::NotPermitted) GTEST_SKIP() << "tracing a child process is not permitted here";
    ASSERT_EQ(followed, velmoor::testing::Followed::ToTheEnd);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readAll(file), letters(200000, "neu "));
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const auto rename = std::find(steps.begin(), steps.end(), "rename");
    ASSERT_NE(rename, steps.end()) << "the content never took the name";
    const std::string temporary = "sync " + (folder / ".replacing.").string();
    EXPECT_TRUE(std::any_of(steps.begin(), rename, [&](const std::string& s) { return s.rfind(temporary, 0) == 0; }))
        << "the content was not on the disk when it took the name";
    EXPECT_TRUE(std::find(rename, steps.end(), "sync " + folder.string()) != steps.end())
        << "the new name was not on the disk when the call returned";
#endif
}

// A content the disk cannot take (here the process's file size limit, met
// as a full disk is) is told with the write's error; the old content stays
// whole and no temporary file is left.
TEST(ReplaceFileContent, AContentTheDiskCannotTakeIsToldAndTheOldStays) {
    const fs::path folder = platform::homeFolder() / "Voll ü";
    fs::create_directories(folder);
    const fs::path file = folder / "Einstellungen Grüße.ini";
    const std::string old = letters(5000, "alt ");
    ASSERT_EQ(platform::ReplaceFileContent(file, old), 0);
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    const rlimit saved = limit;
    limit.rlim_cur = 20000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    const int error = platform::ReplaceFileContent(file, letters(30000, "neu "));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(readAll(file), old);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

namespace {

// The staged files of `prefix` in `folder`.
std::vector<std::string> stagedIn(const fs::path& folder, const std::string& prefix) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// A save or a copy killed mid-way leaves its staged file beside the user's
// files; the next save or copy into that folder removes it. The staged file
// of a writer that is alive, stopped mid-way, stays, and that writer then
// finishes whole. The writers are real processes.
TEST(ReplaceFile, ALeftoverOfAKilledSaveOrCopyGoesAndALiveWritersFileStays) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the writers are stopped by reading x86-64 registers";
#else
    const fs::path source = platform::homeFolder() / "Ereignis Süd.trg";
    ASSERT_EQ(platform::ReplaceFileContent(source, letters(200000, "Bilder ")), 0);
    struct Way {
        const char* role;
        std::string prefix;
        bool copies;  // the writer copies `source`, else it saves a text
    };
    const Way ways[] = {{"replaceUnderTrace", ".replacing.", false}, {"copyUnderTrace", ".copying.", true}};
    for (const Way& way : ways) {
        SCOPED_TRACE(way.role);
        const fs::path folder = platform::homeFolder() / ("Übrig Ä " + way.prefix);
        fs::create_directories(folder);
        const fs::path killedFile = folder / "Adressbuch Grüße.kiv";
        const fs::path liveFile = folder / "Notizen Straße.txt";
        ASSERT_EQ(platform::ReplaceFileContent(killedFile, "alt"), 0);
        ASSERT_EQ(platform::ReplaceFileContent(liveFile, "alt"), 0);
        const auto argsFor = [&](const fs::path& file) {
            return way.copies ? std::vector<std::string>{source.string(), file.string()}
                              : std::vector<std::string>{file.string()};
        };
        const std::string written = way.copies ? readAll(source) : letters(200000, "neu ");
        const std::string staged = (folder / way.prefix).string();

        auto killed = velmoor::testing::ChildProcess::start(way.role, argsFor(killedFile));
        const auto stopped = velmoor::testing::stopAtSyncOf(killed.pid(), staged);
        if (stopped == velmoor::testing::Followed::NotPermitted) GTEST_SKIP() << "tracing a child process is not permitted here";
        ASSERT_EQ(stopped, velmoor::testing::Followed::Stopped);
        killed.kill();
        const std::vector<std::string> leftover = stagedIn(folder, way.prefix);
        ASSERT_EQ(leftover.size(), 1u);

        auto live = velmoor::testing::ChildProcess::start(way.role, argsFor(liveFile));
        ASSERT_EQ(velmoor::testing::stopAtSyncOf(live.pid(), staged), velmoor::testing::Followed::Stopped);
        std::vector<std::string> liveOnes = stagedIn(folder, way.prefix);
        liveOnes.erase(std::remove(liveOnes.begin(), liveOnes.end(), leftover[0]), liveOnes.end());
        ASSERT_EQ(liveOnes.size(), 1u);

        const fs::path third = folder / "Dritte ß.txt";
        ASSERT_EQ(way.copies ? platform::CopyFileDurably(source, third) : platform::ReplaceFileContent(third, "drei"), 0);
        EXPECT_EQ(stagedIn(folder, way.prefix), liveOnes) << "the killed writer's file stayed, or the live writer's went";

        ASSERT_EQ(::ptrace(PTRACE_DETACH, live.pid(), nullptr, nullptr), 0);
        EXPECT_EQ(live.wait(std::chrono::seconds(60)), 0);
        EXPECT_EQ(readAll(liveFile), written);
        EXPECT_EQ(readAll(killedFile), "alt");
        EXPECT_TRUE(stagedIn(folder, way.prefix).empty());
    }
#endif
}

// Of two renames to one free name at once, one takes it and the other is told
// the name is taken and keeps its file; a rename never replaces a file.
TEST(RenameNoReplace, OfTwoRenamesToOneNameOneTakesIt) {
    const fs::path folder = platform::homeFolder() / "Umbenennen é";
    fs::create_directories(folder);
    const fs::path first = folder / "erste Ü", second = folder / "zweite Ü", name = folder / "Ziel €.trg";
    ASSERT_EQ(platform::ReplaceFileContent(first, "eins"), 0);
    ASSERT_EQ(platform::ReplaceFileContent(second, "zwei"), 0);
    EXPECT_EQ(platform::RenameNoReplace(first, name), 0);
    EXPECT_EQ(platform::RenameNoReplace(second, name), EEXIST);
    EXPECT_EQ(readAll(name), "eins");
    EXPECT_EQ(readAll(second), "zwei");
    EXPECT_FALSE(fs::exists(first));
    EXPECT_EQ(platform::RenameNoReplace(folder / "nicht da", folder / "frei"), ENOENT);
}

// A new file, a copy and a file made under a free or a hidden name follow
// the umask, as any file the user makes; a copy is never open to more readers
// than what it copies, and a file that holds secrets is its owner's alone.
TEST(ReplaceFile, NewFilesFollowTheUmask) {
    const fs::path folder = platform::homeFolder() / "Rechte \xC3\x84nderung";
    fs::create_directories(folder);
    const fs::path open = folder / "offen \xC3\xBC.trg", secret = folder / "geheim \xC3\xB6.dat";
    ASSERT_EQ(platform::ReplaceFileContent(open, "f\xC3\xBCr alle"), 0);
    fs::permissions(open, fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec & ~fs::perms::others_exec);
    ASSERT_EQ(platform::ReplaceFileContent(secret, "nur f\xC3\xBCr mich"), 0);
    fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
    const auto modeOf = [](const fs::path& file) {
        struct stat st {};
        return ::stat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
    };
    struct Made {
        const char* how;
        std::function<fs::path(const fs::path& name)> make;  // the file made, or empty
        bool secret;  // holds or copies a secret: owner only whatever the umask
    };
    const auto made = [](int fd, const fs::path& file) {
        if (fd < 0) return fs::path();
        ::close(fd);
        return file;
    };
    const Made ways[] = {
        {"a new file's content",
         [](const fs::path& name) {
             return platform::ReplaceFileContent(name, "neu \xE2\x82\xAC") == 0 ? name : fs::path();
         },
         false},
        {"a new file of secrets",
         [](const fs::path& name) {
             return platform::ReplaceFileContent(name, "neu", platform::Readers::OwnerOnly) == 0 ? name : fs::path();
         },
         true},
        {"a copy", [&](const fs::path& name) { return platform::CopyFileDurably(open, name) == 0 ? name : fs::path(); },
         false},
        {"a copy of a secret",
         [&](const fs::path& name) { return platform::CopyFileDurably(secret, name) == 0 ? name : fs::path(); }, true},
        {"a free name",
         [&](const fs::path& name) {
             return made(platform::CreateUnderFreeName(1, [&](int) { return name.string(); }), name);
         },
         false},
        {"a hidden name",
         [&](const fs::path& name) {
             std::string taken;
             const int fd = platform::CreateTemporaryFile(name.parent_path(), ".verborgen \xC3\xA4.", taken);
             return made(fd, taken);
         },
         false},
    };
    int n = 0;
    for (const mode_t umask : {mode_t(077), mode_t(002), mode_t(027)}) {
        for (const Made& way : ways) {
            SCOPED_TRACE(std::string(way.how) + ", umask " + std::to_string(umask));
            const fs::path name = folder / ("Neu \xC3\x9F " + std::to_string(++n));
            const mode_t before = ::umask(umask);
            const fs::path file = way.make(name);
            ::umask(before);
            ASSERT_FALSE(file.empty()) << std::strerror(errno);
            EXPECT_EQ(modeOf(file), way.secret ? 0600u : 0666u & ~umask);
        }
    }
}

// Copies args[0] onto args[1] once the parent traces it.
VELMOOR_TEST_CHILD(copyUnderTrace) {
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) return velmoor::testing::kCannotBeTraced;
    ::raise(SIGSTOP);
    const int error = platform::CopyFileDurably(args.at(0), args.at(1));
    // Ends at once: the leak check at exit cannot run while traced.
    ::_exit(error == 0 ? 0 : 3);
}

// A copy replaces the file under its name whole, under a name as long as the
// system holds (255 bytes of two-byte letters) too, never open to more
// readers than what it copies; where it cannot be finished (a folder holds the name, the
// disk fills: here the process's file size limit) the error is told, what lay
// under the name stays and nothing is left beside it.
TEST(CopyFileDurably, ACopyReplacesTheFileWholeOrLeavesItAsItWas) {
    const fs::path folder = platform::homeFolder() / "Kopien Grüße";
    fs::create_directories(folder);
    const fs::path source = platform::homeFolder() / "Ereignis Süd.trg";
    ASSERT_EQ(platform::ReplaceFileContent(source, letters(300000, "Bilder ")), 0);
    fs::permissions(source, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    std::string longest(1, 'x');
    while (longest.size() + 2 <= 255) longest += "ü";
    ASSERT_EQ(longest.size(), 255u);
    struct Case {
        std::string name;
        bool folderHolds;  // a folder under the name
        rlim_t limit;      // the file size limit, 0 for none
        int error;
    };
    const Case cases[] = {
        {"Kopie \xE2\x80\x9ETor\xE2\x80\x9C.trg", false, 0, 0},
        {longest, false, 0, 0},
        {"Ordner \xC3\xA9.trg", true, 0, EISDIR},
        {"Voll \xC3\xB6.trg", false, 100000, EFBIG},
    };
    ::signal(SIGXFSZ, SIG_IGN);
    std::size_t present = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = folder / c.name;
        if (c.folderHolds) {
            fs::create_directories(target / "Inhalt");
        } else {
            ASSERT_EQ(platform::ReplaceFileContent(target, "fr\xC3\xBCher"), 0);
        }
        ++present;
        rlimit limit{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
        const rlimit saved = limit;
        limit.rlim_cur = c.limit != 0 ? c.limit : saved.rlim_cur;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        const int error = platform::CopyFileDurably(source, target);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_EQ(error, c.error);
        if (c.error == 0) {
            EXPECT_EQ(readAll(target), readAll(source));
            EXPECT_EQ(fs::status(target).permissions(),
                      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        } else if (c.folderHolds) {
            EXPECT_TRUE(fs::is_directory(target / "Inhalt"));
        } else {
            EXPECT_EQ(readAll(target), "fr\xC3\xBCher");
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), std::ptrdiff_t(present));
    }
    EXPECT_EQ(platform::CopyFileDurably(folder / "nicht da", folder / "Ziel"), ENOENT);
    EXPECT_FALSE(fs::exists(folder / "Ziel"));
}

// The copy is on the disk before it takes its name, and the name before the
// call returns: a power cut leaves the earlier file or the whole copy. The
// copier is a child process whose system calls are stopped and read.
TEST(CopyFileDurably, TheCopyIsOnTheDiskBeforeItTakesItsName) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the calls are read from x86-64 registers";
#else
    const fs::path folder = platform::homeFolder() / "Ablage Ærø";
    fs::create_directories(folder);
    const fs::path source = platform::homeFolder() / "Ereignis Nord.trg";
    ASSERT_EQ(platform::ReplaceFileContent(source, letters(200000, "Bilder ")), 0);
    const fs::path target = folder / "Kopie Grüße.trg";
    ASSERT_EQ(platform::ReplaceFileContent(target, "alt"), 0);
    std::vector<std::string> steps;
    ASSERT_NO_FATAL_FAILURE(
        velmoor::testing::followChildsDiskSteps("copyUnderTrace", {source.string(), target.string()}, steps));
    if (::testing::Test::IsSkipped()) return;
    EXPECT_EQ(readAll(target), readAll(source));
    const auto naming = velmoor::testing::namingIn(steps, target.string());
    ASSERT_TRUE(naming.has_value()) << "the copy never took its name";
    EXPECT_EQ(naming->from.rfind((folder / ".copying.").string(), 0), 0u) << naming->from;
    EXPECT_TRUE(naming->onTheDiskBefore) << "the copy was not on the disk when it took its name";
    EXPECT_TRUE(naming->nameOnTheDisk) << "the name was not on the disk when the copy was done";
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
#endif
}
