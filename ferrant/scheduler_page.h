#pragma once
// CSchedulerPage: the site's weekly task list. It hosts the scheduler editor
// control and moves the record's tasks into it when it is shown and back
// when it is left; the control takes its operations from a template file
// chosen by the station's alarm-input count (4Sched.ini, 8Sched.ini, else
// DefSched.ini, in the program folder).
//
// GUI thread only. Without the control the page says so and leaves the
// record's tasks as they are.

#include "ferrant/settings_page.h"
#include "kalvo/kalvo_host.h"

#include <memory>
#include <string>

class QLabel;

namespace ferrant {

class CSchedulerPage : public CSettingsPage {
public:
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

private:
    CKalvoHost m_control;
};

}  // namespace ferrant
