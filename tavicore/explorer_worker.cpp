/*
 * Serves the explorer thread's jobs. The constructor makes two stations managers: one is
 * registered as the thread's own for event files, and the other's directory is handed to the event
 * store. Handle takes each posted job's data, runs it on the store or the exporter, and posts the
 * result it owns to a window. A build answers the window named in its job; every other answer goes
 * to the window set by kJobExpReplyWindow, so that message must come before them. The destructor
 * tears down the store first, then the thread registration, then both managers.
 */
#include "tavicore/explorer_worker.h"

#include "common/lumo_deb.h"
#include "tavicore/stations_mgr.h"
#include "tavicore/tavicore_globals.h"

CExplorerWorker::CExplorerWorker(std::shared_ptr<ExplorerShared> shared)
    : m_shared(std::move(shared)), m_files(std::make_unique<CStationsMgr>()),
      m_directory(std::make_unique<CStationsMgr>()) {
    // A failed directory is only traced; the store below is made with whatever Get returns.
    if (m_directory->Get() == nullptr) {
        LUMO_TRACE(3, "CEventExp::CEventExp Error Failed to open station manager");
    }
    SetThreadStationsMgr(m_files.get());
    m_store = std::make_unique<CExplorerStore>(m_directory->Get());
}

CExplorerWorker::~CExplorerWorker() {
    // The store saves the received lists through this thread's directory.
    m_store.reset();
    SetThreadStationsMgr(nullptr);
    m_directory.reset();
    m_files.reset();
}

void CExplorerWorker::build(std::unique_ptr<ExpBuildJob> job) {
    // A Cancel pressed for an earlier build does not stop this one; a close
    // stops every build, including those still waiting.
    m_shared->terminateLoading = false;
    std::unique_ptr<ExplorerSnapshot> snapshot;
    if (m_shared->closing) {
        // During a close no stations are walked, but an empty snapshot marked cancelled is still
        // posted, so the window gets one answer for each build it asked for.
        snapshot = std::make_unique<ExplorerSnapshot>();
        snapshot->kind = job->options.kind;
        snapshot->cancelled = true;
    } else {
        // The store reads this shared flag while building, so a Cancel or close set from the
        // window's thread during the build stops it early.
        job->options.stop = &m_shared->terminateLoading;
        snapshot = m_store->BuildStationTree(job->options);
    }
    // Counts every build answered, including the cancelled ones.
    ++m_builds;
    platform::PostMessageOwned(job->reply, kMsgExpTreeBuilt, 0, std::move(snapshot));
}

bool CExplorerWorker::Handle(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case kJobExpReplyWindow:
        // The window that answers go to (other than a build's, which names its own).
        m_reply = platform::HWND(wParam);
        return true;
    case kJobExpBuild:
        // A job whose data cannot be taken is still reported as handled, so it is dropped without
        // an answer.
        if (auto job = platform::TakePostedData<ExpBuildJob>(lParam)) build(std::move(job));
        return true;
    case kJobExpReceivedList:
        if (auto head = platform::TakePostedData<ExpListHead>(lParam)) {
            auto update = std::make_unique<ExpCameraUpdate>(m_store->LoadReceivedList(*head));
            platform::PostMessageOwned(m_reply, kMsgExpCameraUpdated, 0, std::move(update));
        }
        return true;
    case kJobExpReceivedEvent:
        if (auto event = platform::TakePostedData<ExpReceivedEvent>(lParam)) {
            auto update = std::make_unique<ExpCameraUpdate>(m_store->AddReceivedEvent(event->station, event->header));
            platform::PostMessageOwned(m_reply, kMsgExpCameraUpdated, 0, std::move(update));
        }
        return true;
    case kJobExpForgetEvent:
        if (auto forget = platform::TakePostedData<ExpForgetJob>(lParam)) {
            m_store->ForgetEvent(forget->station, forget->kind, forget->header);
            // An event moved to another kind's folder has that kind's camera re-read as well; with
            // movedTo 0 the event is only forgotten.
            if (forget->movedTo != 0) {
                m_store->RereadCamera(forget->station, forget->movedTo, forget->header.wAdapter,
                                      forget->header.wCamera);
            }
        }
        return true;
    case kJobExpRemoveStation:
        if (auto station = platform::TakePostedData<std::string>(lParam)) {
            auto outcome = std::make_unique<ExpStationRemoval>(m_store->RemoveStation(*station));
            platform::PostMessageOwned(m_reply, kMsgExpStationRemoved, 0, std::move(outcome));
        }
        return true;
    case kJobExpEraseCameras:
        if (auto erase = platform::TakePostedData<ExpEraseJob>(lParam)) {
            for (const auto& [adapter, camera] : erase->cameras) {
                m_store->EraseCameraEvents(erase->station, erase->kind, adapter, camera);
            }
            // The erase job itself goes back, so the window learns which station, kind and cameras
            // were cleared.
            platform::PostMessageOwned(m_reply, kMsgExpCamerasErased, 0, std::move(erase));
        }
        return true;
    case kJobExpExport:
        if (auto job = platform::TakePostedData<ExpExportJob>(lParam)) {
            auto outcome = std::make_unique<ExpExportOutcome>(
                ExpExportEvent(m_directory->Get(), job->station, job->header, job->exporter));
            platform::PostMessageOwned(m_reply, kMsgExpExported, 0, std::move(outcome));
        }
        return true;
    default:
        return false;
    }
}
