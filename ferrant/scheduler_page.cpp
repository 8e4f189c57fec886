/*
 * Hosts the scheduler editor control on a settings page and copies the record's weekly tasks to
 * and from it. The constructor clears the record's tasks, creates the control with a callback for
 * task times and falls back to a label when the control cannot be made. Showing the page reopens
 * the template that the alarm count picks and reloads the tasks, which restarts the engine.
 * Leaving the page stores the tasks, stops the engine and closes the template. m_sourceOpen
 * records whether a template is open, and Store saves the timetable only when it is.
 */
#include "ferrant/scheduler_page.h"

#include "common/lumo_deb.h"
#include "ferrant/editor_state.h"
#include "tavicore/ui/ui_window.h"

#include <QLabel>
#include <QVBoxLayout>
#include <cstring>

namespace ferrant {

namespace {

// Zeroes every task entry, so each one reads as inactive with operation 0.
void clearTasks() {
    auto& tasks = EditorRecord().Scheduler.SchedTask;
    std::memset(&tasks, 0, sizeof tasks);
}

}  // namespace

CSchedulerPage::CSchedulerPage() : CSettingsPage(kDialogId) {
    clearTasks();
    auto* layout = new QVBoxLayout(this);
    // Each task time the control passes on is kept as the page's last one.
    const auto taken = [this](LONG operationId, LONG lParam, const std::string& param) {
        onTaskTime(operationId, lParam, param);
    };
    // The label takes the control's place when either creation step fails.
    QWidget* window = m_control.Create(taken) ? m_control.CreateControlWindow(this) : nullptr;
    if (window == nullptr) {
        LUMO_TRACE(1, "CSchedulerPage: the scheduler editor control is not available (0x%08X)",
                   unsigned(m_control.CreationResult()));
        window = new QLabel(QStringLiteral("The scheduler editor is not available."), this);
    }
    UiSetControlId(window, kControlId);
    layout->addWidget(window);
    openTemplate("DefSched.ini");
    Reload();
}

void CSchedulerPage::openTemplate(const std::string& name) {
    // The flag is true only when the control exists and OpenSource returns 0.
    m_sourceOpen = HasControl() && m_control.OpenSource(name) == 0;
    if (HasControl() && !m_sourceOpen) LUMO_TRACE(1, "CSchedulerPage: the template %s cannot be opened", name.c_str());
}

void CSchedulerPage::onTaskTime(LONG operationId, LONG lParam, const std::string& param) {
    LUMO_TRACE(3, "CSchedulerPage: task time of operation %ld (%ld, \"%s\")", long(operationId), long(lParam),
               param.c_str());
    m_lastTaskTime = TaskTime{operationId, lParam, param};
}

// 4 gives 4Sched.ini, 8 gives 8Sched.ini, and any other count, such as 6, gives DefSched.ini.
std::string CSchedulerPage::TemplateName(int alarms) {
    if (alarms == 4) return "4Sched.ini";
    if (alarms == 8) return "8Sched.ini";
    return "DefSched.ini";
}

void CSchedulerPage::OnSetActive() {
    m_control.CloseSource();
    openTemplate(TemplateName(Counts().alarms));
    Reload();
}

// The tasks are read before the engine is stopped and the template is closed, because Store needs
// the open template to save.
void CSchedulerPage::OnKillActive() {
    Store();
    m_control.Stop();
    m_control.CloseSource();
    m_sourceOpen = false;
}

void CSchedulerPage::Reload() {
    if (!HasControl()) return;
    m_control.ClearAll();
    for (const tagRemSetSchedulerTask& task : EditorRecord().Scheduler.SchedTask) {
        // Inactive entries and entries with operation 0, such as the zeroed ones, are skipped.
        if (task.eConfigStatus != CONFIG_STATUS_ACTIVE || task.wOperationCode == 0) continue;
        m_control.AddTask(task.wOperationCode, task.bDayOfWeek, task.bHour, task.bMinute, task.bSecond);
    }
    // Started with the whole week in place: the engine takes its next task from now.
    m_control.Start();
}

void CSchedulerPage::Store() {
    if (!HasControl()) return;
    clearTasks();
    auto& tasks = EditorRecord().Scheduler.SchedTask;
    std::size_t next = 0;
    // Days are read in order 0 to 6, and tasks fill the array in that order until
    // MAX_NUMBER_OF_TASKS entries are taken.
    for (LONG day = 0; day < 7; ++day) {
        LONG op = 0, hour = 0, minute = 0, second = 0;
        for (LONG found = m_control.FindFirstTask(day, op, hour, minute, second); found == 1 && next < MAX_NUMBER_OF_TASKS;
             found = m_control.FindNextTask(op, hour, minute, second)) {
            tasks[next++] = {WORD(op), BYTE(day), BYTE(hour), BYTE(minute), BYTE(second), CONFIG_STATUS_ACTIVE};
        }
        // Each day's search is closed, even when it found no task.
        m_control.FindCloseTask();
    }
    // An empty week still marks its first entry in use.
    if (next == 0) tasks[0].eConfigStatus = CONFIG_STATUS_ACTIVE;
    // Without a template opened from a file, the tasks reach only the record.
    if (!m_sourceOpen) return;
    if (const LONG saved = m_control.Save(); saved != 0) {
        LUMO_TRACE(1, "CSchedulerPage: the timetable cannot be saved (0x%08lX)", static_cast<unsigned long>(saved));
    }
}

}  // namespace ferrant
