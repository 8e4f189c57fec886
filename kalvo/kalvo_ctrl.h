#pragma once
// CKalvoCtrl: the scheduler editor control (KALVO.KalvoCtrl.1). It owns one
// weekly scheduler engine (Horvane.ZoSchedEng, made in process), keeps the
// engine's operations and seven day lists as the control shows them, and
// passes the engine's TaskTime on to its host. Its window is the main dialog
// (kalvo/kalvo_dlg.h), made for the host to place; the lists are kept whether
// or not a window exists, so a host may drive the control without one.
//
// Results are the methods' long answers, as the host reads them: the engine's
// failure is passed on (never reported as success), and the view is rebuilt
// from the engine after every open, whether it succeeded or not, so the lists
// never show what the engine no longer holds.
//
// GUI thread only (the engine and the window live there). Nothing throws.

#include "horvane/horvane_lib.h"
#include "kalvo/kalvo_lib.h"
#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"
#include "platform/com/connection_point.h"
#include "platform/com/control_window.h"
#include "platform/com/dispatch.h"

#include <QPointer>
#include <array>
#include <span>
#include <string>
#include <vector>

namespace kalvo {

class CKalvoDlg;

inline constexpr int kDays = 7;
inline constexpr std::size_t kMaxOperations = 200;

struct Operation {
    LONG id = 0;
    std::string description;
};

// A listed task: the engine's task record.
struct TaskRecord {
    LONG taskId = 0, operationId = 0, hour = 0, minute = 0, second = 0, lParam = 0;
    std::string param;
};

}  // namespace kalvo

class CKalvoCtrl;

// The sink the control connects to its engine's events: TaskTime (dispatch id
// 1) with the engine's first three arguments is passed on to the control's
// host; another id answers DISP_E_MEMBERNOTFOUND, fewer than three arguments
// DISP_E_PARAMNOTFOUND.
class CKalvoEngineSink
    : public platform::com::ComObject<CKalvoEngineSink, platform::com::DispatchImpl<CKalvoEngineSink, _IHorvaneEvents>> {
public:
    explicit CKalvoEngineSink(CKalvoCtrl* control) : m_control(control) {}
    static std::span<const platform::com::DispatchMember<CKalvoEngineSink>> dispatchMembers();
    HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, UINT* argError) override;
    HRESULT TaskTime(LONG taskId, LONG lParam, BSTR param);

private:
    CKalvoCtrl* m_control;
};

class CKalvoCtrl
    : public platform::com::ComObject<CKalvoCtrl, platform::com::DispatchImpl<CKalvoCtrl, _DKalvo>, IControlWindow,
                                      platform::com::ConnectionPointContainerImpl<CKalvoCtrl>> {
public:
    CKalvoCtrl();
    ~CKalvoCtrl() override;

    static std::span<const platform::com::DispatchMember<CKalvoCtrl>> dispatchMembers();
    std::span<platform::com::ConnectionPoint* const> connectionPoints() { return m_points; }

    HRESULT Start(LONG* result);
    HRESULT Stop(LONG* result);
    HRESULT Save(LONG* result);
    HRESULT OpenSource(BSTR bstrSource, LONG* result);
    HRESULT CloseSource(LONG* result);
    HRESULT AddTask(LONG nOperationID, LONG nDayOfWeek, LONG nHour, LONG nMin, LONG nSecond, LONG* result);
    HRESULT RefreshView(LONG* result);
    HRESULT ClearAll(LONG* result);
    HRESULT FindFirstTask(LONG nDayOfWeek, LONG* pOperationID, LONG* pHour, LONG* pMinute, LONG* pSecond,
                          LONG* result);
    HRESULT FindNextTask(LONG* pOperationID, LONG* pHour, LONG* pMinute, LONG* pSecond, LONG* result);
    HRESULT FindCloseTask(LONG* result);
    HRESULT get_State(LONG* state);
    HRESULT CreateControlWindow(QWidget* parent, QWidget** window) override;

    // What the window shows and the buttons do.
    bool HasEngine() const { return static_cast<bool>(m_engine); }
    const std::vector<kalvo::Operation>& Operations() const { return m_operations; }
    const std::vector<kalvo::TaskRecord>& DayTasks(int day) const { return m_days[std::size_t(day)]; }
    // The text of a listed task: "hh:mm <operation's description>".
    std::string TaskText(const kalvo::TaskRecord& task) const;
    // Adds a task through the engine; the engine's HRESULT.
    HRESULT AddDayTask(LONG operationId, int day, LONG hour, LONG minute, LONG second);
    // Removes the listed task at `index` of `day` through the engine.
    HRESULT RemoveDayTask(int day, std::size_t index);
    void RemoveAll();
    kalvo::CKalvoDlg* Dialog() const;

    // The engine's TaskTime, passed on to the host's sinks.
    void OnEngineTaskTime(LONG taskId, LONG lParam, BSTR param);

private:
    // Rebuilds the operation table and the seven lists from the engine.
    void refreshFromEngine();
    // Rebuilds one day's list from the engine, in the engine's order.
    void refreshDay(int day);
    void showChanges();

    platform::com::ComPtr<IHorvane> m_engine;
    platform::com::SinkConnection m_engineEvents;
    std::vector<kalvo::Operation> m_operations;
    std::array<std::vector<kalvo::TaskRecord>, kalvo::kDays> m_days;
    // The control's own task enumeration.
    int m_findDay = 0;
    std::size_t m_findPosition = 0;
    std::size_t m_findCount = 0;
    bool m_findActive = false;
    QPointer<kalvo::CKalvoDlg> m_dialog;

    platform::com::ConnectionPoint m_events{*this, DIID__DKalvoEvents};
    std::array<platform::com::ConnectionPoint*, 1> m_points{&m_events};
};
