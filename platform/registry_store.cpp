#include "platform/registry_store.h"

#include "platform/folders.h"
#include "platform/registry_sql.h"
#include "platform/replace_file.h"
#include "platform/utf8_text.h"
#include "platform/sqlite_handles.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <pthread.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform {
namespace {

using namespace registry_sql;

// Counts the forks of the process as each child sees them: a connection must
// not be used across fork, and this is asked at every call (a getpid would be
// a system call each time).
std::atomic<unsigned> g_forks{0};
void countFork() { g_forks.fetch_add(1, std::memory_order_relaxed); }

// Where the last damaged database found at open was kept, until someone asks.
std::mutex g_noticeMutex;
std::string g_damagedRegistry;

// Whether an open database is damaged: the quick check (which reads every page
// once, without the index cross-checks of the full integrity check) finds a
// fault, or the file cannot be read as a database at all.
bool isDamaged(sqlite3* db) {
    sqlite3_stmt* check = nullptr;
    int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &check, nullptr);
    bool damaged = false;
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(check);
        if (rc == SQLITE_ROW) {
            const auto* answer = sqlite3_column_text(check, 0);
            damaged = answer == nullptr || std::strcmp(reinterpret_cast<const char*>(answer), "ok") != 0;
        }
    }
    sqlite3_finalize(check);
    const int primary = rc & 0xFF;
    return damaged || primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// Moves a damaged database file aside under a dated name (with its
// write-ahead log), so that a fresh registry starts from the defaults instead
// of the program running on settings it cannot read. Returns the name it was
// kept under; empty when it could not be moved.
std::string setAside(const std::string& file) {
    std::string kept = KeepFileAside(file, "damaged");
    if (kept.empty()) {
        return {};
    }
    ::rename((file + "-wal").c_str(), (kept + "-wal").c_str());
    ::unlink((file + "-shm").c_str());
    return kept;
}

// The connection to the database file, created when absent; null when it
// cannot be opened.
Database openDatabase(const std::string& file) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    Database db(raw);
    return rc == SQLITE_OK ? std::move(db) : Database();
}

using KeyId = sqlite3_int64;

// The roots are fixed rows of the key table.
constexpr KeyId kClassesRootId = 1;
constexpr KeyId kCurrentUserId = 2;
constexpr KeyId kLocalMachineId = 3;

// Limits of the names, as the system's callers know them.
constexpr std::size_t kMaxKeyNameChars = 255;
constexpr std::size_t kMaxValueNameChars = 16383;

constexpr int kBusyTimeoutMs = 10000;
// How long the check of the file at open waits for other processes.
constexpr int kCheckBusyTimeoutMs = 2000;
// The write-ahead log is moved into the database every 100 pages (400 KB) and
// cut back to 512 KB afterwards; at the program's end it is emptied, waiting
// that long at most for other processes.
constexpr int kLogTruncateWaitMs = 200;

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  parent INTEGER REFERENCES keys(id) ON DELETE CASCADE,"
    "  name TEXT NOT NULL COLLATE NOCASE,"
    "  UNIQUE(parent, name));"
    "INSERT OR IGNORE INTO keys(id, parent, name) VALUES"
    "  (1, NULL, 'HKEY_CLASSES_ROOT'), (2, NULL, 'HKEY_CURRENT_USER'),"
    "  (3, NULL, 'HKEY_LOCAL_MACHINE');"
    "CREATE TABLE IF NOT EXISTS vals("
    "  key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,"
    "  name TEXT NOT NULL COLLATE NOCASE,"
    "  type INTEGER NOT NULL,"
    "  data BLOB NOT NULL,"
    "  UNIQUE(key, name));"
    // A key's values in the order they were written, so that a walk through
    // them seeks to the next one instead of counting from the first.
    "CREATE INDEX IF NOT EXISTS vals_in_order ON vals(key);";

// The schema version of kSchema, kept in the file's header; a file made by
// an older program (version 0) has its tables checked and the version set on
// its first open.
constexpr int kSchemaVersion = 1;
constexpr const char* kSetSchemaVersion = "PRAGMA user_version=1";

enum Sql : std::size_t {
    kBegin,
    kBeginRead,
    kCommit,
    kRollback,
    kFindChild,
    kInsertKey,
    kKeyExists,
    kQueryValue,
    kUpsertValue,
    kDeleteValue,
    kDeleteKey,
    kEnumKey,
    kEnumKeyAfter,
    kEnumValue,
    kEnumValueAfter,
    kKeyNames,
    kValueNames,
    kDataVersion,
    kSavepoint,
    kRelease,
    kRollbackTo,
    kSqlCount
};

constexpr const char* kSqlText[kSqlCount] = {
    "BEGIN IMMEDIATE",
    "BEGIN",
    "COMMIT",
    "ROLLBACK",
    "SELECT id, name FROM keys WHERE parent = ?1 AND name = ?2",
    "INSERT INTO keys(parent, name) VALUES(?1, ?2)",
    "SELECT 1 FROM keys WHERE id = ?1",
    "SELECT type, data FROM vals WHERE key = ?1 AND name = ?2",
    // Rewriting a value with the same type and bytes changes no page, so the
    // write-back of unchanged settings costs no log write.
    "INSERT INTO vals(key, name, type, data) VALUES(?1, ?2, ?3, ?4) "
    "ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, data = excluded.data "
    "WHERE type IS NOT excluded.type OR data IS NOT excluded.data",
    "DELETE FROM vals WHERE key = ?1 AND name = ?2",
    "DELETE FROM keys WHERE id = ?1",
    "SELECT name FROM keys WHERE parent = ?1 ORDER BY name LIMIT 1 OFFSET ?2",
    "SELECT name FROM keys WHERE parent = ?1 AND name > ?2 ORDER BY name LIMIT 1",
    "SELECT name, type, data, rowid FROM vals WHERE key = ?1 ORDER BY rowid LIMIT 1 OFFSET ?2",
    "SELECT name, type, data, rowid FROM vals WHERE key = ?1 AND rowid > ?2 ORDER BY rowid LIMIT 1",
    "SELECT name, id FROM keys WHERE parent = ?1",
    "SELECT name, rowid FROM vals WHERE key = ?1",
    "PRAGMA data_version",
    "SAVEPOINT step",
    "RELEASE step",
    "ROLLBACK TO step",
};

bool validName(std::string_view name, std::size_t maxChars) {
    return name.size() <= maxChars && name.find('\0') == std::string_view::npos;
}

// Splits a backslash-separated key path. A trailing backslash is ignored; a
// leading one or an empty component makes the path invalid.
bool splitPath(std::string_view path, std::vector<std::string_view>& parts) {
    parts.clear();
    if (!path.empty() && path.back() == '\\') {
        path.remove_suffix(1);
        if (path.empty()) {
            return false;
        }
    }
    if (path.empty()) {
        return true;
    }
    std::size_t start = 0;
    for (;;) {
        std::size_t end = path.find('\\', start);
        std::string_view part = path.substr(start, end == std::string_view::npos ? end : end - start);
        if (part.empty() || !validName(part, kMaxKeyNameChars)) {
            return false;
        }
        parts.push_back(part);
        if (end == std::string_view::npos) {
            return true;
        }
        start = end + 1;
    }
}

// The one registry connection of the process and its open-key handles. Every call
// takes the one mutex, so any thread may call; the statements are prepared once.
class SqliteRegistry final : public RegistryStore {
public:
    // Moves the write-ahead log into the database and empties it, so that a
    // closed program leaves the store at its real size. Skipped while another
    // thread or an open batch holds the database, and in a forked child.
    void truncateLog() {
        std::unique_lock lock(m_mutex, std::try_to_lock);
        if (!lock.owns_lock() || !m_db || m_forks != g_forks.load(std::memory_order_relaxed) || inBatch()) {
            return;
        }
        // Another process reading now only makes this one leave the log as it is.
        sqlite3_busy_timeout(m_db.get(), kLogTruncateWaitMs);
        sqlite3_wal_checkpoint_v2(m_db.get(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        sqlite3_busy_timeout(m_db.get(), kBusyTimeoutMs);
    }

    LONG open(HKEY parent, std::string_view path, REGSAM access, bool create, HKEY* result,
              DWORD* disposition) override {
        std::vector<std::string_view> parts;
        if (!splitPath(path, parts)) {
            return ERROR_INVALID_PARAMETER;
        }
        std::lock_guard lock(m_mutex);
        if (LONG rc = ensureOpen(); rc != ERROR_SUCCESS) {
            return rc;
        }
        KeyId id = 0;
        REGSAM parentAccess = 0;
        if (LONG rc = resolve(parent, 0, id, &parentAccess); rc != ERROR_SUCCESS) {
            return rc;
        }
        // A path resolved before, while no other connection has changed the
        // database, still leads to the same key.
        const std::string cacheKey = pathCacheKey(id, path);
        if (!parts.empty() && pathCacheValid()) {
            if (auto hit = m_pathCache.find(cacheKey); hit != m_pathCache.end()) {
                return addHandle(hit->second, access, result, disposition, REG_OPENED_EXISTING_KEY);
            }
        }
        // Walk down reading only, in one snapshot; most opens find every key there.
        ReadScope snapshot(*this);
        std::size_t found = 0;
        if (int rc = walkDown(id, parts, found); rc != SQLITE_ROW && rc != SQLITE_DONE) {
            return codeForRead(rc);
        }
        DWORD outcome = REG_OPENED_EXISTING_KEY;
        if (found == 0 && !keyExists(id)) {
            return ERROR_KEY_DELETED;
        }
        snapshot.end();
        if (found < parts.size()) {
            if (!create) {
                return ERROR_FILE_NOT_FOUND;
            }
            if ((parentAccess & KEY_CREATE_SUB_KEY) == 0) {
                return ERROR_ACCESS_DENIED;
            }
            KeyId start = id;
            LONG rc = writeTransaction([&]() -> int {
                id = start;
                for (std::size_t i = found; i < parts.size(); ++i) {
                    KeyId child = 0;
                    int step = findChild(id, parts[i], child);
                    if (step == SQLITE_ROW) {
                        id = child;
                        continue;
                    }
                    if (step != SQLITE_DONE) {
                        return step;
                    }
                    if (step = insertKey(id, parts[i], child); step != SQLITE_DONE) {
                        return step;
                    }
                    id = child;
                    outcome = REG_CREATED_NEW_KEY;
                }
                return SQLITE_DONE;
            });
            if (rc != ERROR_SUCCESS) {
                return rc;
            }
        }
        if (!parts.empty()) {
            rememberPath(cacheKey, id);
        }
        return addHandle(id, access, result, disposition, outcome);
    }

    // Groups every call until endBatch into one write transaction (nested
    // batches join the outer one).
    LONG beginBatch() override {
        std::lock_guard lock(m_mutex);
        if (LONG rc = ensureOpen(); rc != ERROR_SUCCESS) {
            return rc;
        }
        if (joinedOpenBatch()) {
            return ERROR_SUCCESS;
        }
        auto deadline = std::chrono::steady_clock::now() + kBusyDeadline;
        for (int attempt = 0;; ++attempt) {
            int rc = SQLITE_ERROR;
            if (sqlite3_stmt* begin = statement(kBegin); begin != nullptr) {
                ResetOnExit reset(begin);
                rc = sqlite3_step(begin);
            }
            if (rc == SQLITE_DONE) {
                batchStarted();
                return ERROR_SUCCESS;
            }
            if (!isBusy(rc) || std::chrono::steady_clock::now() >= deadline) {
                return codeForWrite(rc);
            }
            pauseBeforeRetry(attempt);
        }
    }

    LONG beginReadBatch() override {
        std::lock_guard lock(m_mutex);
        if (LONG rc = ensureOpen(); rc != ERROR_SUCCESS) {
            return rc;
        }
        if (joinedOpenBatch()) {
            return ERROR_SUCCESS;
        }
        // A deferred begin takes no lock until the first read.
        if (!stepSimple(kBeginRead)) {
            return ERROR_CANTREAD;
        }
        batchStarted();
        return ERROR_SUCCESS;
    }

    LONG endBatch() override {
        std::lock_guard lock(m_mutex);
        if (m_batchDepth == 0 || --m_batchDepth > 0) {
            return ERROR_SUCCESS;
        }
        // A reopened database (another home) has no transaction of ours.
        if (m_batchEpoch != m_epoch || !m_db || sqlite3_get_autocommit(m_db.get())) {
            return ERROR_SUCCESS;
        }
        auto deadline = std::chrono::steady_clock::now() + kBusyDeadline;
        for (int attempt = 0;; ++attempt) {
            int rc = SQLITE_ERROR;
            if (sqlite3_stmt* commit = statement(kCommit); commit != nullptr) {
                ResetOnExit reset(commit);
                rc = sqlite3_step(commit);
            }
            if (rc == SQLITE_DONE) {
                return ERROR_SUCCESS;
            }
            if (!isBusy(rc) || std::chrono::steady_clock::now() >= deadline) {
                stepSimple(kRollback);
                return codeForWrite(rc);
            }
            pauseBeforeRetry(attempt);
        }
    }

    LONG close(HKEY handle) override {
        if (isRoot(handle)) {
            return ERROR_SUCCESS;
        }
        std::lock_guard lock(m_mutex);
        m_enumPlaces.erase(handle);
        return m_handles.erase(handle) == 1 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
    }

    LONG query(HKEY handle, std::string_view name, DWORD* type, BYTE* data, DWORD* size) override {
        if (data != nullptr && size == nullptr) {
            return ERROR_INVALID_PARAMETER;
        }
        if (!validName(name, kMaxValueNameChars)) {
            return ERROR_INVALID_PARAMETER;
        }
        return readValue(
            handle, KEY_QUERY_VALUE, name,
            [&](sqlite3_stmt* s) -> LONG {
                DWORD storedType = static_cast<DWORD>(sqlite3_column_int64(s, 0));
                const void* bytes = sqlite3_column_blob(s, 1);
                DWORD stored = static_cast<DWORD>(sqlite3_column_bytes(s, 1));
                if (type != nullptr) {
                    *type = storedType;
                }
                if (data == nullptr) {
                    if (size != nullptr) {
                        *size = stored;
                    }
                    return ERROR_SUCCESS;
                }
                if (stored > *size) {
                    *size = stored;
                    return ERROR_MORE_DATA;
                }
                placeValue(storedType, bytes, stored, data, *size);
                *size = stored;
                return ERROR_SUCCESS;
            });
    }

    LONG read(HKEY handle, std::string_view name, RegistryValue& out) override {
        if (!validName(name, kMaxValueNameChars)) {
            return ERROR_INVALID_PARAMETER;
        }
        return readValue(
            handle, KEY_QUERY_VALUE, name,
            [&](sqlite3_stmt* s) -> LONG {
                out.type = static_cast<DWORD>(sqlite3_column_int64(s, 0));
                copyBlob(s, 1, out.data);
                return ERROR_SUCCESS;
            });
    }

    LONG set(HKEY handle, std::string_view name, DWORD type, const BYTE* data, DWORD size) override {
        if ((data == nullptr && size != 0) || !validName(name, kMaxValueNameChars)) {
            return ERROR_INVALID_PARAMETER;
        }
        // A value already stored as given is left alone: the read takes no
        // write lock, where even an upsert that changes nothing does. (Inside a
        // batch the lock is held already.) Another process that changes the
        // value meanwhile wins, as it would had it written just after us.
        const std::string spelling = valueSpelling(handle, name);
        if (!inBatch() && storedAlready(handle, spelling, type, data, size)) {
            return ERROR_SUCCESS;
        }
        return writeRow(
            handle, KEY_SET_VALUE, kUpsertValue,
            [&](sqlite3_stmt* s) {
                bindText(s, 2, spelling);
                sqlite3_bind_int64(s, 3, type);
                // A non-null pointer keeps an empty value an empty blob, not NULL.
                static const BYTE kNothing = 0;
                sqlite3_bind_blob(s, 4, size != 0 ? data : &kNothing, static_cast<int>(size),
                                  SQLITE_STATIC);
            },
            [](KeyId, int) { return ERROR_SUCCESS; });
    }

    LONG deleteValue(HKEY handle, std::string_view name) override {
        if (!validName(name, kMaxValueNameChars)) {
            return ERROR_INVALID_PARAMETER;
        }
        const std::string spelling = valueSpelling(handle, name);
        return writeRow(
            handle, KEY_SET_VALUE, kDeleteValue, [&](sqlite3_stmt* s) { bindText(s, 2, spelling); },
            [&](KeyId id, int removed) -> LONG {
                if (removed == 0) {
                    return keyExists(id) ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
                }
                return ERROR_SUCCESS;
            });
    }

    LONG deleteKey(HKEY handle, std::string_view path) override {
        std::vector<std::string_view> parts;
        if (!splitPath(path, parts) || parts.empty()) {
            return ERROR_INVALID_PARAMETER;
        }
        std::lock_guard lock(m_mutex);
        KeyId id = 0;
        if (LONG rc = openedKey(handle, 0, id); rc != ERROR_SUCCESS) {
            return rc;
        }
        KeyId start = id;
        bool missing = false;
        // Paths below the deleted key lead nowhere now.
        m_pathCache.clear();
        LONG rc = writeTransaction([&]() -> int {
            id = start;
            std::size_t found = 0;
            int step = walkDown(id, parts, found);
            missing = step == SQLITE_DONE;
            if (step != SQLITE_ROW) {
                return step;
            }
            sqlite3_stmt* s = statement(kDeleteKey);
            if (s == nullptr) {
                return SQLITE_ERROR;
            }
            ResetOnExit reset(s);
            sqlite3_bind_int64(s, 1, id);
            return sqlite3_step(s);
        });
        if (rc != ERROR_SUCCESS) {
            return rc;
        }
        return missing ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
    }

    LONG subKeyName(HKEY handle, std::string_view name, std::string& stored) override {
        if (name.empty() || !validName(name, kMaxKeyNameChars) || name.find('\\') != std::string_view::npos) {
            return ERROR_INVALID_PARAMETER;
        }
        std::lock_guard lock(m_mutex);
        KeyId id = 0, child = 0;
        if (LONG rc = openedKey(handle, KEY_ENUMERATE_SUB_KEYS, id); rc != ERROR_SUCCESS) {
            return rc;
        }
        const int rc = findChild(id, name, child, &stored);
        if (rc == SQLITE_DONE) {
            return keyExists(id) ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
        }
        return rc == SQLITE_ROW ? ERROR_SUCCESS : codeForRead(rc);
    }

    LONG enumKey(HKEY handle, DWORD index, std::string& name) override {
        return enumerate(handle, KEY_ENUMERATE_SUB_KEYS, index, EnumWalk::kSubKeys,
                         [&](sqlite3_stmt* s) { copyText(s, 0, name); });
    }

    LONG enumValue(HKEY handle, DWORD index, std::string& name, RegistryValue* value) override {
        return enumerate(handle, KEY_QUERY_VALUE, index, EnumWalk::kValues, [&](sqlite3_stmt* s) {
            copyText(s, 0, name);
            if (value != nullptr) {
                value->type = static_cast<DWORD>(sqlite3_column_int64(s, 1));
                copyBlob(s, 2, value->data);
            }
        });
    }

private:
    // Groups the reads of one call into one read transaction, so the call takes
    // the database's read lock once rather than once per statement.
    class ReadScope {
    public:
        explicit ReadScope(SqliteRegistry& registry)
            : m_registry(registry), m_active(!registry.inBatch() && registry.stepSimple(kBeginRead)) {}
        ~ReadScope() { end(); }
        ReadScope(const ReadScope&) = delete;
        ReadScope& operator=(const ReadScope&) = delete;
        void end() {
            if (m_active && !sqlite3_get_autocommit(m_registry.m_db.get())) {
                m_registry.stepSimple(kCommit);
            }
            m_active = false;
        }

    private:
        SqliteRegistry& m_registry;
        bool m_active;
    };

    struct OpenKey {
        KeyId id;
        REGSAM access;
        std::uint64_t epoch;
    };

    enum class EnumWalk { kSubKeys, kValues };

    // Where a walk by index through a key's subkeys or values stands: the item
    // found last, so that the next index seeks past it instead of counting from
    // the first. It holds only while the database is as it was then: nothing
    // written by this connection, nothing committed by another.
    struct EnumPlace {
        KeyId key = 0;
        DWORD index = 0;
        std::string name;        // subkeys come in name order
        sqlite3_int64 row = 0;   // values come in the order they were written
        sqlite3_int64 ownChanges = -1;
        sqlite3_int64 version = -1;
    };

    struct EnumPlaces {
        EnumPlace subKeys;
        EnumPlace values;
    };

    // Finds item `index` below the key behind `handle` and hands its row to
    // `take`; the next index continues from there when nothing has changed.
    template <class Take>
    LONG enumerate(HKEY handle, REGSAM needed, DWORD index, EnumWalk walk, Take&& take) {
        std::lock_guard lock(m_mutex);
        KeyId id = 0;
        if (LONG rc = openedKey(handle, needed, id); rc != ERROR_SUCCESS) {
            return rc;
        }
        const bool values = walk == EnumWalk::kValues;
        EnumPlace& place = values ? m_enumPlaces[handle].values : m_enumPlaces[handle].subKeys;
        // The version and the row are read in one snapshot.
        ReadScope snapshot(*this);
        const sqlite3_int64 version = dataVersion();
        const sqlite3_int64 ownChanges = sqlite3_total_changes64(m_db.get());
        const bool next = version >= 0 && place.key == id && place.index + 1 == index &&
                          place.version == version && place.ownChanges == ownChanges;
        const EnumPlace last = std::exchange(place, EnumPlace{});
        sqlite3_stmt* s = statement(values ? (next ? kEnumValueAfter : kEnumValue) : (next ? kEnumKeyAfter : kEnumKey));
        if (s == nullptr) {
            return ERROR_CANTREAD;
        }
        ResetOnExit reset(s);
        sqlite3_bind_int64(s, 1, id);
        if (!next) {
            sqlite3_bind_int64(s, 2, index);
        } else if (values) {
            sqlite3_bind_int64(s, 2, last.row);
        } else {
            bindText(s, 2, last.name);
        }
        const int rc = stepRetrying(s);
        if (rc == SQLITE_DONE) {
            return keyExists(id) ? ERROR_NO_MORE_ITEMS : ERROR_KEY_DELETED;
        }
        if (rc != SQLITE_ROW) {
            return codeForRead(rc);
        }
        place = EnumPlace{id, index, {}, 0, ownChanges, version};
        if (values) {
            place.row = sqlite3_column_int64(s, 3);
        } else {
            copyText(s, 0, place.name);
        }
        take(s);
        return ERROR_SUCCESS;
    }

    // Counts the commits of other connections; -1 when it cannot be read.
    sqlite3_int64 dataVersion() {
        sqlite3_stmt* s = statement(kDataVersion);
        if (s == nullptr) {
            return -1;
        }
        ResetOnExit reset(s);
        return stepRetrying(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
    }

    static bool isRoot(HKEY handle) {
        return handle == HKEY_CLASSES_ROOT || handle == HKEY_CURRENT_USER ||
               handle == HKEY_LOCAL_MACHINE;
    }

    bool inBatch() const { return m_batchDepth > 0 && m_batchEpoch == m_epoch; }
    // A batch begun inside another joins it.
    bool joinedOpenBatch() { return m_batchDepth > 0 && ++m_batchDepth > 1; }
    // Cached paths are checked once against others' commits; inside a batch nobody else writes.
    void batchStarted() {
        pathCacheValid();
        m_batchDepth = 1;
        m_batchEpoch = m_epoch;
    }

    LONG addHandle(KeyId id, REGSAM access, HKEY* result, DWORD* disposition, DWORD outcome) {
        HKEY handle = m_nextHandle++;
        m_handles.emplace(handle, OpenKey{id, access, m_epoch});
        *result = handle;
        if (disposition != nullptr) {
            *disposition = outcome;
        }
        return ERROR_SUCCESS;
    }

    // The parent's id and the path with ASCII letters folded, as names compare.
    static std::string pathCacheKey(KeyId parent, std::string_view path) {
        std::string key = std::to_string(parent);
        key += ':';
        for (char c : path) {
            key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
        if (key.back() == '\\') {
            key.pop_back();  // a trailing backslash names the same key
        }
        return key;
    }

    // True while no other connection has committed since the cache was filled
    // (our own changes keep it right: key deletions clear it). Inside a batch
    // no other connection can write at all.
    bool pathCacheValid() {
        if (inBatch()) {
            return true;
        }
        const sqlite3_int64 version = dataVersion();
        if (version < 0) {
            return false;
        }
        if (version != m_pathCacheVersion) {
            m_pathCache.clear();
            m_pathCacheVersion = version;
        }
        return true;
    }

    void rememberPath(const std::string& key, KeyId id) {
        // Bounded: a program opens a few hundred distinct keys at most.
        if (m_pathCache.size() >= kPathCacheLimit) {
            m_pathCache.clear();
        }
        m_pathCache[key] = id;
    }

    // The environment that decides the home folder; compared at each call so that a
    // changed home opens its own database. The first of these that is set and not
    // empty decides the home: the ones after it are neither kept nor compared.
    static constexpr const char* kHomeVariables[] = {"VELMOOR_HOME", "XDG_DATA_HOME", "HOME"};

    static std::string homeEnvironment() {
        std::string key;
        for (const char* name : kHomeVariables) {
            const char* value = std::getenv(name);
            key += value != nullptr ? value : "";
            key += '\n';
            if (value != nullptr && *value != '\0') break;
        }
        return key;
    }

    // Compares without building the text: this runs at every call.
    bool sameEnvironment() const {
        std::string_view kept = m_environment;
        for (const char* name : kHomeVariables) {
            const char* value = std::getenv(name);
            std::string_view now = value != nullptr ? value : "";
            if (kept.size() < now.size() + 1 || kept.substr(0, now.size()) != now || kept[now.size()] != '\n') {
                return false;
            }
            kept.remove_prefix(now.size() + 1);
            if (!now.empty()) break;
        }
        return kept.empty();
    }

    LONG ensureOpen() {
        const unsigned forks = g_forks.load(std::memory_order_relaxed);
        // A batch keeps the database it began on until it ends: its open
        // transaction holds the batch's changes, which closing the database
        // for another home would throw away.
        if (m_db && forks == m_forks && (inBatch() || sameEnvironment())) {
            return ERROR_SUCCESS;
        }
        if (m_db && forks != m_forks) {
            // A connection must not be used across fork: abandon the parent's.
            for (auto& s : m_statements) {
                (void)s.release();
            }
            (void)m_db.release();
        }
        for (auto& s : m_statements) {
            s.reset();
        }
        m_db.reset();
        m_handles.clear();
        m_enumPlaces.clear();
        m_pathCache.clear();
        m_pathCacheVersion = -1;
        ++m_epoch;
        m_forks = forks;
        m_environment = homeEnvironment();

        const std::string file = (homeFolder() / "registry.db").string();
        Database db = openChecked(file);
        if (!db) {
            return ERROR_CANTOPEN;
        }
        sqlite3_extended_result_codes(db.get(), 1);
        sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
        // synchronous=NORMAL in WAL mode: a commit is safe against a process crash
        // and never corrupts on power loss, without a flush to the disk per value.
        for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA foreign_keys=ON",
                                   "PRAGMA wal_autocheckpoint=100", "PRAGMA journal_size_limit=524288"}) {
            if (!execRetrying(db.get(), pragma)) {
                return ERROR_CANTOPEN;
            }
        }
        if (!ensureSchema(db.get())) {
            return ERROR_CANTOPEN;
        }
        m_db = std::move(db);
        return ERROR_SUCCESS;
    }

    // Opens the database file, checked before it is used: one found damaged
    // is closed, kept aside (its name noted for the program to tell) and
    // replaced by a fresh one. The check runs on the connection that is then
    // used, so a sound file is opened once.
    static Database openChecked(const std::string& file) {
        const bool existed = ::access(file.c_str(), F_OK) == 0;
        Database db = openDatabase(file);
        if (!db || !existed) {
            return db;
        }
        sqlite3_busy_timeout(db.get(), kCheckBusyTimeoutMs);
        if (!isDamaged(db.get())) {
            return db;
        }
        db.reset();
        if (std::string keptAs = setAside(file); !keptAs.empty()) {
            std::lock_guard noticeLock(g_noticeMutex);
            g_damagedRegistry = keptAs;
        }
        return openDatabase(file);
    }

    // Makes the tables unless the file's schema is current: that file is only
    // read, so its open takes no write lock nor waits for another's writer.
    static bool ensureSchema(sqlite3* db) {
        if (schemaVersion(db) >= kSchemaVersion) {
            return true;
        }
        if (!execRetrying(db, "BEGIN IMMEDIATE")) {
            return false;
        }
        if (sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK ||
            !execRetrying(db, kSetSchemaVersion) || !execRetrying(db, "COMMIT")) {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            return false;
        }
        return true;
    }

    // The file's schema version (its header's user version), or -1.
    static int schemaVersion(sqlite3* db) {
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &raw, nullptr) != SQLITE_OK) {
            return -1;
        }
        Statement query(raw);
        return stepRetrying(raw) == SQLITE_ROW ? sqlite3_column_int(raw, 0) : -1;
    }

    static bool execRetrying(sqlite3* db, const char* sql) {
        auto deadline = std::chrono::steady_clock::now() + kBusyDeadline;
        for (int attempt = 0;; ++attempt) {
            int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
            if (rc == SQLITE_OK) {
                return true;
            }
            if (!isBusy(rc) || std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            pauseBeforeRetry(attempt);
        }
    }

    sqlite3_stmt* statement(Sql which) {
        Statement& s = m_statements[which];
        if (!s) {
            sqlite3_stmt* raw = nullptr;
            if (sqlite3_prepare_v3(m_db.get(), kSqlText[which], -1, SQLITE_PREPARE_PERSISTENT,
                                   &raw, nullptr) != SQLITE_OK) {
                return nullptr;
            }
            s.reset(raw);
        }
        return s.get();
    }

    // The key behind a handle, checked for the access the operation needs.
    LONG resolve(HKEY handle, REGSAM needed, KeyId& id, REGSAM* access = nullptr) {
        REGSAM granted = KEY_ALL_ACCESS;
        switch (handle) {
            case HKEY_CLASSES_ROOT: id = kClassesRootId; break;
            case HKEY_CURRENT_USER: id = kCurrentUserId; break;
            case HKEY_LOCAL_MACHINE: id = kLocalMachineId; break;
            default: {
                auto found = m_handles.find(handle);
                if (found == m_handles.end() || found->second.epoch != m_epoch) {
                    return ERROR_INVALID_HANDLE;
                }
                id = found->second.id;
                granted = found->second.access;
            }
        }
        if ((granted & needed) != needed) {
            return ERROR_ACCESS_DENIED;
        }
        if (access != nullptr) {
            *access = granted;
        }
        return ERROR_SUCCESS;
    }

    LONG openedKey(HKEY handle, REGSAM needed, KeyId& id) {
        if (LONG rc = ensureOpen(); rc != ERROR_SUCCESS) {
            return rc;
        }
        return resolve(handle, needed, id);
    }

    // Runs the read `which` for the key behind `handle` (checked for `needed`):
    // the key id is bound first, `bind` binds the rest, and the row found goes
    // to `take`, whose code is returned. No row gives `missing` while the key
    // still exists, ERROR_KEY_DELETED once it is gone.
    template <class Bind, class Take>
    LONG readRow(HKEY handle, REGSAM needed, Sql which, LONG missing, Bind&& bind, Take&& take) {
        std::lock_guard lock(m_mutex);
        KeyId id = 0;
        if (LONG rc = openedKey(handle, needed, id); rc != ERROR_SUCCESS) {
            return rc;
        }
        sqlite3_stmt* s = statement(which);
        if (s == nullptr) {
            return ERROR_CANTREAD;
        }
        ResetOnExit reset(s);
        sqlite3_bind_int64(s, 1, id);
        bind(s);
        int rc = stepRetrying(s);
        if (rc == SQLITE_DONE) {
            return keyExists(id) ? missing : ERROR_KEY_DELETED;
        }
        if (rc != SQLITE_ROW) {
            return codeForRead(rc);
        }
        return take(s);
    }

    // True when the key behind `handle` holds `name` with this type and bytes.
    bool storedAlready(HKEY handle, std::string_view name, DWORD type, const BYTE* data, DWORD size) {
        return readRow(
                   handle, KEY_SET_VALUE, kQueryValue, ERROR_FILE_NOT_FOUND,
                   [&](sqlite3_stmt* s) { bindText(s, 2, name); },
                   [&](sqlite3_stmt* s) -> LONG {
                       const auto stored = static_cast<std::size_t>(sqlite3_column_bytes(s, 1));
                       const void* bytes = sqlite3_column_blob(s, 1);
                       const bool same = static_cast<DWORD>(sqlite3_column_int64(s, 0)) == type &&
                                         stored == size &&
                                         (size == 0 || std::memcmp(bytes, data, size) == 0);
                       return same ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
                   }) == ERROR_SUCCESS;
    }

    // Runs the write `which`, one statement, on the key behind `handle` (checked
    // for `needed`): the key id is bound first, `bind` binds the rest. The
    // statement commits on its own (inside a batch it joins the batch), and a
    // step that finds the database busy beyond the busy handler (or its snapshot
    // stale) is simply run again. `done` gets the key id and the count of rows
    // changed and gives the call's code. The writes of keys, several statements
    // each, run in writeTransaction instead.
    template <class Bind, class Done>
    LONG writeRow(HKEY handle, REGSAM needed, Sql which, Bind&& bind, Done&& done) {
        std::lock_guard lock(m_mutex);
        KeyId id = 0;
        if (LONG rc = openedKey(handle, needed, id); rc != ERROR_SUCCESS) {
            return rc;
        }
        sqlite3_stmt* s = statement(which);
        if (s == nullptr) {
            return ERROR_CANTWRITE;
        }
        ResetOnExit reset(s);
        sqlite3_bind_int64(s, 1, id);
        bind(s);
        if (int rc = stepRetrying(s); rc != SQLITE_DONE) {
            return codeForWrite(rc);
        }
        return done(id, sqlite3_changes(m_db.get()));
    }

    // Follows `parts` down from `id` as far as the keys exist: `id` ends on the
    // deepest key found and `found` counts the parts followed. SQLITE_ROW when
    // every key exists, SQLITE_DONE when one is missing, else the error.
    int walkDown(KeyId& id, const std::vector<std::string_view>& parts, std::size_t& found) {
        for (found = 0; found < parts.size(); ++found) {
            KeyId child = 0;
            int rc = findChild(id, parts[found], child);
            if (rc != SQLITE_ROW) {
                return rc;
            }
            id = child;
        }
        return SQLITE_ROW;
    }

    // The child key `name` of `parent`, and the name as the key keeps it when
    // `stored` is given. Names compare without regard to the case of any
    // letter: the indexed lookup (NOCASE, which folds ASCII only) comes first,
    // and only a name with a letter outside ASCII that it misses is compared
    // with each child's name.
    int findChild(KeyId parent, std::string_view name, KeyId& child, std::string* stored = nullptr) {
        sqlite3_stmt* s = statement(kFindChild);
        if (s == nullptr) {
            return SQLITE_ERROR;
        }
        ResetOnExit reset(s);
        sqlite3_bind_int64(s, 1, parent);
        bindText(s, 2, name);
        int rc = stepRetrying(s);
        if (rc == SQLITE_ROW) {
            child = sqlite3_column_int64(s, 0);
            if (stored != nullptr) copyText(s, 1, *stored);
        }
        if (rc != SQLITE_DONE || !utf8::hasNonAscii(name)) {
            return rc;
        }
        std::string twin;
        rc = findTwin(kKeyNames, parent, name, twin, child);
        if (rc == SQLITE_ROW && stored != nullptr) *stored = twin;
        return rc;
    }

    // The name among the keys or values (`names`) of `parent` that is `name`
    // without regard to the case of any letter, and its id.
    int findTwin(Sql names, KeyId parent, std::string_view name, std::string& twin, KeyId& id) {
        sqlite3_stmt* s = statement(names);
        if (s == nullptr) {
            return SQLITE_ERROR;
        }
        ResetOnExit reset(s);
        sqlite3_bind_int64(s, 1, parent);
        return findFoldedTwin(s, name, twin, id);
    }

    // The value `name` of the key behind `handle`, read by `take` as readRow
    // reads it; names compare as findChild's do.
    template <class Take>
    LONG readValue(HKEY handle, REGSAM needed, std::string_view name, Take&& take) {
        const auto row = [&](std::string_view spelling) {
            return readRow(handle, needed, kQueryValue, ERROR_FILE_NOT_FOUND,
                           [&](sqlite3_stmt* s) { bindText(s, 2, spelling); }, take);
        };
        const LONG rc = row(name);
        std::string twin;
        if (rc != ERROR_FILE_NOT_FOUND || !utf8::hasNonAscii(name) || !valueTwin(handle, name, twin)) {
            return rc;
        }
        return row(twin);
    }

    // The name under which the key behind `handle` keeps the value `name`:
    // that of a value that is `name` without regard to the case of any letter,
    // else `name` as given. A write uses it, so that no second value differing
    // only in case is made.
    std::string valueSpelling(HKEY handle, std::string_view name) {
        std::string twin;
        if (utf8::hasNonAscii(name) &&
            readRow(handle, 0, kQueryValue, ERROR_FILE_NOT_FOUND, [&](sqlite3_stmt* s) { bindText(s, 2, name); },
                    [](sqlite3_stmt*) -> LONG { return ERROR_SUCCESS; }) == ERROR_FILE_NOT_FOUND &&
            valueTwin(handle, name, twin)) {
            return twin;
        }
        return std::string(name);
    }

    bool valueTwin(HKEY handle, std::string_view name, std::string& twin) {
        std::lock_guard lock(m_mutex);
        KeyId id = 0, row = 0;
        return openedKey(handle, 0, id) == ERROR_SUCCESS && findTwin(kValueNames, id, name, twin, row) == SQLITE_ROW;
    }

    int insertKey(KeyId parent, std::string_view name, KeyId& child) {
        sqlite3_stmt* s = statement(kInsertKey);
        if (s == nullptr) {
            return SQLITE_ERROR;
        }
        ResetOnExit reset(s);
        sqlite3_bind_int64(s, 1, parent);
        bindText(s, 2, name);
        int rc = sqlite3_step(s);
        if (rc == SQLITE_DONE) {
            child = sqlite3_last_insert_rowid(m_db.get());
        }
        return rc;
    }

    bool keyExists(KeyId id) {
        sqlite3_stmt* s = statement(kKeyExists);
        if (s == nullptr) {
            return true;
        }
        ResetOnExit reset(s);
        sqlite3_bind_int64(s, 1, id);
        return stepRetrying(s) != SQLITE_DONE;
    }

    bool stepSimple(Sql which) {
        sqlite3_stmt* s = statement(which);
        if (s == nullptr) {
            return false;
        }
        ResetOnExit reset(s);
        return sqlite3_step(s) == SQLITE_DONE;
    }

    // Runs `body` (which returns the SQLite code of its last step, SQLITE_DONE when
    // all went well) inside one write transaction. When another process holds the
    // database longer than the busy handler waits, or our snapshot went stale, the
    // whole transaction is rolled back and run again.
    template <class Body>
    LONG writeTransaction(Body&& body) {
        if (inBatch()) {
            // The batch holds the write lock already; a savepoint undoes a
            // failed body without losing the rest of the batch.
            if (!stepSimple(kSavepoint)) {
                return ERROR_CANTWRITE;
            }
            int rc = body();
            if (rc == SQLITE_DONE) {
                return stepSimple(kRelease) ? ERROR_SUCCESS : ERROR_CANTWRITE;
            }
            stepSimple(kRollbackTo);
            stepSimple(kRelease);
            return codeForWrite(rc);
        }
        auto deadline = std::chrono::steady_clock::now() + kBusyDeadline;
        for (int attempt = 0;; ++attempt) {
            sqlite3_stmt* begin = statement(kBegin);
            if (begin == nullptr) {
                return ERROR_CANTWRITE;
            }
            int rc;
            {
                ResetOnExit reset(begin);
                rc = sqlite3_step(begin);
            }
            if (rc == SQLITE_DONE) {
                rc = body();
                if (rc == SQLITE_DONE) {
                    sqlite3_stmt* commit = statement(kCommit);
                    if (commit == nullptr) {
                        rc = SQLITE_ERROR;
                    } else {
                        ResetOnExit reset(commit);
                        rc = sqlite3_step(commit);
                    }
                    if (rc == SQLITE_DONE) {
                        return ERROR_SUCCESS;
                    }
                }
                if (!sqlite3_get_autocommit(m_db.get())) {
                    stepSimple(kRollback);
                }
            }
            if (!isBusy(rc) || std::chrono::steady_clock::now() >= deadline) {
                return codeForWrite(rc);
            }
            pauseBeforeRetry(attempt);
        }
    }

    std::mutex m_mutex;
    Database m_db;
    Statement m_statements[kSqlCount];
    std::string m_environment;
    unsigned m_forks = 0;
    std::uint64_t m_epoch = 0;
    std::unordered_map<HKEY, OpenKey> m_handles;
    std::unordered_map<HKEY, EnumPlaces> m_enumPlaces;
    static constexpr std::size_t kPathCacheLimit = 4096;
    std::unordered_map<std::string, KeyId> m_pathCache;
    sqlite3_int64 m_pathCacheVersion = -1;
    int m_batchDepth = 0;
    std::uint64_t m_batchEpoch = 0;
    // Handles of opened keys count up from here, far below the roots.
    HKEY m_nextHandle = 0x1000;
};

}  // namespace

RegistryStore& RegistryStore::instance() {
    // Never destroyed, so keys closed by static destructors still find it.
    static SqliteRegistry* store = [] {
        ::pthread_atfork(nullptr, nullptr, countFork);
        std::atexit([] { static_cast<SqliteRegistry&>(instance()).truncateLog(); });
        return new SqliteRegistry;
    }();
    return *store;
}

std::string RegistryStore::takeDamagedNotice() {
    std::lock_guard lock(g_noticeMutex);
    return std::exchange(g_damagedRegistry, std::string());
}

void RegistryStore::placeValue(DWORD type, const void* bytes, DWORD stored, BYTE* data, DWORD room) {
    if (stored > 0) {
        std::memcpy(data, bytes, stored);
    }
    if (type == REG_SZ && stored < room && (stored == 0 || data[stored - 1] != 0)) {
        data[stored] = 0;
    }
}

}  // namespace platform
