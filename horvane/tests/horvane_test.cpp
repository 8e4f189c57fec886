/*
 * Tests the scheduler engine through its COM interface. Engines come either from the class factory
 * or built directly with a TestClock, whose moment every clock read returns. A TaskSink connected
 * to the engine records each TaskTime together with that moment. Ticks are sent straight to the
 * engine's window as timer messages, so a test decides exactly when the engine looks at the clock.
 * Source files are written into the program folder. Limits are set in the registry before an
 * engine is made. The last test runs the schedule program as a separate process.
 */
#include "common/kc_reg.h"
#include "horvane/horvane_lib.h"
#include "horvane/sched_eng.h"
#include "platform/com/com.h"
#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"
#include "platform/com/connection_point.h"
#include "platform/com/dispatch.h"
#include "platform/folders.h"
#include "platform/ini_file.h"
#include "platform/message_window.h"
#include "platform/process.h"
#include "platform/time_convert.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

using platform::com::Bstr;
using platform::com::ComPtr;

namespace {

// One TaskTime as the sink saw it: the event's arguments and the test clock's weekday (0 Sunday),
// hour and minute at that moment.
struct Fired {
    LONG operation;
    LONG lParam;
    std::string param;
    int day, hour, minute;  // the clock when it fired
};

// The test's clock: the moment every read of the engine gets. It runs on
// from Sunday 7 January 2024, 00:00, through real dates.
struct TestClock {
    // Minutes in a week, 10080; set and turnBack work in minutes counted from the start Sunday's
    // midnight.
    static constexpr long long kWeek = 7 * 24 * 60;
    SYSTEMTIME now{2024, 1, 0, 7, 0, 0, 0, 0};
    long long minutes = 0;  // since the start

    // On to the next moment, this one included, at that weekday (0 Sunday), hour and minute.
    void set(int day, int hour, int minute) {
        // The start of the current week plus the wanted offset, or a week later when that moment
        // has already passed. Example: at Monday 08:31 (minute 1951), set(1, 8, 30) gives 1950,
        // which is earlier, so 12030; setting the present moment keeps it.
        long long at = minutes - minutes % kWeek + (day * 24 + hour) * 60 + minute;
        if (at < minutes) at += kWeek;
        show(at);
    }
    // The clock set back by that many minutes.
    void turnBack(long long by) { show(minutes - by); }

private:
    void show(long long at) {
        minutes = at;
        FILETIME start{};
        const SYSTEMTIME sunday{2024, 1, 0, 7, 0, 0, 0, 0};
        ASSERT_TRUE(platform::systemTimeToFileTime(sunday, start));
        // A FILETIME counts 100-nanosecond units, 600000000 of them per minute; converting back
        // fills wDayOfWeek, which TaskSink notes.
        const auto value = platform::fileTimeValue(start) + static_cast<ULONGLONG>(at) * 600000000ULL;
        ASSERT_TRUE(platform::fileTimeToSystemTime(platform::fileTimeFrom(value), now));
    }
};

// The host's sink: notes every TaskTime with the test clock's moment.
class TaskSink : public platform::com::ComObject<TaskSink, platform::com::DispatchImpl<TaskSink, _IHorvaneEvents>> {
public:
    TaskSink(std::vector<Fired>* fired, const TestClock* clock) : m_fired(fired), m_clock(clock) {}
    static std::span<const platform::com::DispatchMember<TaskSink>> dispatchMembers() {
        static const platform::com::DispatchMember<TaskSink> table[] = {
            {"TaskTime", DISPID_Horvane_TaskTime, &platform::com::dispatchMethod<&TaskSink::TaskTime>},
        };
        return table;
    }
    HRESULT TaskTime(LONG taskId, LONG lParam, BSTR param) {
        // A sink made without a clock notes a zeroed moment.
        const SYSTEMTIME& t = m_clock != nullptr ? m_clock->now : SYSTEMTIME{};
        // The event's first argument is noted as `operation`, and the tests compare it with the
        // operation ids they added; a null BSTR is noted as an empty string.
        m_fired->push_back({taskId, lParam, platform::com::bstrView(param).data() ? std::string(platform::com::bstrView(param)) : "",
                            t.wDayOfWeek, t.wHour, t.wMinute});
        return S_OK;
    }

private:
    std::vector<Fired>* m_fired;
    const TestClock* m_clock;
};

class HorvaneTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test runs on a freshly initialized COM thread; registering the servers lets
        // created() reach the engine through its class id.
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        platform::com::ensureServersRegistered();
    }
    void TearDown() override {
        // The sink connection is ended before COM is uninitialized on this thread.
        m_connection.disconnect();
        CoUninitialize();
    }

    // An engine made as every client makes it.
    static ComPtr<IHorvane> created() {
        // Made through the class factory without the test clock; tests using it check editing,
        // loading and saving, not when tasks fire.
        ComPtr<IHorvane> engine;
        EXPECT_EQ(platform::com::createInstance(CLSID_ZoSchedEng, engine), S_OK);
        return engine;
    }
    // An engine on the test clock, its events noted in m_fired.
    ComPtr<IHorvane> onTestClock() {
        ComPtr<IHorvane> engine;
        // The lambda reads m_clock.now on every call, so each tick sees whatever the test last
        // set; the fixture must outlive the engine.
        EXPECT_EQ(CZoSchedEng::createInstance(IID_IHorvane, engine.putVoid(),
                                              CZoSchedEng::Clock([this] { return m_clock.now; })),
                  S_OK);
        listen(engine.get());
        return engine;
    }
    void listen(IHorvane* engine) {
        ComPtr<IUnknown> sink;
        // The fixture holds a single connection, which TearDown ends.
        ASSERT_EQ(TaskSink::createInstance(IID_IUnknown, sink.putVoid(), &m_fired, &m_clock), S_OK);
        ASSERT_EQ(m_connection.connect(engine, DIID__IHorvaneEvents, sink.get()), S_OK);
    }
    // Valid only because these engines are in-process CZoSchedEng objects; the cast undoes the
    // IHorvane base.
    static CZoSchedEng* object(IHorvane* engine) { return static_cast<CZoSchedEng*>(engine); }
    // One tick of the engine's timer at the test clock's next such moment.
    void tick(IHorvane* engine, int day, int hour, int minute) {
        m_clock.set(day, hour, minute);
        tickNow(engine);
    }
    static void tickNow(IHorvane* engine) {
        // SendMessage to a window of the calling thread runs its window procedure directly, so the
        // tick and any TaskTime it raises are done when this returns. Outside
        // ItsOwnTimerDrivesTheTick no test pumps messages, so only these sent ticks reach the
        // engine.
        platform::SendMessage(object(engine)->WindowHandle(), platform::WM_TIMER, CZoSchedEng::kTimerId, 0);
    }
    std::vector<LONG> firedOperations() const {
        std::vector<LONG> ops;
        for (const Fired& f : m_fired) ops.push_back(f.operation);
        return ops;
    }
    static LONG add(IHorvane* engine, LONG operation, LONG day, LONG hour, LONG minute, const char* param = "") {
        // lParam is ten times the operation (21 gives 210). `day` uses the interface's 1-to-7
        // numbering (2 is Monday), while tick and TestClock::set take weekdays 0 to 6 (1 is
        // Monday).
        LONG id = -1;
        EXPECT_EQ(engine->AddTask(operation, day, hour, minute, 0, operation * 10, Bstr(param).get(), &id), S_OK);
        return id;
    }

    TestClock m_clock;
    std::vector<Fired> m_fired;
    platform::com::SinkConnection m_connection;
};

std::string sourcePath(const char* name) { return (platform::programFolder() / name).string(); }

// Truncates any earlier file of that name, so each test starts its source afresh.
void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::trunc) << text; }

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Every task of one day (1 Sunday) as "hh:mm op" through the enumeration.
std::vector<std::string> dayTasks(IHorvane* engine, LONG day) {
    std::vector<std::string> out;
    LONG op = 0, hour = 0, minute = 0, second = 0, lParam = 0, id = 0;
    // The parameter out-pointer is null, which the engine accepts; the loop ends at the first
    // failure, which marks the end of the list.
    for (HRESULT hr = engine->FindFirstTask(day, &op, &hour, &minute, &second, &lParam, nullptr, &id); SUCCEEDED(hr);
         hr = engine->FindNextTask(day, &op, &hour, &minute, &second, &lParam, nullptr, &id)) {
        // Hours and minutes are unpadded, so a 9:00 task reads "9:0 5".
        out.push_back(std::to_string(hour) + ":" + std::to_string(minute) + " " + std::to_string(op));
    }
    engine->FindCloseTask(day);
    return out;
}

void setLimit(const char* name, DWORD value) {
    // Limits are read when an engine is constructed, so a value set here applies to engines made
    // afterwards.
    CKcReg reg("Quennel", "ZoSchedEng", nullptr, "General", platform::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.SetDword(nullptr, name, &value));
}

}  // namespace

TEST_F(HorvaneTest, CreatedByItsClassAndProgIdWithItsLimitsWrittenBack) {
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID("Horvane.ZoSchedEng.1", &clsid), S_OK);
    EXPECT_TRUE(clsid == CLSID_ZoSchedEng);
    // The unversioned ProgID resolves as well.
    ASSERT_EQ(CLSIDFromProgID("Horvane.ZoSchedEng", &clsid), S_OK);
    ComPtr<IHorvane> engine = created();
    ASSERT_TRUE(engine);
    LONG state = -1;
    ASSERT_EQ(engine->get_State(&state), S_OK);
    EXPECT_EQ(state, SCHEDENG_STATE_STOPPED);
    CKcReg reg("Quennel", "ZoSchedEng", nullptr, "General", platform::HKEY_LOCAL_MACHINE);
    DWORD interval = 0, operations = 0, tasks = 0;
    ASSERT_TRUE(reg.GetDword(nullptr, "Interval", &interval));
    ASSERT_TRUE(reg.GetDword(nullptr, "MaxSuppOperations", &operations));
    ASSERT_TRUE(reg.GetDword(nullptr, "MaxDayTasks", &tasks));
    EXPECT_EQ(interval, 30000u);
    EXPECT_EQ(operations, 200u);
    EXPECT_EQ(tasks, 200u);
    EXPECT_EQ(engine->Start(), S_OK);
    ASSERT_EQ(engine->get_State(&state), S_OK);
    EXPECT_EQ(state, SCHEDENG_STATE_RUNNING);
    // The property is reached by dispatch as well.
    platform::com::Variant answer;
    // Invoking the State DISPID through IDispatch returns the same value in the VARIANT's lVal.
    ASSERT_EQ(platform::com::invokeByDispid(engine.get(), DISPID_Horvane_State, std::span<const VARIANT>(), &answer),
              S_OK);
    EXPECT_EQ(answer.lVal, SCHEDENG_STATE_RUNNING);
}

TEST_F(HorvaneTest, CallsCheckTheirArgumentsInOrder) {
    ComPtr<IHorvane> engine = created();
    struct Case {
        LONG day, hour, minute, second;
        bool nullParam;
        HRESULT expected;
    };
    // Every case but the last has a single bad argument, so each expected code belongs to that
    // argument alone.
    const Case cases[] = {
        {0, 8, 30, 0, false, schedEngError(SCHEDENG_ERR_INVALID_DAY_OF_WEEK)},
        {8, 8, 30, 0, false, schedEngError(SCHEDENG_ERR_INVALID_DAY_OF_WEEK)},
        {2, 25, 30, 0, false, hresult(0x80040009)},
        {2, -1, 30, 0, false, hresult(0x80040009)},
        {2, 8, 61, 0, false, schedEngError(SCHEDENG_ERR_INVALID_MINUTES)},
        {2, 8, 30, 61, false, schedEngError(SCHEDENG_ERR_INVALID_SECONDS)},
        {2, 8, 30, 0, true, schedEngError(SCHEDENG_ERR_INVALID_STRING_PARAM)},
        {2, 24, 60, 60, false, S_OK},  // the bounds include 24 and 60
        {9, 25, 61, 61, true, schedEngError(SCHEDENG_ERR_INVALID_DAY_OF_WEEK)},  // the day is checked first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.day << " " << c.hour << ":" << c.minute << ":" << c.second);
        LONG id = -1;
        Bstr param("p");
        EXPECT_EQ(engine->AddTask(1, c.day, c.hour, c.minute, c.second, 0, c.nullParam ? nullptr : param.get(), &id),
                  c.expected);
    }
    EXPECT_EQ(engine->RemoveTask(0, 0), schedEngError(SCHEDENG_ERR_INVALID_DAY_OF_WEEK));
    EXPECT_EQ(engine->RemoveTask(8, 0), schedEngError(SCHEDENG_ERR_INVALID_DAY_OF_WEEK));
    EXPECT_EQ(engine->RemoveTask(3, 0), schedEngError(SCHEDENG_ERR_TASK_NOT_FOUNT));
    LONG op = 0;
    // FindNextTask before any FindFirstTask on that day fails; FindFirstTask on the empty day then
    // fails because the list holds nothing.
    EXPECT_EQ(engine->FindNextTask(3, &op, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), hresult(0x80040013));
    EXPECT_EQ(engine->FindFirstTask(3, &op, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              schedEngError(SCHEDENG_ERR_FIND_TASK));
    EXPECT_EQ(engine->FindFirstTask(0, &op, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              schedEngError(SCHEDENG_ERR_INVALID_DAY_OF_WEEK));
    Bstr desc;
    EXPECT_EQ(engine->FindNextOperation(&op, desc.put()), schedEngError(SCHEDENG_ERR_NO_FIND_FIRST_OPERATION_CALL));
    EXPECT_EQ(engine->FindFirstOperation(&op, desc.put()), schedEngError(SCHEDENG_ERR_FIND_OPERATION));
    // Fails while no source has been opened or saved.
    EXPECT_EQ(engine->Save(), hresult(0x8004000F));
    EXPECT_EQ(engine->OpenSource(nullptr), schedEngError(SCHEDENG_ERR_INVALID_SOURCE_VALUE));
    LONG err = 0;
    EXPECT_EQ(engine->GetLastErr(&err), schedEngError(SCHEDENG_ERR_NOT_IMPLEMENTED));
}

TEST_F(HorvaneTest, DayListsKeepTimeOrderAndAddOrderAndRemoveClosesTheGap) {
    ComPtr<IHorvane> engine = created();
    // Monday gets 9:00, then two tasks at 8:30, then 24:00; equal minutes keep their add order,
    // and hour 24 sorts after every real hour.
    const LONG a = add(engine.get(), 5, 2, 9, 0);
    add(engine.get(), 6, 2, 8, 30);
    const LONG c = add(engine.get(), 7, 2, 8, 30);
    add(engine.get(), 8, 2, 24, 0);
    EXPECT_EQ(dayTasks(engine.get(), 2), (std::vector<std::string>{"8:30 6", "8:30 7", "9:0 5", "24:0 8"}));
    EXPECT_EQ(engine->RemoveTask(2, c), S_OK);
    EXPECT_EQ(engine->RemoveTask(2, a), S_OK);
    EXPECT_EQ(dayTasks(engine.get(), 2), (std::vector<std::string>{"8:30 6", "24:0 8"}));
    EXPECT_EQ(engine->RemoveTask(2, a), schedEngError(SCHEDENG_ERR_TASK_NOT_FOUNT));
    // Task ids count per day.
    EXPECT_EQ(add(engine.get(), 1, 3, 1, 1), 0);
    EXPECT_EQ(add(engine.get(), 1, 2, 1, 1), 4);
}

TEST_F(HorvaneTest, SourceLoadsOperationsAndTasksAndSavesTheWholeFileAgain) {
    const std::string path = sourcePath("week.ini");
    // Operation_3 and Saturday_Task_2 follow a missing number and are never read; Monday_Task_2
    // has no colon in its time; Stale matches no section pattern.
    writeText(path,
              "[Operation_0]\nID=11\nDescription=Arm\n[Operation_1]\nID=12\nDescription=Disarm\n"
              "[Operation_3]\nID=99\nDescription=after a gap\n"
              "[Monday_Task_0]\nID=11\nTime=7:5\nParam1=3\nParam2=front\n"
              "[Monday_Task_1]\nID=12\nTime=6:59\n"
              "[Monday_Task_2]\nID=12\nTime=nine\n"
              "[Saturday_Task_0]\nID=11\nTime=23:59\n[Saturday_Task_2]\nID=11\nTime=1:00\n"
              "[Stale]\nkey=value\n");
    ComPtr<IHorvane> engine = created();
    ASSERT_EQ(engine->OpenSource(Bstr("week.ini").get()), S_OK);  // a bare name lies in the program folder
    LONG op = 0;
    Bstr desc;
    std::vector<std::string> operations;
    for (HRESULT hr = engine->FindFirstOperation(&op, desc.put()); SUCCEEDED(hr);
         hr = engine->FindNextOperation(&op, desc.put())) {
        operations.push_back(std::to_string(op) + " " + desc.str());
    }
    EXPECT_EQ(engine->FindNextOperation(&op, desc.put()), schedEngError(SCHEDENG_ERR_FIND_OPERATION));
    EXPECT_EQ(operations, (std::vector<std::string>{"11 Arm", "12 Disarm"}));
    // "7:5" is 07:05; a time without a colon is left out; numbering stops at a gap.
    EXPECT_EQ(dayTasks(engine.get(), 2), (std::vector<std::string>{"6:59 12", "7:5 11"}));
    EXPECT_EQ(dayTasks(engine.get(), 7), (std::vector<std::string>{"23:59 11"}));
    LONG hour = 0, minute = 0, second = 0, lParam = 0, id = 0;
    Bstr param;
    // The second Monday task in time order is 7:5, which carries Param1=3 and Param2=front.
    ASSERT_EQ(engine->FindFirstTask(2, &op, &hour, &minute, &second, &lParam, param.put(), &id), S_OK);
    ASSERT_EQ(engine->FindNextTask(2, &op, &hour, &minute, &second, &lParam, param.put(), &id), S_OK);
    EXPECT_EQ(lParam, 3);
    EXPECT_EQ(param.str(), "front");

    // Removing a task and saving rewrites the whole source: nothing stale stays.
    ASSERT_EQ(engine->FindFirstTask(7, &op, &hour, &minute, &second, &lParam, nullptr, &id), S_OK);
    ASSERT_EQ(engine->RemoveTask(7, id), S_OK);
    ASSERT_EQ(engine->Save(), S_OK);
    const std::string saved = readText(path);
    EXPECT_EQ(saved.find("Saturday"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("Stale"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("Task_2"), std::string::npos) << saved;
    EXPECT_NE(saved.find("Time=7:5"), std::string::npos) << saved;
    // The save leaves no temporary file in the program folder.
    for (const auto& entry : std::filesystem::directory_iterator(platform::programFolder())) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    }

    // Saved elsewhere and opened again, the timetable is the same.
    ASSERT_EQ(engine->SaveAs(Bstr(sourcePath("copy.ini")).get()), S_OK);
    ComPtr<IHorvane> again = created();
    ASSERT_EQ(again->OpenSource(Bstr(sourcePath("copy.ini")).get()), S_OK);
    EXPECT_EQ(dayTasks(again.get(), 2), dayTasks(engine.get(), 2));
    EXPECT_TRUE(dayTasks(again.get(), 7).empty());

    // A missing source empties the engine.
    EXPECT_EQ(again->OpenSource(Bstr("none.ini").get()), schedEngError(SCHEDENG_ERR_SOURCE_NOT_EXIST));
    EXPECT_TRUE(dayTasks(again.get(), 2).empty());
}

// A line break inside a text (a lone CR in a source file, a parameter given
// with one) cannot be written back to a source file: it is kept as a blank,
// so the timetable can still be saved and opens again the same.
TEST_F(HorvaneTest, ALineBreakInATextStillLetsTheTimetableBeSaved) {
    const std::string path = sourcePath("breaks.ini");
    // Lone CRs sit inside the values; CRLF pairs end the lines.
    writeText(path, "[Operation_0]\r\nID=1\r\nDescription=Tür\rzu\r\n"
                    "[Monday_Task_0]\r\nID=1\r\nTime=7:30\r\nParam2=Hof\rNord\r\n");
    ComPtr<IHorvane> engine = created();
    ASSERT_EQ(engine->OpenSource(Bstr(path).get()), S_OK);
    LONG id = 0;
    // The added parameter carries LF and CRLF, which also become blanks.
    ASSERT_EQ(engine->AddTask(1, 2, 8, 0, 0, 0, Bstr("Zürich\nSüd\r\n").get(), &id), S_OK);
    ASSERT_EQ(engine->Save(), S_OK);
    // The file keeps its line ends.
    EXPECT_EQ(readText(path), "[Operation_0]\r\nID=1\r\nDescription=Tür zu\r\n\r\n"
                              "[Monday_Task_0]\r\nID=1\r\nTime=7:30\r\nParam1=0\r\nParam2=Hof Nord\r\n\r\n"
                              "[Monday_Task_1]\r\nID=1\r\nTime=8:0\r\nParam1=0\r\nParam2=Zürich Süd\r\n");
    ComPtr<IHorvane> again = created();
    ASSERT_EQ(again->OpenSource(Bstr(path).get()), S_OK);
    LONG op = 0;
    Bstr description;
    ASSERT_EQ(again->FindFirstOperation(&op, description.put()), S_OK);
    EXPECT_EQ(description.str(), "Tür zu");
}

TEST_F(HorvaneTest, AnExactlyFullOperationListLoadsAndOneMoreOverflows) {
    // With limits of 2, a file with exactly two operations and two Tuesday tasks loads, a third
    // Tuesday task is refused, and three operations fail the open.
    setLimit("MaxSuppOperations", 2);
    setLimit("MaxDayTasks", 2);
    writeText(sourcePath("full.ini"),
              "[Operation_0]\nID=1\n[Operation_1]\nID=2\n[Tuesday_Task_0]\nID=1\nTime=1:0\n"
              "[Tuesday_Task_1]\nID=1\nTime=2:0\n");
    ComPtr<IHorvane> engine = created();
    EXPECT_EQ(engine->OpenSource(Bstr("full.ini").get()), S_OK);
    EXPECT_EQ(dayTasks(engine.get(), 3).size(), 2u);
    LONG id = 0;
    EXPECT_EQ(engine->AddTask(1, 3, 3, 0, 0, 0, Bstr("").get(), &id), schedEngError(SCHEDENG_ERR_TASK_LIST_OVERFLOW));
    writeText(sourcePath("over.ini"), "[Operation_0]\nID=1\n[Operation_1]\nID=2\n[Operation_2]\nID=3\n");
    EXPECT_EQ(engine->OpenSource(Bstr("over.ini").get()), schedEngError(SCHEDENG_ERR_OPERATION_LIST_OVERFLOW));
}

TEST_F(HorvaneTest, TasksFireAtTheirMinutesAcrossAWeek) {
    ComPtr<IHorvane> engine = onTestClock();
    // Interface days here: 2 Monday, 1 Sunday, 7 Saturday, 4 Wednesday, 5 Thursday; the wanted
    // list below uses weekdays 0 to 6.
    add(engine.get(), 21, 2, 8, 30, "monday");  // Monday 08:30
    add(engine.get(), 22, 2, 8, 30);            // the same minute: fires after the first
    add(engine.get(), 23, 1, 0, 0);             // Sunday midnight
    add(engine.get(), 24, 7, 23, 59);           // Saturday's last minute
    add(engine.get(), 25, 4, 24, 0);            // hour 24: accepted, never due
    add(engine.get(), 26, 4, 12, 60);           // minute 60: the same
    add(engine.get(), 27, 5, 6, 0);             // after them on Thursday
    m_clock.set(0, 0, 0);
    ASSERT_EQ(engine->Start(), S_OK);
    // 7 × 1440 minutes with two ticks each, so every minute of one week is seen; the first tick,
    // at Sunday 00:00, fires operation 23.
    for (int day = 0; day < 7; ++day) {
        for (int minute = 0; minute < 24 * 60; ++minute) {
            tick(engine.get(), day, minute / 60, minute % 60);
            tick(engine.get(), day, minute / 60, minute % 60);  // a second tick in the same minute fires nothing
        }
    }
    tick(engine.get(), 0, 0, 0);  // the week comes round
    // Five from the week plus Sunday's task once more; operations 25 and 26 never fire.
    ASSERT_EQ(m_fired.size(), 6u);
    struct Want {
        LONG operation;
        int day, hour, minute;
    };
    const Want wanted[] = {{23, 0, 0, 0}, {21, 1, 8, 30}, {22, 1, 8, 30}, {27, 4, 6, 0}, {24, 6, 23, 59}, {23, 0, 0, 0}};
    for (std::size_t i = 0; i < m_fired.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(m_fired[i].operation, wanted[i].operation);
        EXPECT_EQ(m_fired[i].day, wanted[i].day);
        EXPECT_EQ(m_fired[i].hour, wanted[i].hour);
        EXPECT_EQ(m_fired[i].minute, wanted[i].minute);
    }
    // 210 is ten times operation 21, as add passes it.
    EXPECT_EQ(m_fired[1].lParam, 210);
    EXPECT_EQ(m_fired[1].param, "monday");
}

TEST_F(HorvaneTest, AMissedMinuteSkipsItsTaskAndHoldsBackNoOther) {
    ComPtr<IHorvane> engine = onTestClock();
    // Monday 8:30, 8:31 and 9:00 and Tuesday 7:00; the engine starts on Monday at 8:00.
    add(engine.get(), 1, 2, 8, 30);
    add(engine.get(), 2, 2, 8, 31);
    add(engine.get(), 3, 2, 9, 0);
    add(engine.get(), 4, 3, 7, 0);
    m_clock.set(1, 8, 0);
    ASSERT_EQ(engine->Start(), S_OK);
    tick(engine.get(), 1, 8, 29);
    tick(engine.get(), 1, 8, 31);  // 08:30 went by without a tick
    tick(engine.get(), 1, 9, 0);
    tick(engine.get(), 2, 6, 59);  // the process slept through the night
    tick(engine.get(), 2, 7, 0);
    EXPECT_EQ(firedOperations(), (std::vector<LONG>{2, 3, 4}));
    // The skipped task waits for its minute next week.
    tick(engine.get(), 1, 8, 30);
    ASSERT_EQ(m_fired.size(), 4u);
    EXPECT_EQ(m_fired.back().operation, 1);
}

TEST_F(HorvaneTest, AMinutesTasksFireOnceWhenTheEngineStopsAndStartsInIt) {
    ComPtr<IHorvane> engine = onTestClock();
    add(engine.get(), 1, 2, 8, 30);
    add(engine.get(), 2, 2, 8, 31);
    // Started in the very minute of task 1, so the first tick fires it.
    m_clock.set(1, 8, 30);
    ASSERT_EQ(engine->Start(), S_OK);
    tickNow(engine.get());
    // Stopped and started again within the minute, as an open or a save-as does.
    ASSERT_EQ(engine->Stop(), S_OK);
    ASSERT_EQ(engine->Start(), S_OK);
    // The engine kept 8:30 as the latest minute looked at through the Stop and Start, so this tick
    // fires nothing.
    tickNow(engine.get());
    tick(engine.get(), 1, 8, 31);
    EXPECT_EQ(firedOperations(), (std::vector<LONG>{1, 2}));
    // Started again in a later minute, its own tasks still fire.
    ASSERT_EQ(engine->Stop(), S_OK);
    // From Monday 8:31 the next Monday 8:30 is a week later, a minute never looked at.
    m_clock.set(1, 8, 30);  // a week on
    ASSERT_EQ(engine->Start(), S_OK);
    tickNow(engine.get());
    EXPECT_EQ(firedOperations(), (std::vector<LONG>{1, 2, 1}));
}

TEST_F(HorvaneTest, ASetBackClockFiresNoTaskASecondTime) {
    ComPtr<IHorvane> engine = onTestClock();
    add(engine.get(), 1, 1, 2, 0);
    add(engine.get(), 2, 1, 2, 30);
    add(engine.get(), 3, 1, 3, 0);
    // Two sets put the clock on the second Sunday at 1:59, so the week-long step back at the end
    // lands on the first Sunday rather than before the clock's start.
    m_clock.set(1, 0, 0);
    m_clock.set(0, 1, 59);  // the second Sunday
    ASSERT_EQ(engine->Start(), S_OK);
    for (int minute = 0; minute < 60; ++minute) tick(engine.get(), 0, 2, minute);
    EXPECT_EQ(firedOperations(), (std::vector<LONG>{1, 2}));
    // Summer time ends at 03:00: the clock shows 02:00 again.
    m_clock.turnBack(59);
    for (int minute = 0; minute < 60; ++minute) tick(engine.get(), 0, 2, minute);
    EXPECT_EQ(firedOperations(), (std::vector<LONG>{1, 2}));
    tick(engine.get(), 0, 3, 0);
    EXPECT_EQ(firedOperations(), (std::vector<LONG>{1, 2, 3}));
    // A clock that was a week ahead and is put right starts the week again.
    m_clock.turnBack(TestClock::kWeek);
    // The step back of 10080 minutes exceeds the day-long limit, so the week starts again from
    // Sunday 3:00 and task 3 fires once more.
    tickNow(engine.get());
    EXPECT_EQ(firedOperations(), (std::vector<LONG>{1, 2, 3, 3}));
}

TEST_F(HorvaneTest, ALongSourceNameIsKeptWhole) {
    const std::filesystem::path folder =
        platform::programFolder() / std::string(120, 'a') / std::string(120, 'b') / std::string(40, 'c');
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "week.ini").string();
    // Longer than 259 characters; the last check makes sure nothing was written under the path cut
    // to that length.
    ASSERT_GT(path.size(), 259u);
    writeText(path, "[Operation_0]\nID=4\nDescription=Lights\n");
    ComPtr<IHorvane> engine = created();
    ASSERT_EQ(engine->OpenSource(Bstr(path).get()), S_OK);
    add(engine.get(), 4, 3, 18, 0);
    ASSERT_EQ(engine->Save(), S_OK);
    EXPECT_NE(readText(path).find("[Tuesday_Task_0]"), std::string::npos) << readText(path);
    EXPECT_FALSE(std::filesystem::exists(path.substr(0, 259)));
}

TEST_F(HorvaneTest, ChangesAfterStartAreSeenAtTheNextTick) {
    ComPtr<IHorvane> engine = onTestClock();
    add(engine.get(), 1, 2, 10, 0);
    m_clock.set(1, 9, 0);
    ASSERT_EQ(engine->Start(), S_OK);
    // Added while running, before the task the engine waited for.
    add(engine.get(), 2, 2, 9, 30);
    // The 9:30 task now holds Monday's index 0, the place the engine waits at.
    EXPECT_EQ(object(engine.get())->NextTask().index, 0u);
    tick(engine.get(), 1, 9, 30);
    ASSERT_EQ(m_fired.size(), 1u);
    EXPECT_EQ(m_fired[0].operation, 2);
    // The task waited for is removed: nothing fires in its minute.
    LONG op = 0, id = -1;
    // After the 9:30 insert, the second Monday task is the 10:00 one.
    ASSERT_EQ(engine->FindFirstTask(2, &op, nullptr, nullptr, nullptr, nullptr, nullptr, &id), S_OK);
    ASSERT_EQ(engine->FindNextTask(2, &op, nullptr, nullptr, nullptr, nullptr, nullptr, &id), S_OK);
    ASSERT_EQ(op, 1);
    ASSERT_EQ(engine->RemoveTask(2, id), S_OK);
    tick(engine.get(), 1, 10, 0);
    EXPECT_EQ(m_fired.size(), 1u);
    // Stopped, it fires nothing.
    add(engine.get(), 3, 2, 10, 1);
    ASSERT_EQ(engine->Stop(), S_OK);
    tick(engine.get(), 1, 10, 1);
    EXPECT_EQ(m_fired.size(), 1u);
}

TEST_F(HorvaneTest, ItsOwnTimerDrivesTheTick) {
    // 20 ms, so the timer ticks many times while the test waits.
    setLimit("Interval", 20);
    ComPtr<IHorvane> engine = onTestClock();
    EXPECT_EQ(object(engine.get())->IntervalMs(), 20u);
    m_clock.set(3, 12, 0);
    // Interface day 4 is Wednesday, the clock's weekday 3, at the clock's own unmoving minute. The
    // first timer tick fires it and later ticks in that minute fire nothing, so exactly one event
    // arrives.
    add(engine.get(), 9, 4, 12, 0, "by the timer");
    ASSERT_EQ(engine->Start(), S_OK);
    QElapsedTimer waited;
    waited.start();
    // Pumping the event loop lets the engine's window receive its timer messages; the wait gives
    // up after 10 seconds.
    while (m_fired.empty() && waited.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    ASSERT_EQ(m_fired.size(), 1u);
    EXPECT_EQ(m_fired[0].param, "by the timer");
    // An interval the tick could not keep up with is brought within a minute.
    setLimit("Interval", 3600000);
    ComPtr<IHorvane> slow;
    ASSERT_EQ(CZoSchedEng::createInstance(IID_IHorvane, slow.putVoid()), S_OK);
    EXPECT_EQ(object(slow.get())->IntervalMs(), CZoSchedEng::kMaxIntervalMs);
}

// The schedule program runs a timetable on the engine's own clock and prints
// each task as it comes due; a timetable it cannot open ends it with an error.
TEST_F(HorvaneTest, TheScheduleProgramPrintsEachTaskAsItComesDue) {
    const std::optional<std::filesystem::path> program = platform::findProgram("velmoor-schedule");
    ASSERT_TRUE(program.has_value());
    // The program's engine is made after this, so it checks the clock every 100 ms.
    setLimit("Interval", 100);
    // A task in this minute and one in the next, so one comes due whenever
    // the program starts.
    const SYSTEMTIME now = platform::currentLocalTime();
    // wDayOfWeek counts from 0 for Sunday, the same order as kDayNames.
    int day = now.wDayOfWeek % 7, hour = now.wHour, minute = now.wMinute;
    std::string source = "[Operation_0]\nID=5\nDescription=Lights\n";
    for (int n = 0; n < 2; ++n) {
        source += "[" + std::string(horvane::kDayNames[day]) + "_Task_" + std::to_string(n) + "]\nID=5\nTime=" +
                  std::to_string(hour) + ":" + std::to_string(minute) + "\nParam1=" + std::to_string(41 + n) +
                  "\nParam2=gate\n";
        // Rolls 23:59 over to 0:00 of the next day, so the second task names a real minute.
        if (++minute == 60) minute = 0, ++hour;
        if (hour == 24) hour = 0, day = (day + 1) % 7;
    }
    writeText(sourcePath("run.ini"), source);

    QProcess running;
    running.start(QString::fromStdString(program->string()), {QString::fromStdString(sourcePath("run.ini"))});
    ASSERT_TRUE(running.waitForStarted(10000));
    QString printed;
    QElapsedTimer waited;
    waited.start();
    // Reads output until the first full line, the end of the program, or two minutes.
    while (!printed.contains('\n') && running.state() == QProcess::Running && waited.elapsed() < 120000) {
        running.waitForReadyRead(1000);
        printed += QString::fromUtf8(running.readAllStandardOutput());
    }
    running.terminate();
    EXPECT_TRUE(running.waitForFinished(10000));
    // Whichever task comes due first, its Param1 is 41 or 42 and its Param2 is gate.
    EXPECT_TRUE(QRegularExpression("^TaskTime \\d+ 4[12] gate\n").match(printed).hasMatch())
        << printed.toStdString() << running.readAllStandardError().toStdString();

    QProcess missing;
    missing.start(QString::fromStdString(program->string()), {QString::fromStdString(sourcePath("none.ini"))});
    ASSERT_TRUE(missing.waitForFinished(30000));
    EXPECT_EQ(missing.exitCode(), 1);
    EXPECT_TRUE(missing.readAllStandardError().contains("could not be opened"));
}
