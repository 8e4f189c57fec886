#pragma once
// For a child test process that meets a real file size limit, as a writer
// meets a full disk: its writes past the limit fail with EFBIG, the signal
// that would end it ignored as the programs ignore it.

#include <csignal>
#include <sys/resource.h>

namespace velmoor::testing {

// Limits every file this process writes to `bytes`; true when it took.
inline bool limitFileSize(rlim_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
    limit.rlim_cur = bytes;
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

// Within a test's own process: limits the files it writes to `bytes` for the
// object's life, and gives the limit back at its end (space returns). Only the
// soft limit is lowered: a lowered hard limit could never be raised again, and
// every later test of the process would find its file writes failing.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        std::signal(SIGXFSZ, SIG_IGN);
        if (::getrlimit(RLIMIT_FSIZE, &m_before) != 0) return;
        const rlimit limit{bytes, m_before.rlim_max};
        m_set = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() { lift(); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    // True while the limit holds.
    bool set() const { return m_set; }
    // Gives the limit back before the object ends.
    void lift() {
        if (m_set) ::setrlimit(RLIMIT_FSIZE, &m_before);
        m_set = false;
    }

private:
    rlimit m_before{};
    bool m_set = false;
};

}  // namespace velmoor::testing
