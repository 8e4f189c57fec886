// The window tests' helpers: a watch for a modal window (whenModal) that no
// window answered ends with the test that set it, so that it cannot act in a
// later test on a window of that test's, with what the first test let go.
// The two cases below run only when this program runs them again, in a
// child, in order.

#include "tavicore/ui/testing/ui_test_support.h"
#include "platform/process.h"

#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

using platform::Process;
using platform::ProcessExit;

namespace {

// Set by the first case's watch if it ever acts.
bool g_staleWatchActed = false;

TEST(DISABLED_ModalWatchOrder, FirstWatchesForAWindowThatNeverComes) {
    uitest::whenModal([](QWidget* box) {
        g_staleWatchActed = true;
        box->close();
    });
    // The watch polls a while and sees no window.
    int passes = 0;
    QTimer ticks;
    QObject::connect(&ticks, &QTimer::timeout, [&passes] { ++passes; });
    ticks.start(5);
    EXPECT_TRUE(uitest::pumpUntil([&] { return passes >= 10; }));
    EXPECT_FALSE(g_staleWatchActed);
}

TEST(DISABLED_ModalWatchOrder, SecondOpensABoxThatTheEarlierWatchLeavesAlone) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Kamera Süd – Störung"),
                    QStringLiteral("Die Verbindung zur Außenstelle „Grenzübergang Nord“ ist gestört."),
                    QMessageBox::Ok);
    // This test's own user closes the box a moment after it shows.
    QTimer closer;
    closer.setSingleShot(true);
    QObject::connect(&closer, &QTimer::timeout, &box, [&box] { box.done(QMessageBox::Ok); });
    QTimer::singleShot(0, &box, [&closer] { closer.start(300); });
    box.exec();
    EXPECT_FALSE(g_staleWatchActed) << "the watch the first test set acted on this test's box";
}

TEST(ModalWatch, AWatchNoWindowAnsweredEndsWithTheTestThatSetIt) {
    Process child = Process::start("/proc/self/exe", {"--gtest_also_run_disabled_tests", "--gtest_shuffle=0",
                                                      "--gtest_filter=DISABLED_ModalWatchOrder.*"});
    ASSERT_TRUE(child.valid());
    const ProcessExit exit = child.wait(120000);
    ASSERT_EQ(exit.kind, ProcessExit::Kind::Exited) << "signal or still running: " << exit.code;
    EXPECT_EQ(exit.code, 0) << "a watch of the first test lived on into the second";
}

}  // namespace
