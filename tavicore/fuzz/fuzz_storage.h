#pragma once
// A private events storage folder for one fuzzing process: its home, removed
// at exit.

#include "platform/testing/fuzz_home.h"
#include "tavicore/event_file.h"

#include <string>

namespace fuzzing {

inline const std::string& storage() {
    static const bool rooted = (evSetEventsStorageRoot(home().c_str()), true);
    (void)rooted;
    return home();
}

inline DWORD byteSum(const uint8_t* p, size_t n) {
    DWORD sum = 0;
    for (size_t i = 0; i < n; ++i) {
        sum += p[i];
    }
    return sum;
}

}  // namespace fuzzing
