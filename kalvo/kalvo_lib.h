#pragma once
// KalvoLib: the scheduler editor control's class, dispatch interfaces, states
// and dispatch ids, shared by the control and its hosts.

#include "platform/com/oleauto.h"

// {E20933D1-03A4-419F-8130-1CE2F77A35AF}
inline constexpr CLSID CLSID_Kalvo = {0xE20933D1, 0x03A4, 0x419F, {0x81, 0x30, 0x1C, 0xE2, 0xF7, 0x7A, 0x35, 0xAF}};
// {C5B33F36-79D9-4FDD-9996-EECB58A6F585}
inline constexpr IID DIID__DKalvo = {0xC5B33F36, 0x79D9, 0x4FDD, {0x99, 0x96, 0xEE, 0xCB, 0x58, 0xA6, 0xF5, 0x85}};
// {ABE603A7-69D4-407A-BBDB-7B087CE7319B}
inline constexpr IID DIID__DKalvoEvents = {0xABE603A7, 0x69D4, 0x407A, {0xBB, 0xDB, 0x7B, 0x08, 0x7C, 0xE7, 0x31, 0x9B}};

inline constexpr const char* kKalvoProgId = "KALVO.KalvoCtrl.1";

enum KALVO_STATE : LONG {
    KALVO_STATE_STOPED = 0,
    KALVO_STATE_RUNNING = 1,
};

// Dispatch ids of _DKalvo. Every method answers a long (its result).
enum : DISPID {
    DISPID_Kalvo_Start = 1,
    DISPID_Kalvo_Stop,
    DISPID_Kalvo_Save,
    DISPID_Kalvo_OpenSource,
    DISPID_Kalvo_CloseSource,
    DISPID_Kalvo_AddTask,
    DISPID_Kalvo_RefreshView,
    DISPID_Kalvo_ClearAll,
    DISPID_Kalvo_FindFirstTask,
    DISPID_Kalvo_FindNextTask,
    DISPID_Kalvo_FindCloseTask,
    DISPID_Kalvo_State,
};
// The one event of _DKalvoEvents: TaskTime(long TaskID, long lParam, BSTR* bstrParam).
inline constexpr DISPID DISPID_Kalvo_TaskTime = 1;

// The control's dispatch interface: reached by dispatch id only.
struct _DKalvo : IDispatch {
    static constexpr IID iid = DIID__DKalvo;
    using Base = IDispatch;

protected:
    ~_DKalvo() = default;
};
