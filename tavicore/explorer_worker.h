#pragma once
// CExplorerWorker: the event explorer's work that is not painting, on the
// explorer's own thread. It makes the thread's two stations directory objects
// (and with them the thread's COM): the explorer's own, which walks the
// stations, and the one the thread's event files find their folders through
// (a query of theirs would end the walk). It makes its event store and serves
// the jobs the explorer
// window posts to the thread: building a tab's tree, taking a received list or
// event, forgetting an erased event, removing a station, erasing cameras'
// events. Each answer is posted to the window that asked, with the data it
// owns; an answer to a window that is gone is dropped with its data.
//
// Jobs are served one at a time in the order posted, so a build never starts
// inside another: a request that comes during a build waits for it.
//
// Threads: made, used and destroyed on the explorer's thread. The stop flags of
// ExplorerShared are set from the window's thread.

#include "platform/message_window.h"
#include "tavicore/explorer_export.h"
#include "tavicore/explorer_store.h"
#include "tavicore/tavicore_api.h"

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CStationsMgr;

// What the explorer window and its thread share.
struct ExplorerShared {
    std::atomic<bool> terminateLoading{false};  // the status bar's Cancel, the close
    std::atomic<bool> closing{false};           // the explorer closes: builds end at once
};

// Jobs posted to the explorer's thread.
inline constexpr UINT kJobExpBuild = 0xA001;           // ExpBuildJob
inline constexpr UINT kJobExpReceivedList = 0xA002;    // ExpListHead
inline constexpr UINT kJobExpReceivedEvent = 0xA003;   // ExpReceivedEvent
inline constexpr UINT kJobExpForgetEvent = 0xA004;     // ExpForgetJob
inline constexpr UINT kJobExpRemoveStation = 0xA005;   // std::string (the station)
inline constexpr UINT kJobExpEraseCameras = 0xA006;    // ExpEraseJob
inline constexpr UINT kJobExpExport = 0xA007;          // ExpExportJob
inline constexpr UINT kJobExpReplyWindow = 0xA008;     // wParam: the window answers go to

// Answers posted to the asking window.
inline constexpr UINT kMsgExpTreeBuilt = 0xA101;       // ExplorerSnapshot
inline constexpr UINT kMsgExpCameraUpdated = 0xA102;   // ExpCameraUpdate
inline constexpr UINT kMsgExpStationRemoved = 0xA103;  // ExpStationRemoval
inline constexpr UINT kMsgExpCamerasErased = 0xA104;   // ExpEraseJob
inline constexpr UINT kMsgExpExported = 0xA105;        // ExpExportOutcome

struct ExpBuildJob {
    ExpBuildOptions options;  // its stop flag is the shared one
    platform::HWND reply = 0;
};

struct ExpForgetJob {
    std::string station;
    DWORD kind = 1;
    tagEventHeader header{};
    DWORD movedTo = 0;  // the kind whose folder the event was moved to; 0: erased
};

struct ExpExportJob {
    std::string station;
    tagEventHeader header{};
    std::string exporter;  // the exporter program's path
};

struct ExpEraseJob {
    std::string station;
    DWORD kind = 1;
    std::vector<std::pair<WORD, WORD>> cameras;  // adapter, camera
};

class TAVICORE_API CExplorerWorker {
public:
    // On the explorer's thread: the thread's stations directory and store.
    explicit CExplorerWorker(std::shared_ptr<ExplorerShared> shared);
    ~CExplorerWorker();
    CExplorerWorker(const CExplorerWorker&) = delete;
    CExplorerWorker& operator=(const CExplorerWorker&) = delete;

    // Serves one job; false when the message is no job.
    bool Handle(UINT msg, WPARAM wParam, LPARAM lParam);

    int BuildsServed() const { return m_builds; }

private:
    void build(std::unique_ptr<ExpBuildJob> job);

    std::shared_ptr<ExplorerShared> m_shared;
    std::unique_ptr<CStationsMgr> m_files;      // the thread's event files'
    std::unique_ptr<CStationsMgr> m_directory;  // the explorer's own
    std::unique_ptr<CExplorerStore> m_store;
    platform::HWND m_reply = 0;
    int m_builds = 0;
};
