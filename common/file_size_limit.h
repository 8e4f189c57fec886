#pragma once
// A program that writes the user's files lets a write that reaches the
// process's file size limit fail (EFBIG) as a full disk does, so that it says
// what was lost and carries on, instead of the signal ending it with a part
// of a file left behind.

#include <csignal>

namespace file_size_limit {

inline void WritesFailAtTheLimit() { std::signal(SIGXFSZ, SIG_IGN); }

}  // namespace file_size_limit
