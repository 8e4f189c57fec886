#pragma once
// The program's activity log as its reader gives it back: the entries of the
// current log of the running program (the global log client's).

#include "platform/com/com.h"
#include "platform/com/com_ptr.h"
#include "scrivane/scrivane_lib.h"
#include "tavicore/log_write.h"

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace apptest {

struct ActivityEntry {
    short event = 0;
    short status = 0;
    std::string user;
    std::string info;
    bool operator==(const ActivityEntry&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const ActivityEntry& e) {
    return out << "{" << e.event << ", " << e.status << ", \"" << e.user << "\", \"" << e.info << "\"}";
}

// The entries of the log at `path`, oldest first; none when it cannot be read.
inline std::vector<ActivityEntry> activityEntries(const std::string& path) {
    platform::com::ComPtr<Izo_LogRead> reader;
    std::vector<ActivityEntry> entries;
    if (FAILED(platform::com::createInstance(CLSID_zo_LogRead, reader)) ||
        FAILED(reader->OpenLogFile(platform::com::Bstr(path).get()))) {
        return entries;
    }
    short event = 0, flags = 0, status = 0;
    platform::com::Bstr date, time, user, info;
    HRESULT hr = reader->GetFirstLogEntry(&event, date.put(), time.put(), &flags, user.put(), &status, info.put());
    for (; SUCCEEDED(hr);
         hr = reader->GetNextLogEntry(&event, date.put(), time.put(), &flags, user.put(), &status, info.put())) {
        entries.push_back({event, status, user.str(), info.str()});
    }
    return entries;
}

// The current log of the program's log client; empty without one.
inline std::string currentLogPath() {
    if (logWrite == nullptr) return {};
    char folder[260] = {}, name[260] = {};
    logWrite->GetLogWorkingDir(folder);
    logWrite->GetLogFileName(name);
    return (std::filesystem::path(folder) / name).string();
}

}  // namespace apptest
