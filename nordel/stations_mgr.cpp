/*
 * Keeps each station as an ini file named by its id in the StationsDB folder, and shows one
 * station at a time through m_record. A station is bound in one of two ways. FirstStation and
 * NextStation walk a sorted snapshot of the folder's .ini files; StartQueryStation names one
 * station. Either way the record is reset, m_iniPath is set and the file is read. SetStationInfo
 * and WriteStationInfo change and save the bound station; DeleteStation removes its file. Event
 * searches move a cursor over stream, adapter, camera and event type, listing the .trg files of
 * each event folder under the station's storage. Failures set m_error, which GetLatestError
 * reports, and return S_FALSE; an exception ends in entryFault.
 */
#include "nordel/stations_mgr.h"

#include "common/event_folder_names.h"
#include "common/fixed_text.h"
#include "common/home_path.h"
#include "common/lumo_deb.h"
#include "nordel/event_header.h"
#include "platform/folders.h"
#include "platform/last_error.h"
#include "platform/time_convert.h"
#include "platform/com/guarded.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <strings.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// The size of every text field of the records and of the callers' text buffers, so paths and texts
// kept here are cut to 259 characters plus the terminator.
constexpr std::size_t kText = 260;

// Copies at most 259 characters and always terminates: a caller's buffer of
// 260 characters is never overrun.
void copyOut(char* out, std::string_view text) { fixed_text::Write(out, kText, text); }

// A fixed text field of a record, which may lack its terminator.
std::string fieldText(const char* field) { return fixed_text::Read(field, kText); }

// Writes of an ini file gathered to be made at once; each keeps its texts.
class IniWrites {
public:
    // The section and value are moved into a deque, which does not move its elements as it grows,
    // so the c_str pointers kept in m_changes stay valid. The key is kept as given, so it must
    // outlive the writes; every caller here passes a literal.
    void add(std::string section, const char* key, std::string value) {
        const std::string& kept = m_texts.emplace_back(std::move(section));
        m_changes.push_back({kept, key, m_texts.emplace_back(std::move(value)).c_str()});
    }
    std::span<const platform::IniChange> changes() const { return m_changes; }

private:
    // A deque rather than a vector: a vector could reallocate its storage, and the pointers held
    // in m_changes would then dangle.
    std::deque<std::string> m_texts;
    std::vector<platform::IniChange> m_changes;
};

// The same cut as copyOut (at most 259 characters, always terminated), used when the target is a
// record's own field.
void setField(char* field, std::string_view text) { copyOut(field, text); }

// A folder text as given (either separator) in the local form.
std::string localPath(std::string_view text) {
    // Only backslashes change, so "data\\site" becomes "data/site"; a folder given with either
    // separator joins the same way.
    std::string path(text);
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// A separator is added only when the folder lacks one: ("a/b/", "c") and ("a/b", "c") both give
// "a/b/c", and an empty folder gives the name alone.
std::string joined(std::string_view folder, std::string_view name) {
    std::string path = localPath(folder);
    if (path.empty()) {
        return std::string(name);
    }
    if (path.back() != '/') {
        path += '/';
    }
    path += name;
    return path;
}

// Compares without regard to case, and the name must be longer than the extension: "A.INI" matches
// ".ini", but ".ini" alone does not.
bool hasExtension(const std::string& name, const char* extension) {
    std::size_t n = std::strlen(extension);
    return name.size() > n && ::strcasecmp(name.c_str() + name.size() - n, extension) == 0;
}

// The regular files of a folder whose names end with the extension, sorted.
bool listFiles(const std::string& folder, const char* extension, std::vector<std::string>& names) {
    // The list is cleared first, so a folder that cannot be opened leaves it empty and sets the
    // last error from errno for the caller's trace.
    names.clear();
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) {
        platform::setLastErrorFromErrno(error.value());
        return false;
    }
    for (const auto& entry : it) {
        std::string name = entry.path().filename().string();
        // An entry whose type cannot be read counts as no regular file and is left out.
        if (entry.is_regular_file(error) && hasExtension(name, extension)) {
            names.push_back(name);
        }
    }
    // Sorting by name gives the enumerations the same order on every call, whatever the file
    // system's order.
    std::sort(names.begin(), names.end());
    return true;
}

FILETIME fileTimeOf(std::int64_t seconds, std::int64_t nanoseconds) {
    // Converts Unix seconds to FILETIME's 100-nanosecond ticks. The constant is the span in
    // seconds between the FILETIME epoch and the Unix epoch, so 0 seconds gives 116444736000000000
    // ticks. A time before the FILETIME epoch is held at 0.
    std::int64_t ticks = (seconds + 11644473600LL) * 10000000LL + nanoseconds / 100;
    return platform::fileTimeFrom(ULONGLONG(std::max<std::int64_t>(ticks, 0)));
}

std::string lastErrorText() { return platform::systemMessage(platform::GetLastError()); }

}  // namespace

namespace nordel {

// Refuses a name that could leave its folder or break a path: empty, longer than 255, ".", any
// ".." anywhere (so "a..b" is refused too), a slash or backslash, or a control character.
bool isSafeFileName(std::string_view name) {
    if (name.empty() || name.size() > 255 || name == "." || name.find("..") != std::string_view::npos) {
        return false;
    }
    return std::none_of(name.begin(), name.end(), [](char c) {
        return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
    });
}

bool isSafeStationId(const char* id) {
    if (!id) {
        return false;
    }
    // strnlen reads at most 256 characters, so an unterminated buffer is not read further; an id
    // of 256 or more characters is refused.
    std::size_t n = strnlen(id, 256);
    return n < 256 && isSafeFileName(std::string_view(id, n));
}

// Builds an event file's id from a prefix, the numbers and the file name. The prefix is T for an
// automatic event in the trigger stream, L otherwise. Then come camera+1 as two digits, the event
// type, the adapter and the stream, and last the part of the name between its first underscore and
// the next dot. For example, camera 2, event type 1, adapter 0, stream 1 and "Event_000123.trg"
// give "T03101000123". The id is upper-cased.
std::string eventFileId(const ZoStationEventInfo& event) {
    std::string name = fieldText(event.fileName);
    std::string number;
    if (std::size_t underscore = name.find('_'); underscore != std::string::npos) {
        std::size_t dot = name.find('.', underscore + 1);
        number = name.substr(underscore + 1, dot == std::string::npos ? std::string::npos : dot - underscore - 1);
    }
    char head[64];
    std::snprintf(head, sizeof head, "%s%.2d%d%d%d", event.eventType == 1 && event.streamType == 1 ? "T" : "L",
                  int(event.camera + 1), int(event.eventType), int(event.adapter), int(event.streamType));
    std::string id = head + number;
    for (char& c : id) {
        c = char(std::toupper(static_cast<unsigned char>(c)));
    }
    return id;
}

// Reads an id built by eventFileId: characters 1-2 are camera+1, 3 the event type, 4 the adapter,
// 5 the stream, and from 6 at most six characters are the number. "T03101000123" gives camera 2,
// event type 1, adapter 0, stream 1 and "Event_000123.trg". The input is cut to 260 characters and
// upper-cased first, so a lower-case id reads the same.
ZoStationEventInfo parseEventFileId(std::string_view given) {
    std::string id(given.substr(0, std::min<std::size_t>(given.size(), kText)));
    for (char& c : id) {
        c = char(std::toupper(static_cast<unsigned char>(c)));
    }
    // A start past the end gives 0, and atoi stops at the first character that is no digit, so a
    // short or odd id still yields numbers.
    auto digits = [&](std::size_t from, std::size_t count) {
        return from < id.size() ? std::atoi(id.substr(from, count).c_str()) : 0;
    };
    ZoStationEventInfo event{};
    event.camera = DWORD(digits(1, 2) - 1);
    event.eventType = DWORD(digits(3, 1));
    event.adapter = DWORD(digits(4, 1));
    event.streamType = DWORD(digits(5, 1));
    std::string number = id.size() > 6 ? id.substr(6, 6) : std::string();
    // Only an id that starts with T or L gets the "Event_" prefix back; any other gives the number
    // alone, as in "000123.trg".
    bool named = !id.empty() && (id[0] == 'T' || id[0] == 'L');
    copyOut(event.fileName, (named ? "Event_" : "") + number + ".trg");
    return event;
}

}  // namespace nordel

// The record is reset only after m_defaultStorage is set, because resetRecord writes that folder
// into the record's storage field.
CZoStationsMgr::CZoStationsMgr() {
    LUMO_TRACE(3, "ENTER %s", "CZoStationsMgr::CZoStationsMgr()");
    // The program folder stands for the process's current directory.
    const std::string current = platform::programFolder().string();
    m_chStationsDBPath = joined(current, "StationsDB").substr(0, kText - 1);
    m_defaultStorage = current.substr(0, kText - 1);
    m_currentFolder = m_defaultStorage;
    resetRecord();
    LUMO_TRACE(3, "LEAVE %s", "CZoStationsMgr::CZoStationsMgr()");
}

CZoStationsMgr::~CZoStationsMgr() {
    LUMO_TRACE(3, "ENTER %s", "CZoStationsMgr::~CZoStationsMgr()");
    // Connected event sinks are released before the object goes.
    m_events.unadviseAll();
    LUMO_TRACE(3, "LEAVE %s", "CZoStationsMgr::~CZoStationsMgr()");
}

std::span<const platform::com::DispatchMember<CZoStationsMgr>> CZoStationsMgr::dispatchMembers() {
    // Methods that fill a caller's text buffer are reached through the
    // interface only (see platform/com/dispatch.h).
    using platform::com::dispatchMethod;
    // The numbers must equal the dispids in IZoStationsMgr. The absent ones (2, 34, 42, 46, 47,
    // 51, 52, 53) are the methods that fill a caller's buffer.
    static const platform::com::DispatchMember<CZoStationsMgr> table[] = {
        {"SetWorkingFolder", 1, &dispatchMethod<&CZoStationsMgr::SetWorkingFolder>},
        {"StartEnumStations", 3, &dispatchMethod<&CZoStationsMgr::StartEnumStations>},
        {"FinishEnumStations", 4, &dispatchMethod<&CZoStationsMgr::FinishEnumStations>},
        {"NextStation", 5, &dispatchMethod<&CZoStationsMgr::NextStation>},
        {"FirstStation", 11, &dispatchMethod<&CZoStationsMgr::FirstStation>},
        {"StartQueryStation", 14, &dispatchMethod<&CZoStationsMgr::StartQueryStation>},
        {"GetLatestError", 31, &dispatchMethod<&CZoStationsMgr::GetLatestError>},
        {"GetStationInfo", 36, &dispatchMethod<&CZoStationsMgr::GetStationInfo>},
        {"ReadStationInfo", 37, &dispatchMethod<&CZoStationsMgr::ReadStationInfo>},
        {"SetStationInfo", 38, &dispatchMethod<&CZoStationsMgr::SetStationInfo>},
        {"WriteStationInfo", 39, &dispatchMethod<&CZoStationsMgr::WriteStationInfo>},
        {"SetStorageWorkFolder", 40, &dispatchMethod<&CZoStationsMgr::SetStorageWorkFolder>},
        {"DeleteStation", 41, &dispatchMethod<&CZoStationsMgr::DeleteStation>},
        {"FindFirstEvent", 43, &dispatchMethod<&CZoStationsMgr::FindFirstEvent>},
        {"FindNext", 44, &dispatchMethod<&CZoStationsMgr::FindNext>},
        {"GetEventInfo", 45, &dispatchMethod<&CZoStationsMgr::GetEventInfo>},
        {"SetActiveStation", 48, &dispatchMethod<&CZoStationsMgr::SetActiveStation>},
        {"QueryFirstEvent", 49, &dispatchMethod<&CZoStationsMgr::QueryFirstEvent>},
        {"QueryNextEvent", 50, &dispatchMethod<&CZoStationsMgr::QueryNextEvent>},
        {"SetDefaultStorageWorkFolder", 54, &dispatchMethod<&CZoStationsMgr::SetDefaultStorageWorkFolder>},
        {"SetStationsDBFolder", 55, &dispatchMethod<&CZoStationsMgr::SetStationsDBFolder>},
    };
    return table;
}

// Keeps the reason for GetLatestError and returns 1.
HRESULT CZoStationsMgr::failWith(LONG error) {
    m_error = error;
    return S_FALSE;  // 1: failure to the clients, who compare with 0
}

// Zeroes the whole record, reserved bytes included, and sets version 10, so a record handed out
// passes the version check of GetStationInfo and SetStationInfo. Storage starts at the default
// folder.
void CZoStationsMgr::resetRecord() {
    std::memset(&m_record, 0, sizeof m_record);
    m_record.version = kZoStationRecordVersion;
    setField(m_record.storage, m_defaultStorage);
}

std::string CZoStationsMgr::storageNamed(const std::string& stored) const {
    // Earlier builds gave a record of no station yet the first four
    // characters of the default folder, and a station file may keep that
    // cut: a folder such as "/tmp" or "/hom", which is no storage of this
    // home. Such a cut, like an empty value, names the default storage
    // folder; no road of the system gives a station a folder of its own
    // other than the default.
    constexpr std::size_t kCutChars = 4;
    // For example, with the default "/home/site/data", a stored "/hom" equals its first four
    // characters and so names the default; a folder of four characters or fewer is never taken for
    // a cut.
    const auto cutOf = [&stored](const std::string& folder) {
        return folder.size() > kCutChars && stored == folder.substr(0, kCutChars);
    };
    if (stored.empty() || cutOf(m_defaultStorage) || cutOf(m_currentFolder)) return m_defaultStorage;
    // A station file of a home copied or moved here names the folder in the
    // home it came from: its events are this home's (a folder too long to
    // be held stays as stored).
    std::string rebased = home_path::Rebased(stored);
    // A rebased path of 260 characters or more cannot fit a record field, so the stored text is
    // kept instead.
    return rebased.size() < kText ? rebased : stored;
}

// A caller's record may carry any adapterNum; held to 6 here, so a value of 9 never indexes past
// the adapters array.
DWORD CZoStationsMgr::adapterCount() const { return std::min<DWORD>(m_record.adapterNum, kZoMaxAdapters); }

// Gives 0 for an adapter past the count, and holds cameraNum to 16 for the same reason.
DWORD CZoStationsMgr::cameraCount(DWORD adapter) const {
    return adapter < adapterCount() ? std::min<DWORD>(m_record.adapters[adapter].cameraNum, kZoMaxCameras) : 0;
}

// A null folder counts as empty and gives the relative "StationsDB". Unlike SetStationsDBFolder,
// the folder is not created.
HRESULT CZoStationsMgr::SetWorkingFolder(const char* chWorkFolder) try {
    m_error = ZO_SM_ERR_NOERROR;
    m_chStationsDBPath = joined(chWorkFolder ? chWorkFolder : "", "StationsDB").substr(0, kText - 1);
    return S_OK;
} catch (...) {
    return platform::com::entryFault("CZoStationsMgr::SetWorkingFolder");
}

HRESULT CZoStationsMgr::GetWorkingFolder(char* chWorkFolder) try {
    m_error = ZO_SM_ERR_NOERROR;
    if (!chWorkFolder) {
        return E_POINTER;
    }
    copyOut(chWorkFolder, m_chStationsDBPath);
    return S_OK;
} catch (...) {
    return platform::com::entryFault("CZoStationsMgr::GetWorkingFolder");
}

// Starts the enumeration exactly as FirstStation does.
HRESULT CZoStationsMgr::StartEnumStations() try {
    m_error = ZO_SM_ERR_NOERROR;
    return FirstStation();
} catch (...) {
    return platform::com::entryFault("CZoStationsMgr::StartEnumStations");
}

// Also called when FirstStation or StartQueryStation binds a station, so binding drops any open
// enumeration.
HRESULT CZoStationsMgr::FinishEnumStations() try {
    m_error = ZO_SM_ERR_NOERROR;
    m_stationSearchOpen = false;
    m_stationFiles.clear();
    m_stationNext = 0;
    return S_OK;
} catch (...) {
    return platform::com::entryFault("CZoStationsMgr::FinishEnumStations");
}

// The id is the file name up to its first dot ("abc.ini" gives "abc"). The record is reset before
// reading, so a key the file lacks keeps its reset value; the result of ReadStationInfo is not
// checked.
void CZoStationsMgr::loadStation(const std::string& fileName) {
    m_emptyQuery = false;
    const std::string path = joined(m_chStationsDBPath, fileName);
    LUMO_TRACE(5, "InitStation() Based on INI file (%s) \n", path.c_str());
    resetRecord();
    setField(m_record.stationId, fileName.substr(0, fileName.find('.')));
    m_iniPath = path;
    m_ini.Open(m_iniPath.c_str(), "General");
    ReadStationInfo();
}

// The snapshot is taken here; files added later are not listed until the next FirstStation.
HRESULT CZoStationsMgr::FirstStation() try {
    m_error = ZO_SM_ERR_NOERROR;
    FinishEnumStations();
    std::vector<std::string> files;
    bool listed = listFiles(m_chStationsDBPath, ".ini", files);
    // A file whose name is no station id (".ini", "..ini") is no station.
    std::erase_if(files, [](const std::string& name) {
        return !nordel::isSafeStationId(name.substr(0, name.find('.')).c_str());
    });
    if (!listed || files.empty()) {
        // When the folder was listed but held no station, the last error is set here so the trace
        // gives a reason; when listing failed, listFiles already set it.
        if (listed) platform::SetLastError(ERROR_FILE_NOT_FOUND);
        LUMO_TRACE(5, "zoFindFirstFile() Failed!!! FindFirstFile() Failed m_chStationsDBPath = %s GLE=%s\n",
                   m_chStationsDBPath.c_str(), lastErrorText().c_str());
        return failWith(ZO_SM_ERR_STATION_NOT_EXIST);
    }
    m_stationFiles = std::move(files);
    m_stationSearchOpen = true;
    // The first file is loaded at once, so the next one to try is index 1.
    m_stationNext = 1;
    loadStation(m_stationFiles.front());
    return S_OK;
} catch (...) {
    return platform::com::entryFault("CZoStationsMgr::FirstStation");
}

// On success m_error is left as it was.
HRESULT CZoStationsMgr::NextStation() try {
    if (!m_stationSearchOpen) {
        LUMO_TRACE(5, "NextStation() Failed!!! m_hFind = INVALID_HANDLE_VALUE\n");
        return failWith(ZO_SM_ERR_ENUM_STATION_NOT_STARTED);
    }
    // Files removed since the search began are passed over.
    while (m_stationNext < m_stationFiles.size()) {
        const std::string& name = m_stationFiles[m_stationNext++];
        std::error_code error;
        if (fs::is_regular_file(joined(m_chStationsDBPath, name), error)) {
            loadStation(name);
            return S_OK;
        }
    }
    // At the end the search stays open with its index past the last file, so every further call
    // fails the same way until FirstStation.
    platform::SetLastError(ERROR_NO_MORE_ITEMS);
    LUMO_TRACE(5, "NextStation() Failed!!! FindNextFile() Failed GLE=%s\n", lastErrorText().c_str());
    return failWith(ZO_SM_ERR_STATION_NOT_EXIST);
} catch (...) {
    return platform::com::entryFault("CZoStationsMgr::NextStation");
}

// An empty id returns 1 without touching m_error or the bound station.
HRESULT CZoStationsMgr::StartQueryStation(const char* chUUID) try {
    if (!chUUID || !*chUUID) {
        // No station is named: the current one stays, but a delete that
        // follows must not take it for the station that was asked for.
        m_emptyQuery = true;
        return S_FALSE;
    }
    m_emptyQuery = false;
    if (!nordel::isSafeStationId(chUUID)) {
        LUMO_TRACE(1, "[E] StartQueryStation() refused station id \"%.64s\"\n", chUUID);
        return failWith(ZO_SM_ERR_GENERAL);
    }
    m_error = ZO_SM_ERR_NOERROR;
    FinishEnumStations();
    // The id has passed isSafeStationId, so this name cannot reach outside the stations folder.
    const std::string fileName = std::string(chUUID) + ".ini";
    std::error_code error;
    if (fs::is_regular_file(joined(m_chStationsDBPath, fileName), error)) {
        loadStation(fileName);
        return S_OK;
    }
    // A station that is not found is still bound: with id "abc", m_iniPath becomes
    // StationsDB/abc.ini and the record is reset with stationId "abc". A following
    // WriteStationInfo can therefore create the station, even though this call reports
    // STATION_NOT_EXIST.
    platform::SetLastError(ERROR_FILE_NOT_FOUND);
    LUMO_TRACE(5, "zoFindFirstFile() Failed!!! FindFirstFile() Failed m_chStationsDBPath = %s GLE=%s\n",
               m_chStationsDBPath.c_str(), lastErrorText().c_str());
    LUMO_TRACE(5, "StartQueryStation() Failed!!! zoFindFirstFile(%s) Failed...Create new file \n", chUUID);
    resetRecord();
    setField(m_record.stationId, chUUID);
    m_iniPath = joined(m_chStationsDBPath, fileName);
    m_ini.Open(m_iniPath.c_str(), "General");
    ReadStationInfo();
    return failWith(ZO_SM_ERR_STATION_NOT_EXIST);
} catch (...) {
    return platform::com::entryFault("CZoStationsMgr::StartQueryStation");
}

HRESULT CZoStationsMgr::GetLatestError(LONG* pErr) try {
    if (!pErr) {
        return E_POINTER;
    }
    *pErr = m_error;
    return S_OK;
} catch (...) {
    return platform::com::entryFault("CZoStationsMgr::GetLatestError");
}

// Validates before building: stream and event type must be 0 or 1, and the id must pass
// isSafeStationId. m_error is cleared first, so a success leaves no error. Adapter and camera
// numbers are written as given. The path is storage, then the stations tree, the id, Movies or
// triggers, Adapter_a, Camera_c, and Manual_Trigger or Automatic_Trigger, cut to 259 characters.
bool CZoStationsMgr::buildEventPath(const char* storage, const char* uuid, LONG zost, ULONG adapter, ULONG camera,
                                    LONG zoet, std::string& path) {
    m_error = ZO_SM_ERR_NOERROR;
    if (zost != ZOST_LIVE && zost != ZOST_EVENT) {
        LUMO_TRACE(5, "GetPathEvent Failed!!! zost = %ld Illegal!!! \n", long(zost));
        m_error = ZO_SM_ERR_ILLEGAL_STREAM_TYPE;
        return false;
    }
    if (zoet != ZOET_MANUAL && zoet != ZOET_AUTOMATIC) {
        LUMO_TRACE(5, "GetPathEvent Failed!!! zoet = %ld Illegal!!! \n", long(zoet));
        m_error = ZO_SM_ERR_ILLEGAL_EVENT_TYPE;
        return false;
    }
    if (!nordel::isSafeStationId(uuid)) {
        LUMO_TRACE(1, "[E] GetPathEvent() refused station id\n");
        m_error = ZO_SM_ERR_GENERAL;
        return false;
    }
    // snprintf cuts the tail to 199 characters rather than overrunning the buffer.
    char tail[200];
    std::snprintf(tail, sizeof tail, "%s/Adapter_%lu/Camera_%lu/%s", zost == ZOST_EVENT ? eventfolders::kTriggers : eventfolders::kMovies,
                  static_cast<unsigned long>(adapter), static_cast<unsigned long>(camera),
                  zoet == ZOET_AUTOMATIC ? "Automatic_Trigger" : "Manual_Trigger");
    path = joined(joined(joined(storage ? storage : "", eventfolders::kStationsTree), uuid), tail).substr(0, kText - 1);
    LUMO_TRACE(5, "GetPathEvent() path = %s \n", path.c_str());
    return true;
}

// A null chPath still returns S_OK once the arguments are valid; the path is only discarded.
HRESULT CZoStationsMgr::GetPathEvent(const char* chStorageWorkFolder, const char* chUUID, LONG zost, ULONG dwAdapter,
                                     ULONG dwCamera, LONG zoet, char* chPath) try {
    std::string path;
    if (!buildEventPath(chStorageWorkFolder, chUUID, zost, dwAdapter, dwCamera, zoet, path)) {
        return S_FALSE;
    }
    if (chPath) {
        copyOut(chPath, path);
    }
    return S_OK;
} catch (...) {
    return platform::com::entryFault("CZoStationsMgr::GetPathEvent");
}

// The caller must set version 10 in its own block before the call; the whole record, reserved
// bytes included, is then copied over that block.
HRESULT CZoStationsMgr::GetStationInfo(ZoStationRecord* lpStationInfo) try {
    m_error = ZO_SM_ERR_NOERROR;
    if (!lpStationInfo) {
        return failWith(ZO_SM_ERR_GENERAL);
    }
    if (lpStationInfo->version != kZoStationRecordVersion) {
        LUMO_TRACE(5, "GetStationInfo() Failed!!!  [in]ver = %ld ver = %ld \n", long(lpStationInfo->version),
                   long(kZoStationRecordVersion));
        return failWith(ZO_SM_ERR_SI_VER_NOT_COMPATIBLE);
    }
    std::memcpy(lpStationInfo, &m_record, sizeof m_record);
    return S_OK;
} catch (...) {
    return platform::com::entryFault("CZoStationsMgr::GetStationInfo");
}

// Everything but the station id is taken as given, counts included; adapterCount and cameraCount
// hold the counts when the record is written. Nothing reaches the file until WriteStationInfo.
HRESULT CZoStationsMgr::SetStationInfo(const ZoStationRecord* lpStationInfo) try {
    m_error = ZO_SM_ERR_NOERROR;
    if (!lpStationInfo) {
        return failWith(ZO_SM_ERR_GENERAL);
    }
    if (lpStationInfo->version != kZoStationRecordVersion) {
        LUMO_TRACE(5, "SetStationInfo() Failed!!!  [in]ver = %ld ver = %ld \n", long(lpStationInfo->version),
                   long(kZoStationRecordVersion));
        return failWith(ZO_SM_ERR_SI_VER_NOT_COMPATIBLE);
    }
    // The record keeps its station: a caller cannot move it to another one.
    char keep[kText];
    std::memcpy(keep, m_record.stationId, kText);
    std::memcpy(&m_record, lpStationInfo, sizeof m_record);
    std::memcpy(m_record.stationId, keep, kText);
    return S_OK;
} catch (...) {
    return platform::com::entryFault("CZoStationsMgr::SetStationInfo");
}

HRESULT CZoStationsMgr::ReadStationInfo() try {
    if (m_iniPath.empty()) {
        return S_OK;  // no station is bound: the record keeps what it has
    }
    char text[kText];
    int value = 0;
    m_ini.SetSection("General");
    // Counts from the file are kept to what the record holds.
    m_ini.GetInt("AdapterNum", &value, kZoMaxAdapters);
    // A count from the file is held to what the record can hold: AdapterNum=9 reads as 6 and -1 as
    // 0. CameraNum is held the same way, to 16.
    m_record.adapterNum = DWORD(std::clamp(value, 0, kZoMaxAdapters));
    m_ini.GetInt("Group", &value, 0);
    m_record.group = value;
    m_ini.GetInt("SubGroup", &value, 0);
    m_record.subGroup = value;
    m_ini.GetString("Phone", text, sizeof text, "");
    setField(m_record.phone, text);
    m_ini.GetString("Details", text, sizeof text, "");
    setField(m_record.details, text);
    m_ini.GetString("Name", text, sizeof text, "");
    setField(m_record.name, text);
    m_ini.GetString("Storage", text, sizeof text, m_defaultStorage.c_str());
    setField(m_record.storage, storageNamed(text));
    for (DWORD a = 0; a < m_record.adapterNum; ++a) {
        ZoAdapterRecord& adapter = m_record.adapters[a];
        // Adapters live in sections Adapter_0, Adapter_1 and so on; each camera lives in
        // Camera_<adapter>_<camera>, such as Camera_1_3.
        const std::string section = "Adapter_" + std::to_string(a);
        m_ini.SetSection(section.c_str());
        m_ini.GetString("Name", text, sizeof text, "");
        setField(adapter.name, text);
        m_ini.GetInt("CameraNum", &value, kZoMaxCameras);
        adapter.cameraNum = DWORD(std::clamp(value, 0, kZoMaxCameras));
        for (DWORD c = 0; c < adapter.cameraNum; ++c) {
            const std::string camera = "Camera_" + std::to_string(a) + "_" + std::to_string(c);
            m_ini.SetSection(camera.c_str());
            m_ini.GetString("Name", text, sizeof text, "");
            setField(adapter.cameraNames[c], text);
        }
    }
    // Ends on "General", the section the other calls of m_ini expect.
    m_ini.SetSection("General");
    return S_OK;
} catch (...) {
    return platform::com::entryFault("CZoStationsMgr::ReadStationInfo");
}

// Counts are written held to the record's limits, so a record given adapterNum 9 saves 6 adapters
// and its file reads back as it was saved.
HRESULT CZoStationsMgr::WriteStationInfo() try {
    m_error = ZO_SM_ERR_NOERROR;
    if (m_iniPath.empty()) {
        return failWith(ZO_SM_ERR_STATION_NOT_EXIST);  // nothing to write to
    }
    // The whole record in one write of the file: a station of many cameras is
    // saved as fast as one of a few, and a value the file cannot hold leaves
    // the file as it was.
    IniWrites writes;
    const DWORD adapters = adapterCount();
    writes.add("General", "AdapterNum", std::to_string(adapters));
    writes.add("General", "Group", std::to_string(m_record.group));
    writes.add("General", "SubGroup", std::to_string(m_record.subGroup));
    writes.add("General", "Phone", fieldText(m_record.phone));
    writes.add("General", "Details", fieldText(m_record.details));
    writes.add("General", "Name", fieldText(m_record.name));
    writes.add("General", "Storage", fieldText(m_record.storage));
    for (DWORD a = 0; a < adapters; ++a) {
        const ZoAdapterRecord& adapter = m_record.adapters[a];
        const std::string section = "Adapter_" + std::to_string(a);
        writes.add(section, "Name", fieldText(adapter.name));
        const DWORD cameras = cameraCount(a);
        writes.add(section, "CameraNum", std::to_string(cameras));
        for (DWORD c = 0; c < cameras; ++c) {
            writes.add("Camera_" + std::to_string(a) + "_" + std::to_string(c), "Name",
                       fieldText(adapter.cameraNames[c]));
        }
    }
    const bool ok = m_ini.WriteAll(writes.changes()) != 0;
    m_ini.SetSection("General");
    // A text the file cannot hold (a line break) or a file that cannot be
    // written is reported, not passed over.
    return ok ? S_OK : failWith(ZO_SM_ERR_GENERAL);
} catch (...) {
    return platform::com::entryFault("CZoStationsMgr::WriteStationInfo");
}

// Changes only the bound record until WriteStationInfo. A null folder stores an empty text, which
// storageNamed reads back as the default folder.
HRESULT CZoStationsMgr::SetStorageWorkFolder(const char* chStorageWorkFolder) try {
    setField(m_record.storage, chStorageWorkFolder ? chStorageWorkFolder : "");
    return S_OK;
} catch (...) {
    return platform::com::entryFault("CZoStationsMgr::SetStorageWorkFolder");
}

// The record and m_iniPath are kept after the removal, so a later WriteStationInfo writes the same
// file again.
HRESULT CZoStationsMgr::DeleteStation() try {
    // Only the file of a real station is deleted: with no station bound, or a
    // record without a station id, nothing is touched.
    if (m_emptyQuery || m_iniPath.empty() || !nordel::isSafeStationId(fieldText(m_record.stationId).c_str())) {
        return failWith(ZO_SM_ERR_STATION_NOT_EXIST);
    }
    std::error_code error;
    fs::remove(m_iniPath, error);
    return S_OK;
} catch (...) {
    return platform::com::entryFault("CZoStationsMgr::DeleteStation");
}

HRESULT CZoStationsMgr::GetStorageWorkingFolder(char* chStorageWorkFolder) try {
    if (!chStorageWorkFolder) {
        return E_POINTER;
    }
    copyOut(chStorageWorkFolder, fieldText(m_record.storage));
    return S_OK;
} catch (...) {
    return platform::com::entryFault("CZoStationsMgr::GetStorageWorkingFolder");
}

// Moves the cursor to the next valid position, carrying over like an odometer: event type past 1
// goes to the next camera, a camera past the count to the next adapter, an adapter past the count
// to the next stream, and a stream past 1 ends the walk. For example, {stream 0, adapter 0, camera
// 1, eventType 2} on an adapter with 2 cameras goes to camera 2, then to adapter 1 at camera 0.
bool CZoStationsMgr::normalize(Cursor& c) const {
    for (;;) {
        if (c.stream > 1) {
            return false;
        }
        if (c.adapter >= adapterCount()) {
            c = Cursor{c.stream + 1, 0, 0, 0};
        } else if (c.camera >= cameraCount(c.adapter)) {
            c = Cursor{c.stream, c.adapter + 1, 0, 0};
        } else if (c.eventType > 1) {
            c = Cursor{c.stream, c.adapter, c.camera + 1, 0};
        } else {
            return true;
        }
    }
}

// The event's numbers come from m_cursor, not from the file, so the cursor must hold the file's
// position before the call. A file that cannot be stat'ed reports both times as zero.
void CZoStationsMgr::fillEvent(ZoStationEventInfo* event, const std::string& fileName, const std::string& path) const {
    event->adapter = m_cursor.adapter;
    event->camera = m_cursor.camera;
    event->streamType = m_cursor.stream;
    event->eventType = m_cursor.eventType;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        event->lastWriteTime = fileTimeOf(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
        // A file's creation time cannot be set on every file system (a copied or
        // restored event file gets a new one), so the event's start comes from the
        // file's own header; a file that is not an event file, or whose header is
        // damaged, reports its last write.
        auto start = nordel::eventStartTime(path);
        event->creationTime = start ? *start : event->lastWriteTime;
    } else {
        event->creationTime = FILETIME{0, 0};
        event->lastWriteTime = FILETIME{0, 0};
    }
    copyOut(event->fileName, fileName);
}

// Lists each valid position's folder in turn, and the first folder with .trg files becomes the
// open search. The loop's step raises the event type, and normalize carries it on. A folder that
// is missing or empty only moves the cursor on.
HRESULT CZoStationsMgr::searchEvents(ZoStationEventInfo* event) {
    const std::string storage = fieldText(m_record.storage);
    const std::string station = fieldText(m_record.stationId);
    for (bool valid = normalize(m_cursor); valid; ++m_cursor.eventType, valid = normalize(m_cursor)) {
        std::string folder;
        if (!buildEventPath(storage.c_str(), station.c_str(), LONG(m_cursor.stream), m_cursor.adapter,
                            m_cursor.camera, LONG(m_cursor.eventType), folder)) {
            continue;
        }
        // A missing folder or one without event files only moves the cursor on.
        if (listFiles(folder, ".trg", m_eventFiles) && !m_eventFiles.empty()) {
            m_eventSearchOpen = true;
            m_eventFolder = folder;
            m_eventNext = 1;
            fillEvent(event, m_eventFiles.front(), joined(folder, m_eventFiles.front()));
            m_error = ZO_SM_ERR_NOERROR;
            return S_OK;
        }
    }
    m_eventSearchOpen = false;
    m_eventFiles.clear();
    return failWith(ZO_SM_ERR_NO_EVENT_FILES_FOUND);
}

// The filter is not used. StartQueryStation reloads the station from its file, so a record changed
// by SetStationInfo and not yet written is replaced. A station that is missing returns 1 with
// STATION_NOT_EXIST.
HRESULT CZoStationsMgr::FindFirstEvent(const char* chUUID, ULONG, ZoStationEventInfo* lpEventStruct) try {
    if (StartQueryStation(chUUID) != S_OK) {
        return S_FALSE;
    }
    if (!lpEventStruct) {
        return failWith(ZO_SM_ERR_GENERAL);
    }
    // The cursor restarts at stream 0, adapter 0, camera 0, event type 0.
    m_cursor = Cursor{};
    m_eventSearchOpen = false;
    m_eventFiles.clear();
    return searchEvents(lpEventStruct);
} catch (...) {
    return platform::com::entryFault("CZoStationsMgr::FindFirstEvent");
}

// Walks the open folder's file list taken when the folder was first searched; files removed since
// then are passed over. At the folder's end the cursor moves to the next event type and the search
// goes on from there.
HRESULT CZoStationsMgr::FindNext(ZoStationEventInfo* lpEventStruct) try {
    if (!m_eventSearchOpen) {
        return S_OK;  // no search: the argument is left as it was
    }
    if (!lpEventStruct) {
        return failWith(ZO_SM_ERR_GENERAL);
    }
    while (m_eventNext < m_eventFiles.size()) {
        const std::string& name = m_eventFiles[m_eventNext++];
        std::string path = joined(m_eventFolder, name);
        std::error_code error;
        if (fs::is_regular_file(path, error)) {
            fillEvent(lpEventStruct, name, path);
            return S_OK;
        }
    }
    m_eventSearchOpen = false;
    ++m_cursor.eventType;
    return searchEvents(lpEventStruct);
} catch (...) {
    return platform::com::entryFault("CZoStationsMgr::FindNext");
}

// Builds the folder from the bound station's storage and id, with the stream, adapter, camera and
// event type taken from the input. The file name is checked before it is joined to that folder.
HRESULT CZoStationsMgr::GetEventInfo(const ZoStationEventInfo* lpInEventStruct, ZoStationEventInfo* lpOutEventStruct) try {
    if (!lpInEventStruct || !lpOutEventStruct) {
        return failWith(ZO_SM_ERR_GENERAL);
    }
    std::string folder;
    if (!buildEventPath(fieldText(m_record.storage).c_str(), fieldText(m_record.stationId).c_str(),
                        LONG(lpInEventStruct->streamType), lpInEventStruct->adapter, lpInEventStruct->camera,
                        LONG(lpInEventStruct->eventType), folder)) {
        return S_FALSE;
    }
    const std::string name = fieldText(lpInEventStruct->fileName);
    if (!nordel::isSafeFileName(name)) {
        LUMO_TRACE(1, "[E] GetEventInfo() refused file name\n");
        return failWith(ZO_SM_ERR_GENERAL);
    }
    const std::string path = joined(folder, name);
    std::error_code error;
    if (!fs::is_regular_file(path, error)) {
        platform::SetLastError(ERROR_FILE_NOT_FOUND);
        LUMO_TRACE(5, "GetEventInfo() Failed!!! FindFirstFile() Failed GLE=%s", lastErrorText().c_str());
        return failWith(ZO_SM_ERR_GENERAL);
    }
    // The cursor is borrowed for fillEvent and then restored, so an open FindNext search goes on
    // where it was.
    const Cursor keep = m_cursor;
    m_cursor = Cursor{lpInEventStruct->streamType, lpInEventStruct->adapter, lpInEventStruct->camera,
                      lpInEventStruct->eventType};
    // Filled into a local first, so the call works even when the input and output point to the
    // same block.
    ZoStationEventInfo out{};
    fillEvent(&out, name, path);
    m_cursor = keep;
    *lpOutEventStruct = out;
    return S_OK;
} catch (...) {
    return platform::com::entryFault("CZoStationsMgr::GetEventInfo");
}

// Fills nothing: the buffer is left as it was.
HRESULT CZoStationsMgr::GetNextGroup(char*) { return S_OK; }

// Fills nothing: the buffer is left as it was.
HRESULT CZoStationsMgr::FindFirstGroup(const char*, char*) { return S_OK; }

// An empty id is accepted, and StartQueryStation then marks the query as empty. Its result is not
// checked, so a station missing from the folder still gives S_OK.
HRESULT CZoStationsMgr::SetActiveStation(const char* szStationID) try {
    if (!szStationID || (*szStationID && !nordel::isSafeStationId(szStationID))) {
        return E_FAIL;
    }
    m_activeStation = std::string(szStationID).substr(0, kText - 1);
    StartQueryStation(szStationID);
    return S_OK;
} catch (...) {
    return platform::com::entryFault("CZoStationsMgr::GetNextGroup");
}

namespace {

// Only the name and the two times are set; the other members keep what the caller had.
void fillFindData(WIN32_FIND_DATA* out, const ZoStationEventInfo& event) {
    copyOut(out->cFileName, nordel::eventFileId(event));
    out->ftCreationTime = event.creationTime;
    out->ftLastWriteTime = event.lastWriteTime;
}

}  // namespace

HRESULT CZoStationsMgr::QueryFirstEvent(ULONG dwFilter, WIN32_FIND_DATA* win32FindData) try {
    ZoStationEventInfo event{};
    // Searches the bound station by its own id. That reloads the station from its file and ends
    // any station enumeration.
    HRESULT hr = FindFirstEvent(fieldText(m_record.stationId).c_str(), dwFilter, &event);
    if (hr == S_OK && win32FindData) {
        fillFindData(win32FindData, event);
    }
    return hr;
} catch (...) {
    return platform::com::entryFault("CZoStationsMgr::QueryFirstEvent");
}

// The result is the one FindNext gives; the filter is not used.
HRESULT CZoStationsMgr::QueryNextEvent(ULONG, WIN32_FIND_DATA* win32FindData) try {
    ZoStationEventInfo event{};
    HRESULT hr = FindNext(&event);
    if (win32FindData) {
        fillFindData(win32FindData, event);
    }
    return hr;
} catch (...) {
    return platform::com::entryFault("CZoStationsMgr::QueryNextEvent");
}

// Gives only the file name, with no folder: "T03101000123" gives "Event_000123.trg".
HRESULT CZoStationsMgr::TranslateFileName(const char* chFileID, char* chFilePath) try {
    if (!chFileID || !chFilePath) {
        return failWith(ZO_SM_ERR_GENERAL);
    }
    ZoStationEventInfo event = nordel::parseEventFileId(chFileID);
    // An identifier is text from a peer or a list: its number must not make a
    // file name that leaves the event folder.
    if (!nordel::isSafeFileName(fieldText(event.fileName))) {
        return failWith(ZO_SM_ERR_GENERAL);
    }
    copyOut(chFilePath, fieldText(event.fileName));
    return S_OK;
} catch (...) {
    return platform::com::entryFault("CZoStationsMgr::TranslateFileName");
}

// Gives the full path in the bound station's event folders, built from the numbers the id carries
// and the station's storage.
HRESULT CZoStationsMgr::GetEventFilePath(const char* szFileID, char* szFilePath) try {
    if (!szFileID || !szFilePath) {
        return failWith(ZO_SM_ERR_GENERAL);
    }
    ZoStationEventInfo event = nordel::parseEventFileId(szFileID);
    const std::string name = fieldText(event.fileName);
    if (!nordel::isSafeFileName(name)) {
        return failWith(ZO_SM_ERR_GENERAL);
    }
    std::string folder;
    if (!buildEventPath(fieldText(m_record.storage).c_str(), fieldText(m_record.stationId).c_str(),
                        LONG(event.streamType), event.adapter, event.camera, LONG(event.eventType), folder)) {
        return S_FALSE;
    }
    copyOut(szFilePath, joined(folder, name));
    return S_OK;
} catch (...) {
    return platform::com::entryFault("CZoStationsMgr::GetEventFilePath");
}

// Reads another station's storage through an ini object of its own, so the bound station and its
// record are untouched. A station with no file gives the default storage folder.
HRESULT CZoStationsMgr::Get_NAStationStorage(const char* chUUID, char* szStoragePath) try {
    LUMO_TRACE(5, "ENTER %s", "Get_NAStationStorage()");
    // Its destructor traces the leave on every return, and on an exception while the stack
    // unwinds.
    struct Leave {
        ~Leave() { LUMO_TRACE(5, "LEAVE %s", "Get_NAStationStorage()"); }
    } leave;
    if (!chUUID || !*chUUID || !nordel::isSafeStationId(chUUID)) {
        LUMO_TRACE(1, "[E] No Station ID. EXIT");
        return E_FAIL;
    }
    if (!szStoragePath) {
        return E_POINTER;
    }
    const std::string path = joined(m_chStationsDBPath, std::string(chUUID) + ".ini");
    std::error_code error;
    std::string storage = m_defaultStorage;
    if (fs::is_regular_file(path, error)) {
        char text[kText];
        CKcIni other(path.c_str(), "General");
        other.GetString("Storage", text, sizeof text, m_defaultStorage.c_str());
        storage = storageNamed(text);
    }
    copyOut(szStoragePath, storage);
    return S_OK;
} catch (...) {
    return platform::com::entryFault("CZoStationsMgr::Get_NAStationStorage");
}

// Cut to 259 characters. A bound station keeps its record's folder, but storageNamed compares
// against the new default from the next read on.
HRESULT CZoStationsMgr::SetDefaultStorageWorkFolder(const char* chWorkFolder) try {
    m_defaultStorage = std::string(chWorkFolder ? chWorkFolder : "").substr(0, kText - 1);
    // A record of no station follows the default folder.
    if (m_iniPath.empty()) setField(m_record.storage, m_defaultStorage);
    return S_OK;
} catch (...) {
    return platform::com::entryFault("CZoStationsMgr::SetDefaultStorageWorkFolder");
}

HRESULT CZoStationsMgr::SetStationsDBFolder(const char* chWorkFolder) try {
    std::string folder = chWorkFolder ? chWorkFolder : "";
    // One trailing separator is dropped: "/data/" gives "/data/StationsDB".
    if (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) {
        folder.pop_back();
    }
    m_chStationsDBPath = joined(folder, "StationsDB").substr(0, kText - 1);
    ::mkdir(m_chStationsDBPath.c_str(), 0755);  // only this folder: its parent must exist
    return S_OK;
} catch (...) {
    return platform::com::entryFault("CZoStationsMgr::SetStationsDBFolder");
}
