/*
 * Czo_LogRead reads a log file for callers that reach it through a dispatch table of eight named
 * methods. OpenLogFile opens the file read-only and keeps the header's stamp, name and type, which
 * the three GetLog getters hand back. GetFirstLogEntry rereads the whole file into an in-memory
 * list of parsed entries and hands out the first one. GetNextLogEntry then walks a cursor through
 * that list, so entries written later appear only after another GetFirstLogEntry. Errors go
 * through fail, which records the code and turns it into an HRESULT.
 */
#include "scrivane/log_read.h"

#include "common/ansi_text.h"
#include "common/lumo_deb.h"
#include "platform/com/guarded.h"

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

using namespace scrivane;

namespace {

// A text field as a new string; false when memory runs out.
bool giveText(const std::string& text, BSTR* out) {
    // A null out-pointer counts as success, so give can pass along fields the caller skipped.
    if (!out) {
        return true;  // the caller does not want this field
    }
    *out = SysAllocStringLen(text.data(), UINT(text.size()));
    return *out != nullptr;
}

// atoi yields 0 for text that does not start with a number, so a field like "abc" reads as 0.
short numberOf(const std::string& text) { return short(std::atoi(text.c_str())); }

}  // namespace

// Names are loaded once per object; later changes to their source reach only objects created
// afterwards.
Czo_LogRead::Czo_LogRead() { m_eventNames = loadEventNames(); }

Czo_LogRead::~Czo_LogRead() {
    m_events.unadviseAll();
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

std::span<const platform::com::DispatchMember<Czo_LogRead>> Czo_LogRead::dispatchMembers() {
    using platform::com::dispatchMethod;
    // Each row links a case-kept name and a dispatch id (1 to 8) to the member it calls; the table
    // is static and built once.
    static const platform::com::DispatchMember<Czo_LogRead> table[] = {
        {"CloseLogFile", 1, &dispatchMethod<&Czo_LogRead::CloseLogFile>},
        {"OpenLogFile", 2, &dispatchMethod<&Czo_LogRead::OpenLogFile>},
        {"GetLogFormat", 3, &dispatchMethod<&Czo_LogRead::GetLogFormat>},
        {"GetLogName", 4, &dispatchMethod<&Czo_LogRead::GetLogName>},
        {"GetLogType", 5, &dispatchMethod<&Czo_LogRead::GetLogType>},
        {"GetFirstLogEntry", 6, &dispatchMethod<&Czo_LogRead::GetFirstLogEntry>},
        {"GetNextLogEntry", 7, &dispatchMethod<&Czo_LogRead::GetNextLogEntry>},
        {"GetEventName", 8, &dispatchMethod<&Czo_LogRead::GetEventName>},
    };
    return table;
}

// m_lastError keeps the engine code, and logEngineError turns that code into the returned HRESULT.
HRESULT Czo_LogRead::fail(int code) {
    LUMO_TRACE(1, "[E] Scrivane Error(%d)", code);
    m_lastError = code;
    return logEngineError(code);
}

HRESULT Czo_LogRead::CloseLogFile() { return S_OK; }

HRESULT Czo_LogRead::OpenLogFile(BSTR szFilePath) try {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    // Header fields are cleared first, so a failed open leaves them empty rather than stale from
    // an earlier file.
    m_stamp.clear();
    m_name.clear();
    m_logType = 0;
    std::string_view given = platform::com::bstrView(szFilePath);
    // The path is cut at its first embedded NUL; an empty mapped path skips open() and fails as
    // not open.
    const std::string path = localLogPath(given.substr(0, given.find('\0')));
    m_fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0) {
        return fail(LEERR_LOGFILE_NOT_OPEN);
    }
    // The header is read but not checked; its stamp, name and type are kept
    // for GetLogFormat, GetLogName and GetLogType.
    LogLineReader reader(m_fd, 0);
    LogLine line;
    for (std::size_t i = 0; i < kHeaderLines && reader.next(line); ++i) {
        if (i == 0) m_stamp = line.text;
        if (i == 2) m_name = line.text;
        if (i == 3) m_logType = numberOf(line.text);
    }
    return S_OK;
} catch (...) {
    return platform::com::entryFault("Czo_LogRead::CloseLogFile");
}

HRESULT Czo_LogRead::GetLogFormat(BSTR* pszLogFormat) try {
    if (pszLogFormat) *pszLogFormat = SysAllocString(m_stamp.c_str());
    return S_OK;
} catch (...) {
    return platform::com::entryFault("Czo_LogRead::GetLogFormat");
}

HRESULT Czo_LogRead::GetLogName(BSTR* pszLogName) try {
    if (pszLogName) *pszLogName = SysAllocString(m_name.c_str());
    return S_OK;
} catch (...) {
    return platform::com::entryFault("Czo_LogRead::GetLogName");
}

HRESULT Czo_LogRead::GetLogType(short* nLogType) try {
    if (nLogType) *nLogType = m_logType;
    return S_OK;
} catch (...) {
    return platform::com::entryFault("Czo_LogRead::GetLogType");
}

HRESULT Czo_LogRead::give(const ParsedEntry& entry, short* nEventID, BSTR* pszDate, BSTR* pszTime, short* nFlags,
                          BSTR* pszUserName, short* nStatus, BSTR* pszInfo) {
    if (nEventID) *nEventID = numberOf(entry.eventId);
    if (nFlags) *nFlags = numberOf(entry.flags);
    if (nStatus) *nStatus = numberOf(entry.status);
    // Text fields are filled in order, so if a later allocation fails, the earlier strings are
    // already stored in the caller's pointers.
    if (!giveText(entry.date, pszDate) || !giveText(entry.time, pszTime) ||
        !giveText(fieldLetters(entry.user, kUserChars), pszUserName) ||
        !giveText(fieldLetters(entry.info, kInfoChars), pszInfo)) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT Czo_LogRead::GetFirstLogEntry(short* nEventID, BSTR* pszDate, BSTR* pszTime, short* nFlags,
                                      BSTR* pszUserName, short* nStatus, BSTR* pszInfo) try {
    if (m_fd < 0) {
        return fail(LEERR_LOGFILE_NOT_OPEN);
    }
    // The snapshot is rebuilt on every call, and its own reader starts at offset 0.
    m_entries.clear();
    m_cursor = 0;
    LogLineReader reader(m_fd, 0);
    LogLine line;
    DWORD index = 0;
    bool started = false;
    while (reader.next(line)) {
        if (!started) {
            // Lines are skipped until lineIndex first accepts one, which passes over the header;
            // after that, lines that parseEntryLine rejects are dropped.
            started = lineIndex(line.text, index);
            if (!started) {
                continue;
            }
        }
        ParsedEntry entry;
        if (parseEntryLine(line.text, entry)) {
            m_entries.push_back(std::move(entry));
        }
    }
    if (m_entries.empty()) {
        return fail(LEERR_NO_MORE_ENTRIES);
    }
    // A cursor of 1 marks the first entry as handed out; with three entries, GetNextLogEntry gives
    // indexes 1 and 2, then fails at 3.
    m_cursor = 1;
    return give(m_entries.front(), nEventID, pszDate, pszTime, nFlags, pszUserName, nStatus, pszInfo);
} catch (...) {
    return platform::com::entryFault("Czo_LogRead::GetFirstLogEntry");
}

HRESULT Czo_LogRead::GetNextLogEntry(short* nEventID, BSTR* pszDate, BSTR* pszTime, short* nFlags,
                                     BSTR* pszUserName, short* nStatus, BSTR* pszInfo) try {
    // A cursor of 0 means no GetFirstLogEntry has succeeded yet.
    if (m_cursor == 0 || m_cursor >= m_entries.size()) {
        return fail(LEERR_NO_MORE_ENTRIES);
    }
    return give(m_entries[m_cursor++], nEventID, pszDate, pszTime, nFlags, pszUserName, nStatus, pszInfo);
} catch (...) {
    return platform::com::entryFault("Czo_LogRead::GetNextLogEntry");
}

HRESULT Czo_LogRead::GetEventName(short nEventID, BSTR* szEventName) try {
    if (!szEventName) {
        // This result bypasses fail, so m_lastError is left unchanged.
        return E_POINTER;
    }
    // Ids outside 0 to kEventNameCount-1 get the fixed text; stored names are converted from ANSI
    // to UTF-8.
    const std::string text = nEventID >= 0 && nEventID < kEventNameCount
                                 ? ansi_text::ToUtf8(m_eventNames[std::size_t(nEventID)])
                                 : std::string("No description");
    return giveText(text, szEventName) ? S_OK : E_OUTOFMEMORY;
} catch (...) {
    return platform::com::entryFault("Czo_LogRead::GetEventName");
}
