#pragma once
// The steps of the registry's SQLite statements: retrying while other
// processes hold the database, the codes of failed steps, and the search
// among a key's names for one that differs only in the case of its letters.

#include "platform/registry.h"
#include "platform/types.h"

#include <sqlite3.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace platform::registry_sql {

// How long a write keeps retrying while other processes hold the database.
inline constexpr auto kBusyDeadline = std::chrono::seconds(60);

bool isBusy(int rc);

// A short pause before the next attempt, spread between competing processes.
void pauseBeforeRetry(int attempt);

// Resets a statement when the step that used it is done.
class ResetOnExit {
public:
    explicit ResetOnExit(sqlite3_stmt* s) : m_stmt(s) {}
    ~ResetOnExit() {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
    ResetOnExit(const ResetOnExit&) = delete;
    ResetOnExit& operator=(const ResetOnExit&) = delete;

private:
    sqlite3_stmt* m_stmt;
};

// A step that retries while another process holds a lock the busy handler could
// not wait for (a stale snapshot, a log being recovered). The clock is read
// only once a step found the database busy.
int stepRetrying(sqlite3_stmt* s);

// Binds a text that lives until the step is done.
void bindText(sqlite3_stmt* s, int index, std::string_view text);
// The text or the bytes of a column.
void copyText(sqlite3_stmt* s, int column, std::string& out);
void copyBlob(sqlite3_stmt* s, int column, std::vector<BYTE>& out);

LONG codeForWrite(int rc);
LONG codeForRead(int rc);

// Steps `rows` (its parameters bound; each row a name and an id) to the first
// row whose name is `name` without regard to the case of any letter
// (utf8::foldCase): SQLITE_ROW with that row's name in `stored` and its id in
// `id`, SQLITE_DONE when no row is, else the error. The file's NOCASE
// collation folds ASCII only; this finds "Café" for "CAFÉ".
int findFoldedTwin(sqlite3_stmt* rows, std::string_view name, std::string& stored, sqlite3_int64& id);

}  // namespace platform::registry_sql
