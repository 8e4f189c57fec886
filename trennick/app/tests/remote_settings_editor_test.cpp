// The remote settings editor through the real program: the operator opens
// Remote settings, fetches the stand-in site's settings (in its own process,
// over TCP on loopback), edits a value on each kind of page, sends them, and
// the site has them; profiles are made, saved, loaded, renamed and deleted;
// an upload the site refuses shows its error list and keeps the edits.
// Pictures of every page go to the screenshots folder.

#include "trennick/app/testing/app_test_support.h"
#include "trennick/app/testing/listen_ports.h"
#include "trennick/app/testing/settings_editor_pages.h"
#include "morvel/morvel_lib.h"
#include "platform/folders.h"
#include "platform/testing/child_process.h"
#include "tavicore/db_lumo.h"
#include "tavicore/product_key.h"
#include "tavicore/ui/testing/ui_test_support.h"
#include "tavicore/ui/ui_window.h"
#include "tools/site/site_station.h"
#include "trennick/app/kiv_app.h"
#include "trennick/app/main_frame.h"
#include "trennick/link/file_transfer.h"
#include "trennick/link/packet_connection.h"
#include "trennick/remset/remote_set_list.h"
#include "trennick/remset/remote_set_mgr.h"
#include "trennick/station/station_messages.h"
#include "trennick/ui/message.h"
#include "trennick/video/remote_wnd.h"
#include "trennick/video/video_main.h"
#include "tavicore/ui/ui_toolbar.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimeEdit>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

using namespace trennick;
using namespace apptest;

namespace {

namespace fs = std::filesystem;

fs::path home() { return platform::homeFolder(); }

// The stand-in site without video: <port> [refuse].
// The site on a port the system picks (it says which in its log); args:
// "refuse" to refuse every uploaded list; "name=<site's name>".
VELMOOR_TEST_CHILD(editor_site) {
    site::SiteOptions options;
    options.port = 0;
    options.video = false;
    options.refuseSettings = !args.empty() && args[0] == "refuse";
    if (!args.empty() && args[0].rfind("name=", 0) == 0) options.siteName = args[0].substr(5);
    // "block": a first-protocol site with live video.
    if (!args.empty() && args[0] == "block") {
        options.stream = site::Stream::Block;
        options.video = true;
    }
    std::ofstream log(home() / "site.log", std::ios::app);
    site::SiteStation station(options, [&](const std::string& line) { log << line << std::endl; });
    if (!station.Open()) return 91;
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (std::chrono::steady_clock::now() < guard) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        station.Pass();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
}

std::string siteLog() { return readAll(home() / "site.log"); }

// The settings the site keeps, as the site reads them.
std::unique_ptr<tagRemSettings> siteSettings() {
    const std::string bytes = readAll(home() / "site-settings" / "SetList.Bin");
    auto settings = std::make_unique<tagRemSettings>();
    RemoteSetListHost plain;
    EXPECT_TRUE(CRemoteSetList(plain).DispatchList(reinterpret_cast<const BYTE*>(bytes.data()), DWORD(bytes.size()),
                                                   *settings));
    return settings;
}

void click(QWidget* parent, int id) {
    auto* button = UiControl<QPushButton>(parent, id);
    ASSERT_NE(button, nullptr) << id;
    ASSERT_TRUE(button->isEnabled()) << id;
    button->click();
}

void answer(int id) {
    uitest::whenModal([id](QWidget* modal) { UiControl<QPushButton>(modal, id)->click(); });
}

void typeName(const char* text) {
    uitest::whenModal([text](QWidget* modal) {
        UiControl<QLineEdit>(modal, 235)->setText(QString::fromLatin1(text));
        UiControl<QPushButton>(modal, IDOK)->click();
    });
}

QStringList profileNames(QWidget* sheet) {
    QStringList names;
    auto* list = UiControl<QListWidget>(dialog(sheet, 207), 204);
    for (int i = 0; list != nullptr && i < list->count(); ++i) names << list->item(i)->text();
    return names;
}

void selectProfile(QWidget* sheet, const char* name) {
    auto* list = UiControl<QListWidget>(dialog(sheet, 207), 204);
    const auto found = list->findItems(QString::fromLatin1(name), Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << name;
    list->setCurrentItem(found.front());
}

bool idle(QWidget* sheet) { return UiControl<QPushButton>(sheet, 1521)->isVisible(); }

// Waits for the editor to end its busy display with one message shown in its
// messages window; gives that message, or nothing when it never came.
std::string theOneMessageOnceIdle(QWidget* sheet) {
    QListWidget* messages = nullptr;
    const bool shown = pumpUntil([&] {
        messages = UiControl<QListWidget>(dialog(sheet, 241), 252);
        return messages != nullptr && messages->count() == 1 && idle(sheet);
    });
    if (!shown || !dialog(sheet, 241)->isVisible()) return {};
    return messages->item(0)->text().toStdString();
}

// Answers every message as AnsweringUi does, after a look at the windows
// while the message is up.
class WatchingUi : public AnsweringUi {
public:
    int ShowMessage(const std::string& text, const std::string& caption, int kind) override {
        if (whileAsked) whileAsked();
        return AnsweringUi::ShowMessage(text, caption, kind);
    }
    std::function<void()> whileAsked;
};

// The operator's program connected to the stand-in site, with its settings manager.
struct Operator {
    WatchingUi ui;
    std::unique_ptr<CKivApp> app;
    CMainFrame* frame = nullptr;
    CRemoteSetMgr* mgr = nullptr;

    explicit Operator(WORD port) {
        app = std::make_unique<CKivApp>(std::vector<std::string>{"/NOSPLASH", "/I", "/U42",
                                                                 "/P=*",
                                                                 "/D=127.0.0.1:" + std::to_string(port), "/C"},
                                        "", quietServices(&ui));
        EXPECT_TRUE(app->InitInstance());
        EXPECT_TRUE(pumpUntil([&] {
            frame = app->MainFrame();
            return frame != nullptr && frame->PostCreateDone() && frame->Connection()->IsConnected();
        })) << siteLog();
        auto profile = std::make_unique<tagHWProfile>();
        EXPECT_TRUE(pumpUntil([&] {
            frame->RemoteDB()->GetHWProfiles(profile.get(), 0);
            return profile->adaptersNumber == 1;
        }));
        mgr = frame->GetRemoteSetMgr();
    }
    ~Operator() {
        if (app) app->ExitInstance();
    }
    // Remote settings opened, and the site's settings fetched into it.
    QWidget* openAndFetch() {
        frame->OnCommand(ID_REMOTE_SETTINGS);
        QWidget* sheet = nullptr;
        EXPECT_TRUE(pumpUntil([&] { return (sheet = editorSheet()) != nullptr; }));
        if (sheet == nullptr) return nullptr;
        const int stored = mgr->ListsStored();
        click(sheet, 1520);
        EXPECT_TRUE(pumpUntil([&] { return mgr->ListsStored() == stored + 1 && idle(sheet); })) << siteLog();
        return sheet;
    }
};

// The stand-in site (`args`: its role's) and the operator's program connected
// to it, with the editor open on the site's settings; `sheet` is null when
// that did not come about.
struct EditorOnSite {
    velmoor::testing::ChildProcess site;
    uitest::Guard guard{200};
    std::unique_ptr<Operator> op;
    QWidget* sheet = nullptr;

    explicit EditorOnSite(const std::vector<std::string>& args = {})
        : site(velmoor::testing::ChildProcess::start("editor_site", args)) {
        const WORD port = waitForSaidPort(home() / "site.log");
        EXPECT_NE(port, 0) << siteLog();
        if (port == 0) return;
        op = std::make_unique<Operator>(port);
        sheet = op->openAndFetch();
    }
};

void saveScreens(QWidget* sheet, const char* prefix) {
    const std::pair<int, const char*> pages[] = {
        {207, "profiles"}, {206, "cameras"},  {209, "relays"},      {210, "alarm_inputs"}, {211, "pre_alarm"},
        {212, "post_alarm"}, {243, "video"},  {244, "audio"},        {214, "relay_matrix"}, {250, "ptz"},
        {202, "dial_on_alarm"}, {237, "recording"}, {239, "communication"}, {219, "users"}, {242, "date_time"},
        {249, "remote_control"}, {253, "scheduler"},
    };
    for (const auto& [id, name] : pages) {
        if (showPage(sheet, id) == nullptr) continue;
        uitest::saveScreenshot(sheet, (std::string(prefix) + name).c_str());
    }
}

}  // namespace

TEST(RemoteSettingsEditor, FetchEditEachPageKindSendAndTheSiteHasTheSettings) {
    auto site = velmoor::testing::ChildProcess::start("editor_site");
    const WORD port = waitForSaidPort(home() / "site.log");
    ASSERT_NE(port, 0) << siteLog();
    uitest::Guard guard(200);
    Operator op(port);
    ASSERT_NE(op.mgr, nullptr);
    ASSERT_FALSE(op.mgr->ControlMissing());
    // With PTZ in use the adapter sheet carries the PTZ page too.
    const DWORD ptz = 1;
    ProductKey("Ptz").SetDword(nullptr, "PtzEnabled", &ptz);
    QWidget* sheet = op.openAndFetch();
    ASSERT_NE(sheet, nullptr);
    EXPECT_NE(dialog(sheet, 250), nullptr);
    // The site's own settings are shown.
    QWidget* dateTime = showPage(sheet, 242);
    EXPECT_EQ(UiControl<QLineEdit>(dateTime, 260)->text(), QStringLiteral("Stand-in site"));

    // A grid page: a camera's name.
    QWidget* cameras = showPage(sheet, 206);
    auto* grid = UiControl<QTableWidget>(cameras, 229);
    ASSERT_EQ(grid->rowCount(), 4);
    grid->item(2, 0)->setText(QStringLiteral("Loading bay"));
    // A page of controls: brightness, stored when the page is left.
    QWidget* video = showPage(sheet, 243);
    UiControl<QSlider>(video, 243)->setValue(200);
    showPage(sheet, 209);
    // A station page: the first dial-on-alarm number and the site's name.
    UiControl<QLineEdit>(showPage(sheet, 202), 1494)->setText(QStringLiteral("5551234"));
    UiControl<QLineEdit>(showPage(sheet, 242), 260)->setText(QStringLiteral("Depot"));
    // The users page: a new user through the user dialog.
    QWidget* users = showPage(sheet, 219);
    uitest::whenModal([](QWidget* modal) {
        UiControl<QLineEdit>(modal, 353)->setText(QStringLiteral("nightguard"));
        UiControl<QLineEdit>(modal, 1003)->setText(QStringLiteral("4321"));
        UiControl<QLineEdit>(modal, 1002)->setText(QStringLiteral("4321"));
        UiControl<QPushButton>(modal, IDOK)->click();
    });
    click(users, 218);
    // The scheduler page: a task through the scheduler editor's Schedule Event.
    QWidget* scheduler = showPage(sheet, 253);
    uitest::whenModal([](QWidget* modal) {
        UiControl<QComboBox>(modal, 1020)->setCurrentIndex(1);  // Disarm
        UiControl<QTimeEdit>(modal, 1021)->setTime(QTime(6, 30));
        UiControl<QCheckBox>(modal, 1031)->setChecked(true);  // Monday
        UiControl<QPushButton>(modal, IDOK)->click();
    });
    click(scheduler, 1010);
    saveScreens(sheet, "remote_settings_");

    // Sent: the site takes the list and confirms.
    answer(IDYES);
    click(sheet, 1521);
    ASSERT_TRUE(pumpUntil([&] { return op.mgr->UploadsFinished() == 1 && idle(sheet); })) << siteLog();
    auto kept = siteSettings();
    EXPECT_STREQ(kept->Adapter[0].Camera[2].szName, "Loading bay");
    EXPECT_EQ(kept->Adapter[0].VideoIn.bBrightness, 200);
    EXPECT_STREQ(kept->Adapter[0].RecDialOnAlarm.szPhoneList[0], "5551234");
    EXPECT_STREQ(kept->SiteInfo.szSiteName, "Depot");
    EXPECT_STREQ(kept->AutenticationInfo[0].szUserName, "nightguard");
    EXPECT_EQ(kept->AutenticationInfo[0].UserNameOperation, 1);
    bool task = false;
    for (const auto& t : kept->Scheduler.SchedTask) {
        task = task || (LONG(t.eConfigStatus) == CONFIG_STATUS_ACTIVE && t.wOperationCode == 2 && t.bDayOfWeek == 1 &&
                        t.bHour == 6 && t.bMinute == 30);
    }
    EXPECT_TRUE(task);
    // The sent user is now unchanged.
    EXPECT_EQ(UiControl<QTableWidget>(showPage(sheet, 219), 234)->item(0, 3)->text(), QStringLiteral("Unchanged"));

    // Fetched again, the pages show what the site has.
    showPage(sheet, 207);
    click(sheet, 1520);
    ASSERT_TRUE(pumpUntil([&] { return op.mgr->ListsStored() == 2 && idle(sheet); }));
    EXPECT_EQ(UiControl<QTableWidget>(showPage(sheet, 206), 229)->item(2, 0)->text(), QStringLiteral("Loading bay"));

    // Profiles: the fetched settings saved as a profile; a new one (the
    // editor's defaults); the first loaded back, renamed; the new one deleted.
    QWidget* profiles = showPage(sheet, 207);
    typeName("Depot copy");
    click(profiles, 209);
    EXPECT_EQ(profileNames(sheet), QStringList{QStringLiteral("Depot copy")});
    typeName("Blank");
    click(profiles, 208);
    EXPECT_EQ(profileNames(sheet).size(), 2);
    EXPECT_NE(sheet->windowTitle().indexOf(QStringLiteral("Blank")), -1);
    EXPECT_NE(UiControl<QTableWidget>(showPage(sheet, 206), 229)->item(2, 0)->text(), QStringLiteral("Loading bay"));
    showPage(sheet, 207);
    selectProfile(sheet, "Depot copy");
    click(profiles, 205);
    EXPECT_NE(sheet->windowTitle().indexOf(QStringLiteral("Depot copy")), -1);
    EXPECT_EQ(UiControl<QTableWidget>(showPage(sheet, 206), 229)->item(2, 0)->text(), QStringLiteral("Loading bay"));
    showPage(sheet, 207);
    selectProfile(sheet, "Depot copy");
    typeName("Night");
    click(profiles, 210);
    EXPECT_TRUE(profileNames(sheet).contains(QStringLiteral("Night")));
    selectProfile(sheet, "Blank");
    answer(IDYES);
    click(profiles, 207);
    EXPECT_EQ(profileNames(sheet), QStringList{QStringLiteral("Night")});
    EXPECT_TRUE(fs::exists(platform::programFolder() / "Profiles" / "Night.Ini"));

    click(sheet, 1522);
    EXPECT_FALSE(sheet->isVisible());
    site.kill();
}

TEST(RemoteSettingsEditor, AnUploadTheSiteRefusesShowsItsErrorListAndKeepsTheEdits) {
    EditorOnSite stage({"refuse"});
    ASSERT_NE(stage.sheet, nullptr);
    QWidget* sheet = stage.sheet;
    Operator& op = *stage.op;
    velmoor::testing::ChildProcess& site = stage.site;
    const std::string before = readAll(home() / "site-settings" / "SetList.Bin");
    UiControl<QTableWidget>(showPage(sheet, 206), 229)->item(1, 0)->setText(QStringLiteral("Side door"));
    QWidget* users = showPage(sheet, 219);
    uitest::whenModal([](QWidget* modal) {
        UiControl<QLineEdit>(modal, 353)->setText(QStringLiteral("relief"));
        UiControl<QPushButton>(modal, IDOK)->click();
    });
    click(users, 218);
    answer(IDYES);
    click(sheet, 1521);
    QListWidget* messages = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        messages = UiControl<QListWidget>(dialog(sheet, 241), 252);
        return messages != nullptr && messages->count() == 2 && idle(sheet);
    })) << siteLog();
    EXPECT_TRUE(dialog(sheet, 241)->isVisible());
    // Each entry says what the site refused, with the numbers it gave.
    EXPECT_EQ(messages->item(0)->text(), QStringLiteral("The site refused a setting of the Alarm Inputs page (1, 3)"));
    EXPECT_NE(messages->item(1)->text().indexOf(QStringLiteral("did not take the settings")), -1)
        << messages->item(1)->text().toStdString();
    uitest::saveScreenshot(dialog(sheet, 241), "remote_settings_refused_messages");
    // The edits are still there, the new user still to be sent; the site kept its list.
    QWidget* cameras = showPage(sheet, 206);
    ASSERT_NE(cameras, nullptr);
    ASSERT_NE(UiControl<QTableWidget>(cameras, 229), nullptr) << cameras->metaObject()->className();
    EXPECT_EQ(UiControl<QTableWidget>(cameras, 229)->item(1, 0)->text(), QStringLiteral("Side door"));
    EXPECT_EQ(UiControl<QTableWidget>(showPage(sheet, 219), 234)->item(0, 3)->text(), QStringLiteral("New"));
    EXPECT_EQ(readAll(home() / "site-settings" / "SetList.Bin"), before);
    // The message leads to its page: the alarm inputs of the adapter sheet.
    messages->setCurrentRow(0);
    click(dialog(sheet, 241), 2);
    QWidget* alarms = dialog(sheet, 210);
    EXPECT_TRUE(alarms->isVisible());

    // The site gone: a send ends with the no-connection message, and the new
    // user is still to be sent.
    site.kill();
    ASSERT_TRUE(pumpUntil([&] { return !op.frame->Connection()->IsLinkUp(); }));
    answer(IDYES);
    click(sheet, 1521);
    ASSERT_TRUE(pumpUntil([&] { return messages->count() == 1 && idle(sheet); }));
    EXPECT_NE(messages->item(0)->text().indexOf(QStringLiteral("no connection")), -1)
        << messages->item(0)->text().toStdString();
    EXPECT_EQ(UiControl<QTableWidget>(showPage(sheet, 219), 234)->item(0, 3)->text(), QStringLiteral("New"));
}

namespace {

// An upload that fails on this station after the link check (here the list
// file cannot be written: a folder stands at its path) ends the busy display
// and says why in the editor's messages; the users still to be sent stay so.
TEST(RemoteSettingsEditor, AnUploadThatCannotWriteItsListEndsAndSaysWhy) {
    EditorOnSite stage;
    ASSERT_NE(stage.sheet, nullptr);
    QWidget* sheet = stage.sheet;
    Operator& op = *stage.op;
    QWidget* users = showPage(sheet, 219);
    uitest::whenModal([](QWidget* modal) {
        UiControl<QLineEdit>(modal, 353)->setText(QStringLiteral("Rössli"));
        UiControl<QPushButton>(modal, IDOK)->click();
    });
    click(users, 218);
    const fs::path list = op.mgr->ListPath();
    fs::remove(list);
    fs::create_directories(list);
    const std::string before = readAll(home() / "site-settings" / "SetList.Bin");
    answer(IDYES);
    click(sheet, 1521);
    const std::string said = theOneMessageOnceIdle(sheet);
    ASSERT_FALSE(said.empty()) << "the sheet stayed busy";
    EXPECT_NE(said.find("not sent"), std::string::npos) << said;
    EXPECT_NE(said.find(list.string()), std::string::npos) << said;
    EXPECT_EQ(UiControl<QTableWidget>(showPage(sheet, 219), 234)->item(0, 3)->text(), QStringLiteral("New"));
    EXPECT_EQ(op.mgr->UploadsFinished(), 0);
    EXPECT_EQ(readAll(home() / "site-settings" / "SetList.Bin"), before);

    // With the way clear the same settings go.
    fs::remove(list);
    answer(IDYES);
    click(sheet, 1521);
    ASSERT_TRUE(pumpUntil([&] { return op.mgr->UploadsFinished() == 1 && idle(sheet); })) << siteLog();
    EXPECT_STREQ(siteSettings()->AutenticationInfo[0].szUserName, "Rössli");
}

// The site's list that this station cannot keep (a folder holds its name in
// the receive folder) is refused at its offer: the fetch waiting for it ends,
// the editor leaves its busy display and says why, and the settings stay.
TEST(RemoteSettingsEditor, AFetchedListThisStationCannotKeepEndsTheFetchAndSaysWhy) {
    EditorOnSite stage;
    ASSERT_NE(stage.sheet, nullptr);
    QWidget* sheet = stage.sheet;
    Operator& op = *stage.op;
    std::string received;
    ASSERT_TRUE(op.frame->Connection()->GetReceivedFileName(received));
    fs::remove(received);
    fs::create_directories(received);
    const int stored = op.mgr->ListsStored();
    click(sheet, 1520);
    const std::string said = theOneMessageOnceIdle(sheet);
    ASSERT_FALSE(said.empty()) << "the sheet stayed busy";
    EXPECT_NE(said.find("not fetched"), std::string::npos) << said;
    EXPECT_EQ(op.mgr->ListsStored(), stored);
    EXPECT_TRUE(fs::is_directory(received));

    // With the way clear the list comes.
    fs::remove(received);
    click(sheet, 1520);
    ASSERT_TRUE(pumpUntil([&] { return op.mgr->ListsStored() == stored + 1 && idle(sheet); })) << siteLog();
    EXPECT_TRUE(fs::is_regular_file(received));
}

// A site whose name no folder can hold as it stands ("/", ":", "..") has its
// list fetched into a folder of its own in the settings folder; where that
// folder cannot be made (a file stands there), the fetch ends, the editor
// leaves its busy display and the operator is told which folder could not be
// made; with the way clear the list comes again.
TEST(RemoteSettingsEditor, ASiteOfAnyNameHasItsListFetchedOrTheFetchEndsAndSaysWhy) {
    for (const char* name : {"Gare \u201ENord\u201C \u2013 Caf\u00E9/Ost:1", ".."}) {
        SCOPED_TRACE(name);
        std::error_code error;
        fs::remove(home() / "site.log", error);  // the port read is this site's
        EditorOnSite stage({std::string("name=") + name});
        ASSERT_NE(stage.sheet, nullptr);
        QWidget* sheet = stage.sheet;
        Operator& op = *stage.op;
        ASSERT_TRUE(idle(sheet)) << "the fetch never ended";
        std::string received;
        ASSERT_TRUE(op.frame->Connection()->GetReceivedFileName(received));
        const fs::path folder = platform::programFolder() / "RSettings" / wireNameFolder(name);
        EXPECT_EQ(fs::path(received), folder / "SetList.Bin");
        EXPECT_TRUE(fs::is_regular_file(received));

        fs::remove_all(folder);
        std::ofstream(folder) << "in the way";
        const int stored = op.mgr->ListsStored();
        click(sheet, 1520);
        const std::string said = theOneMessageOnceIdle(sheet);
        ASSERT_FALSE(said.empty()) << "the sheet stayed busy";
        EXPECT_NE(said.find("not fetched"), std::string::npos) << said;
        EXPECT_NE(op.frame->LastNotice().find("could not be stored"), std::string::npos) << op.frame->LastNotice();
        EXPECT_NE(op.frame->LastNotice().find(folder.string()), std::string::npos) << op.frame->LastNotice();
        EXPECT_EQ(op.mgr->ListsStored(), stored);

        fs::remove(folder);
        click(sheet, 1520);
        ASSERT_TRUE(pumpUntil([&] { return op.mgr->ListsStored() == stored + 1 && idle(sheet); })) << siteLog();
        EXPECT_TRUE(fs::is_regular_file(folder / "SetList.Bin"));
    }
}

// A fetch of the site's list that this station stops on its way (the editor's
// Stop, or the kit's cancel of its fetch) ends without a word of a failure
// (the operator ended it), keeps the settings as they were and writes no kit
// file; a later fetch brings the list.
// `kit`: the kit fetches and cancels, else the editor's Fetch and Stop.
void stopAFetchMidway(bool kit) {
    EditorOnSite stage;
    ASSERT_NE(stage.sheet, nullptr);
    QWidget* sheet = stage.sheet;
    Operator& op = *stage.op;
    IRemSetDB* store = op.mgr->Store();
    ASSERT_NE(store, nullptr);
    auto before = std::make_unique<tagRemSettings>();
    ASSERT_EQ(store->Get(before.get()), RSDB_OK);
    std::strcpy(before->Adapter[0].Camera[0].szName, "Güney Kapısı");
    ASSERT_EQ(store->Set(before.get()), RSDB_OK);

    // A list long enough to be stopped on its way: the site's own, many times.
    const fs::path siteList = home() / "site-settings" / "SetList.Bin";
    const std::string list = readAll(siteList);
    ASSERT_FALSE(list.empty());
    {
        std::ofstream out(siteList, std::ios::binary | std::ios::trunc);
        for (int i = 0; i < 20000; ++i) out << list;
    }
    const fs::path kitFile = home() / "profil ölçüm.bin";
    fs::remove(kitFile);
    const int stored = op.mgr->ListsStored();
    const int notices = op.frame->LinkNoticesShown();
    if (kit) {
        ASSERT_EQ(op.frame->RemoteGetProfile(kitFile.c_str()), 1);
    } else {
        click(sheet, 1520);
    }
    CPacketConnection* link = op.frame->Connection();
    ASSERT_TRUE(pumpUntil([&] {
        ULONGLONG total = 1, done = 0;
        LONG kind = -1;
        return link->GetReceiveStatus(&total, &done, &kind, nullptr, nullptr) == REC_RECEIVING &&
               kind == kFileKindRemoteSettings && done > 0;
    })) << siteLog();
    if (kit) {
        EXPECT_EQ(op.frame->RemoteCancelProfile(0), 1);
    } else {
        click(sheet, 1526);
    }
    ASSERT_TRUE(pumpUntil([&] { return idle(sheet); }));

    // The site's own list again; its arrival shows that the stopped fetch
    // has ended here, and said what it was to say.
    {
        std::ofstream out(siteList, std::ios::binary | std::ios::trunc);
        out << list;
    }
    auto kept = std::make_unique<tagRemSettings>();
    ASSERT_EQ(store->Get(kept.get()), RSDB_OK);
    EXPECT_EQ(op.mgr->ListsStored(), stored);
    EXPECT_STREQ(kept->Adapter[0].Camera[0].szName, "Güney Kapısı");
    click(sheet, 1520);
    ASSERT_TRUE(pumpUntil([&] { return op.mgr->ListsStored() == stored + 1 && idle(sheet); })) << siteLog();
    auto* messages = UiControl<QListWidget>(dialog(sheet, 241), 252);
    const int told = messages != nullptr ? messages->count() : 0;
    EXPECT_EQ(told, 0) << (told > 0 ? messages->item(0)->text().toStdString() : std::string());
    EXPECT_EQ(op.frame->LinkNoticesShown(), notices);
    EXPECT_FALSE(fs::exists(kitFile));
}

TEST(RemoteSettingsEditor, StoppingAFetchMidwayTellsOfNoFailureAndKeepsTheSettings) { stopAFetchMidway(false); }

TEST(RemoteSettingsEditor, TheKitCancellingItsFetchMidwayTellsTheEditorOfNoFailure) { stopAFetchMidway(true); }

}  // namespace

// On a first-protocol site that the administrator armed, the remote settings
// ask first. While the box asks, the site's video and its cameras' toolbar
// take no command and the main window stays usable; a box ended without OK
// (its close box or time-out: 16) opens no editor, OK opens it, and the video
// and the toolbar are usable again.

TEST(RemoteSettingsEditor, AnArmedFirstProtocolSiteAsksFirstWithTheVideoHeld) {
    auto site = velmoor::testing::ChildProcess::start("editor_site", {"block"});
    const WORD port = waitForSaidPort(home() / "site.log");
    ASSERT_NE(port, 0) << siteLog();
    Operator op(port);
    ASSERT_NE(op.mgr, nullptr);
    CMainFrame* frame = op.frame;
    ASSERT_EQ(frame->Connection()->GetProtocolVersion(), 1);
    CRemoteWnd* remote = frame->VideoMain()->RemoteWnd();
    ASSERT_NE(remote, nullptr);
    QWidget* video = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        video = frame->VideoMain()->VideoMgr().VideoWindow();
        return video != nullptr && remote->LumoraBar() != nullptr;
    })) << siteLog();
    frame->OnCommand(ID_ARM);
    ASSERT_TRUE(pumpUntil([&] { return frame->Station().IsSystemArmed(); })) << siteLog();

    struct Seen {
        bool frame, video, toolbar;
    };
    std::vector<Seen> seen;
    op.ui.whileAsked = [&] {
        seen.push_back({frame->isEnabled(), video->isEnabled(), remote->LumoraBar()->isEnabled()});
    };
    op.ui.answer = kMsgResultNegative;
    frame->OnCommand(ID_REMOTE_SETTINGS);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].frame) << "the main window stays usable";
    EXPECT_FALSE(seen[0].video);
    EXPECT_FALSE(seen[0].toolbar);
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(editorSheet(), nullptr) << "a box closed without OK opens no editor";
    EXPECT_TRUE(video->isEnabled());
    EXPECT_TRUE(remote->LumoraBar()->isEnabled());

    op.ui.answer = kMsgResultPositive;
    frame->OnCommand(ID_REMOTE_SETTINGS);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(pumpUntil([&] { return editorSheet() != nullptr; }));
    EXPECT_TRUE(video->isEnabled());
    EXPECT_TRUE(remote->LumoraBar()->isEnabled());
    op.mgr->DestroySettingsUI();
}
