#pragma once
// CSchedulerPage: the site's weekly task list. It hosts the scheduler editor
// control and moves the record's tasks into it when it is shown and back
// when it is left; the control takes its operations from a template file
// chosen by the station's alarm-input count (4Sched.ini, 8Sched.ini, else
// DefSched.ini, in the program folder).
//
// As the control's host it also runs the week it shows: the control's engine
// is started whenever the record's tasks have been put into it and stopped
// when the page is left, and the page takes the task times the control
// passes on (each is traced). Whenever the tasks are stored into the record,
// the timetable is saved to the template file it was opened from, so the
// file holds the operations and the week as last edited.
//
// GUI thread only. Without the control the page says so and leaves the
// record's tasks as they are.

#include "ferrant/settings_page.h"
#include "kalvo/kalvo_host.h"

#include <memory>
#include <optional>
#include <string>

class QLabel;

namespace ferrant {

class CSchedulerPage : public CSettingsPage {
public:
    // A task that came due: its operation id and its two parameters.
    struct TaskTime {
        LONG operationId = 0;
        LONG lParam = 0;
        std::string param;
    };

    static constexpr int kDialogId = 253;
    static constexpr int kControlId = 288;

    CSchedulerPage();
    void OnSetActive() override;
    void OnKillActive() override;
    void Reload() override;
    void Store() override;

    // The template file the alarm-input count chooses.
    static std::string TemplateName(int alarms);
    CKalvoHost& Control() { return m_control; }
    bool HasControl() const { return m_control.Exists(); }
    // The last task time the page took, if any came.
    const std::optional<TaskTime>& LastTaskTime() const { return m_lastTaskTime; }

private:
    void openTemplate(const std::string& name);
    void onTaskTime(LONG operationId, LONG lParam, const std::string& param);

    CKalvoHost m_control;
    bool m_sourceOpen = false;  // the control's timetable came from a template file
    std::optional<TaskTime> m_lastTaskTime;
};

}  // namespace ferrant
