#pragma once
// A file written under a hidden name of its own until it is whole (a film
// staged as ".part." and six random letters beside the name it will take).
// Unless finished, it is removed when its owner goes, and, in a program that
// asked for it (RemoveUnfinishedFilesAtEndingSignals), when a request to end
// the program by signal (SIGTERM, SIGHUP, SIGINT: a kill, a closed terminal,
// Ctrl+C) ends it: a program cut off mid-export leaves no partial file, which
// may be large, in the user's folder for ever. It is a StagedFile, locked
// while its owner lives: the file of a program killed outright (SIGKILL, a
// crash) is removed by the next file made under its prefix in that folder.
//
// Every file not yet finished is listed where a signal handler can read its
// name; a file is made and listed as one step, so a signal never finds one
// made but not listed. Up to 16 files are listed at once; more are made but
// not removed at a signal.
//
// Threads: one object is used by one thread at a time; objects on several
// threads are listed together. Failures are returned (errno values), never
// thrown.

#include "platform/staged_file.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

class UnfinishedFile {
public:
    UnfinishedFile() = default;
    ~UnfinishedFile();  // removes a file not finished
    UnfinishedFile(const UnfinishedFile&) = delete;
    UnfinishedFile& operator=(const UnfinishedFile&) = delete;

    // Makes a new empty file in `folder` under `prefix` and six random
    // letters, as StagedFile does, and lists it; it is written by its name.
    // 0, or the errno.
    int create(const std::filesystem::path& folder, std::string_view prefix);
    // The file's name; empty when none was made or it is gone.
    const std::string& name() const { return m_file.path(); }
    // Gives the whole file its name `path`, durably, replacing a file of that
    // name (RenameDurably). 0, or the errno (the file then stays unfinished).
    int finish(const std::filesystem::path& path);
    // Removes the file.
    void remove();

private:
    void unlist();

    StagedFile m_file;
    int m_slot = -1;  // where it is listed; -1 when it is not
};

// From now on SIGTERM, SIGHUP and SIGINT remove every unfinished file, then
// end the program as the signal would have (the same status); a signal the
// program ignores (a program started by nohup) stays ignored. Called once at
// the start of a program that takes these signals no other way.
void RemoveUnfinishedFilesAtEndingSignals();

}  // namespace platform
