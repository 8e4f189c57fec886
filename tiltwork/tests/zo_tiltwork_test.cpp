// The PTZ engine through its class, with the real automation kit and a
// recorder stand-in on the recorder's own end of the kit channel: what each
// command writes to the serial out, how failures are told, and the queries.

#include "common/kc_reg.h"
#include "platform/com/com.h"
#include "platform/folders.h"
#include "platform/shipped_defaults.h"
#include "tessaly/kit_records.h"
#include "tessaly/testing/kit_test_support.h"
#include "tiltwork/tiltwork_lib.h"
#include "tiltwork/zo_tiltwork.h"
#include "trennick/clients/zo_tiltwork.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

using kittest::EventLog;
using kittest::RecorderDouble;
using platform::com::Bstr;
using platform::com::ComPtr;

namespace {

// Copies two bytes out instead of casting the pointer, so an odd offset needs no alignment; the
// value is in host byte order.
WORD word(const std::vector<BYTE>& payload, std::size_t at) {
    WORD value = 0;
    std::memcpy(&value, payload.data() + at, 2);
    return value;
}

struct Write {
    // Port and type start at 0xFFFF to mark "no write seen", since real writes carry 0 or 1 there.
    WORD port = 0xFFFF, type = 0xFFFF, length = 0, index = 0;
    std::string text;
};

// Each test gets a fresh engine made through COM, with the shipped protocols installed and a
// recorder with instance ID T1 answering the kit's requests.
class TiltworkTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        platform::com::ensureServersRegistered();
        ASSERT_GT(platform::installShippedDefaults(), 0);
        recorder = std::make_unique<RecorderDouble>("T1");
        ASSERT_EQ(platform::com::createInstance(CLSID_zo_Tiltwork, engine), S_OK);
    }
    void TearDown() override {
        // The engine is released before the recorder it is linked to, and both before COM shuts
        // down.
        engine.reset();
        recorder.reset();
        CoUninitialize();
    }

    // Links the engine to the stand-in, whose active protocol it takes.
    void link(const char* protocol) {
        // Set before linking, because linking reads the recorder's protocol; the GetActivePtz
        // check shows the engine loaded it.
        recorder->activeProtocol = protocol;
        ASSERT_EQ(engine->LinkReceiverInstanceID(Bstr("T1").get()), S_OK);
        Bstr active;
        ASSERT_EQ(engine->GetActivePtz(active.put()), S_OK);
        ASSERT_EQ(platform::com::bstrView(active.get()), protocol);
    }
    // Tests compare this count before and after a call to prove that the call sent nothing.
    int writes() const { return recorder->count(tessaly::kReqSerialOutDataWrite); }
    Write lastWrite() const {
        Write w;
        if (const auto* sent = recorder->lastOf(tessaly::kReqSerialOutDataWrite)) {
            w.port = word(sent->payload, 0);
            w.type = word(sent->payload, 2);
            // The payload layout as read here: port at offset 0, type at 2, text of up to 1000
            // characters from 4 (stopped at its first zero), length at 1004 and data index at
            // 1006.
            w.text = std::string(reinterpret_cast<const char*>(sent->payload.data() + 4), strnlen(reinterpret_cast<const char*>(sent->payload.data() + 4), 1000));
            w.length = word(sent->payload, 1004);
            w.index = word(sent->payload, 1006);
        }
        return w;
    }
    // Writes straight into the program's PtzData folder, where the engine also lists protocols, so
    // these files appear in the enumeration (Zed below). The file has no [RS_DataFormat] section.
    void writeProtocol(const std::string& name, const std::string& commands) {
        std::ofstream(platform::programFolder() / "PtzData" / (name + ".ini"))
            << "[General]\nProtocolName=" << name << "\n[Commands]\n" << commands;
    }

    std::unique_ptr<RecorderDouble> recorder;
    ComPtr<Izo_Tiltwork> engine;
};

}  // namespace

TEST_F(TiltworkTest, CommandsReachTheSerialOutEscapedWithTheirDataIndex) {
    link("PelcoD");
    ASSERT_EQ(engine->SetInit(), S_OK);
    ASSERT_EQ(engine->SetCamera(0), S_OK);
    struct Case {
        const char* name;
        std::function<HRESULT()> call;
        WORD index;
        std::string text;  // the frame with its zero bytes as "\0"
    };
    // Each zero byte is sent as two characters, backslash and zero, and the length counts them, so
    // the left frame's seven bytes make 9 characters. Checksums: 0x01 + 0x08 + 0x3F = 0x48 for up
    // at full speed, and 0x01 + 0x07 + 0x03 = 0x0B for preset 3.
    const Case cases[] = {
        // FF 01 00 04 20 00 25: pan left at half speed.
        {"left", [&] { return engine->MoveLeft(1, 50); }, 12, "\xFF\x01\\0\x04\x20\\0\x25"},
        {"left stop", [&] { return engine->MoveLeft(0, 50); }, 13, "\xFF\x01\\0\\0\\0\\0\x01"},
        {"up", [&] { return engine->MoveUp(1, 100); }, 10, "\xFF\x01\\0\x08\\0\x3F\x48"},
        {"zoom in", [&] { return engine->SetZoomIn(1, 50); }, 46, "\xFF\x01\\0\x20\\0\\0\x21"},
        {"zoom in stop", [&] { return engine->SetZoomIn(0, 50); }, 47, "\xFF\x01\\0\\0\\0\\0\x01"},
        {"preset", [&] { return engine->MoveToPreset(3); }, 17, "\xFF\x01\\0\x07\\0\x03\x0B"},
        {"pattern", [&] { return engine->ActivateTour(1, 2); }, 53, "\xFF\x01\\0\x23\\0\x02\x26"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = writes();
        EXPECT_EQ(c.call(), S_OK);
        ASSERT_EQ(writes(), before + 1);
        const Write w = lastWrite();
        EXPECT_EQ(w.port, 0);
        EXPECT_EQ(w.type, 0);
        EXPECT_EQ(w.index, c.index);
        EXPECT_EQ(w.text, c.text);
        EXPECT_EQ(w.length, c.text.size());
    }
    SHORT camera = -1;
    EXPECT_EQ(engine->GetCamera(&camera), S_OK);
    // The camera set before the cases is 0, whose address 1 appears in every frame above.
    EXPECT_EQ(camera, 0);
}

TEST_F(TiltworkTest, LinkingAnotherReceiverTakesThatReceiversProtocol) {
    // An engine made while the default instance runs takes that recorder's
    // protocol; linked to another recorder, it builds for that one's cameras.
    RecorderDouble first("");
    first.activeProtocol = "Visca";
    ComPtr<Izo_Tiltwork> other;
    ASSERT_EQ(platform::com::createInstance(CLSID_zo_Tiltwork, other), S_OK);
    ASSERT_EQ(other->InitPtz(), S_OK);
    Bstr active;
    ASSERT_EQ(other->GetActivePtz(active.put()), S_OK);
    ASSERT_EQ(platform::com::bstrView(active.get()), "Visca");
    recorder->activeProtocol = "PelcoD";
    ASSERT_EQ(other->LinkReceiverInstanceID(Bstr("T1").get()), S_OK);
    ASSERT_EQ(other->GetActivePtz(active.put()), S_OK);
    EXPECT_EQ(platform::com::bstrView(active.get()), "PelcoD");
    ASSERT_EQ(other->SetInit(), S_OK);
    const int before = writes();
    ASSERT_EQ(other->MoveLeft(0, 0), S_OK);
    ASSERT_EQ(writes(), before + 1);
    // Linking switched the protocol: this is a Pelco-D stop to address 1 with checksum 1, not a
    // VISCA frame.
    EXPECT_EQ(lastWrite().text, "\xFF\x01\\0\\0\\0\\0\x01") << "a Pelco-D stop, to the linked recorder";
    // A receiver that names no protocol leaves the loaded one.
    recorder->activeProtocol = "";
    ASSERT_EQ(other->LinkReceiverInstanceID(Bstr("T1").get()), S_OK);
    ASSERT_EQ(other->GetActivePtz(active.put()), S_OK);
    EXPECT_EQ(platform::com::bstrView(active.get()), "PelcoD");
}

TEST_F(TiltworkTest, ACommandThatCannotBeBuiltSendsNothing) {
    // The file has only LeftStart, as CL, so its frame is the single letter L.
    writeProtocol("Partial", "LeftStart=CL\n");
    link("Partial");
    // Set explicitly, so a missing speed range cannot be why a later build fails.
    ASSERT_EQ(engine->SetVirtSpeedRange(0, 100), S_OK);
    ASSERT_EQ(engine->MoveLeft(1, 10), S_OK);
    ASSERT_EQ(lastWrite().text, "L");
    const int before = writes();
    // Neither a command the file lacks nor Init and Term send the last command again.
    EXPECT_EQ(engine->MoveRight(1, 10), tiltworkError(3));
    EXPECT_EQ(engine->SetInit(), S_OK);
    EXPECT_EQ(engine->SetTerm(), S_OK);
    EXPECT_EQ(engine->SetCamera(2), S_OK);
    // None of the four calls wrote anything, and the last error read afterwards is still 3.
    EXPECT_EQ(writes(), before);
    LONG last = 0;
    EXPECT_EQ(engine->GetEngLastError(&last), S_OK);
    EXPECT_EQ(last, 3);
}

TEST_F(TiltworkTest, KitFailuresAreToldAsTheKitsOwnErrors) {
    link("Visca");
    ASSERT_EQ(engine->SetInit(), S_OK);
    struct Case {
        LONG kitCode;
        LONG engineCode;
    };
    // 40 + the kit's code while the engine has its text; any later code is the
    // kit's unknown error, never an engine error of another meaning.
    const Case cases[] = {{TESS_ERROR_DISCONNECTED, 42}, {TESS_ERROR_MXMODE_NONE, 72},
                          {TESS_SERIALOUT_ERROR_PORT_CONFIGURATION_FAILED, 73}, {TESS_ERROR_SYS_ARMED, 74},
                          {TESS_ERROR_INVALID_CAMERA_INDEX, 74}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kitCode);
        // The recorder answers the write request with the kit code, so each failure comes from the
        // kit and not from the builder.
        recorder->answers[tessaly::kReqSerialOutDataWrite] = c.kitCode;
        EXPECT_EQ(engine->MoveDown(1, 20), tiltworkError(c.engineCode));
        LONG last = 0;
        // The last engine error matches the code carried by the failing HRESULT.
        engine->GetEngLastError(&last);
        EXPECT_EQ(last, c.engineCode);
    }
    // A kit error that arrives later as an event is fired as TiltworkError.
    auto log = ComPtr<EventLog>::addRef(new EventLog(DIID__Izo_TiltworkEvents));
    platform::com::SinkConnection connection;
    ASSERT_EQ(connection.connect(engine.get(), DIID__Izo_TiltworkEvents, log->unknown()), S_OK);
    // Two serial-out errors arrive as notifications, not as answers to a request; each must come
    // back as one TiltworkError event carrying its engine code as text.
    recorder->NotifySerialOutError(0, 12, TESS_ERROR_SYS_ARMED);
    recorder->NotifySerialOutError(0, 12, TESS_SERIALOUT_ERROR_WRITE);
    recorder->deliverNotifications();
    // Events arrive asynchronously, so messages are pumped until both have been counted.
    ASSERT_TRUE(kittest::pumpUntil([&] { return log->count(DISPID_TiltworkError) == 2; }));
    // Each notification reaches the engine on its own: their order is not the test's concern.
    std::vector<std::string> fired{log->heard[0].args.at(0), log->heard[1].args.at(0)};
    std::sort(fired.begin(), fired.end());
    EXPECT_EQ(fired, (std::vector<std::string>{"52", "74"}));
}

TEST_F(TiltworkTest, TheVirtProtocolSendsVirtualCommands) {
    writeProtocol("virt", "Active=I\nInit=CI\nLeftStart=CL%LS\n");
    link("virt");
    SHORT isVirtual = 0;
    // A protocol named virt is reported as virtual.
    EXPECT_EQ(engine->IsVirtActivePtz(&isVirtual), S_OK);
    EXPECT_EQ(isVirtual, 1);
    ASSERT_EQ(engine->SetInit(), S_OK);
    ASSERT_EQ(engine->MoveLeft(1, 100), S_OK);
    // Its writes carry type 1 instead of the 0 of the other protocols, with the same data index 12
    // as a Pelco-D left start.
    EXPECT_EQ(lastWrite().type, 1);
    EXPECT_EQ(lastWrite().index, 12);
}

TEST_F(TiltworkTest, ProtocolsAreListedAndTheirLinesRead) {
    writeProtocol("Zed", "");
    std::vector<std::string> names;
    Bstr name;
    // Stepping before the enumeration has started is error 24, as is stepping past its end.
    EXPECT_EQ(engine->GetNextEnumPtz(name.put()), tiltworkError(24));
    for (HRESULT hr = engine->GetFirstEnumPtz(name.put()); SUCCEEDED(hr); hr = engine->GetNextEnumPtz(name.put())) {
        names.emplace_back(platform::com::bstrView(name.get()));
    }
    // The two shipped protocols come first, then the file written above.
    EXPECT_EQ(names, (std::vector<std::string>{"PelcoD", "Visca", "Zed"}));
    EXPECT_EQ(engine->GetNextEnumPtz(name.put()), tiltworkError(24));

    LONG value = 0;
    Bstr pelco("PelcoD");
    BSTR text = pelco.get();
    // The name goes in through a BSTR pointer, and the baud is read from that protocol's file
    // without loading it.
    EXPECT_EQ(engine->GetPtzParam_Baudrate(&text, &value), S_OK);
    EXPECT_EQ(value, 2400);
    Bstr missing("Nowhere");
    text = missing.get();
    EXPECT_EQ(engine->GetPtzParam_DataBits(&text, &value), tiltworkError(1));

    // Queries before and after a protocol.
    SHORT count = 0;
    // Neither query above loaded a protocol, so counts still answer error 13.
    EXPECT_EQ(engine->GetMaxPresetIdx(&count), tiltworkError(13));
    text = pelco.get();
    ASSERT_EQ(engine->SetActivePtz(&text), S_OK);
    EXPECT_EQ(engine->GetMaxPresetIdx(&count), S_OK);
    // These are PelcoD's top preset and tour indexes; the buffer size is the builder's 256-byte
    // work area.
    EXPECT_EQ(count, 63);
    EXPECT_EQ(engine->GetMaxTourIdx(&count), S_OK);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(engine->GetBufferMaxSize(&count), S_OK);
    EXPECT_EQ(count, 256);
}

TEST_F(TiltworkTest, ErrorTextsAndFixedAnswers) {
    Bstr text;
    // 75 lies outside the error texts. Its description says the index is not valid, and asking for
    // it leaves 29 as the last engine error; 73 is one of the kit's texts.
    EXPECT_EQ(engine->GetLastErrDescript(75, text.put()), S_OK);
    EXPECT_EQ(platform::com::bstrView(text.get()), "Index is not valid");
    LONG last = 0;
    engine->GetEngLastError(&last);
    EXPECT_EQ(last, 29);
    EXPECT_EQ(engine->GetLastErrDescript(73, text.put()), S_OK);
    EXPECT_EQ(platform::com::bstrView(text.get()), "TESS-Serial Port configuration failed");
    SHORT result = 1;
    // 74 counts as an engine error and 75 does not.
    EXPECT_EQ(engine->IsTiltworkError(75, &result), S_OK);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(engine->IsTiltworkError(74, &result), S_OK);
    EXPECT_EQ(result, 1);
    // SendPtzCmd always answers with the same failure, and the last command is reported as not
    // supported.
    EXPECT_EQ(engine->SendPtzCmd(1, 1, 1, 1), static_cast<HRESULT>(0x80040001));
    EXPECT_EQ(engine->GetLastPtzCmd(text.put()), S_OK);
    EXPECT_EQ(platform::com::bstrView(text.get()), "Not Supported");
    // Without a protocol, equal speed bounds still answer 4, and a move answers 13.
    EXPECT_EQ(engine->SetVirtSpeedRange(10, 10), tiltworkError(4));
    EXPECT_EQ(engine->MoveLeft(1, 10), tiltworkError(13));
}

TEST_F(TiltworkTest, TheProgramsClientListsTheShippedProtocolsWithTheirLines) {
    CKcReg reg("Quennel", "Velmoor", "1.000.0", "Ptz");
    DWORD on = 1;
    // The registry switch is set before the client is made, so the client finds the engine
    // enabled.
    reg.SetDword(nullptr, "PtzEnabled", &on);
    trennick::CZoTiltwork client;
    ASSERT_TRUE(client.HasEngine());
    auto lists = std::make_unique<trennick::PtzProtocolLists>();
    client.AddRemoteProtocols(*lists);
    // Entry 0 is a fixed "None", and the shipped protocols follow with their baud rates; an entry
    // with used 0 ends the list.
    const auto& list = lists->lists[0];
    EXPECT_STREQ(list[0].name, "None");
    EXPECT_STREQ(list[1].name, "PelcoD");
    // The unary plus turns the field into an integer, so it is compared and printed as a number.
    EXPECT_EQ(+list[1].baudRate, 2400u);
    EXPECT_STREQ(list[2].name, "Visca");
    EXPECT_EQ(+list[2].baudRate, 9600u);
    EXPECT_EQ(+list[3].used, 0u);
}

TEST_F(TiltworkTest, ACameraPastTheProtocolsAddressesIsRefusedWithItsOwnError) {
    link("Visca");
    ASSERT_EQ(engine->SetInit(), S_OK);
    ASSERT_EQ(engine->SetCamera(6), S_OK);
    ASSERT_EQ(engine->MoveLeft(1, 50), S_OK);
    // Camera 6 is address 0x87, the first byte of a VISCA frame.
    EXPECT_EQ(static_cast<BYTE>(lastWrite().text[0]), 0x87) << "camera 7 of the line";
    const int before = writes();
    // Camera 8 would be VISCA's broadcast: initialising it (VISCA has no
    // command that selects a camera) tells it is refused, with success as
    // ever, and no command reaches the line.
    EXPECT_EQ(engine->SetCamera(7), S_OK);
    EXPECT_EQ(engine->SetInit(), S_OK);
    LONG last = 0;
    EXPECT_EQ(engine->GetEngLastError(&last), S_OK);
    // SetInit answered success but recorded error 9, the camera-range code.
    EXPECT_EQ(last, 9);
    Bstr text;
    EXPECT_EQ(engine->GetLastErrDescript(last, text.put()), S_OK);
    EXPECT_EQ(platform::com::bstrView(text.get()), "The camera ID out of range");
    EXPECT_EQ(engine->MoveLeft(1, 50), tiltworkError(9));
    // The start and the stop are both refused, so nothing for camera 7 reaches the line.
    EXPECT_EQ(engine->MoveLeft(0, 0), tiltworkError(9));
    EXPECT_EQ(writes(), before);
}
