#pragma once
// CKalvoHost: what a window that hosts the scheduler editor control holds:
// the control made by its class, its window placed under one of the host's
// widgets, its methods as dispatch calls answering the control's long
// results, and its TaskTime event handed to the host's callback.
//
// While no control is hosted every call answers 1 (the control's own answer
// without an engine) and the window is null.
//
// Threads: the thread that made it (the user-interface thread).

#include "kalvo/kalvo_lib.h"
#include "platform/com/com_object.h"
#include "platform/com/dispatch.h"
#include "platform/com/hosted_control.h"

#include <functional>
#include <string>

class CKalvoHost : public platform::com::HostedControl {
public:
    using TaskTimeHandler = std::function<void(LONG taskId, LONG lParam, const std::string& param)>;

    CKalvoHost() : HostedControl(CLSID_Kalvo, DIID__DKalvoEvents) {}

    // Makes the control; false when it is not installed (CreationResult says why).
    bool Create(TaskTimeHandler onTaskTime = {}) {
        platform::com::ComPtr<IDispatch> control;
        return createControl(control) && hostControl<Sink>(control.get(), std::move(onTaskTime));
    }

    LONG Start() { return call(DISPID_Kalvo_Start, {}); }
    LONG Stop() { return call(DISPID_Kalvo_Stop, {}); }
    LONG Save() { return call(DISPID_Kalvo_Save, {}); }
    LONG OpenSource(const std::string& source) { return call(DISPID_Kalvo_OpenSource, {Variant::text(source)}); }
    LONG CloseSource() { return call(DISPID_Kalvo_CloseSource, {}); }
    LONG AddTask(LONG operationId, LONG day, LONG hour, LONG minute, LONG second) {
        return call(DISPID_Kalvo_AddTask, {Variant::i4(operationId), Variant::i4(day), Variant::i4(hour),
                                           Variant::i4(minute), Variant::i4(second)});
    }
    LONG RefreshView() { return call(DISPID_Kalvo_RefreshView, {}); }
    LONG ClearAll() { return call(DISPID_Kalvo_ClearAll, {}); }
    // 1 when a task was found (its values given), else 0.
    LONG FindFirstTask(LONG day, LONG& operationId, LONG& hour, LONG& minute, LONG& second) {
        return call(DISPID_Kalvo_FindFirstTask, {Variant::i4(day), Variant::ref(VT_I4, &operationId),
                                                 Variant::ref(VT_I4, &hour), Variant::ref(VT_I4, &minute),
                                                 Variant::ref(VT_I4, &second)},
                    0);
    }
    LONG FindNextTask(LONG& operationId, LONG& hour, LONG& minute, LONG& second) {
        return call(DISPID_Kalvo_FindNextTask, {Variant::ref(VT_I4, &operationId), Variant::ref(VT_I4, &hour),
                                                Variant::ref(VT_I4, &minute), Variant::ref(VT_I4, &second)},
                    0);
    }
    LONG FindCloseTask() { return call(DISPID_Kalvo_FindCloseTask, {}); }
    LONG State() {
        platform::com::Variant answer;
        return SUCCEEDED(invoke(DISPID_Kalvo_State, {}, &answer)) && answer.vt == VT_I4 ? answer.lVal : KALVO_STATE_STOPED;
    }

private:
    using Variant = platform::com::Variant;

    LONG call(DISPID id, std::initializer_list<Variant> args, LONG missing = 1) {
        const std::vector<Variant> list(args);
        Variant answer;
        if (FAILED(invoke(id, list, &answer)) || answer.vt != VT_I4) return missing;
        return answer.lVal;
    }

    struct _DKalvoEvents : IDispatch {
        static constexpr IID iid = DIID__DKalvoEvents;
        using Base = IDispatch;

    protected:
        ~_DKalvoEvents() = default;
    };
    class Sink : public platform::com::ComObject<Sink, platform::com::DispatchImpl<Sink, _DKalvoEvents>> {
    public:
        explicit Sink(TaskTimeHandler handler) : m_handler(std::move(handler)) {}
        static std::span<const platform::com::DispatchMember<Sink>> dispatchMembers() {
            static const platform::com::DispatchMember<Sink> table[] = {
                {"TaskTime", DISPID_Kalvo_TaskTime, &platform::com::dispatchMethod<&Sink::TaskTime>},
            };
            return table;
        }
        HRESULT TaskTime(LONG taskId, LONG lParam, BSTR* param) {
            std::string text;
            if (param != nullptr && *param != nullptr) text = std::string(platform::com::bstrView(*param));
            if (m_handler) m_handler(taskId, lParam, text);
            return S_OK;
        }

    private:
        TaskTimeHandler m_handler;
    };
};
