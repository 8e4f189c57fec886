#pragma once
// The event explorer's export of one stored event: the stations directory
// gives the event's folder, the event file is found there, and the AVI
// exporter program (reelmak, beside the running program) is started with the
// file's path. Each step that fails ends the export with its reason, which the
// explorer shows to the user; nothing comes back from the exporter.
//
// Threads: the thread that made the stations directory interface.

#include "nordel/nordel_lib.h"
#include "platform/types.h"
#include "tavicore/event_file.h"
#include "tavicore/tavicore_api.h"

#include <string>

enum class ExpExportResult {
    Started,
    NoStationsMgr,    // no stations directory
    NoStorage,        // the station's storage folder cannot be had
    NoFolder,         // the directory gives no folder for the event's kind
    PathTooLong,      // the folder is longer than 258 characters
    NoEventFile,      // the event file is not in its folder
    NoExporter,       // the exporter program is missing
    StartFailed,      // the exporter could not be started
};

struct ExpExportOutcome {
    ExpExportResult result = ExpExportResult::NoStationsMgr;
    std::string eventPath;  // the event file, once found
    std::string reason;     // what failed, for the user
};

// The exporter's file name and its place (beside the running program).
inline constexpr const char* kExporterProgram = "reelmak";
TAVICORE_API std::string ExpExporterPath();
// Puts the exporter elsewhere (tests); an empty path puts it back beside the
// program.
TAVICORE_API void ExpSetExporterPath(const std::string& path);

// Exports the stored event of `station` whose header is given (its kind taken
// from the type's low 16 bits: flag bits do not change its folder) with the
// exporter at `exporterPath`.
TAVICORE_API ExpExportOutcome ExpExportEvent(IZoStationsMgr* directory, const std::string& station,
                                             const tagEventHeader& header, const std::string& exporterPath);

// The path with each folder name matched without regard to case where the
// exact name is not there (folders named by components that ran where names
// had no case); the path as given when nothing matches.
TAVICORE_API std::string ExpMatchFolderCase(const std::string& path);
