#pragma once
// Czo_AddressMgr: the address database of the site book (Nordel.zo_AddressMgr).
//
// It keeps the site book's stations and groups in one SQLite file with the
// tables and columns the book has always had (StationsInfo, Groups, the
// adapter, subscriber and extra-information tables), and offers them one
// record at a time. Its texts are UTF-8: a record's 8-bit text (Windows-1252,
// as older callers and an earlier build's book hold them) is converted as it
// comes in, and a database of an earlier build has its texts converted when
// it is opened. Every query binds its values: quotes in a name are data,
// and the wildcards of the name filter are literal. A station row is found by
// its identifier, or by its name when the record has none; a new row always
// gets a fresh UUID, so two stations of one name stay two stations.
//
// An object is used on the thread that created it; several processes may
// share the file (SQLite's own locking). Failures are traced and returned as
// HRESULTs (E_FAIL, kAddrErrOpenDb, kAddrErrNoMore); nothing throws.

#include "nordel/nordel_lib.h"
#include "platform/com/com_object.h"
#include "platform/com/dispatch.h"
#include "platform/sqlite_handles.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

class Czo_AddressMgr
    : public platform::com::ComObject<Czo_AddressMgr, platform::com::DispatchImpl<Czo_AddressMgr, Izo_AddressMgr>> {
public:
    // The database's file name in the address folder, until SetDBFile.
    static constexpr const char* kDefaultFile = "stationsdb.mdb";

    Czo_AddressMgr();
    ~Czo_AddressMgr() override;

    static std::span<const platform::com::DispatchMember<Czo_AddressMgr>> dispatchMembers();

    HRESULT SetDBFile(const char* szDBFile) override;
    HRESULT SetStationInfo(const STATION_SHORT_INFO* pShortInfo) override;
    HRESULT GetStationInfo(const char* szStationID, STATION_SHORT_INFO* pShortInfo) override;
    HRESULT DelStationInfo(const STATION_SHORT_INFO* pShortInfo) override;
    HRESULT GetEnum_FirstStationInfo(STATION_SHORT_INFO* pShortInfo) override;
    HRESULT GetEnum_NextStationInfo(STATION_SHORT_INFO* pShortInfo) override;
    HRESULT ResetEnum_StationInfo() override;
    HRESULT IsStationInDB(const char* szStationID) override;
    HRESULT SetGroup(const char* szGroup) override;
    HRESULT GetEnum_FirstGroup(char* pGrpName) override;
    HRESULT GetEnum_NextGroup(char* pGrpName) override;
    HRESULT ResetEnum_Gourps() override;
    HRESULT DelGroup(const char* szGroupName) override;

private:
    enum class Missing { Create, Fail };
    // Where a station row was looked for.
    struct Found {
        bool failed = false;     // the query itself failed
        std::int64_t rowid = 0;  // 0: no such row
        std::string stationId;   // the row's own identifier
    };

    std::string databasePath() const;
    // Opens the database on first use (an open one is used as it is);
    // S_OK, or kAddrErrOpenDb traced.
    HRESULT openDatabase(Missing missing);
    // The enumeration's connection to the open database's file; S_OK, or
    // kAddrErrOpenDb traced.
    HRESULT openEnumConnection();
    bool createTables();
    bool convertOldTexts();
    void closeDatabase();
    // The station row the record names: by identifier when it has one, else
    // by name (the first of that name).
    Found findStation(const STATION_SHORT_INFO& record);
    bool writeStation(const STATION_SHORT_INFO& record, const Found& found);
    bool groupExists(const std::string& name, bool& exists);
    const char* lastDbError() const;

    std::string m_folder;
    std::string m_file = kDefaultFile;
    platform::Database m_db;

    // The station enumeration reads its rows one at a time through a
    // connection of its own, so it lists the rows of the moment it started
    // whatever this object writes meanwhile. The query is dropped at the end
    // of its rows, which ends its read of the file.
    platform::Database m_enumDb;
    platform::Statement m_stationQuery;
    bool m_stationEnumOpen = false;

    bool m_groupEnumOpen = false;
    std::vector<std::string> m_groupRows;
    std::size_t m_groupNext = 0;
};
