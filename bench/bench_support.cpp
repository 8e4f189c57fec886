/*
 * Forks one busy-looping child per processor for Load, and kills and reaps them all when it is
 * destroyed.
 */
#include "bench/bench_support.h"

#include <sys/wait.h>

#include <csignal>

namespace bench {

Load::Load(bool on) {
    // At least one spinner, even when the processor count is reported as 0.
    for (unsigned i = 0; on && i < std::max(1u, std::thread::hardware_concurrency()); ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            volatile unsigned long spin = 0;
            for (;;) spin = spin + 1;
        }
        if (pid > 0) m_spinners.push_back(pid);
    }
}

Load::~Load() {
    for (pid_t pid : m_spinners) ::kill(pid, SIGKILL);
    // Reaping after every kill leaves no zombie children.
    for (pid_t pid : m_spinners) ::waitpid(pid, nullptr, 0);
}

}  // namespace bench
