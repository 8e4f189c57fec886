// The audio codec server created through the registry as its clients create
// it, over the file device: the forwarded members, the cached record format,
// the negated "IsFull" answers, properties through IDispatch, and spoken
// speech round the codec.

#include "ambrelapi/ambrelapi_lib.h"
#include "ambrel32/testing/speech_sample.h"
#include "common/wave_device_map.h"
#include "platform/com/com.h"
#include "platform/com/com_ptr.h"
#include "platform/com/dispatch.h"
#include "platform/com/error_info.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>
#include <filesystem>
#include <thread>

namespace {

using platform::com::ComPtr;
using Clock = std::chrono::steady_clock;

// Every file the tests use lives in the home folder: speech.wav is written as input, and
// played.wav and loop.txt are read back.
std::string homeFile(const char* name) { return (platform::homeFolder() / name).string(); }

class Ambrel : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        platform::com::ensureServersRegistered();
        // Each test starts with the file device set to speech.wav for capture and played.wav for
        // playback, before any instance exists.
        ASSERT_TRUE(WriteFileWaveDevice(homeFile("speech.wav"), homeFile("played.wav")));
        ASSERT_EQ(CoCreateInstance(CLSID_Ambrel, nullptr, CLSCTX_INPROC_SERVER, IID_IAmbrel, codec.putVoid()), S_OK);
    }
    void TearDown() override {
        // The instance is released before CoUninitialize, because COM objects must not outlive the
        // apartment they were created in.
        codec.reset();
        CoUninitialize();
    }
    ComPtr<IAmbrel> codec;
};

// The default text of a key of HKEY_CLASSES_ROOT; nullopt when the key is not there.
std::optional<std::string> classesText(const std::string& path) {
    platform::RegistryKey key;
    if (platform::RegistryKey::open(platform::HKEY_CLASSES_ROOT, path, platform::KEY_QUERY_VALUE, key) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    platform::RegistryValue value;
    // A key that exists but has no default value yields an empty string rather than nullopt; the
    // "Programmable" key expects exactly that.
    if (key.readValue("", value) != ERROR_SUCCESS) return std::string();
    std::string text(value.data.begin(), value.data.end());
    // Registry string data carries its terminating NUL, so the text is cut at the first NUL; data
    // with no NUL is kept whole.
    return text.substr(0, text.find('\0'));
}

TEST_F(Ambrel, TheClassIsRegisteredProgrammableWithItsTypeLibrary) {
    const std::string clsid = "CLSID\\" + guidToString(CLSID_Ambrel);
    const std::string typeLibrary = "TypeLib\\" + guidToString(LIBID_AmbrelapiLib);
    const std::optional<std::string> server = classesText(clsid + "\\InprocServer32");
    ASSERT_TRUE(server.has_value());
    ASSERT_TRUE(std::filesystem::exists(*server));
    struct Key {
        std::string path;
        std::optional<std::string> text;
    };
    // The win32 entry must name the same server path found above, and HELPDIR must name that
    // file's folder.
    const Key keys[] = {
        {clsid, "Ambrel Class"},
        {clsid + "\\ProgID", "Ambrel.Ambrel.1"},
        {clsid + "\\VersionIndependentProgID", "Ambrel.Ambrel"},
        {clsid + "\\Programmable", ""},
        {clsid + "\\TypeLib", guidToString(LIBID_AmbrelapiLib)},
        {typeLibrary + "\\1.0", "Ambrel Hardware Assisted Codec and Mixer Library"},
        {typeLibrary + "\\1.0\\0\\win32", *server},
        {typeLibrary + "\\1.0\\FLAGS", "0"},
        {typeLibrary + "\\1.0\\HELPDIR", std::filesystem::path(*server).parent_path().string()},
    };
    for (const Key& key : keys) EXPECT_EQ(classesText(key.path), key.text) << key.path;

    // Unregistered, the class and its type library are gone; registered again, both are back.
    ASSERT_EQ(platform::com::unregisterServerLibrary(*server), S_OK);
    // After unregistering, whole keys are absent (nullopt), not merely emptied.
    EXPECT_EQ(classesText(clsid), std::nullopt);
    EXPECT_EQ(classesText(typeLibrary), std::nullopt);
    ASSERT_EQ(platform::com::registerServerLibrary(*server), S_OK);
    // Registering again must restore every text in the table, so the round trip checks both
    // directions.
    for (const Key& key : keys) EXPECT_EQ(classesText(key.path), key.text) << key.path;
}

TEST_F(Ambrel, ForwardsToTheLibraryAndKeepsTheRecordFormat) {
    CLSID byName{};
    ASSERT_EQ(CLSIDFromProgID("Ambrel.Ambrel", &byName), S_OK);
    EXPECT_TRUE(byName == CLSID_Ambrel);
    // v starts at -1, so each getter must write it for the checks to pass.
    LONG v = -1;
    EXPECT_EQ(codec->get_Version(&v), S_OK);
    // 268435457 is 0x10000001, the same value the dispatch test reads through IDispatch.
    EXPECT_EQ(v, 268435457);
    EXPECT_EQ(codec->get_RecordIsFull(&v), S_OK);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(codec->get_PlaybackIsFull(&v), S_OK);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(codec->get_VAD(&v), S_OK);
    EXPECT_EQ(v, AB_VAD_ON);
    EXPECT_EQ(codec->DetectHardware(&v), S_OK);
    EXPECT_EQ(v, 1);
    // cell starts at 5, so reading 0 shows that get_Memory wrote it.
    SHORT cell = 5;
    EXPECT_EQ(codec->get_Memory(3, &cell), S_OK);
    EXPECT_EQ(cell, 0);

    // The speech file is written before the record device opens.
    ASSERT_TRUE(audiotest::makeSpeechWav(homeFile("speech.wav"), "Hello"));
    LONG ok = 0;
    EXPECT_EQ(codec->RecordOpen(AB_FORMAT_53KBPS, &ok), S_OK);
    EXPECT_EQ(ok, 1);
    // The format given to RecordOpen is what RecordFormat answers.
    EXPECT_EQ(codec->get_RecordFormat(&v), S_OK);
    EXPECT_EQ(v, AB_FORMAT_53KBPS);
    // Nothing captured yet (not started): no frame.
    char room[64] = {};
    // Here a BSTR is a char pointer; the 64-byte local array is the room for the frame, and bytes
    // starts at -1 so 0 shows it was set.
    BSTR data = room;
    LONG bytes = -1;
    // Without RecordStart nothing is captured, so the call answers ok 0 and bytes 0.
    EXPECT_EQ(codec->RecordGetFrame(&data, sizeof room, &bytes, &ok), S_OK);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(bytes, 0);
    // Volumes through the open device.
    EXPECT_EQ(codec->put_RecordVolume(100), S_OK);
    EXPECT_EQ(codec->get_RecordVolume(&v), S_OK);
    EXPECT_EQ(v, 100);
    EXPECT_EQ(codec->RecordClose(&ok), S_OK);
    EXPECT_EQ(ok, 1);

    ComPtr<ISupportErrorInfo> errors;
    ASSERT_EQ(codec->QueryInterface(IID_ISupportErrorInfo, errors.putVoid()), S_OK);
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IID_IAmbrel), S_OK);
    // Error info is declared for IAmbrel only; asking about IDispatch answers S_FALSE, not a
    // failure.
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
}

TEST_F(Ambrel, PropertiesGetAndPutThroughDispatch) {
    LONG ok = 0;
    ASSERT_EQ(codec->PlaybackOpen(&ok), S_OK);
    ASSERT_EQ(ok, 1);
    // Resolves the name to a DISPID, then invokes it with locale 0; a failed lookup is returned as
    // it is, without invoking.
    auto invoke = [&](const char* name, WORD kind, VARIANT* args, UINT count, VARIANT* result) {
        char* names[] = {const_cast<char*>(name)};
        DISPID id = 0;
        HRESULT hr = codec->GetIDsOfNames(platform::com::IID_NULL, names, 1, 0, &id);
        if (FAILED(hr)) return hr;
        DISPPARAMS params{args, nullptr, count, 0};
        return codec->Invoke(id, platform::com::IID_NULL, 0, kind, &params, result, nullptr, nullptr);
    };
    platform::com::Variant sixty = platform::com::Variant::i4(60);
    EXPECT_EQ(invoke("PlaybackVolume", DISPATCH_PROPERTYPUT, &sixty, 1, nullptr), S_OK);
    platform::com::Variant result;
    // The lowercase name resolves to the same property, so name lookup ignores case.
    EXPECT_EQ(invoke("playbackvolume", DISPATCH_PROPERTYGET, nullptr, 0, &result), S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 60);
    platform::com::Variant version;
    EXPECT_EQ(invoke("Version", DISPATCH_PROPERTYGET, nullptr, 0, &version), S_OK);
    EXPECT_EQ(version.lVal, 0x10000001);
    // A read-only property takes no put.
    EXPECT_NE(invoke("Version", DISPATCH_PROPERTYPUT, &sixty, 1, nullptr), S_OK);
    EXPECT_EQ(codec->PlaybackClose(&ok), S_OK);
}

TEST_F(Ambrel, SpeechGoesRoundTheCodec) {
    ASSERT_TRUE(audiotest::makeSpeechWav(homeFile("speech.wav"), "One two three"));
    const auto original = audiotest::readWavSamples(homeFile("speech.wav"));
    LONG ok = 0;
    ASSERT_EQ(codec->RecordOpen(AB_FORMAT_64KPBS, &ok), S_OK);
    ASSERT_EQ(codec->RecordStart(&ok), S_OK);
    ASSERT_EQ(ok, 1);
    ASSERT_EQ(codec->PlaybackOpen(&ok), S_OK);
    // Each frame stands for 240 samples of speech; with 24000 samples that is 100 frames, and any
    // remainder under 240 samples is dropped.
    const std::size_t frames = original.size() / 240;
    std::size_t got = 0;
    // One 30-second deadline bounds both the capture loop and the wait for playback.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (got < frames && Clock::now() < deadline) {
        char frame[1024];
        BSTR data = frame;
        LONG bytes = 0;
        ASSERT_EQ(codec->RecordGetFrame(&data, sizeof frame, &bytes, &ok), S_OK);
        // ok other than 1 means no frame is ready yet; the loop polls again after 10 ms.
        if (ok != 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // At the 64 kbps format every captured frame is 24 bytes.
        ASSERT_EQ(bytes, 24);
        ASSERT_EQ(codec->PlaybackPutFrame(reinterpret_cast<BYTE*>(frame), bytes, &ok), S_OK);
        ASSERT_EQ(ok, 1);
        ++got;
    }
    ASSERT_EQ(got, frames);
    std::error_code ec;
    // Playback lags behind PutFrame, so the loop waits until played.wav holds its 44-byte header
    // plus 480 bytes per frame; for 100 frames that is 48044 bytes.
    while (std::filesystem::file_size(homeFile("played.wav"), ec) < 44 + frames * 480 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Both devices are closed before played.wav is read back.
    codec->RecordClose(&ok);
    codec->PlaybackClose(&ok);
    const auto played = audiotest::readWavSamples(homeFile("played.wav"));
    EXPECT_EQ(played.size(), frames * 240);
    // The output is compared by loudness envelope above 0.8, not sample by sample.
    EXPECT_GT(audiotest::envelopeCorrelation(original, played), 0.8);
}

// A late-bound client (the program velmoor-speech-loop, which reaches the
// server by name as a script does) takes frames with RecordGetFrame and plays
// them with PlaybackPutFrame: the speech goes round whole.
TEST_F(Ambrel, ALateBoundClientTakesAndPlaysFramesByName) {
    ASSERT_TRUE(audiotest::makeSpeechWav(homeFile("speech.wav"), "Four five six"));
    const auto original = audiotest::readWavSamples(homeFile("speech.wav"));
    const std::size_t frames = original.size() / 240;
    // The fixture's instance is released, so this process holds none while the child program uses
    // the server.
    codec.reset();
    const auto program = platform::findProgram("velmoor-speech-loop");
    ASSERT_TRUE(program.has_value());
    // Running through sh sends the program's stdout and stderr into loop.txt, and exec lets wait
    // see the program's own exit.
    platform::Process loop = platform::Process::start(
        "sh", {"-c", "exec \"" + program->string() + "\" --seconds 60 --frames " + std::to_string(frames) + " > \"" +
                         homeFile("loop.txt") + "\" 2>&1"});
    ASSERT_TRUE(loop.valid());
    // The 90-second wait is longer than the program's own 60-second limit.
    const platform::ProcessExit exit = loop.wait(90000);
    std::ifstream said(homeFile("loop.txt"));
    const std::string text((std::istreambuf_iterator<char>(said)), std::istreambuf_iterator<char>());
    // The program's output is attached to each failure message.
    ASSERT_EQ(exit.kind, platform::ProcessExit::Kind::Exited) << text;
    EXPECT_EQ(exit.code, 0) << text;
    EXPECT_NE(text.find(std::to_string(frames) + " frames went round"), std::string::npos) << text;
    const auto played = audiotest::readWavSamples(homeFile("played.wav"));
    EXPECT_EQ(played.size(), frames * 240);
    EXPECT_GT(audiotest::envelopeCorrelation(original, played), 0.8);
}

// Through IDispatch the frame's room is the caller's byte string: a length
// beyond it is bounded by it, so nothing is written or read past its bytes.
TEST_F(Ambrel, FrameMembersByNameStayWithinTheCallersBytes) {
    ASSERT_TRUE(audiotest::makeSpeechWav(homeFile("speech.wav"), "Seven eight"));
    LONG ok = 0;
    ASSERT_EQ(codec->RecordOpen(AB_FORMAT_64KPBS, &ok), S_OK);
    ASSERT_EQ(codec->RecordStart(&ok), S_OK);
    ASSERT_EQ(codec->PlaybackOpen(&ok), S_OK);
    // DISPPARAMS lists arguments last-first, so the lambda reverses them; the VARIANT copies are
    // shallow, and by-reference ones still point at the test's BSTR and LONG. A result that is not
    // VT_I4 reads as -1.
    auto invoke = [&](const char* name, std::vector<VARIANT*> args, LONG& result) {
        char* names[] = {const_cast<char*>(name)};
        DISPID id = 0;
        HRESULT hr = codec->GetIDsOfNames(platform::com::IID_NULL, names, 1, 0, &id);
        if (FAILED(hr)) return hr;
        std::vector<VARIANT> reversed;
        for (auto a = args.rbegin(); a != args.rend(); ++a) reversed.push_back(**a);
        DISPPARAMS params{reversed.data(), nullptr, UINT(reversed.size()), 0};
        platform::com::Variant out;
        hr = codec->Invoke(id, platform::com::IID_NULL, 0, DISPATCH_METHOD, &params, &out, nullptr, nullptr);
        result = out.vt == VT_I4 ? out.lVal : -1;
        return hr;
    };
    using platform::com::Variant;
    // The first frame, in a room of its size.
    BSTR whole = SysAllocStringByteLen(nullptr, 24);
    Variant wholeRoom = Variant::ref(VT_BSTR, &whole);
    Variant frameLength = Variant::i4(24);
    LONG bytes = -1, got = -1;
    Variant recorded = Variant::ref(VT_I4, &bytes);
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    // The loop repeats until one call yields a whole 24-byte frame or the deadline passes.
    while ((got != 1 || bytes != 24) && Clock::now() < deadline) {
        ASSERT_EQ(invoke("RecordGetFrame", {&wholeRoom, &frameLength, &recorded}, got), S_OK);
        if (got != 1) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(bytes, 24);
    // More frames wait meanwhile; a room of 10 bytes said to be 1000 long takes none.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    BSTR small = SysAllocStringByteLen(nullptr, 10);
    Variant smallRoom = Variant::ref(VT_BSTR, &small);
    Variant claimed = Variant::i4(1000);
    ASSERT_EQ(invoke("RecordGetFrame", {&smallRoom, &claimed, &recorded}, got), S_OK);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(bytes, 0);
    // A frame given as 4 bytes said to be 24 long is read as the 4 bytes it
    // is; the whole frame plays.
    Variant four = Variant::text(std::string_view(whole, 4));
    LONG played = -1;
    ASSERT_EQ(invoke("PlaybackPutFrame", {&four, &frameLength}, played), S_OK);
    Variant full = Variant::text(std::string_view(whole, 24));
    ASSERT_EQ(invoke("PlaybackPutFrame", {&full, &frameLength}, played), S_OK);
    EXPECT_EQ(played, 1);
    // The test frees the two strings it allocated; the Variants only refer to them.
    SysFreeString(small);
    SysFreeString(whole);
    codec->RecordClose(&ok);
    codec->PlaybackClose(&ok);
}

}  // namespace
