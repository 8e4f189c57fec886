#include "ferrant/adapter_grid_pages.h"
#include "ferrant/adapter_pages.h"
#include "ferrant/editor_dialogs.h"
#include "ferrant/editor_state.h"
#include "ferrant/ferrant_lib.h"
#include "ferrant/main_sheet.h"
#include "ferrant/profiles_page.h"
#include "ferrant/remote_settings_ctl.h"
#include "ferrant/scheduler_page.h"
#include "ferrant/spread_sheet.h"
#include "ferrant/station_pages.h"
#include "ferrant/users_page.h"
#include "common/ansi_text.h"
#include "common/kc_reg.h"
#include "kalvo/kalvo_lib.h"
#include "morvel/morvel_lib.h"
#include "platform/com/com.h"
#include "platform/com/com_ptr.h"
#include "platform/com/dispatch.h"
#include "platform/folders.h"
#include "platform/shipped_defaults.h"
#include "tavicore/ui/testing/ui_test_support.h"
#include "tavicore/ui/ui_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QRadioButton>
#include <QClipboard>
#include <QComboBox>
#include <QInputMethodEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextCursor>
#include <QTimer>
#include <QDateTime>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <span>
#include <sstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace ferrant;
using platform::com::Bstr;
using platform::com::ComPtr;
using platform::com::Variant;

namespace {

// Clicks button `id` of the next modal window (a box's IDYES, IDNO, IDOK).
void answer(int id) {
    uitest::whenModal([id](QWidget* modal) { UiControl<QPushButton>(modal, id)->click(); });
}

// Types `text` into the next name dialog and takes it; `then` runs for the
// modal window after it (a box), so the two are never waited for at once.
void typeName(const char* text, std::function<void()> then = {}) {
    uitest::whenModal([text, then](QWidget* modal) {
        UiControl<QLineEdit>(modal, CNameDlg::kEditId)->setText(QString::fromLatin1(text));
        if (then) then();
        UiControl<QPushButton>(modal, IDOK)->click();
    });
}

// The control made by its class, with a profile store, as the remote settings
// manager makes them.
class FerrantTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        platform::com::ensureServersRegistered();
        platform::installShippedDefaults();
        UiSetUnattended(false);
        // The control of the server library answers its class...
        ComPtr<IDispatch> registered;
        ASSERT_EQ(platform::com::createInstance(CLSID_ZoRemoteSettingsCtl, registered), S_OK);
        // ... and the tests drive the same class linked in, whose editor record they read.
        ASSERT_EQ(CZoRemoteSettingsCtl::createInstance(IID_IDispatch, m_control.putVoid()), S_OK);
        ASSERT_EQ(platform::com::createInstance(CLSID_RemSetDB, m_store), S_OK);
        EXPECT_EQ(call(DISPID_Ferrant_SetRSDB, {unknown(m_store.get())}), 0);
    }
    void TearDown() override {
        m_store.reset();
        m_control.reset();
        CoUninitialize();
    }

    static Variant unknown(IUnknown* object) {
        Variant v;
        v.vt = VT_UNKNOWN;
        v.punkVal = object;
        if (object != nullptr) object->AddRef();
        return v;
    }
    LONG call(DISPID id, std::initializer_list<Variant> args) {
        const std::vector<Variant> list(args);
        Variant answer;
        EXPECT_EQ(platform::com::invokeByDispid(m_control.get(), id, std::span<const Variant>(list), &answer), S_OK);
        return answer.lVal;
    }
    void update(LONG type, LONG value) { call(DISPID_Ferrant_UpdateData, {Variant::i4(type), Variant::i4(value)}); }
    // The station's shape and the sheet shown.
    CMainSheet* open(int adapters = 2, int cameras = 4, int relays = 4, int alarms = 4) {
        update(9, adapters);
        update(1, cameras);
        update(2, relays);
        update(3, alarms);
        update(20, 1);
        update(19, 1);
        call(DISPID_Ferrant_CreateUI, {});
        CMainSheet* sheet = static_cast<CZoRemoteSettingsCtl*>(m_control.get())->Sheet();
        EXPECT_TRUE(sheet != nullptr && sheet->IsOpen());
        return sheet;
    }
    CAdapterSheet& adapters(CMainSheet* sheet) {
        sheet->SetActiveKind(CMainSheet::kAdapters);
        return sheet->Adapters()->Sheet();
    }
    // Every page shown and left (each stores what it shows), as a user looks
    // the settings over, ending on page `last`.
    void showEveryPage(CMainSheet* sheet, int last) {
        CAdapterSheet& pages = adapters(sheet);
        for (int kind = 0; kind < CAdapterSheet::kKinds; ++kind) {
            if (pages.Page(kind) != nullptr) pages.SetActiveKind(kind);
        }
        for (int kind = 0; kind < CMainSheet::kKinds; ++kind) {
            if (sheet->Page(kind) != nullptr) sheet->SetActiveKind(kind);
        }
        sheet->SetActiveKind(last);
    }

    ComPtr<IDispatch> m_control;
    ComPtr<IRemSetDB> m_store;
};

}  // namespace

TEST_F(FerrantTest, TheHostsCountsAreClampedToTheRecordsArrays) {
    CMainSheet* sheet = open(9, 40, 40, 40);
    EXPECT_EQ(Counts().adapters, RS_MAX_ADAPTERS);
    EXPECT_EQ(Counts().cameras, RS_MAX_CAMERAS);
    EXPECT_EQ(Counts().alarms, RS_MAX_ALARMS);
    update(1, -3);
    EXPECT_EQ(Counts().cameras, 0);
    update(1, 8);
    CAdapterSheet& pages = adapters(sheet);
    pages.SetActiveKind(0);
    EXPECT_EQ(static_cast<CGridPage*>(pages.Page(0))->Grid()->RowCount(), RS_MAX_CAMERAS);
    // The defaults name every adapter in use.
    EXPECT_STREQ(EditorRecord().Adapter[3].szName, "Adapter 4");
    EXPECT_STREQ(EditorRecord().Adapter[0].RecDialOnAlarm.szPhoneList[2], "0");
    // A user message about a user the record cannot hold changes nothing.
    std::strcpy(EditorRecord().AutenticationInfo[0].szUserName, "guard");
    call(DISPID_Ferrant_UserMessage, {Variant::i4(4), Variant::text("deleted"), Variant::i4(40), Variant::i4(0)});
    call(DISPID_Ferrant_UserMessage, {Variant::i4(4), Variant::text("deleted"), Variant::i4(-1), Variant::i4(0)});
    for (const auto& user : EditorRecord().AutenticationInfo) EXPECT_EQ(user.UserNameOperation, 0);
    call(DISPID_Ferrant_UserMessage, {Variant::i4(4), Variant::text("deleted"), Variant::i4(0), Variant::i4(0)});
    EXPECT_EQ(EditorRecord().AutenticationInfo[0].UserNameOperation, 2);
    // Messages are listed with their numbers.
    call(DISPID_Ferrant_UserMessage, {Variant::i4(35), Variant::text("Alarm input"), Variant::i4(1), Variant::i4(3)});
    call(DISPID_Ferrant_UserMessage, {Variant::i4(105), Variant::text("out of range"), Variant::i4(0), Variant::i4(0)});
    ASSERT_EQ(sheet->Messages().Messages().size(), 4u);
    EXPECT_EQ(sheet->Messages().Messages().back().text, "Alarm input (1, 3)");
    EXPECT_EQ(CMessageDlg::TargetOf(35).adapterKind, 2);
    EXPECT_EQ(CMessageDlg::TargetOf(14).mainKind, -1);
}

TEST_F(FerrantTest, TheRelayMatrixRowsStopInsideTheRecordsEntries) {
    CMainSheet* sheet = open(1, 4, 4, 4);
    CAdapterSheet& pages = adapters(sheet);
    pages.SetActiveKind(7);
    auto* matrix = static_cast<CAdapterRelayMatrixPage*>(pages.Page(7));
    CSpreadSheet* grid = matrix->Grid();
    ASSERT_EQ(grid->RowCount(), 9);
    ASSERT_EQ(grid->ColumnCount(), 4);
    // Row 5 (the first extra row) is entry 16.
    grid->item(4, 1)->setCheckState(Qt::Checked);
    EXPECT_EQ(+EditorRecord().Adapter[0].RelayMatrix[16].dwRelaysState, 0x2u);
    QTest::mouseClick(UiControl<QPushButton>(matrix, CAdapterRelayMatrixPage::kSetAllId), Qt::LeftButton);
    EXPECT_EQ(+EditorRecord().Adapter[0].RelayMatrix[20].dwRelaysState, 0xFFFFu);
    EXPECT_EQ(+EditorRecord().Adapter[0].RelayMatrix[21].dwRelaysState, 0u);
    // More extra rows than the record holds entries: the grid stops at entry 32.
    update(10, 40);
    pages.SetActiveKind(0);
    pages.SetActiveKind(7);
    EXPECT_EQ(grid->RowCount(), 4 + RS_MAX_RELAY_MATRIX - CAdapterRelayMatrixPage::kExtraFirstEntry);
    EXPECT_EQ(CAdapterRelayMatrixPage::EntryOfRow(grid->RowCount(), 4), RS_MAX_RELAY_MATRIX - 1);
}

TEST_F(FerrantTest, GridAndControlPagesWriteTheChosenAdapter) {
    CMainSheet* sheet = open(2, 4, 4, 4);
    update(15, 1);  // one entry delay for every input
    CAdapterSheet& pages = adapters(sheet);
    auto* choice = UiControl<QComboBox>(sheet->Adapters(), CAdaptersPage::kAdapterId);
    // What the page shown holds for the first adapter stays when the second is chosen.
    pages.SetActiveKind(5);
    UiControl<QComboBox>(pages.Page(5), CAdapterVideoPage::kSampleId)->setCurrentIndex(1);
    choice->setCurrentIndex(1);
    emit choice->activated(1);
    EXPECT_EQ(EditorRecord().Adapter[0].VideoIn.bSampleMode, 1);
    EXPECT_EQ(UiControl<QComboBox>(pages.Page(5), CAdapterVideoPage::kSampleId)->currentIndex(), 0);
    pages.SetActiveKind(0);
    CSpreadSheet* cameras = static_cast<CGridPage*>(pages.Page(0))->Grid();
    cameras->item(2, 0)->setText(QStringLiteral("Loading bay"));
    cameras->item(0, 1)->setCheckState(Qt::Checked);
    EXPECT_STREQ(EditorRecord().Adapter[1].Camera[2].szName, "Loading bay");
    EXPECT_EQ(+EditorRecord().Adapter[1].RecCameras.dwRecordingCameras, 0x1u);

    pages.SetActiveKind(2);
    auto* alarms = static_cast<CAdapterAlarmsPage*>(pages.Page(2));
    alarms->Grid()->item(1, 2)->setText(QStringLiteral("30"));
    for (const auto& a : EditorRecord().Adapter) {
        for (int i = 0; i < 4; ++i) EXPECT_EQ(DWORD(a.Alarm[i].dwEntryDelay), 30u);
        EXPECT_EQ(DWORD(a.Alarm[5].dwEntryDelay), 0u);
    }
    EditorRecord().Adapter[1].Alarm[2].bPanicButton = 1;
    alarms->Reload();
    auto* panic = UiControl<QCheckBox>(alarms, CAdapterAlarmsPage::kPanicCheckId);
    EXPECT_TRUE(panic->isChecked());
    QTest::mouseClick(panic, Qt::LeftButton);  // cleared
    pages.SetActiveKind(5);                    // leaving stores
    for (const auto& a : EditorRecord().Adapter[1].Alarm) EXPECT_EQ(LONG(a.bPanicButton), 0);

    EditorRecord().Adapter[1].VideoIn.bBrightness = 200;
    EditorRecord().Adapter[1].AudioIn.bBass = 15;
    pages.SetActiveKind(5);
    pages.Page(5)->Reload();
    EXPECT_EQ(UiControl<QSlider>(pages.Page(5), CAdapterVideoPage::kBrightnessId)->value(), 200);
    pages.SetActiveKind(6);
    EXPECT_EQ(UiControl<QSlider>(pages.Page(6), CAdapterAudioPage::kBassId)->value(), 0);

    // Renaming to 40 characters keeps 29.
    typeName("xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx");
    sheet->Adapters()->OnRename();
    EXPECT_EQ(std::strlen(EditorRecord().Adapter[1].szName), 29u);
    EXPECT_EQ(choice->currentIndex(), 1);
}

TEST_F(FerrantTest, StationPagesKeepTheirRules) {
    CMainSheet* sheet = open();
    tagRemSettings& r = EditorRecord();
    r.SiteInfo.eTimeSyncOption = TIME_SYNC_OPTION_PC;
    // Communication: the combo's entry stands for its device although empty names are skipped.
    std::strcpy(r.CommDevice[2].szName, "Modem A");
    r.CommDevice[2].wCommType = 0;
    std::strcpy(r.CommDevice[5].szName, "Network");
    r.CommDevice[5].wCommType = 1;
    r.SiteInfo.wSelectedComm = 5;
    sheet->SetActiveKind(CMainSheet::kCommunication);
    auto* devices = UiControl<QComboBox>(sheet->Page(CMainSheet::kCommunication), CCommunicationPage::kDeviceId);
    EXPECT_EQ(devices->currentText(), QStringLiteral("Network"));
    devices->setCurrentIndex(0);
    emit devices->activated(0);
    EXPECT_EQ(r.SiteInfo.wSelectedComm, 2);

    // Remote control: a digit of 7 shows and is stored as 1.
    r.RemoteControl.bRcDisArmCode[1] = 7;
    sheet->SetActiveKind(CMainSheet::kRemoteControl);
    EXPECT_EQ(UiControl<QSpinBox>(sheet->Page(CMainSheet::kRemoteControl), 268)->value(), 1);
    // Date and time: opening the page makes the option none, though the record held the PC's.
    EXPECT_EQ(r.SiteInfo.eTimeSyncOption, TIME_SYNC_OPTION_PC);
    sheet->SetActiveKind(CMainSheet::kDateTime);
    EXPECT_EQ(r.RemoteControl.bRcDisArmCode[1], 1);
    EXPECT_EQ(r.SiteInfo.eTimeSyncOption, TIME_SYNC_OPTION_NONE);

    // Dial on alarm: numbers 3 and 4 shut off behind an empty number 2 stay
    // so once number 1 is emptied too: they are stored empty, tried once.
    sheet->SetActiveKind(CMainSheet::kDialOnAlarm);
    CSettingsPage* doa = sheet->Page(CMainSheet::kDialOnAlarm);
    EXPECT_EQ(UiControl<QLineEdit>(doa, 1496)->text(), QStringLiteral("0"));
    UiControl<QLineEdit>(doa, 1494)->setText(QStringLiteral("5551000"));
    UiControl<QLineEdit>(doa, 1495)->setText(QString());
    EXPECT_FALSE(UiControl<QLineEdit>(doa, 1496)->isEnabled());
    UiControl<QLineEdit>(doa, 1494)->setText(QString());
    EXPECT_FALSE(UiControl<QLineEdit>(doa, 1495)->isEnabled());
    sheet->SetActiveKind(CMainSheet::kRecording);
    EXPECT_STREQ(r.Adapter[0].RecDialOnAlarm.szPhoneList[0], "");
    EXPECT_STREQ(r.Adapter[0].RecDialOnAlarm.szPhoneList[2], "");
    EXPECT_STREQ(r.Adapter[0].RecDialOnAlarm.szPhoneList[3], "");
    EXPECT_EQ(r.Adapter[0].RecDialOnAlarm.bTriesForThisNum[2], 1);
}

TEST_F(FerrantTest, UsersAreAddedEditedAndDeletedAndAPasswordStaysUntilConfirmed) {
    CMainSheet* sheet = open();
    sheet->SetActiveKind(CMainSheet::kUsers);
    CUsersPage* users = sheet->Users();
    tagRemSetAutenticationInfo (&u)[RS_MAX_USERS] = EditorRecord().AutenticationInfo;
    auto addUser = [&](const char* name) {
        uitest::whenModal([name](QWidget* modal) {
            UiControl<QLineEdit>(modal, CUserDlg::kNameId)->setText(QString::fromLatin1(name));
            UiControl<QLineEdit>(modal, CUserDlg::kPasswordId)->setText(QStringLiteral("12345"));
            UiControl<QLineEdit>(modal, CUserDlg::kRepeatId)->setText(QStringLiteral("12345"));
            UiControl<QPushButton>(modal, IDOK)->click();
        });
        QTest::mouseClick(UiControl<QPushButton>(users, CUsersPage::kAddId), Qt::LeftButton);
    };
    for (const char* name : {"ann", "bob", "cid", "dee", "eve"}) addUser(name);
    EXPECT_EQ(users->Grid()->RowCount(), 5);
    EXPECT_EQ(u[4].UserNameOperation, 1);
    // A sixth is refused although the record holds twelve.
    answer(IDOK);
    QTest::mouseClick(UiControl<QPushButton>(users, CUsersPage::kAddId), Qt::LeftButton);
    EXPECT_EQ(users->Grid()->RowCount(), 5);

    // Deleting a user never sent removes it at once, clearing the last entry whole.
    std::strcpy(u[RS_MAX_USERS - 1].szPassword, "stale");
    users->Grid()->SetActiveCell(1, 2);
    answer(IDYES);
    QTest::mouseClick(UiControl<QPushButton>(users, CUsersPage::kDeleteId), Qt::LeftButton);
    EXPECT_EQ(users->Grid()->RowCount(), 4);
    EXPECT_STREQ(u[1].szUserName, "cid");
    const tagRemSetAutenticationInfo empty{};
    EXPECT_EQ(std::memcmp(&u[RS_MAX_USERS - 1], &empty, sizeof empty), 0);

    // A sent user (unchanged) is only marked, until a transfer ends.
    u[0].UserNameOperation = 0;
    users->Grid()->SetActiveCell(1, 1);
    answer(IDYES);
    QTest::mouseClick(UiControl<QPushButton>(users, CUsersPage::kDeleteId), Qt::LeftButton);
    EXPECT_EQ(u[0].UserNameOperation, 2);
    EXPECT_EQ(users->Grid()->CellText(4, 1), EditorText(179));

    // A password typed in the grid replaces the old one only when typed again the same.
    std::strcpy(u[1].szPassword, "old");
    typeName("other", [] { answer(IDOK); });
    users->Grid()->item(1, 1)->setText(QStringLiteral("new"));
    EXPECT_STREQ(u[1].szPassword, "old");
    typeName("new");
    users->Grid()->item(1, 1)->setText(QStringLiteral("new"));
    EXPECT_STREQ(u[1].szPassword, "new");

    // A state the page does not know (it came from the site) shows no text
    // and opens no box on the road of a download.
    u[2].UserNameOperation = 9;
    {
        uitest::Guard guard(10);
        users->Reload();
    }
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(users->Grid()->CellText(4, 3).isEmpty());
    u[2].UserNameOperation = 3;

    // The end of a refused transfer keeps the marks; a good one settles them.
    users->OnTransferEnded(true);
    EXPECT_EQ(u[0].UserNameOperation, 2);
    users->OnTransferEnded(false);
    EXPECT_STREQ(u[0].szUserName, "cid");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(u[i].UserNameOperation, 0) << i;
}

TEST_F(FerrantTest, ProfilesAreMadeLoadedRenamedAndDeletedAndARefusedNewOneChangesNothing) {
    CMainSheet* sheet = open();
    CProfilesPage* profiles = sheet->Profiles();
    EXPECT_FALSE(UiControl<QPushButton>(profiles, CProfilesPage::kLoadId)->isEnabled());
    // Uploads allowed, but the defaults are no settings to send: Send waits for a loaded profile.
    auto* send = UiControl<QPushButton>(sheet, CMainSheet::kSendId);
    EXPECT_FALSE(send->isEnabled());
    typeName("North");
    profiles->OnNew();
    EXPECT_EQ(profiles->Names(), std::vector<std::string>{"North"});
    EXPECT_NE(sheet->windowTitle().indexOf(QStringLiteral("North")), -1);

    // Saved with an edit, loaded back.
    std::strcpy(EditorRecord().Adapter[0].Camera[0].szName, "Gate");
    profiles->Select("North");
    profiles->OnSave();
    std::strcpy(EditorRecord().Adapter[0].Camera[0].szName, "changed");
    profiles->Select("North");
    profiles->OnLoad();
    EXPECT_STREQ(EditorRecord().Adapter[0].Camera[0].szName, "Gate");
    EXPECT_TRUE(send->isEnabled());

    // A new profile of a name that exists: refused, editor and store as they were.
    std::strcpy(EditorRecord().Adapter[0].Camera[1].szName, "unsaved edit");
    auto storeBefore = std::make_unique<tagRemSettings>();
    m_store->Get(storeBefore.get());
    typeName("North", [] { answer(IDOK); });
    profiles->OnNew();
    EXPECT_STREQ(EditorRecord().Adapter[0].Camera[1].szName, "unsaved edit");
    auto storeAfter = std::make_unique<tagRemSettings>();
    m_store->Get(storeAfter.get());
    EXPECT_EQ(std::memcmp(storeBefore.get(), storeAfter.get(), sizeof(tagRemSettings)), 0);

    profiles->Select("North");
    typeName("South");
    profiles->OnRename();
    EXPECT_EQ(profiles->Names(), std::vector<std::string>{"South"});
    profiles->Select("South");
    answer(IDYES);
    profiles->OnDelete();
    EXPECT_TRUE(profiles->Names().empty());
}

TEST_F(FerrantTest, TheSchedulerPageMovesActiveTasksThroughTheEditorControl) {
    CMainSheet* sheet = open(1, 4, 4, 6);
    EXPECT_EQ(CSchedulerPage::TemplateName(6), "DefSched.ini");
    EXPECT_EQ(CSchedulerPage::TemplateName(4), "4Sched.ini");
    auto& tasks = EditorRecord().Scheduler.SchedTask;
    tasks[0] = {1, 2, 8, 30, 0, CONFIG_STATUS_NON_ACTIVE};
    tasks[1] = {2, 3, 17, 45, 0, CONFIG_STATUS_ACTIVE};
    sheet->SetActiveKind(CMainSheet::kScheduler);
    auto* page = static_cast<CSchedulerPage*>(sheet->Page(CMainSheet::kScheduler));
    ASSERT_TRUE(page->HasControl());
    LONG op = 0, hour = 0, minute = 0, second = 0;
    EXPECT_EQ(page->Control().FindFirstTask(3, op, hour, minute, second), 1);
    EXPECT_EQ(op, 2);
    EXPECT_EQ(page->Control().FindFirstTask(2, op, hour, minute, second), 0);
    sheet->SetActiveKind(CMainSheet::kProfiles);
    EXPECT_EQ(tasks[0].wOperationCode, 2);
    EXPECT_EQ(tasks[0].bDayOfWeek, 3);
    EXPECT_EQ(LONG(tasks[0].eConfigStatus), CONFIG_STATUS_ACTIVE);
    EXPECT_EQ(LONG(tasks[1].eConfigStatus), CONFIG_STATUS_NON_ACTIVE);

    // An empty week: entry 0 in use with operation 0, which shows nothing.
    sheet->SetActiveKind(CMainSheet::kScheduler);
    page->Control().ClearAll();
    sheet->SetActiveKind(CMainSheet::kProfiles);
    EXPECT_EQ(LONG(tasks[0].eConfigStatus), CONFIG_STATUS_ACTIVE);
    EXPECT_EQ(tasks[0].wOperationCode, 0);
    sheet->SetActiveKind(CMainSheet::kScheduler);
    for (LONG d = 0; d < 7; ++d) EXPECT_EQ(page->Control().FindFirstTask(d, op, hour, minute, second), 0) << d;
    // The host can take the page off.
    update(25, 0);
    EXPECT_EQ(sheet->Page(CMainSheet::kScheduler), nullptr);
    // And the remote control page, which comes back as the last tab; and the
    // adapter sheet's PTZ page.
    auto* tabs = sheet->findChild<QTabWidget*>();
    update(18, 0);
    EXPECT_EQ(sheet->Page(CMainSheet::kRemoteControl), nullptr);
    update(18, 1);
    ASSERT_NE(sheet->Page(CMainSheet::kRemoteControl), nullptr);
    EXPECT_EQ(tabs->widget(tabs->count() - 1), sheet->Page(CMainSheet::kRemoteControl));
    update(17, 1);
    EXPECT_NE(sheet->Adapters()->Sheet().Page(CAdapterSheet::kPtzKind), nullptr);
    update(17, 0);
    EXPECT_EQ(sheet->Adapters()->Sheet().Page(CAdapterSheet::kPtzKind), nullptr);
}

TEST_F(FerrantTest, TheSchedulerPageRunsTheWeekItShowsAndSavesItToItsTemplate) {
    // The engine looks at the clock every 20 ms.
    DWORD interval = 20;
    CKcReg("Quennel", "ZoSchedEng", nullptr, "General", platform::HKEY_LOCAL_MACHINE)
        .SetDword(nullptr, "Interval", &interval);
    // The template of a station with 6 alarm inputs, its operations named by the user.
    const std::string operations[] = {"[Operation_0]\nID=1\nDescription=T\xC3\xBCr \xC3\xB6""ffnen\n",
                                      "[Operation_1]\nID=2\nDescription=Caf\xC3\xA9 R\xC3\xB6ssli\n"};
    const std::filesystem::path source = platform::programFolder() / "DefSched.ini";
    std::ofstream(source, std::ios::trunc) << operations[0] << operations[1];
    CMainSheet* sheet = open(1, 4, 4, 6);
    // The page made anew: its engine reads the interval set here.
    update(25, 0);
    update(25, 1);
    // Tasks of this minute and the next (whichever the engine's first look
    // sees comes due), and one on another day.
    auto& tasks = EditorRecord().Scheduler.SchedTask;
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime next = now.addSecs(60);
    tasks[0] = {1, BYTE(now.date().dayOfWeek() % 7), BYTE(now.time().hour()), BYTE(now.time().minute()), 0,
                CONFIG_STATUS_ACTIVE};
    tasks[1] = {2, BYTE(next.date().dayOfWeek() % 7), BYTE(next.time().hour()), BYTE(next.time().minute()), 0,
                CONFIG_STATUS_ACTIVE};
    tasks[2] = {2, BYTE((now.date().dayOfWeek() + 3) % 7), 6, 5, 0, CONFIG_STATUS_ACTIVE};
    uitest::Guard guard(150);
    sheet->SetActiveKind(CMainSheet::kScheduler);
    auto* page = static_cast<CSchedulerPage*>(sheet->Page(CMainSheet::kScheduler));
    ASSERT_TRUE(page->HasControl());

    // Shown, the week runs: a task of this minute comes due and the page takes it.
    EXPECT_EQ(page->Control().State(), KALVO_STATE_RUNNING);
    ASSERT_TRUE(uitest::pumpUntil([&] { return page->LastTaskTime().has_value(); }, std::chrono::seconds(120)));
    const CSchedulerPage::TaskTime due = *page->LastTaskTime();
    EXPECT_TRUE(due.operationId == 1 || due.operationId == 2) << due.operationId;
    EXPECT_EQ(due.lParam, 0);
    EXPECT_EQ(due.param, "");

    // Left, the week stops and is saved to the template it came from, whose
    // operations stay as they were.
    sheet->SetActiveKind(CMainSheet::kProfiles);
    EXPECT_EQ(page->Control().State(), KALVO_STATE_STOPED);
    std::ifstream in(source, std::ios::binary);
    std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::erase(saved, '\r');  // the engine writes its own line ends
    for (const std::string& operation : operations) EXPECT_NE(saved.find(operation), std::string::npos) << saved;
    static const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    const std::string other = std::string("[") + kDays[(now.date().dayOfWeek() + 3) % 7] + "_Task_";
    EXPECT_NE(saved.find(other), std::string::npos) << saved;
    EXPECT_NE(saved.find("Time=6:5\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("Time=" + std::to_string(now.time().hour()) + ":" + std::to_string(now.time().minute()) +
                         "\n"),
              std::string::npos)
        << saved;
}

TEST_F(FerrantTest, OpeningAgainKeepsTheEditsAndEachNewOpeningStartsFromTheDefaults) {
    CMainSheet* sheet = open();
    // The date page: the PC's time chosen, stored when the page is left.
    sheet->SetActiveKind(CMainSheet::kDateTime);
    CSettingsPage* date = sheet->Page(CMainSheet::kDateTime);
    UiControl<QCheckBox>(date, CDateTimePage::kPcTimeId)->click();
    sheet->SetActiveKind(CMainSheet::kProfiles);
    EXPECT_EQ(EditorRecord().SiteInfo.eTimeSyncOption, TIME_SYNC_OPTION_PC);

    // The host's CreateUI again while the sheet is open (the command chosen
    // twice): the edits stay.
    std::strcpy(EditorRecord().Adapter[0].Camera[0].szName, "Gate");
    call(DISPID_Ferrant_CreateUI, {});
    EXPECT_TRUE(sheet->IsOpen());
    EXPECT_STREQ(EditorRecord().Adapter[0].Camera[0].szName, "Gate");

    // Ended on the recording page with a quality typed, then opened anew:
    // the defaults, nothing of the last page's controls, and the date page
    // with nothing chosen.
    sheet->SetActiveKind(CMainSheet::kRecording);
    UiControl<QLineEdit>(sheet->Page(CMainSheet::kRecording), CRecordingPage::kQualityId)->setText(QStringLiteral("55"));
    call(DISPID_Ferrant_DestroyUI, {});
    EXPECT_FALSE(sheet->IsOpen());
    EXPECT_EQ(WORD(EditorRecord().Adapter[0].StillsFormat.wCompressionQuality), 55);
    call(DISPID_Ferrant_CreateUI, {});
    EXPECT_EQ(sheet->ActivePage(), sheet->Page(CMainSheet::kProfiles));
    EXPECT_STREQ(EditorRecord().Adapter[0].Camera[0].szName, "Camera 1");
    EXPECT_EQ(WORD(EditorRecord().Adapter[0].StillsFormat.wCompressionQuality), 70);
    sheet->SetActiveKind(CMainSheet::kDateTime);
    EXPECT_FALSE(UiControl<QCheckBox>(date, CDateTimePage::kPcTimeId)->isChecked());
    sheet->SetActiveKind(CMainSheet::kProfiles);
    EXPECT_EQ(EditorRecord().SiteInfo.eTimeSyncOption, TIME_SYNC_OPTION_NONE);
}

TEST_F(FerrantTest, TheSheetIsBusyUntilTheHostEndsTheTransferAndAStoppedUploadKeepsTheUsersToSend) {
    CMainSheet* sheet = open();
    tagRemSetAutenticationInfo& user = EditorRecord().AutenticationInfo[0];
    std::strcpy(user.szUserName, "ann");
    user.UserNameOperation = 1;
    auto* send = UiControl<QPushButton>(sheet, CMainSheet::kSendId);
    auto* stop = UiControl<QPushButton>(sheet, CMainSheet::kStopId);
    auto* progress = UiControl<QProgressBar>(sheet, CMainSheet::kProgressId);

    // Sending asks first: No sends nothing.
    answer(IDNO);
    sheet->OnSend();
    EXPECT_FALSE(sheet->Busy());
    answer(IDYES);
    sheet->OnSend();
    EXPECT_TRUE(sheet->Busy());
    EXPECT_FALSE(send->isVisible());
    EXPECT_TRUE(stop->isVisible());
    // 100 while the bar stands at 0 is a transfer not yet started.
    update(7, 100);
    EXPECT_EQ(progress->value(), 0);
    update(7, 40);
    EXPECT_EQ(progress->value(), 40);

    // Stopped by the operator, ended by the host: the user is still to be sent.
    QTest::mouseClick(stop, Qt::LeftButton);
    update(8, 0);
    EXPECT_FALSE(sheet->Busy());
    EXPECT_TRUE(send->isVisible());
    EXPECT_FALSE(progress->isVisible());
    EXPECT_EQ(user.UserNameOperation, 1);
    // An upload that ends without an error settles the marks.
    answer(IDYES);
    sheet->OnSend();
    update(8, 0);
    EXPECT_EQ(user.UserNameOperation, 0);

    // A data type the control does not know is shown (text 190) and changes nothing.
    std::string shown;
    uitest::whenModal([&shown](QWidget* modal) {
        for (auto* label : modal->findChildren<QLabel*>()) shown += label->text().toStdString();
        UiControl<QPushButton>(modal, IDOK)->click();
    });
    update(13, 1);
    EXPECT_NE(shown.find(EditorTextStd(190)), std::string::npos) << shown;
    // An object without a store is refused.
    EXPECT_EQ(call(DISPID_Ferrant_SetRSDB, {unknown(m_control.get())}), 1);
}

// The site's reports on the record's users (types 4 to 12, the user's index
// in d1) move the progress bar through the users; every message answers 0,
// whether the sheet shows it or not.
TEST_F(FerrantTest, UserReportsMoveTheProgressAndEveryMessageAnswersZero) {
    auto message = [&](LONG type, LONG first) {
        return call(DISPID_Ferrant_UserMessage,
                    {Variant::i4(type), Variant::text("Café Rössli"), Variant::i4(first), Variant::i4(0)});
    };
    // Before the sheet exists nothing is shown, and the answer is 0.
    EXPECT_EQ(message(5, 1), 0);
    CMainSheet* sheet = open();
    auto* progress = UiControl<QProgressBar>(sheet, CMainSheet::kProgressId);
    answer(IDYES);
    sheet->OnSend();
    ASSERT_TRUE(sheet->Busy());
    ASSERT_EQ(progress->value(), 0);
    struct Step {
        LONG type, user;
        int percent;  // the bar after it
    };
    const Step steps[] = {
        {4, 0, 100 / RS_MAX_USERS},  // the first of the record's users
        {5, 5, 50},
        {12, RS_MAX_USERS - 1, 100},
        {3, 2, 100},                 // no user report: the bar stays
        {13, 2, 100},
        {9, RS_MAX_USERS, 100},      // no such user
        {8, -1, 100},
        {6, 2, 25},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::to_string(step.type) + " " + std::to_string(step.user));
        EXPECT_EQ(message(step.type, step.user), 0);
        EXPECT_EQ(progress->value(), step.percent);
    }
    EXPECT_EQ(message(105, 0), 0) << "a type outside the sheet's: shown nowhere, answered 0";
    update(8, 0);
    sheet->End();
    EXPECT_EQ(message(6, 2), 0) << "the sheet closed";
}

// The recording quality keeps to the slider's range: a number above it
// cannot be typed, one below it is raised when the field is left, and the
// record takes what the field then shows.
TEST_F(FerrantTest, TheRecordingQualityKeepsToTheSlidersRange) {
    CMainSheet* sheet = open();
    sheet->SetActiveKind(CMainSheet::kRecording);
    CSettingsPage* page = sheet->Page(CMainSheet::kRecording);
    auto* quality = UiControl<QLineEdit>(page, CRecordingPage::kQualityId);
    auto* slider = UiControl<QSlider>(page, CRecordingPage::kQualitySliderId);
    ASSERT_TRUE(quality != nullptr && slider != nullptr);
    struct Case {
        const char* typed;
        const char* shown;  // when the field is left
    };
    const Case cases[] = {{"999", "99"}, {"100", "100"}, {"1000", "100"}, {"0", "1"}, {"", "1"}, {"7x", "7"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        quality->setFocus();
        quality->selectAll();
        QTest::keyClick(quality, Qt::Key_Delete);
        QTest::keyClicks(quality, QString::fromLatin1(c.typed));
        sheet->SetActiveKind(CMainSheet::kCommunication);  // the page is left and stores
        EXPECT_EQ(quality->text(), QString::fromLatin1(c.shown));
        EXPECT_EQ(QString::number(EditorRecord().Adapter[0].StillsFormat.wCompressionQuality), quality->text());
        EXPECT_EQ(slider->value(), +EditorRecord().Adapter[0].StillsFormat.wCompressionQuality);
        sheet->SetActiveKind(CMainSheet::kRecording);
    }
    // A record that holds a quality out of range (a site's, a profile's)
    // shows it, and the page holds it to the range when it stores.
    EditorRecord().Adapter[0].StillsFormat.wCompressionQuality = 999;
    sheet->ReloadActive();
    EXPECT_EQ(quality->text(), QStringLiteral("999"));
    sheet->SetActiveKind(CMainSheet::kCommunication);
    EXPECT_EQ(+EditorRecord().Adapter[0].StillsFormat.wCompressionQuality, 100);
    EXPECT_EQ(quality->text(), QStringLiteral("100"));
}

TEST_F(FerrantTest, EveryTabAndGridTitleAndComboTextIsShownWhole) {
    update(17, 1);  // the PTZ page too
    CMainSheet* sheet = open();
    CAdapterSheet& pages = adapters(sheet);
    for (QTabWidget* tabs : {sheet->findChild<QTabWidget*>(), static_cast<QTabWidget*>(&pages.Tabs())}) {
        EXPECT_GE(tabs->width(), tabs->tabBar()->sizeHint().width());
    }
    update(22, 1);  // the camera page's dial-on-no-video column
    for (int kind : {0, 1, 2, 3, 4, 7}) {
        pages.SetActiveKind(kind);
        CSpreadSheet* grid = static_cast<CGridPage*>(pages.Page(kind))->Grid();
        ASSERT_GT(grid->RowCount(), 0) << kind;
        for (int c = 0; c < grid->ColumnCount(); ++c) {
            EXPECT_GE(grid->columnWidth(c), grid->horizontalHeader()->sectionSizeHint(c)) << kind << " " << c;
            if (QWidget* combo = grid->cellWidget(0, c)) {
                EXPECT_GE(grid->columnWidth(c), combo->sizeHint().width()) << kind;
            }
        }
    }
}

namespace {

// The text of the next modal box, which it then closes with OK.
void noteBox(QString& text) {
    uitest::whenModal([&text](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) text = box->text();
        UiControl<QPushButton>(modal, IDOK)->click();
    });
}

}  // namespace

// A name cell takes no name another user has in other capitals, any letter's.
TEST_F(FerrantTest, AUsersNameIsRefusedWhenAnotherHasItInOtherCapitals) {
    struct Case {
        const char* other;
        const char* typed;
        bool refused;
    };
    const Case kCases[] = {
        {"Jürgen", "JÜRGEN", true},
        {"Élodie", "éLODIE", true},
        {"bob", "BOB", true},
        {"Jürgen", "Jurgen", false},
    };
    CMainSheet* sheet = open();
    sheet->SetActiveKind(CMainSheet::kUsers);
    CUsersPage* users = sheet->Users();
    tagRemSetAutenticationInfo (&u)[RS_MAX_USERS] = EditorRecord().AutenticationInfo;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.typed);
        std::memset(&u, 0, sizeof u);
        SetField(u[0].szUserName, c.other);
        SetField(u[1].szUserName, "ann");
        users->Reload();
        QString box;
        if (c.refused) noteBox(box);
        users->Grid()->item(1, 0)->setText(QString::fromUtf8(c.typed));
        EXPECT_EQ(box, c.refused ? EditorText(169) : QString());
        EXPECT_EQ(FieldText(u[1].szUserName), c.refused ? "ann" : c.typed);
    }
}

// Every letter of a user's name is kept: names a site kept in 8-bit text
// (Windows-1252) and in UTF-8 show by their letters in the list and the user
// dialog, and a name typed is written as UTF-8, cut before a letter that would
// cross the field's 89 bytes, never inside one.
TEST_F(FerrantTest, AUsersNameKeepsEveryLetter) {
    CMainSheet* sheet = open();
    sheet->SetActiveKind(CMainSheet::kUsers);
    CUsersPage* users = sheet->Users();
    tagRemSetAutenticationInfo (&u)[RS_MAX_USERS] = EditorRecord().AutenticationInfo;
    struct Stored {
        std::string bytes, shown;
    };
    const Stored kStored[] = {
        {ansi_text::ToWindows1252("Œdipe €"), "Œdipe €"},
        {ansi_text::ToWindows1252("Šárka"), "Šárka"},
        {"Łucja", "Łucja"},
    };
    std::memset(&u, 0, sizeof u);
    for (std::size_t i = 0; i < std::size(kStored); ++i) {
        SetField(u[i].szUserName, kStored[i].bytes);
        SetField(u[i].szPassword, ansi_text::ToWindows1252("€uro"));
    }
    users->Reload();
    ASSERT_EQ(users->Grid()->RowCount(), int(std::size(kStored)));
    for (std::size_t i = 0; i < std::size(kStored); ++i) {
        SCOPED_TRACE(kStored[i].shown);
        EXPECT_EQ(users->Grid()->CellText(1, int(i) + 1).toStdString(), kStored[i].shown);
        CUserDlg edit(users, u, int(i), false);
        EXPECT_EQ(UiControl<QLineEdit>(&edit, CUserDlg::kNameId)->text().toStdString(), kStored[i].shown);
        EXPECT_EQ(UiControl<QLineEdit>(&edit, CUserDlg::kPasswordId)->text().toStdString(), "€uro");
    }

    std::string longest;
    for (int i = 0; i < 45; ++i) longest += "Ż";  // 90 bytes
    struct Typed {
        std::string typed, kept;
    };
    const Typed kTyped[] = {
        {"Żucja", "Żucja"},  // another user than "Łucja"
        {longest, longest.substr(0, 88)},
    };
    for (const Typed& t : kTyped) {
        SCOPED_TRACE(t.kept);
        uitest::whenModal([&t](QWidget* modal) {
            UiControl<QLineEdit>(modal, CUserDlg::kNameId)->setText(QString::fromStdString(t.typed));
            UiControl<QLineEdit>(modal, CUserDlg::kPasswordId)->setText(QStringLiteral("12345"));
            UiControl<QLineEdit>(modal, CUserDlg::kRepeatId)->setText(QStringLiteral("12345"));
            UiControl<QPushButton>(modal, IDOK)->click();
        });
        QTest::mouseClick(UiControl<QPushButton>(users, CUsersPage::kAddId), Qt::LeftButton);
        const int row = users->Grid()->RowCount();
        ASSERT_EQ(FieldText(u[row - 1].szUserName), t.kept);
        EXPECT_EQ(users->Grid()->CellText(1, row), QString::fromStdString(t.kept).left(19));  // the column's width
    }
    EXPECT_EQ(users->Grid()->RowCount(), int(std::size(kStored) + std::size(kTyped)));
}

// A user's name and password that a site kept in 8-bit text keep their bytes
// when the user dialog's OK is pressed without changing them, so the site (or
// an older program sharing its users) still knows that user; a password
// changed is written as UTF-8, and the name beside it still keeps its bytes.
TEST_F(FerrantTest, AUsersTextsLeftAsTheyShowedKeepTheirBytes) {
    CMainSheet* sheet = open();
    sheet->SetActiveKind(CMainSheet::kUsers);
    CUsersPage* users = sheet->Users();
    tagRemSetAutenticationInfo (&u)[RS_MAX_USERS] = EditorRecord().AutenticationInfo;
    const std::string name = ansi_text::ToWindows1252("Jürgen Müß");
    const std::string password = ansi_text::ToWindows1252("Grüße€");
    struct Case {
        const char* what;
        const char* typedPassword;  // null: left as it showed
        bool changeLevel;
        std::string keptPassword;
    };
    const Case kCases[] = {
        {"nothing changed", nullptr, false, password},
        {"the level changed", nullptr, true, password},
        {"the password changed", "Straße", false, "Straße"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        std::memset(&u, 0, sizeof u);
        SetField(u[0].szUserName, name);
        SetField(u[0].szPassword, password);
        u[0].bUserLevel = 2;
        users->Reload();
        ASSERT_EQ(users->Grid()->RowCount(), 1);
        users->Grid()->SetActiveCell(1, 1);
        bool shown = false;
        uitest::whenModal([&](QWidget* modal) {
            shown = true;
            EXPECT_EQ(UiControl<QLineEdit>(modal, CUserDlg::kNameId)->text().toStdString(), "Jürgen Müß");
            if (c.typedPassword != nullptr) {
                UiControl<QLineEdit>(modal, CUserDlg::kPasswordId)->setText(QString::fromUtf8(c.typedPassword));
                UiControl<QLineEdit>(modal, CUserDlg::kRepeatId)->setText(QString::fromUtf8(c.typedPassword));
            }
            if (c.changeLevel) UiControl<QRadioButton>(modal, CUserDlg::kUserLevelId)->click();
            UiControl<QPushButton>(modal, IDOK)->click();
        });
        QTest::mouseClick(UiControl<QPushButton>(users, CUsersPage::kEditId), Qt::LeftButton);
        ASSERT_TRUE(shown);
        EXPECT_EQ(FieldText(u[0].szUserName), name);
        EXPECT_EQ(FieldText(u[0].szPassword), c.keptPassword);
        EXPECT_EQ(u[0].bUserLevel, c.changeLevel ? 1 : 2);
        EXPECT_EQ(u[0].UserNameOperation, 3);
        EXPECT_EQ(users->Grid()->CellText(1, 1).toStdString(), "Jürgen Müß");
    }
}

// Types `text` into `edit` key by key, as a keyboard does (the test library
// types ASCII only).
void typeKeys(QWidget* edit, const QString& text) {
    for (const QChar letter : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(letter));
        QApplication::sendEvent(edit, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(letter));
        QApplication::sendEvent(edit, &release);
    }
}

// The editor of a grid's cell (row and column from 0), opened and emptied as
// a user starts a new name; null when the cell opened none.
QLineEdit* emptiedCellEditor(CSpreadSheet* grid, int row, int column) {
    grid->setCurrentCell(row, column);
    grid->editItem(grid->item(row, column));
    auto* cell = grid->viewport()->findChild<QLineEdit*>();
    if (cell != nullptr) cell->clear();
    return cell;
}

// A name typed keeps every letter the edit shows: the site's name, a camera's
// name in its grid and an adapter's name in the rename box take keys only
// while the name fits its field of 29 bytes as UTF-8, so a name of letters
// outside ASCII is never cut, out of sight, when it is stored.
TEST_F(FerrantTest, ANameTypedIsKeptAsTheEditShowsIt) {
    CMainSheet* sheet = open();
    // 28 letters, 34 bytes: "–" and "€" take three bytes, "ü" and "Ö" two.
    const QString typed = QString::fromUtf8("Tor Süd – Ölhafen € Nord Ost");
    ASSERT_EQ(typed.size(), 28);
    ASSERT_GT(typed.toUtf8().size(), 29);
    const QString fits = QString::fromUtf8("Tor Süd – Ölhafen € Nor");  // 29 bytes
    ASSERT_EQ(fits.toUtf8().size(), 29);

    // The site's name on the date page, stored when the page is left.
    sheet->SetActiveKind(CMainSheet::kDateTime);
    auto* siteName = UiControl<QLineEdit>(sheet->Page(CMainSheet::kDateTime), CDateTimePage::kSiteNameId);
    siteName->clear();
    typeKeys(siteName, typed);
    EXPECT_EQ(siteName->text().toStdString(), fits.toStdString());
    sheet->SetActiveKind(CMainSheet::kProfiles);
    EXPECT_EQ(FieldText(EditorRecord().SiteInfo.szSiteName), siteName->text().toStdString());

    // A camera's name typed into its cell's editor.
    CAdapterSheet& pages = adapters(sheet);
    pages.SetActiveKind(0);
    CSpreadSheet* cameras = static_cast<CGridPage*>(pages.Page(0))->Grid();
    QLineEdit* cell = emptiedCellEditor(cameras, 1, 0);
    ASSERT_NE(cell, nullptr) << "the camera's cell opened no editor";
    typeKeys(cell, typed);
    EXPECT_EQ(cell->text().toStdString(), fits.toStdString());
    QTest::keyClick(cell, Qt::Key_Return);
    QCoreApplication::processEvents();  // the grid takes the text on its next pass
    EXPECT_EQ(cameras->CellText(1, 2).toStdString(), fits.toStdString());
    EXPECT_EQ(FieldText(EditorRecord().Adapter[0].Camera[1].szName), fits.toStdString());

    // An adapter's new name in the rename box.
    sheet->SetActiveKind(CMainSheet::kAdapters);
    QString shown;
    uitest::whenModal([&](QWidget* modal) {
        auto* edit = UiControl<QLineEdit>(modal, CNameDlg::kEditId);
        edit->clear();
        typeKeys(edit, typed);
        shown = edit->text();
        UiControl<QPushButton>(modal, IDOK)->click();
    });
    UiControl<QPushButton>(sheet->Adapters(), CAdaptersPage::kRenameId)->click();
    EXPECT_EQ(shown.toStdString(), fits.toStdString());
    EXPECT_EQ(FieldText(EditorRecord().Adapter[0].szName), shown.toStdString());
}

// A name pasted into a name's edit is cut to what its field of 29 bytes holds,
// between letters, as a long name of ASCII letters is: the part that fits
// arrives, around the text already there, and is what is stored. A paste into
// a full edit changes nothing.
TEST_F(FerrantTest, ANamePastedIsCutToItsFieldBetweenLetters) {
    CMainSheet* sheet = open();
    sheet->SetActiveKind(CMainSheet::kDateTime);
    auto* siteName = UiControl<QLineEdit>(sheet->Page(CMainSheet::kDateTime), CDateTimePage::kSiteNameId);
    siteName->setFocus();
    const auto paste = [](QLineEdit* edit, const QString& text) {
        QApplication::clipboard()->setText(text);
        QTest::keySequence(edit, QKeySequence::Paste);
    };
    const struct {
        const char* before;  // the edit's text, the cursor at the "|"
        const char* pasted;
        const char* after;
    } cases[] = {
        {"|", "üüüüüüüüüüüüüüüüüüüüüüüüüüüüüüüüüüüüüüüü", "üüüüüüüüüüüüüü"},
        {"|", "Tor Süd – Ölhafen € Nord Ost Hafen", "Tor Süd – Ölhafen € Nor"},
        {"Tor | Nord", "Südöstliche Einfahrt am Ölhafen", "Tor Südöstliche Einfah Nord"},
        {"Tor |Nord", "Ab", "Tor AbNord"},
        {"Tor Süd – Ölhafen € Nor|", "ü", "Tor Süd – Ölhafen € Nor"},
        {"Ein|fahrt", "€", "Ein€fahrt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        const QString before = QString::fromUtf8(c.before);
        const int cursor = int(before.indexOf(QLatin1Char('|')));
        siteName->setText(QString(before).remove(QLatin1Char('|')));
        siteName->setCursorPosition(cursor);
        paste(siteName, QString::fromUtf8(c.pasted));
        EXPECT_EQ(siteName->text().toStdString(), std::string(c.after));
        EXPECT_LE(siteName->text().toUtf8().size(), 29);
    }
    sheet->SetActiveKind(CMainSheet::kProfiles);
    EXPECT_EQ(FieldText(EditorRecord().SiteInfo.szSiteName), std::string("Ein€fahrt"));

    // A camera's name pasted into its cell's editor.
    CAdapterSheet& pages = adapters(sheet);
    pages.SetActiveKind(0);
    CSpreadSheet* cameras = static_cast<CGridPage*>(pages.Page(0))->Grid();
    QLineEdit* cell = emptiedCellEditor(cameras, 1, 0);
    ASSERT_NE(cell, nullptr) << "the camera's cell opened no editor";
    paste(cell, QString::fromUtf8("Kamera Südöstliche Einfahrt am Ölhafen"));
    EXPECT_EQ(cell->text().toStdString(), std::string("Kamera Südöstliche Einfahrt"));
    QTest::keyClick(cell, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(FieldText(EditorRecord().Adapter[0].Camera[1].szName), std::string("Kamera Südöstliche Einfahrt"));
}

namespace {

// Types `names` in turn into the next name dialog, key by key into its
// emptied edit, each taken with OK, as a user who is told why a name is
// refused tries another: every name but the last is to be refused with a
// box, and with `boxAfter` the last is followed by one too (the page's). The
// text of each box goes to `told` and the box is closed.
void typeNames(QWidget* dialog, std::vector<QString> names, std::size_t next, std::shared_ptr<QStringList> told,
               bool boxAfter) {
    auto* edit = UiControl<QLineEdit>(dialog, CNameDlg::kEditId);
    edit->clear();
    typeKeys(edit, names[next]);
    const bool last = next + 1 == names.size();
    if (!last || boxAfter) {
        uitest::whenModal(
            [dialog = QPointer<QWidget>(dialog), names, next, told, last, boxAfter](QWidget* box) {
                auto* message = qobject_cast<QMessageBox*>(box);
                if (message == nullptr) {
                    // No box came, and another window did: it is left alone.
                    told->append("(no box, but " + box->windowTitle() + ")");
                    return;
                }
                told->append(message->text().remove(QChar(0x200B)));
                UiControl<QPushButton>(box, IDOK)->click();
                if (!last && dialog) {
                    QTimer::singleShot(0, dialog, [=] { typeNames(dialog, names, next + 1, told, boxAfter); });
                }
            },
            dialog);
    }
    UiControl<QPushButton>(dialog, IDOK)->click();
}
std::shared_ptr<QStringList> typeNames(std::vector<QString> names, bool boxAfter = false) {
    auto told = std::make_shared<QStringList>();
    uitest::whenModal([names, told, boxAfter](QWidget* dialog) { typeNames(dialog, names, 0, told, boxAfter); });
    return told;
}

}  // namespace

// A profile's name holds 29 bytes. A longer name typed, though of fewer
// letters (some take two or three bytes), is refused with a box that names it
// whole and says why, and the name dialog stays open with it for the user to
// shorten: no name is cut short without a word, so no profile is kept, or
// found to exist, under a name the user never typed. A name that exists is
// refused with a box that names it. New, Save as and Rename alike; a name
// left as the rename dialog showed it is taken whatever its length in UTF-8.
TEST_F(FerrantTest, AProfilesNameLongerThanItHoldsIsRefusedWithAWordAndNeverCut) {
    CMainSheet* sheet = open();
    CProfilesPage* profiles = sheet->Profiles();
    const QString longest = QString::fromUtf8("Wochenende \xE2\x80\x9ES\xC3\xBC" "d\xE2\x80\x9C J\xC3\xBCrgen "
                                              "\xC3\x96z \xE2\x80\x93 lange Bezeichnung");
    const QString fewLetters = QString::fromUtf8("Wochenende \xE2\x80\x9ES\xC3\xBC" "d\xE2\x80\x9C J\xC3\xBCrgen Tag");
    const QString fits = QString::fromUtf8("Wochenende \xE2\x80\x9ES\xC3\xBC" "d\xE2\x80\x9C J\xC3\xBCrgen");
    const QString other = QString::fromUtf8("Nacht \xE2\x80\x9EOst\xE2\x80\x9C Caf\xC3\xA9");
    ASSERT_EQ(fits.toUtf8().size(), 29);
    ASSERT_LT(fewLetters.size(), 29);
    ASSERT_GT(fewLetters.toUtf8().size(), 29);
    // An older site's name in 8-bit text: 28 bytes there, 33 in UTF-8.
    const std::string older8Bit = "Caf\xE9 S\xFC" "d \xD6lhafen \xC4u\xDF" "eres Tor";
    ASSERT_EQ(m_store->SaveProfile(Bstr(older8Bit).get()), RSDB_OK);
    const auto tooLong = [](const QString& name) {
        return "The name \"" + name.toStdString() +
               "\" is too long: a profile's name holds at most 29 bytes, and an accented letter or a typographic "
               "sign takes two or three of them. Shorten the name.";
    };
    const auto exists = [](const QString& name) {
        return "A profile named \"" + name.toStdString() + "\" exists already.";
    };
    const std::string fitsBytes = fits.toStdString(), otherBytes = other.toStdString();
    const struct {
        const char* what;
        void (CProfilesPage::*action)();
        std::string selected;  // the profile selected first, if any
        std::vector<QString> typed;
        bool boxAfter;  // the page's box after the last name
        std::vector<std::string> told;
        std::vector<std::string> names;  // the list after
    } cases[] = {
        {"save as, then shortened", &CProfilesPage::OnSaveAs, {}, {longest, fits}, false, {tooLong(longest)},
         {older8Bit, fitsBytes}},
        {"save as, a name that exists", &CProfilesPage::OnSaveAs, {}, {fewLetters, fits}, true,
         {tooLong(fewLetters), exists(fits)}, {older8Bit, fitsBytes}},
        {"new, a name that exists", &CProfilesPage::OnNew, {}, {longest, fits}, true,
         {tooLong(longest), exists(fits)}, {older8Bit, fitsBytes}},
        {"rename", &CProfilesPage::OnRename, fitsBytes, {fewLetters, other}, false, {tooLong(fewLetters)},
         {older8Bit, otherBytes}},
        {"rename, left as shown", &CProfilesPage::OnRename, older8Bit, {FieldLetters(older8Bit)}, true,
         {"The profile could not be renamed."}, {older8Bit, otherBytes}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        profiles->Fill({});
        if (!c.selected.empty()) profiles->Select(c.selected);
        const std::shared_ptr<QStringList> told = typeNames(c.typed, c.boxAfter);
        (profiles->*c.action)();
        std::vector<std::string> boxes;
        for (const QString& text : *told) boxes.push_back(text.toStdString());
        EXPECT_EQ(boxes, c.told);
        EXPECT_EQ(profiles->Names(), c.names);
    }
}

namespace {

// Names as an older site kept them, in 8-bit text (Windows-1252), and their
// letters: "Café Süd" and "Tor – Ölhafen €".
const std::string kCafe8Bit = "Caf\xE9 S\xFC" "d";
const std::string kTor8Bit = "Tor \x96 \xD6lhafen \x80";

// A text field of a settings record, found in any record.
using FieldOf = std::function<std::span<char>(tagRemSettings&)>;

template <std::size_t N>
std::span<char> whole(char (&field)[N]) {
    return field;
}
std::string bytesOf(std::span<const char> field) {
    return std::string(field.data(), std::find(field.begin(), field.end(), '\0') - field.begin());
}
void fill(std::span<char> field, const std::string& text) {
    ASSERT_LT(text.size(), field.size());
    std::fill(field.begin(), field.end(), '\0');
    std::copy(text.begin(), text.end(), field.begin());
}

// A name of the record, the bytes it is kept in, and how the editor shows it.
struct KeptName {
    const char* what;
    FieldOf field;
    std::string stored;
    const char* letters;
    std::function<QString()> shown;
};

// The file the store keeps profile `name` in.
std::filesystem::path profileFile(const std::string& name) {
    for (const auto& entry : std::filesystem::directory_iterator(platform::programFolder() / "Profiles")) {
        if (entry.path().filename().string().starts_with(name + ".")) return entry.path();
    }
    return {};
}

std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The first line where two texts differ, both ways; empty when they are one.
std::string firstDifferentLine(const std::string& text, const std::string& expected) {
    std::istringstream a(text), b(expected);
    for (int number = 1;; ++number) {
        std::string lineA, lineB;
        const bool moreA = bool(std::getline(a, lineA)), moreB = bool(std::getline(b, lineB));
        if (!moreA && !moreB) return {};
        if (lineA != lineB || moreA != moreB) return "line " + std::to_string(number) + ": " + lineA + " | " + lineB;
    }
}

}  // namespace

// Names of a profile file that an older site's settings kept in 8-bit text
// show by their letters on every page, like those kept in UTF-8; a profile
// saved with no name changed is the same file, byte for byte; a name changed
// is stored as typed (UTF-8) and every other name keeps its bytes.
TEST_F(FerrantTest, NamesOfAnOlderProfileShowByTheirLettersAndKeepTheirBytes) {
    CMainSheet* sheet = open();
    CAdapterSheet& pages = adapters(sheet);
    auto gridCell = [&](int kind, int row) {
        return [&, kind, row] {
            pages.SetActiveKind(kind);
            return static_cast<CGridPage*>(pages.Page(kind))->Grid()->CellText(1, row);
        };
    };
    auto comboItem = [&](int kind, int id, int item) {
        return [&, kind, id, item] {
            pages.SetActiveKind(kind);
            return UiControl<QComboBox>(pages.Page(kind), id)->itemText(item);
        };
    };
    auto phone = [&](std::size_t i) {
        return [sheet, i] {
            sheet->SetActiveKind(CMainSheet::kDialOnAlarm);
            return UiControl<QLineEdit>(sheet->Page(CMainSheet::kDialOnAlarm), CDialOnAlarmPage::kPhoneIds[i])->text();
        };
    };
    auto adapterName = [sheet](int item) {
        return [sheet, item] {
            sheet->SetActiveKind(CMainSheet::kAdapters);
            return UiControl<QComboBox>(sheet->Adapters(), CAdaptersPage::kAdapterId)->itemText(item);
        };
    };
    // The profile's own name becomes the site's name when it is loaded.
    const std::string profile = kCafe8Bit + " \x80";
    const KeptName kNames[] = {
        {"site", [](tagRemSettings& r) { return whole(r.SiteInfo.szSiteName); }, profile, "Café Süd €",
         [sheet] {
             sheet->SetActiveKind(CMainSheet::kDateTime);
             return UiControl<QLineEdit>(sheet->Page(CMainSheet::kDateTime), CDateTimePage::kSiteNameId)->text();
         }},
        {"adapter 1", [](tagRemSettings& r) { return whole(r.Adapter[0].szName); }, kTor8Bit, "Tor – Ölhafen €",
         adapterName(0)},
        {"adapter 2", [](tagRemSettings& r) { return whole(r.Adapter[1].szName); }, "Hafen Süd – Ost",
         "Hafen Süd – Ost", adapterName(1)},
        {"camera 1", [](tagRemSettings& r) { return whole(r.Adapter[0].Camera[0].szName); }, kCafe8Bit, "Café Süd",
         gridCell(0, 1)},
        {"camera 1 on the video page", [](tagRemSettings& r) { return whole(r.Adapter[0].Camera[0].szName); },
         kCafe8Bit, "Café Süd", comboItem(5, CAdapterVideoPage::kInputId, 0)},
        {"camera 1 on the pre-alarm page", [](tagRemSettings& r) { return whole(r.Adapter[0].Camera[0].szName); },
         kCafe8Bit, "Café Süd", gridCell(3, 1)},
        {"camera 2", [](tagRemSettings& r) { return whole(r.Adapter[0].Camera[1].szName); }, "Einfahrt Süd",
         "Einfahrt Süd", gridCell(0, 2)},
        {"camera 2 on the post-alarm page", [](tagRemSettings& r) { return whole(r.Adapter[0].Camera[1].szName); },
         "Einfahrt Süd", "Einfahrt Süd", gridCell(4, 2)},
        {"relay 1", [](tagRemSettings& r) { return whole(r.Adapter[0].Relay[0].szName); }, kTor8Bit, "Tor – Ölhafen €",
         gridCell(1, 1)},
        {"relay 2", [](tagRemSettings& r) { return whole(r.Adapter[0].Relay[1].szName); }, "Schranke Ölhafen",
         "Schranke Ölhafen", gridCell(1, 2)},
        {"alarm 1", [](tagRemSettings& r) { return whole(r.Adapter[0].Alarm[0].szName); }, kCafe8Bit, "Café Süd",
         gridCell(2, 1)},
        {"alarm 2", [](tagRemSettings& r) { return whole(r.Adapter[0].Alarm[1].szName); }, "Tür Süd", "Tür Süd",
         gridCell(2, 2)},
        {"phone 1", [](tagRemSettings& r) { return whole(r.Adapter[0].RecDialOnAlarm.szPhoneList[0]); },
         "0711 " + kTor8Bit, "0711 Tor – Ölhafen €", phone(0)},
        {"phone 2", [](tagRemSettings& r) { return whole(r.Adapter[0].RecDialOnAlarm.szPhoneList[1]); }, "0049 Süd",
         "0049 Süd", phone(1)},
    };

    auto leaveEveryPage = [&] { showEveryPage(sheet, CMainSheet::kProfiles); };

    // The profile file, written by the store, holds the names with the values
    // the pages settle on; the store then holds none of them, so they reach
    // the editor from the file alone.
    leaveEveryPage();
    auto record = std::make_unique<tagRemSettings>(EditorRecord());
    for (const KeptName& name : kNames) fill(name.field(*record), name.stored);
    m_store->Set(record.get());
    ASSERT_EQ(m_store->SaveProfile(Bstr(profile).get()), RSDB_OK);
    const std::filesystem::path file = profileFile(profile);
    ASSERT_FALSE(file.empty()) << "the store wrote no profile file";
    const std::string saved = fileBytes(file);
    ASSERT_NE(saved.find("Name=" + kTor8Bit + "\r\n"), std::string::npos);
    ASSERT_EQ(m_store->LoadProfile(Bstr("").get()), RSDB_OK);

    sheet->SetActiveKind(CMainSheet::kAdapters);
    sheet->SetActiveKind(CMainSheet::kProfiles);  // lists the profiles anew
    CProfilesPage* profiles = sheet->Profiles();
    auto* list = UiControl<QListWidget>(profiles, CProfilesPage::kListId);
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text().toStdString(), "Café Süd €");
    EXPECT_EQ(profiles->Names(), std::vector<std::string>{profile});
    profiles->Select(profile);
    profiles->OnLoad();
    EXPECT_NE(sheet->windowTitle().indexOf(QString::fromUtf8("Café Süd €")), -1) << sheet->windowTitle().toStdString();
    for (const KeptName& name : kNames) {
        SCOPED_TRACE(name.what);
        EXPECT_EQ(bytesOf(name.field(EditorRecord())), name.stored);
        EXPECT_EQ(name.shown().toStdString(), name.letters);
    }

    // The rename boxes taken as they opened: the adapter's name shown there
    // and the profile's name are the names they were.
    sheet->SetActiveKind(CMainSheet::kAdapters);
    QString renaming;
    uitest::whenModal([&renaming](QWidget* modal) {
        renaming = UiControl<QLineEdit>(modal, CNameDlg::kEditId)->text();
        UiControl<QPushButton>(modal, IDOK)->click();
    });
    UiControl<QPushButton>(sheet->Adapters(), CAdaptersPage::kRenameId)->click();
    EXPECT_EQ(renaming.toStdString(), "Tor – Ölhafen €");
    sheet->SetActiveKind(CMainSheet::kProfiles);
    profiles->Select(profile);
    uitest::whenModal([](QWidget* modal) {
        answer(IDOK);  // the box: a profile of that name is there already
        UiControl<QPushButton>(modal, IDOK)->click();
    });
    profiles->OnRename();
    EXPECT_EQ(profiles->Names(), std::vector<std::string>{profile});

    // Every page shown and left, then the profile saved: nothing changed.
    auto leaveEveryPageAndSave = [&] {
        leaveEveryPage();
        profiles->Select(profile);
        profiles->OnSave();
    };
    leaveEveryPageAndSave();
    for (const KeptName& name : kNames) {
        SCOPED_TRACE(name.what);
        EXPECT_EQ(bytesOf(name.field(EditorRecord())), name.stored);
    }
    EXPECT_EQ(firstDifferentLine(fileBytes(file), saved), "");

    // Camera 1's name typed anew: that name is stored as typed, the others keep their bytes.
    const QString typed = QString::fromUtf8("Tor Nord – Süd");
    pages.SetActiveKind(0);
    CSpreadSheet* cameras = static_cast<CGridPage*>(pages.Page(0))->Grid();
    QLineEdit* cell = emptiedCellEditor(cameras, 0, 0);
    ASSERT_NE(cell, nullptr) << "camera 1's cell opened no editor";
    typeKeys(cell, typed);
    QTest::keyClick(cell, Qt::Key_Return);
    QCoreApplication::processEvents();
    leaveEveryPageAndSave();
    for (const KeptName& name : kNames) {
        SCOPED_TRACE(name.what);
        const bool changed = std::string(name.what).starts_with("camera 1");
        EXPECT_EQ(bytesOf(name.field(EditorRecord())), changed ? typed.toStdString() : name.stored);
        EXPECT_EQ(name.shown(), changed ? typed : QString::fromUtf8(name.letters));
    }
    std::string expected = saved;
    const std::string line = "CameraName#1=" + kCafe8Bit + "\r\n";
    ASSERT_NE(expected.find(line), std::string::npos);
    expected.replace(expected.find(line), line.size(), "CameraName#1=" + typed.toStdString() + "\r\n");
    EXPECT_EQ(firstDifferentLine(fileBytes(file), expected), "");
}

// The site's own names, which the host gives the editor from the site: those
// an older site kept in 8-bit text show by their letters, and the record sent
// back keeps the bytes of every name the user left alone, the line ends of
// the details too; the site's name typed anew is sent as typed.
TEST_F(FerrantTest, TheSitesNamesShowByTheirLettersAndAreSentBackWithTheirBytes) {
    CMainSheet* sheet = open();
    update(17, 1);  // the PTZ page
    CAdapterSheet& pages = adapters(sheet);
    auto device = [sheet](int item) {
        return [sheet, item] {
            sheet->SetActiveKind(CMainSheet::kCommunication);
            return UiControl<QComboBox>(sheet->Page(CMainSheet::kCommunication), CCommunicationPage::kDeviceId)
                ->itemText(item);
        };
    };
    auto protocol = [&](int item) {
        return [&, item] {
            pages.SetActiveKind(CAdapterSheet::kPtzKind);
            auto* outputs = UiControl<QComboBox>(pages.Page(CAdapterSheet::kPtzKind), CAdapterPtzPage::kOutputId);
            return outputs->itemText(item);
        };
    };
    auto* siteName = UiControl<QLineEdit>(sheet->Page(CMainSheet::kDateTime), CDateTimePage::kSiteNameId);
    const KeptName kNames[] = {
        {"site", [](tagRemSettings& r) { return whole(r.SiteInfo.szSiteName); }, kTor8Bit, "Tor – Ölhafen €",
         [sheet, siteName] {
             sheet->SetActiveKind(CMainSheet::kDateTime);
             return siteName->text();
         }},
        {"details", [](tagRemSettings& r) { return whole(r.SiteInfo.sSiteDetails); },
         kCafe8Bit + "\r\n" + kTor8Bit + "\r\nEinfahrt S\xFC" "d", "Café Süd\nTor – Ölhafen €\nEinfahrt Süd",
         [sheet] {
             sheet->SetActiveKind(CMainSheet::kDateTime);
             return UiControl<QPlainTextEdit>(sheet->Page(CMainSheet::kDateTime), CDateTimePage::kDetailsId)
                 ->toPlainText();
         }},
        {"device 1", [](tagRemSettings& r) { return whole(r.CommDevice[0].szName); }, kCafe8Bit, "Café Süd", device(0)},
        {"device 2", [](tagRemSettings& r) { return whole(r.CommDevice[1].szName); }, "Modem Ölhafen", "Modem Ölhafen",
         device(1)},
        {"protocol 1", [](tagRemSettings& r) { return whole(r.Adapter[0].SerialOutSetting[0].szProtocolName); },
         kTor8Bit, "Tor – Ölhafen €", protocol(0)},
        {"protocol 2", [](tagRemSettings& r) { return whole(r.Adapter[0].SerialOutSetting[1].szProtocolName); },
         "Schwenk Süd", "Schwenk Süd", protocol(1)},
    };
    auto site = std::make_unique<tagRemSettings>(EditorRecord());
    for (const KeptName& name : kNames) fill(name.field(*site), name.stored);
    site->CommDevice[1].wCommType = 1;
    site->Adapter[0].SerialOutSetting[0].eUseStatus = USE_STATUS_REMOTE_USE;
    site->Adapter[0].SerialOutSetting[1].eUseStatus = USE_STATUS_REMOTE_USE;
    m_store->Set(site.get());
    call(DISPID_Ferrant_Refresh, {});
    EXPECT_NE(sheet->windowTitle().indexOf(QString::fromUtf8("Tor – Ölhafen €")), -1)
        << sheet->windowTitle().toStdString();
    for (const KeptName& name : kNames) {
        SCOPED_TRACE(name.what);
        EXPECT_EQ(name.shown().toStdString(), name.letters);
    }

    // Every page shown and left, then the record sent: what the host sends.
    auto leaveEveryPageAndSend = [&] {
        showEveryPage(sheet, CMainSheet::kDateTime);
        answer(IDYES);
        sheet->OnSend();
        QCoreApplication::sendPostedEvents();  // the upload request gives the store the record
        update(8, 0);
        auto sent = std::make_unique<tagRemSettings>();
        m_store->Get(sent.get());
        return sent;
    };
    auto sent = leaveEveryPageAndSend();
    for (const KeptName& name : kNames) {
        SCOPED_TRACE(name.what);
        EXPECT_EQ(bytesOf(name.field(*sent)), name.stored);
    }

    const QString typed = QString::fromUtf8("Café Nord – Süd");
    sheet->SetActiveKind(CMainSheet::kDateTime);
    siteName->clear();
    typeKeys(siteName, typed);
    sent = leaveEveryPageAndSend();
    for (const KeptName& name : kNames) {
        SCOPED_TRACE(name.what);
        const bool changed = std::string(name.what) == "site";
        EXPECT_EQ(bytesOf(name.field(*sent)), changed ? typed.toStdString() : name.stored);
        EXPECT_EQ(name.shown().toStdString(), changed ? typed.toStdString() : std::string(name.letters));
    }
}

// The site's details take at most the 255 bytes of their field, as UTF-8:
// letters typed (by keys or by an input method) are refused once they no
// longer fit, a paste is cut between letters to what still fits around the
// text already there, and a line break takes one byte. What the edit shows is
// what is stored.
TEST_F(FerrantTest, TheSiteDetailsAreHeldToTheirFieldAsTypedAndPasted) {
    CMainSheet* sheet = open();
    sheet->SetActiveKind(CMainSheet::kDateTime);
    QWidget* page = sheet->Page(CMainSheet::kDateTime);
    auto* details = UiControl<QPlainTextEdit>(page, CDateTimePage::kDetailsId);
    ASSERT_NE(details, nullptr);
    details->setFocus();
    const auto put = [details](const QString& before) {
        const int cursor = int(before.indexOf(QLatin1Char('|')));
        details->setPlainText(QString(before).remove(QLatin1Char('|')));
        QTextCursor at = details->textCursor();
        at.setPosition(cursor);
        details->setTextCursor(at);
    };
    const auto paste = [details](const QString& text) {
        QApplication::clipboard()->setText(text);
        QTest::keySequence(details, QKeySequence::Paste);
    };
    const auto compose = [details](const QString& text) {
        QInputMethodEvent event;
        event.setCommitString(text);
        QApplication::sendEvent(details, &event);
    };
    const auto times = [](int count, const char* letter) { return QString::fromUtf8(letter).repeated(count); };
    enum How { kTyped, kPasted, kComposed };
    const struct {
        QString before;  // the edit's text, the cursor at the "|"
        How how;
        QString text;
        QString after;
    } cases[] = {
        {"|", kTyped, times(130, "ü"), times(127, "ü")},
        {times(127, "ü") + "|", kTyped, QString::fromUtf8("a€b"), times(127, "ü") + "a"},
        {times(127, "ü") + "|", kTyped, QString::fromUtf8("€"), times(127, "ü")},
        {"|", kPasted, times(100, "€"), times(85, "€")},
        {QString::fromUtf8("Tor Süd\n|Nord"), kPasted, QString::fromUtf8("Ölhafen\n") + times(130, "ö"),
         QString::fromUtf8("Tor Süd\nÖlhafen\n") + times(116, "ö") + "Nord"},
        {"Ab|", kPasted, times(70, "😀"), "Ab" + times(63, "😀")},
        {times(127, "ü") + "|", kPasted, times(1, "😀"), times(127, "ü")},
        {times(126, "ü") + "|", kComposed, QString::fromUtf8("ÖÖÖ"), times(126, "ü") + QString::fromUtf8("Ö")},
        {times(127, "ü") + "|", kComposed, QString::fromUtf8("Ö"), times(127, "ü")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before.left(20).toStdString());
        put(c.before);
        if (c.how == kTyped) typeKeys(details, c.text);
        if (c.how == kPasted) paste(c.text);
        if (c.how == kComposed) compose(c.text);
        EXPECT_EQ(details->toPlainText().toStdString(), c.after.toStdString());
        EXPECT_LE(details->toPlainText().toUtf8().size(), 255);
    }

    // A paste over a selection has the selection's bytes too.
    details->setPlainText(times(127, "ü") + "a");
    details->selectAll();
    paste(times(100, "€"));
    EXPECT_EQ(details->toPlainText().toStdString(), times(85, "€").toStdString());

    // Enter, in the details or in the site's name, is a line break while one
    // byte is left.
    auto* siteName = UiControl<QLineEdit>(page, CDateTimePage::kSiteNameId);
    for (QWidget* typedIn : {static_cast<QWidget*>(details), static_cast<QWidget*>(siteName)}) {
        put(times(127, "ü") + "|");
        QTest::keyClick(typedIn, Qt::Key_Return);
        QTest::keyClick(typedIn, Qt::Key_Return);
        EXPECT_EQ(details->toPlainText().toStdString(), (times(127, "ü") + "\n").toStdString());
    }

    sheet->SetActiveKind(CMainSheet::kProfiles);
    EXPECT_EQ(FieldText(EditorRecord().SiteInfo.sSiteDetails), (times(127, "ü") + "\n").toStdString());
}
