/*
 * Tests of CTessIntegration that go through real message windows and shared-memory blocks, as the
 * automation kit does. Requests are built with requestBlock, sent by sendRequest and read back
 * from the same block, so a test sees both the answer and whatever the recorder wrote into the
 * payload. ProxyWindow plays a client and keeps every notification it is sent, and TestKit
 * overrides a few handlers to record what the recorder saw. Because the kit's window and most
 * proxies live on the test thread, tests pump that thread's loop with runUntil before checking
 * anything that arrives asynchronously. The last two tests run the client in a child process.
 */
#include "trennick/kit/tess_integration.h"

#include "platform/local_bus.h"
#include "platform/message_window.h"
#include "platform/shared_memory.h"
#include "platform/testing/child_process.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace trennick;
using platform::HWND;

// Appended to the fixed title, so a test's recorder is found only under "TESS integration
// module-kit-test".
constexpr char kInstance[] = "-kit-test";

// Runs the calling thread's loop until pred holds; false when the guard ran out.
bool runUntil(const std::function<bool()>& pred, std::chrono::milliseconds guard = std::chrono::seconds(20)) {
    // The deadline is checked only after the predicate has failed, so a predicate that already
    // holds returns true without running the loop.
    const auto deadline = std::chrono::steady_clock::now() + guard;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        // Each turn runs a nested loop that a 5 ms single-shot timer quits, then tests the
        // predicate again.
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Sends one request block the way the kit does; the answer is the result,
// the block (with the recorder's answers in it) is copied back into `block`.
LRESULT sendRequest(HWND recorder, TessBlock& block, DWORD pid = static_cast<DWORD>(::getpid()),
                    std::size_t blockBytes = kTessBlockBytes) {
    // The block is blockBytes long, and only min(blockBytes, kTessBlockBytes) bytes are copied in
    // and back. A 100-byte block therefore carries just the head of the TessBlock. -100 means no
    // block could be made, and no message was sent.
    platform::SharedMemory memory = platform::SharedMemory::create(blockBytes);
    if (!memory.valid()) {
        return -100;
    }
    std::memcpy(memory.data(), &block, std::min(blockBytes, kTessBlockBytes));
    // The message carries the claimed sender pid as wParam and the block's descriptor as lParam.
    // Passing any pid other than getpid() lets a test claim a sender that does not own the window.
    const LRESULT answer = platform::SendMessageFd(recorder, CTessIntegration::OutMessage(), pid, memory.fd());
    // Copying back after the answer lets tests read what the recorder wrote, such as the
    // registration's information.
    std::memcpy(&block, memory.data(), std::min(blockBytes, kTessBlockBytes));
    return answer;
}

// A zeroed block whose sender id is the client's window, which the recorder checks against the
// sending process.
TessBlock requestBlock(HWND client, WORD code) {
    TessBlock block{};
    block.dwSenderId = static_cast<DWORD>(client);
    block.wCode = code;
    return block;
}

// The first payload DWORD is the argument the lock requests read. In these tests 1 takes a lock
// and 0 releases it.
LRESULT request(HWND recorder, HWND client, WORD code, DWORD firstDword = 0) {
    TessBlock block = requestBlock(client, code);
    std::memcpy(block.payload, &firstDword, sizeof firstDword);
    return sendRequest(recorder, block);
}

// A kit client's proxy window: keeps each notification it receives.
class ProxyWindow : public platform::MessageWindow {
public:
    // The payload is copied whole, because the mapping is gone once the window procedure returns.
    struct Received {
        WORD code;
        DWORD sender;
        std::vector<BYTE> payload;
    };
    std::vector<Received> received;
    std::function<void()> onReceive;

protected:
    // Only InMessage is handled here; everything else goes to the base window. A descriptor that
    // cannot be mapped at kTessBlockBytes is answered 0, and a recorded notification is answered
    // 1.
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override {
        if (msg != CTessIntegration::InMessage()) {
            return MessageWindow::WindowProc(msg, wParam, lParam);
        }
        platform::SharedMemory memory = platform::SharedMemory::open(static_cast<int>(lParam), kTessBlockBytes);
        if (!memory.valid()) {
            return 0;
        }
        const auto* block = static_cast<const TessBlock*>(memory.data());
        received.push_back({block->wCode, block->dwSenderId,
                            std::vector<BYTE>(block->payload, block->payload + kTessPayloadBytes)});
        // onReceive runs inside the handler, so a callback that blocks keeps the recorder's sender
        // waiting for this answer. The missed-send test relies on that.
        if (onReceive) {
            onReceive();
        }
        return 1;
    }
};

// The base class's handlers, with information a client can recognise and a
// request (3) that makes the recorder raise an alarm notification.
class TestKit : public CTessIntegration {
public:
    // 0xFFFFFFFF marks that request 3 never ran, because 0 is a real answer meaning no lock
    // holder.
    TestKit() : CTessIntegration(kInstance) {}
    DWORD lockHolderAtRequest3 = 0xFFFFFFFF;
    UINT answerTimeoutMs = 5000;

    // Writes the nine bytes of "kit-test" including the terminator. That string is what the
    // registration answer and the announcement show at payload byte 0.
    LONG FillClientInfo(BYTE* buffer) override {
        std::memcpy(buffer, "kit-test", 9);
        return 0;
    }
    // Request 3 records who held the first lock at that moment, then raises an alarm while the
    // request is still being handled.
    LONG OLSetProperty(DWORD, BYTE*) override {
        lockHolderAtRequest3 = FirstOwnerLock();
        NotifyAlarmDetected(1, 2, 3, "12/10/2026 10:11:12");
        return 0;
    }
    UINT GetAnswerTimeout() override { return answerTimeoutMs; }
    DWORD lastLocker = 0;
    // Every client the kit held at once: a client that registers and leaves
    // between two turns of a test's loop is counted all the same.
    std::size_t mostClients = 0;
    // Records the high-water mark on each change, so a short-lived client is still seen after it
    // has gone.
    void OnClientsChanged() override { mostClients = std::max(mostClients, ClientIds().size()); }
    // lastLocker changes only when a take (set != 0) is granted. A test can therefore wait for it
    // to become nonzero to know that a lock went through.
    LONG SetOwnerLock(DWORD clientId, DWORD set) override {
        const LONG answer = CTessIntegration::SetOwnerLock(clientId, set);
        if (answer == 0 && set != 0) {
            lastLocker = clientId;
        }
        return answer;
    }
};

// The title is the fixed text plus the instance id, and a title with another suffix finds no
// window.
TEST(TessIntegration, WindowIsFoundByTitleWithInstanceId) {
    TestKit kit;
    ASSERT_TRUE(kit.Create());
    EXPECT_EQ(kit.WindowTitle(), std::string("TESS integration module") + kInstance);
    EXPECT_EQ(platform::FindWindow(nullptr, kit.WindowTitle().c_str()), kit.hwnd());
    EXPECT_EQ(platform::FindWindow(nullptr, "TESS integration module-other"), HWND{0});
    EXPECT_NE(CTessIntegration::OutMessage(), CTessIntegration::InMessage());
    EXPECT_EQ(CTessIntegration::OutMessage(), platform::RegisterWindowMessage("Corvasta TESS OUT"));
}

// The registration answer comes back in the request's own block, with the recorder information at
// payload byte 0.
TEST(TessIntegration, RegistrationAnswersWithInformationAndUnregisterRemoves) {
    TestKit kit;
    ASSERT_TRUE(kit.Create());
    ProxyWindow client;
    ASSERT_TRUE(client.create());
    TessBlock block = requestBlock(client.hwnd(), kTessRequestRegister);
    EXPECT_EQ(sendRequest(kit.hwnd(), block), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(block.payload), "kit-test");
    EXPECT_EQ(kit.ClientIds(), std::vector<DWORD>{static_cast<DWORD>(client.hwnd())});
    // Registering again keeps one record.
    EXPECT_EQ(request(kit.hwnd(), client.hwnd(), kTessRequestRegister), 0);
    EXPECT_EQ(kit.ClientIds().size(), 1u);
    EXPECT_EQ(request(kit.hwnd(), client.hwnd(), kTessRequestUnregister), 0);
    EXPECT_TRUE(kit.ClientIds().empty());
}

// Run for both lock kinds. While a holds the lock, b is refused with TESS_ERROR_UNLOCK both to
// take it and to release it. Only after a releases can b take it, so at the end b holds both
// locks.
TEST(TessIntegration, OwnerLocksRefuseOtherClientsAndGoWithTheirHolder) {
    TestKit kit;
    ASSERT_TRUE(kit.Create());
    ProxyWindow a, b;
    ASSERT_TRUE(a.create());
    ASSERT_TRUE(b.create());
    for (HWND c : {a.hwnd(), b.hwnd()}) {
        ASSERT_EQ(request(kit.hwnd(), c, kTessRequestRegister), 0);
    }
    for (WORD code : {kTessRequestOwnerLock, kTessRequestSecondOwnerLock}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(request(kit.hwnd(), a.hwnd(), code, 1), 0);
        EXPECT_EQ(request(kit.hwnd(), b.hwnd(), code, 1), TESS_ERROR_UNLOCK);
        EXPECT_EQ(request(kit.hwnd(), b.hwnd(), code, 0), TESS_ERROR_UNLOCK);
        EXPECT_EQ(request(kit.hwnd(), a.hwnd(), code, 0), 0);
        EXPECT_EQ(request(kit.hwnd(), b.hwnd(), code, 1), 0);
    }
    EXPECT_EQ(kit.FirstOwnerLock(), b.hwnd());
    EXPECT_EQ(kit.SecondOwnerLock(), b.hwnd());
    // A holder that leaves frees both locks.
    EXPECT_EQ(request(kit.hwnd(), b.hwnd(), kTessRequestUnregister), 0);
    EXPECT_EQ(kit.FirstOwnerLock(), 0u);
    EXPECT_EQ(kit.SecondOwnerLock(), 0u);
}

// The timer state is read directly after each request, so starting and stopping it happens while
// the request is handled.
TEST(TessIntegration, PurgeTimerRunsOnlyWhileAClientOrALockIsThere) {
    TestKit kit;
    ASSERT_TRUE(kit.Create());
    EXPECT_FALSE(kit.PurgeTimerRunning());  // nobody to purge: the channel rests
    ProxyWindow client;
    ASSERT_TRUE(client.create());
    ASSERT_EQ(request(kit.hwnd(), client.hwnd(), kTessRequestRegister), 0);
    EXPECT_TRUE(kit.PurgeTimerRunning());
    ASSERT_EQ(request(kit.hwnd(), client.hwnd(), kTessRequestUnregister), 0);
    EXPECT_FALSE(kit.PurgeTimerRunning());
    // A lock taken without registering is a holder the purge must watch too.
    ASSERT_EQ(request(kit.hwnd(), client.hwnd(), kTessRequestOwnerLock, 1), 0);
    EXPECT_TRUE(kit.PurgeTimerRunning());
    // The purge frees the lock of a holder that is no client, then rests.
    ASSERT_TRUE(runUntil([&] { return kit.FirstOwnerLock() == 0 && !kit.PurgeTimerRunning(); }));
}

// The recorder is put in mode 2. A change request carries the old mode at payload byte 0 and the
// new mode at byte 2.
TEST(TessIntegration, ChangeModeNotifiesOnlyWhenUnlockedAndModeMatches) {
    TestKit kit;
    ASSERT_TRUE(kit.Create());
    kit.SetCurrentMode(2);
    ProxyWindow client;
    ASSERT_TRUE(client.create());
    ASSERT_EQ(request(kit.hwnd(), client.hwnd(), kTessRequestRegister), 0);
    auto changeMode = [&](WORD oldMode, WORD newMode) {
        TessBlock block = requestBlock(client.hwnd(), kTessRequestChangeMode);
        std::memcpy(block.payload, &oldMode, 2);
        std::memcpy(block.payload + 2, &newMode, 2);
        return sendRequest(kit.hwnd(), block);
    };
    EXPECT_EQ(changeMode(1, 3), 0);  // the recorder is not in mode 1
    EXPECT_TRUE(client.received.empty());

    // The lock is held by the same client that asks for the change, and the change is still not
    // notified.
    ASSERT_EQ(request(kit.hwnd(), client.hwnd(), kTessRequestOwnerLock, 1), 0);
    EXPECT_EQ(changeMode(2, 3), 0);  // locked: nothing
    EXPECT_TRUE(client.received.empty());

    ASSERT_EQ(request(kit.hwnd(), client.hwnd(), kTessRequestOwnerLock, 0), 0);
    EXPECT_EQ(changeMode(2, 3), 0);
    ASSERT_EQ(client.received.size(), 1u);  // synchronous: here before the answer
    EXPECT_EQ(client.received[0].code, kTessBeforeModeChanged);
    EXPECT_EQ(client.received[0].sender, kit.hwnd());
    WORD words[2];
    std::memcpy(words, client.received[0].payload.data(), 4);
    EXPECT_EQ(words[0], 2);
    EXPECT_EQ(words[1], 3);
}

// 62 falls in the gap between handlers 61 and 63, and 71 lies past the last handler, 70, so both
// get TESS_METHOD_UNSUPPORTED. Code 40 reaches OLGetReceiverID, whose base answers 0.
TEST(TessIntegration, BadBlocksAndUnknownCodesAreRefused) {
    TestKit kit;
    ASSERT_TRUE(kit.Create());
    ProxyWindow client;
    ASSERT_TRUE(client.create());
    ASSERT_EQ(request(kit.hwnd(), client.hwnd(), kTessRequestRegister), 0);
    for (WORD code : {WORD{62}, WORD{71}, WORD{0x7FFF}, WORD{0xFFFF}}) {
        EXPECT_EQ(request(kit.hwnd(), client.hwnd(), code), TESS_METHOD_UNSUPPORTED) << code;
    }
    EXPECT_EQ(request(kit.hwnd(), client.hwnd(), 40), 0);

    // A block shorter than 1032 bytes is never mapped.
    TessBlock small = requestBlock(client.hwnd(), kTessRequestOwnerLock);
    // Only 100 bytes of the request are written into a 100-byte descriptor, and the recorder
    // refuses it.
    EXPECT_EQ(sendRequest(kit.hwnd(), small, static_cast<DWORD>(::getpid()), 100), kTessBlockRefused);
    // A block that claims a window that is not the sender's, or none.
    EXPECT_EQ(request(kit.hwnd(), 0, kTessRequestOwnerLock, 1), kTessBlockRefused);
    TessBlock other = requestBlock(client.hwnd(), kTessRequestOwnerLock);
    std::memcpy(other.payload, "\1\0\0\0", 4);
    // The payload asks to take the lock (1) under a pid that is not the window's owner. The next
    // line shows that the lock stayed free.
    EXPECT_EQ(sendRequest(kit.hwnd(), other, static_cast<DWORD>(::getpid()) + 1), kTessBlockRefused);
    EXPECT_EQ(kit.FirstOwnerLock(), 0u);
    // A message without a block.
    EXPECT_EQ(platform::SendMessage(kit.hwnd(), CTessIntegration::OutMessage(), ::getpid(), -1), kTessBlockRefused);
}

TEST(TessIntegration, ClientThatNeverAnswersIsDroppedAfterTooManyMissedSends) {
    TestKit kit;
    // A long answer time keeps the blocked client's sends from timing out while the counts are
    // being used up.
    kit.answerTimeoutMs = 60000;
    ASSERT_TRUE(kit.Create());

    // The client's window lives on a thread that blocks in its first
    // notification until the test lets it go.
    std::promise<HWND> made;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The client gets its own thread and loop, because its first handler blocks, and that must not
    // stop the test thread.
    std::thread clientThread([&] {
        platform::MessageLoop loop;
        ProxyWindow client;
        client.create();
        bool first = true;
        client.onReceive = [&] {
            if (first) {
                first = false;
                released.wait();
            }
        };
        made.set_value(client.hwnd());
        loop.run();
    });
    const HWND client = made.get_future().get();
    ASSERT_EQ(request(kit.hwnd(), client, kTessRequestRegister), 0);

    for (int i = 0; i < 10; ++i) {
        kit.NotifyMemoryFree();  // each takes one of the client's ten counts
    }
    EXPECT_EQ(kit.MissedSends(client), 0u);
    // The client has 10 semaphore counts, all taken by the sends above. Each further send fails at
    // once and counts a miss, so the count is already i when the call returns. The maximum is 10,
    // so after miss 10 the purge keeps the client, and after miss 11 it removes it.
    for (int i = 1; i <= 11; ++i) {
        kit.NotifyMemoryFree();
        EXPECT_EQ(kit.MissedSends(client), DWORD(i));
        kit.PurgeClients();
        EXPECT_EQ(kit.ClientIds().empty(), i == 11) << i;  // removed after the eleventh miss
    }
    // Releasing the first handler lets the queued sends finish. WaitForSends joins them before
    // WM_QUIT ends the client's loop.
    release.set_value();
    kit.WaitForSends();
    platform::PostMessage(client, platform::WM_QUIT, 0, 0);
    clientThread.join();
}

TEST(TessIntegration, NotificationPayloadsFollowTheirLayouts) {
    TestKit kit;
    ASSERT_TRUE(kit.Create());
    ProxyWindow client;
    ASSERT_TRUE(client.create());
    ASSERT_EQ(request(kit.hwnd(), client.hwnd(), kTessRequestRegister), 0);
    // Mode 4 appears as the alarm's first word.
    kit.SetCurrentMode(4);
    const std::string longText(300, 'p');
    kit.NotifyAlarmDetected(1, 2, 3, longText.c_str());
    // Each delivery is awaited before the next notification is raised, so received[0..2] are in
    // the order raised.
    ASSERT_TRUE(runUntil([&] { return client.received.size() == 1; }));
    kit.NotifyGetSerialOutConfigAck(1, 2, 3, 0x11223344, 5, 6, 7, 8, "proto", 9);
    ASSERT_TRUE(runUntil([&] { return client.received.size() == 2; }));
    kit.NotifyEventDownloadFinished(longText.c_str(), 10, 11, 12);
    ASSERT_TRUE(runUntil([&] { return client.received.size() == 3; }));
    kit.WaitForSends();

    auto word = [](const std::vector<BYTE>& p, std::size_t at) {
        WORD v;
        std::memcpy(&v, p.data() + at, 2);
        return v;
    };
    auto dword = [](const std::vector<BYTE>& p, std::size_t at) {
        DWORD v;
        std::memcpy(&v, p.data() + at, 4);
        return v;
    };
    const auto& alarm = client.received[0];
    EXPECT_EQ(alarm.code, kTessAlarmDetected);
    EXPECT_EQ(alarm.sender, kit.hwnd());
    EXPECT_EQ(word(alarm.payload, 0), 4);  // the current mode
    EXPECT_EQ(word(alarm.payload, 6), 3);
    // A 300-character text is cut to 49 characters and terminated, so the alarm text has 50 bytes
    // of room starting at byte 8.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(alarm.payload.data() + 8)), std::string(49, 'p'));

    const auto& config = client.received[1];
    EXPECT_EQ(config.code, kTessGetSerialOutConfigAck);
    EXPECT_EQ(word(config.payload, 4), 3);
    EXPECT_EQ(dword(config.payload, 8), 0x11223344u);
    EXPECT_EQ(word(config.payload, 18), 8);
    EXPECT_STREQ(reinterpret_cast<const char*>(config.payload.data() + 20), "proto");
    EXPECT_EQ(word(config.payload, 1020), 9);

    const auto& download = client.received[2];
    EXPECT_EQ(download.code, kTessEventDownloadFinished);
    // The path room is 260 bytes (259 characters plus the terminator), which ends where the first
    // time DWORD begins, at byte 260.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(download.payload.data())), std::string(259, 'p'));
    EXPECT_EQ(dword(download.payload, 260), 10u);
    EXPECT_EQ(dword(download.payload, 264), 11u);
    EXPECT_EQ(dword(download.payload, 276), 12u);
}

// Every notification's arguments land at the offsets the kit reads, numbers
// little-endian in their width and texts cut to their room and terminated.
TEST(TessIntegration, EveryNotificationPutsItsArgumentsWhereTheKitReadsThem) {
    // kind selects how the expected field is written, and offset is its byte within the payload.
    struct Expect {
        char kind;  // 'w' 16-bit, 'd' 32-bit, 't' text
        std::size_t offset;
        DWORD number;
        std::string text;
    };
    struct Case {
        WORD code;
        std::function<void(CTessIntegration&)> notify;
        std::vector<Expect> expect;
    };
    const std::string t300(300, 'x');
    const std::string t1100(1100, 'y');
    const std::vector<Case> cases = {
        {kTessAuthorizationError, nullptr, {{'w', 0, 0x0102, ""}, {'t', 2, 0, std::string(99, 'x')}}},
        {kTessAlarmDetected, [&](auto& k) { k.NotifyAlarmDetected(0x11, 0x12, 0x13, t300.c_str()); },
         {{'w', 0, 7, ""}, {'w', 2, 0x11, ""}, {'w', 4, 0x12, ""}, {'w', 6, 0x13, ""}, {'t', 8, 0, std::string(49, 'x')}}},
        {kTessAfterConnect, [](auto& k) { k.NotifyAfterConnect(0xA1B2C3D4); }, {{'d', 0, 0xA1B2C3D4, ""}}},
        {kTessAfterDisconnect, [](auto& k) { k.NotifyAfterDisconnect(0xBEEF); }, {{'w', 0, 0xBEEF, ""}}},
        {kTessBeforeDialOnAlarm, [](auto& k) { k.NotifyBeforeDialOnAlarm(3, 4); }, {{'w', 0, 3, ""}, {'w', 2, 4, ""}}},
        {kTessGroupsChanged, [](auto& k) { k.NotifyCode8(); }, {}},
        {kTessVideoIsStreaming, [](auto& k) { k.NotifyVideoIsStreaming(); }, {{'w', 0, 0, ""}}},
        {kTessFileAccepted, [&](auto& k) { k.NotifyFileAccepted(5, t300.c_str()); },
         {{'w', 0, 5, ""}, {'t', 2, 0, std::string(259, 'x')}}},
        {kTessFileStarted, [](auto& k) { k.NotifyFileStarted(); }, {}},
        {kTessRecordStart, [](auto& k) { k.NotifyRecordStart("a.trg", 6, 7); },
         {{'t', 0, 0, "a.trg"}, {'d', 260, 6, ""}, {'d', 264, 7, ""}}},
        {kTessRecordFinish, [&](auto& k) { k.NotifyRecordFinish(t300.c_str(), 8, 9); },
         {{'t', 0, 0, std::string(259, 'x')}, {'d', 260, 8, ""}, {'d', 264, 9, ""}}},
        {kTessFullEvents, [](auto& k) { k.NotifyFullEvents(); }, {}},
        {kTessEventModeChanged, [](auto& k) { k.NotifyEventModeChanged(2); }, {{'w', 0, 2, ""}}},
        {kTessMemoryFree, [](auto& k) { k.NotifyMemoryFree(); }, {}},
        {kTessSetSerialOutConfigAck, [](auto& k) { k.NotifySetSerialOutConfigAck(1, 2); },
         {{'w', 0, 1, ""}, {'w', 2, 2, ""}}},
        {kTessGetSerialOutConfigAck,
         [&](auto& k) { k.NotifyGetSerialOutConfigAck(1, 2, 3, 0x01020304, 5, 6, 7, 8, t1100.c_str(), 9); },
         {{'w', 0, 1, ""}, {'w', 2, 2, ""}, {'w', 4, 3, ""}, {'d', 8, 0x01020304, ""}, {'w', 12, 5, ""},
          {'w', 14, 6, ""}, {'w', 16, 7, ""}, {'w', 18, 8, ""}, {'t', 20, 0, std::string(999, 'y')}, {'w', 1020, 9, ""}}},
        {kTessSerialOutDataWriteAck, [](auto& k) { k.NotifySerialOutDataWriteAck(1, 2, 3); },
         {{'w', 0, 1, ""}, {'w', 2, 2, ""}, {'w', 6, 3, ""}}},
        {kTessSerialOutDataRead, [](auto& k) { k.NotifySerialOutDataRead(1, "data", 2, 3); },
         {{'w', 0, 1, ""}, {'t', 4, 0, "data"}, {'w', 1004, 2, ""}, {'w', 1006, 3, ""}}},
        {kTessTermSerialOutAck, [](auto& k) { k.NotifyTermSerialOutAck(1, 2); }, {{'w', 0, 1, ""}, {'w', 1020, 2, ""}}},
        {kTessSerialOutError, [](auto& k) { k.NotifySerialOutError(1, 2, 3); },
         {{'w', 0, 1, ""}, {'w', 2, 2, ""}, {'w', 4, 3, ""}}},
        {kTessSerialOutDataReadAck, [](auto& k) { k.NotifySerialOutDataReadAck(1, 2); },
         {{'w', 0, 1, ""}, {'w', 1020, 2, ""}}},
        {kTessSetActiveProtocol, [](auto& k) { k.NotifySetActiveProtocol(1, "proto", 2); },
         {{'w', 0, 0, ""}, {'w', 2, 1, ""}, {'t', 20, 0, "proto"}, {'w', 1020, 2, ""}}},
        {kTessListDownloadStarted, [](auto& k) { k.NotifyListDownloadStarted(); }, {}},
        {kTessListDownloadFinished, [](auto& k) { k.NotifyListDownloadFinished(0x10203040); },
         {{'d', 0, 0x10203040, ""}}},
        {kTessEventDownloadStarted, [](auto& k) { k.NotifyEventDownloadStarted(); }, {}},
        {kTessEventDownloadFinished, [](auto& k) { k.NotifyEventDownloadFinished("e", 1, 2, 3); },
         {{'t', 0, 0, "e"}, {'d', 260, 1, ""}, {'d', 264, 2, ""}, {'d', 276, 3, ""}}},
        {kTessLineConnected, [](auto& k) { k.NotifyLineConnected(0x11223344, "line 1"); },
         {{'d', 0, 0x11223344, ""}, {'t', 4, 0, "line 1"}}},
        {kTessLineDisconnected, [&](auto& k) { k.NotifyLineDisconnected(2, t300.c_str()); },
         {{'d', 0, 2, ""}, {'t', 4, 0, std::string(259, 'x')}}},
        {kTessLineRing, [](auto& k) { k.NotifyLineRing(3, "ring"); }, {{'d', 0, 3, ""}, {'t', 4, 0, "ring"}}},
        {kTessGetProfileDone, [](auto& k) { k.NotifyGetProfileDone("p.ini", 4); },
         {{'t', 0, 0, "p.ini"}, {'w', 260, 4, ""}}},
        {kTessSetProfileDone, [](auto& k) { k.NotifySetProfileDone("q.ini", 5); },
         {{'t', 0, 0, "q.ini"}, {'w', 260, 5, ""}}},
        {kTessBeforeModeChanged, [](auto& k) { k.NotifyBeforeModeChanged(6, 7); }, {{'w', 0, 6, ""}, {'w', 2, 7, ""}}},
    };

    TestKit kit;
    ASSERT_TRUE(kit.Create());
    ProxyWindow client;
    ASSERT_TRUE(client.create());
    ASSERT_EQ(request(kit.hwnd(), client.hwnd(), kTessRequestRegister), 0);
    // Mode 7 is the first word of the alarm case below.
    kit.SetCurrentMode(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const std::size_t before = client.received.size();
        if (c.notify) {
            c.notify(kit);
        } else {
            kit.NotifyAuthorizationError(static_cast<DWORD>(client.hwnd()), 0x0102, t300.c_str());
        }
        // Each notification is awaited and its sends joined before the next one, so back() is this
        // case's notification.
        ASSERT_TRUE(runUntil([&] { return client.received.size() == before + 1; }));
        kit.WaitForSends();
        const auto& got = client.received.back();
        EXPECT_EQ(got.code, c.code);
        // Only the listed fields are written into a zeroed payload, so any stray byte or text past
        // its room fails the comparison. For example, the 1100-character text of code 18 must stop
        // at 999 characters, leaving byte 1019 zero.
        std::vector<BYTE> expected(kTessPayloadBytes, 0);
        for (const Expect& e : c.expect) {
            if (e.kind == 'w') {
                const WORD v = static_cast<WORD>(e.number);
                std::memcpy(expected.data() + e.offset, &v, sizeof v);
            } else if (e.kind == 'd') {
                std::memcpy(expected.data() + e.offset, &e.number, sizeof e.number);
            } else {
                std::memcpy(expected.data() + e.offset, e.text.data(), e.text.size());
            }
        }
        // Nothing but the arguments: every other byte stays zero.
        EXPECT_EQ(got.payload, expected);
    }
}

TEST(TessIntegration, AnnouncementAndGoodbyeCarryTheRecorderInformation) {
    ProxyWindow client;
    // The proxy is created with its own class and title, as the kit's client window would be.
    ASSERT_TRUE(client.create("CorvastaProxy", "Corvasta proxy window"));
    HWND recorder = 0;
    {
        TestKit kit;
        ASSERT_TRUE(kit.Create());
        recorder = kit.hwnd();
        kit.SetCurrentMode(3);
        kit.SetInfoValue(0xABCD);
        // With id 0 the announcement's sender is the recorder's own window.
        kit.Announce(client.hwnd(), 0);
        ASSERT_TRUE(runUntil([&] { return !client.received.empty(); }));
        const auto& hello = client.received[0];
        EXPECT_EQ(hello.code, kTessAnnounce);
        EXPECT_EQ(hello.sender, recorder);
        EXPECT_STREQ(reinterpret_cast<const char*>(hello.payload.data()), "kit-test");
        WORD mode = 0;
        // In the announcement the mode word sits at byte 50, and the value set by SetInfoValue
        // sits at byte 56.
        std::memcpy(&mode, hello.payload.data() + 50, 2);
        EXPECT_EQ(mode, 3);
        DWORD value = 0;
        std::memcpy(&value, hello.payload.data() + 56, 4);
        EXPECT_EQ(value, 0xABCDu);
    }
    // The goodbye goes to every window when the channel closes.
    ASSERT_EQ(client.received.size(), 2u);
    EXPECT_EQ(client.received[1].code, kTessGoodbye);
    EXPECT_EQ(client.received[1].sender, recorder);
}

// The kit client of the two-process tests. Args: recorder title, "stay" to
// finish normally or "die" to leave without unregistering while holding the lock.
VELMOOR_TEST_CHILD(kit_client) {
    // Each exit code from 10 to 18 names the step that failed, so the parent's wait result tells
    // which one.
    const std::string& title = args.at(0);
    const bool die = args.at(1) == "die";
    ProxyWindow proxy;
    if (!proxy.create("CorvastaProxy", "Corvasta proxy window")) {
        return 10;
    }
    const HWND recorder = platform::FindWindow(nullptr, title.c_str());
    if (recorder == 0) {
        return 11;
    }
    TessBlock block = requestBlock(proxy.hwnd(), kTessRequestRegister);
    if (sendRequest(recorder, block) != 0 || std::strcmp(reinterpret_cast<char*>(block.payload), "kit-test") != 0) {
        return 12;
    }
    if (request(recorder, proxy.hwnd(), kTessRequestOwnerLock, 1) != 0) {
        return 13;
    }
    if (die) {
        // _Exit ends the process at once, without destructors or the unregister request.
        std::_Exit(0);  // no goodbye, window and lock left behind
    }
    if (request(recorder, proxy.hwnd(), 3) != 0) {  // the recorder raises an alarm notification
        return 14;
    }
    // The alarm is raised while request 3 is handled but reaches the proxy asynchronously, so the
    // child pumps its loop to receive it.
    if (!runUntil([&] { return !proxy.received.empty(); })) {
        return 15;
    }
    const auto& n = proxy.received.front();
    WORD words[4];
    std::memcpy(words, n.payload.data(), sizeof words);
    // Words 1 to 3 are the alarm's arguments. Word 0 is the recorder's mode and is not checked
    // here.
    if (n.code != kTessAlarmDetected || n.sender != recorder || words[1] != 1 || words[2] != 2 || words[3] != 3 ||
        std::strcmp(reinterpret_cast<const char*>(n.payload.data() + 8), "12/10/2026 10:11:12") != 0) {
        return 16;
    }
    if (request(recorder, proxy.hwnd(), kTessRequestOwnerLock, 0) != 0) {
        return 17;
    }
    if (request(recorder, proxy.hwnd(), kTessRequestUnregister) != 0) {
        return 18;
    }
    return 0;
}

TEST(TessIntegration, ClientInAnotherProcessRegistersLocksIsNotifiedAndLeaves) {
    TestKit kit;
    ASSERT_TRUE(kit.Create());
    auto child = velmoor::testing::ChildProcess::start("kit_client", {kit.WindowTitle(), "stay"});
    // The parent pumps its loop, because the child's requests arrive as messages to the kit's
    // window on this thread. The condition holds once one client has registered and the list is
    // empty again.
    ASSERT_TRUE(runUntil([&] { return kit.mostClients == 1 && kit.ClientIds().empty(); }));
    EXPECT_EQ(child.wait(std::chrono::seconds(20)), 0);
    // Neither 0 nor the initial marker, so a lock holder was recorded while request 3 was handled.
    EXPECT_NE(kit.lockHolderAtRequest3, 0u);
    EXPECT_NE(kit.lockHolderAtRequest3, 0xFFFFFFFFu);
    EXPECT_EQ(kit.FirstOwnerLock(), 0u);
    kit.WaitForSends();
}

TEST(TessIntegration, ClientWhoseProcessDiedIsPurgedAndItsLockFreed) {
    TestKit kit;
    ASSERT_TRUE(kit.Create());
    // A 50 ms purge period keeps the wait short.
    kit.SetPurgePeriod(50);
    auto child = velmoor::testing::ChildProcess::start("kit_client", {kit.WindowTitle(), "die"});
    // The child dies right after its lock is granted, so waiting for lastLocker confirms that it
    // held the lock.
    ASSERT_TRUE(runUntil([&] { return kit.lastLocker != 0; }));
    EXPECT_EQ(child.wait(std::chrono::seconds(20)), 0);
    // The timer's purge finds the window gone.
    ASSERT_TRUE(runUntil([&] { return kit.ClientIds().empty(); }));
    // The holder's window no longer exists once the purge has removed it.
    EXPECT_FALSE(platform::IsWindow(kit.lastLocker));
    EXPECT_EQ(kit.FirstOwnerLock(), 0u);
}

}  // namespace
