#pragma once
// A file written under a hidden name of its own ("<prefix>" and six random
// letters) in the folder where it is to take its real name, so that neither
// a reader nor a crash ever finds it half written under that name. Its writer
// holds an exclusive flock on it for as long as the object lives, so a file
// that a killed writer left is told from one being written: making a staged
// file first removes the files of its prefix in that folder whose writers are
// gone; a live writer's stays. Where the file system takes no locks the file
// goes unguarded and nothing there is removed. One object belongs to one
// thread at a time; nothing throws.

#include "platform/fd.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>

namespace platform {

class StagedFile {
public:
    StagedFile() = default;
    // Makes the file in `folder` (empty: the working folder), open to read
    // and write, with `mode` less the umask. An invalid object, with errno
    // set, when it cannot be made.
    static StagedFile create(const std::filesystem::path& folder, std::string_view prefix, mode_t mode);

    // Removes the file unless it took its name.
    ~StagedFile() { discard(); }
    StagedFile(StagedFile&& other) noexcept { *this = std::move(other); }
    StagedFile& operator=(StagedFile&& other) noexcept;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    bool valid() const { return !m_path.empty(); }
    // The descriptor to write through; -1 once closed.
    int fd() const { return m_file.get(); }
    // The file's hidden name; empty once it took its name or went.
    const std::string& path() const { return m_path; }

    // Closes the descriptor written through, checked (a late write error
    // shows here); the lock stays held until taken() or discard(). 0, or the
    // errno.
    int close();
    // The file took its real name (it was renamed): no longer this object's
    // to remove.
    void taken();
    // Closes the file and removes it.
    void discard();

private:
    Fd m_file;  // written through
    Fd m_lock;  // a second descriptor of the same open file: the lock outlives close()
    std::string m_path;
};

}  // namespace platform
