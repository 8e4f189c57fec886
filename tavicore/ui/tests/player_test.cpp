// The player window of one recorded event, played by its own timer as a user
// plays it: frame by frame both ways at the speeds of its slider, stop and
// pause, stream events forward only and showing their own pictures in either
// mode of the decoder server, the frame saved as a picture, a play
// that loses its next frame paused, a damaged event refused with a message.

#include "tavicore/ui/frm_wnd.h"

#include "common/kc_reg.h"
#include "replo/testing/h263_movie.h"
#include "platform/com/com.h"
#include "tavicore/product_key.h"
#include "tavicore/testing/explorer_test_support.h"
#include "tavicore/ui/digit_panel.h"
#include "tavicore/ui/properties_wnd.h"
#include "tavicore/ui/testing/player_watch.h"
#include "tavicore/ui/testing/ui_test_support.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <tuple>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <vector>

using namespace explorertest;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// The least time `ticks` periods of a timer of `periodMs` take, less a tenth
// for a coarse timer's leeway.
long long atLeast(long long periodMs, long long ticks) { return ticks * periodMs * 9 / 10; }

// A window of the test that hears what a player tells its explorer.
class Notified : public platform::MessageWindow {
public:
    Notified() { create(); }
    std::vector<std::pair<UINT, WPARAM>> heard;

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM) override {
        heard.emplace_back(msg, wParam);
        return 1;
    }
};

DWORD storedSpeed(const char* section, const char* name) {
    CKcReg reg = ProductKey(section);
    DWORD value = 0;
    reg.GetDword(section, name, &value);
    return value;
}

class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        uitest::installLanguage();
        directory = std::make_unique<Directory>();
    }
    void TearDown() override {
        // Every player goes with its test: a player's drawer keeps the
        // thread's COM initialised, which a later test's own start expects not.
        while (!players.empty()) players.back()->DestroyWindow();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        directory.reset();
    }

    CFrmWnd* open(const std::string& path, WPARAM item = 0, platform::HWND notify = 0,
                  const std::string& station = "Front", const std::string& camera = "Door") {
        auto* player = new CFrmWnd(new CFrmRtvZO(path.c_str()), item, notify, 0, station, camera, nullptr, &players);
        EXPECT_EQ(player->GetLastError(), 0);
        player->Create();
        player->SetFrameWindow(10, 20);
        return player;
    }

    std::unique_ptr<Directory> directory;
    std::vector<CFrmWnd*> players;
};

TEST_F(PlayerTest, JpegEventPlaysBothWaysFrameByFrameAtItsSpeed) {
    uitest::Guard guard(60);
    // Five pictures over four seconds: 5 / 4 + (10 * 5 - 50) = 1.25 a second.
    const std::string path = storeJpegEvent(kStationA, EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(7, 8, 9), 5, true, 2);
    Notified explorer;
    CFrmWnd* player = open(path, 77, explorer.hwnd());
    ASSERT_EQ(players.size(), 1u);
    EXPECT_EQ(player->CompressionKind(), CFrmWnd::Kind::Jpeg);
    EXPECT_EQ(player->Slider()->value(), 5);
    EXPECT_EQ(player->PeriodMs(), 800u);
    EXPECT_EQ(player->DigitPanel()->Text(), "07:08:09");
    // The first picture is painted: its colour, not black.
    const QImage first = player->Picture()->grab().toImage();
    EXPECT_NE(first.pixel(first.width() / 2, first.height() / 2), qRgb(0, 0, 0));
    uitest::saveScreenshot(player, "player");

    // Played by its own timer: the next picture comes after one period.
    uitest::PlayerWatch forward(player);
    const auto pressed = Clock::now();
    player->OnPlayFwdButton();
    EXPECT_TRUE(player->IsPlaying());
    EXPECT_FALSE(player->Button(CFrmWnd::ID_PLAYER_PLAY_FORWARD)->isEnabled());
    EXPECT_FALSE(player->Button(CFrmWnd::ID_PLAYER_PLAY_BACKWARD)->isEnabled());
    ASSERT_TRUE(forward.WaitForFrames(2)) << "no picture came after the first";
    EXPECT_GE(forward.MsTo(1, pressed), atLeast(800, 1));
    // The slider changes the pace while playing: at 1 the rate is below one
    // a second and counts as one.
    player->Slider()->setValue(1);
    EXPECT_EQ(player->PeriodMs(), 1000u);
    const auto slowed = Clock::now();
    ASSERT_TRUE(forward.WaitForFrames(3));
    EXPECT_GE(forward.MsTo(2, slowed), atLeast(1000, 1));
    // At 10: 51.25 a second. The rest come, and the end stops and rewinds.
    player->Slider()->setValue(10);
    EXPECT_EQ(player->PeriodMs(), 19u);
    const auto quickened = Clock::now();
    ASSERT_TRUE(forward.PumpUntil([&] { return !player->IsPlaying(); }));
    EXPECT_EQ(forward.Indexes(), (std::vector<DWORD>{0, 1, 2, 3, 4, 0}));
    EXPECT_GE(forward.MsTo(4, quickened), atLeast(19, 2));
    EXPECT_EQ(player->GetSnapshotIndex(), 0u);
    EXPECT_EQ(player->DigitPanel()->Text(), "07:08:09");
    EXPECT_TRUE(player->Button(CFrmWnd::ID_PLAYER_PLAY_FORWARD)->isEnabled());
    EXPECT_TRUE(player->Button(CFrmWnd::ID_PLAYER_PLAY_BACKWARD)->isEnabled());

    // Backwards from the last picture to the first, where it stops.
    for (int i = 0; i < 4; ++i) player->OnNextButton();
    EXPECT_EQ(player->GetSnapshotIndex(), 4u);
    EXPECT_EQ(player->DigitPanel()->Text(), "07:08:13");
    player->OnNextButton();  // at the last: nothing
    EXPECT_EQ(player->GetSnapshotIndex(), 4u);
    uitest::PlayerWatch backward(player);
    const auto back = Clock::now();
    player->OnPlayBwdButton();
    EXPECT_FALSE(player->IsForward());
    EXPECT_FALSE(player->Button(CFrmWnd::ID_PLAYER_PLAY_BACKWARD)->isEnabled());
    EXPECT_TRUE(player->Button(CFrmWnd::ID_PLAYER_PLAY_FORWARD)->isEnabled());
    ASSERT_TRUE(backward.PumpUntil([&] { return !player->IsPlaying(); }));
    EXPECT_EQ(backward.Indexes(), (std::vector<DWORD>{4, 3, 2, 1, 0}));
    EXPECT_GE(backward.MsTo(4, back), atLeast(19, 4));
    // Previous to the first picture stops there too.
    player->OnNextButton();
    player->OnPrevButton();
    EXPECT_EQ(player->GetSnapshotIndex(), 0u);

    // The properties window follows the frame; a click is told to the explorer.
    player->OnProperties();
    ASSERT_NE(player->Properties(), nullptr);
    EXPECT_EQ(player->Properties()->ControlText(1128), "5");
    player->OnNextButton();
    EXPECT_EQ(player->Properties()->ControlText(1131), "07:08:10:000");
    QTest::mouseClick(player->Picture(), Qt::LeftButton);
    ASSERT_FALSE(explorer.heard.empty());
    EXPECT_EQ(explorer.heard.back(), (std::pair<UINT, WPARAM>{WM_PLAYER_CLICKED, 77}));
    uitest::saveScreenshot(player->Properties(), "player_properties");

    // Closing: the speed and the place are kept, the explorer is told.
    player->move(60, 70);
    EXPECT_EQ(storedSpeed("Player", "xPos"), DWORD(player->pos().x()));
    player->DestroyWindow();
    EXPECT_TRUE(players.empty());
    EXPECT_EQ(explorer.heard.back(), (std::pair<UINT, WPARAM>{WM_PLAYER_CLOSED, 77}));
    EXPECT_EQ(storedSpeed("Player\\Slider\\Speed", "Jpeg"), 10u);
    QApplication::processEvents();
}

// Stop ends a play where it is and shows the first picture, and no tick
// comes after it; pause keeps the picture, and play goes on from there.
TEST_F(PlayerTest, StopAndPauseEndThePlayAndPlayResumesIt) {
    uitest::Guard guard(60);
    // Ten pictures over nine seconds at 6: 10 / 9 + 10 = 11.1 a second, 90 ms.
    const std::string path = storeJpegEvent(kStationA, EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(8, 0, 0), 10);
    CFrmWnd* player = open(path);
    player->Slider()->setValue(6);
    ASSERT_EQ(player->PeriodMs(), 90u);
    uitest::PlayerWatch watch(player);
    player->OnPlayFwdButton();
    ASSERT_TRUE(watch.PumpUntil([&] { return watch.Last() >= 2; }));
    player->OnStopButton();
    const DWORD stoppedAt = watch.Frames()[watch.Frames().size() - 2].index;
    EXPECT_LT(stoppedAt, 9u) << "the play ended before the stop";
    EXPECT_FALSE(player->IsPlaying());
    EXPECT_EQ(player->GetSnapshotIndex(), 0u);
    EXPECT_EQ(watch.Last(), 0u);
    const std::size_t shown = watch.Frames().size();
    watch.Pump(std::chrono::milliseconds(5 * 90));
    EXPECT_EQ(watch.Frames().size(), shown) << "a picture came after the stop";
    EXPECT_EQ(player->GetSnapshotIndex(), 0u);

    // Pause keeps the picture; play again goes on from it.
    player->OnPlayFwdButton();
    ASSERT_TRUE(watch.PumpUntil([&] { return watch.Last() >= 2; }));
    player->OnPauseButton();
    const DWORD pausedAt = player->GetSnapshotIndex();
    EXPECT_FALSE(player->IsPlaying());
    EXPECT_TRUE(player->Button(CFrmWnd::ID_PLAYER_PLAY_FORWARD)->isEnabled());
    watch.Pump(std::chrono::milliseconds(5 * 90));
    EXPECT_EQ(player->GetSnapshotIndex(), pausedAt);
    player->OnPlayFwdButton();
    ASSERT_TRUE(watch.PumpUntil([&] { return player->GetSnapshotIndex() == pausedAt + 1; }));
    player->OnPauseButton();
    player->DestroyWindow();
    QApplication::processEvents();
}

TEST_F(PlayerTest, SavedFrameOpensAsAPictureInEitherFormat) {
    uitest::Guard guard(60);
    const bool unattended = UiUnattended();
    UiSetUnattended(false);
    const std::string path = storeJpegEvent(kStationA, EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(8, 0, 0), 2);
    CFrmWnd* player = open(path);
    for (auto [name, filter, format] : {std::tuple{"frame.bmp", "BMP files (*.BMP)", "bmp"},
                                        std::tuple{"frame.jpg", "JPEG Files (*.JPG)", "jpeg"}}) {
        const fs::path target = platform::homeFolder() / name;
        {
            uitest::SaveDialogUser user(QString::fromStdString(target.string()), true, QString::fromUtf8(filter));
            player->OnSaveButton();
            EXPECT_EQ(user.told.toStdString(), "");
        }
        QImageReader saved(QString::fromStdString(target.string()));
        EXPECT_EQ(saved.format().toStdString(), format) << name;
        EXPECT_EQ(saved.size(), QSize(32, 24)) << name;
    }
    // The event under a new name, byte for byte.
    const fs::path copy = platform::homeFolder() / "EVENT.TRG";
    {
        uitest::SaveDialogUser user(QString::fromStdString(copy.string()), true);
        player->OnCommand(CFrmWnd::ID_PLAYER_SAVE_EVENT);
        EXPECT_EQ(user.told.toStdString(), "");
    }
    EXPECT_EQ(eventtest::readBytes(copy.string()), eventtest::readBytes(path));
    player->DestroyWindow();
    QApplication::processEvents();
    UiSetUnattended(unattended);
}

// A name typed without an extension is saved with the extension of the file
// type chosen: when that file exists, the dialog asks about it by that name
// first; No leaves it as it was, Yes replaces it with the frame in the chosen
// format, or with the event. Nothing is written under the bare name.
TEST_F(PlayerTest, ATypedNameGetsTheChosenTypesExtensionBeforeTheReplaceQuestion) {
    uitest::Guard guard(60);
    const bool unattended = UiUnattended();
    UiSetUnattended(false);
    const std::string path = storeJpegEvent(kStationA, EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(8, 0, 0), 2);
    CFrmWnd* player = open(path);
    const fs::path folder = platform::homeFolder() / "Ablage Br\xC3\xBCssel";
    fs::create_directories(folder);
    const struct {
        UINT command;
        const char* filter;  // as the dialog lists it; empty: the only one
        const char* file;    // the file the typed name stands for
        const char* format;  // the picture written there; empty: the event
    } cases[] = {
        {CFrmWnd::ID_PLAYER_SAVE_FRAME, "JPEG Files (*.JPG)", "Einfahrt S\xC3\xBC" "d.jpg", "jpeg"},
        {CFrmWnd::ID_PLAYER_SAVE_FRAME, "BMP files (*.BMP)", "Einfahrt S\xC3\xBC" "d.bmp", "bmp"},
        {CFrmWnd::ID_PLAYER_SAVE_EVENT, "", "Einfahrt S\xC3\xBC" "d.trg", ""},
    };
    const QString typed = QString::fromStdString((folder / "Einfahrt S\xC3\xBC" "d").string());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path earlier = folder / c.file;
        std::ofstream(earlier, std::ios::binary) << "ein fr\xC3\xBCheres Bild";
        for (const bool replace : {false, true}) {
            uitest::SaveDialogUser user(typed, replace, QString::fromUtf8(c.filter));
            player->OnCommand(c.command);
            EXPECT_TRUE(user.asked.contains(QString::fromUtf8(c.file))) << user.asked.toStdString();
            EXPECT_EQ(user.told.toStdString(), "");
            if (!replace) {
                std::ifstream in(earlier, std::ios::binary);
                EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "ein fr\xC3\xBCheres Bild");
            }
        }
        if (*c.format != 0) {
            QImageReader saved(QString::fromStdString(earlier.string()));
            EXPECT_EQ(saved.format().toStdString(), c.format);
            EXPECT_EQ(saved.size(), QSize(32, 24));
        } else {
            EXPECT_EQ(eventtest::readBytes(earlier.string()), eventtest::readBytes(path));
        }
        EXPECT_FALSE(fs::exists(folder / "Einfahrt S\xC3\xBC" "d"));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 3);
    player->DestroyWindow();
    QApplication::processEvents();
    UiSetUnattended(unattended);
}

// A frame or the event named in a folder that does not exist is refused in
// the save dialog, which says so and stays open: nothing written, no folder made.
TEST_F(PlayerTest, ASaveNamedInAFolderThatDoesNotExistIsRefusedWhereItIsChosen) {
    uitest::Guard guard(60);
    const bool unattended = UiUnattended();
    UiSetUnattended(false);
    const std::string path = storeJpegEvent(kStationA, EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(8, 0, 0), 2);
    CFrmWnd* player = open(path);
    const fs::path missing = platform::homeFolder() / "Ablage Gr\xC3\xB6\xC3\x9F" "e" / "fehlt \xC3\xA9t\xC3\xA9";
    for (const UINT command : {CFrmWnd::ID_PLAYER_SAVE_FRAME, CFrmWnd::ID_PLAYER_SAVE_EVENT}) {
        SCOPED_TRACE(command);
        QString told;
        {
            uitest::SaveDialogUser user(QString::fromStdString((missing / "Einfahrt S\xC3\xBC" "d").string()), false);
            player->OnCommand(command);
            told = user.told;
            EXPECT_TRUE(user.asked.isEmpty()) << user.asked.toStdString();
        }
        told.remove(QChar(0x200B));  // the box's places to wrap a long path
        EXPECT_TRUE(told.contains(QString::fromStdString("The folder " + missing.string() + " does not exist.")))
            << "told: " << told.toStdString();
        EXPECT_FALSE(fs::exists(missing.parent_path()));
    }
    player->DestroyWindow();
    QApplication::processEvents();
    UiSetUnattended(unattended);
}

// The save dialogs of the frame and of the event start in the program
// folder, the working folder of the programs, with their default names
// chosen, not in whatever folder the program was started in.
TEST_F(PlayerTest, TheSaveDialogsStartInTheProgramFolder) {
    uitest::Guard guard;
    const std::string path = storeJpegEvent(kStationA, EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(8, 0, 0), 2);
    CFrmWnd* player = open(path);
    std::vector<uitest::FileDialogSeen> seen;
    uitest::cancelNextFileDialog(seen, player);
    player->OnSaveButton();
    uitest::cancelNextFileDialog(seen, player);
    player->OnCommand(CFrmWnd::ID_PLAYER_SAVE_EVENT);
    const fs::path folder = platform::programFolder();
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& dialog : seen) EXPECT_EQ(dialog.folder, folder.string());
    EXPECT_EQ(seen[0].chosen, (folder / "Frame").string());
    EXPECT_EQ(seen[1].chosen, (folder / "EVENT.TRG").string());
    player->DestroyWindow();
    QApplication::processEvents();
}

// A frame or the event saved where it cannot be written whole (a full disk,
// a folder in the name's place) leaves what lay under the name as it was,
// no part of a file beside it, and the user is told, naming the file.
TEST_F(PlayerTest, ASaveThatCannotBeWrittenWholeKeepsTheOldFileAndSaysSo) {
    uitest::Guard guard(60);
    const bool unattended = UiUnattended();
    UiSetUnattended(false);
    const std::string path =
        storeJpegEvent(kStationA, EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(8, 0, 0), 40, true, 0, 352, 288);
    CFrmWnd* player = open(path);
    const fs::path folder = platform::homeFolder() / "Ablage Zürich €";
    fs::create_directories(folder);
    const auto content = [](const fs::path& file) {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    struct Case {
        const char* name;
        UINT command;
        int filter;     // the dialog's filter: 1 BMP, 2 JPEG
        bool fullDisk;  // else a folder holds the name
    };
    const Case cases[] = {
        {"Bild – Süd.bmp", CFrmWnd::ID_PLAYER_SAVE_FRAME, 1, true},
        {"Bild – Nord.jpg", CFrmWnd::ID_PLAYER_SAVE_FRAME, 2, true},
        {"Ereignis „Tor“.trg", CFrmWnd::ID_PLAYER_SAVE_EVENT, 1, true},
        {"Ordner.bmp", CFrmWnd::ID_PLAYER_SAVE_FRAME, 1, false},
        {"Ordner.trg", CFrmWnd::ID_PLAYER_SAVE_EVENT, 1, false},
    };
    ::signal(SIGXFSZ, SIG_IGN);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = folder / c.name;
        std::ofstream(target) << "a picture kept before";
        std::string told;
        {
            // The file chosen is replaced by a folder once the dialog has
            // asked about it (the dialog itself opens a folder typed there).
            uitest::SaveDialogUser user(QString::fromStdString(target.string()), true,
                                        c.filter == 2 ? QStringLiteral("JPEG Files (*.JPG)") : QString());
            if (!c.fullDisk) {
                user.beforeAnswer = [&target] {
                    fs::remove(target);
                    fs::create_directories(target);
                };
            }
            rlimit limit{};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            const rlimit saved = limit;
            limit.rlim_cur = 64;  // no picture nor event fits
            if (c.fullDisk) {
                ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
            }
            player->OnCommand(c.command);
            ::setrlimit(RLIMIT_FSIZE, &saved);
            QApplication::processEvents();
            EXPECT_TRUE(user.asked.contains(QString::fromUtf8(c.name))) << user.asked.toStdString();
            told = user.told.remove(QChar(0x200B)).toStdString();
        }
        if (c.fullDisk) {
            EXPECT_EQ(content(target), "a picture kept before");
        } else {
            EXPECT_TRUE(fs::is_directory(target));
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()),
                  std::ptrdiff_t(&c - cases + 1));  // nothing beside what the test put there
        EXPECT_NE(told.find(c.name), std::string::npos) << told;
        ASSERT_EQ(QApplication::activeModalWidget(), nullptr);
    }
    player->DestroyWindow();
    QApplication::processEvents();
    UiSetUnattended(unattended);
}

// The event saved under a name as long as the system holds (255 bytes of
// two-byte letters) replaces the file of that name with a copy byte for byte,
// and leaves nothing beside it.
TEST_F(PlayerTest, TheEventSavedUnderTheLongestNameIsCopiedWhole) {
    uitest::Guard guard(60);
    const bool unattended = UiUnattended();
    UiSetUnattended(false);
    const std::string path = storeJpegEvent(kStationA, EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(8, 0, 0), 3);
    CFrmWnd* player = open(path);
    const fs::path folder = platform::homeFolder() / "Ablage Gr\xC3\xBC\xC3\x9F" "e";
    fs::create_directories(folder);
    std::string name = ".trg";
    while (name.size() + 2 <= 255) name.insert(0, "\xC3\xBC");
    name.insert(0, std::string(255 - name.size(), 'E'));
    ASSERT_EQ(name.size(), 255u);
    const fs::path target = folder / name;
    std::ofstream(target) << "ein fr\xC3\xBCheres Ereignis";
    // A box that says the event was not saved is noted and closed.
    QString told;
    {
        uitest::SaveDialogUser user(QString::fromStdString(target.string()), true);
        player->OnCommand(CFrmWnd::ID_PLAYER_SAVE_EVENT);
        QApplication::processEvents();
        EXPECT_FALSE(user.asked.isEmpty()) << "the file of that name was replaced unasked";
        told = user.told;
    }
    EXPECT_TRUE(told.isEmpty()) << told.toStdString();
    EXPECT_EQ(eventtest::readBytes(target.string()), eventtest::readBytes(path));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    ASSERT_EQ(QApplication::activeModalWidget(), nullptr);
    player->DestroyWindow();
    QApplication::processEvents();
    UiSetUnattended(unattended);
}

// An event kept under folders of two-byte letters, its path past 260 bytes,
// opens by its whole name in the player, plays, and is saved as a copy byte
// for byte under a name as long beside it.
TEST_F(PlayerTest, AnEventUnderALongNameOfTwoByteLettersOpensAndSavesWhole) {
    uitest::Guard guard(60);
    const std::string stored = storeJpegEvent(kStationA, EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(8, 0, 0), 3);
    std::string deep;
    while (deep.size() < 200) deep += "\xC3\x9C";  // "Ü"
    const fs::path folder = platform::homeFolder() / "Vorf\xC3\xA4lle J\xC3\xBCrgen \xC3\x96z" / deep;
    fs::create_directories(folder);
    const fs::path event = folder / "Einbruch Gare \xE2\x80\x9ENord\xE2\x80\x9C \xE2\x80\x93 Caf\xC3\xA9.trg";
    fs::copy_file(stored, event);
    ASSERT_GT(event.string().size(), 260u);

    CFrmWnd* player = open(event.string());
    ASSERT_EQ(player->GetLastError(), 0);
    EXPECT_EQ(player->Retriever()->rtvGetSnapshotNumber(), 3u);
    player->OnCommand(CFrmWnd::ID_PLAYER_NEXT);
    EXPECT_EQ(player->Retriever()->rtvGetFrameIndex(), 1u);

    const fs::path copy = folder / "Kopie f\xC3\xBCr J\xC3\xBCrgen \xC3\x96z.trg";
    const bool unattended = UiUnattended();
    UiSetUnattended(false);
    QString told;
    {
        uitest::SaveDialogUser user(QString::fromStdString(copy.string()), true);
        player->OnCommand(CFrmWnd::ID_PLAYER_SAVE_EVENT);
        QApplication::processEvents();
        told = user.told;
    }
    EXPECT_TRUE(told.isEmpty()) << told.toStdString();
    EXPECT_EQ(eventtest::readBytes(copy.string()), eventtest::readBytes(stored));
    player->DestroyWindow();
    QApplication::processEvents();
    UiSetUnattended(unattended);
}

// One picture: nothing to play or step. All pictures in one second: no
// duration to divide by, the period is the shortest.
TEST_F(PlayerTest, ShortEventsNeitherPlayNorDivideByZero) {
    uitest::Guard guard;
    CFrmWnd* single = open(storeJpegEvent(kStationA, EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(8, 0, 0), 1));
    for (UINT id : {CFrmWnd::ID_PLAYER_PLAY_FORWARD, CFrmWnd::ID_PLAYER_PLAY_BACKWARD, CFrmWnd::ID_PLAYER_NEXT,
                    CFrmWnd::ID_PLAYER_PREVIOUS, CFrmWnd::ID_PLAYER_STOP, CFrmWnd::ID_PLAYER_PAUSE}) {
        EXPECT_FALSE(single->Button(id)->isEnabled()) << id;
    }
    EXPECT_FALSE(single->Slider()->isEnabled());
    single->DestroyWindow();
    CFrmWnd* instant = open(storeJpegEvent(kStationA, EVENT_TYPE_AUTOMATIC, 0, 0, 2, at(8, 0, 0), 3, false));
    EXPECT_EQ(instant->PeriodMs(), 1u);
    instant->DestroyWindow();
    tagEventHeader slow{};
    slow.ftStartTime = at(8, 0, 0);
    slow.ftEndTime = at(9, 0, 0);
    slow.dwSnapShotNum = 2;
    EXPECT_EQ(CFrmWnd::CalculateJpegTimeElapse(slow, 1), 1000u);  // below one a second counts as one
    QApplication::processEvents();
}

// Stream kinds depend on earlier frames: forward only, their own speeds.
namespace {

// A block-stream movie of `pictures` grey 16 x 16 pictures; its path.
std::string blockStreamMovie(int pictures) {
    tagEventHeader header = eventtest::key(EVENT_TYPE_MOVIE, 0, 0, 1);
    header.dwWidth = 16;
    header.dwHeight = 16;
    CEventFile file(1, &header, static_cast<char*>(nullptr), kStationA);
    std::vector<BYTE> packet = {1, 0, 16, 4 | 2, 1, 2, 2, 0, 0, 0, 4};
    std::uint64_t bits = 0;
    for (int b = 0; b < 4; ++b) bits = (bits << 10) | (0b01u << 8) | 90u;
    bits <<= 64 - 40;
    for (int i = 0; i < 5; ++i) packet.push_back(BYTE(bits >> (56 - 8 * i)));
    for (int i = 0; i < pictures; ++i) {
        tagEventSnapshot snap{};
        std::memcpy(snap.chMagic, "LUMA", 4);
        snap.dwSize = DWORD(packet.size());
        EXPECT_EQ(file.AddSnapShot(&snap, nullptr, packet.data(), 0), 1) << i;
    }
    char path[MAX_PATH] = {};
    file.evGetFileName(path, sizeof path);
    file.CloseEvent(1);
    return path;
}

}  // namespace

TEST_F(PlayerTest, StreamEventsPlayForwardOnlyAtTheirSpeeds) {
    uitest::Guard guard(60);
    EXPECT_EQ(CFrmWnd::CalculateTimeElapse(CFrmWnd::Kind::H263, 5), 50u);
    EXPECT_EQ(CFrmWnd::CalculateTimeElapse(CFrmWnd::Kind::H263, 10), 1u);
    EXPECT_EQ(CFrmWnd::CalculateTimeElapse(CFrmWnd::Kind::Zo10, 5), 500u);
    EXPECT_EQ(CFrmWnd::CalculateTimeElapse(CFrmWnd::Kind::Zo10, 10), 1u);
    CFrmWnd* player = open(blockStreamMovie(3));
    EXPECT_TRUE(player->IsStream());
    EXPECT_EQ(player->CompressionKind(), CFrmWnd::Kind::H263);
    EXPECT_EQ(player->PeriodMs(), 50u);
    EXPECT_FALSE(player->Button(CFrmWnd::ID_PLAYER_PLAY_BACKWARD)->isEnabled());
    EXPECT_FALSE(player->Button(CFrmWnd::ID_PLAYER_PREVIOUS)->isEnabled());
    player->OnPlayBwdButton();
    EXPECT_FALSE(player->IsPlaying());
    // Forwards at 50 ms a picture, to the end, where it stops and rewinds.
    uitest::PlayerWatch watch(player);
    const auto pressed = Clock::now();
    player->OnPlayFwdButton();
    ASSERT_TRUE(watch.PumpUntil([&] { return !player->IsPlaying(); }));
    EXPECT_EQ(watch.Indexes(), (std::vector<DWORD>{0, 1, 2, 0}));
    EXPECT_GE(watch.MsTo(2, pressed), atLeast(50, 2));
    EXPECT_TRUE(player->Button(CFrmWnd::ID_PLAYER_PLAY_FORWARD)->isEnabled());
    EXPECT_FALSE(player->Button(CFrmWnd::ID_PLAYER_PLAY_BACKWARD)->isEnabled());
    // Paused mid-way, only forward play is offered again.
    player->OnPlayFwdButton();
    ASSERT_TRUE(watch.PumpUntil([&] { return player->GetSnapshotIndex() == 1; }));
    player->OnPauseButton();
    EXPECT_TRUE(player->Button(CFrmWnd::ID_PLAYER_PLAY_FORWARD)->isEnabled());
    EXPECT_FALSE(player->Button(CFrmWnd::ID_PLAYER_PLAY_BACKWARD)->isEnabled());
    player->DestroyWindow();
    EXPECT_EQ(storedSpeed("Player\\Slider\\Speed\\H263", "MX"), 5u);
    QApplication::processEvents();
}

namespace {

// Where the player's picture shows the movie's bright square: the left side
// of its rows, in the movie's pixels (-1 when it shows none).
int squareShown(CFrmWnd* player) {
    const QImage shown = player->Picture()->grab().toImage();
    const int row = shown.height() * 65 / 144;
    for (int x = 0; x < shown.width(); ++x) {
        if (qGray(shown.pixel(x, row)) > 160) return x * 176 / shown.width();
    }
    return -1;
}

}  // namespace

// A recorded H.263 movie shows each frame's own picture: the first frame
// when the player opens, each next one as it is stepped to. (Picture k has
// its square's left side at x = 10 k.)
TEST_F(PlayerTest, AnH263MovieShowsEachFramesOwnPicture) {
    uitest::Guard guard(60);
    const std::string movie = replotest::h263Movie(6);
    CFrmWnd* player = open(movie);
    ASSERT_TRUE(player->IsStream());
    for (DWORD frame = 0; frame < 6; ++frame) {
        if (frame > 0) player->OnNextButton();
        QApplication::processEvents();
        ASSERT_EQ(player->GetSnapshotIndex(), frame);
        EXPECT_NEAR(squareShown(player), 10 * int(frame), 2) << "frame " << frame;
    }
    player->DestroyWindow();
    QApplication::processEvents();
}

// Played to its end, an H.263 movie rewinds to its first picture and shows
// it, and the steps from there show their own pictures again; so does Stop.
TEST_F(PlayerTest, AnH263MovieRewoundShowsItsFirstPictureAndStepsOnFromIt) {
    uitest::Guard guard(60);
    const std::string movie = replotest::h263Movie(4);
    CFrmWnd* player = open(movie);
    player->Slider()->setValue(10);
    uitest::PlayerWatch watch(player);
    // The square of picture k at x = 10 k; a black picture shows none (-1).
    const auto expectSquareAt = [&](int x, const char* when) {
        const int shown = squareShown(player);
        EXPECT_TRUE(shown >= 0 && std::abs(shown - x) <= 2) << when << ": the square at " << shown;
    };
    player->OnPlayFwdButton();
    ASSERT_TRUE(watch.PumpUntil([&] { return !player->IsPlaying(); }));
    ASSERT_EQ(player->GetSnapshotIndex(), 0u);
    expectSquareAt(0, "at the end of the play");
    player->OnNextButton();
    player->OnNextButton();
    expectSquareAt(20, "two steps on");
    player->OnStopButton();
    expectSquareAt(0, "stopped");
    player->OnNextButton();
    expectSquareAt(10, "a step after the stop");
    player->DestroyWindow();
    QApplication::processEvents();
}

namespace {

// The decoder server's machine setting: 0 decodes in the caller, 1 on the
// server's own thread, which hands the picture over a little later.
void setDecoderWorkMode(DWORD mode) {
    CKcReg reg("Quennel", "ZOH263DEC", nullptr, "", platform::HKEY_LOCAL_MACHINE);
    reg.SetDword(nullptr, "WorkMode", &mode);
}

// Stream events in either mode of the decoder server.
class StreamPlayerTest : public PlayerTest, public ::testing::WithParamInterface<DWORD> {
protected:
    void SetUp() override {
        PlayerTest::SetUp();
        setDecoderWorkMode(GetParam());
    }
    void TearDown() override {
        PlayerTest::TearDown();
        setDecoderWorkMode(0);
    }

    // The player's picture as painted now, once it shows what `shows` looks
    // for or a few seconds went by: the decoder's thread may still be at work.
    QImage paintedOnce(CFrmWnd* player, const std::function<bool(const QImage&)>& shows) {
        uitest::PlayerWatch watch(player);
        watch.PumpUntil([&] { return shows(player->Picture()->grab().toImage()); }, std::chrono::seconds(5));
        return player->Picture()->grab().toImage();
    }
    // The movie's square as the picture shows it (-1: none), once it is at
    // `x` or a few seconds went by.
    int squareOnceAt(CFrmWnd* player, int x) {
        paintedOnce(player, [&](const QImage&) { return squareNear(squareShown(player), x); });
        return squareShown(player);
    }
    static bool squareNear(int shown, int x) { return shown >= 0 && std::abs(shown - x) <= 2; }
};

}  // namespace

// A stream event shows its first picture as it opens, as a stills event
// does, not a black one until a step or a play: a standard H.263 movie its
// first picture (the square at x = 0), a block-stream movie its grey.
TEST_P(StreamPlayerTest, AStreamEventShowsItsFirstPictureAsItOpens) {
    uitest::Guard guard(60);
    CFrmWnd* movie = open(replotest::h263Movie(3, 1), 0, 0, "Gare „Nord“", "Tür Süd");
    ASSERT_TRUE(movie->IsStream());
    ASSERT_EQ(movie->GetSnapshotIndex(), 0u);
    const int first = squareOnceAt(movie, 0);
    EXPECT_TRUE(squareNear(first, 0)) << "the square at " << first;
    uitest::saveScreenshot(movie, GetParam() == 0 ? "stream_opened" : "stream_opened_threaded");
    movie->OnProperties();
    ASSERT_NE(movie->Properties(), nullptr);
    EXPECT_EQ(movie->Properties()->ControlText(1121).toStdString(), "Gare „Nord“");
    movie->DestroyWindow();

    CFrmWnd* blocks = open(blockStreamMovie(3));
    ASSERT_TRUE(blocks->IsStream());
    const auto grey = [](const QImage& shown) { return qGray(shown.pixel(shown.width() / 2, shown.height() / 2)) > 40; };
    const QImage shown = paintedOnce(blocks, grey);
    EXPECT_TRUE(grey(shown)) << "the middle of the picture: " << qGray(shown.pixel(shown.width() / 2, shown.height() / 2));
    blocks->DestroyWindow();
    QApplication::processEvents();
}

// Each step of a standard H.263 movie shows its own picture, the last one
// too, in either mode of the decoder; played to its end, the movie shows its
// first picture again. (Picture k has its square's left side at x = 10 k.)
TEST_P(StreamPlayerTest, EachStepOfAnH263MovieShowsItsOwnPictureToTheLast) {
    uitest::Guard guard(60);
    constexpr int kPictures = 5;
    CFrmWnd* player = open(replotest::h263Movie(kPictures, 2));
    for (int frame = 0; frame < kPictures; ++frame) {
        if (frame > 0) player->OnNextButton();
        ASSERT_EQ(player->GetSnapshotIndex(), DWORD(frame));
        const int shown = squareOnceAt(player, 10 * frame);
        EXPECT_TRUE(squareNear(shown, 10 * frame)) << "frame " << frame << ": the square at " << shown;
    }
    player->OnNextButton();  // at the last: it stays
    EXPECT_EQ(player->GetSnapshotIndex(), DWORD(kPictures - 1));
    const int last = squareOnceAt(player, 10 * (kPictures - 1));
    EXPECT_TRUE(squareNear(last, 10 * (kPictures - 1))) << "the last: the square at " << last;
    uitest::PlayerWatch watch(player);
    player->OnPlayFwdButton();
    ASSERT_TRUE(watch.PumpUntil([&] { return !player->IsPlaying(); }));
    ASSERT_EQ(player->GetSnapshotIndex(), 0u);
    const int rewound = squareOnceAt(player, 0);
    EXPECT_TRUE(squareNear(rewound, 0)) << "rewound: the square at " << rewound;
    player->DestroyWindow();
    QApplication::processEvents();
}

INSTANTIATE_TEST_SUITE_P(DecoderModes, StreamPlayerTest, ::testing::Values(DWORD(0), DWORD(1)),
                         [](const ::testing::TestParamInfo<DWORD>& info) {
                             return info.param == 0 ? std::string("InTheCaller") : std::string("OnItsThread");
                         });

// The next frame cannot be read while playing: the player pauses, ready to
// play again, rather than playing on without a timer. While the user reads
// the message the timer ticks on, and no tick asks again.
TEST_F(PlayerTest, APlayThatLosesItsNextFrameIsPaused) {
    uitest::Guard guard(60);
    const std::string path = storeJpegEvent(kStationA, EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(8, 0, 0), 4);
    CFrmWnd* player = open(path);
    // The third picture's header goes bad on the disk.
    {
        CFrmRtvZO probe(path.c_str());
        ASSERT_EQ(probe.rtvOpenEvent(), 1);
        probe.rtvGetFirstFrame();
        std::uint64_t offset = sizeof(tagEventHeader);
        for (int i = 0; i < 2; ++i) {
            offset += sizeof(tagEventSnapshot) + probe.rtvGetFrameInfo()->dwSize;
            probe.rtvGetNextFrame();
        }
        std::vector<BYTE> bytes = eventtest::readBytes(path);
        bytes[offset + 28] ^= 0xFF;  // its checksum
        eventtest::writeBytes(path, bytes);
    }
    player->Slider()->setValue(10);
    const UINT period = player->PeriodMs();
    ASSERT_LT(period, 40u);
    // The message stays up for ten periods before it is answered.
    int boxes = 0;
    uitest::whenModal([&boxes, period](QWidget* box) {
        ++boxes;
        QTimer::singleShot(int(10 * period), box, [box] {
            if (auto* ok = UiControl<QPushButton>(box, IDOK)) ok->click();
        });
    });
    uitest::PlayerWatch watch(player);
    player->OnPlayFwdButton();
    ASSERT_TRUE(watch.PumpUntil([&] { return !player->IsPlaying(); }));
    EXPECT_EQ(watch.Indexes(), (std::vector<DWORD>{0, 1}));
    EXPECT_TRUE(player->Button(CFrmWnd::ID_PLAYER_PLAY_FORWARD)->isEnabled());
    EXPECT_EQ(boxes, 1);  // the read failure was shown, once
    // Paused: no tick comes any more.
    watch.Pump(std::chrono::milliseconds(10 * period));
    EXPECT_EQ(watch.Indexes(), (std::vector<DWORD>{0, 1}));
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    player->DestroyWindow();
    QApplication::processEvents();
}

// The window opens at the frame's size: the picture shows at its own size,
// the tool bar wraps into rows within the frame's width. Made larger, the
// picture keeps its proportions, in the middle of a black ground; a double
// click brings the natural size back.
TEST_F(PlayerTest, TheWindowFitsTheFrameAndThePictureKeepsItsShape) {
    uitest::Guard guard;
    const std::string path = storeJpegEvent(kStationA, EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(8, 0, 0), 3, true, 0, 176, 144);
    CFrmWnd* player = open(path);
    QApplication::processEvents();
    EXPECT_EQ(player->Picture()->width(), 176);
    EXPECT_EQ(player->Picture()->height(), 144);
    EXPECT_EQ(player->width(), 176);
    EXPECT_GT(player->ToolbarRows(), 1);
    QWidget* bar = UiControl<QWidget>(player, CFrmWnd::kToolbarId);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->geometry().bottom(), player->height() - 1);
    for (QToolButton* button : bar->findChildren<QToolButton*>()) {
        if (!button->isVisible()) continue;
        EXPECT_LE(button->mapTo(player, QPoint(button->width(), 0)).x(), player->width()) << "a button past the edge";
    }
    EXPECT_LE(player->Slider()->geometry().bottom(), bar->geometry().top());
    uitest::saveScreenshot(player, "player_qcif");

    // The picture's colour at its middle; black beside it.
    const auto colourAt = [player](QPoint at) { return player->grab().toImage().pixel(at); };
    const QRgb colour = colourAt(QPoint(88, 72));
    EXPECT_NE(colour, qRgb(0, 0, 0));
    struct Case {
        QSize window;
        const char* what;
    };
    for (const Case& c : {Case{{560, 244}, "wider"}, Case{{176, 500}, "taller"}, Case{{720, 760}, "larger"}}) {
        SCOPED_TRACE(c.what);
        player->resize(c.window);
        QApplication::processEvents();
        const QRect picture(player->Picture()->mapTo(player, QPoint(0, 0)), player->Picture()->size());
        const int ground = bar->geometry().top() - player->Slider()->height();
        // Proportions of 176 x 144, within a pixel, as large as the ground allows.
        EXPECT_NEAR(double(picture.width()) / picture.height(), 176.0 / 144.0, 176.0 / 144.0 / picture.height());
        EXPECT_TRUE(picture.width() == player->width() || picture.height() == ground) << picture.width() << "x" << picture.height();
        EXPECT_LE(std::abs(picture.left() - (player->width() - picture.right() - 1)), 1);
        EXPECT_LE(std::abs(picture.top() - (ground - picture.bottom() - 1)), 1);
        EXPECT_EQ(colourAt(picture.center()), colour);
        if (picture.left() > 0) {
            EXPECT_EQ(colourAt(QPoint(picture.left() / 2, picture.center().y())), qRgb(0, 0, 0));
        }
        if (picture.top() > 0) {
            EXPECT_EQ(colourAt(QPoint(picture.center().x(), picture.top() / 2)), qRgb(0, 0, 0));
        }
    }
    uitest::saveScreenshot(player, "player_qcif_larger");
    QTest::mouseDClick(player, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    QApplication::processEvents();
    EXPECT_EQ(player->width(), 176);
    EXPECT_EQ(player->Picture()->width(), 176);
    EXPECT_EQ(player->Picture()->height(), 144);
    player->DestroyWindow();
    QApplication::processEvents();
}

TEST_F(PlayerTest, ADamagedEventIsRefusedWithAMessage) {
    uitest::Guard guard;
    const std::string path = storeJpegEvent(kStationA, EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(8, 0, 0), 2);
    std::vector<BYTE> bytes = eventtest::readBytes(path);
    bytes[82] ^= 0xFF;  // the header's checksum
    eventtest::writeBytes(path, bytes);
    int boxes = 0;
    uitest::whenModal([&boxes](QWidget* box) {
        ++boxes;
        if (auto* ok = UiControl<QPushButton>(box, IDOK)) ok->click();
    });
    auto* player = new CFrmWnd(new CFrmRtvZO(path.c_str()), 0, 0, 0, "", "", nullptr, &players);
    EXPECT_EQ(player->GetLastError(), 1);
    delete player;
    EXPECT_TRUE(players.empty());
    EXPECT_EQ(boxes, 1);
}

}  // namespace

// A player placed where the last one stood opens on the screen even when
// that place lies off it.
TEST_F(PlayerTest, APlayerPlacedOffTheScreenOpensOnIt) {
    uitest::Guard guard;
    const std::string path = storeJpegEvent(kStationA, EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(7, 8, 9), 2, true, 2);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    for (const QPoint stored : {QPoint(area.right() + 400, area.bottom() + 300), QPoint(-700, -50)}) {
        auto* player = new CFrmWnd(new CFrmRtvZO(path.c_str()), 0, 0, 0, "Café", "Rössli", nullptr, &players);
        ASSERT_EQ(player->GetLastError(), 0);
        player->Create();
        player->SetFrameWindow(stored.x(), stored.y());
        const QRect placed = player->frameGeometry();
        EXPECT_TRUE(area.contains(placed)) << placed.x() << "," << placed.y();
        player->DestroyWindow();
    }
}

// The player's help asks the main window for the help at the player's topic.
TEST_F(PlayerTest, HelpAsksTheMainWindowForThePlayersTopic) {
    uitest::Guard guard;
    const std::string path = storeJpegEvent(kStationA, EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(7, 8, 9), 2, true, 2);
    Notified main;
    CFrmWnd::SetHelpWindow(main.hwnd());
    CFrmWnd* player = open(path);
    player->OnCommand(CFrmWnd::ID_PLAYER_HELP);
    ASSERT_TRUE(uitest::pumpUntil([&] { return !main.heard.empty(); }));
    EXPECT_EQ(main.heard.back(), (std::pair<UINT, WPARAM>{WM_PLAYER_HELP, kHelpTopicPlayer}));
    CFrmWnd::SetHelpWindow(0);
    player->DestroyWindow();
}

// Escape closes the player as its close box does: the explorer is told, so
// the event opens again when asked, and the play going on ends with the
// window, not playing on unseen.
TEST_F(PlayerTest, EscapeClosesThePlayerAndTellsTheExplorer) {
    uitest::Guard guard(60);
    const std::string path = storeJpegEvent(kStationA, EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(7, 8, 9), 4);
    Notified explorer;
    CFrmWnd* player = open(path, 77, explorer.hwnd(), "Gare „Nord“", "Tür Süd");
    player->OnPlayFwdButton();
    QPointer<CFrmWnd> watched(player);
    QTest::keyClick(player, Qt::Key_Escape);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(players.empty());
    EXPECT_TRUE(watched.isNull()) << "the player was only hidden";
    ASSERT_FALSE(explorer.heard.empty());
    EXPECT_EQ(explorer.heard.back(), (std::pair<UINT, WPARAM>{WM_PLAYER_CLOSED, 77}));
}
