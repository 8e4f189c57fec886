#include "platform/unfinished_file.h"

#include "platform/replace_file.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

namespace platform {

namespace {

// The names of the unfinished files, where a signal handler reads them: a
// slot's name is written while the slot is Filling and read only once it is
// Listed.
enum SlotState : int { kFree, kFilling, kListed };
struct Slot {
    std::atomic<int> state{kFree};
    char name[PATH_MAX] = {};
};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads the slots");
constexpr int kSlots = 16;
Slot g_slots[kSlots];

// The files being made (and listed) just now, and the ending signal that came
// meanwhile. A handler that finds a file being made leaves the ending to the
// last maker, which ends the program once its file is listed: so no file is
// made and left unlisted, and no name is read while it is written. Each side
// stores its own counter, then reads the other's, in the one order all
// threads see, so at least one of them ends the program.
std::atomic<int> g_making{0};
std::atomic<int> g_endingSignal{0};

constexpr int kEndingSignals[] = {SIGTERM, SIGHUP, SIGINT};

// Runs in a signal handler: async-signal-safe calls only.
[[noreturn]] void removeListedAndEnd(int signal) {
    for (Slot& slot : g_slots) {
        if (slot.state.load() == kListed) ::unlink(slot.name);
    }
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &ending, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);  // not reached: the signal ends the program
}

void onEndingSignal(int signal) {
    const int saved = errno;
    g_endingSignal.store(signal);
    if (g_making.load() == 0) removeListedAndEnd(signal);
    errno = saved;
}

// A free slot holding `name`; -1 when none is free.
int list(const std::string& name) {
    if (name.size() >= PATH_MAX) return -1;
    for (int i = 0; i < kSlots; ++i) {
        int free = kFree;
        if (g_slots[i].state.compare_exchange_strong(free, kFilling)) {
            std::memcpy(g_slots[i].name, name.c_str(), name.size() + 1);
            g_slots[i].state.store(kListed);
            return i;
        }
    }
    return -1;
}

}  // namespace

UnfinishedFile::~UnfinishedFile() { remove(); }

int UnfinishedFile::create(const std::filesystem::path& folder, std::string_view prefix) {
    remove();
    int error = EINTR;  // the program is ending
    g_making.fetch_add(1);
    if (g_endingSignal.load() == 0) {
        m_file = StagedFile::create(folder, prefix, 0666);
        error = m_file.valid() ? 0 : errno;
        if (m_file.valid()) {
            // The handler may run after the program changed its folder.
            std::error_code unknown;
            const std::filesystem::path whole = std::filesystem::absolute(m_file.path(), unknown);
            m_slot = list(unknown ? m_file.path() : whole.string());
            // Written by its name; the lock stays held until it is finished or removed.
            m_file.close();
        }
    }
    if (g_making.fetch_sub(1) == 1) {
        if (const int signal = g_endingSignal.load(); signal != 0) removeListedAndEnd(signal);
    }
    return error;
}

int UnfinishedFile::finish(const std::filesystem::path& path) {
    const int error = RenameDurably(m_file.path(), path);
    if (error != 0) return error;
    // Unlisted once renamed: a signal in between finds no file under the name.
    unlist();
    m_file.taken();
    return 0;
}

void UnfinishedFile::remove() {
    if (!m_file.valid()) return;
    m_file.discard();
    unlist();
}

void UnfinishedFile::unlist() {
    if (m_slot >= 0) g_slots[m_slot].state.store(kFree);
    m_slot = -1;
}

void RemoveUnfinishedFilesAtEndingSignals() {
    struct sigaction action {};
    action.sa_handler = onEndingSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : kEndingSignals) sigaddset(&action.sa_mask, signal);
    action.sa_flags = SA_RESTART;
    for (const int signal : kEndingSignals) {
        struct sigaction current {};
        ::sigaction(signal, nullptr, &current);
        if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN) continue;
        ::sigaction(signal, &action, nullptr);
    }
}

}  // namespace platform
