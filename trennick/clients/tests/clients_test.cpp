#include "trennick/clients/testing/fake_ptz_box.h"
#include "trennick/clients/zo_ptz_ui.h"
#include "trennick/clients/zo_serial_client.h"
#include "trennick/clients/zo_tiltwork.h"

#include "common/kc_reg.h"
#include "platform/com/com_object.h"
#include "platform/message_window.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace trennick;
using platform::com::ComObject;
using platform::com::ComPtr;

// Stores the PtzEnabled switch that the tiltwork tests set before building each client; a bool
// argument becomes DWORD 0 or 1.
void setPtzEnabled(DWORD on) {
    CKcReg reg("Quennel", "Velmoor", "1.000.0", "Ptz");
    reg.SetDword(nullptr, "PtzEnabled", &on);
}

// An engine with `count` protocols "P0".."Pn"; the ones in `broken` have no
// readable baud rate.
class FakeTiltwork : public ComObject<FakeTiltwork, Izo_Tiltwork> {
public:
    // failFirst makes enumeration fail at its first call; broken holds protocol indexes whose baud
    // rate cannot be read.
    FakeTiltwork(int count, std::vector<int> broken, bool failFirst = false)
        : m_count(count), m_broken(std::move(broken)), m_failFirst(failFirst) {}

    // Resets the cursor so every enumeration starts at index 0; a failing first call returns the
    // same code that ends enumeration in GetNextEnumPtz, so the client cannot tell the two apart.
    HRESULT GetFirstEnumPtz(BSTR* name) override {
        if (m_failFirst) return hresult(0x80040016);
        m_next = 0;
        return GetNextEnumPtz(name);
    }
    // Names are "Protocol" plus the index, e.g. Protocol0 through Protocol4 for a count of 5; the
    // post-increment moves the cursor on.
    HRESULT GetNextEnumPtz(BSTR* name) override {
        if (m_next >= m_count) return hresult(0x80040016);
        *name = SysAllocString(("Protocol" + std::to_string(m_next++)).c_str());
        return S_OK;
    }
    // Skips the 8 characters of "Protocol" and parses the index: "Protocol3" gives 3, which fails
    // if 3 is in m_broken and otherwise reads 2403; Protocol0 gives the 2400 the tests check.
    HRESULT GetPtzParam_Baudrate(BSTR* p, LONG* v) override {
        const int n = std::atoi(*p + 8);
        for (int b : m_broken) {
            if (b == n) return E_FAIL;
        }
        *v = 2400 + n;
        return S_OK;
    }
    // These fixed values are the data bits, parity and serial type that the tests expect in entry
    // 1 (8, 2 and 3).
    HRESULT GetPtzParam_DataBits(BSTR*, LONG* v) override { *v = 8; return S_OK; }
    HRESULT GetPtzParam_ParityBit(BSTR*, LONG* v) override { *v = 2; return S_OK; }
    HRESULT GetPtzParam_StopBits(BSTR*, LONG* v) override { *v = 1; return S_OK; }
    HRESULT GetPtzParam_SerialType(BSTR*, LONG* v) override { *v = 3; return S_OK; }

    // Everything below answers E_NOTIMPL.
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, void**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
    HRESULT SetActivePtz(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetActivePtz(BSTR*) override { return E_NOTIMPL; }
    HRESULT SetCamera(SHORT) override { return E_NOTIMPL; }
    HRESULT GetCamera(SHORT*) override { return E_NOTIMPL; }
    HRESULT GetEngLastError(LONG*) override { return E_NOTIMPL; }
    HRESULT GetLastErrDescript(LONG, BSTR*) override { return E_NOTIMPL; }
    HRESULT GetBufferMaxSize(SHORT*) override { return E_NOTIMPL; }
    HRESULT SendPtzCmd(SHORT, SHORT, SHORT, SHORT) override { return E_NOTIMPL; }
    HRESULT GetMaxPresetIdx(SHORT*) override { return E_NOTIMPL; }
    HRESULT GetMaxTourIdx(SHORT*) override { return E_NOTIMPL; }
    HRESULT SetZoomIn(LONG, SHORT) override { return E_NOTIMPL; }
    HRESULT SetZoomOut(LONG, SHORT) override { return E_NOTIMPL; }
    HRESULT SetAutoFocus(LONG) override { return E_NOTIMPL; }
    HRESULT SetFocusNear(LONG, SHORT) override { return E_NOTIMPL; }
    HRESULT SetFocusFar(LONG, SHORT) override { return E_NOTIMPL; }
    HRESULT SetAutoIris(LONG) override { return E_NOTIMPL; }
    HRESULT SetIrisOpen(LONG, SHORT) override { return E_NOTIMPL; }
    HRESULT SetIrisClose(LONG, SHORT) override { return E_NOTIMPL; }
    HRESULT SetAux(LONG) override { return E_NOTIMPL; }
    HRESULT SetWash(LONG, SHORT) override { return E_NOTIMPL; }
    HRESULT SetWipe(LONG, SHORT) override { return E_NOTIMPL; }
    HRESULT SetLamps(LONG) override { return E_NOTIMPL; }
    HRESULT SetPwrReset() override { return E_NOTIMPL; }
    HRESULT ClearAll() override { return E_NOTIMPL; }
    HRESULT SetVirtSpeedRange(SHORT, SHORT) override { return E_NOTIMPL; }
    HRESULT MoveLeft(LONG, SHORT) override { return E_NOTIMPL; }
    HRESULT MoveRight(LONG, SHORT) override { return E_NOTIMPL; }
    HRESULT MoveUp(LONG, SHORT) override { return E_NOTIMPL; }
    HRESULT MoveDown(LONG, SHORT) override { return E_NOTIMPL; }
    HRESULT SetGlobalMode(LONG) override { return E_NOTIMPL; }
    HRESULT ProgramPreset(SHORT) override { return E_NOTIMPL; }
    HRESULT MoveToPreset(SHORT) override { return E_NOTIMPL; }
    HRESULT DeletePreset(SHORT) override { return E_NOTIMPL; }
    HRESULT SetPatrol(SHORT, SHORT) override { return E_NOTIMPL; }
    HRESULT ProgramBookmark(SHORT) override { return E_NOTIMPL; }
    HRESULT MoveToBookmark(SHORT, SHORT) override { return E_NOTIMPL; }
    HRESULT ProgramTour(LONG, SHORT) override { return E_NOTIMPL; }
    HRESULT AddPresetToTour(SHORT, SHORT, SHORT, SHORT) override { return E_NOTIMPL; }
    HRESULT DeleteTour(SHORT) override { return E_NOTIMPL; }
    HRESULT MoveCamPan180(SHORT) override { return E_NOTIMPL; }
    HRESULT GetLastPtzCmd(BSTR*) override { return E_NOTIMPL; }
    HRESULT InitPtz() override { return E_NOTIMPL; }
    HRESULT GetPtzParam_DuplexMode(BSTR*, LONG*) override { return E_NOTIMPL; }
    HRESULT IsVirtActivePtz(SHORT*) override { return E_NOTIMPL; }
    HRESULT IsTiltworkError(LONG, SHORT*) override { return E_NOTIMPL; }
    HRESULT ActivateTour(LONG, SHORT) override { return E_NOTIMPL; }
    HRESULT SetInit() override { return E_NOTIMPL; }
    HRESULT SetTerm() override { return E_NOTIMPL; }
    HRESULT LinkReceiverInstanceID(BSTR) override { return E_NOTIMPL; }

private:
    int m_count;
    std::vector<int> m_broken;
    bool m_failFirst;
    // Enumeration cursor, shared by GetFirstEnumPtz and GetNextEnumPtz.
    int m_next = 0;
};

ComPtr<Izo_Tiltwork> makeEngine(int count, std::vector<int> broken = {}, bool failFirst = false) {
    return ComPtr<Izo_Tiltwork>::addRef(new FakeTiltwork(count, std::move(broken), failFirst));
}

// Counts the entries of one list whose used flag is nonzero. Lists are prefilled with 0xAB, so an
// entry counts as unused only if the client cleared it.
int usedEntries(const PtzProtocolLists& lists, int list) {
    int n = 0;
    for (const auto& e : lists.lists[list]) n += e.used != 0;
    return n;
}

// With no engine, the client still fills each list with a single "None" entry at 9600 baud and 5
// data bits, uses port id 1 and style 2, and writes PortStyle back to the registry.
TEST(ZoTiltwork, WithoutTheEngineServerOnlyNoneIsListedAndSettingsAreWrittenBack) {
    setPtzEnabled(1);
    CZoTiltwork client;  // zo_Tiltwork is not registered here
    EXPECT_FALSE(client.HasEngine());
    EXPECT_EQ(client.PortId(), 1);
    EXPECT_EQ(client.PortStyle(), 2);
    PtzProtocolLists lists;
    std::memset(&lists, 0xAB, sizeof lists);
    client.AddRemoteProtocols(lists);
    for (int l = 0; l < kPtzProtocolLists; ++l) {
        EXPECT_EQ(usedEntries(lists, l), 1);
        EXPECT_STREQ(lists.lists[l][0].name, "None");
        // Unary plus promotes narrow fields so gtest prints numbers rather than characters.
        EXPECT_EQ(+lists.lists[l][0].baudRate, 9600u);
        EXPECT_EQ(+lists.lists[l][0].dataBits, 5);
    }
    CKcReg reg("Quennel", "Velmoor", "1.000.0", "Ptz");
    DWORD value = 0;
    EXPECT_TRUE(reg.GetDword(nullptr, "PortStyle", &value));
    EXPECT_EQ(value, 2u);
}

// Counts include the "None" entry at index 0: five protocols give 6; sixty are cut off after index
// 49, giving 50; two unreadable protocols out of five give 4; a failed enumeration leaves only
// "None"; disabled leaves nothing.
TEST(ZoTiltwork, ProtocolListsFollowTheEngine) {
    struct Case {
        const char* name;
        bool enabled;
        int protocols;
        std::vector<int> broken;
        bool failFirst;
        int used;  // per list
    };
    const Case cases[] = {
        {"disabled: nothing at all", false, 5, {}, false, 0},
        {"five protocols", true, 5, {}, false, 6},
        {"sixty protocols fill entries 1-49", true, 60, {}, false, 50},
        {"unreadable parameters skip the name", true, 5, {1, 3}, false, 4},
        {"failing enumeration", true, 5, {}, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setPtzEnabled(c.enabled);
        auto engine = makeEngine(c.protocols, c.broken, c.failFirst);
        CZoTiltwork client(engine.get());
        PtzProtocolLists lists;
        std::memset(&lists, 0xAB, sizeof lists);
        client.AddRemoteProtocols(lists);
        for (int l = 0; l < kPtzProtocolLists; ++l) {
            EXPECT_EQ(usedEntries(lists, l), c.used);
        }
        if (c.used > 1) {
            // Entry 1 of list 3 is the first engine protocol; its port id and style match the
            // defaults from the engine-less test.
            const PtzProtocolEntry& e = lists.lists[3][1];
            EXPECT_STREQ(e.name, "Protocol0");
            EXPECT_EQ(+e.baudRate, 2400u);
            EXPECT_EQ(+e.dataBits, 8);
            EXPECT_EQ(+e.parity, 2);
            EXPECT_EQ(+e.serialType, 3);
            EXPECT_EQ(+e.portId, 1);
            EXPECT_EQ(+e.portStyle, 2);
        }
        // With Protocol1 skipped, Protocol2 moves up to index 2, so a broken protocol leaves no
        // gap.
        if (!c.broken.empty()) {
            EXPECT_STREQ(lists.lists[0][2].name, "Protocol2");
        }
    }
}

// The PTZ box's window: keeps each WM_COPYDATA.
using ptztest::FakeBox;

// The box window is created with title "Ptz-north", which the client finds from its instance name
// "north".
TEST(ZoPtzUI, MessagesReachTheBoxInTheirRecords) {
    FakeBox box;
    ASSERT_TRUE(box.create("PtzBox", "Ptz-north"));
    {
        CZoPtzUI ui("north");
        EXPECT_EQ(ui.WindowTitle(), "Ptz-north");
        EXPECT_TRUE(ui.Started());
        ASSERT_EQ(box.messages.size(), 1u);
        EXPECT_EQ(box.messages[0].kind, kPtzBoxInstance);
        ASSERT_EQ(box.messages[0].data.size(), 264u);
        EXPECT_STREQ(reinterpret_cast<const char*>(box.messages[0].data.data()), "north");
        // "north" plus its terminator fills bytes 0-5, so byte 6 is the first byte after the name.
        EXPECT_EQ(box.messages[0].data[6], 0x01);

        // A 264-byte record holds a 4-byte command and then the text cut to 259 characters plus a
        // terminator: 4 + 260 = 264.
        EXPECT_TRUE(ui.SendCommandText(77, std::string(300, 'x')));
        const auto& text = box.messages.back();
        EXPECT_EQ(text.kind, kPtzBoxCommandText);
        ASSERT_EQ(text.data.size(), 264u);
        DWORD command = 0;
        std::memcpy(&command, text.data.data(), 4);
        EXPECT_EQ(command, 77u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.data.data() + 4)), std::string(259, 'x'));

        // The frame to stand beside: left, top, right, bottom, little-endian;
        // then the count of the frames to keep clear of, and the frames.
        EXPECT_TRUE(ui.SendMove({{5, 6, -2, 300}, 1, {{10, 20, 265, 40}}}));
        EXPECT_EQ(box.messages.back().kind, kPtzBoxMove);
        // -2 is FE FF FF FF and 300 is 2C 01; the count 1 follows, then 265 as 09 01. resize
        // zero-fills the unused frame slots and the last 16 bytes.
        std::vector<BYTE> expected{5, 0, 0, 0, 6, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0x2C, 0x01, 0, 0, 1, 0, 0, 0,
                                   10, 0, 0, 0, 20, 0, 0, 0, 9, 1, 0, 0, 40, 0, 0, 0};
        expected.resize(16 + 4 + 16 * kPtzBoxClearFrames + 16);
        EXPECT_EQ(box.messages.back().data, expected);

        // LastCamera keeps the camera of the last successful send.
        EXPECT_TRUE(ui.SetCamera(3));
        EXPECT_EQ(ui.LastCamera(), 3u);
        EXPECT_EQ(box.messages.back().kind, kPtzBoxCamera);
    }
    // Destroying the client at the end of the block sends a close record with no data.
    EXPECT_EQ(box.messages.back().kind, kPtzBoxClose);
    EXPECT_TRUE(box.messages.back().data.empty());
}

// The second argument names a box program that does not exist. With an empty instance the title is
// plain "Ptz", and since nothing started, SetCamera fails and LastCamera stays 0.
TEST(ZoPtzUI, MissingBoxProgramLeavesItNotStarted) {
    CZoPtzUI ui("", "velmoor-no-such-box");
    EXPECT_EQ(ui.WindowTitle(), "Ptz");
    EXPECT_FALSE(ui.Started());
    EXPECT_FALSE(ui.SetCamera(4));
    EXPECT_EQ(ui.LastCamera(), 0u);
}

// A serial-port server whose write FIFO can be made full.
class FakeSerial : public ComObject<FakeSerial, IZoSerial> {
public:
    // Copies the raw bytes of a ZoSerialConfig in and out, so a test can read the port the client
    // configured.
    HRESULT SetConfig(LONG* info) override {
        std::memcpy(&config, info, sizeof config);
        return S_OK;
    }
    HRESULT GetConfig(LONG* info) override {
        std::memcpy(info, &config, sizeof config);
        return S_OK;
    }
    // Counts every connect attempt, so tests can tell an attempt that failed from no attempt at
    // all.
    HRESULT Connect() override {
        ++connects;
        return portMissing ? ZOSERIAL_E_FAIL : S_OK;
    }
    HRESULT Disconnect() override { return S_OK; }
    HRESULT SendData(BYTE* d, ULONG n, ULONG* sent) override {
        // As the real server: all or nothing, and a full FIFO is not an overflow.
        *sent = 0;
        if (refuses) return ZOSERIAL_E_FAIL;
        sentData.insert(sentData.end(), d, d + n);
        *sent = n;
        return S_OK;
    }
    // Reports overflow only for the write FIFO, and only while full is set.
    HRESULT IsOverflow(ULONG fifo, LONG* overflowing) override {
        *overflowing = fifo == kZoSerialWriteFifo && full;
        return S_OK;
    }
    HRESULT ReadData(BYTE*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT GetFIFOSize(ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT GetFIFOSizeLeft(ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT GetMaxFIFOSize(ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT Clean(ULONG) override { return E_NOTIMPL; }
    HRESULT GetLatestError(ULONG*) override { return E_NOTIMPL; }
    HRESULT IsConnected(LONG*) override { return E_NOTIMPL; }
    HRESULT StopReading() override { return E_NOTIMPL; }
    HRESULT ContinueReading() override { return E_NOTIMPL; }
    HRESULT IsDSROn(LONG*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, void**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

    ZoSerialConfig config{};
    int connects = 0;
    bool full = false;
    // Both flags can be changed between calls to switch behaviour partway through a test.
    bool refuses = false;      // SendData finds no room
    bool portMissing = false;  // Connect fails
    std::vector<BYTE> sentData;
};

TEST(ZoSerial, PicturesGoToTheOpenPortUnlessItsFifoIsFull) {
    // Port 3 is stored before the client is built; config.port is checked against it after Open.
    CKcReg reg("Quennel", "Velmoor", "1.000.0", "Video\\Rs232");
    DWORD port = 3;
    reg.SetDword(nullptr, "Rs232OutPort", &port);
    // The raw pointer stays valid because server holds a reference for the whole test.
    auto* fake = new FakeSerial;
    auto server = ComPtr<IZoSerial>::addRef(fake);
    CZoSerial client(server.get());
    const BYTE picture[] = {0, 0, 0x80, 1, 2};
    // Before Open, AddBuffer returns 1 but nothing reaches the server.
    EXPECT_EQ(client.AddBuffer(picture, sizeof picture), 1);  // not open: nothing sent
    EXPECT_TRUE(fake->sentData.empty());

    EXPECT_TRUE(client.Open());
    EXPECT_EQ(client.State(), kZoSerialOpen);
    EXPECT_EQ(fake->config.port, 3);
    EXPECT_EQ(fake->connects, 1);
    EXPECT_EQ(client.AddBuffer(picture, sizeof picture), 1);
    EXPECT_EQ(client.State(), kZoSerialSending);
    EXPECT_EQ(fake->sentData.size(), sizeof picture);
    fake->full = true;
    // A full write FIFO makes AddBuffer return 0 without sending; sentData still holds only the
    // first picture.
    EXPECT_EQ(client.AddBuffer(picture, sizeof picture), 0);
    EXPECT_EQ(fake->sentData.size(), sizeof picture);

    client.Finish();
    EXPECT_EQ(client.State(), kZoSerialClosed);
    // The port value is written back for the next run.
    DWORD stored = 0;
    // Finish leaves WriteTotalTimeoutConstant stored as 1.
    EXPECT_TRUE(reg.GetDword(nullptr, "WriteTotalTimeoutConstant", &stored));
    EXPECT_EQ(stored, 1u);
}

// The real server never says its send FIFO overflows: it refuses the picture.
TEST(ZoSerial, APictureTheSendFifoRefusesIsReportedRefused) {
    auto* fake = new FakeSerial;
    auto server = ComPtr<IZoSerial>::addRef(fake);
    CZoSerial client(server.get());
    ASSERT_TRUE(client.Open());
    const BYTE picture[] = {0, 0, 0x81, 7};
    fake->refuses = true;
    // A refusal returns 0; clearing refuses lets the next picture through, so the client does not
    // stay in a refused state.
    EXPECT_EQ(client.AddBuffer(picture, sizeof picture), 0);
    fake->refuses = false;
    EXPECT_EQ(client.AddBuffer(picture, sizeof picture), 1);
    EXPECT_EQ(fake->sentData.size(), sizeof picture);
}

// A port that does not open is not written to: nothing piles up for it.
TEST(ZoSerial, APortThatDoesNotOpenStaysClosed) {
    auto* fake = new FakeSerial;
    auto server = ComPtr<IZoSerial>::addRef(fake);
    fake->portMissing = true;
    CZoSerial client(server.get());
    // Open fails after exactly one Connect attempt, and the state stays closed.
    EXPECT_FALSE(client.Open());
    EXPECT_EQ(fake->connects, 1);
    EXPECT_EQ(client.State(), kZoSerialClosed);
    const BYTE picture[] = {0, 0, 0x80, 1, 2};
    // Pictures for the closed port are accepted with 1 but never sent.
    EXPECT_EQ(client.AddBuffer(picture, sizeof picture), 1);
    EXPECT_TRUE(fake->sentData.empty());
}

// The port number is 8-bit: a stored value outside 1-255 opens no port rather
// than one it would wrap to.
TEST(ZoSerial, APortNumberOutsideEightBitsOpensNothing) {
    CKcReg reg("Quennel", "Velmoor", "1.000.0", "Video\\Rs232");
    // 256 would wrap to 0 and 257 to 1 in eight bits. Each value, like 0 and 0xFFFFFFFF, must fail
    // Open before any Connect.
    for (DWORD port : {0u, 256u, 257u, 0xFFFFFFFFu}) {
        reg.SetDword(nullptr, "Rs232OutPort", &port);
        auto* fake = new FakeSerial;
        auto server = ComPtr<IZoSerial>::addRef(fake);
        CZoSerial client(server.get());
        EXPECT_FALSE(client.Open()) << port;
        EXPECT_EQ(fake->connects, 0) << port;
        EXPECT_EQ(client.State(), kZoSerialClosed) << port;
    }
    // 255, the upper bound, still opens and reaches the config unchanged.
    const DWORD last = 255;
    reg.SetDword(nullptr, "Rs232OutPort", &last);
    auto* fake = new FakeSerial;
    auto server = ComPtr<IZoSerial>::addRef(fake);
    CZoSerial client(server.get());
    EXPECT_TRUE(client.Open());
    EXPECT_EQ(fake->config.port, 255);
}

TEST(ZoSerial, WithoutTheServerEverythingIsHarmless) {
    // With no server, Open fails, AddBuffer still returns 1, and Finish leaves the state closed.
    CZoSerial client;  // ZoSerial is not registered in this home
    EXPECT_FALSE(client.HasServer());
    EXPECT_FALSE(client.Open());
    const BYTE picture[] = {0, 0, 0x80, 1, 2};
    EXPECT_EQ(client.AddBuffer(picture, sizeof picture), 1);
    client.Finish();
    EXPECT_EQ(client.State(), kZoSerialClosed);
}

}  // namespace
