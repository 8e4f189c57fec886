#pragma once
// StartUpTask: one piece of the program's start-up run on a thread of its own
// while the user-interface thread does other work; Wait (or the destructor)
// waits for it to end. The work must be safe on any thread.

#include <functional>
#include <thread>

namespace trennick {

class StartUpTask {
public:
    explicit StartUpTask(std::function<void()> work) : m_thread(std::move(work)) {}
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
