/*
 * Keeps the scheduler's week as one operation list and seven day lists of tasks, each held sorted
 * by hour and minute, and converts that week to and from the sections of a source file. Loading
 * finds sections by numbered names through a case-insensitive index. It then adds each entry
 * through addOperation and insertTask, so a loaded file meets the same limits and text rules as a
 * caller's adds. Each list has its own enumeration cursor, reset by its find-first call and
 * cleared by its find-close call. positionFrom and advance walk the day lists round the week to
 * find the task that comes next.
 */
#include "horvane/sched_timetable.h"

#include "common/lumo_deb.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <optional>

namespace horvane {

// Indexed like m_days, 0 Sunday to 6 Saturday; load and sections build every "<Day>_Task_<n>" name
// from it, so a file's day sections load only under these English names, compared without regard
// to case.
const std::array<const char*, kDays> kDayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                  "Thursday", "Friday", "Saturday"};

namespace {

// A text as the timetable keeps it: cut to its length, a line break (which a
// source file cannot hold in a value) as a blank.
std::string storedText(std::string text) {
    // Applied on every add and every load, so a text given to AddTask and the same text read from
    // a file end up alike.
    if (text.size() > kTextChars) text.resize(kTextChars);
    std::replace_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return text;
}

std::string lowered(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A number as the private-profile functions read one: leading blanks, a sign
// and the digits that follow; anything else reads as 0.
LONG numberOf(const std::string& text) { return LONG(std::strtol(text.c_str(), nullptr, 10)); }

// The sections of a file by their names (compared without regard to case).
class SectionIndex {
public:
    explicit SectionIndex(const std::vector<platform::IniSection>& sections) {
        // emplace leaves an existing entry alone, so of two sections whose names differ only in
        // case the first in the file is the one found; the index holds pointers into `sections`
        // and is valid only while that vector lives.
        for (const auto& section : sections) m_byName.emplace(lowered(section.name), &section);
    }
    const platform::IniSection* find(const std::string& name) const {
        auto it = m_byName.find(lowered(name));
        return it != m_byName.end() ? it->second : nullptr;
    }

private:
    std::map<std::string, const platform::IniSection*> m_byName;
};

std::optional<std::string> valueOf(const platform::IniSection& section, const char* key) {
    for (const auto& entry : section.entries) {
        if (lowered(entry.key) == lowered(key)) return entry.value;
    }
    return std::nullopt;
}

LONG numberKey(const platform::IniSection& section, const char* key) {
    auto value = valueOf(section, key);
    return value ? numberOf(*value) : 0;
}

// "<hour>:<minute>", split at the first colon; false without a colon.
bool parseTime(std::string text, LONG& hour, LONG& minute) {
    // Only the first 19 characters are searched, so a colon further on counts as none: "7:5" gives
    // 7 and 5, "12:" gives 12 and 0, "nine" gives false.
    if (text.size() > kTimeTextChars) text.resize(kTimeTextChars);
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    hour = numberOf(text.substr(0, colon));
    minute = numberOf(text.substr(colon + 1));
    return true;
}

bool laterThan(const SchedTask& a, LONG hour, LONG minute) {
    // Strictly later: a task of the same hour and minute is not later, so insertTask puts a new
    // task after every task of its minute.
    return a.hour > hour || (a.hour == hour && a.minute > minute);
}

}  // namespace

void SchedTimetable::clear() {
    m_operations.clear();
    m_operationCursor = 0;
    m_operationFindStarted = false;
    for (auto& day : m_days) day = DayList{};
}

int SchedTimetable::addOperation(LONG id, std::string description) {
    // The check comes before the append, so a list holds exactly m_maxOperations entries; with a
    // limit of 2 the third add fails.
    if (m_operations.size() >= m_maxOperations) return SCHEDENG_ERR_OPERATION_LIST_OVERFLOW;
    m_operations.push_back({id, storedText(std::move(description))});
    return 0;
}

int SchedTimetable::insertTask(int day, SchedTask task, LONG& taskId) {
    DayList& list = m_days[day];
    if (list.tasks.size() >= m_maxDayTasks) return SCHEDENG_ERR_TASK_LIST_OVERFLOW;
    // Ids only grow until clear, so a removed task's id is not handed out again for that day:
    // after ids 0 to 3 and two removals the next id is 4.
    task.taskId = list.nextTaskId++;
    task.param = storedText(std::move(task.param));
    // Example: a Monday list of 8:30 and 9:00 given another 8:30 stops at 9:00 and inserts at
    // index 1, after the earlier 8:30.
    auto at = std::find_if(list.tasks.begin(), list.tasks.end(),
                           [&](const SchedTask& t) { return laterThan(t, task.hour, task.minute); });
    taskId = task.taskId;
    list.tasks.insert(at, std::move(task));
    return 0;
}

int SchedTimetable::removeTask(int day, LONG taskId) {
    auto& tasks = m_days[day].tasks;
    // Found by id, not by place; erasing shifts every later task of the day down one index, so a
    // position or cursor taken before then points one task further on.
    auto it = std::find_if(tasks.begin(), tasks.end(), [&](const SchedTask& t) { return t.taskId == taskId; });
    if (it == tasks.end()) return SCHEDENG_ERR_TASK_NOT_FOUNT;
    tasks.erase(it);
    return 0;
}

int SchedTimetable::findFirstOperation(SchedOperation& out) {
    m_operationCursor = 0;
    m_operationFindStarted = true;
    return findNextOperation(out);
}

int SchedTimetable::findNextOperation(SchedOperation& out) {
    if (!m_operationFindStarted) return SCHEDENG_ERR_NO_FIND_FIRST_OPERATION_CALL;
    if (m_operationCursor >= m_operations.size()) return SCHEDENG_ERR_FIND_OPERATION;
    out = m_operations[m_operationCursor++];
    return 0;
}

void SchedTimetable::findCloseOperation() {
    m_operationCursor = 0;
    m_operationFindStarted = false;
}

int SchedTimetable::findFirstTask(int day, SchedTask& out) {
    m_days[day].cursor = 0;
    m_days[day].findStarted = true;
    return findNextTask(day, out);
}

int SchedTimetable::findNextTask(int day, SchedTask& out) {
    DayList& list = m_days[day];
    if (!list.findStarted) return SCHEDENG_ERR_NO_FIND_FIRST_TASK_CALL;
    if (list.cursor >= list.tasks.size()) return SCHEDENG_ERR_FIND_TASK;
    out = list.tasks[list.cursor++];
    return 0;
}

void SchedTimetable::findCloseTask(int day) {
    m_days[day].cursor = 0;
    m_days[day].findStarted = false;
}

int SchedTimetable::load(const std::vector<platform::IniSection>& sections) {
    const SectionIndex index(sections);
    // Numbering starts at 0 and stops at the first missing number: with Operation_0, _1 and _3
    // only two operations load.
    for (int n = 0;; ++n) {
        const platform::IniSection* section = index.find("Operation_" + std::to_string(n));
        if (section == nullptr) break;
        // A list that holds exactly its capacity loads; only one more fails.
        const int result = addOperation(numberKey(*section, "ID"), valueOf(*section, "Description").value_or(""));
        if (result != 0) return result;
    }
    for (int day = 0; day < kDays; ++day) {
        for (int n = 0;; ++n) {
            const std::string name = std::string(kDayNames[day]) + "_Task_" + std::to_string(n);
            const platform::IniSection* section = index.find(name);
            if (section == nullptr) break;
            SchedTask task;
            task.operationId = numberKey(*section, "ID");
            task.lParam = numberKey(*section, "Param1");
            task.param = valueOf(*section, "Param2").value_or("");
            // A rejected task is skipped with continue, not break, so later-numbered tasks of the
            // day still load; seconds are never read and stay 0.
            if (!parseTime(valueOf(*section, "Time").value_or(""), task.hour, task.minute) || task.hour < 0 ||
                task.hour > kLastHour || task.minute < 0 || task.minute > kLastMinute) {
                LUMO_TRACE(1, "[E] SchedTimetable::load %s has no valid time: left out", name.c_str());
                continue;
            }
            LONG taskId = 0;
            const int result = insertTask(day, std::move(task), taskId);
            if (result != 0) return result;
        }
    }
    return 0;
}

std::vector<platform::IniSection> SchedTimetable::sections() const {
    std::vector<platform::IniSection> out;
    // Sections are numbered again from 0 in list order, so gaps left by removals vanish; times are
    // written unpadded ("8:0"), seconds not at all, and Param1 and Param2 even when 0 or empty.
    for (std::size_t n = 0; n < m_operations.size(); ++n) {
        out.push_back({"Operation_" + std::to_string(n),
                       {{"ID", std::to_string(m_operations[n].id)}, {"Description", m_operations[n].description}}});
    }
    for (int day = 0; day < kDays; ++day) {
        const auto& tasks = m_days[day].tasks;
        for (std::size_t n = 0; n < tasks.size(); ++n) {
            const SchedTask& t = tasks[n];
            out.push_back({std::string(kDayNames[day]) + "_Task_" + std::to_string(n),
                           {{"ID", std::to_string(t.operationId)},
                            {"Time", std::to_string(t.hour) + ":" + std::to_string(t.minute)},
                            {"Param1", std::to_string(t.lParam)},
                            {"Param2", t.param}}});
        }
    }
    return out;
}

TaskPosition SchedTimetable::positionFrom(int today, LONG hour, LONG minute) const {
    const auto& tasks = m_days[today].tasks;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        if (tasks[i].hour > hour || (tasks[i].hour == hour && tasks[i].minute >= minute)) return {today, i, true};
    }
    // Steps 1 to 7 look at every other day and finally today again, whose first task then lies a
    // week on: on Monday 10:00 with only a Monday 8:30 task, steps 1 to 6 find nothing and step 7
    // gives Monday index 0.
    for (int step = 1; step <= kDays; ++step) {
        const int day = (today + step) % kDays;
        if (!m_days[day].tasks.empty()) return {day, 0, true};
    }
    return {today, 0, false};
}

TaskPosition SchedTimetable::advance(TaskPosition at) const {
    if (at.index + 1 < m_days[at.day].tasks.size()) return {at.day, at.index + 1, true};
    // Only steps 1 to 6, so unlike positionFrom it never comes back to its own day: when the other
    // six days are empty and `at` was its day's last task, the result is invalid.
    for (int step = 1; step < kDays; ++step) {
        const int day = (at.day + step) % kDays;
        if (!m_days[day].tasks.empty()) return {day, 0, true};
    }
    return {at.day, at.index + 1, false};
}

}  // namespace horvane
