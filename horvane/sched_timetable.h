#pragma once
// SchedTimetable: the weekly timetable of the scheduler engine. A list of
// operations (numbered actions with a description) and, for each day of the
// week, a list of tasks kept in order of hour and minute (tasks of equal time
// keep the order in which they were added), each naming an operation and two
// parameters. It loads from and saves to the sections of a source file, and
// finds the task that comes next from a moment of the week.
//
// No state beyond its lists and their enumeration cursors; one thread (the
// engine's). Errors are SCHEDENG_ERR codes (0 for success).

#include "horvane/horvane_lib.h"
#include "platform/ini_file.h"

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace horvane {

inline constexpr int kDays = 7;  // index 0 Sunday to 6 Saturday
inline constexpr std::size_t kTextChars = 259;
inline constexpr std::size_t kTimeTextChars = 19;
inline constexpr LONG kLastHour = 24;    // accepted, never reached by a clock
inline constexpr LONG kLastMinute = 60;  // the same
inline constexpr LONG kLastSecond = 60;

// The English day names of the source file's task sections.
extern const std::array<const char*, kDays> kDayNames;

struct SchedOperation {
    LONG id = 0;
    std::string description;  // at most kTextChars, no line break
};

struct SchedTask {
    LONG taskId = 0;
    LONG operationId = 0;
    LONG hour = 0;
    LONG minute = 0;
    LONG second = 0;
    LONG lParam = 0;
    std::string param;  // at most kTextChars, no line break
};

// A task's place: its day list and its index in it.
struct TaskPosition {
    int day = 0;
    std::size_t index = 0;
    bool valid = false;
};

class SchedTimetable {
public:
    SchedTimetable(std::size_t maxOperations, std::size_t maxDayTasks)
        : m_maxOperations(maxOperations), m_maxDayTasks(maxDayTasks) {}

    // Empties the operation list and every day list (task id counters and
    // cursors back to 0).
    void clear();

    // Appends an operation; SCHEDENG_ERR_OPERATION_LIST_OVERFLOW when full.
    int addOperation(LONG id, std::string description);
    // Inserts a task into a day's list before the first task that is later
    // than it, giving it the day's next task id (written to `taskId`);
    // SCHEDENG_ERR_TASK_LIST_OVERFLOW when the list is full.
    int insertTask(int day, SchedTask task, LONG& taskId);
    // Removes the task with that task id; SCHEDENG_ERR_TASK_NOT_FOUNT when the
    // day holds none.
    int removeTask(int day, LONG taskId);

    int findFirstOperation(SchedOperation& out);
    int findNextOperation(SchedOperation& out);
    void findCloseOperation();
    int findFirstTask(int day, SchedTask& out);
    int findNextTask(int day, SchedTask& out);
    void findCloseTask(int day);

    const std::vector<SchedOperation>& operations() const { return m_operations; }
    const std::vector<SchedTask>& tasks(int day) const { return m_days[day].tasks; }

    // Fills the timetable from the sections of a source file ("Operation_<n>"
    // and "<Day>_Task_<n>", each numbered from 0 without gaps). The first
    // error ends the load. A task whose time is no "<hour>:<minute>" within
    // the bounds AddTask accepts is left out (traced).
    int load(const std::vector<platform::IniSection>& sections);
    // The timetable as the sections of a source file.
    std::vector<platform::IniSection> sections() const;

    // The first task at or after `hour`:`minute` of `today`, else position 0
    // of the next day whose list is not empty (today's own first task when
    // the others are all empty); invalid when every list is empty.
    TaskPosition positionFrom(int today, LONG hour, LONG minute) const;
    // The position after `at`: the next task of its day, or position 0 of the
    // next day whose list is not empty (at most six days on; when they are
    // all empty the position stays on its day, past its end, and is invalid).
    TaskPosition advance(TaskPosition at) const;

private:
    struct DayList {
        std::vector<SchedTask> tasks;
        LONG nextTaskId = 0;
        std::size_t cursor = 0;
        bool findStarted = false;
    };

    std::size_t m_maxOperations;
    std::size_t m_maxDayTasks;
    std::vector<SchedOperation> m_operations;
    std::size_t m_operationCursor = 0;
    bool m_operationFindStarted = false;
    std::array<DayList, kDays> m_days;
};

// Whether a day number of the interface (1 Sunday to 7 Saturday) is valid.
constexpr bool validDay(LONG day) { return day >= 1 && day <= kDays; }

}  // namespace horvane
