/*
 * Finds one stored event's file through the stations directory and starts the exporter program on
 * it. Each failed step becomes an outcome with a result code, a level-1 trace and a reason for the
 * user. The steps run in a fixed order: storage folder, event folder, folder length, event file,
 * exporter file, process start. The exporter path is an override kept under a mutex, or the
 * program beside the running executable when no override is set. ExpMatchFolderCase repairs the
 * event path when folders on disk differ from it only in letter case.
 */
#include "tavicore/explorer_export.h"

#include "common/lumo_deb.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "tavicore/explorer_tree.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <strings.h>

namespace fs = std::filesystem;

namespace {

// Folders longer than this end the export with PathTooLong before the file name is formatted into
// its buffer.
constexpr std::size_t kMaxFolderChars = 258;

// Failure outcomes built here never carry an event path, because no event file has been found at
// these steps.
ExpExportOutcome failed(ExpExportResult result, const char* trace, std::string reason) {
    LUMO_TRACE(1, "%s", trace);
    return ExpExportOutcome{result, {}, std::move(reason)};
}

}  // namespace

namespace {
// Guards the override path; an empty override means the default beside the executable.
std::mutex g_exporterLock;
std::string g_exporterPath;
}  // namespace

// The lock covers only the read of the override, so the default path is built outside it.
std::string ExpExporterPath() {
    {
        std::lock_guard lock(g_exporterLock);
        if (!g_exporterPath.empty()) return g_exporterPath;
    }
    return (platform::executableFolder() / kExporterProgram).string();
}

void ExpSetExporterPath(const std::string& path) {
    std::lock_guard lock(g_exporterLock);
    g_exporterPath = path;
}

// The path comes back unchanged when it is empty or already exists. Otherwise it is rebuilt from
// its root one component at a time. A missing component is replaced by the first entry of its
// parent whose name matches without regard to case. A component with no match is kept as given.
// For example, "/data/Stations/Event_3.trg", with "/data/stations" on disk, becomes
// "/data/stations/Event_3.trg".
std::string ExpMatchFolderCase(const std::string& path) {
    std::error_code error;
    if (path.empty() || fs::exists(path, error)) return path;
    fs::path matched = fs::path(path).root_path();
    for (const fs::path& part : fs::path(path).relative_path()) {
        fs::path next = matched / part;
        // A relative path starts with an empty parent, which is scanned as "."; errors make the
        // exists and is_directory checks false, so they count as missing.
        if (!fs::exists(next, error) && fs::is_directory(matched.empty() ? "." : matched, error)) {
            // With an error code, a directory that cannot be opened yields an empty range and the
            // component stays as given.
            for (const auto& entry : fs::directory_iterator(matched.empty() ? "." : matched, error)) {
                if (::strcasecmp(entry.path().filename().c_str(), part.c_str()) == 0) {
                    next = matched / entry.path().filename();
                    break;
                }
            }
        }
        matched = next;
    }
    // A rebuilt path that still does not exist is dropped in favour of the caller's path.
    return fs::exists(matched, error) ? matched.string() : path;
}

ExpExportOutcome ExpExportEvent(IZoStationsMgr* directory, const std::string& station, const tagEventHeader& header,
                                const std::string& exporterPath) {
    if (directory == nullptr) {
        return failed(ExpExportResult::NoStationsMgr, "CEventExp::OnEventExport No Stations mgr. interface",
                      "The stations directory is not available.");
    }
    // The buffers start zeroed so the empty-string check catches a call that reports success but
    // writes nothing.
    char storage[MAX_PATH + 1] = {};
    if (directory->Get_NAStationStorage(station.c_str(), storage) != S_OK || storage[0] == '\0') {
        return failed(ExpExportResult::NoStorage, "CEventExp::OnEventExport Failed to get station's storage folder",
                      "The station's storage folder cannot be found.");
    }
    // The kind alone chooses the folder: flag bits (such as a received
    // event's) are no kind of their own.
    const ExpFolderSelectors selectors = ExpSelectorsOfKind(header.dwType & 0xFFFF);
    char folder[MAX_PATH + 1] = {};
    if (directory->GetPathEvent(storage, station.c_str(), selectors.streamType, header.wAdapter, header.wCamera,
                                selectors.eventType, folder) != S_OK ||
        folder[0] == '\0') {
        return failed(ExpExportResult::NoFolder, "CEventExp::OnEventExport Failed to get TRG file path",
                      "The event's folder cannot be found.");
    }
    if (std::strlen(folder) > kMaxFolderChars) {
        return failed(ExpExportResult::PathTooLong, "CEventExp::OnEventExport Path is too long",
                      "The event's folder name is too long.");
    }
    char file[MAX_PATH + 32];
    // The event number is written in decimal, so folder "/s/ev" with event 42 gives
    // "/s/ev/Event_42.trg".
    std::snprintf(file, sizeof file, "%s/Event_%u.trg", folder, unsigned(header.dwEventNumber));
    const std::string path = ExpMatchFolderCase(file);
    std::error_code error;
    // The trace and the reason show the name as formatted, not the case-matched path.
    if (!fs::is_regular_file(path, error)) {
        LUMO_TRACE(1, "CEventExp::OnEventExport Can't find TRG file (%s)", file);
        return ExpExportOutcome{ExpExportResult::NoEventFile, {}, std::string("The event file cannot be found: ") + file};
    }
    // From this step on, the outcome carries the found event path even on failure.
    if (!fs::is_regular_file(exporterPath, error)) {
        LUMO_TRACE(1, "CEventExp::OnEventExport the exporter %s is missing", exporterPath.c_str());
        return ExpExportOutcome{ExpExportResult::NoExporter, path,
                                "The AVI exporter (" + exporterPath + ") is missing: the event cannot be exported."};
    }
    // The event path is the only argument, and the exporter runs in its own folder.
    platform::Process exporter =
        platform::Process::start(exporterPath, {path}, fs::path(exporterPath).parent_path().string());
    if (!exporter.valid()) {
        LUMO_TRACE(1, "CEventExp::OnEventExport the exporter %s could not be started", exporterPath.c_str());
        return ExpExportOutcome{ExpExportResult::StartFailed, path, "The AVI exporter could not be started."};
    }
    // The process is released rather than waited on, so the result is Started as soon as it runs.
    exporter.release();
    return ExpExportOutcome{ExpExportResult::Started, path, {}};
}
