// The file transfer window over a real link: two stations in this process on
// loopback, each with its window, driven pass by pass.

#include "panels_test_support.h"
#include "platform/testing/file_size_limit.h"
#include "tavicore/ui/testing/ui_test_support.h"
#include "tavicore/ui/ui_window.h"
#include "trennick/image/my_controls.h"
#include "trennick/link/common_base.h"
#include "trennick/link/file_transfer.h"
#include "trennick/panels/file_history_dlg.h"
#include "trennick/panels/file_transfer_wnd.h"
#include "trennick/panels/w95_list_view.h"
#include "trennick/panels/w95_status_bar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QLabel>
#include <QDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QMenu>
#include <QSpinBox>
#include <QTest>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <set>
#include <thread>
#include <vector>

using namespace trennick;
using namespace panelstest;
using nettest::Station;

namespace {

// The messages the windows show, in the program's own texts, each answered
// 0 (a question's "no"), while the object lives.
struct Messages {
    Messages() {
        uitest::installLanguage();
        CCommon::setStringLoader([](UINT id) { return UiString(id); });
        CCommon::setMessagePresenter([this](UINT id, UINT, const std::string& text) {
            asked.emplace_back(id, text);
            return 0;
        });
    }
    ~Messages() {
        CCommon::setMessagePresenter(nullptr);
        CCommon::setStringLoader(nullptr);
    }
    std::vector<std::pair<UINT, std::string>> asked;
};

struct Pair {
    // The caller's link on `callerClock` when one is given, else on the system's.
    explicit Pair(LinkClock callerClock = {}) : caller(false, std::move(callerClock)) {}
    Station listener{true};
    Station caller;
    TestHost listenerHost{"listener"};
    TestHost callerHost{"caller"};
    std::unique_ptr<CFileTransfer> listenerWindow;
    std::unique_ptr<CFileTransfer> callerWindow;

    void open() {
        ASSERT_TRUE(listener.open());
        ASSERT_TRUE(caller.open());
        listener.link.SetReceiveFolders(listenerHost.settings.receiveFolder.c_str(),
                                        listenerHost.settings.receiveFolder.c_str());
        caller.link.SetReceiveFolders(callerHost.settings.receiveFolder.c_str(),
                                      callerHost.settings.receiveFolder.c_str());
        const std::string address = "127.0.0.1:" + std::to_string(listener.port());
        caller.link.ConnectToRemote(address.c_str(), "listener");
        ASSERT_TRUE(run([&] { return caller.link.IsConnected() && listener.link.IsConnected(); }));
        callerWindow = std::make_unique<CFileTransfer>(callerHost, caller.link);
        listenerWindow = std::make_unique<CFileTransfer>(listenerHost, listener.link);
        ASSERT_TRUE(callerWindow->CreateWnd(false));
        ASSERT_TRUE(listenerWindow->CreateWnd(false));
    }
    // One loop pass of each station: the link's read, then the window's step.
    template <typename F>
    bool run(F done, std::chrono::seconds guard = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + guard;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            for (auto* s : {&caller, &listener}) {
                const LONG read = s->pass();
                if (!s->link.IsConnected()) continue;
                s->link.ProcessSending();
                CFileTransfer* window = s == &caller ? callerWindow.get() : listenerWindow.get();
                if (window != nullptr) window->OnTransferStatus(read);
            }
        }
        return true;
    }
};

}  // namespace

TEST(SendType, FollowsTheTypeText) {
    struct Case {
        const char* text;
        LONG type;
    };
    constexpr Case kCases[] = {
        {"Clipboard File", kFileKindClipboard}, {"Event File", 1}, {"Event List", 2}, {"Set List", 3},
        {"Set Sys List", 4}, {"PNG image", 0}, {"", 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SendTypeOfText(c.text), c.type);
    }
    EXPECT_NE(announcementToken(kFileKindClipboard, true), announcementToken(1, true));
}

// A queue of three files goes out one after the other with progress; each
// lands whole, both histories get their lines, and the window hides once the
// queue is empty.
TEST(FileTransferWindow, QueueOfFilesIsSentWithProgressAndHistory) {
    uitest::installLanguage();
    Pair p;
    ASSERT_NO_FATAL_FAILURE(p.open());
    const auto outgoing = platform::homeFolder() / "outgoing";
    std::vector<std::string> contents;
    std::string list;
    for (int i = 0; i < 3; ++i) {
        std::string bytes(400000 + i * 1000, '\0');
        for (std::size_t b = 0; b < bytes.size(); ++b) bytes[b] = static_cast<char>((b * 7 + i) & 0xFF);
        contents.push_back(bytes);
        const auto path = outgoing / ("report" + std::to_string(i) + ".bin");
        writeFile(path, bytes);
        list += (i ? "," : "") + path.string();
    }
    p.callerWindow->AddFilesToQueue(list, "");
    ASSERT_EQ(p.callerWindow->Queue().GetItemCount(), 3);

    bool sawProgress = false, shot = false;
    ASSERT_TRUE(p.run([&] {
        if (p.callerWindow->StatusBar().Gauge(false).isVisible() && p.callerWindow->TransferActive()) {
            sawProgress = true;
            if (!shot && p.callerWindow->StatusBar().Gauge(false).GetPos() > 0) {
                uitest::saveScreenshot(p.callerWindow.get(), "file_transfer_sending");
                shot = true;
            }
        }
        return p.callerHost.ended.size() == 3 && p.listenerHost.arrived.size() == 3;
    }, std::chrono::seconds(60))) << "ended " << p.callerHost.ended.size() << ", arrived "
                                   << p.listenerHost.arrived.size() << ", queued "
                                   << p.callerWindow->Queue().GetItemCount();
    EXPECT_TRUE(sawProgress);
    for (LONG state : p.callerHost.ended) EXPECT_EQ(state, 6);
    for (int i = 0; i < 3; ++i) {
        const auto received = std::filesystem::path(p.listenerHost.settings.receiveFolder) /
                              ("report" + std::to_string(i) + ".bin");
        EXPECT_EQ(readAll(received), contents[static_cast<std::size_t>(i)]) << received;
    }
    EXPECT_EQ(p.callerWindow->Queue().GetItemCount(), 0);
    EXPECT_FALSE(p.callerWindow->isVisible()) << "the window hides once its queue went out";
    EXPECT_FALSE(p.callerWindow->StatusBar().Gauge(false).isVisible());

    // Three lines in each history, with the path and the type name.
    auto lines = [](const std::string& file) {
        std::vector<HistoryLine> out;
        std::istringstream in(readAll(file));
        std::string text;
        while (std::getline(in, text)) {
            HistoryLine line;
            if (ParseHistoryLine(text, line)) out.push_back(line);
        }
        return out;
    };
    const auto sent = lines(p.callerHost.settings.sentFile);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].path, (outgoing / "report0.bin").string());
    EXPECT_FALSE(sent[0].type.empty());
    EXPECT_FALSE(sent[0].stamp.empty());
    EXPECT_EQ(lines(p.listenerHost.settings.receivedFile).size(), 3u);

    // The history dialog lists them; removing all leaves an empty history and
    // greys the history command.
    p.callerWindow->showNormal();
    p.callerWindow->OnCommand(ID_FT_SENT_HISTORY);
    CFileHistory* history = p.callerWindow->History();
    ASSERT_NE(history, nullptr);
    EXPECT_EQ(history->List().GetItemCount(), 3);
    uitest::saveScreenshot(history, "file_history_sent");
    history->List().selectAll();
    history->OnCommand(ID_HIST_REMOVE);
    EXPECT_EQ(history->List().GetItemCount(), 0);
    history->OnCommand(ID_HIST_CLOSE);
    EXPECT_EQ(readAll(p.callerHost.settings.sentFile), "");
    EXPECT_FALSE(p.callerWindow->IsCommandEnabled(ID_FT_SENT_HISTORY));
    EXPECT_TRUE(p.listenerWindow->IsCommandEnabled(ID_FT_RECEIVED_HISTORY));
}

// A file that arrives while the history dialog is open keeps its line when
// the dialog closes; the line the operator removed goes.
TEST(FileTransferWindow, HistoryDialogKeepsLinesThatArriveWhileItIsOpen) {
    Pair p;
    ASSERT_NO_FATAL_FAILURE(p.open());
    const std::string history = p.listenerHost.settings.receivedFile;
    writeFile(history, "/in/old.txt;Text;caller;1.2.2026  10:00\r\n/in/kept.txt;Text;caller;1.2.2026  10:01\r\n");
    p.listenerWindow->showNormal();
    p.listenerWindow->OnCommand(ID_FT_RECEIVED_HISTORY);
    CFileHistory* dialog = p.listenerWindow->History();
    ASSERT_NE(dialog, nullptr);
    ASSERT_EQ(dialog->List().GetItemCount(), 2);
    dialog->List().SelectItem(0);
    dialog->OnCommand(ID_HIST_REMOVE);

    const auto path = platform::homeFolder() / "outgoing" / "arrives.bin";
    writeFile(path, std::string(3000, 'a'));
    p.callerWindow->AddFilesToQueue(path.string(), "");
    ASSERT_TRUE(p.run([&] { return p.listenerHost.arrived.size() == 1; }));
    dialog->OnCommand(ID_HIST_CLOSE);

    std::vector<std::string> paths;
    std::istringstream in(readAll(history));
    for (std::string text; std::getline(in, text);) {
        HistoryLine line;
        if (ParseHistoryLine(text, line)) paths.push_back(line.path);
    }
    const auto received = std::filesystem::path(p.listenerHost.settings.receiveFolder) / "arrives.bin";
    EXPECT_EQ(paths, (std::vector<std::string>{"/in/kept.txt", received.string()}));
}

// With "ask before opening" on, a received file whose name the receive folder
// already holds is kept as "<name> (2)<ext>"; the question names that file,
// the one its "Open" opens, not the name the peer announced. The file that
// was there stays as it was.
TEST(FileTransferWindow, TheOpenQuestionNamesTheFileThatWasKept) {
    Messages questions;  // each answered "not opened"
    Pair p;
    p.listenerHost.settings.flags[7] = 2;  // ask before opening a received file
    ASSERT_NO_FATAL_FAILURE(p.open());
    const std::filesystem::path folder = p.listenerHost.settings.receiveFolder;
    writeFile(folder / "Bericht – Übersicht.txt", "der ältere Bericht");
    const auto sent = platform::homeFolder() / "outgoing" / "Bericht – Übersicht.txt";
    writeFile(sent, "der neue Bericht €");
    p.callerWindow->AddFilesToQueue(sent.string(), "");
    ASSERT_TRUE(p.run([&] { return p.listenerHost.arrived.size() == 1; }));

    const std::filesystem::path kept = folder / "Bericht – Übersicht (2).txt";
    EXPECT_EQ(p.listenerHost.arrived[0], kept.string());
    EXPECT_EQ(readAll(kept), "der neue Bericht €");
    EXPECT_EQ(readAll(folder / "Bericht – Übersicht.txt"), "der ältere Bericht");
    using Asked = std::vector<std::pair<UINT, std::string>>;
    EXPECT_EQ(questions.asked,
              (Asked{{kStrOpenReceived, "The file Bericht – Übersicht (2).txt has arrived. Open it?"}}));
}

// "Add file(s) to Queue" starts in the program folder, the working folder of
// the programs, not in whatever folder the program was started in: a bare
// name chosen there queues the file of that name in it.
TEST(FileTransferWindow, TheAddFilesDialogStartsInTheProgramFolder) {
    uitest::Guard guard;
    Pair p;
    ASSERT_NO_FATAL_FAILURE(p.open());
    p.callerHost.settings.flags[0] = 0;  // no automatic send
    const std::filesystem::path folder = platform::programFolder();
    const std::string name = "Bericht \xE2\x80\x93 M\xC3\xA4rz.txt";
    writeFile(folder / name, "der M\xC3\xA4rz");
    std::vector<uitest::FileDialogSeen> seen;
    uitest::chooseInNextFileDialog(seen, QString::fromStdString(name), p.callerWindow.get());
    p.callerWindow->OnCommand(ID_FT_ADD_FILES);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].folder, folder.string());
    CW95ListView& queue = p.callerWindow->Queue();
    ASSERT_EQ(queue.GetItemCount(), 1);
    EXPECT_EQ(queue.GetItemText(0, 0), (folder / name).string());
}

// A packed-bitmap clipboard file from the peer that is shorter than a bitmap
// header arrives and is not put on the clipboard; it is never read past its
// end.
TEST(FileTransferWindow, AShortPackedBitmapFromThePeerIsNotPutOnTheClipboard) {
    Pair p;
    ASSERT_NO_FATAL_FAILURE(p.open());
    QApplication::clipboard()->setText("held");
    for (const std::size_t size : {std::size_t(4), std::size_t(39)}) {
        SCOPED_TRACE(size);
        std::string bytes(size, '\0');
        bytes[0] = 40;  // a bitmap-info header's size, then too little of it
        const auto path = platform::homeFolder() / ("short" + std::to_string(size)) / "DIB.clp";
        writeFile(path, bytes);
        const std::size_t before = p.listenerHost.arrived.size();
        p.callerWindow->AddFileToQueue(path.string(), kTypeClipboardFile, true);
        ASSERT_TRUE(p.run([&] { return p.listenerHost.arrived.size() == before + 1; }));
        EXPECT_EQ(readAll(p.listenerHost.arrived.back()), bytes);
        EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "held");
    }
}

// Only a file whose whole name is a clipboard file's name is one: files of
// the program's own Temp folder named like one ("Text.clpx") are sent as the
// user's files and stay there, and such a file sent as a clipboard file is
// not put on the peer's clipboard; a real clipboard file still lands on the
// peer's clipboard and is removed once sent.
TEST(FileTransferWindow, OnlyAClipboardFilesWholeNameMakesAClipboardFile) {
    Pair p;
    ASSERT_NO_FATAL_FAILURE(p.open());
    QApplication::clipboard()->setText("held");
    const auto temp = std::filesystem::path(p.callerHost.settings.programFolder) / "Temp";
    struct Case {
        const char* name;
        const char* typeText;
    };
    const Case kCases[] = {
        {"Text.clpx", ""},
        {"Text.clp \xe2\x80\x93 \xc3\x9c" "bergabe.pdf", ""},  // "Text.clp – Übergabe.pdf"
        {"DIB.clp.bak", ""},
        {"wave.clp\xc3\xa9", ""},  // "wave.clpé"
        {"OemText.clpx", kTypeClipboardFile},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.name) + " as \"" + c.typeText + "\"");
        const auto path = temp / c.name;
        const std::string bytes = std::string("Tor S\xc3\xbc" "d offen") + '\0';
        writeFile(path, bytes);
        const std::size_t before = p.listenerHost.arrived.size();
        p.callerWindow->AddFileToQueue(path.string(), c.typeText, true);
        ASSERT_TRUE(p.run([&] {
            return p.listenerHost.arrived.size() == before + 1 && p.callerWindow->Queue().GetItemCount() == 0;
        }));
        EXPECT_EQ(std::filesystem::path(p.listenerHost.arrived.back()).filename().string(), c.name);
        EXPECT_EQ(readAll(p.listenerHost.arrived.back()), bytes);
        EXPECT_EQ(readAll(path), bytes) << "the user's file stays where it was";
        EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "held");
    }

    const auto clipboardFile = temp / "Text.clp";
    writeFile(clipboardFile, std::string("Tor S\xc3\xbc" "d offen") + '\0');
    const std::size_t before = p.listenerHost.arrived.size();
    p.callerWindow->AddFileToQueue(clipboardFile.string(), kTypeClipboardFile, true);
    ASSERT_TRUE(p.run([&] {
        return p.listenerHost.arrived.size() == before + 1 && p.callerWindow->Queue().GetItemCount() == 0;
    }));
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "Tor S\xc3\xbc" "d offen");
    EXPECT_FALSE(std::filesystem::exists(clipboardFile)) << "a clipboard file sent is removed";
}

// A file the window takes from its queue is opened and announced in that
// same step, not one loop pass later.
TEST(FileTransferWindow, AFileTakenFromTheQueueIsAnnouncedInTheSameStep) {
    uitest::installLanguage();
    Pair p;
    ASSERT_NO_FATAL_FAILURE(p.open());
    const auto path = platform::homeFolder() / "outgoing" / "now.bin";
    writeFile(path, std::string(5000, 'x'));
    p.callerWindow->AddFilesToQueue(path.string(), "");
    // The row's icon and type name come after the announcement.
    EXPECT_FALSE(p.callerWindow->Queue().ItemHasIcon(0));
    p.callerWindow->OnTransferStatus(0);
    EXPECT_EQ(p.caller.link.GetFileSendStatus(), SEND_ANNOUNCED);
    EXPECT_TRUE(p.callerWindow->Queue().ItemHasIcon(0));
    EXPECT_FALSE(p.callerWindow->Queue().GetItemText(0, 1).empty());
    ASSERT_TRUE(p.run([&] { return p.listenerHost.arrived.size() == 1; }));
}

// A file queued while no step takes it gets its icon and its type name
// shortly all the same; one queued with a type text keeps that text, and the
// kept queue has both types.
TEST(FileTransferWindow, AQueuedFileGetsItsIconAndTypeWithoutAStep) {
    Pair p;
    ASSERT_NO_FATAL_FAILURE(p.open());
    p.callerHost.settings.flags[0] = 0;  // no automatic send
    const auto plain = platform::homeFolder() / "details" / "plain.bin";
    const auto typed = platform::homeFolder() / "details" / "typed.evt";
    writeFile(plain, "p");
    writeFile(typed, "t");
    p.callerWindow->AddFileToQueue(plain.string(), "", false);
    p.callerWindow->AddFileToQueue(typed.string(), kTypeEventFile, false);
    CW95ListView& queue = p.callerWindow->Queue();
    ASSERT_EQ(queue.GetItemCount(), 2);
    EXPECT_EQ(queue.GetItemText(1, 1), kTypeEventFile);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(queue.ItemHasIcon(0) && queue.ItemHasIcon(1)) && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_TRUE(queue.ItemHasIcon(0));
    EXPECT_TRUE(queue.ItemHasIcon(1));
    const std::string plainType = queue.GetItemText(0, 1);
    EXPECT_FALSE(plainType.empty());
    EXPECT_EQ(queue.GetItemText(1, 1), kTypeEventFile);
    p.callerWindow.reset();
    const std::string kept = readAll(p.callerHost.settings.queueFile);
    EXPECT_NE(kept.find(plain.string() + ";" + plainType), std::string::npos) << kept;
    EXPECT_NE(kept.find(typed.string() + ";" + kTypeEventFile), std::string::npos) << kept;
}

// A queue kept before a file's details have come (the window closed at once)
// still names its type.
TEST(FileTransferWindow, AQueueKeptBeforeTheDetailsComeNamesTheType) {
    Pair p;
    ASSERT_NO_FATAL_FAILURE(p.open());
    p.callerHost.settings.flags[0] = 0;  // no automatic send
    const auto plain = platform::homeFolder() / "details" / "early.bin";
    writeFile(plain, "e");
    p.callerWindow->AddFileToQueue(plain.string(), "", false);
    ASSERT_FALSE(p.callerWindow->Queue().ItemHasIcon(0));
    p.callerWindow.reset();
    const std::string kept = readAll(p.callerHost.settings.queueFile);
    EXPECT_EQ(kept, plain.string() + ";" + ShellTypeName(plain.string()) + "\r\n");
}

// Stopping a send removes the file from the queue; the peer is told and drops
// what arrived.
TEST(FileTransferWindow, StoppedSendLeavesTheQueue) {
    Pair p;
    ASSERT_NO_FATAL_FAILURE(p.open());
    const auto path = platform::homeFolder() / "outgoing" / "big.bin";
    writeFile(path, std::string(8u << 20, 'x'));
    p.callerHost.settings.flags[0] = 0;  // no automatic send: the test starts it
    p.callerWindow->AddFileToQueue(path.string(), "", false);
    p.callerWindow->AddFileToQueue("/NOSPLASH", "", false);
    ASSERT_EQ(p.callerWindow->Queue().GetItemCount(), 1) << "only existing files are queued";
    p.callerHost.settings.flags[0] = 1;
    ASSERT_TRUE(p.run([&] { return p.listener.link.GetFileReceiveStatus() == REC_RECEIVING; }));
    p.callerWindow->OnCommand(ID_FT_STOP_SENDING);
    ASSERT_TRUE(p.run([&] { return !p.callerHost.ended.empty(); }));
    EXPECT_EQ(p.callerHost.ended[0], SEND_STOPPED);
    EXPECT_EQ(p.callerWindow->Queue().GetItemCount(), 0);
    ASSERT_TRUE(p.run([&] { return p.listener.link.GetFileReceiveStatus() == REC_READY; }));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(p.listenerHost.settings.receiveFolder) / "big.bin"));
}

// Expanding grows the window by the lower band's height and collapsing takes
// it away again, from the collapsed minimum height as from a taller window.
TEST(FileTransferWindow, ExpandingAddsTheBandsHeightAndCollapsingTakesItAway) {
    Pair p;
    ASSERT_NO_FATAL_FAILURE(p.open());
    CFileTransfer& window = *p.callerWindow;
    ASSERT_FALSE(window.Expanded());
    for (const int collapsed : {kMinTrackHeight, 300}) {
        SCOPED_TRACE(collapsed);
        window.resize(window.width(), collapsed);
        ASSERT_EQ(window.height(), collapsed);
        window.OnCommand(ID_FT_EXPAND);
        EXPECT_TRUE(window.Expanded());
        EXPECT_EQ(window.height(), collapsed + kLowerBandHeight);
        EXPECT_EQ(window.Placement().height, collapsed + kLowerBandHeight);
        EXPECT_EQ(window.minimumHeight(), kMinTrackHeight + kLowerBandHeight);
        window.OnCommand(ID_FT_COLLAPSE);
        EXPECT_FALSE(window.Expanded());
        EXPECT_EQ(window.height(), collapsed);
        EXPECT_EQ(window.Placement().height, collapsed);
        EXPECT_EQ(window.minimumHeight(), kMinTrackHeight);
    }
}

// A window whose foot lies at the screen's foot grows upwards when it is
// expanded: the panels and the collapse button stay on the screen.
TEST(FileTransferWindow, ExpandedAtTheFootOfTheScreenTheWholeWindowStaysOnIt) {
    Pair p;
    ASSERT_NO_FATAL_FAILURE(p.open());
    CFileTransfer& window = *p.callerWindow;
    window.show();
    const QRect area = window.screen()->availableGeometry();
    window.move(area.left() + 40, area.bottom() + 1 - window.frameGeometry().height() - 10);
    const int collapsed = window.height();
    ASSERT_TRUE(area.contains(window.frameGeometry()));
    window.OnCommand(ID_FT_EXPAND);
    EXPECT_EQ(window.height(), collapsed + kLowerBandHeight);
    const QRect frame = window.frameGeometry();
    EXPECT_TRUE(area.contains(frame)) << "the expanded window " << frame.x() << ", " << frame.y() << " " << frame.width()
                                      << " x " << frame.height() << " leaves the screen " << area.width() << " x "
                                      << area.height();
    EXPECT_EQ(frame.left(), area.left() + 40);
}

// The idle panels of the lower band are greyed, yet their texts ("Sending:",
// "0%", "0 CPS" and the receiving side's) stand out of the window's light
// grey: the darkest ink of each has a contrast of at least 3 to 1 with it.
TEST(FileTransferWindow, TheIdlePanelsTextsAreReadableOnTheLightGrey) {
    Pair p;
    ASSERT_NO_FATAL_FAILURE(p.open());
    CFileTransfer& window = *p.callerWindow;
    window.OnCommand(ID_FT_EXPAND);
    window.show();
    const auto luminance = [](QRgb c) {
        const auto channel = [](int v) {
            const double s = v / 255.0;
            return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
    };
    const double face = luminance(qRgb(192, 192, 192));
    for (const char* side : {"sending", "receiving"}) {
        for (const char* part : {"Label", "Percent", "Rate"}) {
            const std::string name = std::string(side) + part;
            SCOPED_TRACE(name);
            auto* text = window.findChild<QLabel*>(QString::fromStdString(name));
            ASSERT_NE(text, nullptr);
            EXPECT_FALSE(text->isEnabled()) << "an idle panel is greyed";
            const QImage shown = text->grab().toImage();
            double darkest = 1.0;
            for (int y = 0; y < shown.height(); ++y) {
                for (int x = 0; x < shown.width(); ++x) darkest = std::min(darkest, luminance(shown.pixel(x, y)));
            }
            EXPECT_GE((face + 0.05) / (darkest + 0.05), 3.0) << text->text().toStdString();
        }
    }
    uitest::saveScreenshot(&window, "transfer_window_idle_panels");
}

// The copy animation of the lower band is the program's light-grey animation
// control; it shows its frames while a file goes out and nothing afterwards.
TEST(FileTransferWindow, TheCopyAnimationIsTheLightGreyAnimationControlAndPlaysWhileSending) {
    Pair p;
    ASSERT_NO_FATAL_FAILURE(p.open());
    CFileTransfer& window = *p.callerWindow;
    window.OnCommand(ID_FT_EXPAND);
    auto* animation = dynamic_cast<CMyAnimCtrl*>(window.findChild<QWidget*>("animation"));
    ASSERT_NE(animation, nullptr);
    EXPECT_EQ(animation->palette().color(QPalette::Window), QColor(192, 192, 192));
    EXPECT_TRUE(animation->text().trimmed().isEmpty());
    const auto path = platform::homeFolder() / "outgoing" / "r\u00e9sum\u00e9 d\u2019\u00e9t\u00e9.bin";
    writeFile(path, std::string(600000, 'v'));
    window.AddFilesToQueue(path.string(), "");
    std::set<QString> frames;
    ASSERT_TRUE(p.run([&] {
        if (window.AnimationPlaying()) frames.insert(animation->text());
        return p.callerHost.ended.size() == 1;
    }, std::chrono::seconds(60)));
    ASSERT_FALSE(frames.empty()) << "the animation did not play";
    for (const QString& frame : frames) EXPECT_FALSE(frame.trimmed().isEmpty());
    EXPECT_FALSE(window.AnimationPlaying());
    EXPECT_TRUE(animation->text().trimmed().isEmpty());
}

// No control of the window lies over another, collapsed or expanded, at the
// narrowest width and wider: each gets the clicks aimed at it.
TEST(FileTransferWindow, NoControlCoversAnother) {
    Pair p;
    ASSERT_NO_FATAL_FAILURE(p.open());
    CFileTransfer& window = *p.callerWindow;
    for (const bool expanded : {false, true}) {
        window.OnCommand(expanded ? ID_FT_EXPAND : ID_FT_COLLAPSE);
        for (const int width : {window.minimumWidth(), 520, 900}) {
            SCOPED_TRACE(testing::Message() << (expanded ? "expanded, " : "collapsed, ") << width);
            window.resize(width, window.minimumHeight());
            ASSERT_EQ(window.width(), width);
            std::vector<QWidget*> shown;
            for (QWidget* child : window.centralWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                if (child->isVisibleTo(&window) && !child->geometry().isEmpty()) shown.push_back(child);
            }
            ASSERT_GE(shown.size(), expanded ? 16u : 4u);
            for (std::size_t a = 0; a < shown.size(); ++a) {
                EXPECT_TRUE(window.centralWidget()->rect().contains(shown[a]->geometry())) << shown[a]->objectName().toStdString();
                for (std::size_t b = a + 1; b < shown.size(); ++b) {
                    EXPECT_FALSE(shown[a]->geometry().intersects(shown[b]->geometry()))
                        << shown[a]->metaObject()->className() << " " << shown[a]->objectName().toStdString() << " and "
                        << shown[b]->metaObject()->className() << " " << shown[b]->objectName().toStdString();
                }
            }
        }
    }
}

// The receiving side's stop button answers a click on its centre, as the
// window's own mouse handling delivers it: the file stops arriving, the sender
// hears that it was refused, and nothing of it is kept.
TEST(FileTransferWindow, TheReceivingStopButtonAnswersAClickOnItsCentre) {
    Pair p;
    ASSERT_NO_FATAL_FAILURE(p.open());
    CFileTransfer& receiver = *p.listenerWindow;
    receiver.OnCommand(ID_FT_EXPAND);
    const auto path = platform::homeFolder() / "outgoing" / "Großes Video.bin";
    writeFile(path, std::string(32u << 20, 'v'));
    p.callerWindow->AddFilesToQueue(path.string(), "");
    auto* stop = UiControl<QPushButton>(&receiver, static_cast<int>(ID_FT_STOP_RECEIVING));
    ASSERT_NE(stop, nullptr);
    ASSERT_TRUE(p.run([&] { return p.listener.link.GetFileReceiveStatus() == REC_RECEIVING && stop->isEnabled(); }));
    ASSERT_NE(receiver.windowHandle(), nullptr);
    QTest::mouseClick(receiver.windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      stop->mapTo(&receiver, stop->rect().center()));
    ASSERT_TRUE(p.run([&] { return !p.callerHost.ended.empty(); }));
    EXPECT_EQ(p.callerHost.ended[0], SEND_REFUSED);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(p.listenerHost.settings.receiveFolder) / "Großes Video.bin"));
    EXPECT_TRUE(p.listenerHost.arrived.empty());
}

// The sending panel shows a file in a deep folder by its name, the folders
// before it shortened to "..." so the whole fits the field; the labels fit
// theirs, and the rate field holds the widest rate the link can report.
TEST(FileTransferWindow, ThePanelsShowTheFilesNameAndTheWidestRateWhole) {
    Pair p;
    ASSERT_NO_FATAL_FAILURE(p.open());
    CFileTransfer& sender = *p.callerWindow;
    sender.OnCommand(ID_FT_EXPAND);
    const auto path = platform::homeFolder() / "Überwachung" / "Nordtor Kameras" / "Aufnahmen März" / "Bericht.bin";
    writeFile(path, std::string(8u << 20, 'b'));
    p.callerHost.settings.flags[0] = 0;  // no automatic send: the test looks at the panel while it runs
    p.callerWindow->AddFileToQueue(path.string(), "", false);
    p.callerHost.settings.flags[0] = 1;
    const auto* name = sender.findChild<QLabel*>("sendingName");
    ASSERT_NE(name, nullptr);
    ASSERT_TRUE(p.run([&] { return p.caller.link.GetFileSendStatus() > SEND_START && !sender.PanelName(false).empty(); }));
    const std::string shown = name->text().toStdString();
    EXPECT_EQ(shown.rfind("/.../", 0), 0u) << shown;
    EXPECT_EQ(shown.substr(shown.size() - std::string("Bericht.bin").size()), "Bericht.bin") << shown;
    EXPECT_LE(name->fontMetrics().horizontalAdvance(name->text()), name->contentsRect().width()) << shown;
    EXPECT_EQ(sender.PanelName(false), path.string());
    // The labels and the widest rate fit their fields.
    for (const auto& [field, text] : {std::pair{"sendingRate", "2147483647 CPS"}, std::pair{"receivingRate", "2147483647 CPS"},
                                      std::pair{"sendingLabel", "Sending:"}, std::pair{"receivingLabel", "Receiving:"}}) {
        const auto* label = sender.findChild<QLabel*>(field);
        ASSERT_NE(label, nullptr);
        EXPECT_LE(label->fontMetrics().horizontalAdvance(text), label->contentsRect().width()) << field;
    }
}

// A received file's name that just fills its field is shortened so that it
// ends a blank before the percent beside it, instead of running into it.
TEST(FileTransferWindow, ANameThatFillsItsFieldEndsABlankBeforeThePercent) {
    Pair p;
    ASSERT_NO_FATAL_FAILURE(p.open());
    CFileTransfer& receiver = *p.listenerWindow;
    receiver.OnCommand(ID_FT_EXPAND);
    const auto* name = receiver.findChild<QLabel*>("receivingName");
    ASSERT_NE(name, nullptr);
    const QFontMetrics metrics = name->fontMetrics();
    const int field = name->width();
    const int blank = metrics.horizontalAdvance(' ');
    // A name as wide as the field, or narrower by less than a blank: it fits
    // the field whole, touching its right edge.
    std::string fills;
    for (std::string filler; metrics.horizontalAdvance(QString::fromStdString(fills)) <= field - blank; filler += 'l') {
        fills = "Nordtor Über " + filler + ".bin";
    }
    const int fillsWidth = metrics.horizontalAdvance(QString::fromStdString(fills));
    ASSERT_GT(fillsWidth, field - blank) << fills;
    ASSERT_LE(fillsWidth, field) << fills << ": one letter is wider than a blank in this font";
    writeFile(platform::homeFolder() / "outgoing" / fills, std::string(32u << 20, 'n'));
    p.callerWindow->AddFilesToQueue((platform::homeFolder() / "outgoing" / fills).string(), "");
    ASSERT_TRUE(p.run([&] { return !receiver.PanelName(true).empty(); }));
    const QString shown = name->text();
    EXPECT_LE(metrics.horizontalAdvance(shown) + blank, field) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith("...")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(".bin")) << shown.toStdString();
    EXPECT_EQ(receiver.PanelName(true), fills);
}

// The sending panel shows each new rate when the link has it (once per rate
// interval), whether or not the progress is due to be shown at that step.
TEST(FileTransferWindow, TheSendingPanelShowsEachNewRateWhenItComes) {
    std::atomic<DWORD> ms{100000};
    Pair p([&ms] { return ms.load(); });
    ASSERT_NO_FATAL_FAILURE(p.open());
    CFileTransfer& sender = *p.callerWindow;
    sender.OnCommand(ID_FT_EXPAND);
    const auto path = platform::homeFolder() / "outgoing" / "Messwerte Öltank.bin";
    writeFile(path, std::string(32u << 20, 'm'));
    sender.AddFilesToQueue(path.string(), "");
    ASSERT_TRUE(p.run([&] {
        ULONGLONG sent = 0;
        return p.caller.link.GetSendStatus(nullptr, &sent, nullptr, nullptr, nullptr) == 3 && sent > 0;
    }));
    EXPECT_EQ(sender.PanelRate(false), "0 CPS");
    // A step that shows the progress; the next one, straight after, does not.
    std::this_thread::sleep_for(std::chrono::milliseconds(kProgressShownMs + 50));
    sender.ProcessTransfer();
    ms += 6000;  // the rate interval is over: the link has a rate
    sender.ProcessTransfer();
    EXPECT_NE(sender.PanelRate(false), "0 CPS");
    EXPECT_EQ(sender.PanelRate(false).substr(sender.PanelRate(false).size() - 4), " CPS");
}

// The queue outlives the window in its file; the placement keeps its value of
// its own, apart from the main window's.
TEST(FileTransferWindow, QueueAndPlacementAreKept) {
    Pair p;
    ASSERT_NO_FATAL_FAILURE(p.open());
    p.callerHost.settings.flags[0] = 0;
    p.callerHost.settings.flags[1] = 0;
    const auto a = platform::homeFolder() / "keep" / "a.txt";
    const auto b = platform::homeFolder() / "keep" / "b.txt";
    writeFile(a, "a");
    writeFile(b, "b");
    p.callerWindow->AddFilesToQueue(a.string() + "," + b.string() + ",", "");
    ASSERT_EQ(p.callerWindow->Queue().GetItemCount(), 2);
    p.callerWindow->OnCommand(ID_FT_EXPAND);
    EXPECT_TRUE(p.callerWindow->Expanded());
    uitest::saveScreenshot(p.callerWindow.get(), "file_transfer_expanded");
    p.callerWindow.reset();
    EXPECT_NE(readAll(p.callerHost.settings.queueFile).find(a.string() + ";"), std::string::npos);
    {
        CFileTransfer again(p.callerHost, p.caller.link);
        ASSERT_TRUE(again.CreateWnd(false));
        ASSERT_EQ(again.Queue().GetItemCount(), 2);
        EXPECT_EQ(again.Queue().GetItemText(1, 0), b.string());
        EXPECT_TRUE(again.Expanded());
        // With the forget option the queue file is emptied at close.
        p.callerHost.settings.flags[4] = 1;
    }
    EXPECT_EQ(readAll(p.callerHost.settings.queueFile), "");
}

// A disk that cannot take the queue leaves the kept queue as it was, and the
// user is told; the history a full disk refuses is told too. The disk fills
// by the process's file size limit, which the platform reads as a full disk.
TEST(FileTransferWindow, AQueueOrHistoryTheFullDiskCannotTakeKeepsWhatWasKeptAndSaysSo) {
    Messages boxes;
    Pair p;
    ASSERT_NO_FATAL_FAILURE(p.open());
    p.callerHost.settings.flags[0] = 0;
    p.callerHost.settings.flags[1] = 0;
    const auto folder = platform::homeFolder() / "Wache Süd";
    const auto a = folder / "Grüße – Plan.txt";
    const auto b = folder / "Café Übersicht.txt";
    writeFile(a, "a");
    writeFile(b, "b");
    p.callerWindow->AddFilesToQueue(a.string() + "," + b.string(), "");
    ASSERT_EQ(p.callerWindow->Queue().GetItemCount(), 2);
    p.callerWindow->SaveQueue();
    const std::string kept = readAll(p.callerHost.settings.queueFile);
    ASSERT_NE(kept.find(b.string() + ";"), std::string::npos);
    const std::string sent = p.callerHost.settings.sentFile;
    const std::string received = p.listenerHost.settings.receivedFile;
    {
        velmoor::testing::FileSizeLimit full(20);
        ASSERT_TRUE(full.set());
        p.callerWindow->SaveQueue();
        EXPECT_EQ(readAll(p.callerHost.settings.queueFile), kept) << "the kept queue was lost to the full disk";
        // Both files go; neither history line can be written.
        p.callerHost.settings.flags[0] = 1;
        ASSERT_TRUE(p.run([&] { return p.callerWindow->Queue().GetItemCount() == 0 && p.listenerHost.arrived.size() == 2; }));
    }
    std::vector<std::pair<UINT, std::string>> expected;
    for (const std::string& file : {p.callerHost.settings.queueFile, sent, sent, received, received}) {
        expected.emplace_back(kStrDiskFull, file);
    }
    std::vector<std::pair<UINT, std::string>> told;
    for (const auto& [id, text] : boxes.asked) {
        const auto named = std::find_if(expected.begin(), expected.end(), [&](const auto& e) {
            return text.find(e.second) != std::string::npos;
        });
        told.emplace_back(id, named != expected.end() ? named->second : text);
    }
    std::sort(expected.begin(), expected.end());
    std::sort(told.begin(), told.end());
    EXPECT_EQ(told, expected);
}

// A window built ahead of need stays hidden and is not open: it loads no
// queue and, gone unopened, leaves the kept queue as it was. Opened, it has
// the queue, and shows only when told.
TEST(FileTransferWindow, AWindowBuiltAheadOfNeedIsHiddenAndLeavesTheQueueAlone) {
    Pair p;
    ASSERT_NO_FATAL_FAILURE(p.open());
    p.callerHost.settings.flags[0] = 0;
    p.callerHost.settings.flags[1] = 0;
    const auto a = platform::homeFolder() / "ahead" / "a.txt";
    writeFile(a, "a");
    p.callerWindow->AddFileToQueue(a.string(), "", false);
    p.callerWindow.reset();
    const std::string kept = readAll(p.callerHost.settings.queueFile);
    ASSERT_NE(kept.find(a.string() + ";"), std::string::npos);
    {
        CFileTransfer prepared(p.callerHost, p.caller.link);
        ASSERT_TRUE(prepared.Prepare());
        EXPECT_FALSE(prepared.isVisible());
        EXPECT_FALSE(prepared.Opened());
        EXPECT_EQ(prepared.Queue().GetItemCount(), 0);
    }
    EXPECT_EQ(readAll(p.callerHost.settings.queueFile), kept);
    CFileTransfer window(p.callerHost, p.caller.link);
    ASSERT_TRUE(window.Prepare());
    ASSERT_TRUE(window.Open());
    EXPECT_EQ(window.Queue().GetItemCount(), 1);
    EXPECT_FALSE(window.isVisible());
    window.ShowOpened(false);
    EXPECT_TRUE(window.isVisible());
    ASSERT_NE(window.windowHandle(), nullptr);
    EXPECT_TRUE(window.windowHandle()->isVisible());
}

namespace {

// Each paint of a widget of a transfer window, with whether its window was
// the active one at that moment.
class TransferPaints : public QObject {
public:
    TransferPaints() { qApp->installEventFilter(this); }
    ~TransferPaints() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Paint && object->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(object);
            if (dynamic_cast<CFileTransfer*>(widget->window()) != nullptr) {
                ++count[widget];
                (widget->isActiveWindow() ? active : inactive) += 1;
            }
        }
        return false;
    }
    std::map<QWidget*, int> count;
    int active = 0;
    int inactive = 0;
};

// Each showing of a transfer window or of one of its widgets.
class TransferShows : public QObject {
public:
    TransferShows() { qApp->installEventFilter(this); }
    ~TransferShows() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Show && object->isWidgetType() &&
            dynamic_cast<CFileTransfer*>(static_cast<QWidget*>(object)->window()) != nullptr) {
            ++count;
        }
        return false;
    }
    int count = 0;
};

}  // namespace

// Shown, the window is painted once: its first exposure paints every widget,
// and nothing paints them all again straight after; a change made after it is
// painted.
TEST(FileTransferWindow, AWindowShownIsPaintedOnce) {
    Pair p;
    ASSERT_NO_FATAL_FAILURE(p.open());
    CFileTransfer window(p.callerHost, p.caller.link);
    ASSERT_TRUE(window.Prepare());
    ASSERT_TRUE(window.Open());
    TransferPaints paints;
    // Shown from a posted event, as the program's loop shows it.
    QMetaObject::invokeMethod(&window, [&window] { window.ShowOpened(false); }, Qt::QueuedConnection);
    for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents();
    ASSERT_TRUE(window.isVisible());
    QWidget* header = window.Queue().header()->viewport();
    EXPECT_EQ(paints.count[header], 1);
    EXPECT_EQ(paints.count[&window.StatusBar()], 1);
    auto panePaints = [&] {
        int panes = 0;
        for (const auto& [widget, count] : paints.count) {
            if (widget->parentWidget() == &window.StatusBar()) panes += count;
        }
        return panes;
    };
    const int before = panePaints();
    window.StatusBar().SetPaneText(2, "changed");
    for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents();
    EXPECT_EQ(paints.count[header], 1);
    EXPECT_GT(panePaints(), before);
}

namespace {

// The focus and activation events one widget receives.
class FocusEvents : public QObject {
public:
    explicit FocusEvents(QWidget* widget) : m_widget(widget) { widget->installEventFilter(this); }
    ~FocusEvents() override { m_widget->removeEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::FocusAboutToChange:
        case QEvent::FocusOut:
        case QEvent::FocusIn:
        case QEvent::WindowActivate:
        case QEvent::WindowDeactivate: ++seen; break;
        default: break;
        }
        return false;
    }
    int seen = 0;

private:
    QWidget* m_widget;
};

}  // namespace

// Built ahead of need (on an idle timer, with nobody asking), the window does
// not take the keyboard from a field being typed into elsewhere, even for a
// moment: the field keeps its focus, and nothing reads it as finished.
TEST(FileTransferWindow, AWindowBuiltAheadOfNeedLeavesAFieldBeingTypedIntoAlone) {
    Pair p;
    ASSERT_NO_FATAL_FAILURE(p.open());
    for (const bool spin : {false, true}) {
        SCOPED_TRACE(spin ? "spin box" : "line edit");
        QWidget other;
        int finished = 0;
        QWidget* field = nullptr;
        if (spin) {
            auto* box = new QSpinBox(&other);
            QObject::connect(box, &QAbstractSpinBox::editingFinished, [&finished] { ++finished; });
            field = box;
        } else {
            auto* edit = new QLineEdit("30", &other);
            QObject::connect(edit, &QLineEdit::editingFinished, [&finished] { ++finished; });
            field = edit;
        }
        other.show();
        QApplication::setActiveWindow(&other);
        field->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), field);
        FocusEvents events(field);
        CFileTransfer window(p.callerHost, p.caller.link);
        ASSERT_TRUE(window.Prepare());
        EXPECT_EQ(events.seen, 0);
        EXPECT_EQ(finished, 0);
        EXPECT_EQ(QApplication::activeWindow(), &other);
        EXPECT_EQ(QApplication::focusWidget(), field);
    }
}

// Built ahead of need, the window is neither shown nor painted, and the active
// window and its focused control stay as they are: nothing moves the focus
// out and back (a user sees the control repaint, an assistive tool hears the
// focus move), whatever kind of control has it.
TEST(FileTransferWindow, AWindowBuiltAheadOfNeedIsNeitherShownNorMadeActive) {
    Pair p;
    ASSERT_NO_FATAL_FAILURE(p.open());
    for (const bool list : {false, true}) {
        SCOPED_TRACE(list ? "list" : "button");
        QWidget other;
        QWidget* control = nullptr;
        if (list) {
            auto* items = new QListWidget(&other);
            items->addItem("Nordtor Überwachung");
            control = items;
        } else {
            control = new QPushButton("Übernehmen", &other);
        }
        other.show();
        QApplication::setActiveWindow(&other);
        control->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), control);
        FocusEvents controlEvents(control);
        FocusEvents windowEvents(&other);
        TransferPaints paints;
        TransferShows shows;
        CFileTransfer window(p.callerHost, p.caller.link);
        ASSERT_TRUE(window.Prepare());
        EXPECT_EQ(controlEvents.seen, 0);
        EXPECT_EQ(windowEvents.seen, 0);
        EXPECT_EQ(shows.count, 0);
        EXPECT_TRUE(paints.count.empty());
        EXPECT_FALSE(window.isVisible());
        EXPECT_EQ(QApplication::activeWindow(), &other);
        EXPECT_EQ(QApplication::focusWidget(), control);
    }
}

// Nor is the active window changed, even for a moment, while a menu is open or
// a modal dialog is up: the menu stays open, the dialog stays active.
TEST(FileTransferWindow, AWindowBuiltAheadOfNeedLeavesAnOpenMenuOrAModalDialogAlone) {
    Pair p;
    ASSERT_NO_FATAL_FAILURE(p.open());
    for (const bool modal : {false, true}) {
        SCOPED_TRACE(modal ? "modal dialog" : "open menu");
        QWidget other;
        other.show();
        QApplication::setActiveWindow(&other);
        QDialog dialog;
        QMenu menu(&other);
        menu.addAction("item");
        QWidget* active = &other;
        if (modal) {
            dialog.setWindowModality(Qt::ApplicationModal);
            dialog.show();
            QApplication::setActiveWindow(&dialog);
            active = &dialog;
            ASSERT_EQ(QApplication::activeModalWidget(), &dialog);
        } else {
            menu.popup(QPoint(0, 0));
            ASSERT_EQ(QApplication::activePopupWidget(), &menu);
        }
        ASSERT_EQ(QApplication::activeWindow(), active);
        FocusEvents events(active);
        CFileTransfer window(p.callerHost, p.caller.link);
        ASSERT_TRUE(window.Prepare());
        EXPECT_EQ(events.seen, 0);
        EXPECT_EQ(QApplication::activeWindow(), active);
        if (!modal) {
            EXPECT_EQ(QApplication::activePopupWidget(), &menu);
        }
        menu.close();
        dialog.close();
    }
}

// While a transfer runs, the flashing icon of a minimised window follows the
// progress, which is shown at most each kProgressShownMs: steps that come
// close together do not flash it each time.
TEST(FileTransferWindow, TheIconOfARunningTransferFlashesWithTheProgressNotEachStep) {
    Pair p;
    ASSERT_NO_FATAL_FAILURE(p.open());
    const auto path = platform::homeFolder() / "outgoing" / "long.bin";
    writeFile(path, std::string(8 * 1024 * 1024, 'x'));
    p.callerWindow->AddFilesToQueue(path.string(), "");
    ASSERT_TRUE(p.run([&] { return p.callerWindow->TransferActive() && p.caller.link.GetFileSendStatus() > SEND_START; }));
    p.callerWindow->showMinimized();
    ASSERT_TRUE(p.callerWindow->isMinimized());
    p.callerWindow->ProcessTransfer();
    ASSERT_TRUE(p.callerWindow->TransferActive());
    // Four steps in a row, far quicker than the progress is shown: at most
    // two of them may fall on a showing even on a stalled machine.
    int flashes = 0;
    for (int step = 0; step < 4; ++step) {
        const qint64 before = p.callerWindow->windowIcon().cacheKey();
        p.callerWindow->ProcessTransfer();
        ASSERT_TRUE(p.callerWindow->TransferActive());
        if (p.callerWindow->windowIcon().cacheKey() != before) ++flashes;
    }
    EXPECT_LE(flashes, 2);
}
