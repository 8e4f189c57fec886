/*
 * Records the event requests sent to a site in a bounded queue and the file requests as per-kind
 * counts, so an arriving event or file can be checked against what was asked and then taken.
 */
#include "trennick/link/asked_events.h"

#include "trennick/link/file_transfer.h"

#include <algorithm>

namespace trennick {

// The kind without this station's mark of an event listed by a site.
AskedEvents::Key AskedEvents::keyOf(const tagEventHeader& header) {
    // The EVENT_TYPE_FROM_REMOTE bit is cleared, so a header with or without it gives the same
    // key.
    return Key{header.dwType & ~EVENT_TYPE_FROM_REMOTE, header.wAdapter, header.wCamera, header.dwEventNumber};
}

void AskedEvents::Add(const tagEventHeader& asked) {
    // At 64 kept, the oldest is dropped before the new one goes on.
    if (m_asked.size() >= kMaxKept) m_asked.pop_front();
    m_asked.push_back(keyOf(asked));
}

bool AskedEvents::Take(const tagEventHeader& arrived) {
    const auto found = std::find(m_asked.begin(), m_asked.end(), keyOf(arrived));
    if (found == m_asked.end()) return false;
    // Only the first match is erased; a duplicate request still waits for a second arrival.
    m_asked.erase(found);
    return true;
}

void AskedFiles::Ask(int kind) {
    if (kind < kFileKindEvent || kind > kFileKindSystemSettings) return;
    int& asked = m_asked[static_cast<std::size_t>(kind)];
    // Saturates: a 65th unanswered ask leaves the count at 64.
    asked = std::min(asked + 1, kMaxKept);
}

bool AskedFiles::Take(int kind) {
    if (kind < kFileKindEvent || kind > kFileKindSystemSettings) return false;
    int& asked = m_asked[static_cast<std::size_t>(kind)];
    // A zero count refuses instead of going negative.
    if (asked == 0) return false;
    --asked;
    return true;
}

}  // namespace trennick
