#pragma once
// CTrgReader: the frame engine's own reader of one event file. It keeps the
// event header and the current snapshot header, checks both by their byte sums,
// and reads forwards in recording order for ever: after the latest snapshot
// comes the earliest again, after the snapshot written last before the file
// wrapped comes the one right behind the header. The header is read as the
// event file class reads it, so an event its recorder never closed counts the
// snapshots it holds. Every length it reads is checked against the file and
// the caller's room before it is trusted.
//
// Threads: one thread at a time (the engine locks around it). Failures are
// returned with the reader's error (3 open, 6 header, 7 snapshot).

#include "platform/types.h"
#include "tavicore/event_file.h"

#include <cstdint>
#include <string>
#include <vector>

class CTrgReader {
public:
    enum Error : int { kNone = 0, kOpen = 3, kHeader = 6, kSnapshot = 7 };
    // The largest snapshot it reads: the engine's image capacity.
    static constexpr DWORD kMaxSnapshotBytes = 3146752;

    CTrgReader();
    ~CTrgReader();
    CTrgReader(const CTrgReader&) = delete;
    CTrgReader& operator=(const CTrgReader&) = delete;

    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    // Whether `path` reaches the open file, by whichever name: relative,
    // through a symbolic link or as another hard link of it.
    bool IsTheFileAt(const std::string& path) const;

    // Reads the header, checked by its sum; a file its recorder never closed
    // is described from the snapshots that are whole. The file position is
    // then right behind the header.
    bool ReadEventHeader();
    // The frames the file really holds: the snapshots that are whole and
    // read in recording order from the earliest, up to the latest, the first
    // that is not whole, the file's end or one read before (an index that
    // comes round). Counted once the header is read.
    DWORD HeldFrames() const { return m_held; }
    // The frames the file counts: a closed file's header's count as it lies
    // on disk, else the frames its recorder left whole.
    DWORD CountedFrames() const { return m_counted; }
    // A damaged file holds another number of frames than it counts.
    bool Damaged() const { return m_held != m_counted; }
    bool SeekToEarliest();
    bool SeekToLatest();
    // To the snapshot written before the current one.
    bool SeekToPrevious();
    // The next snapshot's header and data; the wrap rule applies after the
    // data. false: a header (error 7) or the data could not be read.
    bool ReadNext(bool* dataFailed);

    // Where the next snapshot is read from (its header's file offset).
    std::uint64_t NextOffset() const { return m_position; }
    // The snapshot read last is the latest of the event: reading on comes
    // round to the earliest.
    bool ReadTheLatest() const { return m_haveSnapshot && m_current == m_header.dwLastOffset; }

    const tagEventHeader& Header() const { return m_header; }
    const tagEventSnapshot& Snapshot() const { return m_snapshot; }
    bool HaveSnapshot() const { return m_haveSnapshot; }
    const std::vector<BYTE>& Data() const { return m_data; }
    int LastError() const { return m_error; }

    static DWORD HeaderSum(const tagEventHeader& header);
    static DWORD SnapshotSum(const tagEventSnapshot& snapshot);

private:
    bool seek(std::uint64_t offset);
    DWORD countHeldFrames();
    bool read(void* out, std::size_t bytes);

    int m_fd = -1;
    std::string m_path;
    std::uint64_t m_size = 0;
    std::uint64_t m_position = 0;
    std::uint64_t m_current = 0;  // offset of the current snapshot header
    tagEventHeader m_header{};
    tagEventSnapshot m_snapshot{};
    bool m_haveSnapshot = false;
    std::vector<BYTE> m_data;
    int m_error = kNone;
    DWORD m_held = 0;
    DWORD m_counted = 0;
};
