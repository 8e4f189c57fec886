#pragma once
// ReceivingFile: the file of one receive while it arrives. It is written in a
// hidden folder of the program's own inside the folder it is to take its name
// in ("<folder>/.velmoor-receiving/<name>"): a name from the wire holds no
// path separator, so neither a received file nor a file of the user's can
// ever be taken for it. Once whole it is renamed out of there (the same file
// system, so the rename is atomic). The receive holds an exclusive flock on
// its file until the file took its name or was dropped, so clearing what
// receives left removes only the files of receives that never finished (a
// killed program's), never a receive under way in another link or program.
// The hidden folder goes once no receive has a file in it.
// One object belongs to one thread; nothing throws.

#include "platform/fd.h"
#include "platform/types.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <sys/types.h>

namespace trennick {

inline constexpr const char* kReceivingFolderName = ".velmoor-receiving";

// The hidden folder where the receives into `folder` write their files.
std::filesystem::path receivingFolderOf(const std::filesystem::path& folder);

// Removes the files that receives which never finished left in `folder`'s
// hidden folder, and the hidden folder when it is then empty; a file a
// receive holds, and a folder, stay.
void clearUnfinishedReceives(const std::filesystem::path& folder);

class ReceivingFile {
public:
    // What is written is handed to the disk each time this much more has
    // come, so that the flush that keeps the whole file waits only for the rest.
    static constexpr std::size_t kWriteOutBytes = 256 * 1024;

    ReceivingFile() = default;
    ~ReceivingFile() { discard(); }
    ReceivingFile(const ReceivingFile&) = delete;
    ReceivingFile& operator=(const ReceivingFile&) = delete;

    // Makes the file new that is to take the name `finalPath` once whole;
    // what a receive of that name left goes first, and is never written
    // through. 0, or the errno of the step that failed.
    int create(const std::filesystem::path& finalPath);
    bool isOpen() const { return m_file.valid(); }
    // The file's path while it is ours; empty once it took its name or went.
    const std::string& path() const { return m_path; }
    // Writes all `bytes` at `offset`; false, with errno set, when it could not.
    bool writeAt(const BYTE* data, std::size_t bytes, off_t offset);
    // Closes the file for its rename, checked (a late write error shows
    // here); the file stays locked under its path until taken() or discard().
    // 0, or the errno.
    int close();
    // The file took its name: it is no longer this receive's to remove.
    void taken();
    // Closes the file and removes it: a file that never passed its whole-file
    // check must not survive.
    void discard();

private:
    // Makes the file in the hidden folder `work`; 0, or the errno.
    int createIn(const std::filesystem::path& work, const std::string& name);

    platform::Fd m_file;  // written and locked
    platform::Fd m_lock;  // the lock alone, held from close() until taken() or discard()
    off_t m_writtenOutTo = 0;  // the writing out of the file up to here was asked for
    std::string m_path;
};

}  // namespace trennick
