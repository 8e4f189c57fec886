#pragma once
// An event the stand-in site records: written first into a file of its own in
// the event folder, under a hidden name that no event list or explorer takes
// for an event, and filed under the folder's next event number only once it
// is whole. An event that cannot be written whole (a full disk, a file size
// limit) leaves nothing behind; the file of a site killed outright (SIGKILL,
// a crash) is removed when the next event in that folder starts
// (platform/staged_file.h).
//
// Threads: one at a time.

#include "platform/staged_file.h"
#include "platform/types.h"
#include "tavicore/event_file.h"

#include <memory>
#include <string>

namespace site {

// Writes `station` (byte for byte) as the station name in the head of the
// event list file at `path`; false when the file cannot be read or written.
bool NameListHead(const std::string& path, const std::string& station);

class SiteEventFile {
public:
    // Starts the event of `header` (its kind, adapter, camera and times).
    explicit SiteEventFile(tagEventHeader header);
    // Drops an event that was not filed.
    ~SiteEventFile();
    SiteEventFile(const SiteEventFile&) = delete;
    SiteEventFile& operator=(const SiteEventFile&) = delete;

    // Adds one picture; false when it could not be written (see Error).
    bool Add(tagEventSnapshot& snapshot, BITMAPINFOHEADER& bitmap, BYTE* bits);
    // Finishes the event and files it: its path, or empty (see Error).
    std::string File();
    // The event file error of the step that failed (EVERR_DISK_FULL for a
    // full disk or the file size limit); 0 while none failed.
    WORD Error() const { return m_error; }

private:
    void drop();

    platform::StagedFile m_staged;  // the file the event is written into, by its name
    std::unique_ptr<CEventFile> m_file;
    WORD m_error = 0;
};

}  // namespace site
