/*
 * Wraps a scheduling engine as a scriptable control. Host calls go through the dispatch table to
 * methods that forward to the engine and report a LONG result. Engine TaskTime events arrive
 * through CKalvoEngineSink, which hands them to OnEngineTaskTime to be fired again to the
 * control's own clients. The control caches the engine's operations and each day's tasks in
 * m_days; refreshFromEngine or refreshDay rebuild that cache, and showChanges redraws it in the
 * dialog. Days are 0-based here and passed to the engine as day + 1. FindFirstTask, FindNextTask
 * and FindCloseTask walk the cache, not the engine.
 */
#include "kalvo/kalvo_ctrl.h"

#include "common/lumo_deb.h"
#include "kalvo/kalvo_dlg.h"
#include "platform/com/guarded.h"

#include <QApplication>
#include <cstdio>

using kalvo::TaskRecord;
using platform::com::Bstr;

namespace {

// A failed engine call as the long the host reads.
LONG resultOf(HRESULT hr) { return LONG(hr); }

// Cuts the text at its first embedded null; with none, find returns npos and substr keeps the
// whole view.
std::string textOf(BSTR text) {
    std::string_view view = platform::com::bstrView(text);
    return std::string(view.substr(0, view.find('\0')));
}

}  // namespace

// Only TaskTime is exposed, so the engine can reach no other member of the sink by name.
std::span<const platform::com::DispatchMember<CKalvoEngineSink>> CKalvoEngineSink::dispatchMembers() {
    static const platform::com::DispatchMember<CKalvoEngineSink> table[] = {
        {"TaskTime", DISPID_Horvane_TaskTime, &platform::com::dispatchMethod<&CKalvoEngineSink::TaskTime>},
    };
    return table;
}

HRESULT CKalvoEngineSink::Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                 EXCEPINFO* exception, UINT* argError) {
    if (id != DISPID_Horvane_TaskTime) return DISP_E_MEMBERNOTFOUND;
    // Fewer than three arguments cannot fill TaskTime, so the call is refused before any slot is
    // read.
    if (params == nullptr || params->cArgs < 3 || params->rgvarg == nullptr) return DISP_E_PARAMNOTFOUND;
    // The arguments stand last to first: the first three are the array's last three.
    DISPPARAMS firstThree{params->rgvarg + (params->cArgs - 3), nullptr, 3, 0};
    // Any arguments past the third are dropped. For example, with cArgs 5 the base is rgvarg + 2,
    // and named arguments are cleared.
    return platform::com::DispatchImpl<CKalvoEngineSink, _IHorvaneEvents>::Invoke(id, riid, lcid, flags, &firstThree,
                                                                                  result, exception, argError);
}

// m_control is the control passed to createInstance in the constructor.
HRESULT CKalvoEngineSink::TaskTime(LONG taskId, LONG lParam, BSTR param) {
    m_control->OnEngineTaskTime(taskId, lParam, param);
    return S_OK;
}

CKalvoCtrl::CKalvoCtrl() {
    // On failure m_engine is left empty, so every later method takes its no-engine path: result 1,
    // E_FAIL or a stopped state.
    if (FAILED(platform::com::createInstance(CLSID_ZoSchedEng, m_engine)) || !m_engine) {
        m_engine.reset();
        LUMO_TRACE(1, "Error: Failed query SchedEng interface ");
        return;
    }
    platform::com::ComPtr<IUnknown> sink;
    // The sink holds this control as its target, so engine events call OnEngineTaskTime.
    if (FAILED(CKalvoEngineSink::createInstance(IID_IUnknown, sink.putVoid(), this))) return;
    const HRESULT hr = m_engineEvents.connect(m_engine.get(), DIID__IHorvaneEvents, sink.get());
    // A failed connection is only traced: the control still works, but engine TaskTime events will
    // not reach its clients.
    if (hr == CONNECT_E_NOCONNECTION || hr == E_NOINTERFACE) {
        LUMO_TRACE(1, "Error: Failed get connection point");
    } else if (FAILED(hr)) {
        LUMO_TRACE(1, "Error: Advise method failed");
    }
}

// Clients are unadvised and the sink disconnected before the engine is stopped, so no event is
// forwarded to this object while it is being destroyed.
CKalvoCtrl::~CKalvoCtrl() {
    m_events.unadviseAll();
    m_engineEvents.disconnect();
    if (m_engine) m_engine->Stop();
    delete m_dialog.data();
}

// State is registered as both property get and method, so hosts may read it either way; the others
// are plain methods.
std::span<const platform::com::DispatchMember<CKalvoCtrl>> CKalvoCtrl::dispatchMembers() {
    using platform::com::dispatchMethod;
    static const platform::com::DispatchMember<CKalvoCtrl> table[] = {
        {"Start", DISPID_Kalvo_Start, &dispatchMethod<&CKalvoCtrl::Start>},
        {"Stop", DISPID_Kalvo_Stop, &dispatchMethod<&CKalvoCtrl::Stop>},
        {"Save", DISPID_Kalvo_Save, &dispatchMethod<&CKalvoCtrl::Save>},
        {"OpenSource", DISPID_Kalvo_OpenSource, &dispatchMethod<&CKalvoCtrl::OpenSource>},
        {"CloseSource", DISPID_Kalvo_CloseSource, &dispatchMethod<&CKalvoCtrl::CloseSource>},
        {"AddTask", DISPID_Kalvo_AddTask, &dispatchMethod<&CKalvoCtrl::AddTask>},
        {"RefreshView", DISPID_Kalvo_RefreshView, &dispatchMethod<&CKalvoCtrl::RefreshView>},
        {"ClearAll", DISPID_Kalvo_ClearAll, &dispatchMethod<&CKalvoCtrl::ClearAll>},
        {"FindFirstTask", DISPID_Kalvo_FindFirstTask, &dispatchMethod<&CKalvoCtrl::FindFirstTask>},
        {"FindNextTask", DISPID_Kalvo_FindNextTask, &dispatchMethod<&CKalvoCtrl::FindNextTask>},
        {"FindCloseTask", DISPID_Kalvo_FindCloseTask, &dispatchMethod<&CKalvoCtrl::FindCloseTask>},
        {"State", DISPID_Kalvo_State, &dispatchMethod<&CKalvoCtrl::get_State>,
         WORD(DISPATCH_PROPERTYGET | DISPATCH_METHOD)},
    };
    return table;
}

// A result of 0 is S_OK from the engine, a failed engine call gives its negative HRESULT, and 1
// means there is no engine. Stop and Save follow the same rule.
HRESULT CKalvoCtrl::Start(LONG* result) {
    *result = m_engine ? resultOf(m_engine->Start()) : 1;
    return S_OK;
}

HRESULT CKalvoCtrl::Stop(LONG* result) {
    *result = m_engine ? resultOf(m_engine->Stop()) : 1;
    return S_OK;
}

HRESULT CKalvoCtrl::Save(LONG* result) {
    *result = m_engine ? resultOf(m_engine->Save()) : 1;
    return S_OK;
}

HRESULT CKalvoCtrl::OpenSource(BSTR bstrSource, LONG* result) {
    return platform::com::guarded("CKalvoCtrl::OpenSource", [&] {
        if (!m_engine) {
            *result = 1;
            return S_OK;
        }
        // Failure still falls through to the refresh below rather than returning early.
        const HRESULT hr = m_engine->OpenSource(bstrSource);
        // The engine empties its lists before it looks for the file: the view
        // follows it either way.
        refreshFromEngine();
        if (FAILED(hr)) {
            LUMO_TRACE(3, "CKalvoCtrl::OpenSource %s failed (0x%08X)", textOf(bstrSource).c_str(), unsigned(hr));
        }
        *result = SUCCEEDED(hr) ? 0 : 1;
        return S_OK;
    });
}

// Unlike OpenSource, the cache is rebuilt only on success, and a failure reports the HRESULT
// itself rather than 1.
HRESULT CKalvoCtrl::CloseSource(LONG* result) {
    return platform::com::guarded("CKalvoCtrl::CloseSource", [&] {
        const HRESULT hr = m_engine ? m_engine->CloseSource() : E_FAIL;
        if (SUCCEEDED(hr)) refreshFromEngine();
        *result = SUCCEEDED(hr) ? 0 : resultOf(hr);
        return S_OK;
    });
}

// A day outside 0 to kDays - 1 is refused before the engine is called, with the engine's
// invalid-day error as the result.
HRESULT CKalvoCtrl::AddTask(LONG nOperationID, LONG nDayOfWeek, LONG nHour, LONG nMin, LONG nSecond, LONG* result) {
    return platform::com::guarded("CKalvoCtrl::AddTask", [&] {
        const HRESULT hr = nDayOfWeek >= 0 && nDayOfWeek < kalvo::kDays
                               ? AddDayTask(nOperationID, int(nDayOfWeek), nHour, nMin, nSecond)
                               : schedEngError(SCHEDENG_ERR_INVALID_DAY_OF_WEEK);
        *result = SUCCEEDED(hr) ? 0 : resultOf(hr);
        return S_OK;
    });
}

HRESULT CKalvoCtrl::RefreshView(LONG* result) {
    return platform::com::guarded("CKalvoCtrl::RefreshView", [&] {
        refreshFromEngine();
        *result = 0;
        return S_OK;
    });
}

HRESULT CKalvoCtrl::ClearAll(LONG* result) {
    return platform::com::guarded("CKalvoCtrl::ClearAll", [&] {
        RemoveAll();
        *result = 0;
        return S_OK;
    });
}

// An out-of-range day leaves result 0, the same as an empty day, and does not start a search.
HRESULT CKalvoCtrl::FindFirstTask(LONG nDayOfWeek, LONG* pOperationID, LONG* pHour, LONG* pMinute, LONG* pSecond,
                                  LONG* result) {
    *result = 0;
    if (nDayOfWeek < 0 || nDayOfWeek >= kalvo::kDays) return S_OK;
    m_findDay = int(nDayOfWeek);
    m_findPosition = 0;
    // The count is taken now. Tasks appended to the day later are not reported, while a day that
    // shrinks ends the walk at its new size: for example, 3 tasks at the start stay 3 even if a
    // fourth is added.
    m_findCount = m_days[std::size_t(m_findDay)].size();
    m_findActive = true;
    return FindNextTask(pOperationID, pHour, pMinute, pSecond, result);
}

// Returns result 1 with the next cached task, or 0 once the walk is over or was never started.
// Null out pointers are skipped.
HRESULT CKalvoCtrl::FindNextTask(LONG* pOperationID, LONG* pHour, LONG* pMinute, LONG* pSecond, LONG* result) {
    *result = 0;
    const auto& tasks = m_days[std::size_t(m_findDay)];
    if (!m_findActive || m_findPosition >= m_findCount || m_findPosition >= tasks.size()) return S_OK;
    const TaskRecord& task = tasks[m_findPosition++];
    if (pOperationID != nullptr) *pOperationID = task.operationId;
    if (pHour != nullptr) *pHour = task.hour;
    if (pMinute != nullptr) *pMinute = task.minute;
    if (pSecond != nullptr) *pSecond = task.second;
    *result = 1;
    return S_OK;
}

HRESULT CKalvoCtrl::FindCloseTask(LONG* result) {
    m_findActive = false;
    m_findPosition = m_findCount = 0;
    *result = 0;
    return S_OK;
}

// A missing engine, or a get_State call that fails, leaves the stopped default. Any engine state
// other than running reads as stopped.
HRESULT CKalvoCtrl::get_State(LONG* state) {
    if (state == nullptr) return E_POINTER;
    LONG engineState = SCHEDENG_STATE_STOPPED;
    if (m_engine) m_engine->get_State(&engineState);
    *state = engineState == SCHEDENG_STATE_RUNNING ? KALVO_STATE_RUNNING : KALVO_STATE_STOPED;
    return S_OK;
}

HRESULT CKalvoCtrl::CreateControlWindow(QWidget* parent, QWidget** window) {
    return platform::com::guarded("CKalvoCtrl::CreateControlWindow", [&] {
        if (window == nullptr) return E_POINTER;
        *window = nullptr;
        // The dialog is a widget, so a non-GUI core application is refused with E_FAIL.
        if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return E_FAIL;
        // The dialog is created once and reused; each call only reparents it, shows it and redraws
        // the week.
        if (m_dialog.isNull()) m_dialog = new kalvo::CKalvoDlg(*this);
        m_dialog->setParent(parent);
        m_dialog->show();
        m_dialog->ShowWeek();
        *window = m_dialog.data();
        return S_OK;
    });
}

// Formats hour and minute as "HH:MM " before the operation's description. For example, 7:05 gives
// "07:05 " plus the text, and an unknown operation id leaves only "07:05 ".
std::string CKalvoCtrl::TaskText(const TaskRecord& task) const {
    std::string description;
    for (const kalvo::Operation& op : m_operations) {
        if (op.id == task.operationId) {
            description = op.description;
            break;
        }
    }
    char time[16];
    std::snprintf(time, sizeof time, "%02d:%02d ", int(task.hour), int(task.minute));
    return time + description;
}

HRESULT CKalvoCtrl::AddDayTask(LONG operationId, int day, LONG hour, LONG minute, LONG second) {
    if (!m_engine) return E_FAIL;
    LONG taskId = 0;
    // The engine is passed a zero lParam and an empty parameter string, and gets its 1-based day,
    // so day 0 is sent as 1.
    const HRESULT hr = m_engine->AddTask(operationId, day + 1, hour, minute, second, 0, Bstr("").get(), &taskId);
    if (FAILED(hr)) {
        LUMO_TRACE(3, "CKalvoCtrl: the engine refused a task (0x%08X)", unsigned(hr));
        return hr;
    }
    // Only this day is reloaded, so the cache picks up the new task's engine-assigned id and
    // position.
    refreshDay(day);
    showChanges();
    return hr;
}

// The index is into the cached day list. On success the entry is erased locally, without reloading
// from the engine or redrawing.
HRESULT CKalvoCtrl::RemoveDayTask(int day, std::size_t index) {
    auto& tasks = m_days[std::size_t(day)];
    if (!m_engine || index >= tasks.size()) return E_INVALIDARG;
    const HRESULT hr = m_engine->RemoveTask(day + 1, tasks[index].taskId);
    if (SUCCEEDED(hr)) tasks.erase(tasks.begin() + std::ptrdiff_t(index));
    return hr;
}

void CKalvoCtrl::RemoveAll() {
    for (int day = 0; day < kalvo::kDays; ++day) {
        for (const TaskRecord& task : m_days[std::size_t(day)]) {
            // The engine's answer is not looked at here: each day's cache is cleared whatever it
            // returns.
            if (m_engine) m_engine->RemoveTask(day + 1, task.taskId);
        }
        m_days[std::size_t(day)].clear();
    }
    showChanges();
}

void CKalvoCtrl::refreshDay(int day) {
    auto& tasks = m_days[std::size_t(day)];
    tasks.clear();
    if (!m_engine) return;
    TaskRecord t;
    Bstr param;
    // The engine signals the end of a day by a failed HRESULT. t and param are reused for each
    // record, and t is pushed by value.
    for (HRESULT hr = m_engine->FindFirstTask(day + 1, &t.operationId, &t.hour, &t.minute, &t.second, &t.lParam,
                                              param.put(), &t.taskId);
         SUCCEEDED(hr); hr = m_engine->FindNextTask(day + 1, &t.operationId, &t.hour, &t.minute, &t.second,
                                                    &t.lParam, param.put(), &t.taskId)) {
        t.param = param.str();
        tasks.push_back(t);
    }
    // The search is closed even when FindFirstTask found nothing.
    m_engine->FindCloseTask(day + 1);
}

void CKalvoCtrl::refreshFromEngine() {
    m_operations.clear();
    if (m_engine) {
        LONG id = 0;
        Bstr description;
        // At most kMaxOperations are kept. When the cap is reached the loop stops, and the close
        // call below still runs.
        for (HRESULT hr = m_engine->FindFirstOperation(&id, description.put());
             SUCCEEDED(hr) && m_operations.size() < kalvo::kMaxOperations;
             hr = m_engine->FindNextOperation(&id, description.put())) {
            m_operations.push_back({id, description.str()});
        }
        m_engine->FindCloseOperation();
    }
    // Operations are loaded before the days, so TaskText can match each task to its description
    // when the dialog redraws.
    for (int day = 0; day < kalvo::kDays; ++day) refreshDay(day);
    showChanges();
}

void CKalvoCtrl::showChanges() {
    if (!m_dialog.isNull()) m_dialog->ShowWeek();
}

void CKalvoCtrl::OnEngineTaskTime(LONG taskId, LONG lParam, BSTR param) {
    // The event gets its own copy of the engine's string, passed by reference. SysFreeString below
    // releases whatever copy holds once fire returns.
    BSTR copy = SysAllocStringLen(param, SysStringLen(param));
    const platform::com::Variant args[] = {platform::com::Variant::i4(taskId), platform::com::Variant::i4(lParam),
                                           platform::com::Variant::ref(VT_BSTR, &copy)};
    m_events.fire(DISPID_Kalvo_TaskTime, std::span<const platform::com::Variant>(args));
    SysFreeString(copy);
}

kalvo::CKalvoDlg* CKalvoCtrl::Dialog() const { return m_dialog.data(); }
