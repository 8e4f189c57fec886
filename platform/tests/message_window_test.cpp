/*
 * Tests a Win32-style message layer in which each MessageWindow gets a numeric handle that
 * PostMessage, SendMessage, timers and data- or descriptor-carrying posts address. TestWindow
 * records each delivery and the thread that handled it, and can answer through a per-test
 * callback. On the main thread, posted messages are handled only while a QEventLoop runs, so tests
 * post, spin the loop with runLoop or flushLoop, then inspect the records. Worker threads pump
 * their own windows with MessageLoop. Cross-thread cases check that sends run on the owner thread,
 * that a sender's wait serves sends aimed back at it, and that destroying a window releases
 * waiting senders and frees queued data.
 */
#include "platform/message_window.h"

#include "platform/message_window_detail.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace platform;

namespace {

// One delivery as WindowProc saw it; tests compare these by index in arrival order.
struct Received {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};

// A window that records what it gets and lets a test answer messages.
class TestWindow : public MessageWindow {
public:
    // When empty, the base WindowProc answers, so tests may install it after create().
    std::function<LRESULT(UINT, WPARAM, LPARAM)> onMessage;
    // Grows on every delivery, including WM_CLOSE and WM_DESTROY, so its size counts everything
    // the layer delivered, not only what the test posted.
    std::vector<Received> received;
    // Overwritten on each delivery, so it holds the thread of the latest one.
    std::thread::id handlerThread;

protected:
    // Records before answering, so a message counts as received even when the hook quits the loop.
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override {
        received.push_back({msg, wParam, lParam});
        handlerThread = std::this_thread::get_id();
        if (onMessage) {
            return onMessage(msg, wParam, lParam);
        }
        return MessageWindow::WindowProc(msg, wParam, lParam);
    }
};

// Runs the main thread's loop until quit, failing fast when it hangs.
int runLoop(QEventLoop& loop, int guardMs = 10000) {
    // The guard lives in this frame and dies when runLoop returns, so it can never fire into a
    // later loop.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        ADD_FAILURE() << "loop guard fired";
        // exec then returns -1; callers ignore the code and rely on the recorded failure instead.
        loop.exit(-1);
    });
    guard.start(guardMs);
    return loop.exec();
}

// Lets the main thread's loop handle what is queued now.
void flushLoop() {
    QEventLoop loop;
    // The loop stops when this zero-delay timer fires, which the tests rely on to come after the
    // window messages already queued.
    QTimer::singleShot(0, &loop, [&] { loop.quit(); });
    runLoop(loop);
}

}  // namespace

TEST(MessageWindow, PostedMessagesArriveInOrderAndSendIsDirect) {
    TestWindow window;
    ASSERT_TRUE(window.create());
    ASSERT_NE(window.hwnd(), 0u);
    EXPECT_TRUE(IsWindow(window.hwnd()));

    QEventLoop loop;
    // Answers wParam + 1; WM_USER + 99 is posted last, so the loop quits only after the 50 earlier
    // posts.
    window.onMessage = [&](UINT msg, WPARAM wParam, LPARAM) -> LRESULT {
        if (msg == WM_USER + 99) {
            loop.quit();
        }
        return static_cast<LRESULT>(wParam) + 1;
    };
    // lParam = 3 * i lets each record be checked against its index: the post with i = 4 must show
    // wParam 4 and lParam 12 at received[5].
    for (WPARAM i = 0; i < 50; ++i) {
        ASSERT_TRUE(PostMessage(window.hwnd(), WM_USER, i, static_cast<LPARAM>(i) * 3));
    }
    ASSERT_TRUE(PostMessage(window.hwnd(), WM_USER + 99, 0, 0));
    // On the owner thread a send runs at once, ahead of what is posted.
    EXPECT_EQ(SendMessage(window.hwnd(), WM_APP, 41, 0), 42);
    // Only the send is recorded yet: the posts wait for the event loop.
    ASSERT_EQ(window.received.size(), 1u);
    EXPECT_FALSE(InSendMessage());

    runLoop(loop);
    // 52 = the send, 50 posts and the quit marker; the send sits at index 0, hence the i + 1
    // offsets.
    ASSERT_EQ(window.received.size(), 52u);
    for (WPARAM i = 0; i < 50; ++i) {
        EXPECT_EQ(window.received[i + 1].msg, WM_USER);
        EXPECT_EQ(window.received[i + 1].wParam, i);
        EXPECT_EQ(window.received[i + 1].lParam, static_cast<LPARAM>(i) * 3);
    }
}

TEST(MessageWindow, BadHandlesFail) {
    // Null, a small value, a large value and all bits set; none names a created window.
    for (HWND bad : {HWND(0), HWND(1), HWND(0x7FFFFFF0), ~HWND(0)}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(IsWindow(bad));
        EXPECT_FALSE(PostMessage(bad, WM_USER, 0, 0));
        EXPECT_EQ(SendMessage(bad, WM_USER, 0, 0), 0);
        // Starts at 7 so the check shows a failed send clears it to 0.
        DWORD_PTR result = 7;
        EXPECT_EQ(SendMessageTimeout(bad, WM_USER, 0, 0, SMTO_NORMAL, 100, &result), 0);
        EXPECT_EQ(result, 0u);
        // 0 is SetTimer's failure value.
        EXPECT_EQ(SetTimer(bad, 1, 10), 0u);
        EXPECT_FALSE(KillTimer(bad, 1));
    }
    EXPECT_FALSE(ReplyMessage(1));  // not inside a sent message
}

TEST(MessageWindow, HandlesAreNotReused) {
    HWND first = 0;
    {
        TestWindow window;
        ASSERT_TRUE(window.create());
        first = window.hwnd();
    }
    // The handle dies with the window's destructor.
    EXPECT_FALSE(IsWindow(first));
    TestWindow next;
    ASSERT_TRUE(next.create());
    // The new window gets another handle and posts to the old one keep failing, so a stale handle
    // cannot reach a new window.
    EXPECT_NE(next.hwnd(), first);
    EXPECT_FALSE(PostMessage(first, WM_USER, 0, 0));
}

// A process whose runtime folder changes (a new home: each test of a test
// program run whole has one) goes on with handles of its own: the new
// folder's counter starts again, but a window still alive keeps its handle
// and its messages, and a handle of a window gone is not handed out again.
TEST(MessageWindow, HandlesStayUniqueWhenTheRuntimeFolderChanges) {
    // The test needs the home variable set; it is restored before any later assertion can end the
    // test.
    const std::string firstHome = std::getenv("VELMOOR_HOME");
    TestWindow lasting;
    ASSERT_TRUE(lasting.create());
    HWND gone = 0;
    {
        TestWindow window;
        ASSERT_TRUE(window.create());
        gone = window.hwnd();
    }
    // A new folder below the first home, with a space in its name.
    const std::string secondHome = firstHome + "/zweites Heim \xC3\xBC";
    ASSERT_EQ(::setenv("VELMOOR_HOME", secondHome.c_str(), 1), 0);
    TestWindow newer;
    // create() runs under the second home, but its result is checked only after the variable is
    // restored, so a failed create does not leave later tests in the changed folder.
    const bool created = newer.create();
    ASSERT_EQ(::setenv("VELMOOR_HOME", firstHome.c_str(), 1), 0);
    ASSERT_TRUE(created);
    EXPECT_NE(newer.hwnd(), lasting.hwnd());
    EXPECT_NE(newer.hwnd(), gone);
    EXPECT_FALSE(PostMessage(gone, WM_USER, 0, 0));

    ASSERT_TRUE(PostMessage(lasting.hwnd(), WM_USER + 1, 0, 0));
    ASSERT_TRUE(PostMessage(newer.hwnd(), WM_USER + 2, 0, 0));
    // Windows made under either home are served by the same main-thread loop.
    flushLoop();
    ASSERT_EQ(lasting.received.size(), 1u);
    EXPECT_EQ(lasting.received[0].msg, WM_USER + 1);
    ASSERT_EQ(newer.received.size(), 1u);
    EXPECT_EQ(newer.received[0].msg, WM_USER + 2);
}

TEST(MessageWindow, CrossThreadSendRunsOnOwnerAndCopiesData) {
    TestWindow window;
    ASSERT_TRUE(window.create());
    std::string text;
    bool inSend = false;
    window.onMessage = [&](UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
        // Set on every delivery; both come from the worker here, so it must end true.
        inSend = InSendMessage();
        if (msg == WM_COPYDATA) {
            auto* cds = reinterpret_cast<COPYDATASTRUCT*>(lParam);
            // cbData is sizeof line, 8 bytes including the terminating NUL, so text holds that NUL
            // too, matching the expected string built with sizeof.
            text.assign(static_cast<const char*>(cds->lpData), cds->cbData);
            return static_cast<LRESULT>(cds->dwData);
        }
        return static_cast<LRESULT>(wParam) * 2;
    };
    QEventLoop loop;
    std::atomic<LRESULT> doubled{0};
    DWORD_PTR copyResult = 0;
    LRESULT copyOk = 0;
    std::thread worker([&] {
        // The worker blocks until the main thread's loop, started below, handles it: 21 * 2 = 42.
        doubled = SendMessage(window.hwnd(), WM_USER + 1, 21, 0);
        char line[] = "a line\n";
        COPYDATASTRUCT cds{77, sizeof line, line};
        // SMTO_BLOCK with kWaitForever waits without limit; dwData 77 comes back as copyResult.
        copyOk = SendMessageTimeout(window.hwnd(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), SMTO_BLOCK,
                                    kWaitForever, &copyResult);
        // Queued to the main thread so quit runs inside the loop only after both sends were
        // answered.
        QMetaObject::invokeMethod(&loop, [&] { loop.quit(); });
    });
    runLoop(loop);
    // Joining first makes copyOk, copyResult and text, which are not atomic, safe to read.
    worker.join();
    EXPECT_EQ(doubled.load(), 42);
    EXPECT_NE(copyOk, 0);
    EXPECT_EQ(copyResult, 77u);
    EXPECT_EQ(text, std::string("a line\n", sizeof "a line\n"));
    EXPECT_TRUE(inSend);
    // Sends from a worker ran on the thread that created the window.
    EXPECT_EQ(window.handlerThread, std::this_thread::get_id());
}

TEST(MessageWindow, ThreadsSendingToEachOtherDoNotDeadlock) {
    TestWindow mainWindow;
    ASSERT_TRUE(mainWindow.create());
    // The main window answers wParam + 100.
    mainWindow.onMessage = [](UINT, WPARAM wParam, LPARAM) -> LRESULT { return static_cast<LRESULT>(wParam) + 100; };

    std::atomic<HWND> workerHwnd{0};
    std::atomic<bool> ready{false};
    std::thread worker([&] {
        // The worker pumps its window with MessageLoop; run() returns the code carried by WM_QUIT.
        MessageLoop messageLoop;
        TestWindow window;
        window.create();
        // Asked by the main thread, it asks the main thread back before answering.
        window.onMessage = [&](UINT msg, WPARAM wParam, LPARAM) -> LRESULT {
            if (msg == WM_USER) {
                // The inner send yields 1 + 100 = 101, plus 1000 gives the 1101 the main thread
                // expects.
                return SendMessage(mainWindow.hwnd(), WM_USER, wParam, 0) + 1000;
            }
            return 0;
        };
        workerHwnd = window.hwnd();
        ready = true;
        EXPECT_EQ(messageLoop.run(), 5);
    });
    // ready is stored after workerHwnd, so once it is seen the handle is published.
    while (!ready) {
        std::this_thread::yield();
    }
    // The main thread runs no loop while it waits: only the send wait serves it.
    EXPECT_EQ(SendMessage(workerHwnd, WM_USER, 1, 0), 1101);
    // wParam 5 becomes run()'s return value, checked inside the worker.
    EXPECT_TRUE(PostMessage(workerHwnd, WM_QUIT, 5, 0));
    worker.join();
    // The worker's window was destroyed with its TestWindow when the thread function returned.
    EXPECT_FALSE(IsWindow(workerHwnd));
}

TEST(MessageWindow, DestroyReleasesWaitingSenderAndDropsPosted) {
    auto window = std::make_unique<TestWindow>();
    ASSERT_TRUE(window->create());
    HWND hwnd = window->hwnd();

    // A posted message with a descriptor and one with data, never delivered.
    int pipeEnds[2];
    ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
    // The layer keeps its own copy of the write end while this post is queued.
    ASSERT_TRUE(PostMessageFd(hwnd, WM_USER + 2, 0, pipeEnds[1]));
    char bytes[] = "dropped";
    COPYDATASTRUCT cds{1, sizeof bytes, bytes};
    // This post points at stack data; it must be dropped, never delivered.
    ASSERT_TRUE(PostMessage(hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)));

    std::atomic<bool> sent{false};
    LRESULT result = -1;
    std::thread sender([&] {
        result = SendMessage(hwnd, WM_USER + 3, 0, 0);
        sent = true;
    });
    // Wait until the send is queued for this (not pumping) thread.
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Gives up after ten seconds so the assertion below reports instead of hanging.
    while (detail::queuedSentMessages() == 0 && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::yield();
    }
    ASSERT_EQ(detail::queuedSentMessages(), 1u);
    // Destroying with a send queued must answer it with 0 and let the sender return.
    window->destroy();
    sender.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(result, 0);
    // Only WM_DESTROY reached WindowProc: neither the queued send nor the posts ran.
    ASSERT_EQ(window->received.size(), 1u);
    EXPECT_EQ(window->received[0].msg, WM_DESTROY);

    // Running the loop afterwards still delivers nothing to the destroyed window.
    flushLoop();
    EXPECT_EQ(window->received.size(), 1u);
    window.reset();
    // The layer's copy of the pipe's write end is closed: reading meets the end.
    ::close(pipeEnds[1]);
    char c;
    // read returns 0 only once every write end is closed, so the layer's copy must be gone by now.
    EXPECT_EQ(::read(pipeEnds[0], &c, 1), 0);
    ::close(pipeEnds[0]);
}

TEST(MessageWindow, DescriptorIsOwnDuringCallAndClosedAfter) {
    TestWindow window;
    ASSERT_TRUE(window.create());
    int pipeEnds[2];
    ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
    QEventLoop loop;
    std::vector<int> seen;
    window.onMessage = [&](UINT msg, WPARAM, LPARAM lParam) -> LRESULT {
        // The descriptor travels in lParam.
        int fd = static_cast<int>(lParam);
        seen.push_back(fd);
        EXPECT_EQ(::write(fd, "x", 1), 1);
        if (msg == WM_USER + 1) {
            loop.quit();
        }
        return 5;
    };
    // Send and post both carry pipeEnds[1]; each time the handler gets a different descriptor
    // number for the same pipe.
    EXPECT_EQ(SendMessageFd(window.hwnd(), WM_USER, 0, pipeEnds[1]), 5);
    ASSERT_TRUE(PostMessageFd(window.hwnd(), WM_USER + 1, 0, pipeEnds[1]));
    runLoop(loop);
    ASSERT_EQ(seen.size(), 2u);
    for (int fd : seen) {
        EXPECT_NE(fd, pipeEnds[1]);  // the handler's own descriptor
    }
    ::close(pipeEnds[1]);
    char buffer[4];
    // One byte from the send and one from the post.
    EXPECT_EQ(::read(pipeEnds[0], buffer, sizeof buffer), 2);
    EXPECT_EQ(::read(pipeEnds[0], buffer, sizeof buffer), 0);  // every copy closed
    ::close(pipeEnds[0]);
}

TEST(MessageWindow, SendTimesOutWhenOwnerDoesNotAnswer) {
    TestWindow window;
    ASSERT_TRUE(window.create());
    std::string late;
    window.onMessage = [&](UINT msg, WPARAM, LPARAM lParam) -> LRESULT {
        if (msg == WM_COPYDATA) {
            auto* cds = reinterpret_cast<COPYDATASTRUCT*>(lParam);
            late.assign(static_cast<const char*>(cds->lpData), cds->cbData);
        }
        return 1;
    };
    LRESULT ok = 1;
    DWORD_PTR result = 9;
    std::thread sender([&] {
        std::string text = "still here";
        // text.size() leaves out the terminator, so the handler receives exactly the 10 visible
        // characters.
        COPYDATASTRUCT cds{0, static_cast<DWORD>(text.size()), text.data()};
        // Times out after 50 ms because the main thread runs no loop; on timeout both ok and
        // result become 0.
        ok = SendMessageTimeout(window.hwnd(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), SMTO_NORMAL, 50,
                                &result);
        text.assign(text.size(), '#');  // the sender's memory changes after it gave up
    });
    sender.join();  // this thread runs no loop meanwhile
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(result, 0u);
    flushLoop();  // the late message is handled from its own copy
    EXPECT_EQ(late, "still here");
}

TEST(MessageWindow, ReplyMessageReleasesSenderEarly) {
    TestWindow window;
    ASSERT_TRUE(window.create());
    std::atomic<bool> senderBack{false};
    LRESULT result = 0;
    QEventLoop loop;
    window.onMessage = [&](UINT, WPARAM, LPARAM) -> LRESULT {
        // The first reply releases the sender with 42; the second fails because the sender was
        // already answered.
        EXPECT_TRUE(ReplyMessage(42));
        EXPECT_FALSE(ReplyMessage(43));
        auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Spinning inside the handler only ends because the sender already returned.
        while (!senderBack && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::yield();
        }
        EXPECT_TRUE(senderBack);  // released before this handler returned
        loop.quit();
        return 7;
    };
    std::thread sender([&] {
        result = SendMessage(window.hwnd(), WM_USER, 0, 0);
        senderBack = true;
    });
    runLoop(loop);
    sender.join();
    // The handler's return of 7 is dropped: the sender kept the early 42.
    EXPECT_EQ(result, 42);
}

// A send from the window's own thread, made while a message of another
// thread is handled, has no sender waiting: it cannot reply for the outer one.
TEST(MessageWindow, SameThreadSendInsideASentMessageRepliesForNobody) {
    TestWindow outer;
    TestWindow inner;
    ASSERT_TRUE(outer.create());
    ASSERT_TRUE(inner.create());
    bool innerInSend = true;
    bool innerReplied = true;
    inner.onMessage = [&](UINT, WPARAM, LPARAM) -> LRESULT {
        innerInSend = InSendMessage();
        innerReplied = ReplyMessage(1);
        return 5;
    };
    QEventLoop loop;
    outer.onMessage = [&](UINT, WPARAM, LPARAM) -> LRESULT {
        EXPECT_TRUE(InSendMessage());
        // This nested send from the owner thread runs inner's handler directly.
        EXPECT_EQ(SendMessage(inner.hwnd(), WM_USER, 0, 0), 5);
        EXPECT_TRUE(InSendMessage()) << "the outer sender still waits";
        loop.quit();
        return 50;
    };
    LRESULT result = 0;
    std::thread sender([&] { result = SendMessage(outer.hwnd(), WM_USER, 0, 0); });
    runLoop(loop);
    sender.join();
    // inner saw no waiting sender, so its ReplyMessage(1) failed and did not release the outer
    // sender with 1.
    EXPECT_FALSE(innerInSend);
    EXPECT_FALSE(innerReplied);
    EXPECT_EQ(result, 50) << "the outer sender gets the outer answer";
}

TEST(MessageWindow, TimersDeliverUntilKilled) {
    TestWindow window;
    ASSERT_TRUE(window.create());
    QEventLoop loop;
    int ticks7 = 0;
    int ticks9 = 0;
    window.onMessage = [&](UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
        if (msg != WM_TIMER) {
            return 0;
        }
        // Timer messages carry 0 in lParam.
        EXPECT_EQ(lParam, 0);
        // Timer 7 is killed on its third tick; the second kill fails because the id is no longer
        // active.
        if (wParam == 7 && ++ticks7 == 3) {
            EXPECT_TRUE(KillTimer(window.hwnd(), 7));
            EXPECT_FALSE(KillTimer(window.hwnd(), 7));
        }
        if (wParam == 9) {
            ++ticks9;
            // Timer 9 was started from another thread; stop when both are done.
            if (ticks7 >= 3 && ticks9 >= 2) {
                KillTimer(window.hwnd(), 9);
                loop.quit();
            }
        }
        return 0;
    };
    EXPECT_EQ(SetTimer(window.hwnd(), 7, 5), 7u);
    // Set from another thread, timer 9 still ticks on the owner's loop; joining first makes sure
    // it exists before the loop runs.
    std::thread other([&] { EXPECT_EQ(SetTimer(window.hwnd(), 9, 20), 9u); });
    other.join();
    runLoop(loop);
    EXPECT_EQ(ticks7, 3);  // none after KillTimer
    EXPECT_EQ(SetTimer(window.hwnd(), 0, 10), 1u);  // id 0 is a valid timer
    EXPECT_TRUE(KillTimer(window.hwnd(), 0));
    window.destroy();
    // After destroy, hwnd() is 0, so SetTimer fails as for any bad handle.
    EXPECT_EQ(SetTimer(window.hwnd(), 3, 10), 0u);
}

TEST(MessageWindow, CloseDestroysAndDestroyDeliversWmDestroy) {
    TestWindow window;
    ASSERT_TRUE(window.create());
    HWND hwnd = window.hwnd();
    // The base WindowProc destroys the window on WM_CLOSE, delivering WM_DESTROY before
    // SendMessage returns 0.
    EXPECT_EQ(SendMessage(hwnd, WM_CLOSE, 0, 0), 0);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(window.hwnd(), 0u);
    ASSERT_EQ(window.received.size(), 2u);
    EXPECT_EQ(window.received[0].msg, WM_CLOSE);
    EXPECT_EQ(window.received[1].msg, WM_DESTROY);
    // A second destroy delivers no second WM_DESTROY.
    window.destroy();  // twice is harmless
    EXPECT_EQ(window.received.size(), 2u);
}

TEST(MessageWindow, WorkerLoopEndsWithPostQuitMessage) {
    std::atomic<HWND> hwnd{0};
    std::atomic<bool> ready{false};
    int code = 0;
    std::vector<WPARAM> order;
    std::thread worker([&] {
        MessageLoop loop;
        TestWindow window;
        window.create();
        window.onMessage = [&](UINT msg, WPARAM wParam, LPARAM) -> LRESULT {
            if (msg == WM_USER) {
                order.push_back(wParam);
                // Run ends with 12 after the already queued messages; nothing else is posted after
                // 3.
                if (wParam == 3) {
                    PostQuitMessage(12);
                }
            }
            // Killed on its first tick, timer 4 fires once and posts 3 after 1 and 2, which were
            // queued before the timer was set.
            if (msg == WM_TIMER) {
                KillTimer(window.hwnd(), wParam);
                PostMessage(window.hwnd(), WM_USER, 3, 0);
            }
            return 0;
        };
        hwnd = window.hwnd();
        ready = true;
        code = loop.run();
    });
    while (!ready) {
        std::this_thread::yield();
    }
    // Posts and the timer come from the main thread; the worker's loop delivers them.
    PostMessage(hwnd, WM_USER, 1, 0);
    PostMessage(hwnd, WM_USER, 2, 0);
    SetTimer(hwnd, 4, 10);
    worker.join();
    EXPECT_EQ(code, 12);
    EXPECT_EQ(order, (std::vector<WPARAM>{1, 2, 3}));
}

TEST(MessageWindow, QuitBeforeRunEndsItAtOnce) {
    MessageLoop loop;
    // A quit requested before run is kept through unrelated event processing, so run returns 3 at
    // once.
    loop.quit(3);
    flushLoop();
    EXPECT_EQ(loop.run(), 3);
}

TEST(MessageWindow, OtherThreadsHammeringADyingWindowAreSafe) {
    auto window = std::make_unique<TestWindow>();
    ASSERT_TRUE(window->create());
    const HWND hwnd = window->hwnd();
    QEventLoop loop;
    std::atomic<int> handled{0};
    window->onMessage = [&](UINT msg, WPARAM, LPARAM) -> LRESULT {
        // Counts posted and sent deliveries alike; the loop quits at the 200th.
        if (msg == WM_COPYDATA && ++handled == 200) {
            loop.quit();
        }
        return 1;
    };
    std::atomic<bool> stop{false};
    std::atomic<int> failedAfterDestroy{0};
    std::atomic<bool> destroyed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            char text[] = "payload";
            COPYDATASTRUCT cds{static_cast<ULONG_PTR>(t), sizeof text, text};
            while (!stop) {
                // destroyed is read before posting, so a failure counted here came after the
                // window was destroyed.
                bool wasDestroyed = destroyed;
                bool posted = PostMessage(hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
                // The timer and 1 ms send results are ignored; a null result pointer is accepted.
                SetTimer(hwnd, 1, 1000);
                SendMessageTimeout(hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), SMTO_NORMAL, 1, nullptr);
                if (wasDestroyed && !posted) {
                    ++failedAfterDestroy;
                }
            }
        });
    }
    runLoop(loop);
    window->destroy();
    destroyed = true;
    // At least 40 posts must fail after destroy while the other calls keep running against the
    // dead handle.
    while (failedAfterDestroy < 40) {
        std::this_thread::yield();
    }
    stop = true;
    for (auto& thread : threads) {
        thread.join();
    }
    flushLoop();  // whatever was still queued for the dead window is dropped
    window.reset();
    EXPECT_FALSE(IsWindow(hwnd));
}

namespace {

// Counts its own destruction, so a test sees that nothing leaks or is freed twice.
struct Tracked {
    explicit Tracked(int value, std::atomic<int>& freed) : value(value), freed(freed) {}
    ~Tracked() { ++freed; }
    int value;
    // The counter must outlive every Tracked, including those the layer frees after their window
    // died.
    std::atomic<int>& freed;
};

}  // namespace

TEST(MessageWindow, PostedDataIsTakenOnceAndFreedWhenNobodyTakesIt) {
    TestWindow window;
    ASSERT_TRUE(window.create());
    std::atomic<int> freed{0};
    std::vector<int> taken;
    int wrongTypeNulls = 0;
    QEventLoop loop;
    window.onMessage = [&](UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
        switch (msg) {
        case WM_USER: {  // takes its block; a second take gets nothing
            // A take hands the block over once; the block taken here is counted in freed when
            // value goes away.
            auto value = TakePostedData<Tracked>(lParam);
            EXPECT_EQ(TakePostedData<Tracked>(lParam), nullptr);
            if (value != nullptr) taken.push_back(value->value);
            break;
        }
        case WM_USER + 1:  // asks for another type: gets nothing, the block is still freed
            if (TakePostedData<std::string>(lParam) == nullptr) ++wrongTypeNulls;
            break;
        case WM_USER + 2:  // a plain number is never taken for a block
            EXPECT_EQ(TakePostedData<Tracked>(lParam), nullptr);
            break;
        case WM_USER + 99:
            loop.quit();
            break;
        default:  // not handled: the block goes with the message
            break;
        }
        (void)wParam;
        return 0;
    };
    ASSERT_TRUE(PostMessageOwned(window.hwnd(), WM_USER, 0, std::make_unique<Tracked>(7, freed)));
    ASSERT_TRUE(PostMessageOwned(window.hwnd(), WM_USER + 1, 0, std::make_unique<Tracked>(8, freed)));
    // No case handles WM_USER + 5, so its block must be freed with the message.
    ASSERT_TRUE(PostMessageOwned(window.hwnd(), WM_USER + 5, 0, std::make_unique<Tracked>(9, freed)));
    // A plain number in lParam, not a block.
    ASSERT_TRUE(PostMessage(window.hwnd(), WM_USER + 2, 0, 12345));
    // From another thread, as the link's reader threads post.
    std::thread poster([&] {
        // A block posted from another thread is taken on the owner thread like the rest.
        EXPECT_TRUE(PostMessageOwned(window.hwnd(), WM_USER, 0, std::make_unique<Tracked>(10, freed)));
    });
    poster.join();
    ASSERT_TRUE(PostMessage(window.hwnd(), WM_USER + 99, 0, 0));
    runLoop(loop);

    // 8 was refused for its type and 9 never asked for, so only 7 and 10 were taken.
    EXPECT_EQ(taken, (std::vector<int>{7, 10}));
    EXPECT_EQ(wrongTypeNulls, 1);
    // 4 = blocks 7, 8, 9 and 10, each freed exactly once whether taken, refused or unhandled.
    EXPECT_EQ(freed.load(), 4);
    // Outside a delivery nothing names a block.
    EXPECT_EQ(CurrentPostedData(window.received.back().lParam), nullptr);
}

TEST(MessageWindow, PostedDataOfADeadWindowIsFreed) {
    std::atomic<int> freed{0};
    {
        auto window = std::make_unique<TestWindow>();
        ASSERT_TRUE(window->create());
        const HWND hwnd = window->hwnd();
        ASSERT_TRUE(PostMessageOwned(hwnd, WM_USER, 0, std::make_unique<Tracked>(1, freed)));
        window.reset();  // destroyed before delivery
        // Running the loop drops the dead window's post and frees its block.
        flushLoop();
        EXPECT_EQ(freed.load(), 1);
        // A post to a window that is gone fails and frees the data at once.
        EXPECT_FALSE(PostMessageOwned(hwnd, WM_USER, 0, std::make_unique<Tracked>(2, freed)));
        EXPECT_EQ(freed.load(), 2);
    }
    // A null handle also fails and frees at once; the later flush frees nothing more.
    EXPECT_FALSE(PostMessageOwned(HWND(0), WM_USER, 0, std::make_unique<Tracked>(3, freed)));
    EXPECT_EQ(freed.load(), 3);
    flushLoop();
    EXPECT_EQ(freed.load(), 3);
}

TEST(MessageWindow, PostedDataScopeLetsAHandlerBeCalledDirectly) {
    std::atomic<int> freed{0};
    // Built by hand, as the layer would queue it.
    PostedBlock<Tracked> block(std::make_unique<Tracked>(4, freed));
    {
        // The scope makes block current, and its lParam names the block, so a handler can be
        // called without a delivery.
        PostedDataScope scope(&block);
        {
            PostedDataScope inner(nullptr);  // a nested delivery without data hides the outer block
            EXPECT_EQ(TakePostedData<Tracked>(scope.lParam()), nullptr);
        }
        auto value = TakePostedData<Tracked>(scope.lParam());
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->value, 4);
    }
    // Taken once inside the scope, the block is freed exactly once.
    EXPECT_EQ(freed.load(), 1);
}
