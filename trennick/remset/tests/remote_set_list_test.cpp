/*
 * Tests of CRemoteSetList, run against a host stub: each test builds a list from a settings
 * record, reads a list back into a record, or writes and reads the list file, and then checks the
 * bytes or the record. filledRecord puts a distinct value in every member the list carries, and
 * carried says which of those members a round trip keeps. build sizes and creates a list,
 * eachRecord walks a list by the length in each 8-byte header, and record makes one hand-built
 * record for the parse tests. The last tests run the file write in a child process under a file
 * size limit, to show that a failed save leaves the earlier file as it was.
 */
#include "trennick/remset/remote_set_list.h"

#include "platform/folders.h"
#include "platform/testing/child_process.h"
#include "platform/testing/file_size_limit.h"
#include "platform/time_convert.h"
#include "tavicore/record_convert.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace trennick;

namespace {

// A host with a site version, a details text and this station's protocols.
struct TestHost : RemoteSetListHost {
    // The default is a current site. Tests set "Velmoor 2.81" for a site whose alarm polarity and
    // dial-to-success flag go the other way on the wire.
    std::string version = "Velmoor 3.0";
    std::string details = "gate house";
    // Keeps the last text passed to writeSiteDetails. Building the filled record leaves "gate
    // house" here.
    std::string written;
    // Event ids the list logged, in order. A build with the manual time-sync option logs 42 once;
    // a build with the "none" option logs nothing.
    std::vector<short> logged;
    std::vector<std::string> protocols;  // entered into every adapter
    std::string siteVersionText() override { return version; }
    bool readSiteDetails(std::string& d) override {
        d = details;
        return true;
    }
    bool writeSiteDetails(const std::string& d) override {
        written = d;
        return true;
    }
    void logEntry(short id) override { logged.push_back(id); }
    // Slot i of every adapter's serial outputs gets protocols[i], port id i + 1 and serial type 10
    // + i. So the protocol count must not exceed the number of serial-out slots.
    void addRemoteProtocols(tagRemSettings& r) override {
        for (auto& a : r.Adapter) {
            for (std::size_t i = 0; i < protocols.size(); ++i) {
                tagRemSetSerialout& entry = a.SerialOutSetting[i];
                // At most 29 characters of the name are copied.
                std::strncpy(entry.szProtocolName, protocols[i].c_str(), 29);
                entry.wPortID = WORD(i + 1);
                entry.wPortStyle = 2;
                entry.dwBaudRate = 19200;
                entry.wParityBit = 1;
                entry.wDataBits = 7;
                entry.wStopBits = 2;
                entry.wSerialType = WORD(10 + i);
                entry.eUseStatus = USE_STATUS_REMOTE_USE;
            }
        }
    }
};

// Zeroes the whole field first and copies at most size - 1 characters, so the text is always
// terminated and the rest of the field is zero. The byte-wise record comparisons rely on that
// padding.
void put(char* field, std::size_t size, const std::string& text) {
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

// Every adapter slot up to kMaxAdapters gets the same camera and relay counts, even slots past
// adaptersNumber, so only adaptersNumber limits the adapters built.
tagHWProfile shape(int adapters, int cameras, int relays) {
    tagHWProfile p{};
    p.adaptersNumber = WORD(adapters);
    for (int a = 0; a < kMaxAdapters; ++a) {
        p.adapters[a].camerasNumber = WORD(cameras);
        p.adapters[a].relaysNumber = WORD(relays);
    }
    return p;
}

// A record with a distinct value in every member the list carries.
std::unique_ptr<tagRemSettings> filledRecord() {
    // make_unique value-initialises the record, so every member not set below is zero.
    auto r = std::make_unique<tagRemSettings>();
    for (int n = 0; n < RS_MAX_ADAPTERS; ++n) {
        tagRemSetAdapter& a = r->Adapter[n];
        put(a.szName, sizeof a.szName, "Card " + std::to_string(n));
        for (int i = 0; i < 8; ++i) {
            put(a.Camera[i].szName, 30, "Camera " + std::to_string(n * 8 + i));
            a.Relay[i].bType = BYTE(i + 1);
            a.Relay[i].bState = BYTE(i & 1);
            a.Relay[i].bPolarity = BYTE((i + 1) & 1);
            a.Relay[i].dwTimeOut = 100000u + DWORD(i);
            put(a.Relay[i].szName, 30, "Relay " + std::to_string(i));
            a.Alarm[i].bPolarity = BYTE(i & 1);
            a.Alarm[i].bEnable = 1;
            put(a.Alarm[i].szName, 30, "Alarm " + std::to_string(i));
            a.Alarm[i].dwEntryDelay = 70000u + DWORD(i);
            a.Alarm[i].bPanicButton = i == 2;
            a.RecPreAlarm[i] = {DWORD(i + 1), DWORD(i + 2)};
            a.RecPostAlarm[i] = {100000u + DWORD(i), 200000u + DWORD(i), 300000u + DWORD(i)};
            // The high bit, the adapter number and the entry index make each of entries 0..7
            // distinct across adapters.
            a.RelayMatrix[i].dwRelaysState = DWORD(0x80000000u | (n << 8) | i);
        }
        // Entries 16..20 are the only other matrix entries the list carries. With entries 0..7, 4
        // adapters give 4 × (8 + 5) = 52 matrix records.
        for (int e = 16; e <= 20; ++e) a.RelayMatrix[e].dwRelaysState = DWORD(e * 7 + n);
        a.VideoIn = {0, 3, 2, 140, 60, 10, 90};
        a.VideoOut = {2, 1};
        a.AudioIn.bInputVol = 40;
        a.AudioIn.bBass = 5;
        a.AudioIn.bTreble = 6;
        a.AudioIn.bDisable = 1;
        a.AudioOut.bDisable = 1;
        a.StillsFormat = {2, 85, 3};
        a.RecCameras = {0x85, 1, 777};
        tagRemSetRecDialOnAlarm& d = a.RecDialOnAlarm;
        d.dwEntrytDelay = 12;
        d.dwExitDelay = 34;
        // 200 digits, longer than the short form's 29: the old-site test shows the short form
        // cutting such a number to 29 characters.
        put(d.szPhoneList[0], 256, std::string(200, '5'));
        put(d.szPhoneList[3], 256, "0044 1632 960000");
        d.bTriesForThisNum[0] = 1;
        d.bTriesForThisNum[3] = 4;
        d.dwDialToSuccess = 0;
        d.UnattendedTimeOut = 99;
        d.dwDoaCameras = 0x81;
    }
    // Set on adapter 0 only. After a round trip the other adapters are expected to read 0 here.
    r->Adapter[0].RecDialOnAlarm.dwDialOnNoVideo = 0x42;
    // Users 0, 5 and 11 give the three authentication records the first test counts.
    for (int u : {0, 5, 11}) {
        put(r->AutenticationInfo[u].szUserName, 90, "user" + std::to_string(u));
        put(r->AutenticationInfo[u].szPassword, 90, std::string(89, 'p'));
        r->AutenticationInfo[u].bUserLevel = BYTE(u);
        r->AutenticationInfo[u].UserNameOperation = 2;
    }
    put(r->SiteInfo.szSiteName, 30, "North gate");
    r->SiteInfo.eTimeSyncOption = TIME_SYNC_OPTION_MANUAL;
    CStructConvertor().Time_tToSysTime(1700000000, &r->SiteInfo.tSysTime);
    put(r->SiteInfo.sSiteDetails, 256, "gate house");
    r->RemoteControl = {{1, 2, 3, 4}, {9, 8, 7, 6}, 0x5};
    r->ModemParam.wRingsToAnswer = 5;
    r->ControlPanel = {1, 1};
    // Tasks 0, 17 and 999 are active and give three scheduler records.
    for (int k : {0, 17, 999}) r->Scheduler.SchedTask[k] = {WORD(k), 2, 3, 4, 5, CONFIG_STATUS_ACTIVE};
    return r;
}

// What a list round trip gives back of `r`: the members the list carries, the
// others as a parse leaves them.
std::unique_ptr<tagRemSettings> carried(const tagRemSettings& r, const tagRemSettings& parsed) {
    // Starts from a full copy of the record and clears only what the list does not bring back.
    auto e = std::make_unique<tagRemSettings>(r);
    for (auto& a : e->Adapter) {
        a.VideoIn.wSelectedInput = 0;
        a.AudioIn.bInputType = a.AudioIn.bAgc = a.AudioIn.bSignalLevel = 0;
        a.AudioIn.dwSelectedInput = 0;
        a.AudioOut.dwSelectedOutput = 0;
        a.AudioOut.bOutPutVol = 0;
        for (auto& alarm : a.Alarm) alarm.dwExitDelay = 0;
        for (int m = 0; m < RS_MAX_RELAY_MATRIX; ++m) {
            a.RelayMatrix[m].wRelayMatrixIdx = 0;
            // Entries 8..15 and those past 20 are not built, so they come back zero; entries 0..7
            // and 16..20 survive.
            if ((m >= 8 && m < 16) || m > 20) a.RelayMatrix[m].dwRelaysState = 0;
        }
        std::memset(a.AlarmsRecording, 0, sizeof a.AlarmsRecording);
        std::memset(a.SerialOutSetting, 0, sizeof a.SerialOutSetting);
    }
    // The time-sync option is the operator's choice and is not on the wire, so a parse leaves it
    // at none.
    e->SiteInfo.eTimeSyncOption = TIME_SYNC_OPTION_NONE;
    // A parse stamps its own download time, so the expected record takes the parsed value.
    e->SiteInfo.sTimeLastDownloadTime = parsed.SiteInfo.sTimeLastDownloadTime;
    return e;
}

std::vector<BYTE> build(CRemoteSetList& list, const tagHWProfile& p, tagRemSettings& r) {
    // 64 spare bytes mean a CreateList that wrote more than GetListSize reported would show as a
    // size mismatch rather than run past the buffer.
    std::vector<BYTE> bytes(list.GetListSize(p, r) + 64);
    // Trims to the bytes CreateList says it used.
    bytes.resize(list.CreateList(p, r, bytes.data(), DWORD(bytes.size())));
    return bytes;
}

template <class F>
void eachRecord(const std::vector<BYTE>& list, F f) {
    // Stops when fewer than 8 bytes (one header) remain. Each step advances by the header's wSize.
    for (std::size_t at = 0; at + 8 <= list.size();) {
        SetListHeader h;
        std::memcpy(&h, list.data() + at, 8);
        f(h, list.data() + at);
        at += h.wSize;
    }
}

std::vector<BYTE> record(WORD kind, WORD adapter, WORD index, std::vector<BYTE> payload) {
    // The length field counts the 8-byte header plus the payload, e.g. a 32-byte alarm payload
    // gives 40.
    SetListHeader h{WORD(8 + payload.size()), kind, adapter, index};
    std::vector<BYTE> out(8);
    std::memcpy(out.data(), &h, 8);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

TEST(RemoteSetList, EveryBuiltKindRoundTripsThroughAList) {
    TestHost host;
    CRemoteSetList list(host);
    auto r = filledRecord();
    const tagHWProfile p = shape(4, 8, 8);
    const std::vector<BYTE> bytes = build(list, p, *r);
    ASSERT_EQ(bytes.size(), list.GetListSize(p, *r));
    // Indexed by kind id, so slot 0 is unused.
    std::vector<int> kinds(kSettingsKinds + 1);
    eachRecord(bytes, [&](const SetListHeader& h, const BYTE*) {
        // Every built record has exactly its kind's length.
        ASSERT_EQ(h.wSize, SettingsRecordLength(h.wSettingsID));
        ++kinds[h.wSettingsID];
    });
    // Kinds 10, 18, 23 and 26 are never built.
    for (WORD kind : {10, 18, 23, 26}) EXPECT_EQ(kinds[kind], 0) << kind;  // never built
    EXPECT_EQ(kinds[ID_SETTINGS_AUTENTICATION_INFO], 3);
    EXPECT_EQ(kinds[ID_SETTINGS_SCHEDULER_TASK], 3);
    // Four adapters with 13 matrix records each.
    EXPECT_EQ(kinds[ID_SETTINGS_RELAY_MATRIX], 4 * (8 + 5));
    EXPECT_EQ(host.written, "gate house");
    EXPECT_EQ(host.logged, std::vector<short>{42});  // the site's clock is set from here

    // A zeroed record, so members the list does not carry stay zero and compare equal with
    // carried().
    auto back = std::make_unique<tagRemSettings>();
    ASSERT_TRUE(list.DispatchList(bytes.data(), DWORD(bytes.size()), *back));
    auto expected = carried(*r, *back);
    for (int n = 0; n < RS_MAX_ADAPTERS; ++n) {
        SCOPED_TRACE(n);
        if (n > 0) {  // adapter 0's only
            EXPECT_EQ(+back->Adapter[n].RecDialOnAlarm.dwDialOnNoVideo, 0u);
        }
        // Takes the parsed value, so the adapter comparison below ignores this member; its rule is
        // checked just above.
        expected->Adapter[n].RecDialOnAlarm.dwDialOnNoVideo = back->Adapter[n].RecDialOnAlarm.dwDialOnNoVideo;
        EXPECT_EQ(std::memcmp(&back->Adapter[n], &expected->Adapter[n], sizeof(tagRemSetAdapter)), 0);
    }
    // Then compares the whole record, which covers the members outside the adapters.
    EXPECT_EQ(std::memcmp(back.get(), expected.get(), sizeof(tagRemSettings)), 0);
}

// A list the station built, read back into a record and built again, gives
// the same bytes: every field of every kind the station builds goes out and
// comes back unchanged, for current sites and for those whose alarm inputs
// read the other way.
TEST(RemoteSetList, BuiltListsComeBackByteForByteThroughTheRecord) {
    // Both a current site and an old one: on the old one, the inverting of polarity and
    // dial-to-success must undo itself across build and parse.
    for (const char* version : {"Velmoor 3.0", "Velmoor 2.81"}) {
        SCOPED_TRACE(version);
        TestHost host;
        host.version = version;
        // Three protocols, so every adapter's slots 0..2 hold a protocol entry.
        host.protocols = {"None", "Pelco-D", "Kalatel"};
        CRemoteSetList list(host);
        auto r = filledRecord();
        host.addRemoteProtocols(*r);
        for (int n = 0; n < RS_MAX_ADAPTERS; ++n) {
            // A different active serial output on each adapter, with dial-to-success alternating,
            // so both values of the flag cross the wire.
            r->Adapter[n].SerialOutSetting[n % 3].eConfigStatus = CONFIG_STATUS_ACTIVE;
            r->Adapter[n].RecDialOnAlarm.dwDialToSuccess = DWORD(n & 1);
        }
        const tagHWProfile p = shape(4, 8, 8);
        const std::vector<BYTE> bytes = build(list, p, *r);

        std::vector<bool> built(kSettingsKinds + 1);
        eachRecord(bytes, [&](const SetListHeader& h, const BYTE*) { built[h.wSettingsID] = true; });
        for (WORD kind = 1; kind <= kSettingsKinds; ++kind) {
            // These four kinds are only read, never built; every other kind is expected in the
            // list.
            const bool parsedOnly = kind == ID_SETTINGS_COMM || kind == ID_SETTINGS_ALARM_RECORDING ||
                                    kind == ID_SETTINGS_SERIAL_OUT || kind == ID_SETTINGS_RESERVED_26;
            EXPECT_EQ(built[kind], !parsedOnly) << kind;
        }

        auto back = std::make_unique<tagRemSettings>();
        ASSERT_TRUE(list.DispatchList(bytes.data(), DWORD(bytes.size()), *back));
        back->SiteInfo.eTimeSyncOption = r->SiteInfo.eTimeSyncOption;  // the operator's choice, not on the wire
        // Rebuilding from the parsed record must give the same bytes again.
        EXPECT_EQ(build(list, p, *back), bytes);
    }
}

TEST(RemoteSetList, SizeMatchesTheBuildAndCountsAreCappedAtTheTables) {
    TestHost host;
    CRemoteSetList list(host);
    auto r = std::make_unique<tagRemSettings>();
    r->AutenticationInfo[1].UserNameOperation = 1;
    r->AutenticationInfo[7].UserNameOperation = 3;
    for (int k : {4, 9, 500}) r->Scheduler.SchedTask[k].eConfigStatus = CONFIG_STATUS_ACTIVE;
    const tagHWProfile p = shape(1, 4, 4);
    std::vector<BYTE> bytes = build(list, p, *r);
    // One adapter with 4 cameras and 4 relays, users 1 and 7, and three active tasks come to 2872
    // bytes.
    EXPECT_EQ(bytes.size(), 2872u);
    EXPECT_EQ(list.GetListSize(p, *r), 2872u);
    SetListHeader last;
    // The last record starts 15 bytes before the end: a scheduler task record is its 8-byte header
    // plus 7 bytes.
    std::memcpy(&last, bytes.data() + bytes.size() - 15, 8);
    EXPECT_EQ(last.wSettingsID, ID_SETTINGS_SCHEDULER_TASK);
    EXPECT_EQ(last.wIndex, 500);

    // A site that claims more adapters, cameras and relays than the record
    // holds gets a list of what the record holds.
    const tagHWProfile big = shape(6, 16, 16);
    bytes = build(list, big, *r);
    // A profile of 6 adapters with 16 cameras and 16 relays is capped to 4 adapters with 8 each.
    EXPECT_EQ(bytes.size(), list.GetListSize(shape(4, 8, 8), *r));
    eachRecord(bytes, [&](const SetListHeader& h, const BYTE*) {
        EXPECT_LT(h.wAdIdx, RS_MAX_ADAPTERS);
        if (h.wSettingsID == ID_SETTINGS_CAMERA || h.wSettingsID == ID_SETTINGS_RELAY) {
            EXPECT_LT(h.wIndex, 8);
        }
    });

    // A buffer too small for the whole list takes the records that fit, and
    // smaller ones after a record that did not.
    std::vector<BYTE> small(100);
    const DWORD used = list.CreateList(p, *r, small.data(), DWORD(small.size()));
    // 38 + 40 + 16 = 94 bytes fit in 100. The 6 bytes left are fewer than a header, so nothing
    // more goes in.
    EXPECT_EQ(used, 38u + 40u + 16u);  // the adapter, one camera, the video input
}

TEST(RemoteSetList, ShortFormsAndOldSitesFollowTheirRules) {
    TestHost host;
    host.version = "Velmoor 2.81";
    CRemoteSetList list(host);
    auto r = std::make_unique<tagRemSettings>();
    r->Adapter[0].Alarm[0].bPolarity = 0;
    r->Adapter[0].RecDialOnAlarm.dwDialToSuccess = 0;
    put(r->Adapter[0].RecDialOnAlarm.szPhoneList[0], 256, std::string(40, '7'));
    const std::vector<BYTE> bytes = build(list, shape(1, 1, 0), *r);
    eachRecord(bytes, [&](const SetListHeader& h, const BYTE* at) {
        if (h.wSettingsID == ID_SETTINGS_ALARM || h.wSettingsID == ID_SETTINGS_ALARM2) {
            // The record holds polarity 0, but this old site is sent 1.
            EXPECT_EQ(at[8], 1);
        }
        if (h.wSettingsID == ID_SETTINGS_RECORDING_DIAL_ON_ALARM) {
            // The short dial-on-alarm form carries the flag inverted, and its phone number is cut
            // to 29 of the 40 digits.
            EXPECT_EQ(at[140], 1);  // dial-to-success inverted
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(at + 16)), std::string(29, '7'));
        }
        if (h.wSettingsID == ID_SETTINGS_RECORDING_DIAL_ON_ALARM2) {
            DWORD flag;
            // The long form keeps the stored 0 and the full 40 digits.
            std::memcpy(&flag, at + 1044, 4);
            EXPECT_EQ(flag, 0u);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(at + 16)), std::string(40, '7'));
        }
    });
    // A received 1 is stored as 0 for such a site.
    auto back = std::make_unique<tagRemSettings>();
    const auto alarm = record(ID_SETTINGS_ALARM, 0, 0, std::vector<BYTE>(32, 0));
    std::vector<BYTE> in = alarm;
    in[8] = 1;
    // Polarity 1 arrives from the old site and is expected back as 0.
    ASSERT_TRUE(list.DispatchList(in.data(), DWORD(in.size()), *back));
    EXPECT_EQ(+back->Adapter[0].Alarm[0].bPolarity, 0);
}

TEST(RemoteSetList, KeptClockAddsTheTimeSinceTheDownload) {
    TestHost host;
    CRemoteSetList list(host);
    // Whole dates count; settings that were never downloaded (a profile, the
    // editor's defaults) have no time passed to add.
    struct Case {
        const char* what;
        SYSTEMTIME last, now;
        LONG seconds;
    };
    const Case cases[] = {
        {"the same day", {2026, 3, 0, 1, 10, 0, 0, 0}, {2026, 3, 0, 1, 10, 1, 30, 0}, 90},
        {"over midnight", {2026, 3, 0, 1, 23, 59, 0, 0}, {2026, 3, 1, 2, 0, 1, 0, 0}, 120},
        {"over the year's end", {2025, 12, 3, 31, 23, 0, 0, 0}, {2026, 1, 4, 1, 1, 0, 0, 0}, 7200},
        {"three days on", {2026, 2, 6, 28, 8, 0, 0, 0}, {2026, 3, 2, 3, 8, 0, 5, 0}, 3 * 86400 + 5},
        {"never downloaded", {}, {2026, 3, 0, 1, 14, 0, 0, 0}, 0},
    };
    // Whole days count across midnight, month ends and the year's end, e.g. 23:00 on the last day
    // of the year to 01:00 the next day is 7200 s. An all-zero last-download time gives 0.
    for (const Case& c : cases) EXPECT_EQ(list.UpdateTimeDiff(c.last, c.now), c.seconds) << c.what;

    auto r = std::make_unique<tagRemSettings>();
    CStructConvertor().Time_tToSysTime(1000000, &r->SiteInfo.tSysTime);
    r->SiteInfo.eTimeSyncOption = TIME_SYNC_OPTION_NONE;
    // Downloaded just now, so almost no time passed is added to the stored clock.
    r->SiteInfo.sTimeLastDownloadTime = platform::currentLocalTime();
    const std::vector<BYTE> bytes = build(list, shape(0, 0, 0), *r);
    bool seen = false;
    eachRecord(bytes, [&](const SetListHeader& h, const BYTE* at) {
        if (h.wSettingsID != ID_SETTINGS_SITE_INFO) return;
        DWORD t;
        // The site-info record carries the clock as a 4-byte value at offset 10. Here it must come
        // out at 1000000 plus at most 5 elapsed seconds.
        std::memcpy(&t, at + 10, 4);
        EXPECT_GE(t, 1000000u);
        EXPECT_LE(t, 1000005u);
        seen = true;
    });
    EXPECT_TRUE(seen);
    // With the "none" option, nothing is logged.
    EXPECT_TRUE(host.logged.empty());
    // An unknown option sends no time.
    r->SiteInfo.eTimeSyncOption = Time_Sync_Option_Enum(7);
    eachRecord(build(list, shape(0, 0, 0), *r), [&](const SetListHeader& h, const BYTE* at) {
        if (h.wSettingsID == ID_SETTINGS_SITE_INFO) {
            // With option 7, the clock bytes are all zero.
            EXPECT_EQ(at[10] | at[11] | at[12] | at[13], 0);
        }
    });
}

TEST(RemoteSetList, ParsedOnlyKindsAndIndexLimits) {
    TestHost host;
    host.protocols = {"None", "Pelco-D"};
    CRemoteSetList list(host);
    std::vector<BYTE> in;
    auto add = [&](const std::vector<BYTE>& rec) { in.insert(in.end(), rec.begin(), rec.end()); };
    std::vector<BYTE> comm(34, 0);
    comm[0] = 3;
    std::memcpy(comm.data() + 4, "ISDN line", 9);
    // Index 49 is the last of the 50 communication devices and is stored.
    add(record(ID_SETTINGS_COMM, 0, 49, comm));
    add(record(ID_SETTINGS_COMM, 0, 50, comm));  // past the 50 devices: ignored
    add(record(ID_SETTINGS_ALARM_RECORDING, 1, 7, {0x85, 0, 0, 0}));
    // Index 8 is past the eighth alarm and is dropped.
    add(record(ID_SETTINGS_ALARM_RECORDING, 1, 8, {0xFF, 0, 0, 0}));  // no ninth alarm
    add(record(ID_SETTINGS_CAMERA, 4, 0, std::vector<BYTE>(32, 'x')));  // no fifth adapter
    // Task 1000 is past MAX_NUMBER_OF_TASKS and is not stored: every task is expected to stay
    // inactive.
    add(record(ID_SETTINGS_SCHEDULER_TASK, 0, 1000, {1, 0, 1, 1, 1, 1, 1}));
    std::vector<BYTE> serial(52, 0);
    // The name sits at offset 18 of the payload. "PELCO-D" differs only in case from the host's
    // "Pelco-D" at slot 1.
    std::memcpy(serial.data() + 18, "PELCO-D", 7);
    serial[2] = 1;  // command word 1: nothing changes
    // With command word 1 this record leaves adapter 2's slots inactive.
    add(record(ID_SETTINGS_SERIAL_OUT, 2, 0, serial));
    serial[2] = 0;
    // The used-serial-out record marks adapter 3's slot 1 active and leaves slot 0 inactive.
    add(record(ID_SETTINGS_USED_SERIAL_OUT, 3, 0, serial));
    // Kind 26 is accepted on reading even though it is never built.
    add(record(ID_SETTINGS_RESERVED_26, 0, 0, {9, 9}));
    add(record(40, 0, 0, {1, 2, 3}));  // a kind this station does not know: skipped
    // A name that fills its field arrives terminated.
    add(record(ID_SETTINGS_ADAPTER, 2, 0, std::vector<BYTE>(30, 'A')));

    auto r = std::make_unique<tagRemSettings>();
    ASSERT_TRUE(list.DispatchList(in.data(), DWORD(in.size()), *r));
    EXPECT_STREQ(r->CommDevice[49].szName, "ISDN line");
    EXPECT_EQ(+r->CommDevice[49].wCommType, 3);
    EXPECT_EQ(+r->Adapter[1].AlarmsRecording[7].dwRecordingCameras, 0x85u);
    EXPECT_EQ(std::string(r->Adapter[2].szName), std::string(29, 'A'));
    EXPECT_EQ(+r->Adapter[2].SerialOutSetting[1].eConfigStatus, 0);
    EXPECT_EQ(+r->Adapter[3].SerialOutSetting[1].eConfigStatus, 1);
    EXPECT_EQ(+r->Adapter[3].SerialOutSetting[0].eConfigStatus, 0);
    for (int k = 0; k < MAX_NUMBER_OF_TASKS; ++k) EXPECT_EQ(+r->Scheduler.SchedTask[k].eConfigStatus, 0) << k;
}

TEST(RemoteSetList, DamagedOrEmptyListsAreRefusedWhole) {
    TestHost host;
    CRemoteSetList list(host);
    auto good = filledRecord();
    // The first built record is the 38-byte adapter record, so the second record's length field
    // sits at bytes 38 and 39.
    const std::vector<BYTE> bytes = build(list, shape(1, 2, 2), *good);
    std::vector<BYTE> zeroSize = bytes;
    zeroSize[38] = zeroSize[39] = 0;  // the second record's length
    // One byte short, so the last record runs past the end.
    std::vector<BYTE> pastTheEnd(bytes.begin(), bytes.end() - 1);
    std::vector<BYTE> shortHeader = bytes;
    // Three trailing bytes are fewer than a header.
    shortHeader.insert(shortHeader.end(), {20, 0, 1});
    const std::vector<BYTE> garbage(300, 0xA5);
    // A list of only an unknown kind holds no settings.
    const std::vector<BYTE> onlyUnknown = record(40, 0, 0, {1, 2});
    struct Case {
        const char* name;
        const std::vector<BYTE>* list;
    } cases[] = {{"zero size", &zeroSize},     {"past the end", &pastTheEnd},
                 {"short header", &shortHeader}, {"garbage", &garbage},        {"only unknown", &onlyUnknown}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = filledRecord();
        ASSERT_FALSE(list.DispatchList(c.list->data(), DWORD(c.list->size()), *r));
        // A refused list leaves the target record exactly as it was, with no partial update.
        EXPECT_EQ(std::memcmp(r.get(), good.get(), sizeof(tagRemSettings)), 0);
    }
    auto r = filledRecord();
    // A zero length and a null buffer are refused as well.
    EXPECT_FALSE(list.DispatchList(bytes.data(), 0, *r));
    EXPECT_FALSE(list.DispatchList(nullptr, 10, *r));
}

// A record whose length is not its kind's (a site's newer firmware may
// lengthen one kind) is skipped and the rest of the list is taken, as if the
// record were not there.
TEST(RemoteSetList, RecordsOfAnotherLengthAreSkippedAndTheRestTaken) {
    TestHost host;
    CRemoteSetList list(host);
    auto r = filledRecord();
    const std::vector<BYTE> bytes = build(list, shape(1, 2, 2), *r);
    std::vector<BYTE> longerCameras, withoutCameras;
    int cameras = 0;
    eachRecord(bytes, [&](const SetListHeader& h, const BYTE* at) {
        std::vector<BYTE> one(at, at + h.wSize);
        if (h.wSettingsID == ID_SETTINGS_CAMERA) {
            ++cameras;
            // Four extra bytes, with the header's length (its first word) rewritten to match.
            one.insert(one.end(), 4, 0xEE);
            const WORD longer = WORD(one.size());
            std::memcpy(one.data(), &longer, sizeof longer);
            longerCameras.insert(longerCameras.end(), one.begin(), one.end());
            return;
        }
        longerCameras.insert(longerCameras.end(), one.begin(), one.end());
        withoutCameras.insert(withoutCameras.end(), one.begin(), one.end());
    });
    ASSERT_EQ(cameras, 2);
    auto expected = std::make_unique<tagRemSettings>();
    ASSERT_TRUE(list.DispatchList(withoutCameras.data(), DWORD(withoutCameras.size()), *expected));
    auto back = std::make_unique<tagRemSettings>();
    ASSERT_TRUE(list.DispatchList(longerCameras.data(), DWORD(longerCameras.size()), *back));
    // Both camera records were skipped, so the camera name stays empty.
    EXPECT_EQ(std::string(back->Adapter[0].Camera[0].szName), "");
    EXPECT_EQ(std::string(back->SiteInfo.szSiteName), "North gate");
    // Each parse stamps its own download time, so that one member is aligned before comparing.
    back->SiteInfo.sTimeLastDownloadTime = expected->SiteInfo.sTimeLastDownloadTime;
    EXPECT_EQ(std::memcmp(back.get(), expected.get(), sizeof(tagRemSettings)), 0);
    // A list of nothing but records of other lengths holds no settings.
    std::vector<BYTE> onlyLonger;
    eachRecord(longerCameras, [&](const SetListHeader& h, const BYTE* at) {
        if (h.wSettingsID == ID_SETTINGS_CAMERA) onlyLonger.insert(onlyLonger.end(), at, at + h.wSize);
    });
    // Only skipped records means no settings, so the list is refused.
    EXPECT_FALSE(list.DispatchList(onlyLonger.data(), DWORD(onlyLonger.size()), *back));
}

TEST(RemoteSetList, ListFileIsWrittenAndReadWhole) {
    const std::string path = (platform::homeFolder() / "SetList.Bin").string();
    const std::vector<BYTE> bytes = {1, 2, 3, 4, 5};
    // The file helpers return 1 on success and 0 on failure.
    ASSERT_EQ(CRemoteSetList::CreateSetFile(bytes.data(), DWORD(bytes.size()), path), 1);
    DWORD size = 0;
    ASSERT_EQ(CRemoteSetList::GetSetListFileSize(path, size), 1);
    EXPECT_EQ(size, 5u);
    std::vector<BYTE> back(size);
    ASSERT_EQ(CRemoteSetList::ReadSetFile(back.data(), size, path), 1);
    EXPECT_EQ(back, bytes);
    // A missing file gives 0.
    EXPECT_EQ(CRemoteSetList::GetSetListFileSize(path + ".missing", size), 0);
    // A folder that does not exist makes the write fail with 0.
    EXPECT_EQ(CRemoteSetList::CreateSetFile(bytes.data(), 5, (platform::homeFolder() / "no" / "x").string()), 0);
}

// A list of `bytes` bytes that says which save it came from.
std::vector<BYTE> numberedList(std::size_t bytes, BYTE save) {
    std::vector<BYTE> list(bytes);
    // Byte i is i × 7 + save (wrapping at 256), so lists from two saves differ at every byte.
    for (std::size_t i = 0; i < bytes; ++i) list[i] = BYTE(i * 7 + save);
    return list;
}

// Writes a list of args[1] bytes to the file args[0] under a file size limit
// of args[2] bytes; the exit code is what the write returned.
VELMOOR_TEST_CHILD(setListUnderLimit) {
    // Exit code 9 means the limit could not be set, which keeps it apart from the write's 0 or 1.
    if (!velmoor::testing::limitFileSize(std::stoul(args.at(2)))) return 9;
    const std::vector<BYTE> list = numberedList(std::stoul(args.at(1)), 2);
    return CRemoteSetList::CreateSetFile(list.data(), DWORD(list.size()), args.at(0));
}

// A list the disk cannot take (a real file size limit in a child, met as a
// full disk is) is told as a failure, and the list saved before stays whole:
// the file is never cut to the part that fitted.
TEST(RemoteSetList, AListTheDiskCannotTakeLeavesTheOldOneWhole) {
    // Folder and file names outside ASCII check that the path reaches the file system intact.
    const std::filesystem::path folder = platform::homeFolder() / "Einstellungen Grüße ü";
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "SetList Ärger.Bin").string();
    const std::vector<BYTE> old = numberedList(3000, 1);
    ASSERT_EQ(CRemoteSetList::CreateSetFile(old.data(), DWORD(old.size()), path), 1);
    // A 20000-byte save under an 8192-byte limit cannot be written, and the child's exit code must
    // report that as 0.
    auto child = velmoor::testing::ChildProcess::start("setListUnderLimit", {path, "20000", "8192"});
    EXPECT_EQ(child.wait(std::chrono::seconds(60)), 0) << "the save was not told as failed";
    std::ifstream in(path, std::ios::binary);
    const std::vector<BYTE> kept{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The 3000-byte list saved before is still there byte for byte.
    EXPECT_EQ(kept, old);
    // One entry only: the failed save leaves no other file in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
    // Within the limit the same save takes.
    auto within = velmoor::testing::ChildProcess::start("setListUnderLimit", {path, "8000", "8192"});
    EXPECT_EQ(within.wait(std::chrono::seconds(60)), 1);
    // 8000 bytes fit within 8192, so this save writes the whole list.
    EXPECT_EQ(std::filesystem::file_size(path), 8000u);
}

}  // namespace
