/*
 * Tests a Win32-style message bus between processes: windows are published under a class and a
 * title, found with FindWindow or findWindows, and reached with SendMessage, PostMessage,
 * SendMessageTimeout and SendMessageFd. The bus_echo child publishes a window, records what it
 * receives, and exits 0 only when the recorded texts equal its arguments, so the parent checks
 * delivery and order through the exit code. Raw-socket cases connect to a window's socket under
 * runtimeFolder()/bus with broken headers and expect to be dropped, while a proper sender is still
 * served. Registered-message cases compare ids across processes through the register_names child.
 */
#include "platform/local_bus.h"

#include "platform/folders.h"
#include "platform/shared_memory.h"
#include "platform/testing/child_process.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <poll.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace platform;
using velmoor::testing::ChildProcess;

namespace {

constexpr const char* kEchoClass = "VLM-ECHO-CLASS";

// Private message numbers above WM_USER that the bus_echo child handles specially.
enum : UINT {
    kHang = WM_USER + 7,         // the handler never returns
    kDie = WM_USER + 8,          // the process ends inside the handler
    kCallBack = WM_USER + 9,     // sends WM_COPYDATA back to the window in wParam
};

// A MessageWindow whose handling each test sets through onMessage; without a handler, messages go
// to the default WindowProc.
class FunctionWindow : public MessageWindow {
public:
    std::function<LRESULT(UINT, WPARAM, LPARAM)> onMessage;

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override {
        if (onMessage) {
            return onMessage(msg, wParam, lParam);
        }
        return MessageWindow::WindowProc(msg, wParam, lParam);
    }
};

// A payload counts as text only when its last byte is a NUL. Anything else becomes a marker that
// matches no expected argument, which makes the child exit 1.
std::string textOf(LPARAM lParam) {
    auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (cds == nullptr || cds->cbData == 0 || static_cast<const char*>(cds->lpData)[cds->cbData - 1] != '\0') {
        return "<not a terminated text>";
    }
    return std::string(static_cast<const char*>(cds->lpData), cds->cbData - 1);
}

// cbData counts the terminator, so "sent 0" gives 7. The pointer refers to text's buffer, so text
// must outlive the send.
COPYDATASTRUCT textRecord(const std::string& text) {
    return COPYDATASTRUCT{0, static_cast<DWORD>(text.size() + 1), const_cast<char*>(text.c_str())};
}

// Children publish asynchronously, so this polls every 10 ms for up to 20 s and returns 0 when
// nothing appears.
HWND waitForWindow(const char* className, const char* title) {
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < giveUp) {
        if (HWND found = FindWindow(className, title)) {
            return found;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

// Runs the main thread's loop until quit, failing fast when it hangs.
void runLoop(QEventLoop& loop) {
    // If nothing quits the loop within 20 s, the guard records a failure and exits with -1, so a
    // lost message fails the test instead of hanging it.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        ADD_FAILURE() << "loop guard fired";
        loop.exit(-1);
    });
    guard.start(20000);
    loop.exec();
}

}  // namespace

// Publishes a window (args: class, title, then the texts it must receive) and
// serves it until WM_CLOSE; the exit code says whether the texts came whole and
// in order. WM_COPYDATA texts, "Velmoor Test Block" (a shared block: "ping" in,
// "pong" out) and "Velmoor Test Broadcast" are recorded as texts.
VELMOOR_TEST_CHILD(bus_echo) {
    // The separate exit codes 90 (too few arguments) and 91 (window not created) keep setup
    // failures apart from a wrong text list (1).
    if (args.size() < 2) {
        return 90;
    }
    // Registered by name, so the parent gets the same ids when it registers the same names.
    const UINT blockMsg = RegisterWindowMessage("Velmoor Test Block");
    const UINT broadcastMsg = RegisterWindowMessage("Velmoor Test Broadcast");
    std::vector<std::string> expected(args.begin() + 2, args.end());
    std::vector<std::string> texts;
    MessageLoop loop;
    FunctionWindow window;
    window.onMessage = [&](UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
        if (msg == WM_COPYDATA) {
            texts.push_back(textOf(lParam));
            // The answer is the running count of texts, so the parent's i-th send expects i + 1.
            return static_cast<LRESULT>(texts.size());
        }
        if (msg == blockMsg) {
            // The block is only taken when wParam carries the parent's pid; a wrong pid gets -2.
            if (wParam != static_cast<WPARAM>(::getppid())) {
                return -2;
            }
            // The block records the first four bytes and the last byte, which gives "ping:171" for
            // the parent's block. The child then writes "pong" where the parent can see it and
            // answers with the mapped size, 1032.
            auto block = SharedMemory::open(static_cast<int>(lParam), 1032);
            if (!block.valid()) {
                return -1;
            }
            auto* bytes = static_cast<char*>(block.data());
            texts.push_back(std::string(bytes, 4) + ":" + std::to_string(static_cast<unsigned char>(bytes[1031])));
            std::memcpy(bytes, "pong", 4);
            return static_cast<LRESULT>(block.size());
        }
        if (msg == broadcastMsg) {
            texts.push_back("broadcast " + std::to_string(wParam));
            return 0;
        }
        if (msg == kHang) {
            // The handler sleeps for five minutes, so only the sender's time-out can release it.
            std::this_thread::sleep_for(std::chrono::minutes(5));
            return 0;
        }
        // The process ends inside the handler with code 7, which the parent checks after its send
        // is released.
        if (msg == kDie) {
            ::_exit(7);
        }
        if (msg == kCallBack) {
            std::string text = "called back";
            COPYDATASTRUCT cds = textRecord(text);
            // The child sends back to the window in wParam while the parent is still waiting for
            // this message. It adds one to the parent's answer, so 41 comes back as 42.
            return SendMessage(static_cast<HWND>(wParam), WM_COPYDATA, window.hwnd(),
                               reinterpret_cast<LPARAM>(&cds)) + 1;
        }
        // The exit code is decided here from the texts against the expected list; printing the
        // texts helps when the lists differ.
        if (msg == WM_DESTROY) {
            PostQuitMessage(texts == expected ? 0 : 1);
            for (auto& t : texts) {
                std::fprintf(stderr, "child got: %s\n", t.c_str());
            }
        }
        // Destroying the window leads to WM_DESTROY, whose PostQuitMessage code loop.run() then
        // returns.
        if (msg == WM_CLOSE) {
            window.destroy();
        }
        return 0;
    };
    if (!window.create(args[0], args[1])) {
        return 91;
    }
    return loop.run();
}

TEST(LocalBus, FindsAndTalksToWindowOfAnotherProcess) {
    // The expected order is twenty sent texts, then the block record, then five posted texts, so
    // the posts must arrive after the sends before the child exits 0.
    std::vector<std::string> childArgs = {kEchoClass, "Echo one"};
    for (int i = 0; i < 20; ++i) {
        childArgs.push_back("sent " + std::to_string(i));
    }
    childArgs.push_back("ping:171");
    for (int i = 0; i < 5; ++i) {
        childArgs.push_back("posted " + std::to_string(i));
    }
    auto child = ChildProcess::start("bus_echo", childArgs);
    HWND hwnd = waitForWindow(kEchoClass, nullptr);
    ASSERT_NE(hwnd, 0u);
    EXPECT_TRUE(IsWindow(hwnd));
    EXPECT_EQ(windowProcessId(hwnd), static_cast<DWORD>(child.pid()));
    // The machine's windows: ours first, then the other process's.
    FunctionWindow own;
    ASSERT_TRUE(own.create("VLM-OWN-CLASS", "own"));
    // Exactly two entries means no published window from another test is left; this process's own
    // window comes first.
    const std::vector<HWND> all = publishedWindows();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0], own.hwnd());
    EXPECT_EQ(all[1], hwnd);
    own.destroy();

    struct Lookup {
        const char* className;
        const char* title;
        bool found;
    };
    // Class and title match without regard to case, a null part matches anything, and a title must
    // match whole, so "Echo" misses "Echo one".
    const Lookup lookups[] = {
        {kEchoClass, nullptr, true},     {"vlm-echo-class", nullptr, true}, {nullptr, "ECHO ONE", true},
        {kEchoClass, "Echo one", true},  {kEchoClass, "Echo two", false},   {"VLM-OTHER", nullptr, false},
        {nullptr, "Echo", false},
    };
    for (const auto& lookup : lookups) {
        SCOPED_TRACE(std::string(lookup.className ? lookup.className : "-") + "/" + (lookup.title ? lookup.title : "-"));
        EXPECT_EQ(FindWindow(lookup.className, lookup.title), lookup.found ? hwnd : 0u);
    }

    for (int i = 0; i < 20; ++i) {
        std::string text = "sent " + std::to_string(i);
        COPYDATASTRUCT cds = textRecord(text);
        ASSERT_EQ(SendMessage(hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)), i + 1);
    }

    // A shared block: the receiver maps it through its own descriptor and answers in it.
    auto block = SharedMemory::create(1032);
    ASSERT_TRUE(block.valid());
    std::memcpy(block.data(), "ping", 4);
    // A value in the last byte shows that all 1032 bytes are shared, not only the start.
    static_cast<unsigned char*>(block.data())[1031] = 171;
    UINT blockMsg = RegisterWindowMessage("Velmoor Test Block");
    // The descriptor travels with the message, and the child's answer is its mapped size; once the
    // call returns, "pong" is visible through this process's mapping.
    EXPECT_EQ(SendMessageFd(hwnd, blockMsg, static_cast<WPARAM>(::getpid()), block.fd()), 1032);
    EXPECT_EQ(std::memcmp(block.data(), "pong", 4), 0);

    for (int i = 0; i < 5; ++i) {
        std::string text = "posted " + std::to_string(i);
        COPYDATASTRUCT cds = textRecord(text);
        // cds and text go out of scope on each pass, yet the child must still receive every text
        // whole, so the data must be taken when the post is made.
        ASSERT_TRUE(PostMessage(hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)));
    }
    // The close is posted after the texts, so the child handles it last and then checks the full
    // list.
    ASSERT_TRUE(PostMessage(hwnd, WM_CLOSE, 0, 0));
    EXPECT_EQ(child.wait(std::chrono::seconds(20)), 0);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(FindWindow(kEchoClass, nullptr), 0u);
}

TEST(LocalBus, WindowGoneWhenItsProcessIsKilled) {
    auto child = ChildProcess::start("bus_echo", {kEchoClass, "Doomed"});
    HWND hwnd = waitForWindow(kEchoClass, "Doomed");
    ASSERT_NE(hwnd, 0u);
    child.kill();
    // Right after the kill the handle is already invalid, with no wait. Sending to it answers 0,
    // posting fails and no process id is known.
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(SendMessage(hwnd, WM_USER, 0, 0), 0);
    EXPECT_FALSE(PostMessage(hwnd, WM_USER, 0, 0));
    EXPECT_EQ(windowProcessId(hwnd), 0u);
    EXPECT_EQ(FindWindow(kEchoClass, nullptr), 0u);
    // The dead window's files are cleaned up by the look-up.
    for (const auto& entry : std::filesystem::directory_iterator(runtimeFolder() / "bus")) {
        EXPECT_TRUE(entry.path().filename() == "handles" || entry.path().filename() == "messages")
            << entry.path();
    }
}

// A look-up that found nothing is remembered while the bus folder stays as it
// was; a window published afterwards (by another process) is found at once,
// and a remembered miss for one name hides no other name.
TEST(LocalBus, AWindowPublishedAfterAMissedLookUpIsFound) {
    // The name is not yet published, so this look-up misses.
    EXPECT_EQ(FindWindow(kEchoClass, "Late"), 0u);
    // An older folder, so the miss is remembered.
    const std::filesystem::path folder = runtimeFolder() / "bus";
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const timespec older[2] = {{now.tv_sec - 10, 0}, {now.tv_sec - 10, 0}};
    // The folder's access and change times are set ten seconds back, in whole seconds.
    ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), older, 0), 0);
    EXPECT_EQ(FindWindow(kEchoClass, "Late"), 0u);
    // A look-up by title alone also misses, giving a second remembered name.
    EXPECT_EQ(FindWindow(nullptr, "Late"), 0u);

    auto child = ChildProcess::start("bus_echo", {kEchoClass, "Late"});
    const HWND hwnd = waitForWindow(kEchoClass, "Late");
    ASSERT_NE(hwnd, 0u);
    EXPECT_EQ(windowProcessId(hwnd), static_cast<DWORD>(child.pid()));
    // The new window is found under the title alone, in another case, despite the earlier misses.
    EXPECT_EQ(FindWindow(nullptr, "late"), hwnd);
    ASSERT_TRUE(PostMessage(hwnd, WM_CLOSE, 0, 0));
    EXPECT_EQ(child.wait(std::chrono::seconds(20)), 0);
    // Once the child has exited, the name is missed again.
    EXPECT_EQ(FindWindow(kEchoClass, "Late"), 0u);
}

TEST(LocalBus, SenderIsReleasedWhenReceiverHangsOrDies) {
    auto hanging = ChildProcess::start("bus_echo", {kEchoClass, "Hanging"});
    auto dying = ChildProcess::start("bus_echo", {kEchoClass, "Dying"});
    HWND hangingHwnd = waitForWindow(kEchoClass, "Hanging");
    HWND dyingHwnd = waitForWindow(kEchoClass, "Dying");
    ASSERT_NE(hangingHwnd, 0u);
    ASSERT_NE(dyingHwnd, 0u);

    // The result starts at 5, so a time-out is seen to reset it to 0.
    DWORD_PTR result = 5;
    // The handler sleeps for minutes, so the 200 ms time-out releases the sender with 0.
    EXPECT_EQ(SendMessageTimeout(hangingHwnd, kHang, 0, 0, SMTO_BLOCK, 200, &result), 0);
    EXPECT_EQ(result, 0u);
    // Without a time-out the wait still ends when the receiver's process does.
    EXPECT_EQ(SendMessageTimeout(dyingHwnd, kDie, 0, 0, SMTO_NORMAL, kWaitForever, &result), 0);
    // Code 7 shows the child ended inside the kDie handler.
    EXPECT_EQ(dying.wait(std::chrono::seconds(20)), 7);
}

// The receiver learns which process sent a message from the system, not
// from the message.
TEST(LocalBus, ReceiverMaySendBackWhileSenderWaitsAndKnowsWhoSent) {
    FunctionWindow own;
    ASSERT_TRUE(own.create("VLM-PARENT-CLASS", "Parent"));
    std::string heard;
    // 99 marks "not handled yet", since 0 and real pids are both valid results.
    DWORD sender = 99;
    own.onMessage = [&](UINT msg, WPARAM, LPARAM lParam) -> LRESULT {
        sender = senderProcessId();
        if (msg == WM_COPYDATA) {
            heard = textOf(lParam);
            return 41;
        }
        return 0;
    };
    auto child = ChildProcess::start("bus_echo", {kEchoClass, "Caller"});
    HWND hwnd = waitForWindow(kEchoClass, "Caller");
    ASSERT_NE(hwnd, 0u);
    // This thread runs no loop: the child's send back is served by the wait.
    EXPECT_EQ(SendMessage(hwnd, kCallBack, own.hwnd(), 0), 42);
    EXPECT_EQ(heard, "called back");
    // The sender this handler saw is the child, because the child's send back reached it while
    // this thread waited.
    EXPECT_EQ(sender, static_cast<DWORD>(child.pid()));
    // Until the window's thread has handled a message.
    const auto handled = [&] {
        // The loop pumps Qt events in 10 ms steps until the handler has run or 20 s have passed.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (sender == 99 && std::chrono::steady_clock::now() < giveUp) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    };
    // Another thread of this process: this process.
    sender = 99;
    // This send blocks until the main thread handles it, so handled() has to pump while it waits.
    std::thread other([&] { SendMessage(own.hwnd(), WM_USER, 0, 0); });
    handled();
    other.join();
    EXPECT_EQ(sender, static_cast<DWORD>(::getpid()));
    // Posted, or called on the window's own thread: nobody waits, nobody is named.
    sender = 99;
    ASSERT_TRUE(PostMessage(own.hwnd(), WM_USER, 0, 0));
    handled();
    // A posted message names no sender.
    EXPECT_EQ(sender, 0u);
    sender = 99;
    // A send on the window's own thread reaches the handler before returning, so no pumping is
    // needed.
    SendMessage(own.hwnd(), WM_USER, 0, 0);
    EXPECT_EQ(sender, 0u);
    ASSERT_TRUE(PostMessage(hwnd, WM_CLOSE, 0, 0));
    EXPECT_EQ(child.wait(std::chrono::seconds(20)), 0);
}

// Every window of a class: this process's first, then the others', newest first.
TEST(LocalBus, FindsEveryWindowOfAClass) {
    auto older = ChildProcess::start("bus_echo", {kEchoClass, "Öne"});
    const HWND olderHwnd = waitForWindow(kEchoClass, "Öne");
    ASSERT_NE(olderHwnd, 0u);
    auto newer = ChildProcess::start("bus_echo", {kEchoClass, "Two"});
    const HWND newerHwnd = waitForWindow(kEchoClass, "Two");
    ASSERT_NE(newerHwnd, 0u);
    FunctionWindow own;
    // The window has the same class as the children's windows, so this process's own entry leads
    // the list.
    ASSERT_TRUE(own.create(kEchoClass, "Own"));
    FunctionWindow other;
    // The window has another class but the title "Two", for the title-only look-up.
    ASSERT_TRUE(other.create("VLM-OTHER", "Two"));
    // The expected order is own, then newer, then older.
    EXPECT_EQ(findWindows(kEchoClass, nullptr), (std::vector<HWND>{own.hwnd(), newerHwnd, olderHwnd}));
    // Case folding here must also cover the non-ASCII Ö in the title.
    EXPECT_EQ(findWindows("vlm-echo-class", "öne"), std::vector<HWND>{olderHwnd});
    EXPECT_EQ(findWindows(nullptr, "Two"), (std::vector<HWND>{other.hwnd(), newerHwnd}));
    // FindWindow returns the first window in findWindows order.
    EXPECT_EQ(FindWindow(kEchoClass, nullptr), own.hwnd());
    own.destroy();
    // A window whose process died is not among them.
    newer.kill();
    // Neither the destroyed own window nor the killed child's window remains.
    EXPECT_EQ(findWindows(kEchoClass, nullptr), std::vector<HWND>{olderHwnd});
    EXPECT_TRUE(findWindows("VLM-NONE", nullptr).empty());
    ASSERT_TRUE(PostMessage(olderHwnd, WM_CLOSE, 0, 0));
    EXPECT_EQ(older.wait(std::chrono::seconds(20)), 0);
}

TEST(LocalBus, BroadcastReachesPublishedWindowsOnly) {
    UINT broadcastMsg = RegisterWindowMessage("Velmoor Test Broadcast");
    // The child exits 0 only if the broadcast with wParam 5 is the only text it records.
    auto child = ChildProcess::start("bus_echo", {kEchoClass, "Listener", "broadcast 5"});
    ASSERT_NE(waitForWindow(kEchoClass, "Listener"), 0u);

    FunctionWindow published;
    FunctionWindow hidden;
    ASSERT_TRUE(published.create("VLM-LOCAL-CLASS", "Local"));
    // Created with no class or title, this window is never published, so it must not receive the
    // broadcast.
    ASSERT_TRUE(hidden.create());
    std::vector<std::string> got;
    QEventLoop loop;
    published.onMessage = [&](UINT msg, WPARAM wParam, LPARAM) -> LRESULT {
        if (msg == broadcastMsg) {
            got.push_back("published " + std::to_string(wParam));
            // Quitting as soon as the published window hears the broadcast ends runLoop without
            // waiting for the guard.
            loop.quit();
        }
        return 0;
    };
    hidden.onMessage = [&](UINT msg, WPARAM, LPARAM) -> LRESULT {
        if (msg == broadcastMsg) {
            got.push_back("hidden");
        }
        return 0;
    };
    EXPECT_EQ(FindWindow(nullptr, "Local"), published.hwnd());
    ASSERT_TRUE(PostMessage(HWND_BROADCAST, broadcastMsg, 5, 0));
    runLoop(loop);
    EXPECT_EQ(got, std::vector<std::string>{"published 5"});
    ASSERT_TRUE(PostMessage(FindWindow(kEchoClass, "Listener"), WM_CLOSE, 0, 0));
    EXPECT_EQ(child.wait(std::chrono::seconds(20)), 0);

    // Unpublishing removes the name, but the window itself stays valid.
    unpublishWindow(published.hwnd());
    EXPECT_EQ(FindWindow(nullptr, "Local"), 0u);
    EXPECT_TRUE(IsWindow(published.hwnd()));
}

// ---- requests that do not follow the protocol ----

namespace {

#pragma pack(push, 1)
// A packed 48-byte request header whose defaults form a valid WM_COPYDATA request with no data. As
// the cases below use them, flag 1 promises a descriptor and flag 2 marks copy data. Each case
// then breaks one rule.
struct RawRequest {
    std::uint32_t magic = 0x53554256;
    std::uint16_t version = 1;
    std::uint16_t kind = 1;
    std::uint32_t target = 0;
    std::uint32_t msg = WM_COPYDATA;
    std::uint64_t wParam = 0;
    std::int64_t lParam = 0;
    std::uint64_t dwData = 0;
    std::uint32_t dataBytes = 0;
    std::uint32_t flags = 2;
};
#pragma pack(pop)
static_assert(sizeof(RawRequest) == 48);

// The socket path is the bus folder plus the handle as eight lower-case hex digits, so handle 0x2a
// gives "0000002a". The result is -1 when the path does not fit sun_path or the connect fails.
int connectRaw(HWND hwnd) {
    char name[16];
    std::snprintf(name, sizeof name, "%08lx", static_cast<unsigned long>(hwnd));
    std::string path = (runtimeFolder() / "bus" / name).string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A single sendmsg carries the bytes and, only when fds is not empty, one SCM_RIGHTS record with
// all the descriptors. The result is true only when every byte went out in that one call.
// MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
bool sendWithFds(int socket, const void* bytes, std::size_t size, const std::vector<int>& fds) {
    iovec part{const_cast<void*>(bytes), size};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    std::vector<char> control(CMSG_SPACE(sizeof(int) * fds.size()));
    if (!fds.empty()) {
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        cmsghdr* c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
    }
    return ::sendmsg(socket, &message, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
}

// True when the peer closes the connection without answering.
bool closedWithoutAnswer(int socket) {
    // The check waits up to 15 s for readability and counts a time-out as false. recv then gives 0
    // on end of stream, and any byte read counts as an answer.
    pollfd entry{socket, POLLIN, 0};
    if (::poll(&entry, 1, 15000) != 1) {
        return false;
    }
    char byte;
    return ::recv(socket, &byte, 1, 0) <= 0;
}

}  // namespace

TEST(LocalBus, MalformedRequestsAreRefused) {
    auto child = ChildProcess::start("bus_echo", {kEchoClass, "Target", "good"});
    HWND hwnd = waitForWindow(kEchoClass, "Target");
    ASSERT_NE(hwnd, 0u);
    int spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

    struct Case {
        const char* name;
        std::function<void(RawRequest&)> change;
        int fdsWithHeader;
    };
    // Besides the bad fields, the "other target" case reaches the right socket but names a
    // different handle. The descriptor cases test the promise flag and the count of descriptors
    // attached against each other.
    const Case cases[] = {
        {"bad magic", [](RawRequest& r) { r.magic = 0x12345678; }, 0},
        {"bad version", [](RawRequest& r) { r.version = 2; }, 0},
        {"unknown kind", [](RawRequest& r) { r.kind = 9; }, 0},
        {"other target", [&](RawRequest& r) { r.target = static_cast<std::uint32_t>(hwnd + 1); }, 0},
        {"data over the limit", [](RawRequest& r) { r.dataBytes = kMaxCopyDataBytes + 1; }, 0},
        {"huge data", [](RawRequest& r) { r.dataBytes = 0xFFFFFFFF; }, 0},
        {"data without WM_COPYDATA", [](RawRequest& r) { r.msg = WM_USER; r.flags = 0; r.dataBytes = 4; }, 0},
        {"copy flag on another message", [](RawRequest& r) { r.msg = WM_USER; }, 0},
        {"unknown flag", [](RawRequest& r) { r.flags |= 0x100; }, 0},
        {"descriptor promised, none sent", [](RawRequest& r) { r.msg = WM_USER; r.flags = 1; }, 0},
        {"descriptor sent, not promised", [](RawRequest& r) { r.msg = WM_USER; r.flags = 0; }, 1},
        {"two descriptors", [](RawRequest& r) { r.msg = WM_USER; r.flags = 1; }, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawRequest request;
        request.target = static_cast<std::uint32_t>(hwnd);
        c.change(request);
        int socket = connectRaw(hwnd);
        ASSERT_GE(socket, 0);
        // The cases attach fdsWithHeader copies of one /dev/null descriptor.
        std::vector<int> fds(static_cast<std::size_t>(c.fdsWithHeader), spare);
        ASSERT_TRUE(sendWithFds(socket, &request, sizeof request, fds));
        // The child records nothing from a refused request, so its final list must be only "good".
        EXPECT_TRUE(closedWithoutAnswer(socket));
        ::close(socket);
    }
    ::close(spare);

    // A peer that stops half-way through a header, one that leaves mid-data, and
    // one that only connects: none of them holds up a proper sender.
    int stalled = connectRaw(hwnd);
    ASSERT_GE(stalled, 0);
    RawRequest request;
    request.target = static_cast<std::uint32_t>(hwnd);
    // Only 20 of the 48 header bytes are sent, and the connection stays open during the proper
    // send below.
    ASSERT_EQ(::send(stalled, &request, 20, MSG_NOSIGNAL), 20);
    {
        int leaving = connectRaw(hwnd);
        // The header promises 100 data bytes, but only 10 are sent before the peer leaves.
        request.dataBytes = 100;
        ASSERT_TRUE(sendWithFds(leaving, &request, sizeof request, {}));
        ASSERT_EQ(::send(leaving, "0123456789", 10, MSG_NOSIGNAL), 10);
        ::close(leaving);
        ::close(connectRaw(hwnd));
    }
    std::string text = "good";
    COPYDATASTRUCT cds = textRecord(text);
    // An answer of 1 shows "good" is the first text the child recorded.
    EXPECT_EQ(SendMessage(hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)), 1);
    ::close(stalled);

    // Only the proper text arrived.
    ASSERT_TRUE(PostMessage(hwnd, WM_CLOSE, 0, 0));
    EXPECT_EQ(child.wait(std::chrono::seconds(20)), 0);
}

TEST(LocalBus, CopyDataLimitIsCheckedBySender) {
    auto child = ChildProcess::start("bus_echo", {kEchoClass, "Limit"});
    HWND hwnd = waitForWindow(kEchoClass, "Limit");
    ASSERT_NE(hwnd, 0u);
    std::vector<char> big(kMaxCopyDataBytes + 1, 'x');
    COPYDATASTRUCT tooBig{0, static_cast<DWORD>(big.size()), big.data()};
    // A block over the limit is refused by the sending side: the send answers 0 and the post
    // fails.
    EXPECT_EQ(SendMessage(hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&tooBig)), 0);
    EXPECT_FALSE(PostMessage(hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&tooBig)));
    COPYDATASTRUCT noPointer{0, 10, nullptr};
    // A null data pointer with a non-zero size is also refused with 0.
    EXPECT_EQ(SendMessage(hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&noPointer)), 0);
    // The largest allowed block arrives whole.
    std::vector<char> largest(kMaxCopyDataBytes, 'y');
    largest.back() = '\0';
    COPYDATASTRUCT fits{0, static_cast<DWORD>(largest.size()), largest.data()};
    // Exactly kMaxCopyDataBytes with a NUL last is accepted and becomes the child's first text.
    EXPECT_EQ(SendMessage(hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&fits)), 1);
}

// ---- registered messages ----

namespace {

// A 32-bit FNV-1a hash over the bytes, reduced into 0xC000 to 0xFFFF, the same range the
// registered ids are checked against below.
UINT fnvSlot(const std::string& lower) {
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : lower) {
        hash = (hash ^ c) * 16777619u;
    }
    return 0xC000 + hash % 0x4000;
}

// Two names whose hashes meet, so the shared table must tell them apart.
std::pair<std::string, std::string> collidingNames() {
    std::map<UINT, std::string> seen;
    // The search stops at the first repeated slot. With 0x4000 slots, a repeat must come within
    // 16385 names.
    for (int i = 0;; ++i) {
        std::string name = "probe " + std::to_string(i);
        auto [it, fresh] = seen.emplace(fnvSlot(name), name);
        if (!fresh) {
            return {it->second, name};
        }
    }
}

}  // namespace

// Registers the names given (name, expected id, name, expected id...) in that
// order; exit code 0 when every id matches.
VELMOOR_TEST_CHILD(register_names) {
    int mismatches = 0;
    // Arguments are read in name and id pairs, and an odd last argument is ignored. The exit code
    // is the number of mismatches.
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        UINT id = RegisterWindowMessage(args[i].c_str());
        if (std::to_string(id) != args[i + 1]) {
            std::fprintf(stderr, "%s: %u, parent had %s\n", args[i].c_str(), id, args[i + 1].c_str());
            ++mismatches;
        }
    }
    return mismatches;
}

TEST(LocalBus, RegisteredMessagesAgreeAcrossProcesses) {
    auto [first, second] = collidingNames();
    std::vector<std::string> names = {"Corvasta TESS OUT", "Corvasta TESS IN", "WM_CorvastaEvent", first, second};
    std::vector<UINT> ids;
    std::set<UINT> distinct;
    for (const auto& name : names) {
        UINT id = RegisterWindowMessage(name.c_str());
        EXPECT_GE(id, 0xC000u) << name;
        EXPECT_LE(id, 0xFFFFu) << name;
        ids.push_back(id);
        distinct.insert(id);
    }
    // All five ids differ, including those of the two names that share an fnvSlot.
    EXPECT_EQ(distinct.size(), names.size());
    // Registering a name again, in any case, gives the same id.
    EXPECT_EQ(RegisterWindowMessage("corvasta tess out"), ids[0]);
    EXPECT_EQ(RegisterWindowMessage("Corvasta TESS OUT"), ids[0]);

    // The other process asks in the opposite order and gets the same numbers.
    std::vector<std::string> childArgs;
    // Walking backwards from size down to 0 gives the child the names in reverse order.
    for (std::size_t i = names.size(); i-- > 0;) {
        childArgs.push_back(names[i]);
        childArgs.push_back(std::to_string(ids[i]));
    }
    auto child = ChildProcess::start("register_names", childArgs);
    EXPECT_EQ(child.wait(std::chrono::seconds(20)), 0);

    // Empty names, names with a line break and a null name all give 0.
    for (const char* bad : {"", "line\nbreak"}) {
        EXPECT_EQ(RegisterWindowMessage(bad), 0u) << bad;
    }
    EXPECT_EQ(RegisterWindowMessage(nullptr), 0u);
    // 256 characters are refused and 255 accepted, so a name may be at most 255 characters long.
    EXPECT_EQ(RegisterWindowMessage(std::string(256, 'n').c_str()), 0u);
    EXPECT_NE(RegisterWindowMessage(std::string(255, 'n').c_str()), 0u);
}

TEST(LocalBus, PublishChecksItsInput) {
    FunctionWindow window;
    ASSERT_TRUE(window.create());
    struct Case {
        const char* name;
        HWND hwnd;
        std::string className;
        std::string title;
        bool ok;
    };
    // The cases share one window and run in order: the second case renames it. The failing cases
    // leave the last good publication in place. The longest allowed class and title are accepted.
    const Case cases[] = {
        {"plain", window.hwnd(), "VLM-A", "Title A", true},
        {"again, renamed", window.hwnd(), "VLM-B", "Title B", true},
        {"class too long", window.hwnd(), std::string(kMaxClassNameBytes + 1, 'c'), "t", false},
        {"title too long", window.hwnd(), "VLM-C", std::string(kMaxWindowTitleBytes + 1, 't'), false},
        {"no window", 0, "VLM-D", "t", false},
        {"not a window of this process", window.hwnd() + 1000, "VLM-E", "t", false},
        {"longest names", window.hwnd(), std::string(kMaxClassNameBytes, 'c'), std::string(kMaxWindowTitleBytes, 't'),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(publishWindow(c.hwnd, c.className, c.title), c.ok);
        if (c.ok) {
            EXPECT_EQ(FindWindow(c.className.c_str(), c.title.c_str()), window.hwnd());
        }
    }
    // After the rename, the first class is no longer found.
    EXPECT_EQ(FindWindow("VLM-A", nullptr), 0u);  // renamed

    FunctionWindow refused;
    // Creating with a class that is too long fails and leaves the handle 0.
    EXPECT_FALSE(refused.create(std::string(kMaxClassNameBytes + 1, 'c'), "t"));
    EXPECT_EQ(refused.hwnd(), 0u);

    HWND hwnd = window.hwnd();
    window.destroy();
    // With the only window destroyed, even a look-up that matches anything finds nothing.
    EXPECT_EQ(FindWindow(nullptr, nullptr), 0u);
    for (const auto& entry : std::filesystem::directory_iterator(runtimeFolder() / "bus")) {
        EXPECT_TRUE(entry.path().filename() == "handles") << entry.path() << " left behind by " << hwnd;
    }
}
