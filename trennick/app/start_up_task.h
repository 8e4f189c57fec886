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
#include <system_error>

#include <pthread.h>
#include <sched.h>

namespace trennick {

// The processors the calling thread may use less the one it runs on now, in
// `others`; false (nothing to keep off) when no other processor is allowed.
inline bool OtherProcessorsThanThisOne(cpu_set_t& others) {
    CPU_ZERO(&others);
    if (::sched_getaffinity(0, sizeof others, &others) != 0) return false;
    const int here = ::sched_getcpu();
    if (here < 0 || here >= CPU_SETSIZE || !CPU_ISSET(here, &others) || CPU_COUNT(&others) < 2) return false;
    CPU_CLR(here, &others);
    return true;
}

class StartUpTask {
public:
    // The thread is made with its processors set, so that it is off the
    // maker's processor from its first instruction (it is meant for short
    // work: the setting lasts for its life). Throws std::system_error, as
    // std::thread does, when no thread can be made.
    explicit StartUpTask(std::function<void()> work) : m_work(std::move(work)) {
        cpu_set_t others;
        int rc = EINVAL;
        if (OtherProcessorsThanThisOne(others)) rc = start(&others);
        // Refused with those processors (the allowed set changed meanwhile):
        // made without the setting.
        if (rc != 0) rc = start(nullptr);
        if (rc != 0) throw std::system_error(rc, std::generic_category(), "start-up task");
        m_running = true;
    }
    ~StartUpTask() { Wait(); }
    StartUpTask(const StartUpTask&) = delete;
    StartUpTask& operator=(const StartUpTask&) = delete;

    void Wait() {
        if (!m_running) return;
        m_running = false;
        (void)::pthread_join(m_thread, nullptr);
    }

private:
    int start(const cpu_set_t* processors) {
        pthread_attr_t attributes;
        if (const int rc = ::pthread_attr_init(&attributes); rc != 0) return rc;
        int rc = processors != nullptr ? ::pthread_attr_setaffinity_np(&attributes, sizeof *processors, processors) : 0;
        if (rc == 0) rc = ::pthread_create(&m_thread, &attributes, &StartUpTask::run, this);
        (void)::pthread_attr_destroy(&attributes);
        return rc;
    }
    // As with std::thread, work that throws ends the program.
    static void* run(void* self) noexcept {
        static_cast<StartUpTask*>(self)->m_work();
        return nullptr;
    }

    std::function<void()> m_work;
    pthread_t m_thread{};
    bool m_running = false;
};

}  // namespace trennick
