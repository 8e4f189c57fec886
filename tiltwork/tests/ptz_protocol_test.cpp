// The protocol files and the command builder: the shipped protocols against
// frames worked out from their public descriptions, the template language,
// the scaling and the loader's checks.

#include "platform/folders.h"
#include "platform/shipped_defaults.h"
#include "tiltwork/ptz_protocol.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace tiltwork;

namespace {

using Bytes = std::vector<BYTE>;

// The code starts at -1, so a case whose build never ran cannot pass as kPtzNoError, which is 0.
struct Built {
    LONG code = -1;
    Bytes bytes;
};

// Runs one build into a buffer of `room` bytes and keeps only the `length` bytes the builder
// reports, so a frame that is too long or too short shows up as a size mismatch when the vectors
// are compared.
Built build(const CPtzProtocol& protocol, int command, PtzParams params = {}, std::size_t room = 256) {
    // Every byte starts as 0xEE, which the builder's zero fill never produces, so bytes the
    // builder leaves alone can be told apart from the ones it cleared.
    Bytes out(room, 0xEE);
    WORD length = 0;
    Built result;
    result.code = protocol.BuildPhysicalCommand(command, params, out.data(), out.size(), &length);
    // A failed build is expected to report length 0, so nothing is kept; that is why failing cases
    // expect an empty vector.
    result.bytes.assign(out.begin(), out.begin() + length);
    return result;
}

// A seven-byte frame as the public description of the Pelco-D format has
// it: sync, address, two command bytes, two data bytes, and the sum of the
// five bytes after the sync.
Bytes pelcoD(BYTE address, BYTE command1, BYTE command2, BYTE data1, BYTE data2) {
    // The sum wraps at 8 bits. For address 1, commands 0x00 0x04 and data 0x20 0x00 it is 1 + 4 +
    // 0x20 = 0x25.
    const BYTE sum = static_cast<BYTE>(address + command1 + command2 + data1 + data2);
    return {0xFF, address, command1, command2, data1, data2, sum};
}

// The protocols installed with the program, read from the shipped data and not from a file the
// test writes.
std::string folderOfShipped() { return (platform::shippedDataFolder() / "PtzData").string(); }

// Writes a protocol file named `name` into the test's home with the given
// [General] lines and templates.
std::string writeProtocol(const std::string& name, const std::string& general,
                          const std::vector<std::pair<std::string, std::string>>& commands,
                          const std::string& serial = "") {
    // Every call writes into the same folder under the test home, so a second call with the same
    // name overwrites the file; the template test relies on this to swap one template per case.
    const std::filesystem::path folder = platform::homeFolder() / "PtzTest";
    std::filesystem::create_directories(folder);
    // The stream truncates, so the file holds only this call's sections; an empty `serial` still
    // writes the [RS_DataFormat] header.
    std::ofstream file(folder / (name + ".ini"));
    file << "[General]\n" << general << "\n[RS_DataFormat]\n" << serial << "\n[Commands]\n";
    for (const auto& [key, value] : commands) file << key << "=" << value << "\n";
    // Returns the folder, not the file path, because ReadProtocolFile takes the folder and the
    // name apart.
    return folder.string();
}

// One shipped protocol, one virtual command with its parameters, and the whole frame that command
// must produce.
struct FrameCase {
    const char* protocol;
    int command;
    PtzParams params;
    Bytes expected;
};

}  // namespace

TEST(PtzProtocol, ShippedProtocolsBuildTheFramesOfTheirPublicDescriptions) {
    // Speeds are given on the client's scale 0..100: Pelco-D scales them to
    // 1..63 (50 gives 1 + 31 = 0x20), VISCA to 1..23 (50 gives 0x0C).
    const FrameCase cases[] = {
        {"PelcoD", kLeftStart, {.camera = 0, .speed = 50}, pelcoD(1, 0x00, 0x04, 0x20, 0x00)},
        {"PelcoD", kRightStart, {.camera = 2, .speed = 100}, pelcoD(3, 0x00, 0x02, 0x3F, 0x00)},
        {"PelcoD", kUpStart, {.camera = 0, .speed = 0}, pelcoD(1, 0x00, 0x08, 0x00, 0x01)},
        {"PelcoD", kDownStart, {.camera = 4, .speed = 50}, pelcoD(5, 0x00, 0x10, 0x00, 0x20)},
        {"PelcoD", kLeftStop, {.camera = 0}, pelcoD(1, 0, 0, 0, 0)},
        {"PelcoD", kZoomInStart, {.camera = 1}, pelcoD(2, 0x00, 0x20, 0, 0)},
        {"PelcoD", kZoomOutStart, {.camera = 1}, pelcoD(2, 0x00, 0x40, 0, 0)},
        {"PelcoD", kFocusFarStart, {}, pelcoD(1, 0x00, 0x80, 0, 0)},
        {"PelcoD", kFocusNearStart, {}, pelcoD(1, 0x01, 0x00, 0, 0)},
        {"PelcoD", kIrisOpenStart, {}, pelcoD(1, 0x02, 0x00, 0, 0)},
        {"PelcoD", kIrisCloseStart, {}, pelcoD(1, 0x04, 0x00, 0, 0)},
        {"PelcoD", kProgramPreset, {.preset = 5}, pelcoD(1, 0x00, 0x03, 0x00, 0x05)},
        {"PelcoD", kSeekToPreset, {.camera = 15, .preset = 63}, pelcoD(16, 0x00, 0x07, 0x00, 63)},
        {"PelcoD", kRemovePreset, {.preset = 7}, pelcoD(1, 0x00, 0x05, 0x00, 0x07)},
        {"PelcoD", kTurn180Degrees, {}, pelcoD(1, 0x00, 0x07, 0x00, 0x21)},
        {"PelcoD", kStartTour, {.tour = 2}, pelcoD(1, 0x00, 0x23, 0x00, 0x02)},
        {"PelcoD", kAutoFocusOff, {}, pelcoD(1, 0x00, 0x2B, 0x00, 0x01)},
        {"PelcoD", kLampsOn, {}, pelcoD(1, 0x00, 0x09, 0x00, 0x04)},
        {"Visca", kLeftStart, {.camera = 0, .speed = 50}, {0x81, 0x01, 0x06, 0x01, 0x0C, 0x0C, 0x01, 0x03, 0xFF}},
        {"Visca", kRightStart, {.camera = 1, .speed = 100}, {0x82, 0x01, 0x06, 0x01, 0x17, 0x17, 0x02, 0x03, 0xFF}},
        {"Visca", kUpStart, {.camera = 0, .speed = 100}, {0x81, 0x01, 0x06, 0x01, 0x17, 0x17, 0x03, 0x01, 0xFF}},
        {"Visca", kDownStart, {.camera = 0, .speed = 0}, {0x81, 0x01, 0x06, 0x01, 0x01, 0x01, 0x03, 0x02, 0xFF}},
        {"Visca", kRightStop, {.camera = 0}, {0x81, 0x01, 0x06, 0x01, 0x01, 0x01, 0x03, 0x03, 0xFF}},
        {"Visca", kZoomInStart, {}, {0x81, 0x01, 0x04, 0x07, 0x02, 0xFF}},
        {"Visca", kZoomOutStop, {}, {0x81, 0x01, 0x04, 0x07, 0x00, 0xFF}},
        {"Visca", kFocusNearStart, {}, {0x81, 0x01, 0x04, 0x08, 0x03, 0xFF}},
        {"Visca", kSeekToPreset, {.camera = 2, .preset = 3}, {0x83, 0x01, 0x04, 0x3F, 0x02, 0x03, 0xFF}},
        {"Visca", kProgramPreset, {.preset = 20}, {0x81, 0x01, 0x04, 0x3F, 0x01, 0x0F, 0xFF}},
        // The interface clear goes to the camera picked, never to all (0x88).
        {"Visca", kInit, {.camera = 0}, {0x81, 0x01, 0x00, 0x01, 0xFF}},
        {"Visca", kInit, {.camera = 2}, {0x83, 0x01, 0x00, 0x01, 0xFF}},
    };
    // Each case gets a fresh object, so no loaded protocol or speed range carries over from the
    // case before.
    for (const FrameCase& c : cases) {
        // The trace names the protocol and the command's [Commands] key, so a failure points at
        // the template that produced it.
        SCOPED_TRACE(std::string(c.protocol) + " " + std::string(ptzCommandKey(c.command)));
        CPtzProtocol protocol;
        ASSERT_EQ(protocol.ReadProtocolFile(folderOfShipped(), c.protocol), kPtzNoError) << folderOfShipped();
        // Without a virtual speed range every build fails with kPtzNoVirtualSpeed, so the range is
        // set even for commands that carry no speed.
        ASSERT_EQ(protocol.SetVirtualSpeedRange(0, 100), kPtzNoError);
        const Built built = build(protocol, c.command, c.params);
        EXPECT_EQ(built.code, kPtzNoError);
        EXPECT_EQ(built.bytes, c.expected);
    }
}

TEST(PtzProtocol, ShippedProtocolsTellTheirSerialLines) {
    CPtzProtocol protocol;
    PtzSerialParams pelco;
    // Only the serial section is read into `pelco`; this object loads no protocol here.
    ASSERT_EQ(protocol.ReadProtocolSerialParams(folderOfShipped(), "PelcoD", &pelco), kPtzNoError);
    EXPECT_EQ(pelco.baud, 2400);
    EXPECT_EQ(pelco.dataBits, 8);
    // The file's value replaces the struct's default of 2.
    EXPECT_EQ(pelco.stopBits, 0);
    // The per-file reader reads the words as numbers; the loader reads them as words.
    EXPECT_EQ(pelco.protocolType, 0);
    ASSERT_EQ(protocol.ReadProtocolFile(folderOfShipped(), "Visca"), kPtzNoError);
    // Read through the loader, the type and duplex fields come out as the codes 2 and 1, not the 0
    // the per-file reader gave for PelcoD.
    EXPECT_EQ(protocol.SerialParams().protocolType, 2);
    EXPECT_EQ(protocol.SerialParams().duplex, 1);
    EXPECT_EQ(protocol.SerialParams().baud, 9600);
}

// One template for the Active key, the values it is built with, and the code and bytes it must
// give.
struct TemplateCase {
    const char* text;
    PtzParams params;
    LONG code;
    Bytes expected;
};

TEST(PtzProtocol, TemplatesExpandTokenByToken) {
    // Camera 127 + n, speeds 0..600 (so 50 of 0..100 is 300), presets 10..20,
    // tours 1..3, the dwell multiplier 50 (half a unit per second).
    const std::string general =
        "ProtocolName=Tokens\nMinCameraID_Range=127\nMinSpeed_Range=0\nMaxSpeed_Range=600\n"
        "MinPreset_Range=10\nMaxPreset_Range=20\nMinTour_Range=1\nMaxTour_Range=3\n";
    // Worked values: N300 keeps 300's low byte 0x2C, N-1 gives 0xFF, a number that does not parse
    // gives 0, and a leading space or trailing letters are passed over. Camera n is 127 + n,
    // capped at 16 (20 gives 0x8F) and floored at 0 (-4 gives 0x7F). Preset n is 10 + n held in
    // 10..20, so -3 gives 10 and 11 gives 20. Tour n is 1 + n held in 1..3. Empty tokens between
    // %% are skipped, and an unknown or incomplete token gives code 11.
    const TemplateCase cases[] = {
        {"%%CA%%", {}, kPtzNoError, {0x41}},
        {"X%Y", {}, kPtzIllegalFormat, {}},
        {"C%N%H%LX%Z1", {}, kPtzIllegalFormat, {}},
        {"N300%N-1%Nabc%N 7x", {}, kPtzNoError, {0x2C, 0xFF, 0x00, 0x07}},
        {"HS%LS%HSxyz", {.speed = 50}, kPtzNoError, {0x01, 0x2C, 0x01}},
        {"I", {.camera = 2}, kPtzNoError, {0x81}},
        {"I", {.camera = 20}, kPtzNoError, {0x8F}},
        {"I", {.camera = -4}, kPtzNoError, {0x7F}},
        {"P%T", {.preset = -3, .tour = 3}, kPtzNoError, {10, 3}},
        {"P%T", {.preset = 11, .tour = 2}, kPtzNoError, {20, 3}},
        // Fifty units per hundred seconds: 10 s is 5 units, 3 s is 1.
        {"D", {.dwellSeconds = 10}, kPtzNoError, {5}},
        {"D", {.dwellSeconds = 3}, kPtzNoError, {1}},
        // The checksum: Z0T first is ignored and reserves nothing; Z1T sums
        // the bytes after the first; a later Z replaces the earlier one.
        {"Z0T%CA", {}, kPtzNoError, {0x41}},
        {"CABC%Z1T", {}, kPtzNoError, {0x41, 0x42, 0x43, 0x85}},
        {"CX%I%LS%Z1T", {.camera = 2, .speed = 50}, kPtzNoError, {0x58, 0x81, 0x2C, 0xAD}},
        {"CAB%Z0T%Z0T", {}, kPtzNoError, {0x41, 0x42, 0x00, 0x83}},
        {"CAB%Z02", {}, kPtzNoError, {0x41, 0x42, 0x06}},
        // An end beyond the work area sums what lies inside it (zeros) and no further.
        {"CA%Z0999", {}, kPtzNoError, {0x41, 0x82}},
        {"CA%Z1-5", {}, kPtzNoError, {0x41, 0x00}},
    };
    // Written once first only to learn the folder; each case below rewrites the same file with its
    // own Active template.
    const std::string folder = writeProtocol("Tokens", general, {});
    for (const TemplateCase& c : cases) {
        SCOPED_TRACE(c.text);
        writeProtocol("Tokens", general, {{"Active", c.text}});
        CPtzProtocol protocol;
        // A fresh object loads the rewritten file, so each case expands only its own template.
        ASSERT_EQ(protocol.ReadProtocolFile(folder, "Tokens"), kPtzNoError);
        // Speed 50 on the 0..100 scale maps onto the file's 0..600 as 300 (0x012C), which HS and
        // LS split into 0x01 and 0x2C.
        ASSERT_EQ(protocol.SetVirtualSpeedRange(0, 100), kPtzNoError);
        // Checksum traces: CABC%Z1T sums 0x42 + 0x43 = 0x85. CX%I%LS%Z1T sums camera 0x81 and
        // speed low byte 0x2C into 0xAD. In CAB%Z0T%Z0T the first checksum byte becomes 0 and the
        // second sums 0x41 + 0x42 + 0 = 0x83. Z1-5 has its end before its start, so it sums
        // nothing and the byte is 0.
        const Built built = build(protocol, kActive, c.params);
        // Failing cases expect code 11 and no bytes, because build keeps nothing when the length
        // is 0.
        EXPECT_EQ(built.code, c.code);
        EXPECT_EQ(built.bytes, c.expected);
    }
}

TEST(PtzProtocol, TheDwellIsWorkedInWholeNumbers) {
    // 50 units x 10 s / 100 is 5 exactly; in single precision it came to 4.99... and then 4.
    for (int multiplier : {50, 30, 70, 10}) {
        SCOPED_TRACE(multiplier);
        const std::string folder = writeProtocol(
            "Dwell", "ProtocolName=Dwell\nDwellMultiplier_x100_Sec=" + std::to_string(multiplier), {{"Active", "D"}});
        CPtzProtocol protocol;
        ASSERT_EQ(protocol.ReadProtocolFile(folder, "Dwell"), kPtzNoError);
        // The result is not checked, because the bounds are valid; the range only has to exist for
        // the build not to be refused.
        protocol.SetVirtualSpeedRange(0, 100);
        EXPECT_EQ(build(protocol, kActive, {.dwellSeconds = 10}).bytes, Bytes{BYTE(multiplier / 10)});
    }
}

TEST(PtzProtocol, TheLoaderChecksNameAndRanges) {
    struct LoadCase {
        const char* fileName;
        std::string general;
        LONG code;
    };
    // ProtocolName must equal the file name without regard to case, so mIXED loads Mixed; a
    // different or missing name is kPtzIniFile. The speed range needs min < max. Presets accept
    // min == max as a range of one and, like tours, refuse min > max.
    const LoadCase cases[] = {
        {"Mixed", "ProtocolName=mIXED", kPtzNoError},
        {"Other", "ProtocolName=Another", kPtzIniFile},
        {"NoName", "", kPtzIniFile},
        {"Speed", "ProtocolName=Speed\nMinSpeed_Range=5\nMaxSpeed_Range=5", kPtzSpeedRange},
        {"Preset", "ProtocolName=Preset\nMinPreset_Range=6\nMaxPreset_Range=5", kPtzPresetRange},
        {"OnePreset", "ProtocolName=OnePreset\nMinPreset_Range=5\nMaxPreset_Range=5", kPtzNoError},
        {"Tour", "ProtocolName=Tour\nMinTour_Range=2\nMaxTour_Range=1", kPtzTourRange},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.fileName);
        const std::string folder = writeProtocol(c.fileName, c.general, {{"Active", "CA"}});
        CPtzProtocol protocol;
        EXPECT_EQ(protocol.ReadProtocolFile(folder, c.fileName), c.code);
        // Loaded() follows the code, so a refused file never leaves a protocol marked as loaded.
        EXPECT_EQ(protocol.Loaded(), c.code == kPtzNoError);
    }
    CPtzProtocol protocol;
    // Rewritten without commands: the preset count comes from [General] alone, and 5..5 counts as
    // one preset.
    const std::string folder = writeProtocol("OnePreset", "ProtocolName=OnePreset\nMinPreset_Range=5\nMaxPreset_Range=5", {});
    ASSERT_EQ(protocol.ReadProtocolFile(folder, "OnePreset"), kPtzNoError);
    int presets = 0;
    EXPECT_EQ(protocol.GetNumPresets(&presets), kPtzNoError);
    EXPECT_EQ(presets, 1);
    // An empty name is a parameter error, unlike a name whose file is absent, which gives
    // kPtzIniFile.
    EXPECT_EQ(protocol.ReadProtocolFile(folder, ""), kPtzIllegalParameter);
}

TEST(PtzProtocol, PortWordsAreReadExactly) {
    // Only ProtocolType and Baud are given. The word rs232, exactly as written, gives type 0 and
    // duplex 0, while the number 4800 is read as it stands.
    const std::string folder = writeProtocol("Words", "ProtocolName=Words", {}, "ProtocolType=rs232\nBaud=4800\n");
    CPtzProtocol protocol;
    ASSERT_EQ(protocol.ReadProtocolFile(folder, "Words"), kPtzNoError);
    EXPECT_EQ(protocol.SerialParams().protocolType, 0);
    EXPECT_EQ(protocol.SerialParams().duplex, 0);
    EXPECT_EQ(protocol.SerialParams().baud, 4800);
    PtzSerialParams params;
    // The three failures give distinct codes: a null out pointer gives kPtzUnknown, an empty name
    // kPtzIllegalParameter and an absent file kPtzIniFile.
    EXPECT_EQ(protocol.ReadProtocolSerialParams(folder, "Words", nullptr), kPtzUnknown);
    EXPECT_EQ(protocol.ReadProtocolSerialParams(folder, "", &params), kPtzIllegalParameter);
    EXPECT_EQ(protocol.ReadProtocolSerialParams(folder, "Missing", &params), kPtzIniFile);
}

TEST(PtzProtocol, AFailedLoadKeepsTheProtocolBeforeIt) {
    const std::string folder = writeProtocol("Good", "ProtocolName=Good", {{"Active", "CG"}});
    // Same folder. This second file is found and named correctly but fails the speed check,
    // because 9 > 2.
    writeProtocol("Bad", "ProtocolName=Bad\nMinSpeed_Range=9\nMaxSpeed_Range=2", {{"Active", "CB"}});
    CPtzProtocol protocol;
    ASSERT_EQ(protocol.ReadProtocolFile(folder, "Good"), kPtzNoError);
    // Set before the failed load; the build below succeeding shows the range survived that load
    // too.
    protocol.SetVirtualSpeedRange(0, 100);
    EXPECT_EQ(protocol.ReadProtocolFile(folder, "Bad"), kPtzSpeedRange);
    std::string name;
    EXPECT_EQ(protocol.GetProtocolName(&name), kPtzNoError);
    EXPECT_EQ(name, "Good");
    // 'G' is Good's Active template; 'B' would mean Bad's templates had leaked in.
    EXPECT_EQ(build(protocol, kActive).bytes, Bytes{'G'});
    // The path is folder + "/" + name + ".ini", kept from the good load.
    EXPECT_EQ(protocol.FilePath(), folder + "/Good.ini");
}

TEST(PtzProtocol, ANameFindsItsFileWhateverTheCase) {
    const std::filesystem::path folder = platform::homeFolder() / "PtzCase";
    std::filesystem::create_directories(folder);
    // The extension is upper case, so every spelling below differs from the file on disk in some
    // letter and needs the case-blind lookup.
    std::ofstream(folder / "Cased.INI") << "[General]\nProtocolName=Cased\n[RS_DataFormat]\nBaud=4800\n"
                                          "[Commands]\nActive=CK\n";
    for (const char* name : {"Cased", "CASED", "cased"}) {
        SCOPED_TRACE(name);
        CPtzProtocol protocol;
        ASSERT_EQ(protocol.ReadProtocolFile(folder.string(), name), kPtzNoError);
        protocol.SetVirtualSpeedRange(0, 100);
        EXPECT_EQ(build(protocol, kActive).bytes, Bytes{'K'});
        PtzSerialParams params;
        ASSERT_EQ(protocol.ReadProtocolSerialParams(folder.string(), name, &params), kPtzNoError);
        EXPECT_EQ(params.baud, 4800);
    }
    CPtzProtocol protocol;
    // A prefix is not a match: "Case" finds no file even though Cased.INI exists.
    EXPECT_EQ(protocol.ReadProtocolFile(folder.string(), "Case"), kPtzIniFile);
}

TEST(PtzProtocol, ANameThatLeavesTheFolderIsNoProtocol) {
    // The file really exists at PtzTest/Inner.ini, and its ProtocolName equals the name asked for,
    // so only the separator and the parent reference keep it from loading.
    const std::string folder = writeProtocol("Inner", "ProtocolName=../PtzTest/Inner", {{"Active", "CA"}});
    CPtzProtocol protocol;
    EXPECT_EQ(protocol.ReadProtocolFile(folder, "../PtzTest/Inner"), kPtzIniFile);
    // Backslashes are refused as well as slashes, whatever platform runs the test.
    EXPECT_EQ(protocol.ReadProtocolFile(folder, "..\\PtzTest\\Inner"), kPtzIniFile);
    EXPECT_FALSE(protocol.Loaded());
}

TEST(PtzProtocol, BuildingNeedsAProtocolASpeedRangeAndRoom) {
    CPtzProtocol protocol;
    // With nothing loaded, both builds and count queries answer kPtzNoProtocol.
    EXPECT_EQ(build(protocol, kActive).code, kPtzNoProtocol);
    int count = 0;
    EXPECT_EQ(protocol.GetNumTours(&count), kPtzNoProtocol);
    const std::string folder = writeProtocol("Need", "ProtocolName=Need", {{"Active", "I"}, {"Init", "CABCD"}});
    ASSERT_EQ(protocol.ReadProtocolFile(folder, "Need"), kPtzNoError);
    // The speed range is needed even by a template that uses no speed.
    EXPECT_EQ(build(protocol, kActive).code, kPtzNoVirtualSpeed);
    // Equal bounds are refused with code 4, so the range set on the next line is the first one.
    EXPECT_EQ(protocol.SetVirtualSpeedRange(5, 5), kPtzIllegalParameter);
    ASSERT_EQ(protocol.SetVirtualSpeedRange(0, 100), kPtzNoError);
    // Need has no ZoomInStart key, so the answer is kPtzNoCommand; 52 is one past the last command
    // and is a parameter error.
    EXPECT_EQ(build(protocol, kZoomInStart).code, kPtzNoCommand);
    EXPECT_EQ(build(protocol, 52).code, kPtzIllegalParameter);
    // Too little room: nothing but zeros in the caller's buffer.
    Bytes out(3, 0xEE);
    WORD length = 9;
    // Init's template CABCD makes 4 bytes, which do not fit in 3 bytes of room. The buffer is
    // zeroed and the length drops from 9 to 0.
    EXPECT_EQ(protocol.BuildPhysicalCommand(kInit, {}, out.data(), out.size(), &length), kPtzBufferTooShort);
    EXPECT_EQ(out, Bytes(3, 0));
    EXPECT_EQ(length, 0);
    // A null buffer is a parameter error even when the size is nonzero.
    EXPECT_EQ(protocol.BuildPhysicalCommand(kInit, {}, nullptr, 3, &length), kPtzIllegalParameter);
    EXPECT_EQ(protocol.GetNumTours(&count), kPtzNoError);
    // The file gives no tour range, so the defaults 0..4 give five tours.
    EXPECT_EQ(count, 5);
    EXPECT_EQ(protocol.GetMaxPhysCmdLen(&count), kPtzNoError);
    // The count is the fixed work area, the same for every protocol.
    EXPECT_EQ(count, 256);
}

TEST(PtzProtocol, ACameraPastTheProtocolsLastAddressIsRefused) {
    // VISCA addresses cameras 0 to 6 as 0x81 to 0x87; 0x88 is its broadcast,
    // which every camera on the line obeys. Pelco-D reaches cameras 0 to 16
    // (the builder's own limit) at addresses 1 to 17.
    struct Case {
        const char* protocol;
        SHORT camera;
        LONG code;
        BYTE address;
    };
    // VISCA cameras past 6 are refused with kPtzCameraRange, and a negative camera is raised to 0
    // (0x81). Pelco-D instead caps camera 40 at 16, address 17, with no error.
    const Case cases[] = {
        {"Visca", 6, kPtzNoError, 0x87}, {"Visca", 7, kPtzCameraRange, 0},  {"Visca", 15, kPtzCameraRange, 0},
        {"Visca", 40, kPtzCameraRange, 0}, {"Visca", -3, kPtzNoError, 0x81}, {"PelcoD", 16, kPtzNoError, 17},
        {"PelcoD", 40, kPtzNoError, 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.protocol) + " camera " + std::to_string(c.camera));
        CPtzProtocol protocol;
        ASSERT_EQ(protocol.ReadProtocolFile(folderOfShipped(), c.protocol), kPtzNoError);
        ASSERT_EQ(protocol.SetVirtualSpeedRange(0, 100), kPtzNoError);
        // A refused camera must leave all 16 bytes zero, not 0xEE, and clear the length from 9.
        Bytes out(16, 0xEE);
        WORD length = 9;
        EXPECT_EQ(protocol.BuildPhysicalCommand(kLeftStart, {.camera = c.camera, .speed = 50}, out.data(), out.size(),
                                                &length),
                  c.code);
        if (c.code != kPtzNoError) {
            EXPECT_EQ(length, 0);
            EXPECT_EQ(out, Bytes(16, 0)) << "nothing of the command is left";
            continue;
        }
        ASSERT_GT(length, 1);
        // The VISCA address is the first byte of the frame; Pelco-D's is the second, after the
        // 0xFF sync.
        EXPECT_EQ(out[std::string(c.protocol) == "Visca" ? 0 : 1], c.address);
    }
    // A file's own range: cameras 0 to 2 at addresses 10 to 12.
    const std::string folder = writeProtocol("Three", "ProtocolName=Three\nMinCameraID_Range=10\nMaxCameraID_Range=12",
                                             {{"Active", "I"}});
    CPtzProtocol three;
    ASSERT_EQ(three.ReadProtocolFile(folder, "Three"), kPtzNoError);
    ASSERT_EQ(three.SetVirtualSpeedRange(0, 100), kPtzNoError);
    // Camera n is at address 10 + n: camera 2 gives 12, the file's last address, while camera 3
    // would give 13, past it.
    EXPECT_EQ(build(three, kActive, {.camera = 2}).bytes, Bytes{12});
    EXPECT_EQ(build(three, kActive, {.camera = 3}).code, kPtzCameraRange);
}
