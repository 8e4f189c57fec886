/*
 * Stores coded audio frames as length-prefixed records in one file and reads them back in order.
 * CAudRecordWriter opens the file on its first Write and writes a 4-byte little-endian length
 * followed by the bytes. After kRecordsPerRound records it seeks back to the start and overwrites,
 * cutting the file wherever a new record does not end where an older one did. CAudRecordReader
 * opens the file on its first Next, and rewinds at the end of the file or at a record it cannot
 * take whole.
 */
#include "parlotun/aud_file.h"

#include "common/lumo_deb.h"

#include <cstdint>
#include <cstring>
#include <unistd.h>

namespace parlotun {
namespace {

// Least significant byte first: a length of 0x00000102 gives {2, 1, 0, 0}, which getLength turns
// back into the same value.
void putLength(BYTE (&bytes)[4], DWORD length) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<BYTE>(length >> (8 * i));
}

DWORD getLength(const BYTE (&bytes)[4]) {
    DWORD length = 0;
    for (int i = 0; i < 4; ++i) length |= DWORD(bytes[i]) << (8 * i);
    return length;
}

}  // namespace

CAudRecordWriter::CAudRecordWriter(std::string path) : m_path(std::move(path)) {}

CAudRecordWriter::~CAudRecordWriter() { Close(); }

void CAudRecordWriter::Close() {
    if (m_file != nullptr) std::fclose(m_file);
    m_file = nullptr;
}

bool CAudRecordWriter::Write(const BYTE* data, DWORD length) {
    // A null pointer is accepted only for an empty record, which still gets its 4-byte header.
    if (data == nullptr && length != 0) return false;
    if (m_file == nullptr) {
        // Removing the file first keeps records from an earlier run out of the new file. A failed
        // remove, such as when no file exists yet, is ignored.
        std::remove(m_path.c_str());
        m_file = std::fopen(m_path.c_str(), "w+b");
        if (m_file == nullptr) {
            LUMO_TRACE(1, "WriteDataToFile() Failed!!! %s failed to open \n", m_path.c_str());
            return false;
        }
        m_written = 0;
        m_secondRound = false;
    }
    // This is where the new record starts. In the first round it is the end of the file; in later
    // rounds it is the start of an older record.
    const long at = std::ftell(m_file);
    // Where an older record here ended, so a shorter or longer one is seen.
    long olderEnd = -1;
    if (m_secondRound) {
        BYTE older[4] = {};
        // The read finds where the older record ended, and the seek back lets the new header
        // overwrite it. C also requires a seek between a read and a write on one stream. A short
        // read leaves olderEnd at -1, which forces the cut.
        if (std::fread(older, 1, 4, m_file) == 4) olderEnd = at + 4 + static_cast<long>(getLength(older));
        std::fseek(m_file, at, SEEK_SET);
    }
    BYTE header[4];
    putLength(header, length);
    if (std::fwrite(header, 1, 4, m_file) != 4 || (length != 0 && std::fwrite(data, 1, length, m_file) != length) ||
        std::fflush(m_file) != 0) {
        LUMO_TRACE(1, "WriteDataToFile() Failed!!! writing %s\n", m_path.c_str());
        return false;
    }
    // Example: a 20-byte frame written at offset 96 ends at 120. If the older record there held 30
    // bytes, it ended at 130, so the file is cut to 120.
    const long end = at + 4 + static_cast<long>(length);
    if (m_secondRound && olderEnd != end) {
        // The rest would start in the middle of an older record: cut it.
        if (::ftruncate(::fileno(m_file), end) != 0) LUMO_TRACE(1, "WriteDataToFile() cannot cut %s\n", m_path.c_str());
    }
    ++m_total;
    LUMO_TRACE(5, "WriteDataToFile() Audio Data Written to file #%ld length=%ld\n", m_total, static_cast<long>(length));
    // After 200 records the next Write starts at offset 0. The flag stays set from then on, so
    // each later record checks the record it overwrites.
    if (++m_written >= kRecordsPerRound) {
        std::fseek(m_file, 0, SEEK_SET);
        m_written = 0;
        m_secondRound = true;
    }
    return true;
}

CAudRecordReader::CAudRecordReader(std::string path) : m_path(std::move(path)) {}

CAudRecordReader::~CAudRecordReader() {
    if (m_file != nullptr) std::fclose(m_file);
}

bool CAudRecordReader::open() {
    // Repeated calls keep the same stream and its read position.
    if (m_file != nullptr) return true;
    m_file = std::fopen(m_path.c_str(), "rb");
    if (m_file == nullptr) {
        LUMO_TRACE(5, "ReadDataFromFile() Failed!!! %s failed to open \n", m_path.c_str());
        return false;
    }
    return true;
}

CAudRecordReader::Result CAudRecordReader::Next(std::vector<BYTE>& frame) {
    frame.clear();
    if (!open()) return Result::Failed;
    BYTE header[4] = {};
    const std::size_t got = std::fread(header, 1, 4, m_file);
    // Clearing the end-of-file flag and rewinding makes the next call start again at the first
    // record.
    if (got < 4) {
        // The end of the file (a header cut short is the end as well).
        std::clearerr(m_file);
        std::fseek(m_file, 0, SEEK_SET);
        LUMO_TRACE(5, "ReadDataFromFile() EOF dwActLength = %ld \n", static_cast<long>(got));
        return Result::Empty;
    }
    const DWORD length = getLength(header);
    // A length over kMaxFrameBytes (1024) is taken as a torn record, so the reader rewinds instead
    // of resizing frame to that length.
    if (length > kMaxFrameBytes) {
        // No frame is that large: a torn record. The pass ends here.
        LUMO_TRACE(5, "ReadDataFromFile() Failed!!! Buffer Allocation too small dwLength = %ld dwMaxLength = %ld\n",
                   static_cast<long>(length), static_cast<long>(kMaxFrameBytes));
        std::fseek(m_file, 0, SEEK_SET);
        return Result::Failed;
    }
    frame.resize(length);
    const std::size_t read = length != 0 ? std::fread(frame.data(), 1, length, m_file) : 0;
    // Fewer bytes than the header promised is handled like a torn record: rewind, leave frame
    // empty and return Failed.
    if (read < length) {
        std::clearerr(m_file);
        std::fseek(m_file, 0, SEEK_SET);
        LUMO_TRACE(5, "ReadDataFromFile() Failed!!! EOF on data should not happen *pdwActLen = %ld dwLength=%ld\n",
                   static_cast<long>(read), static_cast<long>(length));
        frame.clear();
        return Result::Failed;
    }
    return Result::Frame;
}

}  // namespace parlotun
