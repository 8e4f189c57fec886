/*
 * Records an event into a hidden staged file and, once it is whole, files it under the folder's
 * next event name. The constructor makes the event folder and the staged file and opens a
 * CEventFile writer on it; Add appends pictures; File closes the writer, reopens the staged file
 * and reads back the name it was filed under. Any failure records an event-file error and drops
 * the staged file, so later calls return false or empty.
 */
#include "tools/site/site_event_file.h"

#include "common/fixed_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace site {

bool NameListHead(const std::string& path, const std::string& station) {
    std::FILE* file = std::fopen(path.c_str(), "r+b");
    BYTE bytes[kEventDirListRecordSize] = {};
    // Fails unless a whole list record can be read from the start of the file.
    bool written = file != nullptr && std::fread(bytes, 1, sizeof bytes, file) == sizeof bytes;
    if (written) {
        tagEventDirListCamera head{};
        CEventFile::evListRecordFromBytes(bytes, &head);
        fixed_text::Write(head.szStation, sizeof head.szStation, station);
        CEventFile::evListRecordToBytes(&head, bytes);
        written = std::fseek(file, 0, SEEK_SET) == 0 && std::fwrite(bytes, 1, sizeof bytes, file) == sizeof bytes;
    }
    // Closing flushes the rewritten head, so a failed close also counts as a failed write.
    if (file != nullptr && std::fclose(file) != 0) written = false;
    return written;
}

namespace {

WORD creationError(int error) {
    // ENOSPC, EFBIG and EDQUOT all mean the data had no room, so each is reported as a full disk.
    return error == ENOSPC || error == EFBIG || error == EDQUOT ? EVERR_DISK_FULL : EVERR_CREATE;
}

}  // namespace

SiteEventFile::SiteEventFile(tagEventHeader header) {
    char folder[MAX_PATH] = {};
    std::error_code ignored;
    if (!CEventFile::evMakePathName("", &header, folder, sizeof folder) ||
        (!std::filesystem::create_directories(folder, ignored) && !std::filesystem::is_directory(folder, ignored))) {
        m_error = EVERR_MAKE_PATH;
        return;
    }
    m_staged = platform::StagedFile::create(folder, ".recording.", 0666);
    if (!m_staged.valid()) {
        m_error = creationError(errno);
        return;
    }
    // Closed so that CEventFile can open the staged file by its name.
    m_staged.close();
    std::memcpy(header.chMagic, "VHED", 4);
    std::string staged = m_staged.path();
    m_file = std::make_unique<CEventFile>(10, &header, staged.data(), "");
    WORD error = 0;
    m_file->GetLastError(&error);
    if (error != 0) {
        m_error = error;
        drop();
    }
}

SiteEventFile::~SiteEventFile() { drop(); }

void SiteEventFile::drop() {
    m_file.reset();
    m_staged.discard();
}

bool SiteEventFile::Add(tagEventSnapshot& snapshot, BITMAPINFOHEADER& bitmap, BYTE* bits) {
    if (!m_file) return false;
    if (m_file->AddSnapShot(&snapshot, &bitmap, bits, 0)) return true;
    m_file->GetLastError(&m_error);
    drop();
    return false;
}

std::string SiteEventFile::File() {
    if (!m_file) return {};
    m_file.reset();  // closed: its header now describes every picture
    std::string staged = m_staged.path();
    CEventFile filed(7, staged.data(), nullptr, "", nullptr);
    WORD error = 0;
    filed.GetLastError(&error);
    char path[MAX_PATH] = {};
    if (error != 0 || !filed.evGetLastFileName(path, sizeof path)) {
        m_error = error != 0 ? error : WORD(EVERR_MODE);
        drop();
        return {};
    }
    drop();
    return path;
}

}  // namespace site
