// The event explorer window on its own thread, with the real stations
// directory and event folders: the tree by station, adapter and camera, its
// tabs, a camera chosen before the window exists, received lists, the
// commands, and closing while a build runs.

#include "tavicore/ui/debrief_interface.h"
#include "tavicore/ui/event_exp.h"

#include "tavicore/db_lumo.h"
#include "tavicore/explorer_export.h"
#include "tavicore/testing/explorer_test_support.h"
#include "tavicore/ui/event_filter.h"
#include "tavicore/ui/exp_dialogs.h"
#include "tavicore/ui/exp_status_bar.h"
#include "tavicore/ui/frm_wnd.h"
#include "tavicore/ui/properties_wnd.h"
#include "tavicore/ui/testing/ui_test_support.h"

#include "common/kc_reg.h"
#include "tavicore/product_key.h"

#include <QGuiApplication>
#include <QScreen>
#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QDateEdit>
#include <QLabel>
#include <QScreen>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimeEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTabBar>
#include <QTreeView>

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

using namespace explorertest;
namespace fs = std::filesystem;

namespace {

template <typename F>
bool pumpUntil(F done, std::chrono::milliseconds guard = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + guard;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Answers a message box with the button of that result.
void answer(QWidget* box, int id) {
    if (auto* button = UiControl<QPushButton>(box, id)) button->click();
}

// A window of the test that takes what the explorer posts to the main program.
class MainWindowStandIn : public platform::MessageWindow {
public:
    MainWindowStandIn() { create(); }
    std::vector<ExpListHead> lists;
    std::vector<ExpEventAsk> events;
    std::vector<WPARAM> helps;  // the topic each help asked for

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override {
        if (msg == kMsgExpAskEventList) {
            if (auto head = platform::TakePostedData<ExpListHead>(lParam)) lists.push_back(*head);
        } else if (msg == kMsgExpAskEvent) {
            if (auto ask = platform::TakePostedData<ExpEventAsk>(lParam)) events.push_back(*ask);
        } else if (msg == WM_PLAYER_HELP) {
            helps.push_back(wParam);
        }
        return 0;
    }
};

class EventExplorerTest : public ::testing::Test {
protected:
    void SetUp() override {
        uitest::installLanguage();
        directory = std::make_unique<Directory>();
        addStation(directory->get(), kStationA, "North gate", {{"Front", {"Door", "Yard"}}});
        addStation(directory->get(), kStationB, "South", {{"Only", {"Lobby"}}});
    }
    void TearDown() override {
        debrief.reset();
        // The windows it closed (players, properties) go with the test: a
        // deletion still waiting at the program's end would be a leak.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        directory.reset();
    }

    // Starts the explorer as the program does and waits for its first tree.
    CEventExp* start(const char* connected = kStationA, DWORD selectKind = 0, WORD camera = 0) {
        debrief = std::make_unique<CDebriefInterface>("Velmoor", &db, nullptr, connected, connected != nullptr ? 1 : 0,
                                                      0, 1);
        EXPECT_TRUE(debrief->MxCreate());
        // Right after the start, before the window exists.
        if (selectKind != 0) debrief->SelectCamera(selectKind, kStationA, 0, camera);
        debrief->SetMainFrmHwnd(mainWindow.hwnd());
        debrief->SetStationIsConnected(connected != nullptr ? 1 : 0, connected);
        EXPECT_TRUE(pumpUntil([&] { return debrief->Explorer() != nullptr && debrief->Explorer()->TreeBuilt(); }));
        return debrief->Explorer();
    }

    // Plays the one event of camera `camera` of station A's first adapter.
    CFrmWnd* playOnlyEvent(CEventExp* explorer, WORD camera) {
        CExplorerTreeModel& model = explorer->Model();
        const auto item = model.FindCamera(kStationA, 0, camera);
        EXPECT_EQ(model.ChildrenOf(item).size(), 1u);
        if (model.ChildrenOf(item).size() != 1) return nullptr;
        explorer->SelectNode(model.ChildrenOf(item)[0]);
        explorer->OnCommand(CEventExp::kCmdOpen);
        return explorer->PlayerOf(model.ChildrenOf(item)[0]);
    }

    std::vector<std::string> eventLabels(CEventExp* explorer, WORD camera) {
        std::vector<std::string> labels;
        CExplorerTreeModel& model = explorer->Model();
        for (auto id : model.ChildrenOf(model.FindCamera(kStationA, 0, camera))) labels.push_back(model.TextOf(id));
        return labels;
    }

    CDBLumoRemote db;
    MainWindowStandIn mainWindow;
    std::unique_ptr<Directory> directory;
    std::unique_ptr<CDebriefInterface> debrief;
};

TEST_F(EventExplorerTest, ShowsEveryStationsEventsByKindAndFollowsItsTabs) {
    uitest::Guard guard(120);
    storeEvent(kStationA, EVENT_TYPE_AUTOMATIC, 0, 1, 1, at(7, 8, 9));
    storeEvent(kStationA, EVENT_TYPE_AUTOMATIC, 0, 1, 2, at(9, 0, 0));
    storeEvent(kStationB, EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(8, 0, 0));
    storeEvent(kStationA, EVENT_TYPE_MOVIE, 0, 0, 1, at(6, 0, 0));
    // The camera asked for before the window exists is selected after the first build.
    CEventExp* explorer = start(kStationA, 1, 1);
    ASSERT_NE(explorer, nullptr);
    explorer->showMinimized();
    EXPECT_TRUE(debrief->MxCreate());  // running: the same window comes to the front
    EXPECT_EQ(debrief->Explorer(), explorer);
    EXPECT_FALSE(explorer->isMinimized()) << "the minimised explorer stayed in the task bar";
    CExplorerTreeModel& model = explorer->Model();
    EXPECT_EQ(explorer->CurrentKind(), 1u);
    ASSERT_EQ(model.ChildrenOf(0).size(), 2u);
    EXPECT_EQ(model.EventCount(), 3u);
    EXPECT_EQ(eventLabels(explorer, 1), (std::vector<std::string>{"09:00:00 05/03/2024 - 09:00:02 05/03/2024",
                                                                  "07:08:09 05/03/2024 - 07:08:11 05/03/2024"}));
    const auto yard = model.FindCamera(kStationA, 0, 1);
    EXPECT_EQ(explorer->SelectedNode(), yard);
    // The connected station is bold with the telephone image.
    const QModelIndex stationA = model.IndexOf(model.FindCamera(kStationA, 0, 0)).parent().parent();
    EXPECT_TRUE(stationA.data(CExplorerTreeModel::kBoldRole).toBool());
    EXPECT_EQ(stationA.data(CExplorerTreeModel::kImageRole).toInt(), EXP_IMAGE_PHONE);
    EXPECT_NE(explorer->windowTitle().indexOf("Debriefing - Alarms"), -1);
    uitest::saveScreenshot(explorer, "event_explorer");

    // The movie tab: the movie, and two quad items after each adapter's cameras.
    explorer->Tabs()->setCurrentIndex(4);
    ASSERT_TRUE(pumpUntil([&] { return explorer->CurrentKind() == kExpMovieKinds && !explorer->BuildRunning() &&
                                       model.EventCount() == 1; }));
    const auto front = model.ParentOf(model.FindCamera(kStationA, 0, 0));
    ASSERT_EQ(model.ChildrenOf(front).size(), 4u);
    EXPECT_EQ(model.Node(model.ChildrenOf(front)[2])->type, EXP_NODE_QUAD);
    EXPECT_EQ(model.TextOf(model.ChildrenOf(front)[3]), "Quad 2");
    // The kind is kept for the next opening.
    tagDebriefSettings settings{};
    db.GetDebriefProfiles(&settings, 0);
    EXPECT_EQ(settings.values[10], kExpMovieKinds);

    // Closing the window ends the explorer's thread; a new start builds anew.
    explorer->close();
    ASSERT_TRUE(pumpUntil([&] { return debrief->Explorer() == nullptr && !debrief->IsRunning(); }));
    ASSERT_TRUE(debrief->DoModless());
    ASSERT_TRUE(pumpUntil([&] { return debrief->Explorer() != nullptr && debrief->Explorer()->TreeBuilt(); }));
    EXPECT_EQ(debrief->Explorer()->CurrentKind(), kExpMovieKinds);
}

// A list the station sent shows its events as remote ones on the camera,
// which is selected; a list or event block with no window to take it goes
// with the message.
TEST_F(EventExplorerTest, ReceivedListShowsItsRemoteEventsAndBlocksWithoutAWindowAreFreed) {
    uitest::Guard guard(120);
    CDebriefInterface idle("Velmoor", &db, nullptr, kStationA, 1, 0, 1);
    idle.PostMessageToDebrief(kMsgExpReceivedList, 0, std::make_unique<platform::PostedBlock<ExpListHead>>(
                                                           std::make_unique<ExpListHead>()));
    storeEvent(kStationA, EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(8, 0, 0));
    CEventExp* explorer = start();
    tagEventDirListCamera sent{};
    sent.dwType = 1;
    sent.wCamera = 0;
    std::snprintf(sent.szStation, sizeof sent.szStation, "%s", kStationA);
    tagEventHeader remote = eventtest::key(1, 0, 0, 9);
    std::memcpy(remote.chMagic, "VHED", 4);
    remote.ftStartTime = at(10, 0, 0);
    DWORD sum = 0;
    for (std::size_t i = 0; i < 82; ++i) sum += reinterpret_cast<const BYTE*>(&remote)[i];
    remote.dwChkSum = sum;
    CEventFile::evAddToTail(&sent.remoteList, new tagEventHeaderNode{remote, nullptr, nullptr});
    ASSERT_EQ(CEventFile::evSaveRemoteListToFile(&sent), 1);
    CEventFile::evFree(&sent.remoteList);
    auto head = std::make_unique<ExpListHead>();
    CEventFile::evListRecordToBytes(&sent, head->data());
    debrief->PostMessageToDebrief(kMsgExpReceivedList, 0,
                                  std::make_unique<platform::PostedBlock<ExpListHead>>(std::move(head)));
    CExplorerTreeModel& model = explorer->Model();
    const auto door = model.FindCamera(kStationA, 0, 0);
    ASSERT_TRUE(pumpUntil([&] { return model.ChildrenOf(door).size() == 2; }));
    const auto first = model.ChildrenOf(door)[0];
    EXPECT_TRUE(ExpIsRemoteEvent(model.Node(first)->header));
    EXPECT_TRUE(model.IndexOf(first).data(CExplorerTreeModel::kBoldRole).toBool());
    EXPECT_EQ(explorer->SelectedNode(), door);

    // A remote event is asked of the connected station, not played; moving it
    // is never offered; deleting it asks nothing and stores nothing.
    explorer->SelectNode(first);
    EXPECT_FALSE(explorer->CommandEnabled(CEventExp::kCmdMove));
    EXPECT_FALSE(explorer->CommandEnabled(CEventExp::kCmdExport));
    explorer->OnCommand(CEventExp::kCmdOpen);
    ASSERT_TRUE(pumpUntil([&] { return mainWindow.events.size() == 1; }));
    EXPECT_EQ(mainWindow.events[0].station, kStationA);
    EXPECT_EQ(+mainWindow.events[0].header.dwEventNumber, 9u);
    EXPECT_TRUE(explorer->Players().empty());
    explorer->OnCommand(CEventExp::kCmdDelete);
    EXPECT_EQ(model.ChildrenOf(door).size(), 1u);
    // Asking for a camera's list posts the camera's list head.
    explorer->SelectNode(door);
    explorer->OnCommand(CEventExp::kCmdAskRemote);
    ASSERT_TRUE(pumpUntil([&] { return mainWindow.lists.size() == 1; }));
    tagEventDirListCamera asked{};
    CEventFile::evListRecordFromBytes(mainWindow.lists[0].data(), &asked);
    EXPECT_EQ(std::string(asked.szStation), kStationA);
    EXPECT_EQ(+asked.dwType, 1u);
    // Without a connection nothing is asked.
    debrief->SetStationIsConnected(0, nullptr);
    explorer->OnCommand(CEventExp::kCmdAskRemote);
    QApplication::processEvents();
    EXPECT_EQ(mainWindow.lists.size(), 1u);
}

TEST_F(EventExplorerTest, StoredEventsPlayDeleteAndReportTheMissingExporter) {
    uitest::Guard guard(120);
    const std::string kept = storeJpegEvent(kStationA, EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(8, 0, 0), 3);
    const std::string gone = storeJpegEvent(kStationA, EVENT_TYPE_AUTOMATIC, 0, 0, 2, at(9, 0, 0), 2);
    CEventExp* explorer = start();
    CExplorerTreeModel& model = explorer->Model();
    const auto door = model.FindCamera(kStationA, 0, 0);
    ASSERT_EQ(model.ChildrenOf(door).size(), 2u);
    const auto newest = model.ChildrenOf(door)[0];
    const auto older = model.ChildrenOf(door)[1];

    // Double click plays the event; a second opening brings the same player.
    explorer->SelectNode(older);
    explorer->OnCommand(CEventExp::kCmdOpen);
    ASSERT_EQ(explorer->Players().size(), 1u);
    CFrmWnd* player = explorer->PlayerOf(older);
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->Retriever()->rtvGetSnapshotNumber(), 3u);
    explorer->OnCommand(CEventExp::kCmdOpen);
    EXPECT_EQ(explorer->Players().size(), 1u);
    EXPECT_TRUE(explorer->CommandEnabled(CEventExp::kCmdClosePlayer));
    // The properties of a stored event come from its file.
    explorer->OnCommand(CEventExp::kCmdProperties);
    ASSERT_NE(explorer->Properties(), nullptr);
    EXPECT_EQ(explorer->Properties()->ControlText(1128), "3");
    EXPECT_EQ(explorer->Properties()->ControlText(1126), "32");
    uitest::saveScreenshot(explorer->Properties(), "explorer_properties");

    // Deleting asks first (a "no" keeps it), closes its player, erases the file.
    explorer->SelectNode(older);
    uitest::whenModal([](QWidget* box) { answer(box, IDNO); });
    explorer->OnCommand(CEventExp::kCmdDelete);
    EXPECT_TRUE(fs::exists(kept));
    uitest::whenModal([](QWidget* box) { answer(box, IDYES); });
    explorer->OnCommand(CEventExp::kCmdDelete);
    EXPECT_FALSE(fs::exists(kept));
    EXPECT_TRUE(explorer->Players().empty());
    ASSERT_EQ(model.ChildrenOf(door).size(), 1u);
    EXPECT_EQ(explorer->SelectedNode(), newest);  // the item above it

    // The export finds the event and reports the exporter missing.
    ExpSetExporterPath((platform::homeFolder() / "bin" / "reelmak").string());
    std::string reported;
    uitest::whenModal([&reported](QWidget* box) {
        if (auto* label = box->findChild<QLabel*>("qt_msgbox_label")) reported = label->text().toStdString();
        answer(box, IDOK);
    });
    explorer->OnCommand(CEventExp::kCmdExport);
    ASSERT_TRUE(pumpUntil([&] { return !reported.empty(); }));
    EXPECT_NE(reported.find("reelmak"), std::string::npos) << reported;
    EXPECT_NE(reported.find("missing"), std::string::npos) << reported;
    EXPECT_TRUE(fs::exists(gone));
    ExpSetExporterPath({});
}

// A recording of the split view is filed under the position after the
// cameras that its quad item stands for: that item lists it, plays it and
// deletes it, never the camera's event of the same number.
TEST_F(EventExplorerTest, AQuadItemPlaysAndDeletesItsOwnRecording) {
    uitest::Guard guard(120);
    const std::string yard = storeJpegEvent(kStationA, EVENT_TYPE_MOVIE, 0, 1, 1, at(8, 0, 0), 2);
    const std::string quad = storeJpegEvent(kStationA, EVENT_TYPE_MOVIE, 0, 2, 1, at(9, 0, 0), 3);
    CEventExp* explorer = start();
    CExplorerTreeModel& model = explorer->Model();
    explorer->Tabs()->setCurrentIndex(4);
    ASSERT_TRUE(pumpUntil([&] { return explorer->CurrentKind() == kExpMovieKinds && !explorer->BuildRunning() &&
                                       model.EventCount() == 2; }));
    const auto front = model.ParentOf(model.FindCamera(kStationA, 0, 0));
    ASSERT_EQ(model.ChildrenOf(front).size(), 4u);
    const auto quadItem = model.ChildrenOf(front)[2];
    EXPECT_EQ(model.TextOf(quadItem), "Quad 1");
    ASSERT_EQ(model.ChildrenOf(quadItem).size(), 1u);
    const auto recording = model.ChildrenOf(quadItem)[0];

    explorer->SelectNode(recording);
    explorer->OnCommand(CEventExp::kCmdOpen);
    CFrmWnd* player = explorer->PlayerOf(recording);
    ASSERT_NE(player, nullptr) << "the quad's recording did not open";
    EXPECT_EQ(player->Retriever()->rtvGetSnapshotNumber(), 3u) << "another recording than the quad's opened";

    uitest::whenModal([](QWidget* box) { answer(box, IDYES); });
    explorer->OnCommand(CEventExp::kCmdDelete);
    EXPECT_FALSE(fs::exists(quad));
    EXPECT_TRUE(fs::exists(yard)) << "deleting the quad's recording erased the camera's";
}

// An event filed for a camera while one of its events plays: the new event
// shows and the player plays on, still tied to its event's item.
TEST_F(EventExplorerTest, AnEventFiledForACameraKeepsItsOpenPlayer) {
    uitest::Guard guard(120);
    storeJpegEvent(kStationA, EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(8, 0, 0), 3);
    CEventExp* explorer = start();
    CExplorerTreeModel& model = explorer->Model();
    const auto door = model.FindCamera(kStationA, 0, 0);
    CFrmWnd* player = playOnlyEvent(explorer, 0);
    ASSERT_NE(player, nullptr);
    QPointer<CFrmWnd> watched(player);

    const std::string filed = storeJpegEvent(kStationA, EVENT_TYPE_AUTOMATIC, 0, 0, 2, at(9, 0, 0), 2);
    auto event = std::make_unique<ExpReceivedEvent>();
    event->station = kStationA;
    event->header = eventtest::headerOf(filed);
    debrief->PostMessageToDebrief(kMsgExpReceivedEvent, 0,
                                  std::make_unique<platform::PostedBlock<ExpReceivedEvent>>(std::move(event)));
    ASSERT_TRUE(pumpUntil([&] { return model.ChildrenOf(door).size() == 2; }));
    QApplication::processEvents();
    ASSERT_FALSE(watched.isNull());
    const auto older = model.ChildrenOf(door)[1];
    EXPECT_EQ(explorer->PlayerOf(older), player);
    EXPECT_EQ(CExplorerTreeModel::NodeId(player->GetHTREEITEM()), older);
    EXPECT_EQ(explorer->Players().size(), 1u);
    // Closing it frees its item.
    player->DestroyWindow();
    EXPECT_EQ(explorer->PlayerOf(older), nullptr);
}

// Moving an alarm (its right-click menu's command, or a drop on the lapse
// alarms' tab) files it among the lapse alarms, where the explorer then shows
// it, and takes it from the alarms; a "no" moves nothing.
TEST_F(EventExplorerTest, MovedAlarmsAreShownAmongTheLapseAlarms) {
    uitest::Guard guard(120);
    const std::string first = storeJpegEvent(kStationA, EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(8, 0, 0), 3);
    const std::string second = storeJpegEvent(kStationA, EVENT_TYPE_AUTOMATIC, 0, 1, 1, at(9, 0, 0), 2);
    CEventExp* explorer = start();
    CExplorerTreeModel& model = explorer->Model();
    const auto door = model.FindCamera(kStationA, 0, 0);
    ASSERT_EQ(model.ChildrenOf(door).size(), 1u);
    const auto alarm = model.ChildrenOf(door)[0];
    explorer->SelectNode(alarm);
    // The event's menu offers the move and the properties.
    std::unique_ptr<QMenu> menu(explorer->ContextMenuFor(alarm));
    ASSERT_NE(menu, nullptr);
    QAction* move = menu->findChild<QAction*>(UiControlName(int(CEventExp::kCmdMove)));
    ASSERT_NE(move, nullptr);
    ASSERT_TRUE(move->isEnabled());
    EXPECT_TRUE(menu->findChild<QAction*>(UiControlName(int(CEventExp::kCmdItemProperties)))->isEnabled());
    uitest::whenModal([](QWidget* box) { answer(box, IDNO); });
    move->trigger();
    EXPECT_TRUE(fs::exists(first));
    EXPECT_EQ(explorer->CurrentKind(), 1u);

    uitest::whenModal([](QWidget* box) { answer(box, IDYES); });
    move->trigger();
    ASSERT_TRUE(pumpUntil([&] { return explorer->CurrentKind() == 64u && !explorer->BuildRunning(); }));
    EXPECT_EQ(explorer->Tabs()->currentIndex(), 2);
    EXPECT_FALSE(fs::exists(first));
    const auto lapseDoor = model.FindCamera(kStationA, 0, 0);
    ASSERT_EQ(model.ChildrenOf(lapseDoor).size(), 1u);
    EXPECT_EQ(model.TextOf(model.ChildrenOf(lapseDoor)[0]), "08:00:00 05/03/2024 - 08:00:02 05/03/2024");
    EXPECT_EQ(explorer->SelectedNode(), 0);
    // It plays from its new place, all its frames; it moves no further.
    explorer->SelectNode(model.ChildrenOf(lapseDoor)[0]);
    menu.reset(explorer->ContextMenuFor(model.ChildrenOf(lapseDoor)[0]));
    EXPECT_FALSE(menu->findChild<QAction*>(UiControlName(int(CEventExp::kCmdMove)))->isEnabled());
    explorer->OnCommand(CEventExp::kCmdOpen);
    ASSERT_NE(explorer->PlayerOf(model.ChildrenOf(lapseDoor)[0]), nullptr);
    EXPECT_EQ(explorer->PlayerOf(model.ChildrenOf(lapseDoor)[0])->Retriever()->rtvGetSnapshotNumber(), 3u);

    // On the alarms' tab a drop on the lapse tab moves the event too.
    explorer->Tabs()->setCurrentIndex(0);
    ASSERT_TRUE(pumpUntil([&] { return explorer->CurrentKind() == 1u && !explorer->BuildRunning(); }));
    EXPECT_TRUE(model.ChildrenOf(model.FindCamera(kStationA, 0, 0)).empty());
    const auto yardEvent = model.ChildrenOf(model.FindCamera(kStationA, 0, 1))[0];
    explorer->BeginDrag(yardEvent);
    uitest::whenModal([](QWidget* box) { answer(box, IDYES); });
    const QRect lapseTab = explorer->Tabs()->tabRect(2);
    explorer->EndDrag(explorer->Tabs()->mapToGlobal(lapseTab.center()));
    ASSERT_TRUE(pumpUntil([&] { return explorer->CurrentKind() == 64u && !explorer->BuildRunning(); }));
    EXPECT_FALSE(fs::exists(second));
    EXPECT_EQ(model.ChildrenOf(model.FindCamera(kStationA, 0, 1)).size(), 1u);
    EXPECT_EQ(model.EventCount(), 2u);
}

// The filter menu tells what the stored switch says: a dialog cancelled, or a
// range refused, from "show all" leaves "show all" checked; a range taken
// checks the date filter; a reset turns it off and shows every event again.
TEST_F(EventExplorerTest, TheFilterMenuFollowsTheStoredSwitch) {
    uitest::Guard guard(120);
    SetEventFilterType(0);
    storeJpegEvent(kStationA, EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(8, 0, 0), 2);
    CEventExp* explorer = start();
    QAction* showAll = explorer->findChild<QAction*>(UiControlName(int(CEventExp::kCmdShowAll)));
    QAction* filter = explorer->findChild<QAction*>(UiControlName(int(CEventExp::kCmdDateFilter)));
    ASSERT_NE(showAll, nullptr);
    ASSERT_NE(filter, nullptr);
    EXPECT_TRUE(showAll->isChecked());
    EXPECT_FALSE(filter->isChecked());
    auto pressInDialog = [](int button) {
        uitest::whenModal([button](QWidget* box) {
            if (auto* d = dynamic_cast<CEventFilter*>(box)) UiControl<QPushButton>(d, button)->click();
        });
    };
    pressInDialog(CEventFilter::kCancel);
    explorer->OnCommand(CEventExp::kCmdDateFilter);
    EXPECT_EQ(EventFilterType(), 0u);
    EXPECT_TRUE(showAll->isChecked());
    EXPECT_FALSE(filter->isChecked());

    uitest::whenModal([](QWidget* box) {
        auto* d = dynamic_cast<CEventFilter*>(box);
        if (d == nullptr) return;
        UiControl<QCalendarWidget>(d, CEventFilter::kFromCalendar)->setSelectedDate(QDate(2090, 1, 1));
        uitest::whenModal([](QWidget* message) { answer(message, IDOK); }, d);
        UiControl<QPushButton>(d, CEventFilter::kOk)->click();
    });
    explorer->OnCommand(CEventExp::kCmdDateFilter);
    ASSERT_TRUE(pumpUntil([&] { return !explorer->BuildRunning(); }));
    EXPECT_EQ(EventFilterType(), 0u);
    EXPECT_TRUE(showAll->isChecked());
    EXPECT_FALSE(filter->isChecked());

    EXPECT_EQ(explorer->Model().EventCount(), 1u);
    uitest::whenModal([](QWidget* box) {
        auto* d = dynamic_cast<CEventFilter*>(box);
        if (d == nullptr) return;
        UiControl<QCalendarWidget>(d, CEventFilter::kFromCalendar)->setSelectedDate(QDate(2025, 1, 1));
        UiControl<QPushButton>(d, CEventFilter::kOk)->click();
    });
    explorer->OnCommand(CEventExp::kCmdDateFilter);
    ASSERT_TRUE(pumpUntil([&] { return !explorer->BuildRunning(); }));
    EXPECT_EQ(EventFilterType(), 1u);
    EXPECT_FALSE(showAll->isChecked());
    EXPECT_TRUE(filter->isChecked());
    EXPECT_EQ(explorer->Model().EventCount(), 0u);

    uitest::whenModal([](QWidget* box) {
        auto* d = dynamic_cast<CEventFilter*>(box);
        if (d == nullptr) return;
        UiControl<QPushButton>(d, CEventFilter::kReset)->click();
        UiControl<QPushButton>(d, CEventFilter::kCancel)->click();
    });
    explorer->OnCommand(CEventExp::kCmdDateFilter);
    ASSERT_TRUE(pumpUntil([&] { return !explorer->BuildRunning() && explorer->Model().EventCount() == 1; }));
    EXPECT_EQ(EventFilterType(), 0u);
    EXPECT_TRUE(showAll->isChecked());
    EXPECT_FALSE(filter->isChecked());
}

// A camera of thousands of events: closing the explorer while it is built
// stops the build and ends the window and the thread within their waits.
TEST_F(EventExplorerTest, ClosingWhileABuildRunsEndsWithinItsWaits) {
    uitest::Guard guard(120);
    const std::string first = storeEvent(kStationA, EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(8, 0, 0));
    const fs::path folder = fs::path(first).parent_path();
    const std::vector<BYTE> bytes = eventtest::readBytes(first);
    for (int n = 2; n <= 4000; ++n) eventtest::writeBytes((folder / ("Event_" + std::to_string(n) + ".trg")).string(), bytes);

    debrief = std::make_unique<CDebriefInterface>("Velmoor", &db, nullptr, kStationA, 1, 0, 1);
    ASSERT_TRUE(debrief->MxCreate());
    ASSERT_TRUE(pumpUntil([&] { return debrief->Explorer() != nullptr && debrief->Explorer()->BuildRunning(); }));
    debrief->Explorer()->close();
    ASSERT_TRUE(pumpUntil([&] { return debrief->Explorer() == nullptr && !debrief->IsRunning(); },
                          std::chrono::seconds(20)));

    // The program's own close: terminate while the build runs.
    ASSERT_TRUE(debrief->MxCreate());
    ASSERT_TRUE(pumpUntil([&] { return debrief->Explorer() != nullptr && debrief->Explorer()->BuildRunning(); }));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(debrief->MxTerminate());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(CMxThread::kStopTimeoutMs));
    debrief.reset();

    // Waits too short for the build to stop: the object still goes only once
    // its thread, and the worker that thread serves jobs with, have ended.
    debrief = std::make_unique<CDebriefInterface>("Velmoor", &db, nullptr, kStationA, 1, 0, 1);
    debrief->SetTimeouts(CMxThread::kStartTimeoutMs, 1);
    ASSERT_TRUE(debrief->MxCreate());
    ASSERT_TRUE(pumpUntil([&] { return debrief->Explorer() != nullptr && debrief->Explorer()->BuildRunning(); }));
    debrief.reset();
}

// ---- the smaller windows ----

// The explorer reopens where it was and as large as it was, however often.
TEST_F(EventExplorerTest, ReopensWhereItWasAtTheSameSize) {
    uitest::Guard guard(120);
    CEventExp* explorer = start();
    ASSERT_NE(explorer, nullptr);
    explorer->move(30, 40);
    explorer->resize(420, 510);
    const QRect placed = explorer->frameGeometry();
    const QSize size = explorer->size();
    for (int reopening = 1; reopening <= 3; ++reopening) {
        explorer->close();
        ASSERT_TRUE(pumpUntil([&] { return debrief->Explorer() == nullptr && !debrief->IsRunning(); }));
        ASSERT_TRUE(debrief->DoModless());
        ASSERT_TRUE(pumpUntil([&] { return debrief->Explorer() != nullptr && debrief->Explorer()->TreeBuilt(); }));
        explorer = debrief->Explorer();
        EXPECT_EQ(explorer->size(), size) << "reopening " << reopening;
        EXPECT_EQ(explorer->frameGeometry().topLeft(), placed.topLeft()) << "reopening " << reopening;
    }
}

// A player cascaded beside an explorer low on the screen, and the
// properties window stored half past the screen's edge, open on the screen.
TEST_F(EventExplorerTest, PlayersAndPropertiesOpenOnTheScreen) {
    uitest::Guard guard(120);
    storeJpegEvent(kStationA, EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(8, 0, 0), 3);
    CEventExp* explorer = start();
    ASSERT_NE(explorer, nullptr);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The first player opens right of the explorer, at its top: near the
    // screen's bottom here.
    explorer->resize(300, 200);
    explorer->move(area.left() + 10, area.bottom() - 60);
    CFrmWnd* player = playOnlyEvent(explorer, 0);
    ASSERT_NE(player, nullptr);
    QApplication::processEvents();
    EXPECT_TRUE(area.contains(player->frameGeometry())) << player->frameGeometry().x() << ","
                                                         << player->frameGeometry().y() << " "
                                                         << player->frameGeometry().width() << "x"
                                                         << player->frameGeometry().height();

    tagDebriefSettings settings{};
    db.GetDebriefProfiles(&settings, 0);
    settings.values[6] = DWORD(area.right() - 30);
    settings.values[7] = DWORD(area.bottom() - 20);
    settings.values[8] = settings.values[6] + 200;
    settings.values[9] = settings.values[7] + 200;
    db.UpdateDebriefProfiles(&settings, 0);
    explorer->OnCommand(CEventExp::kCmdProperties);
    ASSERT_NE(explorer->Properties(), nullptr);
    QApplication::processEvents();
    EXPECT_TRUE(area.contains(explorer->Properties()->frameGeometry()));
}

// Removing a station that the stations directory no longer knows (another
// program took it away) is refused, and the operator is told why; the station
// stays in the tree.
TEST_F(EventExplorerTest, ARefusedStationRemovalIsTold) {
    uitest::Guard guard(120);
    storeEvent(kStationB, EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(8, 0, 0));
    CEventExp* explorer = start();
    ASSERT_NE(explorer, nullptr);
    CExplorerTreeModel& model = explorer->Model();
    const auto south = model.ParentOf(model.ParentOf(model.FindCamera(kStationB, 0, 0)));
    ASSERT_NE(south, 0u);
    for (const auto& entry : fs::recursive_directory_iterator(directory->storage)) {
        if (entry.path().filename() == std::string(kStationB) + ".ini") fs::remove(entry.path());
    }
    std::string reported;
    uitest::whenModal([&reported](QWidget* box) {
        answer(box, IDYES);
        uitest::whenModal([&reported](QWidget* report) {
            if (auto* label = report->findChild<QLabel*>("qt_msgbox_label")) reported = label->text().toStdString();
            answer(report, IDOK);
        });
    });
    explorer->SelectNode(south);
    explorer->OnCommand(CEventExp::kCmdDelete);
    ASSERT_TRUE(pumpUntil([&] { return !reported.empty(); }));
    EXPECT_NE(reported.find("could not be removed"), std::string::npos) << reported;
    EXPECT_NE(reported.find("does not know it"), std::string::npos) << reported;
    EXPECT_NE(model.FindCamera(kStationB, 0, 0), 0u);
}

TEST(ExpStatusBar, ProgressMessagesAndCancel) {
    std::atomic<bool> cancel{false};
    CExpStatusBar bar(&cancel);
    EXPECT_FALSE(bar.Progress()->isVisibleTo(&bar));
    platform::SendMessage(bar.MessageHandle(), WM_STATUS_PROGRESS_RANGE, 0, 0x10014);  // cut to 16 bits: 20
    EXPECT_EQ(bar.Progress()->maximum(), 20);
    platform::SendMessage(bar.MessageHandle(), WM_STATUS_PROGRESS_POS, 19, 0);
    platform::SendMessage(bar.MessageHandle(), WM_STATUS_PROGRESS_STEPIT, 0, 0);
    EXPECT_TRUE(bar.Progress()->isVisibleTo(&bar));
    EXPECT_EQ(bar.Progress()->value(), 20);
    bar.ShowCancel();
    bar.CancelButton()->click();
    EXPECT_TRUE(cancel.load());
    CExpStatusBar none(nullptr);
    none.CancelButton()->click();  // no flag: nothing happens
}

TEST(PropertiesWnd, ShowsTheEventAndItsSnapshotAndKeepsItsPlace) {
    uitest::installLanguage();
    tagEventHeader header{};
    SYSTEMTIME st{2024, 3, 0, 5, 7, 8, 9, 10};
    platform::systemTimeToFileTime(st, header.ftStartTime);
    st.wMinute = 20;
    platform::systemTimeToFileTime(st, header.ftEndTime);
    header.dwWidth = 352;
    header.dwHeight = 288;
    header.dwSnapShotNum = 42;
    CDBLumoRemote db;
    auto* window = new CPropertiesWnd(0, "North gate", "Door", &header, 1234, &db, 0);
    window->Create();
    EXPECT_EQ(window->ControlText(1123), "05/03/2024");
    EXPECT_EQ(window->ControlText(1124), "07:08:09");
    EXPECT_EQ(window->ControlText(1135), "07:20:09");
    EXPECT_EQ(window->ControlText(1126), "352");
    EXPECT_EQ(window->ControlText(1128), "42");
    EXPECT_EQ(window->ControlText(1132), "1234");
    EXPECT_FALSE(window->SnapshotShown());
    const int height = window->height();
    tagEventSnapshot snap{};
    snap.ftTime = header.ftStartTime;
    snap.dwOrdinal = 7;
    window->SetSnapshotInfo(&snap);
    QApplication::processEvents();
    EXPECT_EQ(window->ControlText(1131), "07:08:09:010");
    EXPECT_EQ(window->ControlText(1127), "7");
    const int taller = window->height();
    EXPECT_GT(taller, height);
    window->SetSnapshotInfo(&snap);
    QApplication::processEvents();
    EXPECT_EQ(window->height(), taller);
    // A remote event has no size here.
    header.dwType = 1 | EVENT_TYPE_FROM_REMOTE;
    window->SetEventInfo(&header, "North gate", "Door", 0);
    EXPECT_EQ(window->ControlText(1132), "N/A");
    EXPECT_FALSE(UiControl<QLabel>(window, 1132)->isVisibleTo(window));
    uitest::saveScreenshot(window, "properties");
    // Its place is kept and taken again; one right of the screen is not.
    window->move(40, 50);
    const QRect placed = window->frameGeometry();
    window->DestroyWindow();
    QApplication::processEvents();
    tagDebriefSettings settings{};
    db.GetDebriefProfiles(&settings, 0);
    EXPECT_EQ(LONG(settings.values[6]), placed.left());
    auto* again = new CPropertiesWnd(0, "", "", &header, 0, &db, 0);
    again->Create();
    EXPECT_EQ(again->frameGeometry().topLeft(), placed.topLeft());
    again->DestroyWindow();
    settings.values[6] = 100000;
    settings.values[8] = 100400;
    db.UpdateDebriefProfiles(&settings, 0);
    auto* centred = new CPropertiesWnd(0, "", "", &header, 0, &db, 0);
    centred->Create();
    EXPECT_LT(centred->frameGeometry().left(), 100000);
    centred->DestroyWindow();
    QApplication::processEvents();
}

TEST(EventFilter, StoresARangeRefusesAReversedOneAndResets) {
    uitest::installLanguage();
    uitest::Guard guard;
    SetEventFilterType(0);
    {
        CKcReg dates = ProductKey("Filter\\DateFilter");
        dates.SetString("Filter\\DateFilter", "First Event Date", "1/2/2023 3:4:5");
    }
    // With the filter off the dialog shows the first event's date and now.
    CEventFilter dialog;
    uitest::whenModal([](QWidget* box) {
        auto* d = static_cast<CEventFilter*>(box);
        EXPECT_EQ(d->From().wYear, 2023);
        EXPECT_EQ(d->From().wMonth, 2);
        EXPECT_EQ(UiControl<QDateEdit>(d, CEventFilter::kFromDate)->date(), QDate(2023, 2, 1));
        EXPECT_EQ(UiControl<QTimeEdit>(d, CEventFilter::kFromTime)->time(), QTime(3, 4, 5));
        // The same second at both ends is a range.
        UiControl<QDateEdit>(d, CEventFilter::kToDate)->setDate(QDate(2023, 2, 1));
        emit UiControl<QDateEdit>(d, CEventFilter::kToDate)->editingFinished();
        UiControl<QTimeEdit>(d, CEventFilter::kToTime)->setTime(QTime(3, 4, 5));
        UiControl<QPushButton>(d, CEventFilter::kOk)->click();
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(EventFilterType(), 1u);
    SYSTEMTIME to = ReadFilterDate("To Date");
    EXPECT_EQ(FormatFilterDate(to), "1/2/2023 3:4:5");

    // A reversed range is told and changes nothing.
    SetEventFilterType(0);
    CEventFilter reversed;
    uitest::whenModal([](QWidget* box) {
        auto* d = static_cast<CEventFilter*>(box);
        UiControl<QCalendarWidget>(d, CEventFilter::kFromCalendar)->setSelectedDate(QDate(2030, 1, 1));
        uitest::whenModal([](QWidget* message) { answer(message, IDOK); }, d);
        UiControl<QPushButton>(d, CEventFilter::kOk)->click();
    });
    EXPECT_EQ(reversed.DoModal(), IDOK);
    EXPECT_EQ(EventFilterType(), 0u);
    EXPECT_EQ(FormatFilterDate(ReadFilterDate("To Date")), "1/2/2023 3:4:5");

    // Reset: the whole range from the first event to now, the filter off.
    SetEventFilterType(1);
    CEventFilter reset;
    uitest::whenModal([](QWidget* box) {
        auto* d = static_cast<CEventFilter*>(box);
        UiControl<QPushButton>(d, CEventFilter::kReset)->click();
        EXPECT_EQ(UiControl<QDateEdit>(d, CEventFilter::kFromDate)->date(), QDate(2023, 2, 1));
        UiControl<QPushButton>(d, CEventFilter::kCancel)->click();
    });
    EXPECT_EQ(reset.DoModal(), IDCANCEL);
    EXPECT_EQ(EventFilterType(), 0u);
    bool found = false;
    EXPECT_EQ(FormatFilterDate(ReadFilterDate("From Date", &found)), "1/2/2023 3:4:5");
    EXPECT_TRUE(found);
}

}  // namespace

// The explorer opens where it was last, kept on the screen: a place whose
// lower part lies below the screen is moved up onto it.
TEST_F(EventExplorerTest, OpensWhereItWasKeptOnTheScreen) {
    uitest::Guard guard;
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    tagDebriefSettings stored{};
    db.GetDebriefProfiles(&stored, 0);
    stored.values[2] = DWORD(area.left() + 40);
    stored.values[3] = DWORD(area.bottom() - 60);
    stored.values[4] = DWORD(area.left() + 40 + 360);
    stored.values[5] = DWORD(area.bottom() - 60 + 480);
    ASSERT_NE(db.UpdateDebriefProfiles(&stored, 0), 0);
    CEventExp* explorer = start();
    ASSERT_NE(explorer, nullptr);
    const QRect placed = explorer->frameGeometry();
    EXPECT_TRUE(area.contains(placed)) << placed.x() << "," << placed.y() << " " << placed.width() << "x"
                                       << placed.height();
    EXPECT_EQ(placed.left(), area.left() + 40);
}

// Opening an event file by its path starts the dialog in the program folder,
// the working folder of the programs, not in whatever folder the program was
// started in: a bare name chosen there plays the event of that name in it.
TEST_F(EventExplorerTest, TheOpenFileDialogStartsInTheProgramFolder) {
    uitest::Guard guard;
    const std::string stored = storeEvent(kStationA, EVENT_TYPE_AUTOMATIC, 0, 0, 1, at(7, 8, 9));
    const fs::path folder = platform::programFolder();
    const std::string name = "Einfahrt S\xC3\xBC" "d.TRG";
    fs::copy_file(stored, folder / name, fs::copy_options::overwrite_existing);
    CEventExp* explorer = start();
    ASSERT_NE(explorer, nullptr);
    std::vector<uitest::FileDialogSeen> seen;
    uitest::chooseInNextFileDialog(seen, QString::fromStdString(name), explorer);
    explorer->OnCommand(CEventExp::kCmdOpenFile);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].folder, folder.string());
    ASSERT_EQ(explorer->Players().size(), 1u);
    char played[MAX_PATH] = {};
    explorer->Players()[0]->Retriever()->rtvGetFileName(played, sizeof played);
    EXPECT_EQ(std::string(played), (folder / name).string());
}

// Both help commands of the explorer ask the main window for the help at the
// explorer's topic.
TEST_F(EventExplorerTest, HelpAsksTheMainWindowForTheExplorersTopic) {
    uitest::Guard guard;
    CEventExp* explorer = start();
    ASSERT_NE(explorer, nullptr);
    explorer->OnCommand(CEventExp::kCmdHelp);
    explorer->OnCommand(CEventExp::kCmdHelp2);
    ASSERT_TRUE(pumpUntil([&] { return mainWindow.helps.size() == 2; }));
    EXPECT_EQ(mainWindow.helps, (std::vector<WPARAM>{kHelpTopicExplorer, kHelpTopicExplorer}));
}
