#pragma once
// CThreadTable: the threads of the debugged program that the debugger thread
// knows, each with the handle through which their context is read (here the
// thread id itself, valid while the thread is debugged). At most kMaxThreads
// entries, kept sorted by thread id and searched by binary search; a thread
// beyond the limit is not recorded and so has no handle.
//
// Thread: the debugger thread alone.

#include "platform/types.h"

#include <optional>
#include <sys/types.h>
#include <vector>

namespace gantrel {

class CThreadTable {
public:
    static constexpr std::size_t kMaxThreads = 2000;

    // False when the table is full (nothing is added).
    bool Add(DWORD threadId, pid_t handle);
    // Nothing happens for a thread that is not there.
    void Remove(DWORD threadId);
    std::optional<pid_t> Find(DWORD threadId) const;
    void Clear() { m_entries.clear(); }
    std::size_t Count() const { return m_entries.size(); }

private:
    struct Entry {
        DWORD threadId;
        pid_t handle;
    };
    std::vector<Entry>::const_iterator lowerBound(DWORD threadId) const;
    std::vector<Entry> m_entries;
};

}  // namespace gantrel
