#pragma once
// CExplorerStore: the event explorer's lists and builds, on the explorer's own
// thread. It keeps one event list per tab kind, station, adapter and camera (the
// stored events found in the camera's folder and the events of the list the
// station sent), loads a list from its folder the first time it is needed (or
// again after a refresh), and builds the tree of one tab from them: the stations
// of the stations directory, their adapters and cameras (and the two quad views
// of an adapter on the movie tab), and each camera's events that pass the date
// filter, newest first. Received lists and events update one camera; a station
// or a camera's events can be erased.
//
// Threads: one thread (the explorer's) makes, uses and destroys a store, with
// the stations directory interface that thread made. A build watches the stop
// flag between cameras and inside a folder scan; what was built before the stop
// is kept. Failures are traced and leave the tree as far as it was built.

#include "nordel/nordel_lib.h"
#include "platform/message_window.h"
#include "tavicore/event_file.h"
#include "tavicore/explorer_tree.h"
#include "tavicore/tavicore_api.h"

#include <map>
#include <memory>
#include <string>
#include <tuple>

struct ExpBuildOptions {
    DWORD kind = 1;                  // the tab's kind
    bool reloadAll = false;          // every list is read from its folder again
    std::string connectedId;         // the connected station's identifier; empty: none
    bool expanded = false;           // camera items with events start expanded
    EventStopFlag* stop = nullptr;   // set: the build stops
    platform::HWND progress = 0;     // the status bar: progress messages
};

class TAVICORE_API CExplorerStore {
public:
    // `directory` stays the caller's; it may be null (the tree stays empty).
    explicit CExplorerStore(IZoStationsMgr* directory);
    // Frees the lists. A station's list file stays as it was filed: a remote
    // list here is only what the explorer shows of it (without the events
    // filed here, damaged headers and events dropped from the tree).
    ~CExplorerStore();
    CExplorerStore(const CExplorerStore&) = delete;
    CExplorerStore& operator=(const CExplorerStore&) = delete;

    std::unique_ptr<ExplorerSnapshot> BuildStationTree(const ExpBuildOptions& options);

    // A received event list (its head as it lies in its file): the camera's
    // remote events are loaded from the list file and its events built again.
    ExpCameraUpdate LoadReceivedList(const ExpListHead& head);
    // A received event was filed for `station`: it joins the camera's stored
    // events (its list is read from the folder when it was not yet).
    ExpCameraUpdate AddReceivedEvent(const std::string& station, const tagEventHeader& header);
    // An event that was erased (stored) or dropped (remote) leaves its list.
    void ForgetEvent(const std::string& station, DWORD kind, const tagEventHeader& header);
    // An event was filed in a camera's folder of this kind: its list is read
    // from the folder again when next needed.
    void RereadCamera(const std::string& station, DWORD kind, WORD adapter, WORD camera);
    // Erases the station's event folders and its record (this station, the
    // empty identifier, has only its folders); not removed, with the reason,
    // when its identifier is no UUID, its folder cannot be had or erased, or
    // the directory does not know it (nothing is then done to the record).
    ExpStationRemoval RemoveStation(const std::string& station);
    // Erases the events of the given kind of one camera, with the site's lists
    // shown with them, and frees its lists.
    void EraseCameraEvents(const std::string& station, DWORD kind, WORD adapter, WORD camera);

    std::size_t ListCount() const { return m_lists.size(); }

private:
    using Key = std::tuple<DWORD, std::string, WORD, WORD>;
    struct List {
        tagEventDirListCamera head{};
    };

    List& listFor(DWORD kind, const std::string& station, WORD adapter, WORD camera);
    // Loads a list from its folder unless it is loaded; false when the load
    // was stopped.
    bool load(List& list, const ExpBuildOptions& options);
    ExpCameraItem cameraItem(List& list, CEventFile& filter, WORD adapter, WORD camera, bool quad);
    void buildStation(const ZoStationRecord& record, const ExpBuildOptions& options, CEventFile& filter,
                      ExpStationItem& out, bool& cancelled);
    ExpCameraUpdate updateOf(List& list);
    static void freeList(List& list);

    IZoStationsMgr* m_directory;
    std::map<Key, std::unique_ptr<List>> m_lists;
};
