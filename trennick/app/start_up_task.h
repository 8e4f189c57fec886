#pragma once
// StartUpTask: one piece of the program's start-up run on a thread of its own
// while the user-interface thread does other work; Wait (or the destructor)
// waits for it to end. The work must be safe on any thread.
//
// The thread starts on another processor than the one its maker runs on: the
// scheduler may queue a new thread behind the thread that made it and leave
// it there while that one keeps running (on a virtual machine that packs its
// threads onto few processors the new thread's first instruction came 2-3 ms
// late), and a start-up task is there to run beside the user-interface thread.

#include <functional>
#include <thread>

#include <pthread.h>
#include <sched.h>

namespace trennick {

// Keeps `thread` off the processor the calling thread runs on for the rest of
// its life (it is meant for short tasks). Nothing is changed when no other
// processor is allowed.
inline void MoveOffThisProcessor(std::thread& thread) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    const int here = ::sched_getcpu();
    if (here < 0 || here >= CPU_SETSIZE || !CPU_ISSET(here, &allowed) || CPU_COUNT(&allowed) < 2) return;
    CPU_CLR(here, &allowed);
    (void)::pthread_setaffinity_np(thread.native_handle(), sizeof allowed, &allowed);
}

class StartUpTask {
public:
    explicit StartUpTask(std::function<void()> work) : m_thread(std::move(work)) { MoveOffThisProcessor(m_thread); }
    ~StartUpTask() { Wait(); }
    StartUpTask(const StartUpTask&) = delete;
    StartUpTask& operator=(const StartUpTask&) = delete;

    void Wait() {
        if (m_thread.joinable()) m_thread.join();
    }

private:
    std::thread m_thread;
};

}  // namespace trennick
