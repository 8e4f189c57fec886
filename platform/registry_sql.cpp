/*
 * Helpers for running the registry's SQLite statements: stepping with retries while other
 * connections hold locks, binding and copying text and blobs, turning failed step codes into
 * system codes, and scanning a key's rows for a name that matches without regard to case.
 */
#include "platform/registry_sql.h"

#include "platform/utf8_text.h"

#include <chrono>
#include <thread>
#include <unistd.h>

namespace platform::registry_sql {

bool isBusy(int rc) {
    // Masking to the primary code also treats extended codes such as SQLITE_BUSY_SNAPSHOT as busy.
    int primary = rc & 0xFF;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

void pauseBeforeRetry(int attempt) {
    // Spread the retries of competing processes a little.
    int ms = 1 + (attempt % 7) + static_cast<int>(::getpid() % 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int stepRetrying(sqlite3_stmt* s) {
    int rc = sqlite3_step(s);
    if (!isBusy(rc)) {
        return rc;
    }
    const auto deadline = std::chrono::steady_clock::now() + kBusyDeadline;
    for (int attempt = 0;; ++attempt) {
        // A step that failed must be reset before it can run again.
        sqlite3_reset(s);
        pauseBeforeRetry(attempt);
        rc = sqlite3_step(s);
        // Past the deadline the last busy code is returned to the caller.
        if (!isBusy(rc) || std::chrono::steady_clock::now() >= deadline) {
            return rc;
        }
    }
}

void bindText(sqlite3_stmt* s, int index, std::string_view text) {
    // An empty view may have a null data pointer, which would bind NULL instead of empty text.
    sqlite3_bind_text(s, index, text.empty() ? "" : text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

void copyText(sqlite3_stmt* s, int column, std::string& out) {
    const unsigned char* text = sqlite3_column_text(s, column);
    int bytes = sqlite3_column_bytes(s, column);
    out.assign(text != nullptr ? reinterpret_cast<const char*>(text) : "",
               text != nullptr ? static_cast<std::size_t>(bytes) : 0);
}

void copyBlob(sqlite3_stmt* s, int column, std::vector<BYTE>& out) {
    const BYTE* bytes = static_cast<const BYTE*>(sqlite3_column_blob(s, column));
    int count = sqlite3_column_bytes(s, column);
    // An empty blob comes back as a null pointer, which yields an empty vector.
    out.assign(bytes, bytes != nullptr ? bytes + count : bytes);
}

LONG codeForWrite(int rc) {
    if ((rc & 0xFF) == SQLITE_NOMEM) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    // The row pointed at a key id that is no longer in the keys table.
    if (rc == SQLITE_CONSTRAINT_FOREIGNKEY) {
        return ERROR_KEY_DELETED;
    }
    return ERROR_CANTWRITE;
}

LONG codeForRead(int rc) {
    return (rc & 0xFF) == SQLITE_NOMEM ? ERROR_NOT_ENOUGH_MEMORY : ERROR_CANTREAD;
}

int findFoldedTwin(sqlite3_stmt* rows, std::string_view name, std::string& stored, sqlite3_int64& id) {
    const std::string folded = utf8::foldCase(name);
    int rc = stepRetrying(rows);
    // Only the first step retries.
    for (; rc == SQLITE_ROW; rc = sqlite3_step(rows)) {
        copyText(rows, 0, stored);
        if (utf8::foldCase(stored) == folded) {
            id = sqlite3_column_int64(rows, 1);
            return SQLITE_ROW;
        }
    }
    stored.clear();
    return rc;
}

}  // namespace platform::registry_sql
