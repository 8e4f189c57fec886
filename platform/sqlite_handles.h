#pragma once
// Owners of SQLite's handles, the one wrapper of each that every user of the
// database library shares (the registry store, the address database).

#include <sqlite3.h>

#include <memory>

namespace platform {

struct DbClose {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Database = std::unique_ptr<sqlite3, DbClose>;

struct StmtFree {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StmtFree>;

}  // namespace platform
