// The kit's channel and objects against a recorder stand-in in this process
// (the recorder's own channel window with scripted handlers): what each
// member sends, what it refuses before sending, the errors it leaves, and the
// events it raises from the recorder's notifications.

#include "tessaly/testing/kit_test_support.h"

#include "platform/com/enum_variant.h"
#include "platform/com/error_info.h"
#include "platform/local_bus.h"
#include "platform/message_window.h"
#include "platform/registry.h"
#include "platform/testing/child_process.h"
#include "tessaly/framework.h"
#include "tessaly/kit_channel.h"
#include "tessaly/program_launcher.h"

#include "common/kc_reg.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <unistd.h>

using namespace kittest;
using platform::com::Bstr;
using platform::com::ComPtr;
using platform::com::Variant;

namespace {

class KitTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        platform::com::ensureServersRegistered();
    }
    void TearDown() override { CoUninitialize(); }

    static ComPtr<ITessFramework> makeKit(const char* id) {
        ComPtr<ITessFramework> kit;
        EXPECT_EQ(CoCreateInstance(CLSID_TessFramework, nullptr, CLSCTX_INPROC_SERVER, ITessFramework::iid,
                                   kit.putVoid()),
                  S_OK);
        if (kit && id != nullptr) {
            EXPECT_EQ(kit->put_ReceiverInstanceID(Bstr(id).get()), S_OK);
        }
        return kit;
    }
    static ComPtr<EventLog> listen(IUnknown* source, const IID& events,
                                   std::vector<std::unique_ptr<platform::com::SinkConnection>>& keep) {
        auto log = ComPtr<EventLog>::addRef(new EventLog(events));
        keep.push_back(std::make_unique<platform::com::SinkConnection>());
        EXPECT_EQ(keep.back()->connect(source, events, log->unknown()), S_OK);
        return log;
    }
    // The description and help topic the last failure left.
    static std::pair<std::string, DWORD> lastError() {
        ComPtr<IErrorInfo> info;
        if (GetErrorInfo(0, info.put()) != S_OK || !info) return {"", 0};
        Bstr text;
        info->GetDescription(text.put());
        DWORD topic = 0;
        info->GetHelpContext(&topic);
        return {text.str(), topic};
    }
};

// A kit channel that keeps every notification it hears.
class Listening : public tessaly::CKitChannel {
public:
    std::vector<std::pair<WORD, std::vector<BYTE>>> heard;

protected:
    LRESULT OnNotification(WORD code, const BYTE* payload, platform::HWND) override {
        heard.push_back({code, std::vector<BYTE>(payload, payload + kTessPayloadBytes)});
        return 7;
    }
};

WORD word(const std::vector<BYTE>& p, std::size_t at) { return tessaly::payloadWord(p.data(), at); }

TEST(KitChannel, RequestsNeedARecorderAndNotificationsAreChecked) {
    Listening kit;
    ASSERT_TRUE(kit.Usable());
    EXPECT_EQ(kit.Request(tessaly::kReqGetSnapshot), TESS_ERROR_MXMODE_NONE);
    auto recorder = std::make_unique<RecorderDouble>("77");
    EXPECT_FALSE(kit.Connect(0, "78")) << "the title names another instance";
    EXPECT_TRUE(recorder->requests.empty());
    ASSERT_TRUE(kit.Connect(0, "77"));
    ASSERT_EQ(recorder->count(0), 1);
    EXPECT_EQ(tessaly::payloadText(kit.Identity().data(), 0, 50), "77");
    EXPECT_EQ(tessaly::payloadWord(kit.Identity().data(), 50), 3);

    // Notifications as the recorder sends them: codes outside 0-33 change nothing.
    auto notify = [&](SHORT code) {
        platform::SharedMemory block = platform::SharedMemory::create(kTessBlockBytes);
        TessBlock b{};
        b.dwSenderId = static_cast<DWORD>(recorder->hwnd());
        b.wCode = static_cast<WORD>(code);
        std::memcpy(block.data(), &b, sizeof b);
        return platform::SendMessageFd(kit.ProxyWindow(), tessaly::CKitChannel::InMessage(), ::getpid(), block.fd());
    };
    EXPECT_EQ(notify(34), -1);
    EXPECT_EQ(notify(-1), -1);
    EXPECT_TRUE(kit.heard.empty());
    EXPECT_EQ(notify(5), 7);
    ASSERT_EQ(kit.heard.size(), 1u);
    // A descriptor that is no block: the goodbye of a recorder nobody can name.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    platform::SendMessageFd(kit.ProxyWindow(), tessaly::CKitChannel::InMessage(), ::getpid(), pipeFds[0]);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    ASSERT_EQ(kit.heard.size(), 2u);
    EXPECT_EQ(kit.heard[1].first, kTessGoodbye);
    EXPECT_EQ(word(kit.heard[1].second, 50), 0xFFFF);
    EXPECT_EQ(tessaly::payloadText(kit.heard[1].second.data(), 0, 50), "");

    // The recorder's window goes without a goodbye: the next request is an
    // error, never a success, and the recorder is forgotten as its goodbye would.
    recorder->destroy();
    EXPECT_EQ(kit.Request(tessaly::kReqGetSnapshot), TESS_ERROR_DISCONNECTED);
    EXPECT_FALSE(kit.IsConnected());
    ASSERT_EQ(kit.heard.size(), 3u);
    EXPECT_EQ(kit.heard[2].first, kTessGoodbye);
    EXPECT_EQ(tessaly::payloadText(kit.heard[2].second.data(), 0, 50), "77");
    EXPECT_EQ(kit.Request(tessaly::kReqGetSnapshot), TESS_ERROR_MXMODE_NONE);
}

// The recorder's sender learns whether its notification was read: 1 for a
// block the kit mapped, 0 for one it could not.
TEST(KitChannel, ANotificationWhoseBlockCannotBeReadIsAnsweredAsNotDelivered) {
    Listening kit;
    const platform::HWND proxy = kit.ProxyWindow();
    std::atomic<int> sent{0};
    LRESULT readAnswer = -5, unreadAnswer = -5;
    std::thread sender([&] {
        platform::SharedMemory block = platform::SharedMemory::create(kTessBlockBytes);
        TessBlock b{};
        b.wCode = kTessFullEvents;
        std::memcpy(block.data(), &b, sizeof b);
        readAnswer = platform::SendMessageFd(proxy, tessaly::CKitChannel::InMessage(), ::getpid(), block.fd());
        int pipeFds[2];
        if (::pipe(pipeFds) == 0) {
            unreadAnswer = platform::SendMessageFd(proxy, tessaly::CKitChannel::InMessage(), ::getpid(), pipeFds[0]);
            ::close(pipeFds[0]);
            ::close(pipeFds[1]);
        }
        sent = 1;
    });
    ASSERT_TRUE(pumpUntil([&] { return sent.load() == 1; }));
    sender.join();
    EXPECT_EQ(readAnswer, 1);
    EXPECT_EQ(unreadAnswer, 0);
    ASSERT_EQ(kit.heard.size(), 2u);
    EXPECT_EQ(kit.heard[0].first, kTessFullEvents);
    EXPECT_EQ(kit.heard[1].first, kTessGoodbye) << "the block of nobody who can be named";
}

// A recorder that could not read the attach's block answers it with an error
// and has not registered the kit: the kit is not connected to it.
TEST(KitChannel, AnAttachTheRecorderRefusedIsNoConnection) {
    Listening kit;
    RecorderDouble recorder("79");
    recorder.answers[kTessRequestRegister] = kTessBlockRefused;
    EXPECT_FALSE(kit.Connect(0, "79"));
    EXPECT_EQ(recorder.count(kTessRequestRegister), 1);
    EXPECT_FALSE(kit.IsConnected());
    EXPECT_EQ(kit.Request(tessaly::kReqGetSnapshot), TESS_ERROR_MXMODE_NONE) << "nothing more is sent";
    recorder.answers.erase(kTessRequestRegister);
    EXPECT_TRUE(kit.Connect(0, "79"));
    EXPECT_EQ(tessaly::payloadText(kit.Identity().data(), 0, 50), "79");
}

// A recorder on a thread of its own that, before it reads a request's block,
// tells the kit something and handles whatever the kit asks meanwhile: the
// codes it read, in the order it read them.
class NotifyingRecorder : public platform::MessageWindow {
public:
    platform::HWND kit = 0;
    std::vector<WORD> codesRead;

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override {
        if (msg != tessaly::CKitChannel::OutMessage()) return MessageWindow::WindowProc(msg, wParam, lParam);
        const int fd = static_cast<int>(lParam);
        // The attach is answered 0, as the recorder answers it.
        if (codeIn(fd) == kTessRequestRegister) return 0;
        if (m_depth++ == 0) {
            platform::SharedMemory note = platform::SharedMemory::create(kTessBlockBytes);
            TessBlock b{};
            b.dwSenderId = static_cast<DWORD>(hwnd());
            b.wCode = kTessGroupsChanged;
            std::memcpy(note.data(), &b, sizeof b);
            platform::SendMessageFd(kit, tessaly::CKitChannel::InMessage(), ::getpid(), note.fd());
            // The kit answered at once; its handler's request comes meanwhile.
            const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (codesRead.empty() && std::chrono::steady_clock::now() < guard) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            }
        }
        --m_depth;
        return record(fd);
    }

private:
    static WORD codeIn(int fd) {
        platform::SharedMemory memory = platform::SharedMemory::open(fd, kTessBlockBytes);
        return memory.valid() ? static_cast<const TessBlock*>(memory.data())->wCode : WORD(0xFFFF);
    }
    LRESULT record(int fd) {
        const WORD code = codeIn(fd);
        if (code != kTessRequestRegister) codesRead.push_back(code);
        return 100 + code;
    }
    int m_depth = 0;
};

// The kit's handler of a notification asks the recorder something while its
// own request still waits to be read.
class AskingWhenTold : public tessaly::CKitChannel {
public:
    LONG nestedAnswer = 0;

protected:
    LRESULT OnNotification(WORD, const BYTE*, platform::HWND) override {
        nestedAnswer = Request(tessaly::kReqGetSnapshot);
        return 1;
    }
};

TEST(KitChannel, ARequestMadeWhileAnotherWaitsLeavesTheWaitingBlockAlone) {
    AskingWhenTold kit;
    ASSERT_TRUE(kit.Usable());
    std::atomic<platform::HWND> recorderWindow{0};
    std::vector<WORD> codesRead;
    platform::MessageLoop* recorderLoop = nullptr;
    std::atomic<bool> ready{false};
    std::thread recorder([&] {
        platform::MessageLoop loop;
        NotifyingRecorder window;
        window.kit = kit.ProxyWindow();
        window.create("TestRecorder", "TESS integration module" "N1");
        recorderLoop = &loop;
        recorderWindow = window.hwnd();
        ready = true;
        loop.run();
        codesRead = window.codesRead;
    });
    while (!ready) std::this_thread::yield();
    ASSERT_TRUE(kit.Connect(recorderWindow, "N1"));
    EXPECT_EQ(kit.Request(tessaly::kReqChangeMode), 100 + tessaly::kReqChangeMode);
    EXPECT_EQ(kit.nestedAnswer, 100 + tessaly::kReqGetSnapshot);
    kit.Forget();
    recorderLoop->quit(0);
    recorder.join();
    EXPECT_EQ(codesRead, (std::vector<WORD>{tessaly::kReqGetSnapshot, tessaly::kReqChangeMode}));
}

// Announcements and goodbyes of recorders: only the chosen instance is taken.
TEST_F(KitTest, FollowsItsRecorderInstanceOnly) {
    std::vector<std::unique_ptr<platform::com::SinkConnection>> keep;
    auto other = std::make_unique<RecorderDouble>("A1");
    ComPtr<ITessFramework> kit = makeKit(nullptr);
    auto events = listen(kit.get(), DIID__TessFrameworkEvents, keep);
    LONG mode = -1;
    EXPECT_EQ(kit->get_Mode(&mode), S_OK);
    EXPECT_EQ(mode, 0) << "no recorder titled without an id";
    ASSERT_EQ(kit->put_ReceiverInstanceID(Bstr("B2").get()), S_OK);
    EXPECT_EQ(kit->get_Mode(&mode), S_OK);
    EXPECT_EQ(mode, 0);
    BSTR version = nullptr;
    EXPECT_EQ(kit->get_Version(&version), tessError(TESS_ERROR_MXMODE_NONE));

    auto mine = std::make_unique<RecorderDouble>("B2");
    other->Announce(platform::HWND_BROADCAST, 0);
    mine->Announce(platform::HWND_BROADCAST, 0);
    ASSERT_TRUE(pumpUntil([&] { return events->count(DISPID_AfterModeChanged) == 1; }));
    EXPECT_EQ(events->last(DISPID_AfterModeChanged)->args, std::vector<std::string>{"3"});
    EXPECT_EQ(kit->get_Mode(&mode), S_OK);
    EXPECT_EQ(mode, 3);
    ASSERT_EQ(kit->get_Version(&version), S_OK);
    EXPECT_EQ(Bstr::adopt(version).str(), "B2\n1.0.0");
    EXPECT_EQ(other->count(0), 0) << "the other instance was never attached";
    EXPECT_GE(mine->count(0), 1);
    LONG groups = 0;
    ComPtr<ITessGroups> collection;
    ASSERT_EQ(kit->get_Groups(collection.put()), S_OK);
    EXPECT_EQ(collection->get_Count(&groups), S_OK);
    EXPECT_EQ(groups, 2);

    // The other instance leaves: nothing changes; this one leaves: mode 0.
    other.reset();  // its goodbye is sent to every window before it goes
    EXPECT_EQ(events->count(DISPID_AfterModeChanged), 1);
    mine.reset();
    ASSERT_TRUE(pumpUntil([&] { return events->count(DISPID_AfterModeChanged) == 2; }));
    EXPECT_EQ(events->last(DISPID_AfterModeChanged)->args, std::vector<std::string>{"0"});
    EXPECT_EQ(kit->get_Mode(&mode), S_OK);
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(collection->get_Count(&groups), S_OK);
    EXPECT_EQ(groups, 0);
}

// With an event window, the framework's events go to it as messages.
TEST_F(KitTest, EventWindowGetsTheEventsInsteadOfTheSinks) {
    struct EventWindow : platform::MessageWindow {
        std::vector<std::pair<WPARAM, std::array<WORD, 2>>> got;
        UINT message = 0;
        LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override {
            if (msg == message) {
                std::array<WORD, 2> record{};
                std::memcpy(record.data(), reinterpret_cast<const void*>(lParam), sizeof record);
                got.push_back({wParam, record});
            }
            return 0;
        }
    } window;
    ASSERT_TRUE(window.create());
    std::vector<std::unique_ptr<platform::com::SinkConnection>> keep;
    ComPtr<ITessFramework> kit = makeKit("C3");
    auto events = listen(kit.get(), DIID__TessFrameworkEvents, keep);
    LONG message = 0;
    ASSERT_EQ(kit->get_IDMessageEvents(&message), S_OK);
    EXPECT_EQ(static_cast<UINT>(message), platform::RegisterWindowMessage("WM_CorvastaEvent"));
    window.message = static_cast<UINT>(message);
    ASSERT_EQ(kit->put_hWndEvents(static_cast<LONG>(window.hwnd())), S_OK);
    auto recorder = std::make_unique<RecorderDouble>("C3");
    recorder->Announce(platform::HWND_BROADCAST, 0);
    ASSERT_TRUE(pumpUntil([&] { return !window.got.empty(); }));
    EXPECT_EQ(window.got[0].first, 1u);
    EXPECT_EQ(window.got[0].second, (std::array<WORD, 2>{3, 3}));
    recorder->NotifyBeforeModeChanged(3, 0);
    ASSERT_TRUE(pumpUntil([&] { return window.got.size() == 2; }));
    EXPECT_EQ(window.got[1].first, 0u);
    EXPECT_EQ(window.got[1].second, (std::array<WORD, 2>{3, 0}));
    EXPECT_TRUE(events->heard.empty());
}

// The owner lock of the recorder's channel: a second client waits for the
// first one's unlock, which sends the value that releases the lock.
TEST_F(KitTest, UnlockReleasesTheLockAnotherClientWaitsFor) {
    RecorderDouble recorder("L1");
    ComPtr<ITessFramework> first = makeKit("L1");
    ComPtr<ITessFramework> second = makeKit("L1");
    VARIANT_BOOL done = VARIANT_FALSE;
    ASSERT_EQ(first->LockMode(&done), S_OK);
    EXPECT_EQ(done, VARIANT_TRUE);
    ASSERT_EQ(second->LockMode(&done), S_OK);
    EXPECT_EQ(done, VARIANT_FALSE) << "the lock is the first client's";
    ASSERT_EQ(first->UnlockMode(&done), S_OK);
    EXPECT_EQ(done, VARIANT_TRUE);
    EXPECT_EQ(tessaly::payloadDword(recorder.lastOf(tessaly::kReqLockMode)->payload.data(), 0), 0u);
    ASSERT_EQ(second->LockMode(&done), S_OK);
    EXPECT_EQ(done, VARIANT_TRUE);
    // A recorder that serves no locks answers 3: no success is reported.
    recorder.answers[tessaly::kReqLockMode] = TESS_METHOD_UNSUPPORTED;
    ASSERT_EQ(first->LockMode(&done), S_OK);
    EXPECT_EQ(done, VARIANT_FALSE);
}

TEST(ModeRead, VersionGate) {
    struct Case {
        LONG mode;
        WORD major, minor, build;
        HRESULT expected;
    };
    const Case cases[] = {
        {0, 0, 0, 0, S_OK},
        {3, 0, 0, 0, tessError(TESS_ERROR_INVALID_SERVER_VERSION)},
        {3, 0, 9, 9, tessError(TESS_ERROR_INVALID_SERVER_VERSION)},
        {3, 1, 0, 0, S_OK},
        {2, 4, 1, 9, S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.major * 100 + c.minor * 10 + c.build);
        EXPECT_EQ(tessaly::modeReadResult(c.mode, c.major, c.minor, c.build), c.expected);
    }
}

TEST_F(KitTest, ModeChangesGoToTheRecorderOrStartItsProgram) {
    RecorderDouble recorder("M1");
    ComPtr<ITessFramework> kit = makeKit("M1");
    const int before = static_cast<int>(recorder.requests.size());
    EXPECT_EQ(kit->put_Mode(MXMODE_REMOTE), S_OK);
    EXPECT_EQ(static_cast<int>(recorder.requests.size()), before) << "the mode it has: nothing sent";
    recorder.answers[tessaly::kReqChangeMode] = TESS_ERROR_CHANGE_MODE;
    EXPECT_EQ(kit->put_Mode(MXMODE_NIGHT), tessError(TESS_ERROR_CHANGE_MODE));
    const auto* change = recorder.lastOf(tessaly::kReqChangeMode);
    ASSERT_NE(change, nullptr);
    EXPECT_EQ(word(change->payload, 0), 3);
    EXPECT_EQ(word(change->payload, 2), 2);

    // No recorder of that instance and no install folder: the program cannot start.
    ComPtr<ITessFramework> alone = makeKit("M9");
    EXPECT_EQ(alone->put_Mode(MXMODE_REMOTE), tessError(TESS_ERROR_LAUNCH_SERVER));
    EXPECT_EQ(alone->put_Mode(MXMODE_NONE), S_OK) << "none runs: nothing to do";
    tessaly::ProgramForMode program;
    EXPECT_FALSE(tessaly::programForMode(MXMODE_REMOTE, "M9", program));
    platform::HKEY key = 0;
    ASSERT_EQ(platform::RegCreateKeyEx(platform::HKEY_CURRENT_USER, "Software\\Quennel", 0, nullptr, 0,
                                       platform::KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const char folder[] = "/opt/velmoor";
    ASSERT_EQ(platform::RegSetValueEx(key, "LastInstall", 0, platform::REG_SZ, reinterpret_cast<const BYTE*>(folder),
                                      sizeof folder),
              ERROR_SUCCESS);
    platform::RegCloseKey(key);
    ASSERT_TRUE(tessaly::programForMode(MXMODE_REMOTE, "M9", program));
    EXPECT_EQ(program.file, "/opt/velmoor/trennick.exe");
    EXPECT_EQ(program.args, (std::vector<std::string>{"/r", "/U=M9"}));
    EXPECT_FALSE(tessaly::programForMode(MXMODE_DAY, "M9", program)) << "no day-mode install recorded";
    EXPECT_FALSE(tessaly::programForMode(MXMODE_NONE, "M9", program));
}

// The day-mode program lies outside this system: when its installation is
// recorded, the day mode starts it in its folder; one that never announces
// itself leaves the switch failed once the change-mode time-out has passed.
TEST_F(KitTest, DayModeStartsTheInstalledDayProgram) {
    const std::filesystem::path folder = std::filesystem::path(std::getenv("VELMOOR_HOME")) / "day program";
    std::filesystem::create_directories(folder);
    const std::filesystem::path started = folder / "started.txt";
    {
        std::ofstream script(folder / "pallomar");
        script << "#!/bin/sh\necho \"$PWD\" > started.txt\n";
    }
    std::filesystem::permissions(folder / "pallomar", std::filesystem::perms::owner_all);
    platform::HKEY key = 0;
    ASSERT_EQ(platform::RegCreateKeyEx(platform::HKEY_CURRENT_USER, "Software\\Quennel", 0, nullptr, 0,
                                       platform::KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::string text = folder.string();
    ASSERT_EQ(platform::RegSetValueEx(key, "MxlLastInstall", 0, platform::REG_SZ,
                                      reinterpret_cast<const BYTE*>(text.c_str()), DWORD(text.size() + 1)),
              ERROR_SUCCESS);
    platform::RegCloseKey(key);
    CKcReg settings("Quennel", "TESSALY", "1.000.0", "Config");
    DWORD shortWait = 300;
    ASSERT_TRUE(settings.SetDword(nullptr, "Change Mode Timeout", &shortWait));

    ComPtr<ITessFramework> kit = makeKit("D1");
    EXPECT_EQ(kit->put_Mode(MXMODE_DAY), tessError(TESS_ERROR_LAUNCH_SERVER)) << "nothing announced itself";
    ASSERT_TRUE(pumpUntil([&] { return std::filesystem::exists(started) && std::filesystem::file_size(started) > 0; }));
    std::ifstream in(started);
    std::string workingFolder;
    std::getline(in, workingFolder);
    EXPECT_EQ(std::filesystem::path(workingFolder), folder);
    // The kit keeps its time-out for the next one: the default again.
    kit.reset();
    DWORD usual = tessaly::kDefaultChangeModeTimeoutMs;
    settings.SetDword(nullptr, "Change Mode Timeout", &usual);
}

TEST_F(KitTest, CollectionsFindByNumberOrNameAndSayWhatIsWrong) {
    RecorderDouble recorder("G1");
    ComPtr<ITessFramework> kit = makeKit("G1");
    ComPtr<ITessGroups> groups;
    ASSERT_EQ(kit->get_Groups(groups.put()), S_OK);
    ComPtr<ITessGroup> group;
    ASSERT_EQ(groups->Item(Variant::text("Yard"), group.put()), S_OK);
    SHORT index = 0;
    EXPECT_EQ(group->get_Index(&index), S_OK);
    EXPECT_EQ(index, 2);
    SHORT contrast = 0;
    EXPECT_EQ(group->get_Contrast(&contrast), S_OK);
    EXPECT_EQ(contrast, 41) << "group 2 is the recorder's index 1";
    struct Case {
        Variant index;
        HRESULT hr;
        const char* text;
        DWORD topic;
    };
    Case cases[] = {
        {Variant::i4(0), hresult(0x800A0009), "Groups: Subscript out of range", 4097},
        {Variant::i4(3), hresult(0x800A0009), "Groups: Subscript out of range", 4097},
        {Variant::text("Shed"), hresult(0x800A0009), "Groups: Subscript out of range", 4097},
        {Variant(), hresult(0x800A000D), "Groups: Type mismatch", 4096},
    };
    for (Case& c : cases) {
        ComPtr<ITessGroup> none;
        EXPECT_EQ(groups->Item(c.index, none.put()), c.hr);
        EXPECT_EQ(lastError(), (std::pair<std::string, DWORD>{c.text, c.topic}));
    }
    ComPtr<IUnknown> all;
    ASSERT_EQ(groups->get__NewEnum(all.put()), S_OK);
    ComPtr<IEnumVARIANT> walk;
    ASSERT_EQ(all->QueryInterface(IEnumVARIANT::iid, walk.putVoid()), S_OK);
    VARIANT members[3];
    ULONG fetched = 0;
    EXPECT_EQ(walk->Next(3, members, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 2u);
    for (ULONG i = 0; i < fetched; ++i) VariantClear(&members[i]);

    ComPtr<ITessCameras> cameras;
    ASSERT_EQ(group->get_Cameras(cameras.put()), S_OK);
    SHORT count = 0;
    EXPECT_EQ(cameras->get_Count(&count), S_OK);
    EXPECT_EQ(count, 3);
    ComPtr<ITessCamera> camera;
    ASSERT_EQ(cameras->Item(Variant::text("Cam2"), camera.put()), S_OK);
    EXPECT_EQ(camera->get_Index(&index), S_OK);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(cameras->Item(Variant::i4(4), camera.put()), tessError(TESS_ERROR_INVALID_CAMERA_INDEX));
    ComPtr<ITessRelays> relays;
    ASSERT_EQ(group->get_Relays(relays.put()), S_OK);
    ComPtr<ITessRelay> relay;
    EXPECT_EQ(relays->Item(Variant::i4(3), relay.put()), hresult(0x800A0009));
    EXPECT_EQ(lastError().first, "Relays: Subscript out of range");

    // A camera's property: its record asked for the group's and camera's indexes.
    ASSERT_EQ(cameras->Item(Variant::i4(3), camera.put()), S_OK);
    BSTR name = nullptr;
    ASSERT_EQ(camera->get_Name(&name), S_OK);
    EXPECT_EQ(Bstr::adopt(name).str(), "Cam3");
    const auto* asked = recorder.lastOf(tessaly::kReqGetCamera);
    EXPECT_EQ(word(asked->payload, 0), 1);
    EXPECT_EQ(word(asked->payload, 2), 2);
    // A write the recorder refuses reports its code; a refused read is 5.
    recorder.answers[tessaly::kReqSetCamera] = TESS_METHOD_UNSUPPORTED;
    EXPECT_EQ(camera->put_Interval(9), tessError(TESS_METHOD_UNSUPPORTED));
    recorder.answers[tessaly::kReqGetCamera] = TESS_ERROR_SERVER_INIT;
    SHORT interval = 0;
    EXPECT_EQ(camera->get_Interval(&interval), tessError(TESS_ERROR_READ_PROPERTY));
}

// What a RecorderTellingAtRequest tells, and when: its mode, the request
// during which it tells and how many requests of that code it answers first
// without telling.
struct Telling {
    WORD atRequest;
    WORD notification;
    WORD mode = MXMODE_NIGHT;
    int passing = 0;
    // The mode the recorder takes and announces once the program the client
    // starts for it has run (0: none).
    WORD announcedOnStart = 0;
};

// The recorder's own end of the channel, on a thread of its own as the
// recorder's program runs apart from its clients: once it has answered request
// `atRequest` (past the first `passing` of them) it tells every client
// `notification` (its groups are now 3, or an alarm of group 1, camera 2) and
// gives its answer only when they were told, so the client hears it while that
// request still waits.
class RecorderTellingAtRequest : public RecorderDouble {
public:
    RecorderTellingAtRequest(const Telling& telling, const std::string& id)
        : RecorderDouble(id, telling.mode), m_telling(telling) {
        if (m_telling.announcedOnStart != 0) {
            m_startMark = installProgramThatMarksItsStart(m_telling.announcedOnStart);
            platform::SetTimer(hwnd(), kStartWatch, 10);
        }
    }
    bool told = false;

    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override {
        if (msg != platform::WM_TIMER || wParam != kStartWatch) return RecorderDouble::WindowProc(msg, wParam, lParam);
        if (std::filesystem::exists(m_startMark)) {
            platform::KillTimer(hwnd(), kStartWatch);
            SetCurrentMode(m_telling.announcedOnStart);
            Announce(platform::HWND_BROADCAST, 0);
        }
        return 0;
    }

    LRESULT DispatchRequest(DWORD senderPid, int fd) override {
        const std::size_t before = requests.size();
        const LRESULT answer = RecorderDouble::DispatchRequest(senderPid, fd);
        if (told || requests.size() == before || requests.back().code != m_telling.atRequest) return answer;
        if (count(m_telling.atRequest) <= m_telling.passing) return answer;
        if (m_telling.notification == kTessGroupsChanged) {
            groups = 3;
            NotifyCode8();
        } else {
            NotifyAlarmDetected(1, 2, MXSOURCE_SOFTWARE, "2024-05-01 08:00 Entrée côté cour");
        }
        WaitForSends();
        told = true;
        return answer;
    }

private:
    static constexpr platform::UINT_PTR kStartWatch = 0x5157;

    // Records an install folder for `mode` whose program only leaves a mark
    // in its folder; gives the mark's path.
    static std::filesystem::path installProgramThatMarksItsStart(WORD mode) {
        const std::filesystem::path folder = std::filesystem::path(std::getenv("VELMOOR_HOME")) / "Aufnahme Größe";
        std::filesystem::create_directories(folder);
        const char* file = mode == MXMODE_DAY ? "pallomar" : "trennick";
        {
            std::ofstream script(folder / file);
            script << "#!/bin/sh\necho started > started.txt\n";
        }
        std::filesystem::permissions(folder / file, std::filesystem::perms::owner_all);
        std::filesystem::remove(folder / "started.txt");
        platform::HKEY key = 0;
        platform::RegCreateKeyEx(platform::HKEY_CURRENT_USER, tessaly::kInstallKey, 0, nullptr, 0, platform::KEY_WRITE,
                                 nullptr, &key, nullptr);
        const std::string text = folder.string();
        platform::RegSetValueEx(key, mode == MXMODE_REMOTE ? tessaly::kInstallFolderValue
                                                           : tessaly::kDayNightInstallFolderValue,
                                0, platform::REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), DWORD(text.size() + 1));
        platform::RegCloseKey(key);
        return folder / "started.txt";
    }

    Telling m_telling;
    std::filesystem::path m_startMark;
};

// Runs a RecorderTellingAtRequest on a thread with a loop of its own for as
// long as this object lives; this thread is pumped while it ends.
class RecorderThread {
public:
    RecorderThread(const Telling& telling, const std::string& id = "")
        : m_thread([this, telling, id] {
              platform::MessageLoop loop;
              RecorderTellingAtRequest recorder(telling, id);
              m_loop = &loop;
              m_recorder = &recorder;
              m_ready = true;
              loop.run();
              m_ended = true;
          }) {
        while (!m_ready) std::this_thread::yield();
    }
    ~RecorderThread() {
        m_loop->quit(0);
        // Its goodbye is sent to this thread's windows as it goes.
        pumpUntil([&] { return m_ended.load(); });
        m_thread.join();
    }
    // Read only while no request of this thread waits for it.
    RecorderTellingAtRequest& recorder() { return *m_recorder; }

private:
    platform::MessageLoop* m_loop = nullptr;
    RecorderTellingAtRequest* m_recorder = nullptr;
    std::atomic<bool> m_ready{false};
    std::atomic<bool> m_ended{false};
    std::thread m_thread;
};

// The framework's requests while it is built wait on the recorder, which may
// notify its clients meanwhile: the framework is built whole, and what it was
// told is handled once its creator holds it.
TEST_F(KitTest, ANotificationWhileTheFrameworkIsBuiltIsHandledOnceItIsBuilt) {
    struct Case {
        WORD atRequest;
        WORD notification;
    };
    const Case cases[] = {
        {kTessRequestRegister, kTessGroupsChanged},
        {tessaly::kReqGetGroup, kTessGroupsChanged},
        {kTessRequestRegister, kTessAlarmDetected},
        {tessaly::kReqGetGroup, kTessAlarmDetected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("notification " + std::to_string(c.notification) + " at request " + std::to_string(c.atRequest));
        RecorderThread recorderThread({c.atRequest, c.notification});
        RecorderTellingAtRequest& recorder = recorderThread.recorder();
        std::vector<std::unique_ptr<platform::com::SinkConnection>> keep;
        {
            ComPtr<ITessFramework> kit = makeKit(nullptr);
            ASSERT_TRUE(kit);
            EXPECT_TRUE(recorder.told);
            LONG mode = -1;
            EXPECT_EQ(kit->get_Mode(&mode), S_OK);
            EXPECT_EQ(mode, MXMODE_NIGHT);
            // The groups were read once while it was built, before anything
            // it was told was handled.
            EXPECT_EQ(recorder.count(tessaly::kReqGetGroup), 1);
            auto events = listen(kit.get(), DIID__TessFrameworkEvents, keep);
            ComPtr<ITessGroups> groups;
            ASSERT_EQ(kit->get_Groups(groups.put()), S_OK);
            LONG count = 0;
            if (c.notification == kTessGroupsChanged) {
                ASSERT_TRUE(pumpUntil([&] { return recorder.count(tessaly::kReqGetGroup) == 2; }));
                EXPECT_EQ(groups->get_Count(&count), S_OK);
                EXPECT_EQ(count, 3);
            } else {
                ASSERT_TRUE(pumpUntil([&] { return events->count(DISPID_FrameworkAlarmDetected) == 1; }));
                EXPECT_EQ(events->last(DISPID_FrameworkAlarmDetected)->args,
                          (std::vector<std::string>{"2", "3", "1", "2024-05-01 08:00 Entrée côté cour"}));
                EXPECT_EQ(groups->get_Count(&count), S_OK);
                EXPECT_EQ(count, 2);
            }
            // Told once, handled once.
            pumpUntil([] { return false; }, std::chrono::milliseconds(100));
            EXPECT_EQ(events->count(DISPID_FrameworkAlarmDetected), c.notification == kTessAlarmDetected ? 1 : 0);
            EXPECT_EQ(recorder.count(tessaly::kReqGetGroup), c.notification == kTessGroupsChanged ? 2 : 1);
        }
    }
}

// A sink of an object's events that holds the client's only references to the
// framework (its own and its connection's) and at the first alarm disconnects
// and lets go of it.
class LettingGoAtAlarm : public EventLog {
public:
    LettingGoAtAlarm(const IID& events, DISPID alarm) : EventLog(events), m_eventsIid(events), m_alarm(alarm) {}
    // Holds the framework and listens to `source`, the framework or one of its objects.
    HRESULT hold(ComPtr<ITessFramework> kit, IUnknown* source) {
        m_kit = std::move(kit);
        return m_connection.connect(source, m_eventsIid, unknown());
    }
    HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, UINT* argError) override {
        const HRESULT hr = EventLog::Invoke(id, iid, lcid, flags, params, result, exception, argError);
        if (id == m_alarm) {
            m_connection.disconnect();
            m_kit.reset();
        }
        return hr;
    }

private:
    IID m_eventsIid;
    DISPID m_alarm;
    ComPtr<ITessFramework> m_kit;
    platform::com::SinkConnection m_connection;
};

// A member of a kit object whose request waits while the framework is let go
// of: the call, made once the object is in hand.
using MemberCall = std::function<HRESULT()>;

ComPtr<ITessGroup> firstGroup(ITessFramework* kit) {
    ComPtr<ITessGroups> groups;
    ComPtr<ITessGroup> group;
    if (kit->get_Groups(groups.put()) == S_OK) groups->Item(Variant::i4(1), group.put());
    return group;
}

// The framework's object that `get` hands out.
template <class Object>
ComPtr<Object> objectOf(ITessFramework* kit, HRESULT (ITessFramework::*get)(Object**)) {
    ComPtr<Object> object;
    (kit->*get)(object.put());
    return object;
}

// The members that make more than one request, each with the request during
// which the sink lets go of the framework and the request that would follow.
struct LettingGoCase {
    const char* name;
    Telling telling;
    // The member's later request, never sent once the framework is gone (0: none).
    WORD unsent;
    // Takes the object from the framework and gives the member's call.
    MemberCall (*prepare)(ITessFramework* kit);
    // What the client hears from the call.
    HRESULT expected;
    // The call itself connects the framework to the recorder: the client
    // does not connect it first.
    bool callConnects = false;
    // The connections the framework makes to the recorder, each detached once.
    int connections = 1;
};

const char kLettingGoRecorderId[] = "Außenstelle Nord";

const LettingGoCase kLettingGoCases[] = {
    // The event explorer's request comes back with the recorder's answer; its
    // next request fails as one of a framework that is gone.
    {"EventExp.Cancel", {tessaly::kReqEventExpCancel, kTessAlarmDetected}, tessaly::kReqEventExpClose,
     [](ITessFramework* kit) -> MemberCall {
         return [eventExp = objectOf(kit, &ITessFramework::get_EventExp)] {
             const HRESULT cancelled = eventExp->Cancel(EVTEXP_DOWNLOAD_TYPE_LIST);
             return cancelled == S_OK ? eventExp->Close() : E_UNEXPECTED;  // the recorder's answer: 0
         };
     },
     tessError(EVTEXP_ERR_FRAMEWORK)},
    {"Group.Name", {tessaly::kReqGetGroup, kTessAlarmDetected, MXMODE_NIGHT, 1}, tessaly::kReqSetGroup,
     [](ITessFramework* kit) -> MemberCall {
         auto group = firstGroup(kit);
         return [group] { return group->put_Name(Bstr("Hof Süd").get()); };
     },
     tessError(TESS_ERROR_FRAMEWORK)},
    {"Camera.Name", {tessaly::kReqGetCamera, kTessAlarmDetected, MXMODE_NIGHT, 1}, tessaly::kReqSetCamera,
     [](ITessFramework* kit) -> MemberCall {
         ComPtr<ITessCameras> cameras;
         ComPtr<ITessCamera> camera;
         if (firstGroup(kit)->get_Cameras(cameras.put()) == S_OK) cameras->Item(Variant::i4(1), camera.put());
         return [camera] { return camera->put_Name(Bstr("Einfahrt Ost – Tor").get()); };
     },
     tessError(TESS_ERROR_FRAMEWORK)},
    {"Relay.Active", {tessaly::kReqGetRelay, kTessAlarmDetected, MXMODE_NIGHT, 1}, tessaly::kReqSetRelay,
     [](ITessFramework* kit) -> MemberCall {
         ComPtr<ITessRelays> relays;
         ComPtr<ITessRelay> relay;
         if (firstGroup(kit)->get_Relays(relays.put()) == S_OK) relays->Item(Variant::i4(1), relay.put());
         return [relay] { return relay->put_Active(VARIANT_TRUE); };
     },
     tessError(TESS_ERROR_FRAMEWORK)},
    {"Day.SuspendAlarms", {tessaly::kReqGetDay, kTessAlarmDetected}, tessaly::kReqSetDay,
     [](ITessFramework* kit) -> MemberCall {
         return [day = objectOf(kit, &ITessFramework::get_Day)] { return day->put_SuspendAlarms(VARIANT_TRUE); };
     },
     tessError(TESS_ERROR_FRAMEWORK)},
    {"Night.SiteName", {tessaly::kReqGetNight, kTessAlarmDetected}, tessaly::kReqSetNight,
     [](ITessFramework* kit) -> MemberCall {
         return [night = objectOf(kit, &ITessFramework::get_Night)] { return night->put_SiteName(Bstr("Lager Müller").get()); };
     },
     tessError(TESS_ERROR_FRAMEWORK)},
    {"Night.CurrentGroup", {tessaly::kReqGetNight, kTessAlarmDetected}, tessaly::kReqSetNight,
     [](ITessFramework* kit) -> MemberCall {
         return [night = objectOf(kit, &ITessFramework::get_Night)] { return night->put_CurrentGroup(2); };
     },
     tessError(TESS_ERROR_FRAMEWORK)},
    {"Phone.PhoneNumber", {tessaly::kReqGetPhone, kTessAlarmDetected}, tessaly::kReqSetPhone,
     [](ITessFramework* kit) -> MemberCall {
         ComPtr<ITessPhones> phones;
         ComPtr<ITessPhone> phone;
         if (objectOf(kit, &ITessFramework::get_Night)->get_Phones(phones.put()) == S_OK) {
             phones->Item(Variant::i4(1), phone.put());
         }
         return [phone] { return phone->put_PhoneNumber(Bstr("0761 555 0199").get()); };
     },
     tessError(TESS_ERROR_FRAMEWORK)},
    {"Remote.AnswerRings", {tessaly::kReqGetRemote, kTessAlarmDetected}, tessaly::kReqSetRemote,
     [](ITessFramework* kit) -> MemberCall {
         return [remote = objectOf(kit, &ITessFramework::get_Remote)] { return remote->put_AnswerRings(4); };
     },
     tessError(TESS_ERROR_FRAMEWORK)},
    {"Remote.SnapQuality", {tessaly::kReqGetSnapshot, kTessAlarmDetected}, tessaly::kReqSetSnapshot,
     [](ITessFramework* kit) -> MemberCall {
         return [remote = objectOf(kit, &ITessFramework::get_Remote)] { return remote->put_SnapQuality(80); };
     },
     tessError(TESS_ERROR_FRAMEWORK)},
    // The framework's own members: the client calls through the pointer its
    // sink holds, the only reference it has.
    {"Framework.SnapResolution", {tessaly::kReqGetSnapshot, kTessAlarmDetected}, tessaly::kReqSetSnapshot,
     [](ITessFramework* kit) -> MemberCall { return [kit] { return kit->put_SnapResolution(2); }; },
     tessError(TESS_ERROR_FRAMEWORK)},
    {"Framework.SnapAsJPEG", {tessaly::kReqGetSnapshot, kTessAlarmDetected}, tessaly::kReqSetSnapshot,
     [](ITessFramework* kit) -> MemberCall { return [kit] { return kit->put_SnapAsJPEG(VARIANT_TRUE); }; },
     tessError(TESS_ERROR_FRAMEWORK)},
    // The mode switch starts the recorder's program and waits for it to
    // announce itself; the sink lets go while the announcement, which
    // connects the framework anew, is handled.
    {"Framework.Mode", {tessaly::kReqGetGroup, kTessAlarmDetected, MXMODE_NONE, 1, MXMODE_NIGHT}, 0,
     [](ITessFramework* kit) -> MemberCall { return [kit] { return kit->put_Mode(MXMODE_NIGHT); }; },
     tessError(TESS_ERROR_FRAMEWORK), false, 2},
    // Choosing the recorder connects to it, then reads its identity and groups.
    {"Framework.ReceiverInstanceID at connecting", {kTessRequestRegister, kTessAlarmDetected}, tessaly::kReqGetGroup,
     [](ITessFramework* kit) -> MemberCall {
         return [kit] { return kit->put_ReceiverInstanceID(Bstr(kLettingGoRecorderId).get()); };
     },
     tessError(TESS_ERROR_FRAMEWORK), true},
    {"Framework.ReceiverInstanceID at reading the groups", {tessaly::kReqGetGroup, kTessAlarmDetected}, 0,
     [](ITessFramework* kit) -> MemberCall {
         return [kit] { return kit->put_ReceiverInstanceID(Bstr(kLettingGoRecorderId).get()); };
     },
     tessError(TESS_ERROR_FRAMEWORK), true},
    // Methods of a remote station: the alarm is the remote object's event.
    {"Remote.Sequence", {tessaly::kReqGetRemote, kTessAlarmDetected, MXMODE_REMOTE}, tessaly::kReqSetRemote,
     [](ITessFramework* kit) -> MemberCall {
         return [remote = objectOf(kit, &ITessFramework::get_Remote)] { return remote->Sequence(VARIANT_TRUE); };
     },
     tessError(TESS_ERROR_FRAMEWORK)},
    {"Remote.SetCurrentRelay", {tessaly::kReqGetRemote, kTessAlarmDetected, MXMODE_REMOTE}, tessaly::kReqSetRemote,
     [](ITessFramework* kit) -> MemberCall {
         return [remote = objectOf(kit, &ITessFramework::get_Remote)] { return remote->SetCurrentRelay(1, VARIANT_TRUE); };
     },
     tessError(TESS_ERROR_FRAMEWORK)},
};

const LettingGoCase* lettingGoCase(const std::string& name) {
    for (const LettingGoCase& c : kLettingGoCases) {
        if (name == c.name) return &c;
    }
    return nullptr;
}

// A kit client in a process of its own (args: the recorder's instance id and
// the name of a case above). It keeps the case's object and, through its sink,
// the framework; the recorder raises an alarm while the member's request waits
// for its answer, and the sink lets go of the framework then. The request
// comes back; the member's later request fails as one of a framework that is
// gone. Exit 0 when the call gives the case's result; a use of the freed
// framework ends it otherwise.
VELMOOR_TEST_CHILD(clientLettingGoWhileItsRequestWaits) {
    const LettingGoCase* c = lettingGoCase(args.at(1));
    if (c == nullptr) return 9;
    if (CoInitialize(nullptr) != S_OK) return 10;
    platform::com::ensureServersRegistered();
    int exitCode = 0;
    {
        ComPtr<ITessFramework> kit;
        if (CoCreateInstance(CLSID_TessFramework, nullptr, CLSCTX_INPROC_SERVER, ITessFramework::iid,
                             kit.putVoid()) != S_OK ||
            (!c->callConnects && kit->put_ReceiverInstanceID(Bstr(args.at(0)).get()) != S_OK)) {
            return 11;
        }
        const MemberCall call = c->prepare(kit.get());
        // In remote mode the recorder's alarm is the remote object's event.
        const bool remote = c->telling.mode == MXMODE_REMOTE;
        ComPtr<ITessRemote> remoteObject = remote ? objectOf(kit.get(), &ITessFramework::get_Remote) : ComPtr<ITessRemote>();
        if (remote && !remoteObject) return 12;
        const DISPID alarm = remote ? DISPID(DISPID_RemoteAlarmDetected) : DISPID(DISPID_FrameworkAlarmDetected);
        auto sink = ComPtr<LettingGoAtAlarm>::addRef(
            new LettingGoAtAlarm(remote ? DIID__TessRemoteEvents : DIID__TessFrameworkEvents, alarm));
        IUnknown* source = remote ? static_cast<IUnknown*>(remoteObject.get()) : kit.get();
        if (sink->hold(std::move(kit), source) != S_OK) return 13;
        remoteObject.reset();
        const HRESULT heard = call();
        if (sink->count(alarm) != 1) exitCode = 14;
        if (heard != c->expected) exitCode = 15;
    }
    CoUninitialize();
    return exitCode;
}

TEST_F(KitTest, AClientThatLetsGoOfTheFrameworkWhileARequestWaitsHearsTheAnswer) {
    const std::string id = kLettingGoRecorderId;
    for (const LettingGoCase& c : kLettingGoCases) {
        SCOPED_TRACE(c.name);
        RecorderThread recorderThread(c.telling, id);
        auto client = velmoor::testing::ChildProcess::start("clientLettingGoWhileItsRequestWaits", {id, c.name});
        EXPECT_EQ(client.wait(std::chrono::seconds(60)), 0);
        RecorderTellingAtRequest& recorder = recorderThread.recorder();
        EXPECT_TRUE(recorder.told);
        EXPECT_EQ(recorder.count(c.telling.atRequest), c.telling.passing + 1);
        if (c.unsent != 0) {
            EXPECT_EQ(recorder.count(c.unsent), 0);
        }
        // Each connection of the framework went detached from the recorder, once.
        EXPECT_EQ(recorder.count(kTessRequestRegister), c.connections);
        EXPECT_EQ(recorder.count(kTessRequestUnregister), c.connections);
        EXPECT_TRUE(recorder.ClientIds().empty());
    }
}

TEST_F(KitTest, ObjectsOfAFrameworkThatIsGoneFailEveryMember) {
    ComPtr<ITessGroup> group;
    ComPtr<ITessSerialOut> serialOut;
    ComPtr<ITessEventExp> eventExp;
    {
        RecorderDouble recorder("F1");
        ComPtr<ITessFramework> kit = makeKit("F1");
        ComPtr<ITessGroups> groups;
        ASSERT_EQ(kit->get_Groups(groups.put()), S_OK);
        ASSERT_EQ(groups->Item(Variant::i4(1), group.put()), S_OK);
        ASSERT_EQ(kit->get_SerialOut(serialOut.put()), S_OK);
        ASSERT_EQ(kit->get_EventExp(eventExp.put()), S_OK);
    }
    BSTR name = nullptr;
    EXPECT_EQ(group->get_Name(&name), tessError(TESS_ERROR_FRAMEWORK));
    EXPECT_EQ(serialOut->TermSerialOut(1), tessError(TESS_ERROR_FRAMEWORK));
    EXPECT_EQ(eventExp->Close(), tessError(EVTEXP_ERR_FRAMEWORK));
    // Made by its class id, a serial-out object belongs to no framework either.
    ComPtr<ITessSerialOut> alone;
    ASSERT_EQ(CoCreateInstance(CLSID_TessSerialOut, nullptr, CLSCTX_INPROC_SERVER, ITessSerialOut::iid,
                               alone.putVoid()),
              S_OK);
    EXPECT_EQ(alone->GetSerialOutConfig(1), tessError(TESS_ERROR_FRAMEWORK));
}

TEST_F(KitTest, SerialOutWritesAreBoundedBeforeTheyAreSent) {
    RecorderDouble recorder("S1");
    ComPtr<ITessFramework> kit = makeKit("S1");
    ComPtr<ITessSerialOut> serialOut;
    ASSERT_EQ(kit->get_SerialOut(serialOut.put()), S_OK);
    struct Case {
        std::size_t textBytes;
        SHORT length;
        HRESULT hr;
        std::size_t sentBytes;  // 0: nothing sent
    };
    const Case cases[] = {
        {1000, 1000, S_OK, 1000},
        {1001, 1001, tessError(TESS_SERIALOUT_ERROR_INVALID_COMMAND_LENGTH), 0},
        {5, -1, tessError(TESS_SERIALOUT_ERROR_INVALID_COMMAND_LENGTH), 0},
        {1200, 5, S_OK, 1000},  // the data is cut to its field whatever the length says
        {3, 3, S_OK, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const int before = recorder.count(tessaly::kReqSerialOutDataWrite);
        EXPECT_EQ(serialOut->SerialOutDataWrite(2, SERIALOUT_COMMAND_TRANSPARENT,
                                                Bstr(std::string(c.textBytes, 'x')).get(), c.length, 9, VARIANT_TRUE),
                  c.hr);
        EXPECT_EQ(recorder.count(tessaly::kReqSerialOutDataWrite) - before, c.sentBytes == 0 ? 0 : 1);
        if (c.sentBytes == 0) continue;
        const auto* sent = recorder.lastOf(tessaly::kReqSerialOutDataWrite);
        EXPECT_EQ(tessaly::payloadText(sent->payload.data(), 4, 1000).size(), c.sentBytes);
        EXPECT_EQ(word(sent->payload, 0), 2);
        EXPECT_EQ(word(sent->payload, 1004), static_cast<WORD>(c.length));
        EXPECT_EQ(word(sent->payload, 1006), 9);
    }
    EXPECT_EQ(serialOut->SerialOutDataRead(2, -4, 0, VARIANT_FALSE, VARIANT_FALSE, VARIANT_TRUE),
              tessError(TESS_SERIALOUT_ERROR_INVALID_COMMAND_LENGTH));
}

TEST_F(KitTest, EventExplorerChecksItsParametersAndRaisesOnlyPendingDownloads) {
    std::vector<std::unique_ptr<platform::com::SinkConnection>> keep;
    RecorderDouble recorder("E1");
    ComPtr<ITessFramework> kit = makeKit("E1");
    ComPtr<ITessEventExp> explorer;
    ASSERT_EQ(kit->get_EventExp(explorer.put()), S_OK);
    auto events = listen(explorer.get(), DIID__ITessEventExpEvents, keep);
    const int before = static_cast<int>(recorder.requests.size());
    LONG a = 0, b = 0;
    EXPECT_EQ(explorer->GetEventInfo(0, 1, &a, &b), tessError(EVTEXP_ERR_INVALID_PARAM));
    EXPECT_EQ(explorer->GetEventInfo(5, 1, &a, &b), tessError(EVTEXP_ERR_INVALID_PARAM));
    EXPECT_EQ(explorer->Open(Bstr("site").get(), 1, 0), tessError(EVTEXP_ERR_INVALID_PARAM));
    EXPECT_EQ(explorer->Cancel(3), tessError(EVTEXP_ERR_INVALID_PARAM));
    EXPECT_EQ(explorer->DownloadEventList(), tessError(EVTEXP_ERR_SESSION_CLOSED));
    EXPECT_EQ(static_cast<int>(recorder.requests.size()), before) << "nothing sent";
    EXPECT_EQ(explorer->Open(Bstr("site").get(), 4, EVTEXP_TYPE_ALARM), tessError(EVTEXP_ERR_INVALID_CAMERA_ID));
    ASSERT_EQ(explorer->Open(Bstr("site").get(), 2, EVTEXP_TYPE_ALARM), S_OK);
    const auto* open = recorder.lastOf(tessaly::kReqEventExpOpenList);
    EXPECT_EQ(tessaly::payloadDword(open->payload.data(), 0), 1u);
    EXPECT_EQ(tessaly::payloadText(open->payload.data(), 24, 260), "site");

    // A list that finishes while none was asked for raises nothing.
    recorder.NotifyListDownloadFinished(0);
    recorder.deliverNotifications();
    EXPECT_TRUE(events->heard.empty());
    ASSERT_EQ(explorer->DownloadEventList(), S_OK);
    LONG state = 0;
    EXPECT_EQ(explorer->GetState(&state), S_OK);
    EXPECT_EQ(state, EVTEXP_STATE_LIST_DOWNLOAD);
    recorder.NotifyListDownloadStarted();
    ASSERT_TRUE(pumpUntil([&] { return events->count(DISPID_ListDownloadStarted) == 1; }));
    recorder.NotifyListDownloadFinished(0);
    ASSERT_TRUE(pumpUntil([&] { return events->count(DISPID_ListDownloadFinished) == 1; }));
    EXPECT_EQ(explorer->GetState(&state), S_OK);
    EXPECT_EQ(state, EVTEXP_STATE_LIST_DOWNLOAD_FINISHED);
    recorder.NotifyListDownloadFinished(0);
    recorder.deliverNotifications();
    EXPECT_EQ(events->count(DISPID_ListDownloadFinished), 1) << "only once per download";
}

TEST_F(KitTest, MembersOfAnotherModeSendNothing) {
    RecorderDouble recorder("R1");
    ComPtr<ITessFramework> kit = makeKit("R1");
    const int before = static_cast<int>(recorder.requests.size());
    ComPtr<ITessDay> day;
    ASSERT_EQ(kit->get_Day(day.put()), S_OK);
    VARIANT_BOOL flag = VARIANT_FALSE;
    EXPECT_EQ(day->get_SuspendAlarms(&flag), tessError(TESS_ERROR_INVALID_WORK_MODE));
    ComPtr<ITessNight> night;
    ASSERT_EQ(kit->get_Night(night.put()), S_OK);
    EXPECT_EQ(night->Hangup(&flag), tessError(TESS_ERROR_INVALID_WORK_MODE));
    ComPtr<ITessGroups> groups;
    ASSERT_EQ(kit->get_Groups(groups.put()), S_OK);
    ComPtr<ITessGroup> group;
    ASSERT_EQ(groups->Item(Variant::i4(1), group.put()), S_OK);
    LONG parent = 0;
    EXPECT_EQ(group->get_Parent(&parent), tessError(TESS_ERROR_INVALID_WORK_MODE));
    LONG standard = 0;
    const int groupReads = static_cast<int>(recorder.requests.size());
    EXPECT_EQ(group->DetectVideoStandard(&standard), tessError(TESS_ERROR_MXMODE_REMOTE));
    EXPECT_EQ(recorder.count(tessaly::kReqDetectStandard), 0);
    EXPECT_EQ(static_cast<int>(recorder.requests.size()), groupReads);
    EXPECT_GE(groupReads, before);
}

// A night recorder: the day and night objects read and write their records,
// place calls and show what they are asked to, and a group outside the
// recorder's is refused before anything is sent.
TEST_F(KitTest, DayAndNightObjectsOfANightRecorder) {
    RecorderDouble recorder("N1", MXMODE_NIGHT);
    ComPtr<ITessFramework> kit = makeKit("N1");
    ComPtr<ITessDay> day;
    ASSERT_EQ(kit->get_Day(day.put()), S_OK);
    ASSERT_EQ(day->put_CameraSwitchTime(12), S_OK);
    EXPECT_EQ(recorder.count(tessaly::kReqGetDay), 1);
    EXPECT_EQ(word(recorder.lastOf(tessaly::kReqSetDay)->payload, 4), 12);
    VARIANT_BOOL done = VARIANT_FALSE;
    ASSERT_EQ(day->ViewCamera(2, 3, VARIANT_TRUE, &done), S_OK);
    EXPECT_EQ(done, VARIANT_TRUE);
    const auto* view = recorder.lastOf(tessaly::kReqViewCamera);
    EXPECT_EQ(word(view->payload, 0), 1);
    EXPECT_EQ(word(view->payload, 2), 2);
    EXPECT_EQ(tessaly::payloadDword(view->payload.data(), 4), 1u);
    EXPECT_EQ(day->ShowVideoSource(3, &done), tessError(TESS_ERROR_INVALID_ADAPTER_INDEX));
    EXPECT_EQ(recorder.count(tessaly::kReqShowVideoSource), 0);

    ComPtr<ITessNight> night;
    ASSERT_EQ(kit->get_Night(night.put()), S_OK);
    ASSERT_EQ(night->put_SiteName(Bstr(std::string(80, 's')).get()), S_OK);
    EXPECT_EQ(tessaly::payloadText(recorder.lastOf(tessaly::kReqSetNight)->payload.data(), 0, 50), std::string(49, 's'));
    ASSERT_EQ(night->put_CurrentGroup(2), S_OK);
    EXPECT_EQ(word(recorder.lastOf(tessaly::kReqSetNight)->payload, 220), 1);
    EXPECT_EQ(night->put_CurrentGroup(3), hresult(0x800A0009));
    EXPECT_EQ(lastError().first, "Night: Group subscript out of range");
    ASSERT_EQ(night->Dial(Bstr("5550100").get(), &done), S_OK);
    const auto* dial = recorder.lastOf(tessaly::kReqNightAction);
    EXPECT_EQ(word(dial->payload, 0), tessaly::kNightDial);
    EXPECT_EQ(tessaly::payloadText(dial->payload.data(), 4, 56), "5550100");
    const int actions = recorder.count(tessaly::kReqNightAction);
    EXPECT_EQ(night->TransferFile(Bstr(std::string(56, 'f')).get(), &done), tessError(TESS_ERROR_INVALID_VALUE));
    EXPECT_EQ(recorder.count(tessaly::kReqNightAction), actions) << "a path that does not fit is not cut";
    ComPtr<ITessPhones> phones;
    ASSERT_EQ(night->get_Phones(phones.put()), S_OK);
    ComPtr<ITessPhone> phone;
    ASSERT_EQ(phones->Item(Variant::i4(2), phone.put()), S_OK);
    ASSERT_EQ(phone->put_Retries(3), S_OK);
    EXPECT_EQ(word(recorder.lastOf(tessaly::kReqSetPhone)->payload, 2), 1);
    EXPECT_EQ(phones->Item(Variant::i4(5), phone.put()), hresult(0x800A0009));
    EXPECT_EQ(lastError().first, "Phones: Subscript out of range");
    // A night recorder's groups have a video source to look at.
    ComPtr<ITessGroups> groups;
    ASSERT_EQ(kit->get_Groups(groups.put()), S_OK);
    ComPtr<ITessGroup> group;
    ASSERT_EQ(groups->Item(Variant::i4(2), group.put()), S_OK);
    LONG standard = -1;
    ASSERT_EQ(group->DetectVideoStandard(&standard), S_OK);
    EXPECT_EQ(word(recorder.lastOf(tessaly::kReqDetectStandard)->payload, 0), 1);
    LONG parent = -1;
    EXPECT_EQ(group->get_Parent(&parent), S_OK);

    // The remote station's methods, its relay methods too, belong to remote
    // mode: a night recorder is sent nothing.
    ComPtr<ITessRemote> remote;
    ASSERT_EQ(kit->get_Remote(remote.put()), S_OK);
    const std::size_t sent = recorder.requests.size();
    EXPECT_EQ(remote->SetCurrentRelay(1, VARIANT_TRUE), tessError(TESS_ERROR_MXMODE_NONE));
    VARIANT_BOOL relayOn = VARIANT_FALSE;
    EXPECT_EQ(remote->GetRelayState(1, &relayOn), tessError(TESS_ERROR_MXMODE_NONE));
    EXPECT_EQ(remote->Hangup(&done), tessError(TESS_ERROR_MXMODE_NONE));
    EXPECT_EQ(recorder.requests.size(), sent);

    // The night events, with group and camera counted from 1.
    std::vector<std::unique_ptr<platform::com::SinkConnection>> keep;
    auto events = listen(night.get(), DIID__TessNightEvents, keep);
    recorder.NotifyBeforeDialOnAlarm(0, 2);
    recorder.NotifyAfterDisconnect(2);
    ASSERT_TRUE(pumpUntil([&] { return events->heard.size() == 2; }));
    EXPECT_EQ(events->last(DISPID_BeforeDialOnAlarm)->args, (std::vector<std::string>{"1", "3"}));
    EXPECT_EQ(events->last(DISPID_NightAfterDisconnect)->args, std::vector<std::string>{"2"});
}

// A night recorder that keeps its night record, and answers a remote record's
// read with the site's name, phone and details of that record.
class SiteRecorder : public RecorderDouble {
public:
    SiteRecorder() : RecorderDouble("S1", MXMODE_NIGHT) {}
    tessaly::NightRecord night{};

    LONG OLGetNightProperty(DWORD, BYTE* p) override {
        std::memcpy(p, &night, sizeof night);
        return 0;
    }
    LONG OLSetNightProperty(DWORD, BYTE* p) override {
        std::memcpy(&night, p, sizeof night);
        return 0;
    }
    LONG OLGetRemoteProperty(DWORD, BYTE* p) override {
        std::memcpy(p, &night, offsetof(tessaly::NightRecord, answerRings));
        return 0;
    }
};

// The recorder keeps a site's texts in the Western 8-bit code page; the
// client's texts are UTF-8. The remote and night objects read the record's
// 8-bit text in UTF-8, and the night object writes the client's UTF-8 in
// 8-bit; a text with a character the code page has not is refused with
// TESS_ERROR_INVALID_VALUE and the record keeps what it held.
TEST_F(KitTest, ASitesTextsAreUtf8ToTheClientAnd8BitInTheRecord) {
    SiteRecorder recorder;
    ComPtr<ITessFramework> kit = makeKit("S1");
    ComPtr<ITessNight> night;
    ASSERT_EQ(kit->get_Night(night.put()), S_OK);
    ComPtr<ITessRemote> remote;
    ASSERT_EQ(kit->get_Remote(remote.put()), S_OK);
    struct Field {
        const char* name;
        char* bytes;
        HRESULT (ITessNight::*put)(BSTR);
        HRESULT (ITessNight::*get)(BSTR*);
        HRESULT (ITessRemote::*read)(BSTR*);
    };
    const Field fields[] = {
        {"SiteName", recorder.night.siteName, &ITessNight::put_SiteName, &ITessNight::get_SiteName,
         &ITessRemote::get_SiteName},
        {"SitePhone", recorder.night.sitePhone, &ITessNight::put_SitePhone, &ITessNight::get_SitePhone,
         &ITessRemote::get_SitePhone},
        {"SiteDetails", recorder.night.siteDetails, &ITessNight::put_SiteDetails, &ITessNight::get_SiteDetails,
         &ITessRemote::get_SiteDetails},
    };
    for (const Field& f : fields) {
        SCOPED_TRACE(f.name);
        std::strcpy(f.bytes, "Site \xC6r\xF8 \x80 5");
        Bstr text;
        ASSERT_EQ((night.get()->*f.get)(text.put()), S_OK);
        EXPECT_EQ(text.str(), "Site Ærø € 5");
        ASSERT_EQ((remote.get()->*f.read)(text.put()), S_OK);
        EXPECT_EQ(text.str(), "Site Ærø € 5");

        ASSERT_EQ((night.get()->*f.put)(Bstr("Gare Süd – Tor 3").get()), S_OK);
        EXPECT_STREQ(f.bytes, "Gare S\xFC" "d \x96 Tor 3");
        ASSERT_EQ((night.get()->*f.get)(text.put()), S_OK);
        EXPECT_EQ(text.str(), "Gare Süd – Tor 3");

        const int writes = recorder.count(tessaly::kReqSetNight);
        EXPECT_EQ((night.get()->*f.put)(Bstr("Łódź Kaliska").get()), tessError(TESS_ERROR_INVALID_VALUE));
        EXPECT_EQ(recorder.count(tessaly::kReqSetNight), writes) << "nothing is written";
        EXPECT_STREQ(f.bytes, "Gare S\xFC" "d \x96 Tor 3");
    }
}

// Texts are cut so their terminator fits; results are the recorder's codes.
TEST_F(KitTest, TextsKeepTheirTerminatorAndResultsFollowTheCodes) {
    RecorderDouble recorder("T1");
    ComPtr<ITessFramework> kit = makeKit("T1");
    VARIANT_BOOL done = VARIANT_FALSE;
    const std::string longName(60, 'n');
    ASSERT_EQ(kit->SilentLogin(Bstr(longName).get(), Bstr("pw").get(), &done), S_OK);
    EXPECT_EQ(done, VARIANT_TRUE);
    const auto* login = recorder.lastOf(tessaly::kReqLogin);
    EXPECT_EQ(tessaly::payloadDword(login->payload.data(), 0), 1u);
    EXPECT_EQ(tessaly::payloadText(login->payload.data(), 4, 50), std::string(49, 'n'));
    EXPECT_EQ(tessaly::payloadText(login->payload.data(), 54, 50), "pw");
    recorder.answers[tessaly::kReqLogin] = 44;
    ASSERT_EQ(kit->SilentLogin(Bstr("u").get(), Bstr("p").get(), &done), S_OK);
    EXPECT_EQ(done, VARIANT_FALSE) << "a refused login is no success";

    ComPtr<ITessRemote> remote;
    ASSERT_EQ(kit->get_Remote(remote.put()), S_OK);
    ASSERT_EQ(remote->Dial(Bstr(std::string(70, '5')).get(), Bstr(std::string(40, 'u')).get(), Bstr("pw").get(), &done),
              S_OK);
    EXPECT_EQ(done, VARIANT_TRUE);
    const auto* dial = recorder.lastOf(tessaly::kReqRemoteAction);
    EXPECT_EQ(word(dial->payload, 0), tessaly::kRemoteDial);
    EXPECT_EQ(tessaly::payloadText(dial->payload.data(), 2, 50), std::string(49, '5'));
    EXPECT_EQ(tessaly::payloadText(dial->payload.data(), 52, 30), std::string(29, 'u'));
    EXPECT_EQ(tessaly::payloadText(dial->payload.data(), 82, 30), "pw");
    // A file path is sent whole or not at all: cut, it would name another file.
    const std::string fits(109, 'f');
    ASSERT_EQ(remote->TransferFile(Bstr(fits).get(), &done), S_OK);
    EXPECT_EQ(tessaly::payloadText(recorder.lastOf(tessaly::kReqRemoteAction)->payload.data(), 2, 110), fits);
    const std::size_t sent = recorder.requests.size();
    const Bstr tooLong(std::string(300, 'p'));
    done = VARIANT_TRUE;
    EXPECT_EQ(remote->TransferFile(Bstr(fits + "f").get(), &done), tessError(TESS_ERROR_INVALID_VALUE));
    EXPECT_EQ(done, VARIANT_FALSE);
    EXPECT_EQ(remote->GetProfile(tooLong.get()), tessError(TESS_ERROR_INVALID_VALUE));
    EXPECT_EQ(remote->SetProfile(tooLong.get()), tessError(TESS_ERROR_INVALID_VALUE));
    SHORT group = 0;
    EXPECT_EQ(remote->GetFileGroup(tooLong.get(), &group), tessError(TESS_ERROR_INVALID_VALUE));
    EXPECT_EQ(recorder.requests.size(), sent);
    recorder.answers[tessaly::kReqRemoteAction] = TESS_ERROR_DISCONNECTED;
    ASSERT_EQ(remote->Hangup(&done), S_OK);
    EXPECT_EQ(done, VARIANT_FALSE);
    // A member without a flag to report in fails with the recorder's own code.
    EXPECT_EQ(remote->AudioMute(VARIANT_TRUE), tessError(TESS_ERROR_DISCONNECTED));
    const auto* mute = recorder.lastOf(tessaly::kReqRemoteAction);
    EXPECT_EQ(word(mute->payload, 0), tessaly::kRemoteAudioMute);
    EXPECT_EQ(word(mute->payload, 112), 1);
    // A picture size asks for its own size; a zoomed picture is no size to ask for.
    ASSERT_EQ(remote->put_VideoSize(MXREMOTE_QCIF), S_OK);
    EXPECT_EQ(tessaly::payloadDword(recorder.lastOf(tessaly::kReqSetRemote)->payload.data(), 840), 9u);
    ASSERT_EQ(remote->put_VideoSize(MXREMOTE_TRUE_CIF), S_OK);
    EXPECT_EQ(tessaly::payloadDword(recorder.lastOf(tessaly::kReqSetRemote)->payload.data(), 840), 8u);
    EXPECT_EQ(remote->put_VideoSize(MXREMOTE_CIF_ZOOM), tessError(TESS_ERROR_INVALID_VALUE));
    ASSERT_EQ(remote->SetCameraInSequence(3, VARIANT_TRUE), S_OK);
    const auto* sequence = recorder.lastOf(tessaly::kReqSetRemote);
    EXPECT_EQ(tessaly::payloadDword(sequence->payload.data(), 840), 21u);
    EXPECT_EQ(word(sequence->payload, 820), 3);
}

}  // namespace
