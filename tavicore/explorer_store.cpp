/*
 * Keeps event header lists keyed by kind, station, adapter and camera. Each list is created empty
 * on first lookup and is scanned from its folder once, until it is marked unloaded again.
 * BuildStationTree enumerates the stations directory, and buildStation walks each station's
 * adapters and cameras, loading each list and turning it into a camera item of filtered events,
 * newest first. Received lists and events, forgotten events, rereads and erasures all change the
 * same map. The header nodes held by the lists are freed by freeList, both on removal and in the
 * destructor.
 */
#include "tavicore/explorer_store.h"

#include "common/ansi_text.h"
#include "common/event_folder_names.h"
#include "common/fixed_text.h"
#include "common/lumo_deb.h"

#include <cstring>
#include <filesystem>
#include <strings.h>

namespace {

// A name of a station's record by its letters: a record filed from an older
// site holds its names in 8-bit text (Windows-1252).
std::string label(const char* field, std::size_t size) { return ansi_text::ToUtf8(fixed_text::Read(field, size)); }

// Message identifiers posted to the status bar for its range, its step size and one step.
constexpr UINT kProgressRange = 0x8001;
constexpr UINT kProgressStep = 0x8002;
constexpr UINT kProgressStepIt = 0x8004;
// The error CEventFile reports when its scan was stopped; load treats only this value as a stop.
constexpr WORD kLoadStopped = 14;

// A zero handle means there is no bar. Messages are posted, so the build never waits for the bar.
void progress(platform::HWND bar, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (bar != 0) {
        platform::PostMessage(bar, msg, wParam, lParam);
    }
}

// Without a stop flag, a build runs to its end.
bool stopped(const ExpBuildOptions& options) { return options.stop != nullptr && options.stop->load(); }

// Copies the headers that pass the filter, in list order.
void appendFiltered(const tagEventHeaderList& list, CEventFile& filter, std::vector<tagEventHeader>& out) {
    for (const tagEventHeaderNode* n = list.pHead; n != nullptr; n = n->pNext) {
        if (filter.evFilter(&n->header)) {
            out.push_back(n->header);
        }
    }
}

}  // namespace

// The directory is not owned and is never released here.
CExplorerStore::CExplorerStore(IZoStationsMgr* directory) : m_directory(directory) {}

// Each list's header nodes are freed here; the unique_ptr frees the List itself.
CExplorerStore::~CExplorerStore() {
    for (auto& [key, list] : m_lists) freeList(*list);
}

// Resetting dwLoaded makes the next load scan the folder again instead of trusting the emptied
// lists.
void CExplorerStore::freeList(List& list) {
    CEventFile::evFree(&list.head.localList);
    CEventFile::evFree(&list.head.remoteList);
    list.head.dwLoaded = 0;
}

// The first lookup of a key inserts a new list whose head is filled with that key. The List is
// held by pointer, so its address stays valid for as long as the map entry stays.
CExplorerStore::List& CExplorerStore::listFor(DWORD kind, const std::string& station, WORD adapter, WORD camera) {
    auto& slot = m_lists[Key{kind, station, adapter, camera}];
    if (slot == nullptr) {
        slot = std::make_unique<List>();
        slot->head.dwType = kind;
        slot->head.wAdapter = adapter;
        slot->head.wCamera = camera;
        fixed_text::Write(slot->head.szStation, sizeof slot->head.szStation, station);
    }
    return *slot;
}

// The scan runs in CEventFile's constructor. Any error other than a stop still marks the list
// loaded, so a failed scan is not retried until the list is reset.
bool CExplorerStore::load(List& list, const ExpBuildOptions& options) {
    if (list.head.dwLoaded != 0) {
        return true;
    }
    LUMO_TRACE(5, "CEventExp::expLoadEvents chUUID %s", list.head.szStation);
    CEventFile scan(&list.head, options.progress, list.head.szStation, options.stop, 0, 0, 0);
    WORD error = 0;
    scan.GetLastError(&error);
    if (error == kLoadStopped) {
        return false;
    }
    list.head.dwLoaded = 1;
    return true;
}

// diskCount is the local list's size before filtering. The events are the filtered local headers,
// then the filtered remote ones, sorted afterwards; the reserve is their upper bound.
ExpCameraItem CExplorerStore::cameraItem(List& list, CEventFile& filter, WORD adapter, WORD camera, bool quad) {
    ExpCameraItem item;
    item.adapter = adapter;
    item.camera = camera;
    item.quad = quad;
    item.diskCount = list.head.localList.dwCount;
    item.events.reserve(list.head.localList.dwCount + list.head.remoteList.dwCount);
    appendFiltered(list.head.localList, filter, item.events);
    appendFiltered(list.head.remoteList, filter, item.events);
    ExpSortNewestFirst(item.events);
    return item;
}

// Counts are clamped to kZoMaxAdapters and kZoMaxCameras so the record's arrays are never read
// past their ends. A set cancelled flag ends the adapter loop.
void CExplorerStore::buildStation(const ZoStationRecord& record, const ExpBuildOptions& options, CEventFile& filter,
                                  ExpStationItem& out, bool& cancelled) {
    LUMO_TRACE(5, "ENTER %s", "CEventExp::BuildTree");
    const DWORD adapters = std::min<DWORD>(record.adapterNum, kZoMaxAdapters);
    for (DWORD a = 0; a < adapters && !cancelled; ++a) {
        if (stopped(options)) {
            cancelled = true;
            break;
        }
        const ZoAdapterRecord& adapterRecord = record.adapters[a];
        ExpAdapterItem adapter;
        adapter.adapter = WORD(a);
        adapter.label = label(adapterRecord.name, sizeof adapterRecord.name);
        const DWORD cameras = std::min<DWORD>(adapterRecord.cameraNum, kZoMaxCameras);
        // Positions below the camera count are cameras. The next two positions are quad views,
        // built only for the movie kinds: with 4 cameras, positions 4 and 5 get quad numbers 1 and
        // 2.
        for (DWORD position = 0; position < cameras + 2; ++position) {
            const bool quad = position >= cameras;
            if (quad && options.kind != kExpMovieKinds) {
                break;
            }
            List& list = listFor(options.kind, out.id, WORD(a), WORD(position));
            // A stopped load ends the camera loop, but the adapter is still pushed with the
            // cameras built so far; the cancelled flag then ends the adapter loop.
            if (!load(list, options)) {
                cancelled = true;
                break;
            }
            // One bar step is posted for each camera whose list is loaded.
            progress(options.progress, kProgressStepIt, 0, 0);
            // A quad item's events are filed under its position after the
            // cameras, as the recorder files a split view's recording.
            ExpCameraItem camera = cameraItem(list, filter, WORD(a), WORD(position), quad);
            if (quad) {
                camera.quadNumber = WORD(position - cameras + 1);
            } else {
                camera.label = label(adapterRecord.cameraNames[position], sizeof adapterRecord.cameraNames[0]);
            }
            adapter.cameras.push_back(std::move(camera));
        }
        out.adapters.push_back(std::move(adapter));
    }
    LUMO_TRACE(5, "LEAVE %s", "CEventExp::BuildTree");
}

// reloadAll only marks every list unloaded, so each list is scanned again when the build reaches
// it.
std::unique_ptr<ExplorerSnapshot> CExplorerStore::BuildStationTree(const ExpBuildOptions& options) {
    LUMO_TRACE(5, "ENTER %s", "CEventExp::BuildStationTree");
    auto snapshot = std::make_unique<ExplorerSnapshot>();
    snapshot->kind = options.kind;
    snapshot->expanded = options.expanded;
    if (options.reloadAll) {
        for (auto& [key, list] : m_lists) list->head.dwLoaded = 0;
    }
    progress(options.progress, kProgressRange, 0, 20);
    progress(options.progress, kProgressStep, 1, 0);
    // One filter, set once, is shared by every camera of the build.
    CEventFile filter;
    filter.evFilterSet();
    if (options.connectedId.empty()) {
        LUMO_TRACE(5, "CEventExp::BuildStationTree() m_chGUID=%s\n!!!!!", "");
    }
    // A null directory or a failed enumeration gives an empty snapshot that is not marked
    // cancelled.
    if (m_directory == nullptr || m_directory->StartEnumStations() != S_OK) {
        LUMO_TRACE(1, "BuildStationTree() Failed!!!! StartEnumStations Failed!!!");
        LUMO_TRACE(5, "LEAVE %s", "CEventExp::BuildStationTree");
        return snapshot;
    }
    // The same record is reused for each station; it is zeroed and given its version before every
    // query.
    auto record = std::make_unique<ZoStationRecord>();
    do {
        // A stop, or a cancel raised inside buildStation, ends the enumeration. The station whose
        // build was cut short has already been pushed.
        if (stopped(options) || snapshot->cancelled) {
            LUMO_TRACE(5, "CEventExp::BuildStationTree() finish loading!!! m_hTerminateLoading is ON\n!!!!!");
            snapshot->cancelled = true;
            break;
        }
        std::memset(record.get(), 0, sizeof *record);
        record->version = kZoStationRecordVersion;
        m_directory->ReadStationInfo();
        // In a do-while, continue jumps to the NextStation test, so a station whose info cannot be
        // read is skipped.
        if (m_directory->GetStationInfo(record.get()) != S_OK) {
            continue;
        }
        ExpStationItem station;
        station.id = fixed_text::Read(record->stationId, sizeof record->stationId);
        station.label = label(record->name, 256);
        // The comparison ignores case; an empty connectedId marks no station as connected.
        station.connected = !options.connectedId.empty() && ::strcasecmp(station.id.c_str(), options.connectedId.c_str()) == 0;
        buildStation(*record, options, filter, station, snapshot->cancelled);
        snapshot->stations.push_back(std::move(station));
    } while (m_directory->NextStation() == S_OK);
    // Enumeration is finished both after a stop and at its end; the early return above never
    // started one.
    m_directory->FinishEnumStations();
    // The count covers only events that passed the filter.
    for (const ExpStationItem& s : snapshot->stations)
        for (const ExpAdapterItem& a : s.adapters)
            for (const ExpCameraItem& c : a.cameras) snapshot->eventCount += c.events.size();
    LUMO_TRACE(5, "LEAVE %s", "CEventExp::BuildStationTree");
    return snapshot;
}

// Uses a fresh filter set like the build's filter; an update is never a quad item.
ExpCameraUpdate CExplorerStore::updateOf(List& list) {
    ExpCameraUpdate update;
    update.kind = list.head.dwType;
    update.station = fixed_text::Read(list.head.szStation, sizeof list.head.szStation);
    CEventFile filter;
    filter.evFilterSet();
    update.camera = cameraItem(list, filter, list.head.wAdapter, list.head.wCamera, false);
    update.loaded = true;
    return update;
}

ExpCameraUpdate CExplorerStore::LoadReceivedList(const ExpListHead& head) {
    tagEventDirListCamera received{};
    CEventFile::evListRecordFromBytes(head.data(), &received);
    const std::string station = fixed_text::Read(received.szStation, sizeof received.szStation);
    // A list is filed by its own kind, and shown with the kind its events are
    // filed under once fetched: that list gathers it (a site's kind-8 list
    // with the automatic events).
    const DWORD kind = ExpKindOfTab(ExpTabOfKind(CEventFile::evFilingKind(received.dwType)));
    List& list = listFor(kind, station, received.wAdapter, received.wCamera);
    CEventFile loader;
    // On failure the update carries only the kind, the station and the loader's error.
    if (!loader.evLoadEventsHeadersFromFile(&list.head)) {
        LUMO_TRACE(5, "CEventExp::OnWmRemoteReceivedEventList() failed!!! evLoadEventsHeadersFromFile() failed\n");
        ExpCameraUpdate failed;
        failed.kind = kind;
        failed.station = station;
        loader.GetLastError(&failed.error);
        return failed;
    }
    ExpCameraUpdate update = updateOf(list);
    update.fromList = true;
    return update;
}

// The kind comes from the header's own type through its tab, without the filing-kind mapping used
// for received lists.
ExpCameraUpdate CExplorerStore::AddReceivedEvent(const std::string& station, const tagEventHeader& header) {
    const DWORD kind = ExpKindOfTab(ExpTabOfKind(header.dwType));
    List& list = listFor(kind, station, header.wAdapter, header.wCamera);
    // A list not yet loaded is scanned with default options, which means no bar and no stop flag;
    // the filed event is then found in its folder.
    if (list.head.dwLoaded == 0) {
        ExpBuildOptions options;
        load(list, options);
    } else {
        bool known = false;
        // Duplicates are detected by event number alone, and only among the local headers.
        for (const tagEventHeaderNode* n = list.head.localList.pHead; n != nullptr && !known; n = n->pNext) {
            known = n->header.dwEventNumber == header.dwEventNumber;
        }
        if (!known) {
            // The new node belongs to the local list from here, and freeList or ForgetEvent later
            // frees it.
            CEventFile::evAddToTail(&list.head.localList, new tagEventHeaderNode{header, nullptr, nullptr});
        }
        CEventFile loader;
        // A failed reload of the list file is only traced; the update is still built from what the
        // list holds.
        if (!loader.evLoadEventsHeadersFromFile(&list.head)) {
            LUMO_TRACE(5, "CEventExp::OnWmRemoteReceivedEvent() failed!!! evLoadEventsHeadersFromFile() failed\n");
        }
    }
    return updateOf(list);
}

// The first header with the same event number and the same start time bytes is unlinked from its
// local or remote list and deleted. If nothing matches, or no list exists, nothing changes.
void CExplorerStore::ForgetEvent(const std::string& station, DWORD kind, const tagEventHeader& header) {
    auto found = m_lists.find(Key{kind, station, header.wAdapter, header.wCamera});
    if (found == m_lists.end()) {
        return;
    }
    tagEventHeaderList& list = ExpIsRemoteEvent(header) ? found->second->head.remoteList : found->second->head.localList;
    for (tagEventHeaderNode* n = list.pHead; n != nullptr; n = n->pNext) {
        if (n->header.dwEventNumber == header.dwEventNumber &&
            std::memcmp(&n->header.ftStartTime, &header.ftStartTime, sizeof header.ftStartTime) == 0) {
            (n->pPrev != nullptr ? n->pPrev->pNext : list.pHead) = n->pNext;
            (n->pNext != nullptr ? n->pNext->pPrev : list.pTail) = n->pPrev;
            --list.dwCount;
            delete n;
            return;
        }
    }
}

// Only marks the list; no list is created for an unknown camera.
void CExplorerStore::RereadCamera(const std::string& station, DWORD kind, WORD adapter, WORD camera) {
    auto found = m_lists.find(Key{kind, station, adapter, camera});
    if (found != m_lists.end()) found->second->head.dwLoaded = 0;
}

ExpStationRemoval CExplorerStore::RemoveStation(const std::string& station) {
    ExpStationRemoval outcome;
    outcome.station = station;
    const bool local = station.empty();
    // Only a non-empty identifier is checked, because the empty one stands for this station.
    if (!local && !ExpIsStationUuid(station.c_str())) {
        LUMO_TRACE(1, "CEventExp: the station identifier \"%.64s\" names no station folder; nothing is erased",
                   station.c_str());
        outcome.why = "its identifier names no station folder";
        return outcome;
    }
    char work[MAX_PATH] = {};
    if (!CEventFile::getWorkDirForEvents(work, station.c_str()) || work[0] == '\0') {
        LUMO_TRACE(1, "CEventExp: the storage folder of %s cannot be had", station.c_str());
        outcome.why = "its storage folder cannot be found";
        return outcome;
    }
    // This station's own events lie in the storage folder itself; another
    // station's in its folder of the station tree.
    const std::vector<std::string> folders =
        local ? std::vector<std::string>{std::string(work) + "/" + eventfolders::kTriggers,
                                         std::string(work) + "/" + eventfolders::kMovies}
              : std::vector<std::string>{std::string(work) + "/" + eventfolders::kStationsTree + "/" + station};
    // A folder is erased only when it exists and is shorter than MAX_PATH. A folder still present
    // afterwards sets the reason, and a later folder's failure overwrites it.
    for (const std::string& folder : folders) {
        std::error_code error;
        if (folder.size() < MAX_PATH && std::filesystem::exists(folder, error)) CEventFile::EraseDir(folder.c_str());
        if (std::filesystem::exists(folder, error)) outcome.why = "its folder " + folder + " could not be erased";
    }
    // The record goes only when the directory made the asked station current:
    // a failed query leaves another station current, which must stay. This
    // station has no record there.
    if (!local && (m_directory == nullptr || m_directory->StartQueryStation(station.c_str()) != S_OK ||
                   m_directory->DeleteStation() != S_OK)) {
        LUMO_TRACE(1, "CEventExp: the station %s is not in the stations directory", station.c_str());
        outcome.why = "the stations directory does not know it";
        return outcome;
    }
    // The station's lists of every kind are freed, but only once the record step has passed, even
    // when a folder could not be erased.
    for (auto it = m_lists.begin(); it != m_lists.end();) {
        if (std::get<1>(it->first) == station) {
            freeList(*it->second);
            it = m_lists.erase(it);
        } else {
            ++it;
        }
    }
    // A folder that could not be erased leaves removed false, although its record and lists are
    // already gone.
    outcome.removed = outcome.why.empty();
    return outcome;
}

// listFor creates the list if it is absent. Each CEventFile here does its work in its constructor
// and is not used afterwards.
void CExplorerStore::EraseCameraEvents(const std::string& station, DWORD kind, WORD adapter, WORD camera) {
    List& list = listFor(kind, station, adapter, camera);
    CEventFile eraser(4, &list.head, nullptr, station.c_str());
    // The site's lists shown with these events go with them.
    for (DWORD other : CEventFile::evKindsFiledUnder(kind)) {
        // Each other kind filed under this one gets a zeroed head naming the same camera, with the
        // station copied byte for byte from this list's head.
        tagEventDirListCamera head{};
        head.dwType = other;
        head.wAdapter = adapter;
        head.wCamera = camera;
        std::memcpy(head.szStation, list.head.szStation, sizeof head.szStation);
        CEventFile listEraser(4, &head, nullptr, station.c_str());
    }
    // Leaves the list empty and unloaded, so the next build scans its folder again.
    freeList(list);
}
