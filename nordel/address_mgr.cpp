#include "nordel/address_mgr.h"

#include "common/ansi_text.h"
#include "common/fixed_text.h"
#include "common/home_path.h"
#include "common/kc_reg.h"
#include "common/lumo_deb.h"
#include "nordel/stations_mgr.h"
#include "platform/folders.h"
#include "platform/com/guarded.h"
#include "platform/uuid.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A Text column holds at most 255 bytes.
constexpr std::size_t kTextColumnChars = 255;
constexpr int kBusyTimeoutMs = 5000;
// DBInfo's DBver from which every text of the book is UTF-8. Databases of
// earlier builds kept the names imported from the older address book as its
// 8-bit (Windows-1252) bytes beside the UTF-8 of names typed in.
constexpr int kUtf8TextsVersion = 2;

// The tables of a new database, in the order they are made. No key is
// declared; the indexes only speed the look-ups by identifier, name and group.
struct TableSchema {
    const char* name;
    const char* columns;
};
constexpr TableSchema kTables[] = {
    {"DBInfo", "DBver INTEGER"},
    {"StationsInfo",
     "StationID TEXT, StationName TEXT, AccessType INTEGER, CommPath TEXT, FixedIP TEXT, AutoConnect INTEGER, "
     "Password TEXT, GroupName TEXT, CommDevice TEXT, SubscriberID TEXT, CommPrefix TEXT"},
    {"Groups", "GroupName TEXT"},
    {"Adapter1", nullptr},
    {"Adapter2", nullptr},
    {"Adapter3", nullptr},
    {"Adapter4", nullptr},
    {"Adapter5", nullptr},
    {"Subscribers",
     "SubscriberID TEXT, Name TEXT, Address TEXT, Contact1 TEXT, Contact2 TEXT, Email TEXT, Notes TEXT"},
    {"ExInfo",
     "AdaptID INTEGER, AdaptName TEXT, MaxCam INTEGER, CamName9 TEXT, CamName10 TEXT, CamName11 TEXT, "
     "CamName12 TEXT, CamName13 TEXT, CamName14 TEXT, CamName15 TEXT, CamName16 TEXT"},
};
constexpr const char* kAdapterColumns =
    "StationID TEXT, AdaptName TEXT, MaxCam INTEGER, ExInfo INTEGER, CamName1 TEXT, CamName2 TEXT, CamName3 TEXT, "
    "CamName4 TEXT, CamName5 TEXT, CamName6 TEXT, CamName7 TEXT, CamName8 TEXT";
constexpr const char* kIndexes =
    "CREATE INDEX IF NOT EXISTS StationsInfo_StationID ON StationsInfo(StationID COLLATE NOCASE);"
    "CREATE INDEX IF NOT EXISTS StationsInfo_StationName ON StationsInfo(StationName COLLATE NOCASE);"
    "CREATE INDEX IF NOT EXISTS StationsInfo_GroupName ON StationsInfo(GroupName COLLATE NOCASE);"
    "CREATE INDEX IF NOT EXISTS Groups_GroupName ON Groups(GroupName COLLATE NOCASE);";

// The station columns in the order every query below names them.
constexpr const char* kStationColumns =
    "StationID, StationName, AccessType, CommPath, FixedIP, AutoConnect, Password, GroupName, CommDevice, "
    "SubscriberID, CommPrefix";

platform::Statement prepare(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return nullptr;
    }
    return platform::Statement(raw);
}

bool bindText(sqlite3_stmt* s, int index, std::string_view text) {
    return sqlite3_bind_text(s, index, text.data(), int(text.size()), SQLITE_TRANSIENT) == SQLITE_OK;
}

// A column's text, valid until the statement steps on; a NULL is "".
std::string_view columnView(sqlite3_stmt* s, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
    return text != nullptr ? std::string_view(text, std::size_t(sqlite3_column_bytes(s, column))) : std::string_view("");
}

std::string columnText(sqlite3_stmt* s, int column) { return std::string(columnView(s, column)); }

// The text of a record's field as a column value: bounded by the field (a
// caller's field may lack its terminator) and by the column, in UTF-8 (an
// 8-bit text of an older caller is converted).
template <std::size_t N>
std::string fieldValue(const char (&field)[N]) {
    return std::string(ansi_text::CutUtf8(ansi_text::ToUtf8(fixed_text::Read(field)), kTextColumnChars));
}

// A password is the site's secret, compared byte for byte: kept as given.
template <std::size_t N>
std::string secretValue(const char (&field)[N]) {
    std::string text = fixed_text::Read(field);
    if (text.size() > kTextColumnChars) text.resize(kTextColumnChars);
    return text;
}

// A name handed in by its address (a group), as the book keeps it.
std::string nameValue(const char* text, std::size_t maxBytes) {
    return std::string(ansi_text::CutUtf8(ansi_text::ToUtf8(fixed_text::Read(text, maxBytes)), maxBytes));
}

// Writes a column's text into a record's field without cutting a character.
template <std::size_t N>
void putText(char (&field)[N], std::string_view text) {
    fixed_text::Write(field, ansi_text::CutUtf8(text, N - 1));
}

// An identifier that is empty or only blanks names no station (a blank is
// what stations without one were stored with).
bool isBlank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' '; });
}

std::string freshStationId() {
    GUID id{};
    return platform::newUuid(id) ? platform::uuidToString(id) : std::string();
}

// Names compare without regard to case for every letter, not only for ASCII
// as SQLite's NOCASE does: the collation kFoldedCollation and the function
// fold_case(text) fold them (ansi_text::FoldCase). Each connection has both.
constexpr const char* kFoldedCollation = "UNICODE_NOCASE";

std::string_view textArgument(sqlite3_value* value) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    return text != nullptr ? std::string_view(text, std::size_t(sqlite3_value_bytes(value))) : std::string_view();
}

int compareFolded(void*, int leftBytes, const void* left, int rightBytes, const void* right) {
    const std::string a = ansi_text::FoldCase(std::string_view(static_cast<const char*>(left), std::size_t(leftBytes)));
    const std::string b =
        ansi_text::FoldCase(std::string_view(static_cast<const char*>(right), std::size_t(rightBytes)));
    return a.compare(b);
}

void foldCaseFunction(sqlite3_context* context, int, sqlite3_value** arguments) {
    if (sqlite3_value_type(arguments[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const std::string folded = ansi_text::FoldCase(textArgument(arguments[0]));
    sqlite3_result_text(context, folded.data(), int(folded.size()), SQLITE_TRANSIENT);
}

bool addFolding(sqlite3* db) {
    return sqlite3_create_collation_v2(db, kFoldedCollation, SQLITE_UTF8, nullptr, &compareFolded, nullptr) ==
               SQLITE_OK &&
           sqlite3_create_function_v2(db, "fold_case", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                      nullptr, &foldCaseFunction, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The collation that compares a column with `name` without regard to case.
// An ASCII name compares as NOCASE, which the file's indexes serve: since no
// letter outside ASCII folds into ASCII, only ASCII texts can equal it, and
// NOCASE finds exactly those. Any other name folds every letter (a scan).
std::string nameCollation(std::string_view name) {
    const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return (c & 0x80) == 0; });
    return std::string(" COLLATE ") + (ascii ? "NOCASE" : kFoldedCollation);
}

// Fills every field of the record but the caller's `reserved` from a row of
// the station columns, each text cut to its field and zeroed behind it.
void readStationRow(sqlite3_stmt* s, STATION_SHORT_INFO& record) {
    putText(record.StationID, columnView(s, 0));
    putText(record.StationName, columnView(s, 1));
    record.AccessType = sqlite3_column_int(s, 2);
    putText(record.CommPath, columnView(s, 3));
    putText(record.FixedIP, columnView(s, 4));
    record.AutoConnect = sqlite3_column_int(s, 5);
    fixed_text::Write(record.Password, columnView(s, 6));
    putText(record.GroupName, columnView(s, 7));
    putText(record.CommDevice, columnView(s, 8));
    putText(record.SubscriberID, columnView(s, 9));
    putText(record.CommPrefix, columnView(s, 10));
}

// A connection to the file with the busy wait every connection uses; null,
// with the reason traced, when the file cannot be opened.
platform::Database openFile(const std::string& path, int flags) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    platform::Database db(raw);
    if (rc != SQLITE_OK) {
        LUMO_TRACE(1, "[E] Open DB failed (%s)", raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
        return nullptr;
    }
    sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
    if (!addFolding(db.get())) {
        LUMO_TRACE(1, "[E] Open DB failed (%s)", sqlite3_errmsg(db.get()));
        return nullptr;
    }
    return db;
}

std::string localFolder(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace

Czo_AddressMgr::Czo_AddressMgr() {
    LUMO_TRACE(5, "ENTER %s", "Czo_AddressMgr::Czo_AddressMgr()");
    // The address folder: the registry's Path, by default the stations folder
    // of the program folder (which stands for the current directory); the
    // value read is written back, so it is there to be changed.
    const std::string fallback = (platform::programFolder() / "StationsDB").string();
    char path[CKcReg::kTextBytes] = {};
    fixed_text::Write(path, fallback);
    DWORD size = sizeof path;
    CKcReg reg("Quennel", "Velmoor", "Common", "AddressBook");
    reg.GetStringDefault(nullptr, "Path", path, &size);
    m_folder = localFolder(fixed_text::Read(path));
    if (m_folder.empty()) m_folder = fallback;
    // A folder of a home copied or moved here is this home's.
    if (const std::string rebased = home_path::Rebased(m_folder); rebased != m_folder) {
        m_folder = rebased;
        reg.SetString(nullptr, "Path", m_folder.c_str());
    }
    // One level is made; its parent must exist.
    if (::mkdir(m_folder.c_str(), 0777) != 0 && errno != EEXIST) {
        LUMO_TRACE(1, "[E] Czo_AddressMgr cannot make the address folder %s (%s)", m_folder.c_str(),
                   std::strerror(errno));
    }
    LUMO_TRACE(5, "LEAVE %s", "Czo_AddressMgr::Czo_AddressMgr()");
}

Czo_AddressMgr::~Czo_AddressMgr() { closeDatabase(); }

std::span<const platform::com::DispatchMember<Czo_AddressMgr>> Czo_AddressMgr::dispatchMembers() {
    // The group enumeration fills a caller's buffer: reached through the
    // interface only (see platform/com/dispatch.h).
    using platform::com::dispatchMethod;
    static const platform::com::DispatchMember<Czo_AddressMgr> table[] = {
        {"SetDBFile", 1, &dispatchMethod<&Czo_AddressMgr::SetDBFile>},
        {"SetStationInfo", 2, &dispatchMethod<&Czo_AddressMgr::SetStationInfo>},
        {"GetStationInfo", 3, &dispatchMethod<&Czo_AddressMgr::GetStationInfo>},
        {"DelStationInfo", 4, &dispatchMethod<&Czo_AddressMgr::DelStationInfo>},
        {"GetEnum_FirstStationInfo", 5, &dispatchMethod<&Czo_AddressMgr::GetEnum_FirstStationInfo>},
        {"GetEnum_NextStationInfo", 6, &dispatchMethod<&Czo_AddressMgr::GetEnum_NextStationInfo>},
        {"ResetEnum_StationInfo", 7, &dispatchMethod<&Czo_AddressMgr::ResetEnum_StationInfo>},
        {"IsStationInDB", 8, &dispatchMethod<&Czo_AddressMgr::IsStationInDB>},
        {"SetGroup", 9, &dispatchMethod<&Czo_AddressMgr::SetGroup>},
        {"ResetEnum_Gourps", 12, &dispatchMethod<&Czo_AddressMgr::ResetEnum_Gourps>},
        {"DelGroup", 13, &dispatchMethod<&Czo_AddressMgr::DelGroup>},
    };
    return table;
}

std::string Czo_AddressMgr::databasePath() const { return m_folder + "/" + m_file; }

const char* Czo_AddressMgr::lastDbError() const { return m_db ? sqlite3_errmsg(m_db.get()) : "no database"; }

HRESULT Czo_AddressMgr::openDatabase(Missing missing) {
    if (m_db) return S_OK;
    const std::string path = databasePath();
    struct stat info {};
    const bool exists = ::stat(path.c_str(), &info) == 0;
    if (!exists && missing == Missing::Fail) {
        LUMO_TRACE(1, "[E] Open DB failed (%s)", ("no file " + path).c_str());
        return kAddrErrOpenDb;
    }
    if (!exists) LUMO_TRACE(3, "Czo_AddressMgr::CreateDB");
    // An existing file is opened as it is, never made anew.
    m_db = openFile(path, SQLITE_OPEN_READWRITE | (exists ? 0 : SQLITE_OPEN_CREATE));
    if (!m_db) return kAddrErrOpenDb;
    // A write-ahead log keeps each station's write cheap (an import writes
    // thousands) and lets other processes read meanwhile. A file that is not
    // a database fails here.
    if (sqlite3_exec(m_db.get(), "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr,
                     nullptr) != SQLITE_OK ||
        !createTables()) {
        LUMO_TRACE(1, "[E] Open DB failed (%s)", lastDbError());
        m_db.reset();
        return kAddrErrOpenDb;
    }
    return S_OK;
}

// Makes the tables a database lacks (all of them in a new file) and converts
// the texts of an earlier build's book, in one transaction, so a file is
// never left with half its tables or half its texts converted.
bool Czo_AddressMgr::createTables() {
    sqlite3* db = m_db.get();
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    for (const TableSchema& table : kTables) {
        const std::string sql = std::string("CREATE TABLE IF NOT EXISTS ") + table.name + " (" +
                                (table.columns != nullptr ? table.columns : kAdapterColumns) + ")";
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
            LUMO_TRACE(1, "[E] CreateTable_%s() failed (%s)", table.name, sqlite3_errmsg(db));
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            return false;
        }
    }
    // Groups whose names differ only in case are one group, kept once (an
    // earlier build told apart the cases of letters outside ASCII).
    const std::string mergeGroups = std::string("DELETE FROM Groups WHERE rowid NOT IN (SELECT MIN(rowid) FROM Groups "
                                                "GROUP BY GroupName COLLATE ") + kFoldedCollation + ")";
    if (sqlite3_exec(db, kIndexes, nullptr, nullptr, nullptr) != SQLITE_OK || !convertOldTexts() ||
        sqlite3_exec(db, mergeGroups.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    return true;
}

// Turns the 8-bit texts an earlier build stored into UTF-8, once (DBInfo then
// says so), so every name is found by the text the book shows. Passwords are
// the sites' secrets and keep their bytes. Groups that become one name are
// then kept once by createTables. Runs inside createTables' transaction.
bool Czo_AddressMgr::convertOldTexts() {
    sqlite3* db = m_db.get();
    platform::Statement version = prepare(db, "SELECT MAX(DBver) FROM DBInfo");
    if (!version || sqlite3_step(version.get()) != SQLITE_ROW) return false;
    if (sqlite3_column_int(version.get(), 0) >= kUtf8TextsVersion) return true;
    struct Table {
        const char* name;
        std::vector<const char*> columns;
    };
    const Table tables[] = {
        {"StationsInfo",
         {"StationID", "StationName", "CommPath", "FixedIP", "GroupName", "CommDevice", "SubscriberID", "CommPrefix"}},
        {"Groups", {"GroupName"}},
    };
    std::size_t converted = 0;
    for (const Table& table : tables) {
        std::string columns;
        for (const char* column : table.columns) columns += std::string(columns.empty() ? "" : ", ") + column;
        platform::Statement read = prepare(db, "SELECT rowid, " + columns + " FROM " + table.name);
        if (!read) return false;
        // The rows to change, gathered before any is written.
        std::vector<std::pair<std::int64_t, std::vector<std::string>>> changed;
        int rc = SQLITE_ROW;
        while ((rc = sqlite3_step(read.get())) == SQLITE_ROW) {
            std::vector<std::string> texts;
            bool old = false;
            for (int c = 0; c < int(table.columns.size()); ++c) {
                const std::string text = columnText(read.get(), c + 1);
                old = old || !ansi_text::IsUtf8(text);
                texts.push_back(ansi_text::ToUtf8(text));
            }
            if (old) changed.emplace_back(sqlite3_column_int64(read.get(), 0), std::move(texts));
        }
        if (rc != SQLITE_DONE) return false;
        std::string assignments;
        for (std::size_t c = 0; c < table.columns.size(); ++c) {
            assignments += std::string(c == 0 ? "" : ", ") + table.columns[c] + " = ?" + std::to_string(c + 1);
        }
        const int rowParameter = int(table.columns.size()) + 1;
        platform::Statement write = prepare(db, std::string("UPDATE ") + table.name + " SET " + assignments +
                                                    " WHERE rowid = ?" + std::to_string(rowParameter));
        if (!write) return false;
        for (const auto& [rowid, texts] : changed) {
            sqlite3_reset(write.get());
            bool bound = sqlite3_bind_int64(write.get(), rowParameter, rowid) == SQLITE_OK;
            for (std::size_t c = 0; c < texts.size(); ++c) bound = bound && bindText(write.get(), int(c) + 1, texts[c]);
            if (!bound || sqlite3_step(write.get()) != SQLITE_DONE) return false;
        }
        converted += changed.size();
    }
    const std::string mark =
        "DELETE FROM DBInfo; INSERT INTO DBInfo (DBver) VALUES (" + std::to_string(kUtf8TextsVersion) + ")";
    if (sqlite3_exec(db, mark.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    if (converted != 0) LUMO_TRACE(3, "Czo_AddressMgr: %zu rows of 8-bit texts now UTF-8", converted);
    return true;
}

HRESULT Czo_AddressMgr::openEnumConnection() {
    if (m_enumDb) return S_OK;
    // The file is there and set up: the object's own connection has it open.
    m_enumDb = openFile(databasePath(), SQLITE_OPEN_READWRITE);
    return m_enumDb ? S_OK : kAddrErrOpenDb;
}

void Czo_AddressMgr::closeDatabase() {
    ResetEnum_StationInfo();
    ResetEnum_Gourps();
    m_enumDb.reset();
    m_db.reset();
}

HRESULT Czo_AddressMgr::SetDBFile(const char* szDBFile) try {
    // The file lies in the address folder: a name that would leave it is refused.
    if (szDBFile == nullptr || !nordel::isSafeFileName(szDBFile)) {
        LUMO_TRACE(1, "[E] SetDBFile() no file name, or not a plain one");
        return E_FAIL;
    }
    m_file = szDBFile;
    closeDatabase();
    return S_OK;
} catch (...) {
    return platform::com::entryFault("Czo_AddressMgr::SetDBFile");
}

Czo_AddressMgr::Found Czo_AddressMgr::findStation(const STATION_SHORT_INFO& record) {
    Found found;
    const std::string id = fieldValue(record.StationID);
    const bool byId = !isBlank(id);
    const std::string key = byId ? id : fieldValue(record.StationName);
    platform::Statement s = prepare(m_db.get(), std::string("SELECT rowid, StationID FROM StationsInfo WHERE ") +
                                                    (byId ? "StationID" : "StationName") + " = ?1" +
                                                    nameCollation(key) + " ORDER BY rowid LIMIT 1");
    if (!s || !bindText(s.get(), 1, key)) {
        found.failed = true;
        return found;
    }
    const int rc = sqlite3_step(s.get());
    if (rc == SQLITE_ROW) {
        found.rowid = sqlite3_column_int64(s.get(), 0);
        found.stationId = columnText(s.get(), 1);
    } else if (rc != SQLITE_DONE) {
        found.failed = true;
    }
    return found;
}

// Writes every column of the record into the row found (a new row when none
// was). A record without an identifier keeps the row's own, and a row that
// has none gets a fresh UUID, so every row can be told from every other.
bool Czo_AddressMgr::writeStation(const STATION_SHORT_INFO& record, const Found& found) {
    std::string id = fieldValue(record.StationID);
    if (isBlank(id)) id = isBlank(found.stationId) ? freshStationId() : found.stationId;
    if (id.empty()) return false;
    const std::string sql =
        found.rowid != 0
            ? "UPDATE StationsInfo SET StationID = ?1, StationName = ?2, AccessType = ?3, CommPath = ?4, "
              "FixedIP = ?5, AutoConnect = ?6, Password = ?7, GroupName = ?8, CommDevice = ?9, SubscriberID = ?10, "
              "CommPrefix = ?11 WHERE rowid = ?12"
            : std::string("INSERT INTO StationsInfo (") + kStationColumns +
                  ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";
    platform::Statement s = prepare(m_db.get(), sql);
    if (!s) return false;
    sqlite3_stmt* st = s.get();
    const bool bound = bindText(st, 1, id) && bindText(st, 2, fieldValue(record.StationName)) &&
                       sqlite3_bind_int(st, 3, record.AccessType) == SQLITE_OK &&
                       bindText(st, 4, fieldValue(record.CommPath)) && bindText(st, 5, fieldValue(record.FixedIP)) &&
                       sqlite3_bind_int(st, 6, record.AutoConnect) == SQLITE_OK &&
                       bindText(st, 7, secretValue(record.Password)) && bindText(st, 8, fieldValue(record.GroupName)) &&
                       bindText(st, 9, fieldValue(record.CommDevice)) &&
                       bindText(st, 10, fieldValue(record.SubscriberID)) &&
                       bindText(st, 11, fieldValue(record.CommPrefix)) &&
                       (found.rowid == 0 || sqlite3_bind_int64(st, 12, found.rowid) == SQLITE_OK);
    return bound && sqlite3_step(st) == SQLITE_DONE;
}

HRESULT Czo_AddressMgr::SetStationInfo(const STATION_SHORT_INFO* pShortInfo) try {
    if (pShortInfo == nullptr) {
        LUMO_TRACE(1, "[E] SetStationInfo() found NULL pointer of short info struct");
        return E_FAIL;
    }
    if (isBlank(fieldValue(pShortInfo->StationID)) && fieldValue(pShortInfo->StationName).empty()) {
        LUMO_TRACE(1, "[E] SetStationInfo() No station ID or station name specified");
        return E_FAIL;
    }
    if (HRESULT hr = openDatabase(Missing::Fail); FAILED(hr)) return hr;
    const Found found = findStation(*pShortInfo);
    if (found.failed) {
        LUMO_TRACE(1, "[E] SetStationInfo() failed (%s)", lastDbError());
        return E_FAIL;
    }
    if (!writeStation(*pShortInfo, found)) {
        LUMO_TRACE(1, found.rowid != 0 ? "[E] SetStationInfo() failed to update station(%s)"
                                       : "[E] SetStationInfo() failed to add new station(%s)",
                   lastDbError());
        return E_FAIL;
    }
    return S_OK;
} catch (...) {
    return platform::com::entryFault("Czo_AddressMgr::SetStationInfo");
}

HRESULT Czo_AddressMgr::GetStationInfo(const char* szStationID, STATION_SHORT_INFO* pShortInfo) try {
    if (szStationID == nullptr || pShortInfo == nullptr || isBlank(szStationID)) {
        LUMO_TRACE(1, "[E] GetStationInfo() no station ID or no record");
        return E_FAIL;
    }
    if (HRESULT hr = openDatabase(Missing::Fail); FAILED(hr)) return hr;
    const std::string id = ansi_text::ToUtf8(szStationID);
    platform::Statement s = prepare(m_db.get(), std::string("SELECT ") + kStationColumns +
                                                    " FROM StationsInfo WHERE StationID = ?1" + nameCollation(id) +
                                                    " ORDER BY rowid LIMIT 1");
    if (!s || !bindText(s.get(), 1, id)) return E_FAIL;
    const int rc = sqlite3_step(s.get());
    if (rc != SQLITE_ROW) {
        LUMO_TRACE(1, "[E] GetStationInfo() station not found (%s)", szStationID);
        return E_FAIL;
    }
    readStationRow(s.get(), *pShortInfo);
    return S_OK;
} catch (...) {
    return platform::com::entryFault("Czo_AddressMgr::GetStationInfo");
}

HRESULT Czo_AddressMgr::DelStationInfo(const STATION_SHORT_INFO* pShortInfo) try {
    if (pShortInfo == nullptr) {
        LUMO_TRACE(1, "[E] DelStationInfo() found NULL pointer of short info struct");
        return E_FAIL;
    }
    if (HRESULT hr = openDatabase(Missing::Fail); FAILED(hr)) return hr;
    const Found found = findStation(*pShortInfo);
    if (found.failed || found.rowid == 0) {
        LUMO_TRACE(1, "[E] DelStationInfo() faild. station not found");
        return E_FAIL;
    }
    platform::Statement s = prepare(m_db.get(), "DELETE FROM StationsInfo WHERE rowid = ?1");
    if (!s || sqlite3_bind_int64(s.get(), 1, found.rowid) != SQLITE_OK || sqlite3_step(s.get()) != SQLITE_DONE) {
        LUMO_TRACE(1, "[E] DelStationInfo() failed (%s)", lastDbError());
        return E_FAIL;
    }
    return S_OK;
} catch (...) {
    return platform::com::entryFault("Czo_AddressMgr::DelStationInfo");
}

// The record filters the stations: its name anywhere in the station's name,
// and its group as the station's whole group name, each when not empty.
HRESULT Czo_AddressMgr::GetEnum_FirstStationInfo(STATION_SHORT_INFO* pShortInfo) try {
    if (pShortInfo == nullptr) return E_FAIL;
    if (m_stationEnumOpen) {
        LUMO_TRACE(1, "[E] Previous enum didnt' finish yet");
        return E_FAIL;
    }
    if (HRESULT hr = openDatabase(Missing::Create); FAILED(hr)) return hr;
    if (HRESULT hr = openEnumConnection(); FAILED(hr)) return hr;
    const std::string name = fieldValue(pShortInfo->StationName);
    const std::string group = fieldValue(pShortInfo->GroupName);
    std::string sql = std::string("SELECT ") + kStationColumns + " FROM StationsInfo";
    if (!name.empty()) sql += " WHERE instr(fold_case(StationName), ?1) > 0";
    if (!group.empty()) sql += (name.empty() ? " WHERE" : " AND") + std::string(" GroupName = ?2") + nameCollation(group);
    sql += " ORDER BY rowid";
    platform::Statement s = prepare(m_enumDb.get(), sql);
    if (!s || (!name.empty() && !bindText(s.get(), 1, ansi_text::FoldCase(name))) ||
        (!group.empty() && !bindText(s.get(), 2, group))) {
        LUMO_TRACE(1, "[E] GetEnum_FirstStationInfo() failed (%s)", sqlite3_errmsg(m_enumDb.get()));
        return E_FAIL;
    }
    m_stationQuery = std::move(s);
    m_stationEnumOpen = true;
    const HRESULT hr = GetEnum_NextStationInfo(pShortInfo);
    // A query that fails at once leaves no enumeration open.
    if (FAILED(hr)) ResetEnum_StationInfo();
    return hr;
} catch (...) {
    return platform::com::entryFault("Czo_AddressMgr::GetEnum_FirstStationInfo");
}

HRESULT Czo_AddressMgr::GetEnum_NextStationInfo(STATION_SHORT_INFO* pShortInfo) try {
    if (pShortInfo == nullptr) return E_FAIL;
    if (!m_stationEnumOpen) {
        LUMO_TRACE(1, "[E] GetEnum_NextStationInfo() no enumeration started");
        return E_FAIL;
    }
    if (!m_stationQuery) return kAddrErrNoMore;
    const int rc = sqlite3_step(m_stationQuery.get());
    if (rc == SQLITE_ROW) {
        readStationRow(m_stationQuery.get(), *pShortInfo);
        return S_OK;
    }
    if (rc != SQLITE_DONE) {
        LUMO_TRACE(1, "[E] GetEnum_NextStationInfo() failed (%s)", sqlite3_errmsg(m_enumDb.get()));
    }
    m_stationQuery.reset();
    return rc == SQLITE_DONE ? kAddrErrNoMore : E_FAIL;
} catch (...) {
    return platform::com::entryFault("Czo_AddressMgr::GetEnum_NextStationInfo");
}

HRESULT Czo_AddressMgr::ResetEnum_StationInfo() {
    m_stationEnumOpen = false;
    m_stationQuery.reset();
    return S_OK;
}

HRESULT Czo_AddressMgr::IsStationInDB(const char* szStationID) try {
    if (szStationID == nullptr || isBlank(szStationID)) return E_FAIL;
    if (HRESULT hr = openDatabase(Missing::Fail); FAILED(hr)) return hr;
    STATION_SHORT_INFO probe{};
    fixed_text::Write(probe.StationID, szStationID);
    const Found found = findStation(probe);
    return !found.failed && found.rowid != 0 ? S_OK : E_FAIL;
} catch (...) {
    return platform::com::entryFault("Czo_AddressMgr::IsStationInDB");
}

bool Czo_AddressMgr::groupExists(const std::string& name, bool& exists) {
    platform::Statement s =
        prepare(m_db.get(), "SELECT 1 FROM Groups WHERE GroupName = ?1" + nameCollation(name) + " LIMIT 1");
    if (!s || !bindText(s.get(), 1, name)) return false;
    const int rc = sqlite3_step(s.get());
    exists = rc == SQLITE_ROW;
    return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

// Group names are kept to what a station record's group field holds, so
// every group can be named in a record's filter.
HRESULT Czo_AddressMgr::SetGroup(const char* szGroup) try {
    if (szGroup == nullptr) {
        LUMO_TRACE(1, "[E] SetGroup() Group name pointer is NULL");
        return E_FAIL;
    }
    const std::string name = nameValue(szGroup, kAddrGroupNameBytes - 1);
    if (name.empty()) {
        LUMO_TRACE(1, "[E] Group name not specified");
        return E_FAIL;
    }
    if (HRESULT hr = openDatabase(Missing::Fail); FAILED(hr)) return hr;
    bool exists = false;
    if (!groupExists(name, exists)) {
        LUMO_TRACE(1, "[E] SetGroup() failed (%s)", lastDbError());
        return E_FAIL;
    }
    if (exists) return S_OK;
    platform::Statement s = prepare(m_db.get(), "INSERT INTO Groups (GroupName) VALUES (?1)");
    if (!s || !bindText(s.get(), 1, name) || sqlite3_step(s.get()) != SQLITE_DONE) {
        LUMO_TRACE(1, "[E] SetGroup() failed (%s)", lastDbError());
        return E_FAIL;
    }
    return S_OK;
} catch (...) {
    return platform::com::entryFault("Czo_AddressMgr::SetGroup");
}

HRESULT Czo_AddressMgr::GetEnum_FirstGroup(char* pGrpName) try {
    if (pGrpName == nullptr) return E_FAIL;
    if (HRESULT hr = openDatabase(Missing::Create); FAILED(hr)) return hr;
    platform::Statement s = prepare(m_db.get(), "SELECT GroupName FROM Groups ORDER BY rowid");
    if (!s) {
        LUMO_TRACE(1, "[E] GetEnum_FirstGroup() failed (%s)", lastDbError());
        return E_FAIL;
    }
    std::vector<std::string> rows;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        std::string name = columnText(s.get(), 0);
        rows.push_back(isBlank(name) ? std::string() : std::move(name));
    }
    if (rc != SQLITE_DONE) {
        LUMO_TRACE(1, "[E] GetEnum_FirstGroup() failed (%s)", lastDbError());
        return E_FAIL;
    }
    m_groupRows = std::move(rows);
    m_groupNext = 0;
    m_groupEnumOpen = true;
    return GetEnum_NextGroup(pGrpName);
} catch (...) {
    return platform::com::entryFault("Czo_AddressMgr::GetEnum_FirstGroup");
}

HRESULT Czo_AddressMgr::GetEnum_NextGroup(char* pGrpName) try {
    if (pGrpName == nullptr) return E_FAIL;
    if (!m_groupEnumOpen) {
        LUMO_TRACE(1, "[E] GetEnum_NextGroup() no enumeration started");
        return E_FAIL;
    }
    if (m_groupNext >= m_groupRows.size()) return kAddrErrNoMore;
    const std::string& name = m_groupRows[m_groupNext++];
    fixed_text::Write(pGrpName, kAddrGroupNameBytes, ansi_text::CutUtf8(name, kAddrGroupNameBytes - 1));
    return S_OK;
} catch (...) {
    return platform::com::entryFault("Czo_AddressMgr::GetEnum_NextGroup");
}

HRESULT Czo_AddressMgr::ResetEnum_Gourps() {
    m_groupEnumOpen = false;
    m_groupRows.clear();
    m_groupNext = 0;
    return S_OK;
}

HRESULT Czo_AddressMgr::DelGroup(const char* szGroupName) try {
    if (szGroupName == nullptr || *szGroupName == '\0') {
        LUMO_TRACE(1, "[E] DelGroup() faild. (No group name)");
        return E_FAIL;
    }
    if (HRESULT hr = openDatabase(Missing::Fail); FAILED(hr)) {
        LUMO_TRACE(1, "[E] DelGroup() faild open DB");
        return hr;
    }
    const std::string name = nameValue(szGroupName, kAddrGroupNameBytes - 1);
    platform::Statement s = prepare(m_db.get(), "DELETE FROM Groups WHERE GroupName = ?1" + nameCollation(name));
    if (!s || !bindText(s.get(), 1, name) || sqlite3_step(s.get()) != SQLITE_DONE) {
        LUMO_TRACE(1, "[E] DelGroup() failed (%s)", lastDbError());
        return E_FAIL;
    }
    if (sqlite3_changes(m_db.get()) == 0) {
        LUMO_TRACE(1, "[E] DelGroup() faild. Group not found (%s)", name.c_str());
        return E_FAIL;
    }
    return S_OK;
} catch (...) {
    return platform::com::entryFault("Czo_AddressMgr::DelGroup");
}
