#pragma once
// Global atoms: names kept in a table that every process of the system's home
// shares and that outlives the process that added them, until one deletes
// them. A name is there or not: adding it again keeps one entry and one delete
// removes it (no count is kept). Names compare without regard to ASCII case
// and hold 1 to 255 bytes. Each atom is a file under runtimeFolder()/atoms.
//
// Any thread, any process; failures set the thread's last error and are
// reported by result.

#include <string_view>

namespace platform {

bool GlobalAddAtom(std::string_view name);
bool GlobalFindAtom(std::string_view name);
// False when the atom was not there.
bool GlobalDeleteAtom(std::string_view name);

}  // namespace platform
