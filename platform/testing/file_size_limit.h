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

}  // namespace velmoor::testing
