/*
 * Defines the engine's process-wide globals plus a per-thread stations manager, which
 * CurrentStationsMgr prefers over the process's one when set.
 */
#include "tavicore/tavicore_globals.h"

TAVICORE_API std::string gcsVlmInsID;
TAVICORE_API CStationsMgr* stationsMgr = nullptr;
TAVICORE_API CLogWrite* logWrite = nullptr;

namespace {
thread_local CStationsMgr* t_threadStationsMgr = nullptr;
}  // namespace

TAVICORE_API void SetThreadStationsMgr(CStationsMgr* manager) { t_threadStationsMgr = manager; }

TAVICORE_API CStationsMgr* CurrentStationsMgr() {
    // Null when neither the thread nor the main program has set one.
    return t_threadStationsMgr != nullptr ? t_threadStationsMgr : stationsMgr;
}
