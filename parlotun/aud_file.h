#pragma once
// The setup wizard's recording file (".aud"): a run of records, each a u32
// length (little-endian) and that many bytes of one coded audio frame as the
// codec gave it.
//
// CAudRecordWriter deletes and recreates the file at its first record,
// flushes after every record and, after the 200th, goes back to the start
// and counts again, so the file holds the last 200 records written over the
// first. A record written over older ones that does not end where an older
// record ended would leave a torn record behind it: the file is cut there.
//
// CAudRecordReader opens the file once (others may write it meanwhile),
// takes the records in order and, at the end of the file, goes back to the
// start. Records are read with room for the largest frame written
// (kMaxFrameBytes); a record that cannot be whole (a length past that room
// or past the end of the file) ends the pass: the reader goes back to the
// start.
//
// Each object belongs to one thread. Failures are traced and reported by
// result; nothing throws.

#include "platform/types.h"

#include <cstdio>
#include <string>
#include <vector>

namespace parlotun {

inline constexpr DWORD kMaxFrameBytes = 1024;
inline constexpr int kRecordsPerRound = 200;

class CAudRecordWriter {
public:
    explicit CAudRecordWriter(std::string path);
    ~CAudRecordWriter();
    CAudRecordWriter(const CAudRecordWriter&) = delete;
    CAudRecordWriter& operator=(const CAudRecordWriter&) = delete;

    bool Write(const BYTE* data, DWORD length);
    void Close();
    bool IsOpen() const { return m_file != nullptr; }

private:
    std::string m_path;
    std::FILE* m_file = nullptr;
    int m_written = 0;     // records written in this round
    long m_total = 0;      // records written in all, for the trace
    bool m_secondRound = false;
};

class CAudRecordReader {
public:
    explicit CAudRecordReader(std::string path);
    ~CAudRecordReader();
    CAudRecordReader(const CAudRecordReader&) = delete;
    CAudRecordReader& operator=(const CAudRecordReader&) = delete;

    enum class Result {
        Frame,   // `frame` holds the next record
        Empty,   // the end of the file: back at the start, no frame
        Failed,  // no frame (a torn record, or no file)
    };
    Result Next(std::vector<BYTE>& frame);

private:
    bool open();
    std::string m_path;
    std::FILE* m_file = nullptr;
};

}  // namespace parlotun
