/*
 * Drives the scheduler control as a host does, through CKalvoHost's dispatch calls. It checks the
 * control's own enumeration (listed) and the dialog's list texts (shown) against sources written
 * into the program folder. Each test makes a HostedEditor, which creates the control, records each
 * TaskTime as "id/lParam/param" and places the control's window. The fixture initializes COM and
 * makes sure the servers are registered before each test. The tests cover opening, adding,
 * refusals, saving, a missing source, the Schedule Event dialog, the engine's timed events and the
 * engine sink's handling of arguments.
 */
#include "common/kc_reg.h"
#include "horvane/horvane_lib.h"
#include "kalvo/kalvo_ctrl.h"
#include "kalvo/kalvo_dlg.h"
#include "kalvo/kalvo_host.h"
#include "platform/com/com.h"
#include "platform/folders.h"
#include "tavicore/ui/testing/ui_test_support.h"
#include "tavicore/ui/ui_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

using kalvo::CKalvoDlg;
using kalvo::CScheduleEventDlg;

namespace {

// Three operations (ids 1 to 3), plus a Monday task of operation 1 at 8:30 and a Friday task of
// operation 2 at 17:45. These are the values the first two tests expect to see listed.
constexpr const char* kTemplate =
    "[Operation_0]\nID=1\nDescription=Arm\n[Operation_1]\nID=2\nDescription=Disarm\n"
    "[Operation_2]\nID=3\nDescription=Relay on\n"
    "[Monday_Task_0]\nID=1\nTime=8:30\n[Friday_Task_0]\nID=2\nTime=17:45\n";

std::string writeSource(const char* name, const std::string& text = kTemplate) {
    const std::string path = (platform::programFolder() / name).string();
    // Truncates any earlier file, so each test starts from exactly this text; the tests then open
    // it by its bare name.
    std::ofstream(path, std::ios::trunc) << text;
    return path;
}

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// The host's view of the week through the control's own enumeration.
std::vector<std::string> listed(CKalvoHost& host, LONG day) {
    std::vector<std::string> out;
    LONG op = 0, hour = 0, minute = 0, second = 0;
    // Enumerates while the answer is 1; a day out of range or an empty day answers 0 at once and
    // gives an empty vector.
    for (LONG found = host.FindFirstTask(day, op, hour, minute, second); found == 1;
         found = host.FindNextTask(op, hour, minute, second)) {
        out.push_back(std::to_string(op) + "@" + std::to_string(hour) + ":" + std::to_string(minute));
    }
    // Closes the enumeration even when it ran to its end, so the next listed call starts fresh.
    host.FindCloseTask();
    return out;
}

QStringList shown(CKalvoDlg* dialog, int day) {
    QStringList out;
    // Finds the day's list by its control id; if the dialog or the list is missing, the result is
    // simply empty.
    auto* list = UiControl<QListWidget>(dialog, CKalvoDlg::kFirstListId + day);
    for (int i = 0; list != nullptr && i < list->count(); ++i) out << list->item(i)->text();
    return out;
}

// The control in a host window, as the settings editor's scheduler page places it.
struct HostedEditor {
    QWidget window;
    CKalvoHost host;
    CKalvoDlg* dialog = nullptr;
    std::vector<std::string> fired;

    HostedEditor() {
        // Each TaskTime reaching the host is recorded as "taskId/lParam/param", which is the form
        // the event tests compare against.
        EXPECT_TRUE(host.Create([this](LONG id, LONG lParam, const std::string& param) {
            fired.push_back(std::to_string(id) + "/" + std::to_string(lParam) + "/" + param);
        }));
        EXPECT_TRUE(host.EventsConnected());
        auto* layout = new QVBoxLayout(&window);
        QWidget* placed = host.CreateControlWindow(&window);
        EXPECT_NE(placed, nullptr);
        layout->addWidget(placed);
        // The control's window is its main dialog; the cast keeps the tests able to read its lists
        // and buttons by id.
        dialog = dynamic_cast<CKalvoDlg*>(placed);
        window.resize(760, 360);
        window.show();
    }
};

class KalvoTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        platform::com::ensureServersRegistered();
        UiSetUnattended(false);
    }
    void TearDown() override { CoUninitialize(); }
};

}  // namespace

TEST_F(KalvoTest, OpensASourceAndListsItsWeekWithTheOperationsDescriptions) {
    writeSource("DefSched.ini");
    uitest::Guard guard;
    HostedEditor editor;
    ASSERT_NE(editor.dialog, nullptr);
    EXPECT_EQ(editor.host.OpenSource("DefSched.ini"), 0);
    EXPECT_EQ(shown(editor.dialog, 1), QStringList{QStringLiteral("08:30 Arm")});
    EXPECT_EQ(shown(editor.dialog, 5), QStringList{QStringLiteral("17:45 Disarm")});
    EXPECT_EQ(listed(editor.host, 1), std::vector<std::string>{"1@8:30"});
    // Day 0 is the engine's day 1, Sunday: the first list.
    EXPECT_EQ(editor.host.AddTask(3, 0, 6, 5, 0), 0);
    EXPECT_EQ(shown(editor.dialog, 0), QStringList{QStringLiteral("06:05 Relay on")});
    // An operation id missing from the table shows the time alone.
    EXPECT_EQ(editor.host.AddTask(77, 0, 7, 0, 0), 0);
    EXPECT_EQ(shown(editor.dialog, 0).last(), QStringLiteral("07:00 "));
    // The engine's refusal reaches the host, and nothing is listed.
    EXPECT_EQ(editor.host.AddTask(3, 0, 25, 0, 0), LONG(schedEngError(SCHEDENG_ERR_INVALID_HOUR)));
    EXPECT_EQ(editor.host.AddTask(3, 7, 1, 0, 0), LONG(schedEngError(SCHEDENG_ERR_INVALID_DAY_OF_WEEK)));
    EXPECT_EQ(shown(editor.dialog, 0).size(), 2);
    LONG op = 0, hour = 0, minute = 0, second = 0;
    // Day 7 lies past Saturday, so the enumeration finds nothing and answers 0.
    EXPECT_EQ(editor.host.FindFirstTask(7, op, hour, minute, second), 0);
    uitest::saveScreenshot(&editor.window, "scheduler_editor");

    // Saved through the control, the source holds the new tasks.
    EXPECT_EQ(editor.host.Save(), 0);
    // Only the Sunday tasks added in this test could put a Sunday section into the file.
    EXPECT_NE(readText((platform::programFolder() / "DefSched.ini").string()).find("[Sunday_Task_0]"),
              std::string::npos);

    // A source that is not there: 1, and the lists show what the engine now
    // holds (it emptied them), not what they showed before.
    EXPECT_EQ(editor.host.OpenSource("missing.ini"), 1);
    EXPECT_TRUE(shown(editor.dialog, 1).isEmpty());
    EXPECT_TRUE(listed(editor.host, 1).empty());

    EXPECT_EQ(editor.host.OpenSource("DefSched.ini"), 0);
    // ClearAll empties all seven lists shown in the dialog.
    EXPECT_EQ(editor.host.ClearAll(), 0);
    for (int d = 0; d < 7; ++d) EXPECT_TRUE(shown(editor.dialog, d).isEmpty()) << d;
    EXPECT_EQ(editor.host.RefreshView(), 0);  // the engine holds none either
    for (int d = 0; d < 7; ++d) EXPECT_TRUE(listed(editor.host, d).empty()) << d;
    EXPECT_EQ(editor.host.CloseSource(), 0);
    // After CloseSource the state reads as stopped; Start then makes it running, and Stop ends the
    // run.
    EXPECT_EQ(editor.host.State(), KALVO_STATE_STOPED);
    EXPECT_EQ(editor.host.Start(), 0);
    EXPECT_EQ(editor.host.State(), KALVO_STATE_RUNNING);
    EXPECT_EQ(editor.host.Stop(), 0);
}

TEST_F(KalvoTest, ScheduleEventAddsTheChosenActionOnEveryCheckedDayAndRemoveTakesItOff) {
    writeSource("DefSched.ini");
    uitest::Guard guard;
    HostedEditor editor;
    ASSERT_EQ(editor.host.OpenSource("DefSched.ini"), 0);
    auto* remove = UiControl<QPushButton>(editor.dialog, CKalvoDlg::kRemoveId);
    auto* removeAll = UiControl<QPushButton>(editor.dialog, CKalvoDlg::kRemoveAllId);
    EXPECT_TRUE(removeAll->isEnabled());
    // Remove All is enabled because the opened source has tasks. Remove is not, because no list
    // has been clicked yet.
    EXPECT_FALSE(remove->isEnabled());

    bool stayedOpen = false;
    // Runs when the Schedule Event dialog opens modally from the Add click below; the click
    // returns only once OnOK has closed it.
    uitest::whenModal([&](QWidget* modal) {
        ASSERT_EQ(modal->windowTitle(), QStringLiteral("Schedule Event"));
        auto* schedule = static_cast<CScheduleEventDlg*>(modal);
        // OK without a day: the dialog stays.
        schedule->OnOK();
        stayedOpen = modal->isVisible();
        // Row 2 is the third operation of the template, "Relay on" with id 3; day boxes 1 and 3
        // are Monday and Wednesday.
        UiControl<QComboBox>(modal, CScheduleEventDlg::kActionId)->setCurrentIndex(2);
        UiControl<QTimeEdit>(modal, CScheduleEventDlg::kTimeId)->setTime(QTime(21, 15));
        UiControl<QCheckBox>(modal, CScheduleEventDlg::kFirstDayId + 1)->setChecked(true);
        UiControl<QCheckBox>(modal, CScheduleEventDlg::kFirstDayId + 3)->setChecked(true);
        schedule->OnOK();
    });
    QTest::mouseClick(UiControl<QPushButton>(editor.dialog, CKalvoDlg::kAddId), Qt::LeftButton);
    EXPECT_TRUE(stayedOpen);
    // The new Monday task follows the existing 08:30 one, in the engine's order.
    EXPECT_EQ(shown(editor.dialog, 1), (QStringList{QStringLiteral("08:30 Arm"), QStringLiteral("21:15 Relay on")}));
    EXPECT_EQ(shown(editor.dialog, 3), QStringList{QStringLiteral("21:15 Relay on")});
    EXPECT_EQ(listed(editor.host, 3), std::vector<std::string>{"3@21:15"});

    // Remove takes the selected task off the engine and the list.
    auto* monday = UiControl<QListWidget>(editor.dialog, CKalvoDlg::kFirstListId + 1);
    // Setting the current row fires currentRowChanged, which marks Monday as the last touched list
    // and enables Remove. It also selects the row that OnRemove takes.
    monday->setCurrentRow(0);
    EXPECT_TRUE(remove->isEnabled());
    QTest::mouseClick(remove, Qt::LeftButton);
    EXPECT_EQ(shown(editor.dialog, 1), QStringList{QStringLiteral("21:15 Relay on")});
    EXPECT_EQ(editor.host.RefreshView(), 0);
    EXPECT_EQ(listed(editor.host, 1), std::vector<std::string>{"3@21:15"});

    QTest::mouseClick(removeAll, Qt::LeftButton);
    // With every list empty, the button update after the redraw disables Remove All.
    EXPECT_FALSE(removeAll->isEnabled());
    EXPECT_EQ(editor.host.RefreshView(), 0);
    for (int d = 0; d < 7; ++d) EXPECT_TRUE(listed(editor.host, d).empty()) << d;
}

TEST_F(KalvoTest, TheEnginesTaskTimeReachesTheHost) {
    DWORD interval = 20;
    // Writes an Interval value of 20 under the General key before the control is made.
    CKcReg("Quennel", "ZoSchedEng", nullptr, "General", platform::HKEY_LOCAL_MACHINE)
        .SetDword(nullptr, "Interval", &interval);
    // Tasks of this minute and the next, with both parameters: whichever the
    // first tick sees fires. (The control's own AddTask gives 0 and "".)
    static const char* const kDayNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    const QDateTime now = QDateTime::currentDateTime();
    std::string source = "[Operation_0]\nID=5\nDescription=Ping\n";
    int taskOfDay[7] = {};
    for (const QDateTime& at : {now, now.addSecs(60)}) {
        // Qt numbers Monday 1 to Sunday 7, so % 7 gives Sunday 0 and leaves Monday to Saturday as
        // 1 to 6, the order of kDayNames.
        const int day = at.date().dayOfWeek() % 7;
        // taskOfDay numbers the sections of each day, so when both minutes fall on the same day
        // they become _Task_0 and _Task_1. When midnight lies between them, each day gets its own
        // _Task_0.
        source += std::string("[") + kDayNames[day] + "_Task_" + std::to_string(taskOfDay[day]++) + "]\nID=5\nTime=" +
                  std::to_string(at.time().hour()) + ":" + std::to_string(at.time().minute()) +
                  "\nParam1=77\nParam2=side door\n";
    }
    writeSource("DefSched.ini", source);
    uitest::Guard guard(150);
    HostedEditor editor;
    ASSERT_EQ(editor.host.OpenSource("DefSched.ini"), 0);
    ASSERT_EQ(editor.host.Start(), 0);
    QElapsedTimer waited;
    waited.start();
    // Waits up to two minutes for the first TaskTime, handling events in slices of up to 50 ms.
    while (editor.fired.empty() && waited.elapsed() < 120000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    ASSERT_FALSE(editor.fired.empty());
    // Param1 reaches the host as lParam and Param2 as the text; the operation id 5 is the first
    // value.
    EXPECT_EQ(editor.fired.front(), "5/77/side door");
}

TEST_F(KalvoTest, TheEngineSinkTakesTaskTimeWithItsFirstThreeArgumentsOnly) {
    uitest::Guard guard;
    HostedEditor editor;
    ASSERT_NE(editor.dialog, nullptr);
    platform::com::ComPtr<IDispatch> sink;
    // A second sink bound to the hosted control; whatever it passes on reaches the same host
    // handler, so its calls land in editor.fired.
    ASSERT_EQ(CKalvoEngineSink::createInstance(IID_IDispatch, sink.putVoid(), &editor.dialog->Control()), S_OK);
    platform::com::Bstr text("Caf\xC3\xA9 R\xC3\xB6ssli");
    // The engine's arguments, last to first, as IDispatch hands them over.
    VARIANT args[4];
    args[3].vt = VT_I4;
    args[3].lVal = 5;  // the operation id
    args[2].vt = VT_I4;
    args[2].lVal = 77;
    args[1].vt = VT_BSTR;
    args[1].bstrVal = text.get();
    args[0].vt = VT_I4;
    args[0].lVal = 9;  // a fourth argument, not the event's
    struct Call {
        DISPID id;
        UINT count;  // the arguments given: the first `count` of the four
        HRESULT answer;
    };
    const Call calls[] = {
        {DISPID_Horvane_TaskTime, 0, DISP_E_PARAMNOTFOUND},
        {DISPID_Horvane_TaskTime, 2, DISP_E_PARAMNOTFOUND},
        {2, 3, DISP_E_MEMBERNOTFOUND},
        {DISPID_Horvane_TaskTime, 3, S_OK},
        {DISPID_Horvane_TaskTime, 4, S_OK},
    };
    for (const Call& call : calls) {
        SCOPED_TRACE(testing::Message() << "id " << call.id << ", " << call.count << " arguments");
        // Since the arguments are stored last to first, the first count of them are the last count
        // elements. For count 3 the pointer is args + 1, covering the text, 77 and 5. For count 4
        // it also covers args[0], the extra 9.
        DISPPARAMS params{call.count == 0 ? nullptr : args + (4 - call.count), nullptr, call.count, 0};
        // No result pointer is given, so only the HRESULT is checked.
        EXPECT_EQ(sink->Invoke(call.id, platform::com::IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr,
                               nullptr),
                  call.answer);
    }
    // Only the two whole calls reached the host, each with the first three values.
    EXPECT_EQ(editor.fired, (std::vector<std::string>{"5/77/Caf\xC3\xA9 R\xC3\xB6ssli", "5/77/Caf\xC3\xA9 R\xC3\xB6ssli"}));
}
