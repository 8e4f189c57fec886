/*
 * Starts programs with posix_spawn, tracks each through a Process object that holds a pid and a
 * cached exit result, and finds running processes by reading /proc. findProgram resolves a name
 * through lookUp: a name with a slash is used as given, otherwise the folder beside our executable
 * is tried, then each PATH folder, then the same name without a trailing ".exe". The child gets
 * our environment, except that a relative VELMOOR_HOME is made absolute. wait() polls waitpid and
 * caches the first exit so that later calls return it; a Process let go while still running is
 * handed to a detached thread that reaps it. findProcesses matches /proc entries by executable
 * name, by liveness and by the home their environment names.
 */
#include "platform/process.h"

#include "platform/folders.h"
#include "platform/last_error.h"
#include "platform/local_bus.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;
// The timeout value that means no limit; wait and waitUntilReady test for it rather than counting
// down its roughly 49.7 days of milliseconds.
constexpr DWORD kInfinite = 0xFFFFFFFF;

std::string lowered(std::string_view text) {
    std::string out(text);
    // Casting through unsigned char keeps std::tolower defined for bytes above 127.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool endsWithExe(std::string_view name) {
    // More than four characters are required, so ".exe" alone has no ending; the test ignores
    // case, so "Tool.EXE" matches.
    return name.size() > 4 && lowered(name.substr(name.size() - 4)) == ".exe";
}

std::string withoutExe(std::string_view name) {
    // For example, "app.Exe" becomes "app"; any other name comes back unchanged.
    return std::string(endsWithExe(name) ? name.substr(0, name.size() - 4) : name);
}

bool isExecutableFile(const std::filesystem::path& path) {
    std::error_code error;
    // The error_code overload keeps is_regular_file from throwing, so a missing file just gives
    // false; access with X_OK then checks execute permission.
    return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> lookUp(const std::string& name) {
    // A name holding a slash is taken as a path, a relative one against the current working
    // folder, and is never searched for.
    if (name.find('/') != std::string::npos) {
        std::filesystem::path path(name);
        return isExecutableFile(path) ? std::optional(path) : std::nullopt;
    }
    // The executable's own folder comes before PATH, so a program beside us wins over one of the
    // same name on PATH.
    if (auto beside = executableFolder() / name; isExecutableFile(beside)) {
        return beside;
    }
    const char* pathVariable = std::getenv("PATH");
    // An unset PATH behaves like an empty one, so only the folder beside us is searched.
    std::string_view rest = pathVariable ? pathVariable : "";
    while (!rest.empty()) {
        auto colon = rest.find(':');
        std::string_view folder = rest.substr(0, colon);
        // After the last folder, rest becomes empty and the loop ends; in "a::b" the empty middle
        // entry is skipped rather than read as the current folder.
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (folder.empty()) {
            continue;
        }
        if (auto candidate = std::filesystem::path(folder) / name; isExecutableFile(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

// Turns a waitpid status into a ProcessExit: the exit code for a normal end, the signal number for
// a death by signal, and Failed for any other status.
ProcessExit fromStatus(int status) {
    if (WIFEXITED(status)) {
        return {ProcessExit::Kind::Exited, WEXITSTATUS(status)};
    }
    if (WIFSIGNALED(status)) {
        return {ProcessExit::Kind::Signaled, WTERMSIG(status)};
    }
    return {ProcessExit::Kind::Failed, 0};
}

// Reaps a process nobody waits for any more.
void reapLater(pid_t pid) {
    try {
        // The thread captures only the pid, by value, so it outlives the Process object; waitpid
        // is retried whenever a signal interrupts it.
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (...) {
        // No thread to spare: the process stays a zombie until we end.
    }
}

// What a file of a process's /proc entry holds; nullopt when it cannot be
// read (the process is another user's, or gone).
std::optional<std::string> procText(const std::filesystem::path& file) {
    // The file is opened in binary so that the NUL separators of environ and cmdline arrive
    // intact.
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The environment block of a process (its variables, each ended by '\0').
// A process in the middle of an exec already names its new program but shows
// neither arguments nor environment until the kernel has laid them out on its
// new stack: an empty block is read again after a pause until the arguments
// are there, for some 20 milliseconds at most. A block emptied on purpose
// stays empty.
std::optional<std::string> environmentOf(const std::filesystem::path& procEntry) {
    constexpr int kRereads = 200;
    constexpr auto kPause = std::chrono::microseconds(100);
    for (int reread = 0;; ++reread) {
        std::optional<std::string> environment = procText(procEntry / "environ");
        // A failed read, a non-empty block or the last allowed reread ends the loop with that
        // result, even if the block is still empty.
        if (!environment || !environment->empty() || reread == kRereads) return environment;
        const bool argumentsLaidOut = !procText(procEntry / "cmdline").value_or(std::string()).empty();
        // Arguments present on a reread mean the layout is finished, so an environment that is
        // still empty is taken as really empty; the first pass always sleeps once before trusting
        // this.
        if (argumentsLaidOut && reread > 0) return procText(procEntry / "environ");
        std::this_thread::sleep_for(kPause);
    }
}

// The home a process works in, as its environment names it; a relative one
// is taken from that process's working folder. Empty when the process cannot
// be inspected.
std::filesystem::path homeOfProcess(const std::filesystem::path& procEntry) {
    const std::optional<std::string> environment = environmentOf(procEntry);
    if (!environment) return {};
    // The lambda gives homeFolderOfEnvironment a lookup over this other process's block; a
    // variable that is not found gives an empty string.
    const std::filesystem::path home = homeFolderOfEnvironment([&](const char* variable) {
        const std::string prefix = std::string(variable) + "=";
        // Walks the NUL-separated entries: for "A=1\0HOME=x\0" and the variable HOME, the prefix
        // "HOME=" matches at offset 4 and "x" is returned.
        for (std::size_t at = 0; at < environment->size();) {
            std::size_t end = environment->find('\0', at);
            if (end == std::string::npos) end = environment->size();
            if (environment->compare(at, prefix.size(), prefix) == 0) {
                return environment->substr(at + prefix.size(), end - at - prefix.size());
            }
            at = end + 1;
        }
        return std::string();
    });
    // An absolute home is used as it is; a relative one is joined to the process's working folder,
    // read through its cwd link, because the value was relative to that folder.
    if (home.is_absolute()) return home;
    std::error_code error;
    const std::filesystem::path workingFolder = std::filesystem::read_symlink(procEntry / "cwd", error);
    // An unreadable cwd link gives an empty path, and findProcesses skips a process whose home is
    // empty.
    return error ? std::filesystem::path() : workingFolder / home;
}

// The environment a child starts with: this one, with a relative
// VELMOOR_HOME made absolute, so that a child started in another working
// folder works in the same home.
std::vector<std::string> childEnvironment() {
    std::vector<std::string> variables;
    constexpr std::string_view kHome = "VELMOOR_HOME=";
    for (char** at = environ; *at != nullptr; ++at) {
        std::string variable = *at;
        // Only a non-empty value that does not start with '/' is rewritten; absolute() resolves it
        // against our working folder, so "data" run from /srv gives VELMOOR_HOME=/srv/data. On
        // error the variable is kept as it was.
        if (variable.starts_with(kHome) && variable.size() > kHome.size() && variable[kHome.size()] != '/') {
            std::error_code error;
            const auto absolute = std::filesystem::absolute(variable.substr(kHome.size()), error);
            if (!error) variable = std::string(kHome) + absolute.string();
        }
        variables.push_back(std::move(variable));
    }
    return variables;
}

}  // namespace

Process::~Process() { release(); }

// The source is left with pid -1 and no exit, so its destructor neither reaps nor signals the
// process that moved here.
Process::Process(Process&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)), m_exit(std::exchange(other.m_exit, std::nullopt)) {}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        // The process held until now is released first, which hands it to a reaper thread if it
        // still runs.
        release();
        m_pid = std::exchange(other.m_pid, -1);
        m_exit = std::exchange(other.m_exit, std::nullopt);
    }
    return *this;
}

Process Process::start(std::string_view program, const std::vector<std::string>& args) {
    return start(program, args, std::string());
}

Process Process::start(std::string_view program, const std::vector<std::string>& args,
                       const std::string& workingFolder) {
    return start(program, args, workingFolder, ProcessGroup::Inherit);
}

Process Process::start(std::string_view program, const std::vector<std::string>& args,
                       const std::string& workingFolder, ProcessGroup group) {
    // The program is resolved here, so argv[0] and the spawned file are both the full path found,
    // not the name given.
    auto path = findProgram(program);
    if (!path) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return Process();
    }
    std::string file = path->string();
    std::vector<std::string> strings;
    strings.push_back(file);
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : strings) {
        // argv points into strings, which must stay alive and unchanged until posix_spawn returns.
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    // The child changes to workingFolder before exec; if this or the flag step fails, the spawn is
    // skipped, but actions and attributes are still destroyed.
    int error = workingFolder.empty() ? 0 : ::posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
    if (error == 0 && group == ProcessGroup::NewSession) {
        // setflags replaces the whole flag set; POSIX_SPAWN_SETSID is the only flag ever set here.
        error = ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    }
    // The environment is rebuilt on each start, so a relative VELMOOR_HOME is resolved against our
    // working folder as it is at this moment.
    std::vector<std::string> variables = childEnvironment();
    std::vector<char*> envp;
    for (auto& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    // posix_spawn returns an error number instead of setting errno, so error is passed on
    // directly.
    if (error == 0) error = ::posix_spawn(&pid, file.c_str(), &actions, &attributes, argv.data(), envp.data());
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        setLastErrorFromErrno(error);
        return Process();
    }
    return Process(pid);
}

ProcessExit Process::wait(DWORD timeoutMs) {
    if (m_exit) {
        return *m_exit;
    }
    if (m_pid <= 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return {ProcessExit::Kind::Failed, 0};
    }
    // With no limit the deadline is never consulted, because waitpid then blocks; otherwise it is
    // now plus timeoutMs.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs == kInfinite ? 0 : timeoutMs);
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        int status = 0;
        // Without a limit waitpid blocks until the end; with one, WNOHANG makes it return 0 while
        // the child runs, and the loop polls.
        pid_t done = ::waitpid(m_pid, &status, timeoutMs == kInfinite ? 0 : WNOHANG);
        if (done == m_pid) {
            m_exit = fromStatus(status);
            return *m_exit;
        }
        // EINTR just retries; any other failure, such as ECHILD for a child already reaped,
        // returns Failed without caching it.
        if (done < 0 && errno != EINTR) {
            setLastErrorFromErrno(errno);
            return {ProcessExit::Kind::Failed, 0};
        }
        // A timeout of 0 polls once: the deadline is already reached, so Running comes back at
        // once.
        if (done == 0) {
            auto now = Clock::now();
            if (now >= deadline) {
                SetLastError(ERROR_TIMEOUT);
                return {ProcessExit::Kind::Running, 0};
            }
            // Sleeps grow 1, 2, 4, 8, 10, 10 ms and so on, and never run past the deadline.
            std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
            pause = std::min(pause * 2, std::chrono::milliseconds(10));
        }
    }
}

bool Process::kill(int signal) {
    // Once an exit is cached, the pid may have been reused by another process, so no signal is
    // sent.
    if (m_pid <= 0 || m_exit) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (::kill(m_pid, signal) != 0) {
        setLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

void Process::release() {
    // Only a process not yet seen to end needs reaping; one already waited for leaves no zombie.
    if (m_pid > 0 && !m_exit) {
        reapLater(m_pid);
    }
    m_pid = -1;
    m_exit.reset();
}

// Unlike release, this starts no reaper thread, so the owner of the child must call waitpid
// itself.
void Process::forget() {
    m_pid = -1;
    m_exit.reset();
}

std::optional<std::filesystem::path> findProgram(std::string_view program) {
    if (program.empty()) {
        return std::nullopt;
    }
    // The name is tried as given first, so a real file that ends in .exe wins over the stripped
    // name.
    if (auto found = lookUp(std::string(program))) {
        return found;
    }
    if (endsWithExe(program)) {
        return lookUp(withoutExe(program));
    }
    return std::nullopt;
}

ReadyResult waitUntilReady(Process& process, const char* className, DWORD timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs == kInfinite ? 0 : timeoutMs);
    for (;;) {
        // The window is checked before the exit, so a program that shows its window and then ends
        // at once still counts as Ready.
        if (FindWindow(className, nullptr) != 0) {
            return ReadyResult::Ready;
        }
        // wait(0) polls without blocking and caches any exit in process; a Failed result also
        // leaves the loop, as Ended.
        ProcessExit exit = process.wait(0);
        if (exit.kind != ProcessExit::Kind::Running) {
            return ReadyResult::Ended;
        }
        // With no limit, only Ready or Ended stops the loop, which polls every 10 ms.
        if (timeoutMs != kInfinite && Clock::now() >= deadline) {
            SetLastError(ERROR_TIMEOUT);
            return ReadyResult::TimedOut;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool processRuns(pid_t pid) {
    if (pid <= 0) {
        return false;
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return false;
    }
    // The state follows the name in parentheses (which may hold anything).
    auto close = line.rfind(')');
    // The state letter sits two characters after the last ')', past a space: "42 (a) b) S 1" gives
    // 'S' despite the ')' inside the name.
    if (close == std::string::npos || close + 2 >= line.size()) {
        return false;
    }
    const char state = line[close + 2];
    // Z is a zombie and X is dead; any other state counts as running.
    return state != 'Z' && state != 'X';
}

std::vector<pid_t> findProcesses(std::string_view name) {
    std::vector<pid_t> found;
    std::string_view base = name;
    // "/opt/bin/Tool.exe" gives the wanted name "tool".
    if (auto slash = base.rfind('/'); slash != std::string_view::npos) {
        base = base.substr(slash + 1);
    }
    const std::string wanted = lowered(withoutExe(base));
    if (wanted.empty()) {
        return found;
    }
    std::error_code error;
    // Our home is canonicalized once, so that each candidate's canonical home can be compared with
    // it despite symlinks or ".." parts.
    const std::filesystem::path ourHome = std::filesystem::weakly_canonical(homeFolder(), error);
    // With the error_code overload, an unreadable /proc yields no matches instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string id = entry.path().filename().string();
        // Only names made of digits are process entries; entries such as "self" are skipped.
        if (id.empty() || !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        // The executable's own name; a process we may not inspect is skipped.
        std::error_code linkError;
        auto exe = std::filesystem::read_symlink(entry.path() / "exe", linkError);
        if (linkError) {
            continue;
        }
        std::string exeName = exe.filename().string();
        constexpr std::string_view kDeleted = " (deleted)";
        // The exe link of a process whose file was removed or replaced ends in " (deleted)";
        // stripping that keeps the process matchable.
        if (exeName.size() > kDeleted.size() && exeName.ends_with(kDeleted)) {
            exeName.resize(exeName.size() - kDeleted.size());
        }
        const auto pid = static_cast<pid_t>(std::stol(id));
        // The name is compared before the costlier liveness and environment reads.
        if (lowered(withoutExe(exeName)) != wanted || !processRuns(pid)) {
            continue;
        }
        const std::filesystem::path home = homeOfProcess(entry.path());
        std::error_code homeError;
        if (home.empty() || std::filesystem::weakly_canonical(home, homeError) != ourHome) {
            continue;  // a process of another home of the system
        }
        found.push_back(pid);
    }
    // directory_iterator guarantees no order, so the ids are sorted to put the lowest first.
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<std::string> processArguments(pid_t pid) {
    // An unreadable file leaves text empty, so the result is an empty list.
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> words;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\0', at);
        if (end == std::string::npos) end = text.size();
        // Each argument ends in NUL: "a\0\0b\0" gives "a", "" and "b", and the final terminator
        // adds no extra word.
        words.emplace_back(text, at, end - at);
        at = end + 1;
    }
    // The first word is argv[0], the program name, which is dropped.
    if (!words.empty()) words.erase(words.begin());
    return words;
}

}  // namespace platform
