#pragma once
// Replaces a file's whole content safely: the content goes into a temporary
// file beside it, which is then renamed over the old one, so a reader (or a
// crash) sees either the old or the new file, never a torn one; the content
// is on the disk before the rename, and the rename before the call returns,
// so a power cut never leaves the name on an empty file. A file keeps its
// permissions; a new one follows the umask, as any file the user makes. Keeps a file the program cannot use aside under a dated
// name, so that a fresh one can take its place without losing it. Gives a
// finished file a name no other file holds, and makes a new file under the
// first free name of a row. Any thread.

#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace platform {

// 0 on success, else the errno of the step that failed (ENOSPC for a full
// disk, EMFILE or ENFILE when too many files are open, ...); the old file is
// then unchanged and no temporary file is left. The file keeps its
// permissions, or a new one gets 0666 less the umask; with Readers::OwnerOnly the
// content is readable by its owner alone (0600) from its first byte, for a
// file that holds secrets. The temporary files that writers killed mid-way
// left in the file's folder are removed first; a live writer's never is.
enum class Readers { AsBefore, OwnerOnly };
int ReplaceFileContent(const std::filesystem::path& path, std::string_view content,
                       Readers readers = Readers::AsBefore);

// Renames the file to "<file>.<why>-<YYYYmmdd-HHMMSS>" beside it (with "-2",
// "-3", ... behind when that name is taken). Returns the name it is kept
// under; empty when it could not be renamed (the file then stays as it was).
std::string KeepFileAside(const std::filesystem::path& file, std::string_view why);

// Renames `from` to `to` unless a file or folder of that name is there,
// in one step, so that of two callers giving the same name one gets EEXIST.
// 0 on success, else the errno (EEXIST when the name is taken; `from` then
// stays).
int RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// As RenameNoReplace, for a finished file that is to last: its content is on
// the disk before it takes the name, and the name before the call returns,
// so a power cut never leaves the name on an empty or partial file.
int RenameNoReplaceDurably(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames `from` to `to`, replacing a file of that name in one step, for a
// finished file that is to last: its content is on the disk before it takes
// the name, and the name before the call returns. 0, or the errno (`from`
// then stays, and so does the file it was to replace).
int RenameDurably(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies the file `from` onto `to`, replacing a file of that name in one
// step once the copy is whole and on the disk, and the name before the call
// returns. The copy is written under a short name of its own beside `to`, so
// any name the system holds can be written; a copy killed mid-way leaves it
// behind until the next copy into that folder. The copy follows the umask, as
// any file the user makes, and is never open to more readers than `from`. 0,
// or the errno of the step that failed; the file under `to` then stays as it
// was and nothing is left beside it.
int CopyFileDurably(const std::filesystem::path& from, const std::filesystem::path& to);

// Makes a new file, open to read and write (0666 less the umask, as any file
// the user makes), under the first name
// of a row that no file or folder holds: each name is taken in the step that
// creates its file, so of writers choosing one name at once each gets a file
// of its own, and nobody's file is ever opened. `nameAfter(taken)` is the
// name to try after `taken` names were found taken; it is asked for 0, 1, 2,
// ... in order, at most `tries` times, and an empty name ends the row. The
// open file, or -1 with errno set (EEXIST when every name tried was taken,
// ENAMETOOLONG when the row ended).
int CreateUnderFreeName(int tries, const std::function<std::string(int taken)>& nameAfter);

// Makes a new file, open to read and write (`mode` less the umask), in
// `folder` under "<prefix>" and six random letters, a name no other file
// holds and that no user's file can be mistaken for when `prefix` is hidden;
// for a file written before it takes its real name (platform/staged_file.h
// makes one that is removed when its writer dies). The open file, with its
// name in `name`; or -1 with errno set.
int CreateTemporaryFile(const std::filesystem::path& folder, std::string_view prefix, std::string& name,
                        mode_t mode = 0666);

// Renames `from` to `wanted`, or, when a file or folder of that name is
// there, to the first free name "<stem> (2)<extension>", "(3)", ... beside
// it; never replaces anything. A name whose whole path is longer than
// `longestPathBytes` is never taken: the row ends there with ENAMETOOLONG.
// Durably, as RenameNoReplaceDurably: a power cut never leaves the name
// taken on an empty or partial file. Returns the name taken; empty, with
// `error` set to the errno, when the file could not be renamed (it then
// stays).
std::filesystem::path RenameToFreeNameDurably(const std::filesystem::path& from, const std::filesystem::path& wanted,
                                              int& error,
                                              std::size_t longestPathBytes = std::numeric_limits<std::size_t>::max());

}  // namespace platform
