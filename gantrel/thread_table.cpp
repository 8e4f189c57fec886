/*
 * Keeps the thread table sorted by thread id. Lookup, insertion and removal all start from the
 * same lower-bound search, so each id appears at most once, and inserting at that position keeps
 * the order.
 */
#include "gantrel/thread_table.h"

#include <algorithm>

namespace gantrel {

std::vector<CThreadTable::Entry>::const_iterator CThreadTable::lowerBound(DWORD threadId) const {
    return std::lower_bound(m_entries.begin(), m_entries.end(), threadId,
                            [](const Entry& entry, DWORD id) { return entry.threadId < id; });
}

bool CThreadTable::Add(DWORD threadId, pid_t handle) {
    // A full table refuses even a thread it already holds, so that thread's handle is not updated.
    if (m_entries.size() >= kMaxThreads) return false;
    auto at = lowerBound(threadId);
    if (at != m_entries.end() && at->threadId == threadId) {
        // The position is turned into an index because lowerBound gives a read-only iterator.
        m_entries[static_cast<std::size_t>(at - m_entries.begin())].handle = handle;
        return true;
    }
    m_entries.insert(at, Entry{threadId, handle});
    return true;
}

void CThreadTable::Remove(DWORD threadId) {
    auto at = lowerBound(threadId);
    if (at != m_entries.end() && at->threadId == threadId) m_entries.erase(at);
}

std::optional<pid_t> CThreadTable::Find(DWORD threadId) const {
    auto at = lowerBound(threadId);
    if (at == m_entries.end() || at->threadId != threadId) return std::nullopt;
    return at->handle;
}

}  // namespace gantrel
